// Virtual keys: forced states, the handle rules with their log lines and
// error boxes, the pushed key, key names, and saving the key table.
#include <vector>

#include "InputFixture.h"
#include "tests/input/VirtualJoypad.h"

namespace inputtest {
namespace {

TEST_F(InputTest, ForcedStatesOverrideTheDevicesForOneUpdateOrUntilChanged) {
  // Each state is forced on key 10, bound to A, with A physically held or not, and the count is
  // read after each of four updates.
  struct Case {
    int state;
    bool physicallyDown;
    std::vector<int> counts;  // GetKey after each of four updates
    int stateAfter;
  } cases[] = {
      {KeyStateNone, true, {1, 2, 3, 4}, KeyStateNone},
      {KeyStateReleaseOnce, true, {0, 1, 2, 3}, KeyStateNone},
      {KeyStatePressOnce, false, {1, 0, 0, 0}, KeyStateNone},
      {KeyStateReleaseHold, true, {0, 0, 0, 0}, KeyStateReleaseHold},
      {KeyStatePressHold, false, {1, 2, 3, 4}, KeyStatePressHold},
      {7, true, {0, 1, 2, 3}, KeyStateNone},    // any other value: up once
      {-2, false, {0, 0, 0, 0}, KeyStateNone},
  };
  Input& in = MakeInput();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    in.SetVirtualKey(10, 0x41);
    if (c.physicallyDown) PushKey(SDL_SCANCODE_A, true);
    in.SetKeyState(10, c.state);
    std::vector<int> counts;
    for (int i = 0; i < 4; ++i) {
      Frame();
      counts.push_back(in.GetKey(10));
    }
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(in.GetVirtualKeyData(10)->ForcedState, c.stateAfter);
    // Each case ends with A up and key 10 removed, so the next case starts from a fresh record.
    PushKey(SDL_SCANCODE_A, false);
    in.RemoveVirtualKey(10);
  }
}

TEST_F(InputTest, ForcingAHeldKeyUpRestartsItsCount) {
  Input& in = MakeInput();
  in.SetVirtualKey(10, 0x41);
  PushKey(SDL_SCANCODE_A, true);
  Frame();
  Frame();
  in.SetKeyState(10, KeyStatePressOnce);
  Frame();
  EXPECT_EQ(in.GetKey(10), 3) << "a press forced on a held key goes on counting";
  // Forcing the key up for one update resets the count, and the key, still held, then counts from
  // 1 again.
  in.SetKeyState(10, KeyStateReleaseOnce);
  Frame();
  EXPECT_EQ(in.GetKey(10), 0);
  Frame();
  EXPECT_EQ(in.GetKey(10), 1);
}

TEST_F(InputTest, SystemKeysChangeOnlyDuringTheSystemPhase) {
  Input& in = MakeInput();
  // Handles below 10 can be set and removed only before EndSystemPhase.
  in.SetVirtualKey(5, 0x41);
  in.SetVirtualKey(6, 0x42);
  in.RemoveVirtualKey(6);
  in.EndSystemPhase();
  MarkLog();
  in.SetVirtualKey(7, 0x43);
  in.RemoveVirtualKey(5);
  // -1 fails the phase rule first, so it logs the handle message and not the missing-key one.
  in.SetVirtualKey(-1, 0x43);
  EXPECT_EQ(LogSinceMark(), LogBytes("[Input::SetVirtualKey] Handleには10以上を指定してください\n"
                                     "[Input::RemoveVirtualKey] Handleには10以上を指定してください\n"
                                     "[Input::SetVirtualKey] Handleには10以上を指定してください\n"));
  EXPECT_EQ(BoxesShown(), 0u);
  // These rejections only write to the log, raise no error box and leave the table as it was.
  EXPECT_FALSE(in.GetVirtualKeyData(7)->Used);
  EXPECT_TRUE(in.GetVirtualKeyData(5)->Used);
  EXPECT_FALSE(in.GetVirtualKeyData(6)->Used);
  in.SetVirtualKey(10, 0x41);
  EXPECT_TRUE(in.GetVirtualKeyData(10)->Used);
}

TEST_F(InputTest, MisusedHandlesAreLoggedAndRaiseTheErrorBox) {
  Input& in = MakeInput();
  // The first binding has joypad code 4, target joypad 1 and no replay use; the duplicate must not
  // overwrite any of these.
  in.SetVirtualKey(10, 0x41, 4, 1, false);
  MarkLog();
  in.SetVirtualKey(10, 0x42);
  EXPECT_EQ(LogSinceMark(), LogBytes("#仮想キーハンドルが重複しています(Handle:10)\n"));
  ASSERT_EQ(BoxesShown(), 1u);
  EXPECT_EQ(boxes.Shown()[0].caption, "Error");
  EXPECT_EQ(boxes.Shown()[0].text, "エラーが発生しました。\n動作ログを参照してください。");
  const NRV_VIRTUALKEY& kept = *in.GetVirtualKeyData(10);
  // KeyCode keeps the converted code: the 0x41 passed in is stored as 0x1E.
  EXPECT_EQ(kept.KeyCode, 0x1E) << "the first binding stays";
  EXPECT_EQ(kept.JoypadCode, 4);
  EXPECT_EQ(kept.TargetJoypad, 1);
  EXPECT_FALSE(kept.UsedByReplay);

  in.RemoveVirtualKey(10);
  MarkLog();
  EXPECT_EQ(in.GetKey(10), 0);
  EXPECT_EQ(in.GetKey(33), 0);
  EXPECT_EQ(in.GetKey(-1), 0);
  EXPECT_EQ(LogSinceMark(), LogBytes("#存在しない仮想キーを使用しようとしました(Handle:10)\n"
                                     "#存在しない仮想キーを使用しようとしました(Handle:33)\n"
                                     "#存在しない仮想キーを使用しようとしました(Handle:-1)\n"));
  // Each of the three failed reads raises a box too, on top of the duplicate's one: 1 + 3 = 4.
  EXPECT_EQ(BoxesShown(), 4u);
}

TEST_F(InputTest, HandlesOutsideTheTableChangeNothingAndAreReported) {
  Input& in = MakeInput();
  MarkLog();
  in.SetVirtualKey(33, 0x41);
  in.SetVirtualKey(-5, 0x41);  // still the system phase: passes the phase rule
  in.RemoveVirtualKey(1000);
  in.SetKeyState(-1, KeyStatePressHold);
  EXPECT_EQ(LogSinceMark(), LogBytes("#存在しない仮想キーを使用しようとしました(Handle:33)\n"
                                     "#存在しない仮想キーを使用しようとしました(Handle:-5)\n"
                                     "#存在しない仮想キーを使用しようとしました(Handle:1000)\n"
                                     "#存在しない仮想キーを使用しようとしました(Handle:-1)\n"));
  // Unlike the phase rule's message, each out-of-table handle raises a box.
  EXPECT_EQ(BoxesShown(), 4u);
  for (int k = 0; k < Input::kVirtualKeys; ++k) EXPECT_FALSE(in.GetVirtualKeyData(k)->Used);
}

TEST_F(InputTest, SetVirtualKeyStoresAFreshRecord) {
  Input& in = MakeInput();
  in.SetVirtualKey(10, 0x41);
  in.SetKeyState(10, KeyStatePressHold);
  Frame();
  Frame();
  in.RemoveVirtualKey(10);
  // With only a handle given, the code is 0, and the counts and the forced state start over
  // instead of keeping the removed key's values.
  in.SetVirtualKey(10);
  const NRV_VIRTUALKEY& k = *in.GetVirtualKeyData(10);
  EXPECT_TRUE(k.Used);
  EXPECT_EQ(k.KeyCode, 0);
  EXPECT_EQ(k.JoypadCode, -1);
  EXPECT_EQ(k.TargetJoypad, 0);
  EXPECT_TRUE(k.UsedByReplay);
  EXPECT_EQ(k.PressedFrames, 0);
  EXPECT_EQ(k.ForcedState, KeyStateNone);
  EXPECT_EQ(k.ReplayEvent, -1);
  EXPECT_EQ(k.FramesAtRecordStart, 0);
}

TEST_F(InputTest, ThePushedKeyIsTheLowestScanCodeAsAVirtualKey) {
  struct Case {
    std::vector<SDL_Scancode> down;
    int pushed;
  } cases[] = {
      {{}, -1},
      {{SDL_SCANCODE_CAPSLOCK}, -1},
      {{SDL_SCANCODE_INTERNATIONAL2}, -1},  // Kana
      {{SDL_SCANCODE_CAPSLOCK, SDL_SCANCODE_S}, 0x53},
      {{SDL_SCANCODE_S, SDL_SCANCODE_A}, 0x41},  // A's scan code is the lower
      {{SDL_SCANCODE_LEFT}, 0x25},
      {{SDL_SCANCODE_KP_4}, 0x64},
      {{SDL_SCANCODE_RCTRL}, 0xA3},
      {{SDL_SCANCODE_F5}, 0x74},
      {{SDL_SCANCODE_LSHIFT}, 0x10},  // no side through MapVirtualKeyA
  };
  Input& in = MakeInput();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pushed);
    for (SDL_Scancode s : c.down) PushKey(s, true);
    Frame();
    EXPECT_EQ(in.GetPushedKey(), c.pushed);
    // Focus loss clears the held keys before the next case.
    ReleaseEverything();
  }
  // Mouse buttons and joypads are not looked at.
  PushMouseButton(SDL_BUTTON_LEFT, true);
  Frame();
  EXPECT_EQ(in.GetPushedKey(), -1);
}

// SDL's own keymap (the offscreen driver's) is the US layout: the
// punctuation keys report the codes Windows gives them there, and each code
// binds its key.
TEST_F(InputTest, PunctuationKeysReportTheCodesOfTheUsLayout) {
  struct Case {
    SDL_Scancode key;
    int pushed;
  } cases[] = {
      {SDL_SCANCODE_EQUALS, 0xBB},      {SDL_SCANCODE_SEMICOLON, 0xBA}, {SDL_SCANCODE_APOSTROPHE, 0xDE},
      {SDL_SCANCODE_LEFTBRACKET, 0xDB}, {SDL_SCANCODE_RIGHTBRACKET, 0xDD}, {SDL_SCANCODE_GRAVE, 0xC0},
      {SDL_SCANCODE_BACKSLASH, 0xDC},   {SDL_SCANCODE_MINUS, 0xBD},     {SDL_SCANCODE_COMMA, 0xBC},
      {SDL_SCANCODE_PERIOD, 0xBE},      {SDL_SCANCODE_SLASH, 0xBF},     {SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
  };
  Input& in = MakeInput();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pushed);
    // The reported code must also work as a binding: bound after the press, the key reads 1 on the
    // next update and 0 once released.
    PushKey(c.key, true);
    Frame();
    EXPECT_EQ(in.GetPushedKey(), c.pushed);
    in.SetVirtualKey(10, c.pushed);
    Frame();
    EXPECT_EQ(in.GetKey(10), 1);
    PushKey(c.key, false);
    Frame();
    EXPECT_EQ(in.GetKey(10), 0);
    in.RemoveVirtualKey(10);
  }
}

// What a key-configuration screen does: take the pushed key's code and bind
// it. Every key that reports a code must then read as pressed. As on
// Windows, keys without a virtual key (Pause, the media keys) report 0, and
// Right Shift reports the neutral Shift code, which binds the left one.
TEST_F(InputTest, EveryPushedKeyCanBeBoundAndReadsPressed) {
  Input& in = MakeInput();
  int bound = 0;
  for (int s = 0; s < SDL_NUM_SCANCODES; ++s) {
    const auto scancode = SDL_Scancode(s);
    if (scancode == SDL_SCANCODE_RSHIFT) continue;
    PushKey(scancode, true);
    Frame();
    const int pushed = in.GetPushedKey();
    // 0 and -1 mean there is no bindable code, so only positive codes are bound and checked.
    if (pushed > 0) {
      in.SetVirtualKey(10, pushed);
      Frame();
      EXPECT_EQ(in.GetKey(10), 1) << "scancode " << s << " reported 0x" << std::hex << pushed;
      in.RemoveVirtualKey(10);
      ++bound;
    }
    // Releasing and one more update leave the next scancode as the only key down.
    ReleaseEverything();
    Frame();
  }
  // At least 100 scancodes must bind, so a keymap that reports almost nothing still fails.
  EXPECT_GE(bound, 100);
}

TEST_F(InputTest, ThePushedButtonIsTheLowestOfThatJoypad) {
  // The pad shows up as joypad 0; joypad 1 has no buttons down and reads -1.
  testsupport::VirtualJoypad pad(2, 128);
  ASSERT_TRUE(pad.isAttached());
  Input& in = MakeInput();
  EXPECT_EQ(in.GetPushedButton(0), -1);
  // Button 127 is reported while it is the only one down; once 9 and 5 are added, the lowest, 5,
  // wins.
  pad.setButton(127, true);
  Frame();
  EXPECT_EQ(in.GetPushedButton(0), 127);
  pad.setButton(9, true);
  pad.setButton(5, true);
  Frame();
  EXPECT_EQ(in.GetPushedButton(0), 5);
  EXPECT_EQ(in.GetPushedButton(1), -1);
}

TEST_F(InputTest, KeyNamesFollowTheirTable) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {0x41, "A"},          {0x5A, "Z"},         {0x30, "0"},          {0x39, "9"},
      {0x01, "LButton"},    {0x08, "BackSpace"}, {0x0C, "Clear"},      {0x14, "CapsLock"},
      {0x19, "KANJI"},      {0x25, "Left"},      {0x2C, "PrintScreen"}, {0x5F, "Sleep"},
      {0x60, "Num0"},       {0x69, "Num9"},      {0x6C, "NumEnter"},   {0x6F, "Num/"},
      {0x70, "F1"},         {0x87, "F24"},       {0x90, "NumLock"},    {0xA0, "L Shift"},
      {0xA5, "R Alt"},      {0xB5, "LaunchMediaSelect"}, {0xBA, ":"},  {0xC0, "@"},
      {0xDC, "\\"},         {0xDF, " "},         {0xE2, "BackSlash"},  {0xF0, "CapsLock"},
      {0xF2, "Kana"},       {0xFC, "NONAME"},    {0xFE, "Clear"},
      // Codes without a name, and codes outside 1..254.
      {0x00, "?"}, {0x07, "?"}, {0x0A, "?"}, {0x16, "?"}, {0x1A, "?"}, {0x3A, "?"},
      {0x40, "?"}, {0x5E, "?"}, {0x88, "?"}, {0x92, "?"}, {0xB8, "?"}, {0xC1, "?"},
      {0xDA, "?"}, {0xE0, "?"}, {0xE8, "?"}, {0xEE, "?"}, {0xFF, "?"}, {-1, "?"},
      {0x141, "?"}, {0x200, "?"},
  };
  // Names need no initialised Input, so the table is read without calling Initialize.
  Input& in = MakeInput(false);
  for (const Case& c : cases) EXPECT_EQ(in.GetKeyName(c.code), c.name) << std::hex << c.code;
  int named = 0;
  // 186 of the codes from 1 to 254 have a name; every other code reads "?".
  for (int code = 1; code <= 254; ++code) named += std::string(KeyCodeToName(code)) != "?";
  EXPECT_EQ(named, 186);
}

TEST_F(InputTest, PauseKeyAndResumeKeyKeepTheWholeTable) {
  Input& in = MakeInput();
  // With nothing saved yet, ResumeKey restores an empty table.
  in.ResumeKey();  // before any PauseKey: every key undefined
  for (int k = 0; k < Input::kVirtualKeys; ++k) EXPECT_FALSE(in.GetVirtualKeyData(k)->Used);
  in.SetVirtualKey(10, 0x41);
  in.SetVirtualKey(11, 0x42, 2, 1, false);
  in.SetKeyState(10, KeyStatePressHold);
  Frame();
  Frame();
  // PauseKey copies the whole table, counts and forced states included, so ResumeKey undoes the
  // changes made after it.
  in.PauseKey();
  in.RemoveVirtualKey(10);
  in.RemoveVirtualKey(11);
  in.SetVirtualKey(11, 0x43);
  in.SetVirtualKey(12, 0x44);
  // This frame does not advance key 10's saved count: it reads 2 after the resume, and 3 only
  // after the next update.
  Frame();
  in.ResumeKey();
  EXPECT_EQ(in.GetKey(10), 2);
  EXPECT_EQ(in.GetVirtualKeyData(10)->ForcedState, KeyStatePressHold);
  EXPECT_EQ(in.GetVirtualKeyData(11)->KeyCode, 0x30);
  EXPECT_EQ(in.GetVirtualKeyData(11)->JoypadCode, 2);
  // Key 11 comes back with its first binding, 0x42 stored as 0x30, and key 12, made after the
  // pause, is gone.
  EXPECT_FALSE(in.GetVirtualKeyData(11)->UsedByReplay);
  EXPECT_FALSE(in.GetVirtualKeyData(12)->Used);
  Frame();
  EXPECT_EQ(in.GetKey(10), 3);
}

}  // namespace
}  // namespace inputtest
