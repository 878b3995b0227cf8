/*
 * Tests NativeWindow on SDL. It covers creation, hidden, at a given client size with a Shift-JIS
 * title that SDL shows as UTF-8, then showing and hiding, and titles posted from other threads. It
 * also covers how PollEvent translates SDL events into WindowEventType, feeds observers and runs
 * turn hooks, plus the seam for being in front, forced creation failure and the choice of a
 * display mode. Each fixture test creates a new window, drains what creation queued so only pushed
 * events count, and hides the window at the end. ChooseDisplayMode is static and is tested from
 * tables of modes without a window.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/seams.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

using platform::WindowEventType;

// Pumps until the queue is empty; returns the kinds seen.
std::vector<WindowEventType> Drain(platform::NativeWindow& window) {
  std::vector<WindowEventType> seen;
  WindowEventType type;
  // The cap of 1000 polls keeps a queue that never empties from hanging a test.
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
  // Each fixture instance makes a new window and parks its pointer in g_windows, so the window
  // outlives the test; the reference stays valid because the vector holds pointers, not windows.
  platform::NativeWindow& window = *g_windows->emplace_back(new platform::NativeWindow);
  void SetUp() override {
    // Create takes the title in Shift-JIS, so the UTF-8 literal is converted first; SDL_GetError
    // names the cause if SDL refused.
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
  // SDL holds the title as UTF-8, so the Shift-JIS bytes given to Create come back as the original
  // text.
  EXPECT_STREQ(SDL_GetWindowTitle(window.GetSdlWindow()), "ノーヴィ");
  EXPECT_TRUE(SDL_GetWindowFlags(window.GetSdlWindow()) & SDL_WINDOW_HIDDEN);
  window.Show();
  EXPECT_FALSE(SDL_GetWindowFlags(window.GetSdlWindow()) & SDL_WINDOW_HIDDEN);
  window.Hide();
  EXPECT_TRUE(SDL_GetWindowFlags(window.GetSdlWindow()) & SDL_WINDOW_HIDDEN);
}

TEST_F(WindowTest, ChangesFromAnotherThreadWaitForTheMainThreadsPump) {
  // From a thread other than the main one, PostTitle only queues the change; the main thread's
  // next pump applies it, so the old title stays until Drain.
  std::thread([&] { window.PostTitle(platform::ToSjisFromUtf8("ゲーム")); }).join();
  EXPECT_STREQ(SDL_GetWindowTitle(window.GetSdlWindow()), "ノーヴィ");
  Drain(window);
  EXPECT_STREQ(SDL_GetWindowTitle(window.GetSdlWindow()), "ゲーム");
  window.PostTitle("Main");  // on the main thread: at once
  EXPECT_STREQ(SDL_GetWindowTitle(window.GetSdlWindow()), "Main");
}

TEST_F(WindowTest, EventsAreTranslatedOneAtATime) {
  // Pushed events carry this window's ID so they are taken as its own.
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
  // The repeat copy of Alt+Enter and the plain Enter must both be ignored, leaving exactly one
  // AltEnter among the kinds seen.
  k.key.repeat = 1;  // a held Alt+Enter toggles once
  SDL_PushEvent(&k);
  k.key.repeat = 0;
  k.key.keysym.mod = KMOD_NONE;  // Enter alone
  SDL_PushEvent(&k);

  int observed = 0;
  // Added after pushing but before polling; each event PollEvent reports reaches the observer
  // once, so the two counts match.
  window.AddEventObserver([&](const SDL_Event&) { ++observed; });
  WindowEventType type;
  std::vector<WindowEventType> seen;
  while (window.PollEvent(&type)) seen.push_back(type);
  // GE rather than EQ: two window events and three keys were pushed, and anything else in the
  // queue must not fail the test.
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(observed, int(seen.size()));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), WindowEventType::AltEnter), 1);
  EXPECT_TRUE(Contains(seen, WindowEventType::Activated));
  EXPECT_TRUE(Contains(seen, WindowEventType::Close));
  // The pushed FOCUS_GAINED is what makes IsInFront true here, since the offscreen driver gives no
  // focus of its own.
  EXPECT_TRUE(window.IsInFront());
}

TEST_F(WindowTest, TurnHooksRunOnEveryTurnOfThePumpEvenWithoutEvents) {
  int turns = 0;
  window.AddTurnHook([&] { ++turns; });
  WindowEventType type;
  // With an empty queue PollEvent returns false yet still runs each turn hook once, so two calls
  // give two turns.
  EXPECT_FALSE(window.PollEvent(&type));
  EXPECT_FALSE(window.PollEvent(&type));
  EXPECT_EQ(turns, 2);
}

TEST_F(WindowTest, TheSeamSaysWhetherTheWindowIsInFront) {
  EXPECT_FALSE(window.IsInFront());  // the offscreen driver never gives focus
  // While inFront lives its value replaces the window's own answer; Set changes that value.
  platform::seams::WindowInFront inFront(true);
  EXPECT_TRUE(window.IsInFront());
  inFront.Set(false);
  EXPECT_FALSE(window.IsInFront());
}

TEST(WindowCreationTest, FaultInjectionMakesCreationFail) {
  // For the scope of `fail`, Create returns false and the window stays uncreated.
  platform::seams::FailWindowCreation fail;
  platform::NativeWindow window;
  EXPECT_FALSE(window.Create("Norvi", 640, 480));
  EXPECT_FALSE(window.IsCreated());
}

TEST(WindowCreationTest, NoCompositorControl) {
  // Both requests answer false: the platform offers no switch for desktop composition.
  EXPECT_FALSE(platform::NativeWindow::SetDesktopComposition(true));
  EXPECT_FALSE(platform::NativeWindow::SetDesktopComposition(false));
}

}  // namespace

namespace {

TEST(DisplayModeChoice, TheClientSizeAtSixtyHertzElseTheNearestMode) {
  using platform::DisplayMode;
  const DisplayMode wanted{640, 480, 60};
  struct Row {
    const char* what;
    std::vector<DisplayMode> modes;  // as SDL lists them: largest, fastest first
    std::optional<DisplayMode> chosen;
  } rows[] = {
      {"the wanted mode among faster ones", {{1920, 1080, 144}, {640, 480, 144}, {640, 480, 120}, {640, 480, 60}},
       DisplayMode{640, 480, 60}},
      {"the size at the nearest rate", {{640, 480, 144}, {640, 480, 75}, {640, 480, 50}}, DisplayMode{640, 480, 50}},
      {"equally near: the faster", {{640, 480, 70}, {640, 480, 50}}, DisplayMode{640, 480, 70}},
      {"a known rate before one not known", {{640, 480, 0}, {640, 480, 144}}, DisplayMode{640, 480, 144}},
      {"no such size: the smallest holding it", {{1920, 1080, 60}, {1024, 768, 75}, {800, 600, 60}, {320, 240, 60}},
       DisplayMode{800, 600, 60}},
      {"holding it at 60 Hz before a faster one", {{800, 600, 144}, {800, 600, 60}}, DisplayMode{800, 600, 60}},
      {"as wide but not as high: not holding it", {{1024, 768, 60}, {640, 400, 60}}, DisplayMode{1024, 768, 60}},
      {"none holds it: the largest", {{512, 384, 60}, {600, 400, 60}, {320, 240, 60}}, DisplayMode{600, 400, 60}},
      {"a display of any size (offscreen)", {{0, 0, 0}}, DisplayMode{640, 480, 0}},
      {"Xvfb's one mode, no rate", {{1024, 768, 0}}, DisplayMode{1024, 768, 0}},
      {"no modes at all", {}, std::nullopt},
  };
  for (const Row& row : rows) {
    // 99 is a sentinel that any answer must overwrite with an index below the list's size.
    std::size_t index = 99;
    // Per the rows: the wanted size at 60 Hz wins; otherwise the same size at the nearest rate,
    // with ties going to the faster rate and a rate of 0 ranked behind any known rate; otherwise
    // the smallest mode at least as wide and as high, preferring 60 Hz; otherwise the largest. A
    // 0×0 mode accepts any size and yields the wanted size.
    const std::optional<DisplayMode> chosen = platform::NativeWindow::ChooseDisplayMode(row.modes, wanted, &index);
    ASSERT_EQ(chosen.has_value(), row.chosen.has_value()) << row.what;
    if (!chosen) continue;
    EXPECT_EQ(chosen->width, row.chosen->width) << row.what;
    EXPECT_EQ(chosen->height, row.chosen->height) << row.what;
    EXPECT_EQ(chosen->refreshRate, row.chosen->refreshRate) << row.what;
    // The index names the listed mode it came from.
    ASSERT_LT(index, row.modes.size()) << row.what;
    // For a 0×0 entry the index points at a mode whose size differs from the answer, so only the
    // rate is compared.
    EXPECT_EQ(row.modes[index].refreshRate, chosen->refreshRate) << row.what;
  }
}

}  // namespace
