// The cursor over a real X server (run under Xvfb, the pointer moved with
// xdotool): positions outside the window, warps, and confinement.

#include "platform/input/Cursor.h"
#include "platform/input/Events.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

using namespace platform::input;

namespace {

constexpr int WINDOW_X = 100, WINDOW_Y = 50, WIDTH = 320, HEIGHT = 240;

class X11Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under an X server (xvfb-run)";
    ASSERT_EQ(SDL_setenv("SDL_VIDEODRIVER", "x11", 1), 0);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  void TearDown() override { SDL_Quit(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new X11Environment);

// xdotool has finished with the server when it exits, so the pointer query
// of the next pumpCursor sees where it went.
void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

void pumpTurn() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) handleEvent(e);
  pumpCursor();
}

class PlatformInputX11Cursor : public ::testing::Test {
 protected:
  void SetUp() override {
    window = SDL_CreateWindow("cursor", WINDOW_X, WINDOW_Y, WIDTH, HEIGHT, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SetWindowInputFocus(window);
    // Confinement needs focus; no window manager runs, so ask and wait a
    // bounded number of turns for the server's answer.
    for (int i = 0; i < 500 && !(SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS); ++i) {
      pumpTurn();
      SDL_Delay(10);
    }
    ASSERT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS);
    attachWindow(window);
    pumpTurn();
  }
  void TearDown() override {
    ClipCursor(nullptr);
    attachWindow(nullptr);
    if (window) SDL_DestroyWindow(window);
  }

  POINT client() {
    POINT p{-9999, -9999};
    std::thread([&] {
      EXPECT_TRUE(GetCursorPos(&p));
      EXPECT_TRUE(ScreenToClient(window, &p));
    }).join();
    return p;
  }

  SDL_Window* window = nullptr;
};

TEST_F(PlatformInputX11Cursor, PositionIsKnownOutsideTheWindow) {
  struct Row {
    int screenX, screenY;
  };
  const Row rows[] = {{20, 20}, {150, 100}, {WINDOW_X + WIDTH + 30, WINDOW_Y + HEIGHT + 40}};
  for (const Row& row : rows) {
    xdotool("mousemove " + std::to_string(row.screenX) + " " + std::to_string(row.screenY));
    pumpTurn();
    const POINT p = client();
    EXPECT_EQ(p.x, row.screenX - WINDOW_X) << "screen " << row.screenX << "," << row.screenY;
    EXPECT_EQ(p.y, row.screenY - WINDOW_Y) << "screen " << row.screenX << "," << row.screenY;
  }
}

// After the pump the cache is the server's answer again, so it shows
// whether the warp really moved the pointer.
TEST_F(PlatformInputX11Cursor, WarpsFromTheGameThreadMoveThePointer) {
  xdotool("mousemove 20 20");
  pumpTurn();
  std::thread([] { EXPECT_TRUE(SetCursorPos(WINDOW_X + 30, WINDOW_Y + 40)); }).join();
  pumpTurn();
  pumpTurn();
  POINT p = client();
  EXPECT_EQ(p.x, 30);
  EXPECT_EQ(p.y, 40);
  xdotool("mousemove_relative 5 5");
  pumpTurn();
  p = client();
  EXPECT_EQ(p.x, 35);
  EXPECT_EQ(p.y, 45);
}

TEST_F(PlatformInputX11Cursor, ClippingConfinesThePointer) {
  xdotool("mousemove " + std::to_string(WINDOW_X + 30) + " " + std::to_string(WINDOW_Y + 30));
  pumpTurn();
  RECT rect{WINDOW_X + 10, WINDOW_Y + 10, WINDOW_X + 60, WINDOW_Y + 60};
  std::thread([&] { EXPECT_TRUE(ClipCursor(&rect)); }).join();
  pumpTurn();

  xdotool("mousemove_relative 300 300");  // stopped at the edge by the server
  pumpTurn();
  POINT p = client();
  EXPECT_EQ(p.x, 59);
  EXPECT_EQ(p.y, 59);
  xdotool("mousemove 600 500");  // an absolute jump passes the barrier; it reads inside
  pumpTurn();
  p = client();
  EXPECT_EQ(p.x, 59);
  EXPECT_EQ(p.y, 59);

  std::thread([] { EXPECT_TRUE(ClipCursor(nullptr)); }).join();
  pumpTurn();
  xdotool("mousemove 600 500");
  pumpTurn();
  p = client();
  EXPECT_EQ(p.x, 600 - WINDOW_X);
  EXPECT_EQ(p.y, 500 - WINDOW_Y);
}

}  // namespace
