// The cursor in the main window: position, moving and clipping only while
// the window is in front, and lifting the clip.
#include "InputFixture.h"
#include "core/Window.h"

namespace inputtest {
namespace {

// The confinement SDL holds for the window, as {x, y, w, h}; empty when free.
std::vector<int> Clip() {
  const SDL_Rect* r = SDL_GetWindowMouseRect(MainSdlWindow());
  if (!r) return {};
  return {r->x, r->y, r->w, r->h};
}

TEST_F(InputTest, TheCursorMovesOnlyWhileTheWindowIsInFront) {
  Input& in = MakeInput();
  in.SetCursorPosition(100, 50);
  Pump();
  EXPECT_EQ(in.GetCursorX(), 100);
  EXPECT_EQ(in.GetCursorY(), 50);
  for (int active : {0, -1}) {
    SCOPED_TRACE(active);
    Window::SetActive(active);
    in.SetCursorPosition(7, 8);
    Pump();
    EXPECT_EQ(in.GetCursorX(), 100);
    EXPECT_EQ(in.GetCursorY(), 50);
  }
}

TEST_F(InputTest, ClippingConfinesTheCursorUntilReleased) {
  Input& in = MakeInput();
  in.SetCursorPosition(300, 300);
  Input::SetCursorClipping(10, 20, 110, 70);
  Pump();
  EXPECT_EQ(Clip(), (std::vector<int>{10, 20, 100, 50}));
  EXPECT_EQ(in.GetCursorX(), 109) << "a cursor outside is moved in";
  EXPECT_EQ(in.GetCursorY(), 69);
  in.SetCursorPosition(0, 0);
  EXPECT_EQ(in.GetCursorX(), 10);
  EXPECT_EQ(in.GetCursorY(), 20);
  Input::ReleaseCursorClipping();
  Pump();
  EXPECT_TRUE(Clip().empty());
  in.SetCursorPosition(0, 0);
  EXPECT_EQ(in.GetCursorX(), 0);
}

TEST_F(InputTest, ClippingCornersGivenBackwardsAreSwappedAndCutToTheWindow) {
  MakeInput();
  Input::SetCursorClipping(110, 70, 10, 20);
  Pump();
  EXPECT_EQ(Clip(), (std::vector<int>{10, 20, 100, 50}));
  Input::SetCursorClipping(-50, -50, 10000, 10000);
  Pump();
  EXPECT_EQ(Clip(), (std::vector<int>{0, 0, 640, 480}));
}

TEST_F(InputTest, ClippingIsIgnoredWhileTheWindowIsNotInFront) {
  MakeInput();
  for (int active : {0, -1}) {
    Window::SetActive(active);
    Input::SetCursorClipping(10, 20, 110, 70);
    Pump();
    EXPECT_TRUE(Clip().empty()) << active;
  }
  // The frame step releases a clip while the window is behind.
  Window::SetActive(1);
  Input::SetCursorClipping(10, 20, 110, 70);
  Pump();
  ASSERT_FALSE(Clip().empty());
  Window::SetActive(0);
  Input::ReleaseCursorClipping();
  Pump();
  EXPECT_TRUE(Clip().empty());
}

}  // namespace
}  // namespace inputtest
