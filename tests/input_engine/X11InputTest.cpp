// Input over a real X server (run whole under Xvfb): keys, mouse buttons,
// the wheel and the pointer come from xdotool through the window's pump,
// as a player's would.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "core/Norvi.h"
#include "core/Window.h"
#include "input/Input.h"
#include "platform/input/Cursor.h"
#include "platform/input/Events.h"
#include "platform/input/KeyCodes.h"
#include "platform/window.h"
#include "platform/testing/seams.h"
#include "platform/x11.h"

// Two Xlib calls; its header clashes with the engine's Window.
extern "C" int XSync(void* display, int discard);
extern "C" int XEventsQueued(void* display, int mode);
constexpr int kQueuedAlready = 0;

namespace {

constexpr int kWindowX = 100, kWindowY = 80;

SDL_Window* MainSdlWindow() { return Window::GetWindowHandle()->GetSdlWindow(); }

Window* g_window = nullptr;  // the program's window, with its message loop

// One turn of the main loop's pump; the server's answers need a moment.
void Pump() {
  SDL_Delay(5);
  SDL_Event e;
  while (SDL_PollEvent(&e)) platform::input::handleEvent(e);
  platform::input::pumpCursor();
}

class X11Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under an X server (xvfb-run)";
    ASSERT_EQ(SDL_setenv("SDL_VIDEODRIVER", "x11", 1), 0);
    char name[] = "/tmp/norvi-input-x11-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    m_dir = name;
    std::filesystem::current_path(m_dir);
    Norvi::OpenLog("Log.txt");
    static Window* const window = new Window();
    g_window = window;
    ASSERT_TRUE(window->Create());
    platform::NativeWindow* handle = Window::GetWindowHandle();
    handle->SetPosition(kWindowX, kWindowY);
    handle->Show();
    SDL_SetWindowInputFocus(MainSdlWindow());
    // No window manager: ask for focus and wait a bounded number of turns.
    for (int i = 0; i < 400 && !(SDL_GetWindowFlags(MainSdlWindow()) & SDL_WINDOW_INPUT_FOCUS);
         ++i)
      Pump();
    ASSERT_TRUE(SDL_GetWindowFlags(MainSdlWindow()) & SDL_WINDOW_INPUT_FOCUS);
    platform::input::attachWindow(MainSdlWindow());
    Window::SetActive(1);
  }
  void TearDown() override {
    std::filesystem::current_path(m_dir.parent_path());
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

 private:
  std::filesystem::path m_dir;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new X11Environment);

void Xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

class X11InputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(input.Initialize()); }
  void TearDown() override { Input::ReleaseCursorClipping(); }

  // Turns of the game loop until `done` holds, at most a bounded number.
  bool FramesUntil(const std::function<bool()>& done) {
    for (int turn = 0; turn < 200; ++turn) {
      Pump();
      input.Update();
      if (done()) return true;
    }
    return false;
  }

  Input input;
};

// The message loop's turns look at X only when something may have come. A
// key the server sent that another call already read off the socket (any
// round trip does, as the swap's does on the game thread) must still reach
// the next turns, long before the loop's periodic look.
TEST_F(X11InputTest, EventsReadOffTheSocketByAnotherCallReachTheNextTurns) {
  input.SetVirtualKey(14, 0x42);
  platform::seams::VirtualClock still;  // the loop's periodic look never comes due
  g_window->ProcessMessage();
  Xdotool("keydown b");
  void* display = platform::x11::DisplayOf(MainSdlWindow());
  ASSERT_NE(display, nullptr);
  XSync(display, 0);
  ASSERT_GT(XEventsQueued(display, kQueuedAlready), 0);
  int turns = 0;
  while (turns < 10 && input.GetKey(14) == 0) {
    ++turns;
    g_window->ProcessMessage();
    input.Update();
  }
  EXPECT_NE(input.GetKey(14), 0) << "after " << turns << " turns";
  Xdotool("keyup b");
  EXPECT_TRUE(FramesUntil([&] { return input.GetKey(14) == 0; }));
}

TEST_F(X11InputTest, KeysAndButtonsFromTheServerPressVirtualKeys) {
  input.SetVirtualKey(10, 0x41);
  input.SetVirtualKey(11, 0x25);
  input.SetVirtualKey(12, 0x200);
  input.SetVirtualKey(13, 0x201);
  Xdotool("keydown a");
  EXPECT_TRUE(FramesUntil([&] { return input.GetKey(10) == 3; }));
  EXPECT_EQ(input.GetPushedKey(), 0x41);
  Xdotool("keyup a");
  EXPECT_TRUE(FramesUntil([&] { return input.GetKey(10) == 0; }));
  Xdotool("keydown Left");
  EXPECT_TRUE(FramesUntil([&] { return input.GetKey(11) == 1; }));
  EXPECT_EQ(input.GetPushedKey(), 0x25);
  Xdotool("keyup Left");
  EXPECT_TRUE(FramesUntil([&] { return input.GetKey(11) == 0; }));

  Xdotool("mousemove " + std::to_string(kWindowX + 40) + " " + std::to_string(kWindowY + 30));
  Xdotool("mousedown 1");
  EXPECT_TRUE(FramesUntil([&] { return input.GetKey(12) == 1; }));
  EXPECT_EQ(input.GetKey(13), 0);
  Xdotool("mouseup 1");
  Xdotool("mousedown 3");
  EXPECT_TRUE(FramesUntil([&] { return input.GetKey(12) == 0 && input.GetKey(13) == 1; }));
  Xdotool("mouseup 3");
  EXPECT_TRUE(FramesUntil([&] { return input.GetKey(13) == 0; }));
}

TEST_F(X11InputTest, WheelAndPointerPosition) {
  Xdotool("mousemove " + std::to_string(kWindowX + 40) + " " + std::to_string(kWindowY + 30));
  EXPECT_TRUE(FramesUntil([&] { return input.GetCursorX() == 40 && input.GetCursorY() == 30; }));
  Xdotool("click 4");  // one notch away from the user
  EXPECT_TRUE(FramesUntil([&] { return input.GetWheel() == 1; }));
  Pump();
  input.Update();
  EXPECT_EQ(input.GetWheel(), 0);
  // Left of the window the position is negative.
  Xdotool("mousemove 10 " + std::to_string(kWindowY + 30));
  EXPECT_TRUE(FramesUntil([&] { return input.GetCursorX() == 10 - kWindowX; }));
  input.SetCursorPosition(25, 35);
  EXPECT_TRUE(FramesUntil([&] { return input.GetCursorX() == 25 && input.GetCursorY() == 35; }));
}

// Switches the server's keyboard layout and waits (a bounded number of
// turns) until the window's pump has taken SDL's notice of the new keymap.
void UseLayout(const std::string& name) {
  ASSERT_EQ(std::system(("setxkbmap " + name).c_str()), 0) << name;
  const bool jp = name == "jp";
  for (int i = 0; i < 400; ++i) {
    Pump();
    const platform::input::LayoutKeys keys = platform::input::activeLayoutKeys();
    if ((keys.layout == platform::input::KeyboardLayout::Jis) == jp && (jp || keys.vkOfDik[0x0D] == 0xBB)) return;
  }
  FAIL() << "the pump never saw the layout " << name;
}

struct PunctuationCase {
  const char* layout;
  const char* keysym;    // what xdotool types
  SDL_Scancode scancode; // where that key sits
  int code;              // what GetPushedKey reports
};
const PunctuationCase kPunctuation[] = {
    {"us", "equal", SDL_SCANCODE_EQUALS, 0xBB},
    {"us", "semicolon", SDL_SCANCODE_SEMICOLON, 0xBA},
    {"us", "apostrophe", SDL_SCANCODE_APOSTROPHE, 0xDE},
    {"us", "bracketleft", SDL_SCANCODE_LEFTBRACKET, 0xDB},
    {"us", "bracketright", SDL_SCANCODE_RIGHTBRACKET, 0xDD},
    {"us", "grave", SDL_SCANCODE_GRAVE, 0xC0},
    {"us", "backslash", SDL_SCANCODE_BACKSLASH, 0xDC},
    {"us", "minus", SDL_SCANCODE_MINUS, 0xBD},
    {"us", "slash", SDL_SCANCODE_SLASH, 0xBF},
    // The Japanese layout keeps its fixed table.
    {"jp", "asciicircum", SDL_SCANCODE_EQUALS, 0xDE},
    {"jp", "at", SDL_SCANCODE_LEFTBRACKET, 0xC0},
    {"jp", "bracketleft", SDL_SCANCODE_RIGHTBRACKET, 0xDB},
    {"jp", "bracketright", SDL_SCANCODE_BACKSLASH, 0xDD},
    {"jp", "colon", SDL_SCANCODE_APOSTROPHE, 0xBA},
    {"jp", "semicolon", SDL_SCANCODE_SEMICOLON, 0xBB},
    {"jp", "minus", SDL_SCANCODE_MINUS, 0xBD},
    {"jp", nullptr, SDL_SCANCODE_INTERNATIONAL1, 0xE2},  // ro
    {"jp", nullptr, SDL_SCANCODE_INTERNATIONAL3, 0xDC},  // yen
};

void PushKey(SDL_Scancode scancode, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = scancode;
  SDL_PushEvent(&e);
}

// Key events through SDL's queue under each layout: every key that reports
// a code can be bound by it and then reads as pressed.
TEST_F(X11InputTest, UnderUsAndJapaneseLayoutsEveryPushedKeyBindsItsKey) {
  for (const std::string layout : {"us", "jp"}) {
    SCOPED_TRACE(layout);
    UseLayout(layout);
    for (const PunctuationCase& c : kPunctuation) {
      if (layout != c.layout) continue;
      PushKey(c.scancode, true);
      EXPECT_TRUE(FramesUntil([&] { return input.GetPushedKey() != -1; })) << c.code;
      EXPECT_EQ(input.GetPushedKey(), c.code) << "scancode " << c.scancode;
      PushKey(c.scancode, false);
      EXPECT_TRUE(FramesUntil([&] { return input.GetPushedKey() == -1; }));
    }
    int bound = 0;
    for (int s = 0; s < SDL_NUM_SCANCODES; ++s) {
      const auto scancode = SDL_Scancode(s);
      if (scancode == SDL_SCANCODE_RSHIFT) continue;  // reports Shift, as on Windows
      // Keys DirectInput never reports change nothing (checked offscreen).
      if (platform::input::dikFromScancode(scancode, platform::input::activeLayoutKeys().layout) == 0) continue;
      PushKey(scancode, true);
      Pump();
      input.Update();
      const int pushed = input.GetPushedKey();
      if (pushed > 0) {
        input.SetVirtualKey(10, pushed);
        Pump();
        input.Update();
        EXPECT_EQ(input.GetKey(10), 1) << "scancode " << s << " reported 0x" << std::hex << pushed;
        input.RemoveVirtualKey(10);
        ++bound;
      }
      PushKey(scancode, false);
      Pump();
      input.Update();
    }
    EXPECT_GE(bound, 100);
  }
  UseLayout("us");
}

// The same through the X server: keys typed by xdotool by what they type.
TEST_F(X11InputTest, KeysTypedUnderEachLayoutReportItsCodesAndBindThem) {
  for (const std::string layout : {"us", "jp"}) {
    SCOPED_TRACE(layout);
    UseLayout(layout);
    for (const PunctuationCase& c : kPunctuation) {
      if (layout != c.layout || !c.keysym) continue;
      SCOPED_TRACE(c.keysym);
      Xdotool(std::string("keydown ") + c.keysym);
      EXPECT_TRUE(FramesUntil([&] { return input.GetPushedKey() == c.code; })) << input.GetPushedKey();
      input.SetVirtualKey(10, input.GetPushedKey());
      EXPECT_TRUE(FramesUntil([&] { return input.GetKey(10) >= 2; }));
      Xdotool(std::string("keyup ") + c.keysym);
      EXPECT_TRUE(FramesUntil([&] { return input.GetKey(10) == 0; }));
      input.RemoveVirtualKey(10);
    }
  }
  UseLayout("us");
}

}  // namespace
