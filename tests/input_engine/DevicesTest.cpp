// Input's devices: set-up and release lines, keys fed by the keyboard, the
// mouse and joypads, the window not in front, and lost devices.
#include <vector>

#include "InputFixture.h"
#include "core/Window.h"
#include "platform/testing/seams_input.h"
#include "tests/input/VirtualJoypad.h"

namespace inputtest {
namespace {

using testsupport::VirtualJoypad;

TEST_F(InputTest, SetUpAndReleaseWriteTheirLinesWithoutJoypads) {
  // The mark limits the compared log to what one set-up and one release write. The release lines
  // come in the reverse order of the set-up lines.
  MarkLog();
  MakeInput();
  DropInput();
  EXPECT_EQ(LogSinceMark(), LogBytes("[Input]\n"
                                     "DirectInputオブジェクトを作成\n"
                                     "キーボードデバイスを作成\n"
                                     "キーボードが使用できます\n"
                                     "ジョイパッドを認識できませんでした\n"
                                     "マウスが使用できます\n"
                                     "DirectInputを初期化\n"
                                     "[Input]\n"
                                     "マウスデバイスを解放\n"
                                     "キーボードデバイスを解放\n"
                                     "DirectInputオブジェクトを解放\n"));
}

TEST_F(InputTest, SetUpAndReleaseNameEachJoypad) {
  // The pads are attached before MakeInput because the pad count is taken when Input is set up.
  // Each pad adds one line at set-up and one release line.
  VirtualJoypad first(2, 4), second(2, 4);
  ASSERT_TRUE(first.isAttached() && second.isAttached()) << SDL_GetError();
  MarkLog();
  MakeInput();
  EXPECT_EQ(Input::GetJoypadCount(), 2);
  DropInput();
  EXPECT_EQ(LogSinceMark(), LogBytes("[Input]\n"
                                     "DirectInputオブジェクトを作成\n"
                                     "キーボードデバイスを作成\n"
                                     "キーボードが使用できます\n"
                                     "2個のジョイパッドを認識しました\n"
                                     "ジョイパッド0が使用できます\n"
                                     "ジョイパッド1が使用できます\n"
                                     "マウスが使用できます\n"
                                     "DirectInputを初期化\n"
                                     "[Input]\n"
                                     "マウスデバイスを解放\n"
                                     "ジョイパッドデバイスを解放\n"
                                     "ジョイパッドデバイスを解放\n"
                                     "キーボードデバイスを解放\n"
                                     "DirectInputオブジェクトを解放\n"));
}

// A default-constructed Input, as a script would make, releases nothing when destroyed: it writes
// only the section header, and the engine's keyboard keeps working.
TEST_F(InputTest, AScriptMadeInputReleasesNothingOfTheEngines) {
  Input& engine = MakeInput();
  engine.SetVirtualKey(10, 0x41);
  {
    Input scriptMade;
    MarkLog();
    // Calls that reach joypad states it never had must not read past them.
    EXPECT_EQ(scriptMade.GetPushedButton(0), -1);
    // Binds button 3 of pad 0 on an object that has no joypad states, then runs an update.
    scriptMade.SetVirtualKey(10, -1, 3, 0);
    scriptMade.Update();
  }
  EXPECT_EQ(LogSinceMark(), LogBytes("[Input]\n"));
  PushKey(SDL_SCANCODE_A, true);
  Frame();
  EXPECT_EQ(engine.GetKey(10), 1) << "the keyboard still reads after the other object went";
}

// Keyboard keys bound by Windows virtual-key codes and pressed through SDL.
TEST_F(InputTest, KeyboardKeysCountTheUpdatesTheyAreHeld) {
  struct Case {
    int virtualKey;
    SDL_Scancode pressed;
    const char* what;
  } cases[] = {
      {0x41, SDL_SCANCODE_A, "A through MapVirtualKeyA"},
      {0x25, SDL_SCANCODE_LEFT, "Left arrow, not pad 4"},
      {0x64, SDL_SCANCODE_KP_4, "pad 4"},
      {0x74, SDL_SCANCODE_F5, "F5"},
      {0xA3, SDL_SCANCODE_RCTRL, "right Ctrl"},
      {0x6C, SDL_SCANCODE_KP_ENTER, "pad Enter"},
      {0x2E, SDL_SCANCODE_DELETE, "Delete"},
  };
  Input& in = MakeInput();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in.SetVirtualKey(10, c.virtualKey);
    // A second key on the pressed key's twin must not move.
    in.SetVirtualKey(11, c.virtualKey == 0x25 ? 0x64 : c.virtualKey == 0x64 ? 0x25 : 0x07);
    PushKey(c.pressed, true);
    std::vector<int> counts, twin;
    // GetKey counts the updates a key has been held, so three held frames give 1, 2, 3, and the
    // frame after release gives 0.
    for (int i = 0; i < 3; ++i) {
      Frame();
      counts.push_back(in.GetKey(10));
      twin.push_back(in.GetKey(11));
    }
    PushKey(c.pressed, false);
    Frame();
    counts.push_back(in.GetKey(10));
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 0}));
    EXPECT_EQ(twin, (std::vector<int>{0, 0, 0}));
    in.RemoveVirtualKey(10);
    in.RemoveVirtualKey(11);
  }
}

TEST_F(InputTest, CodesWithoutAScanCodeNeverPress) {
  Input& in = MakeInput();
  in.SetVirtualKey(10);                 // the default -1
  in.SetVirtualKey(11, 0x07);           // unassigned
  // Codes from 0x100 to 0x1FF get KeyCode 0, like -1 and unassigned codes; 0x200 and up are mouse
  // buttons.
  in.SetVirtualKey(12, 0x150);          // 0x100..0x1FF
  for (int k = 10; k <= 12; ++k) EXPECT_EQ(in.GetVirtualKeyData(k)->KeyCode, 0) << k;
  // Scan code 0 is no key: pressing everything SDL has leaves them up.
  for (int s = SDL_SCANCODE_A; s < SDL_SCANCODE_AUDIOFASTFORWARD; ++s)
    PushKey(SDL_Scancode(s), true);
  Frame();
  for (int k = 10; k <= 12; ++k) EXPECT_EQ(in.GetKey(k), 0) << k;
}

TEST_F(InputTest, F5IsTheReloadKey) {
  Input& in = MakeInput();
  // 116 is the virtual-key code of F5 and is stored as the DirectInput code 0x3F; handle 32 is
  // read back as the reload handle.
  in.SetVirtualKey(Input::kReloadKeyHandle, 116, -1, 0, false);
  EXPECT_EQ(in.GetVirtualKeyData(32)->KeyCode, 0x3F);
  PushKey(SDL_SCANCODE_F5, true);
  Frame();
  EXPECT_EQ(in.GetKey(Input::kReloadKeyHandle), 1);
  Frame();
  // The count keeps rising while the key is held, so code that acts on a count of 1 reloads once
  // per press.
  EXPECT_EQ(in.GetKey(Input::kReloadKeyHandle), 2) << "one reload per press";
}

TEST_F(InputTest, MouseButtonsBindByTheirOwnCodes) {
  struct Case {
    int keyCode;
    uint8_t sdlButton;
    bool presses;
  } cases[] = {
      {0x200, SDL_BUTTON_LEFT, true},  {0x201, SDL_BUTTON_RIGHT, true},
      {0x202, SDL_BUTTON_MIDDLE, true}, {0x203, SDL_BUTTON_X1, true},
      {0x204, SDL_BUTTON_X2, true},    {0x206, 7, true},  // the seventh button
      {0x207, 8, false},                                  // the eighth is not read
  };
  Input& in = MakeInput();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyCode);
    in.SetVirtualKey(11, c.keyCode);
    PushMouseButton(c.sdlButton, true);
    Frame();
    EXPECT_EQ(in.GetKey(11), c.presses ? 1 : 0);
    PushMouseButton(c.sdlButton, false);
    Frame();
    EXPECT_EQ(in.GetKey(11), 0);
    in.RemoveVirtualKey(11);
  }
}

TEST_F(InputTest, WheelReadsWholeNotchesOfTheLastUpdate) {
  Input& in = MakeInput();
  // GetWheel gives whole notches of 120 from the last update only, so a frame without wheel events
  // reads 0.
  PushWheel(1);
  Frame();
  EXPECT_EQ(in.GetWheel(), 1);
  Frame();
  EXPECT_EQ(in.GetWheel(), 0);
  PushWheel(-2);
  Frame();
  EXPECT_EQ(in.GetWheel(), -2);
  // 60 is half a notch: lZ shows it, but it makes no whole notch.
  PushWheel(0.5f);  // 60: a fine-grained wheel's step
  Frame();
  EXPECT_EQ(in.GetMouseState().lZ, 60);
  EXPECT_EQ(in.GetWheel(), 0);
}

TEST_F(InputTest, JoypadButtonsAndStickDirectionsOfTheChosenPad) {
  VirtualJoypad first(2, 8), second(2, 8);
  ASSERT_TRUE(first.isAttached() && second.isAttached());
  Input& in = MakeInput();
  // The third argument picks the pad, and the second picks its button or a JoypadAxis direction.
  in.SetVirtualKey(10, -1, 3, 0);                // button 3 of pad 0
  in.SetVirtualKey(11, -1, 3, 1);                // button 3 of pad 1
  in.SetVirtualKey(12, -1, JoypadAxisUp, 1);     // up on pad 1 only
  in.SetVirtualKey(13, -1, JoypadAxisLeft, 0);
  in.SetVirtualKey(14, -1, JoypadAxisRight, 0);
  in.SetVirtualKey(15, -1, JoypadAxisDown, 0);
  in.SetVirtualKey(16, -1, 3, 2);                // a pad that does not exist
  in.SetVirtualKey(17, -1, 128, 0);              // past the buttons
  second.setButton(3, true);
  // Axis 1 of pad 1 at its minimum reads as up; axis 0 of pad 0 at its maximum reads as right.
  second.setAxis(1, -32768);
  first.setAxis(0, 32767);
  Frame();
  EXPECT_EQ(in.GetKey(10), 0);
  EXPECT_EQ(in.GetKey(11), 1);
  EXPECT_EQ(in.GetKey(12), 1);
  EXPECT_EQ(in.GetKey(13), 0);
  EXPECT_EQ(in.GetKey(14), 1);
  EXPECT_EQ(in.GetKey(15), 0);
  first.setButton(3, true);
  first.setAxis(0, 0);
  first.setAxis(1, 32767);
  Frame();
  EXPECT_EQ(in.GetKey(10), 1);
  EXPECT_EQ(in.GetKey(14), 0);
  EXPECT_EQ(in.GetKey(15), 1);
  EXPECT_EQ(in.GetKey(16), 0);
  EXPECT_EQ(in.GetKey(17), 0);
  // GetPushedButton reports pad 0's button 3, while a missing pad or a negative index gives -1.
  EXPECT_EQ(in.GetPushedButton(0), 3);
  EXPECT_EQ(in.GetPushedButton(2), -1);
  EXPECT_EQ(in.GetPushedButton(-1), -1);
}

TEST_F(InputTest, TheDeadZoneComparisonIsStrict) {
  VirtualJoypad pad(2, 2);
  ASSERT_TRUE(pad.isAttached());
  Input& in = MakeInput();
  // The default dead zone is 300.
  EXPECT_EQ(in.GetAxisPlay(), 300);
  in.SetVirtualKey(10, -1, JoypadAxisLeft, 0);
  in.SetVirtualKey(11, -1, JoypadAxisDown, 0);
  pad.setAxis(0, -12000);
  pad.setAxis(1, 12000);
  Frame();
  // Whatever the scaled values are, a dead zone equal to them holds the
  // stick, and one step less lets it through.
  in.SetVirtualKey(12, -1, 0x3FF, 0);  // not a direction: never presses
  Frame();
  EXPECT_EQ(in.GetKey(12), 0);
  // The key has been held for two frames so far, so its count is 2.
  ASSERT_EQ(in.GetKey(10), 2);
  // Read the scaled values back through the dead zone itself.
  int left = 0;
  // The dead zone is raised one step at a time. The first value at which the held key reads 0
  // equals the scaled deflection, because the count drops to 0 once the stick reads as centred.
  for (int play = 0; play <= 1000; ++play) {
    in.SetJoypadAxisPlay(play);
    Frame();
    if (in.GetKey(10) == 0) {
      left = play;
      break;
    }
  }
  ASSERT_GT(left, 0);
  in.SetJoypadAxisPlay(left - 1);
  Frame();
  EXPECT_EQ(in.GetKey(10), 1) << "-" << left << " passes a dead zone of " << left - 1;
  in.SetJoypadAxisPlay(left);
  Frame();
  EXPECT_EQ(in.GetKey(10), 0) << "-" << left << " stays within a dead zone of " << left;
  pad.setAxis(0, -32768);
  pad.setAxis(1, 32767);
  // Full deflection in either direction scales to 1000: a dead zone of 1000 holds both axes, and
  // 999 lets them through.
  in.SetJoypadAxisPlay(1000);
  Frame();
  EXPECT_EQ(in.GetKey(10), 0) << "full deflection stays within 1000";
  EXPECT_EQ(in.GetKey(11), 0);
  in.SetJoypadAxisPlay(999);
  Frame();
  EXPECT_EQ(in.GetKey(10), 1);
  EXPECT_EQ(in.GetKey(11), 1);
}

TEST_F(InputTest, NotInFrontEveryDeviceReadsReleased) {
  VirtualJoypad pad(2, 4);
  ASSERT_TRUE(pad.isAttached());
  Input& in = MakeInput();
  in.SetVirtualKey(10, 0x41);
  in.SetVirtualKey(11, 0x200);
  in.SetVirtualKey(12, -1, 1, 0);
  in.SetVirtualKey(13, 0x42);
  in.SetKeyState(13, KeyStatePressHold);
  PushKey(SDL_SCANCODE_A, true);
  PushMouseButton(SDL_BUTTON_LEFT, true);
  pad.setButton(1, true);
  // With -1, the first update still reads the devices, so every key reads 1, including forced key
  // 13.
  Window::SetActive(-1);  // before the first frame step the devices are read
  Frame();
  for (int k = 10; k <= 13; ++k) EXPECT_EQ(in.GetKey(k), 1) << k;
  // At 0, every device reads as released. The held keys drop to 0, the wheel notch is ignored and
  // no key or button is reported pushed, while forced key 13 keeps counting.
  Window::SetActive(0);
  PushWheel(1);
  Frame();
  for (int k = 10; k <= 12; ++k) EXPECT_EQ(in.GetKey(k), 0) << k;
  EXPECT_EQ(in.GetKey(13), 2) << "a forced key ignores the devices";
  EXPECT_EQ(in.GetWheel(), 0);
  EXPECT_EQ(in.GetPushedKey(), -1);
  EXPECT_EQ(in.GetPushedButton(0), -1);
  Window::SetActive(1);
  Frame();
  // Back in front, the held keys are read again and their counts restart at 1.
  for (int k = 10; k <= 12; ++k) EXPECT_EQ(in.GetKey(k), 1) << k;
}

TEST_F(InputTest, ALostKeyboardIsAcquiredAgainWithinABoundEachUpdate) {
  using platform::seams::InputDevice;
  Input& in = MakeInput();
  in.SetVirtualKey(10, 0x41);
  PushKey(SDL_SCANCODE_A, true);
  // Far more failures than one update retries: the update goes on with the
  // keyboard read as released, and later updates keep trying.
  platform::seams::InputDeviceLost lost(InputDevice::Keyboard, 0, 1000);
  Frame();
  // One update spends fewer than 100 acquires, and the key reads as released; the next update
  // spends more.
  const int left = lost.AcquiresLeft();
  EXPECT_LT(left, 1000);
  EXPECT_GT(left, 1000 - 100) << "bounded per update";
  EXPECT_EQ(in.GetKey(10), 0);
  Frame();
  EXPECT_LT(lost.AcquiresLeft(), left);
  // A device that comes back within the bound is read in the same update.
  lost.Hold(2);
  Frame();
  EXPECT_EQ(lost.AcquiresLeft(), 0);
  EXPECT_EQ(in.GetKey(10), 1);
}

TEST_F(InputTest, ALostJoypadReadsReleasedUntilItIsAcquiredAgain) {
  using platform::seams::InputDevice;
  VirtualJoypad pad(2, 4);
  ASSERT_TRUE(pad.isAttached());
  Input& in = MakeInput();
  in.SetVirtualKey(10, -1, 2, 0);
  pad.setButton(2, true);
  platform::seams::InputDeviceLost lost(InputDevice::Joypad, 0, 200);
  Frame();
  EXPECT_EQ(in.GetKey(10), 0);
  EXPECT_LT(lost.AcquiresLeft(), 200);
  int frames = 1;
  // Frames are stepped until the button reads down, capped at 200 so a pad that never comes back
  // cannot hang the test.
  while (in.GetKey(10) == 0 && frames < 200) {
    Frame();
    ++frames;
  }
  EXPECT_EQ(in.GetKey(10), 1) << "the pad is read again once it can be acquired";
  // Needing more than two frames shows that one or two updates do not spend all 200 tries.
  EXPECT_GT(frames, 2) << "a bounded number of retries per update";
}

}  // namespace
}  // namespace inputtest
