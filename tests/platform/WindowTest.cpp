#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "platform/testing/seams.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

using platform::WindowEventType;

// Pumps until the queue is empty; returns the kinds seen.
std::vector<WindowEventType> Drain(platform::NativeWindow& window) {
  std::vector<WindowEventType> seen;
  WindowEventType type;
  for (int i = 0; i < 1000 && window.PollEvent(&type); ++i) seen.push_back(type);
  return seen;
}

bool Contains(const std::vector<WindowEventType>& seen, WindowEventType type) {
  return std::find(seen.begin(), seen.end(), type) != seen.end();
}

// Like the engine's, these windows live as long as the process: Mesa's GL
// driver, once unloaded by a video shutdown, leaves a block LeakSanitizer
// reports, while a window kept to the end leaves everything reachable.
// (Held through a pointer that is never freed: no destructor runs at exit.)
auto* const g_windows = new std::vector<platform::NativeWindow*>;

class WindowTest : public ::testing::Test {
 protected:
  platform::NativeWindow& window = *g_windows->emplace_back(new platform::NativeWindow);
  void SetUp() override {
    ASSERT_TRUE(window.Create(platform::ToSjisFromUtf8("ノーヴィ"), 640, 480)) << SDL_GetError();
    Drain(window);
  }
  void TearDown() override { window.Hide(); }
};

TEST_F(WindowTest, CreatedHiddenWithTheClientSizeAndTitle) {
  int w = 0, h = 0;
  window.GetClientSize(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_STREQ(SDL_GetWindowTitle(window.GetSdlWindow()), "ノーヴィ");
  EXPECT_TRUE(SDL_GetWindowFlags(window.GetSdlWindow()) & SDL_WINDOW_HIDDEN);
  window.Show();
  EXPECT_FALSE(SDL_GetWindowFlags(window.GetSdlWindow()) & SDL_WINDOW_HIDDEN);
  window.Hide();
  EXPECT_TRUE(SDL_GetWindowFlags(window.GetSdlWindow()) & SDL_WINDOW_HIDDEN);
}

TEST_F(WindowTest, ChangesFromAnotherThreadWaitForTheMainThreadsPump) {
  std::thread([&] { window.PostTitle(platform::ToSjisFromUtf8("ゲーム")); }).join();
  EXPECT_STREQ(SDL_GetWindowTitle(window.GetSdlWindow()), "ノーヴィ");
  Drain(window);
  EXPECT_STREQ(SDL_GetWindowTitle(window.GetSdlWindow()), "ゲーム");
  window.PostTitle("Main");  // on the main thread: at once
  EXPECT_STREQ(SDL_GetWindowTitle(window.GetSdlWindow()), "Main");
}

TEST_F(WindowTest, EventsAreTranslatedOneAtATime) {
  const Uint32 id = SDL_GetWindowID(window.GetSdlWindow());
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = id;
  e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  SDL_PushEvent(&e);
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&e);
  SDL_Event k{};
  k.type = SDL_KEYDOWN;
  k.key.windowID = id;
  k.key.keysym.sym = SDLK_RETURN;
  k.key.keysym.mod = KMOD_LALT;
  SDL_PushEvent(&k);
  k.key.repeat = 1;  // a held Alt+Enter toggles once
  SDL_PushEvent(&k);
  k.key.repeat = 0;
  k.key.keysym.mod = KMOD_NONE;  // Enter alone
  SDL_PushEvent(&k);

  int observed = 0;
  window.AddEventObserver([&](const SDL_Event&) { ++observed; });
  WindowEventType type;
  std::vector<WindowEventType> seen;
  while (window.PollEvent(&type)) seen.push_back(type);
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(observed, int(seen.size()));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), WindowEventType::AltEnter), 1);
  EXPECT_TRUE(Contains(seen, WindowEventType::Activated));
  EXPECT_TRUE(Contains(seen, WindowEventType::Close));
  EXPECT_TRUE(window.IsInFront());
}

TEST_F(WindowTest, TurnHooksRunOnEveryTurnOfThePumpEvenWithoutEvents) {
  int turns = 0;
  window.AddTurnHook([&] { ++turns; });
  WindowEventType type;
  EXPECT_FALSE(window.PollEvent(&type));
  EXPECT_FALSE(window.PollEvent(&type));
  EXPECT_EQ(turns, 2);
}

TEST_F(WindowTest, TheSeamSaysWhetherTheWindowIsInFront) {
  EXPECT_FALSE(window.IsInFront());  // the offscreen driver never gives focus
  platform::seams::WindowInFront inFront(true);
  EXPECT_TRUE(window.IsInFront());
  inFront.Set(false);
  EXPECT_FALSE(window.IsInFront());
}

TEST(WindowCreationTest, FaultInjectionMakesCreationFail) {
  platform::seams::FailWindowCreation fail;
  platform::NativeWindow window;
  EXPECT_FALSE(window.Create("Norvi", 640, 480));
  EXPECT_FALSE(window.IsCreated());
}

TEST(WindowCreationTest, NoCompositorControl) {
  EXPECT_FALSE(platform::NativeWindow::SetDesktopComposition(true));
  EXPECT_FALSE(platform::NativeWindow::SetDesktopComposition(false));
}

}  // namespace
