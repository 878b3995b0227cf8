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
#include "platform/window.h"

namespace {

constexpr int kWindowX = 100, kWindowY = 80;

SDL_Window* MainSdlWindow() { return Window::GetWindowHandle()->GetSdlWindow(); }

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

}  // namespace
