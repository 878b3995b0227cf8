// "CInput" as scripts see it: its members with their kinds, names and
// defaults, the two class functions, and the engine's Input driven through
// "Input" with keys typed as pushed SDL events into the offscreen window.
#include <SDL2/SDL.h>

#include <string>
#include <vector>

#include "Members.h"
#include "ScriptFixture.h"
#include "core/Window.h"
#include "input/Input.h"
#include "tests/input/VirtualJoypad.h"
#include "tests/input_engine/InputFixture.h"

namespace {

using scripttest::MembersOf;
using scripttest::ScriptFixture;

// Fixture for the script-facing Input tests: each test starts with the window active and nothing
// held, and drives the engine's own Input one frame at a time through Frame.
class InputClass : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    Window::SetActive(1);
    inputtest::ReleaseEverything();
  }
  // The clipping is released and then pumped, so SDL has applied the release before the base
  // teardown and no test leaves the pointer confined for the next.
  void TearDown() override {
    Input::ReleaseCursorClipping();
    inputtest::Pump();
    ScriptFixture::TearDown();
  }
  Input& EngineInput() { return *Norvi::GetInput(); }
  size_t BoxesShown() const { return boxes.Shown().size(); }
  // The engine's Input with its devices, as start-up leaves it.
  void InitializeDevices() {
    // ASSERT_TRUE in a void helper returns only from this helper, so the calling test goes on
    // after a failed Initialize.
    ASSERT_TRUE(EngineInput().Initialize());
    // One frame right after Initialize, so the first pump and update are done before a test pushes
    // any event.
    Frame();
  }
  // What a turn of the game loop does for input: the main thread's pump,
  // then the game thread's update.
  void Frame() {
    // The pump must come first: events pushed into SDL reach Update only after it, which is why a
    // key pushed without a Frame still reads 0.
    inputtest::Pump();
    EngineInput().Update();
  }
  // A full collection. The collector also marks stack slots left by
  // finished calls, so those are overwritten first.
  void Collect() {
    // Eight zeroed locals in a throwaway call overwrite the stack slots that earlier calls left,
    // so a dropped object is not kept alive by a stale slot.
    Run("(fun(){ a, b, c, d, e, f, g, h: 0, 0, 0, 0, 0, 0, 0, 0; })();");
    env().full_gc();
  }
  // Runs one statement and names it in the failure message if it left a script error pending.
  void ExpectNoError(const std::string& source) {
    Run(source);
    EXPECT_EQ(TakeError(), "") << source;
  }

  // Records the message boxes shown during a test; BoxesShown counts them.
  platform::seams::MessageBoxes boxes;
};

// The confinement SDL holds for the window, {x, y, w, h}; empty when free.
std::vector<int> Clip() {
  // SDL returns NULL here when no confinement rectangle is set for the window.
  const SDL_Rect* r = SDL_GetWindowMouseRect(inputtest::MainSdlWindow());
  if (!r) return {};
  return {r->x, r->y, r->w, r->h};
}

TEST_F(InputClass, MembersInOrderWithKindsNamesAndDefaults) {
  const std::vector<std::string> expected = {
      "CInput.GetKey(Int)",
      "CInput.GetPushedKey()",
      "CInput.GetPushedButton(Int TargetJoypad = Int(0))",
      "CInput.GetCursorX()",
      "CInput.GetCursorY()",
      "CInput.GetWheel()",
      "CInput.SetVirtualKey(Int, Int KeyCode = Int(-1), Int JoypadCode = Int(-1), "
      "Int TargetJoypad = Int(0), Bool UsedByReplay = true)",
      "CInput.RemoveVirtualKey(Int)",
      "CInput.SetKeyState(Int, Int)",
      "CInput.SetJoypadAxisPlay(Int)",
      "CInput.GetKeyName(Int)",
      "CInput.SetCursorPosition(Int, Int)",
      "Any.SetCursorClipping(Int, Int, Int, Int)",
      "Any.ReleaseCursorClipping()",
      "CInput.PauseKey()",
      "CInput.ResumeKey()",
      "CInput.StartRecordingReplay()",
      "CInput.StopRecordingReplay()",
      "CInput.PauseRecordingReplay()",
      "CInput.ResumeRecordingReplay()",
      "CInput.PlayReplay()",
      "CInput.StopReplay()",
      "CInput.PauseReplay()",
      "CInput.ResumeReplay()",
      "CInput.SaveReplay(String)",
      "CInput.LoadReplay(String)",
  };
  // MembersOf runs the class bodies first, so members bound lazily also appear, in definition
  // order.
  EXPECT_EQ(MembersOf(cx(), Eval("CInput")), expected);
  // Both functions without receiver and parameters share one record.
  auto* release = static_cast<xtal::NativeFun*>(Eval("CInput::ReleaseCursorClipping").o());
  auto* exit = static_cast<xtal::NativeFun*>(Eval("lib::Exit").o());
  EXPECT_EQ(release->info, exit->info);
  EXPECT_EQ(TakeError(), "");
}

TEST_F(InputClass, SetVirtualKeyFillsItsDefaultsAndNamedArguments) {
  // Each row gives the fields stored for handle 10 after the call. Key codes are stored
  // translated, so 0x41 becomes 0x1E, and the default KeyCode of -1 is stored as 0. In the last
  // row the positional 0x200 is kept and the duplicate named KeyCode is ignored.
  struct Row {
    const char* call;
    int keyCode, joypadCode, targetJoypad;
    bool usedByReplay;
  } rows[] = {
      {"Input.SetVirtualKey(10, 0x41)", 0x1E, -1, 0, true},
      {"Input.SetVirtualKey(10)", 0, -1, 0, true},
      {"Input.SetVirtualKey(10, 0x25, UsedByReplay: false)", 0xCB, -1, 0, false},
      {"Input.SetVirtualKey(10, JoypadCode: 0x401, TargetJoypad: 1)", 0, 0x401, 1, true},
      {"Input.SetVirtualKey(10, 0x200, 3, 2, false, KeyCode: 0x41)", 0x200, 3, 2, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.call);
    ExpectNoError(std::string(r.call) + ";");
    // Handle 10 is a valid slot, so the returned pointer is used without a null check.
    const NRV_VIRTUALKEY* key = EngineInput().GetVirtualKeyData(10);
    EXPECT_TRUE(key->Used);
    EXPECT_EQ(key->KeyCode, r.keyCode);
    EXPECT_EQ(key->JoypadCode, r.joypadCode);
    EXPECT_EQ(key->TargetJoypad, r.targetJoypad);
    EXPECT_EQ(key->UsedByReplay, r.usedByReplay);
    // Removing the key means each row starts from an unused slot.
    ExpectNoError("Input.RemoveVirtualKey(10);");
  }
}

TEST_F(InputClass, RefusedCallsReachNoEngineCode) {
  struct Row {
    const char* statement;
    const char* code;
  } rows[] = {
      {"Input.SetVirtualKey();", "XRE1006"},
      {"Input.SetVirtualKey(10, 1.5);", "XRE1001"},
      {"Input.SetVirtualKey(10, UsedByReplay: 1);", "XRE1001"},
      {"Input.SetVirtualKey(KeyCode: 0x41);", "XRE1006"},
      {"Input.GetPushedKey(1);", "XRE1007"},
      {"Input.SaveReplay(1);", "XRE1001"},
      {"CInput::SetCursorClipping(0, 0, 10);", "XRE1006"},
      // Through the class a method gets the caller's `this`, not an Input.
      {"CInput::SetVirtualKey(10, 0x41);", "XRE1001"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.statement);
    Run(r.statement);
    const std::string error = TakeError();
    // Each refusal must carry its XRE code; only a substring is checked, so the rest of the
    // message can change.
    EXPECT_NE(error.find(r.code), std::string::npos) << error;
  }
  // None of the refused calls may have set any virtual key slot, across the whole range.
  for (int handle = 0; handle < Input::kVirtualKeys; ++handle)
    EXPECT_FALSE(EngineInput().GetVirtualKeyData(handle)->Used) << handle;
  // Engine warnings begin with '#', as in the missing-key line below, so no '#' in the log means
  // no refused call reached engine code.
  EXPECT_EQ(Log().find("#"), std::string::npos) << Log();
}

// Four ways of calling the two class functions (through the class, the Input object and a fresh
// CInput), plus a mixed pair, must all clip and release alike.
TEST_F(InputClass, ClassFunctionsNeedNoObject) {
  InitializeDevices();
  struct Row {
    const char* clip;
    const char* release;
  } rows[] = {
      {"CInput::SetCursorClipping(10, 20, 110, 70);", "CInput::ReleaseCursorClipping();"},
      {"Input.SetCursorClipping(10, 20, 110, 70);", "Input.ReleaseCursorClipping();"},
      {"CInput().SetCursorClipping(10, 20, 110, 70);", "CInput().ReleaseCursorClipping();"},
      {"Input.SetCursorClipping(10, 20, 110, 70);", "CInput::ReleaseCursorClipping();"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.clip);
    ExpectNoError(r.clip);
    inputtest::Pump();
    // The arguments are corners: (10, 20, 110, 70) gives x 10, y 20, w 110 - 10 = 100, h 70 - 20 =
    // 50.
    EXPECT_EQ(Clip(), (std::vector<int>{10, 20, 100, 50}));
    ExpectNoError(r.release);
    inputtest::Pump();
    EXPECT_TRUE(Clip().empty());
  }
}

TEST_F(InputClass, AKeyTypedIntoTheWindowReadsThroughGetKeyAfterTheUpdate) {
  InitializeDevices();
  ExpectNoError("Input.SetVirtualKey(10, 0x41); Input.SetVirtualKey(11, 0x74, -1, 0, false);");
  inputtest::PushKey(SDL_SCANCODE_A, true);
  EXPECT_EQ(EvalText("[Input.GetKey(10), Input.GetPushedKey()]"), "[0, -1]")
      << "nothing is read before the update";
  std::vector<std::string> reads;
  // A is down before turn 0, F5 goes down at turn 1, and A comes up at turn 2; each push lands
  // before that turn's Frame.
  for (int turn = 0; turn < 3; ++turn) {
    if (turn == 2) inputtest::PushKey(SDL_SCANCODE_A, false);
    if (turn == 1) inputtest::PushKey(SDL_SCANCODE_F5, true);
    Frame();
    reads.push_back(EvalText("[Input.GetKey(10), Input.GetKey(11), Input.GetPushedKey()]"));
  }
  // GetKey counts the frames a key has been held (A reads 1, then 2) and drops to 0 on release. F5
  // reads 0, 1, 2. GetPushedKey gives 65 for the first two turns and 116 once A is up.
  EXPECT_EQ(reads, (std::vector<std::string>{"[1, 0, 65]", "[2, 1, 65]", "[0, 2, 116]"}));
  EXPECT_EQ(TakeError(), "");
}

TEST_F(InputClass, GetKeyNameGivesTheEnginesNamesAsStrings) {
  struct Row {
    int code;
    const char* name;
  } rows[] = {
      {0x41, "A"}, {0x07, "?"}, {0, "?"}, {255, "?"}, {-1, "?"}, {0xDF, " "},
      {0x74, "F5"}, {0xA0, "L Shift"}, {0xDC, "\\"}, {0x6C, "NumEnter"},
  };
  for (const Row& r : rows) {
    const std::string call = "Input.GetKeyName(" + std::to_string(r.code) + ")";
    xtal::Value v = Eval(call);
    ASSERT_TRUE(xtal::is_kind(v, xtal::Kind::String)) << call;
    EXPECT_EQ(static_cast<xtal::String*>(v.o())->view(), r.name) << call;
  }
  // Every code reads as the engine names it.
  xtal::Value all = Eval("(fun(){ a: []; for(i: -1; i <= 256; ++i){ a.push_back(Input.GetKeyName(i)); } "
                         "return a.join(\"|\"); })()");
  std::string expected;
  for (int code = -1; code <= 256; ++code) expected += std::string(code > -1 ? "|" : "") + KeyCodeToName(code);
  ASSERT_TRUE(xtal::is_kind(all, xtal::Kind::String)) << TakeError();
  EXPECT_EQ(static_cast<xtal::String*>(all.o())->view(), expected);
}

TEST_F(InputClass, ADroppedScriptMadeInputLeavesTheDevicesToInput) {
  testsupport::VirtualJoypad pad(2, 4);
  ASSERT_TRUE(pad.isAttached());
  InitializeDevices();
  const std::string before = Log();
  // The CInput exists only inside the call, so once the call returns nothing refers to it and
  // Collect can free it.
  ExpectNoError("(fun(){ k: CInput(); k.SetVirtualKey(10, 0x42, 1); k.PauseKey(); })();");
  Collect();
  const std::string released = Log().substr(before.size());
  // Freeing it logs just its own release line; the devices, and the one joypad counted below, stay
  // with the engine's Input.
  EXPECT_EQ(released, "[Input]\r\n") << "only its own containers go";
  EXPECT_FALSE(EngineInput().GetVirtualKeyData(10)->Used) << "its keys were its own";
  EXPECT_EQ(Input::GetJoypadCount(), 1);

  // Keys 10 to 13 each get a different binding. All four must read 1 after the keyboard, mouse
  // button, pad button and pad axis pushes, proving every device still feeds the engine's Input.
  ExpectNoError("Input.SetVirtualKey(10, 0x41); Input.SetVirtualKey(11, 0x200);"
                "Input.SetVirtualKey(12, -1, 1); Input.SetVirtualKey(13, -1, 0x402);");
  inputtest::PushKey(SDL_SCANCODE_A, true);
  inputtest::PushMouseButton(SDL_BUTTON_LEFT, true);
  pad.setButton(1, true);
  pad.setAxis(0, 32767);
  Frame();
  EXPECT_EQ(EvalText("[Input.GetKey(10), Input.GetKey(11), Input.GetKey(12), Input.GetKey(13), "
                     "Input.GetPushedButton()]"),
            "[1, 1, 1, 1, 1]");
  // Lets go of the button pushed above, so it is not held when the next test starts.
  inputtest::PushMouseButton(SDL_BUTTON_LEFT, false);
}

TEST_F(InputClass, AScriptMadeInputKeepsKeysOfItsOwn) {
  ExpectNoError("global::k: CInput(); k.SetVirtualKey(5, 0x41); k.SetKeyState(5, 3);");
  // Keys set on a script-made CInput stay in that object: it reads 0 here, and the engine's slot 5
  // stays unused.
  EXPECT_EQ(EvalText("k.GetKey(5)"), "0");
  EXPECT_FALSE(EngineInput().GetVirtualKeyData(5)->Used);
  // Reading a missing key is not a script error. The engine logs a '#' line and shows one box
  // instead.
  Run("Input.GetKey(5);");
  EXPECT_EQ(TakeError(), "");
  EXPECT_NE(Log().find("#存在しない仮想キーを使用しようとしました(Handle:5)"), std::string::npos)
      << "the engine's Input has no key 5";
  EXPECT_EQ(BoxesShown(), 1u);
}

TEST_F(InputClass, ReplaysAreSavedAndLoadedUnderTheScriptsPath) {
  InitializeDevices();
  ExpectNoError(
      "Input.SetVirtualKey(10, 0x41); Input.SetVirtualKey(11, 0x42);"
      "Input.StartRecordingReplay(); Input.SaveReplay(\"rep.dat\");");
  const std::string bytes = norvitest::ReadBytes("rep.dat");
  // A recording saved before any frame holds only the header and one start count per key: 8 + 4 *
  // 2 = 16 bytes.
  ASSERT_EQ(bytes.size(), 8u + 4 * 2) << "seed, count and the two start counts";
  ExpectNoError("Input.StopRecordingReplay(); Input.LoadReplay(\"rep.dat\");");
  EXPECT_EQ(EngineInput().GetEventCount(), 0u);
  EXPECT_EQ(Log().find("リプレイデータの読み込みに失敗"), std::string::npos);
  // A load that fails is logged and raises no script error.
  Run("Input.LoadReplay(\"missing.dat\");");
  EXPECT_EQ(TakeError(), "");
  EXPECT_NE(Log().find("リプレイデータの読み込みに失敗しました:FileName= missing.dat"), std::string::npos);
}

TEST_F(InputClass, AReplayFromOneRunPlaysBackIdenticallyInTheNext) {
  const char* keys =
      "Input.SetVirtualKey(10, 0x41); Input.SetVirtualKey(11, 0x42);"
      "Input.SetVirtualKey(12, 0x43, UsedByReplay: false);";
  const char* read = "[Input.GetKey(10), Input.GetKey(11), Rand(1000)]";
  // Frame at which each key goes down or up: A 1..4, B 3..8; C is not
  // recorded.
  struct Change {
    int frame;
    SDL_Scancode key;
    bool down;
  } typed[] = {{1, SDL_SCANCODE_A, true}, {2, SDL_SCANCODE_C, true}, {3, SDL_SCANCODE_B, true},
               {5, SDL_SCANCODE_A, false}, {9, SDL_SCANCODE_B, false}};
  InitializeDevices();
  // The seed is set before recording, so the Rand(1000) values read each frame are part of what
  // playback must reproduce.
  ExpectNoError(std::string(keys) + "SetRandomSeed(777); Input.StartRecordingReplay();");
  std::vector<std::string> recorded;
  for (int frame = 0; frame < 12; ++frame) {
    for (const Change& c : typed)
      if (c.frame == frame) inputtest::PushKey(c.key, c.down);
    Frame();
    recorded.push_back(EvalText(read));
  }
  ExpectNoError("Input.StopRecordingReplay(); Input.SaveReplay(\"run.rpl\");");
  // C went down at frame 2 and was never released, so it is let go before the engine is rebuilt.
  inputtest::PushKey(SDL_SCANCODE_C, false);

  // The next run: the same scripts in a fresh environment on fresh engine
  // objects; the keyboard now says something else.
  script::DefaultXtalHost().Shutdown();
  Norvi::Release();
  Norvi::Initialize();
  script::DefaultXtalHost().Start();
  InitializeDevices();
  // The extra Rand(1000) disturbs the generator before loading, yet playback reads the same
  // values, so loading or playing the replay resets the random state.
  ExpectNoError(std::string(keys) + "Rand(1000); Input.LoadReplay(\"run.rpl\"); Input.PlayReplay();");
  std::vector<std::string> played;
  for (int frame = 0; frame < 12; ++frame) {
    // Held while the replay plays, where the recorded A was up.
    if (frame == 6 || frame == 8) inputtest::PushKey(SDL_SCANCODE_A, frame == 6);
    Frame();
    played.push_back(EvalText(read));
  }
  EXPECT_EQ(played, recorded);
  // At frame 2, A (down since frame 1) has been held 2 frames and B is not yet down, so the line
  // starts "[2, 0".
  EXPECT_EQ(recorded[2].substr(0, 5), "[2, 0") << recorded[2];
  // After 12 frames the recorded events have all played out.
  EXPECT_FALSE(EngineInput().IsPlaying()) << "the events are over";
}

}  // namespace
