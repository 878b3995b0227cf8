// Cursor functions: the cached position, conversions, and warps and
// clipping queued from another thread until the main thread's pump.

#include "platform/input/Cursor.h"
#include "platform/input/Events.h"
#include "tests/input/SdlTestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform::input;
using namespace testsupport;

namespace {

constexpr int WINDOW_X = 100, WINDOW_Y = 50, WIDTH = 320, HEIGHT = 240;

class PlatformInputCursor : public ::testing::Test {
 protected:
  void SetUp() override {
    window = SDL_CreateWindow("cursor", WINDOW_X, WINDOW_Y, WIDTH, HEIGHT, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    attachWindow(window);
    pumpEvents();
    pumpCursor();
  }
  void TearDown() override {
    attachWindow(nullptr);
    if (window) SDL_DestroyWindow(window);
  }

  void pushMotion(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(window);
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
  }

  static POINT cursorInClient(SDL_Window* w) {
    POINT p{-9999, -9999};
    EXPECT_TRUE(GetCursorPos(&p));
    EXPECT_TRUE(ScreenToClient(w, &p));
    return p;
  }

  // Runs f on another thread, as the game thread would call it.
  template <typename F>
  static void onGameThread(F f) {
    std::thread t(f);
    t.join();
  }

  SDL_Point sdlMouse() {
    SDL_Point p;
    SDL_GetMouseState(&p.x, &p.y);
    return p;
  }

  SDL_Window* window = nullptr;
};

TEST(PlatformInputCursorWithoutWindow, EveryCallFails) {
  attachWindow(nullptr);
  POINT p{1, 2};
  RECT r{0, 0, 10, 10};
  EXPECT_FALSE(GetCursorPos(&p));
  EXPECT_FALSE(ScreenToClient(nullptr, &p));
  EXPECT_FALSE(ClientToScreen(nullptr, &p));
  EXPECT_EQ(p.x, 1);
  EXPECT_FALSE(SetCursorPos(5, 5));
  EXPECT_FALSE(ClipCursor(&r));
  EXPECT_FALSE(ClipCursor(nullptr));
}

TEST_F(PlatformInputCursor, ClientAndScreenDifferByTheWindowPosition) {
  POINT p{10, 20};
  ASSERT_TRUE(ClientToScreen(window, &p));
  EXPECT_EQ(p.x, WINDOW_X + 10);
  EXPECT_EQ(p.y, WINDOW_Y + 20);
  ASSERT_TRUE(ScreenToClient(window, &p));
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 20);

  SDL_Window* other = SDL_CreateWindow("other", 0, 0, 10, 10, SDL_WINDOW_HIDDEN);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(ScreenToClient(other, &p));
  EXPECT_FALSE(ClientToScreen(other, &p));
  EXPECT_EQ(p.x, 10);
  SDL_DestroyWindow(other);

  // A moved window moves the conversion with it.
  pushWindowEvent(SDL_WINDOWEVENT_MOVED, SDL_GetWindowID(window), 300, 400);
  pumpEvents();
  ASSERT_TRUE(ClientToScreen(window, &p));
  EXPECT_EQ(p.x, 310);
  EXPECT_EQ(p.y, 420);
}

TEST_F(PlatformInputCursor, MotionEventsMoveTheCachedPosition) {
  pushMotion(10, 20);
  pumpEvents();
  POINT screen{};
  ASSERT_TRUE(GetCursorPos(&screen));
  EXPECT_EQ(screen.x, WINDOW_X + 10);
  EXPECT_EQ(screen.y, WINDOW_Y + 20);
  // Readable from another thread without touching SDL.
  POINT client{};
  onGameThread([&] { client = cursorInClient(window); });
  EXPECT_EQ(client.x, 10);
  EXPECT_EQ(client.y, 20);
}

// Warps from the game thread are SDL window calls: they wait for the main
// thread, but the game thread sees its own move at once.
TEST_F(PlatformInputCursor, WarpsFromAnotherThreadWaitForThePump) {
  ASSERT_TRUE(SetCursorPos(WINDOW_X + 1, WINDOW_Y + 1));
  pumpEvents();
  ASSERT_EQ(sdlMouse().x, 1);
  onGameThread([&] {
    EXPECT_TRUE(SetCursorPos(WINDOW_X + 40, WINDOW_Y + 30));
    POINT p = cursorInClient(window);
    EXPECT_EQ(p.x, 40);
    EXPECT_EQ(p.y, 30);
  });
  EXPECT_EQ(sdlMouse().x, 1) << "SDL must not have been called off the main thread";
  pumpCursor();
  pumpEvents();
  EXPECT_EQ(sdlMouse().x, 40);
  EXPECT_EQ(sdlMouse().y, 30);
  POINT p = cursorInClient(window);
  EXPECT_EQ(p.x, 40);
  EXPECT_EQ(p.y, 30);
}

TEST_F(PlatformInputCursor, WarpsOnTheMainThreadApplyAtOnce) {
  ASSERT_TRUE(SetCursorPos(WINDOW_X + 7, WINDOW_Y + 9));
  EXPECT_EQ(sdlMouse().x, 7);
  EXPECT_EQ(sdlMouse().y, 9);
}

// Outside the window the position is kept as it is, negative or beyond.
TEST_F(PlatformInputCursor, PositionsOutsideTheClientAreaAreKept) {
  onGameThread([&] { EXPECT_TRUE(SetCursorPos(WINDOW_X - 15, WINDOW_Y + HEIGHT + 5)); });
  POINT p = cursorInClient(window);
  EXPECT_EQ(p.x, -15);
  EXPECT_EQ(p.y, HEIGHT + 5);
}

TEST_F(PlatformInputCursor, ClippingIsCutToTheWindowAndNormalised) {
  struct Row {
    RECT client;  // as the script gives it
    SDL_Rect expected;
  };
  const Row rows[] = {
      {{10, 20, 110, 120}, {10, 20, 100, 100}},
      {{110, 120, 10, 20}, {10, 20, 100, 100}},    // corners given backwards
      {{-50, -50, 1000, 60}, {0, 0, WIDTH, 60}},   // cut to the client area
      {{400, 300, 500, 400}, {WIDTH - 1, HEIGHT - 1, 1, 1}},  // wholly outside
      {{30, 30, 30, 30}, {30, 30, 1, 1}},          // empty: one pixel
  };
  for (const Row& row : rows) {
    RECT screen{row.client.left + WINDOW_X, row.client.top + WINDOW_Y,
                row.client.right + WINDOW_X, row.client.bottom + WINDOW_Y};
    onGameThread([&] { EXPECT_TRUE(ClipCursor(&screen)); });
    pumpCursor();
    const SDL_Rect* applied = SDL_GetWindowMouseRect(window);
    ASSERT_NE(applied, nullptr) << "row left " << row.client.left;
    EXPECT_EQ(applied->x, row.expected.x) << "row left " << row.client.left;
    EXPECT_EQ(applied->y, row.expected.y) << "row left " << row.client.left;
    EXPECT_EQ(applied->w, row.expected.w) << "row left " << row.client.left;
    EXPECT_EQ(applied->h, row.expected.h) << "row left " << row.client.left;
  }
  onGameThread([&] { EXPECT_TRUE(ClipCursor(nullptr)); });
  EXPECT_NE(SDL_GetWindowMouseRect(window), nullptr) << "waits for the main thread";
  pumpCursor();
  EXPECT_EQ(SDL_GetWindowMouseRect(window), nullptr);
}

// As on Windows, a clip rectangle pulls the cursor inside and holds warps in.
TEST_F(PlatformInputCursor, ClippingHoldsTheCursorInside) {
  pushMotion(5, 5);
  pumpEvents();
  RECT screen{WINDOW_X + 50, WINDOW_Y + 60, WINDOW_X + 150, WINDOW_Y + 160};
  onGameThread([&] { EXPECT_TRUE(ClipCursor(&screen)); });
  POINT p = cursorInClient(window);
  EXPECT_EQ(p.x, 50);
  EXPECT_EQ(p.y, 60);
  pumpCursor();
  pumpEvents();
  EXPECT_EQ(sdlMouse().x, 50);
  EXPECT_EQ(sdlMouse().y, 60);

  onGameThread([&] { EXPECT_TRUE(SetCursorPos(WINDOW_X + 300, WINDOW_Y + 100)); });
  p = cursorInClient(window);
  EXPECT_EQ(p.x, 149) << "right edge is exclusive";
  EXPECT_EQ(p.y, 100);

  ASSERT_TRUE(ClipCursor(nullptr));  // main thread: at once
  EXPECT_EQ(SDL_GetWindowMouseRect(window), nullptr);
  onGameThread([&] { EXPECT_TRUE(SetCursorPos(WINDOW_X + 300, WINDOW_Y + 100)); });
  p = cursorInClient(window);
  EXPECT_EQ(p.x, 300);
}

}  // namespace
