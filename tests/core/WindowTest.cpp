/*
 * Drives the engine's SDL-backed Window with real SDL events. SetUp initialises the engine, takes
 * its window and resets the static state before each test: windowed mode, active -1 and
 * composition mode 2. Push and PushAltEnter post window and key events addressed to the window's
 * SDL ID. Pump then runs ProcessMessage until the queue empties or the quit message arrives. Seams
 * supply the message boxes and the in-front check.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "core/Norvi.h"
#include "core/Window.h"
#include "platform/testing/seams.h"

namespace {

class EngineWindowTest : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  platform::seams::MessageBoxes boxes;
  Window* window = nullptr;

  void SetUp() override {
    Norvi::Initialize();
    window = Norvi::GetWindow();
    Window::SetWindowMode(true);
    Window::SetActive(-1);
    Window::SetDesktopCompositionMode(2);
  }
  void TearDown() override { Norvi::Release(); }

  // Valid only after Create, since the SDL window exists from then on.
  SDL_Window* Sdl() const { return Window::GetWindowHandle()->GetSdlWindow(); }
  // Sets the window ID so the event is addressed to this window.
  void Push(Uint8 windowEvent) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(Sdl());
    e.window.event = windowEvent;
    SDL_PushEvent(&e);
  }
  void PushAltEnter() {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(Sdl());
    e.key.keysym.sym = SDLK_RETURN;
    // Return with the left Alt modifier is the Alt+Enter combination the window reacts to.
    e.key.keysym.mod = KMOD_LALT;
    SDL_PushEvent(&e);
  }
  // Runs the pump until no event is left; false if the quit message came.
  bool Pump() {
    // The cap of 1000 rounds ends the loop even if handling keeps posting new events.
    for (int i = 0; i < 1000; ++i) {
      if (!window->ProcessMessage()) return false;
      if (!SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return true;
    }
    return true;
  }
};

// Without any settings the window is created at 640 by 480, titled Norvi, and left hidden. Only
// the log from the "[Window]" section onward is compared, which skips lines written during engine
// init.
TEST_F(EngineWindowTest, DefaultsGiveA640By480WindowTitledNorviHiddenUntilShown) {
  ASSERT_TRUE(window->Create());
  int w = 0, h = 0;
  SDL_GetWindowSize(Sdl(), &w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_STREQ(SDL_GetWindowTitle(Sdl()), "Norvi");
  EXPECT_TRUE(SDL_GetWindowFlags(Sdl()) & SDL_WINDOW_HIDDEN);
  EXPECT_EQ(test::ReadLog().substr(test::ReadLog().find("[Window]")),
            "[Window]\r\nウィンドウクラスを登録\r\nウィンドウを作成\r\n");
}

// Size and title set before Create shape the SDL window. A later SetClientSize changes the stored
// width to 800, but the window stays 320 by 200.
TEST_F(EngineWindowTest, SettingsMadeBeforeCreationShapeTheWindowAndLaterOnesDoNot) {
  window->SetClientSize(320, 200);
  // The name is given in Shift-JIS, yet SDL reports the UTF-8 title.
  window->SetWindowName(platform::ToSjisFromUtf8("弾幕"));
  ASSERT_TRUE(window->Create());
  window->SetClientSize(800, 600);
  EXPECT_EQ(window->GetClientWidth(), 800);
  int w = 0, h = 0;
  SDL_GetWindowSize(Sdl(), &w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 200);
  EXPECT_STREQ(SDL_GetWindowTitle(Sdl()), "弾幕");
}

// Each Alt+Enter flips the mode once, so two presses return to windowed.
TEST_F(EngineWindowTest, AltEnterTogglesTheMode) {
  ASSERT_TRUE(window->Create());
  PushAltEnter();
  ASSERT_TRUE(Pump());
  EXPECT_FALSE(Window::GetWindowMode());
  PushAltEnter();
  ASSERT_TRUE(Pump());
  EXPECT_TRUE(Window::GetWindowMode());
}

// A game thread that never leaves its frame holds the lock the mode change
// needs: after the bounded wait the change is dropped, and the pump goes on
// (the window can still be closed).
TEST_F(EngineWindowTest, AltEnterWhileTheGameThreadIsStuckIsDroppedAndThePumpGoesOn) {
  ASSERT_TRUE(window->Create());
  std::atomic<bool> holding{false}, done{false};
  // Holds the engine's critical section until done is set, like a game thread stuck in a frame.
  std::thread stuck([&] {
    platform::LockHolder hold(Norvi::GetCriticalSection());
    holding = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Posted only after the lock is held, so the mode change must face the busy lock.
  PushAltEnter();
  EXPECT_TRUE(Pump());
  EXPECT_TRUE(Window::GetWindowMode());
  // The close still ends the pump, so a dropped mode change leaves the pump usable.
  Push(SDL_WINDOWEVENT_CLOSE);
  EXPECT_FALSE(Pump());
  // Releases the lock-holding thread before joining it.
  done = true;
  stuck.join();
}

// SetActive(1) marks the first activation as past. Gaining focus then prints "Reset Activate" to
// stderr only when the window is in full screen.
TEST_F(EngineWindowTest, ReactivationResetsOnlyAFullScreenWindow) {
  platform::seams::WindowInFront inFront(true);
  ASSERT_TRUE(window->Create());
  struct Row {
    bool windowed;
    const char* debugOutput;
  } rows[] = {{true, ""}, {false, "Reset Activate\n"}};
  for (const Row& row : rows) {
    Window::SetActive(1);  // past the first activation
    Window::SetWindowMode(row.windowed);
    ::testing::internal::CaptureStderr();
    Push(SDL_WINDOWEVENT_FOCUS_GAINED);
    ASSERT_TRUE(Pump());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.debugOutput) << row.windowed;
  }
}

// The active state starts at -1 from SetUp. With the seam reporting the window not in front, the
// first focus gain sets the active state to 0 and resets nothing.
TEST_F(EngineWindowTest, TheFirstActivationReadsWhetherTheWindowIsInFront) {
  platform::seams::WindowInFront inFront(false);
  ASSERT_TRUE(window->Create());
  Window::SetWindowMode(false);
  ::testing::internal::CaptureStderr();
  Push(SDL_WINDOWEVENT_FOCUS_GAINED);
  ASSERT_TRUE(Pump());
  // Even in full screen the first activation resets nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Window::IsActive(), 0);
}

// Each ProcessMessage enables the screen saver only when the active state is 0; states -1 and 1
// turn it off.
TEST_F(EngineWindowTest, TheScreenSaverIsHeldOffUnlessTheApplicationIsInactive) {
  ASSERT_TRUE(window->Create());
  struct Row {
    int active;
    bool screenSaver;
  } rows[] = {{-1, false}, {1, false}, {0, true}, {1, false}};
  for (const Row& row : rows) {
    Window::SetActive(row.active);
    ASSERT_TRUE(window->ProcessMessage());
    EXPECT_EQ(SDL_IsScreenSaverEnabled() == SDL_TRUE, row.screenSaver) << row.active;
  }
}

// A close hides the shown window and makes the pump report quit; ProcessMessage keeps returning
// false afterwards.
TEST_F(EngineWindowTest, ClosingHidesTheWindowAndEndsThePump) {
  ASSERT_TRUE(window->Create());
  SDL_ShowWindow(Sdl());
  Push(SDL_WINDOWEVENT_CLOSE);
  EXPECT_FALSE(Pump());
  EXPECT_TRUE(SDL_GetWindowFlags(Sdl()) & SDL_WINDOW_HIDDEN);
  EXPECT_FALSE(window->ProcessMessage());  // the quit message stays
}

}  // namespace
