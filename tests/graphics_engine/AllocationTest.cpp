// Drawing allocates nothing in steady state. Every heap allocation of the
// process is counted (the sanitizer's hooks) while runs of primitives are
// drawn; each run keeps one state, so the GL driver, which allocates inside
// its own draws and presents, is not entered while counting.
#include <functional>

#include "GraphicFixture.h"
#include "tests/support/Allocations.h"

namespace gtest_graphic {
namespace {

TEST_F(GraphicTest, DrawingInSteadyStateAllocatesNothing) {
  UseVirtualClock();
  Start();
  graphic->SetBackBufferSize(64, 48);
  ASSERT_TRUE(graphic->Initialize());
  graphic->SetNextFrameTime(platform::GetTime());
  ASSERT_TRUE(norvitest::Allocations::Install());
  norvitest::Allocations::Reset();

  const std::function<void()> runs[] = {
      [this] {
        for (int i = 0; i < 500; ++i) graphic->DrawBox({double(i % 60), 2, 5, 5}, 200, 0x102030 * i);
        graphic->DrawCircle({32, 24, 12}, 128, 0xff0000);
        graphic->DrawOval({32, 24, 20, 8}, 30, 255, 0x00ff00);
        graphic->DrawTriangle({1, 1, 9, 1, 1, 9});
      },
      [this] {
        graphic->DrawLine({0, 0, 63, 47});
        graphic->DrawBox({3, 3, 9, 9}, 255, 0xffffff, false);
        graphic->DrawCircle({32, 24, 12}, 255, 0xffffff, false, 64);
        graphic->DrawOval({32, 24, 20, 8}, 45, 255, 0xffffff, false);
        graphic->DrawTriangle({1, 1, 9, 1, 1, 9}, 255, 0xffffff, false);
      },
      [this] {
        for (int i = 0; i < 300; ++i) graphic->DrawPoint({double(i % 64), double(i / 64)});
      },
  };
  for (int frame = 0; frame < 8; ++frame) {
    Norvi::AddFrameCount(1);
    graphic->WaitNextFrame();
    ASSERT_TRUE(graphic->BeginFrame());
    for (const auto& run : runs) {
      graphic->SetBlendType(frame % 2 ? Graphic::BlendAdd : Graphic::BlendNormal);
      norvitest::Allocations::Count(frame >= 3);  // after the first frames have sized everything
      run();
      norvitest::Allocations::Count(false);
      graphic->SetBlendType(Graphic::BlendMultiply);  // draws what the run left
    }
    graphic->EndFrame();
  }
  EXPECT_EQ(norvitest::Allocations::Total(), 0);
}

}  // namespace
}  // namespace gtest_graphic
