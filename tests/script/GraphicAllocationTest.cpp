// Drawing from scripts allocates nothing in steady state: the checked call,
// its named arguments and defaults, the engine's primitives and the
// device's batching all reuse what the first frames sized. Every heap
// allocation of the process is counted (the sanitizer's hooks) while a
// script draws filled shapes; they keep one state, so the GL driver, which
// allocates inside its own draws, is not entered while counting.
#include "ScriptFixture.h"
#include "core/Window.h"
#include "graphics/Graphic.h"
#include "platform/clock.h"
#include "tests/support/Allocations.h"

namespace {

class GraphicAllocation : public scripttest::ScriptFixture {};

TEST_F(GraphicAllocation, AScriptFrameOfDrawingAllocatesNothing) {
  Window::SetWindowMode(true);
  Norvi::GetWindow()->SetClientSize(64, 48);
  ASSERT_TRUE(Norvi::GetWindow()->Create());
  Graphic* graphic = Norvi::GetGraphic();
  graphic->SetBackBufferSize(64, 48);
  ASSERT_TRUE(graphic->Initialize());
  Run(R"(
    global::boxes: [];
    for(i: 0; i < 400; ++i){ boxes.push_back(Box2D(i % 60, i % 40, 5, 4)); }
    global::shapes: [Circle(32, 24, 12), Oval(32, 24, 20, 8), Triangle2D(1, 1, 9, 1, 1, 9)];
    global::frame: fun(){
      g: Graphic;
      for(i: 0; i < boxes.size; ++i){ g.DrawBox(boxes[i], 200, 0x102030 * i); }
      g.DrawCircle(shapes[0], 128, 0xff0000);
      g.DrawCircle(shapes[0], Side: 40);
      g.DrawOval(shapes[1], 30, Color: 0x00ff00);
      g.DrawOval(shapes[1]);
      g.DrawTriangle(shapes[2], Alpha: 100);
      g.DrawBox(boxes[1], Filled: true);
    };
  )");
  ASSERT_EQ(TakeError(), "");
  xtal::Value frame = env().member(env().global(), "frame");
  ASSERT_TRUE(norvitest::Allocations::Install());
  norvitest::Allocations::Reset();
  graphic->SetNextFrameTime(platform::GetTime());
  for (int turn = 0; turn < 8; ++turn) {
    Norvi::AddFrameCount(1);
    graphic->WaitNextFrame();
    ASSERT_TRUE(graphic->BeginFrame());
    norvitest::Allocations::Count(turn >= 3);  // after the first frames have sized everything
    env().call(frame);
    norvitest::Allocations::Count(false);
    ASSERT_EQ(TakeError(), "");
    graphic->EndFrame();
  }
  EXPECT_EQ(norvitest::Allocations::Total(), 0);
}

}  // namespace
