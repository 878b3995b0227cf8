// The 60-per-second schedule, frame skipping, the frame-rate count and the
// three vertical-sync modes, all on the virtual clock: frames are counted,
// wall time never measured.
#include <atomic>
#include <chrono>
#include <thread>

#include "GraphicFixture.h"
#include "platform/thread.h"

namespace gtest_graphic {
namespace {

class PacingTest : public GraphicTest {
 protected:
  // A device in the given mode with a small back buffer, the schedule
  // starting now.
  void StartInMode(int mode) {
    UseVirtualClock();
    Start();
    graphic->SetVSYNCAutoSelection(false);
    graphic->SetVSYNCMode(mode);
    graphic->SetBackBufferSize(64, 48);
    ASSERT_TRUE(graphic->Initialize());
    graphic->SetNextFrameTime(platform::GetTime());
  }
  // One turn of the game loop as far as this class is concerned; true when
  // the turn was drawn.
  bool Turn() {
    Norvi::AddFrameCount(1);
    graphic->WaitNextFrame();
    if (!graphic->BeginFrame()) return false;
    graphic->DrawBox({1, 1, 4, 4});
    graphic->EndFrame();
    return true;
  }
  // Drawn flags of n turns.
  std::vector<bool> Turns(int n) {
    std::vector<bool> drawn;
    for (int i = 0; i < n; ++i) drawn.push_back(Turn());
    return drawn;
  }
};

TEST_F(PacingTest, ThreeHundredTurnsAdvanceTheScheduleExactlyFiveSeconds) {
  StartInMode(Graphic::VSYNCNone);
  const uint32_t start = platform::GetTime();
  for (int i = 0; i < 300; ++i) {
    const uint32_t due = graphic->GetNextFrameTime();
    Norvi::AddFrameCount(1);
    graphic->WaitNextFrame();
    // Each turn starts exactly at its time: never early, never late.
    ASSERT_EQ(platform::GetTime(), due) << "turn " << i;
    const uint32_t step = graphic->GetNextFrameTime() - due;
    ASSERT_EQ(step, Norvi::GetFrameCount() % 3 == 0 ? 16u : 17u) << "turn " << i;
    ASSERT_TRUE(graphic->BeginFrame());
    graphic->EndFrame();
  }
  EXPECT_EQ(graphic->GetNextFrameTime() - start, 5000u);
}

TEST_F(PacingTest, LateTurnsAreSkippedOnlyWhileSkippingIsOnAndUntilTheScheduleCatchesUp) {
  struct Case {
    int mode;
    bool skipping;
  } cases[] = {{0, true}, {0, false}, {1, true}, {2, true}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.skipping ? " skipping" : ""));
    StartInMode(c.mode);
    graphic->SetSkippingFrame(c.skipping);
    for (bool drawn : Turns(30)) ASSERT_TRUE(drawn);
    clock->Advance(500);  // the loop stalls
    std::vector<bool> drawn = Turns(90);
    int skipped = 0;
    while (skipped < 90 && !drawn[skipped]) ++skipped;
    for (int i = skipped; i < 90; ++i) EXPECT_TRUE(drawn[i]) << "turn " << i << " after the stall";
    if (c.skipping) {
      // Every turn more than two frames late: about (500 - 17) / 16.7.
      EXPECT_GE(skipped, 26);
      EXPECT_LE(skipped, 29);
    } else {
      EXPECT_EQ(skipped, 0);
    }
    Norvi::Release();
    graphic = nullptr;
    *faults = {};
    clock.reset();
  }
}

TEST_F(PacingTest, TheFrameRateCountsDrawnFramesOnly) {
  StartInMode(Graphic::VSYNCNone);
  for (int i = 1; i <= 60; ++i) {
    Turn();
    ASSERT_EQ(graphic->GetFPS(), 0) << "turn " << i;  // not a full second yet
  }
  Turns(61);
  EXPECT_EQ(graphic->GetFPS(), 60);
  // While every turn is skipped the count keeps its last value.
  graphic->SetSkippingFrame(true);
  clock->Advance(5000);
  for (bool drawn : Turns(120)) ASSERT_FALSE(drawn);
  EXPECT_EQ(graphic->GetFPS(), 60);
}

TEST_F(PacingTest, DeviceModePresentsOnTheDisplaysRetrace) {
  StartInMode(Graphic::VSYNCDevice);
  ASSERT_NE(graphic->GetQuery(), nullptr);
  Turn();  // lands on the display's rhythm
  const uint32_t start = platform::GetTime();
  for (bool drawn : Turns(60)) ASSERT_TRUE(drawn);
  const uint32_t elapsed = platform::GetTime() - start;
  EXPECT_GE(elapsed, 990u);
  EXPECT_LE(elapsed, 1010u);
}

TEST_F(PacingTest, RasterPollingStartsEachTurnJustAfterTheDisplayLeavesLineZero) {
  StartInMode(Graphic::VSYNCRasterPoll);
  SwapChain* chain = nullptr;
  ASSERT_EQ(device()->GetSwapChain(0, &chain), D3D_OK);
  Turn();
  const uint32_t start = platform::GetTime();
  for (int i = 0; i < 60; ++i) {
    Norvi::AddFrameCount(1);
    graphic->WaitNextFrame();
    D3DRASTER_STATUS status{};
    ASSERT_EQ(chain->GetRasterStatus(&status), D3D_OK);
    // A 1 ms sleep is about 32 of the display's 525 lines.
    EXPECT_GT(status.ScanLine, 0u) << "turn " << i;
    EXPECT_LE(status.ScanLine, 40u) << "turn " << i;
    if (graphic->BeginFrame()) graphic->EndFrame();
  }
  chain->Release();
  const uint32_t elapsed = platform::GetTime() - start;
  EXPECT_GE(elapsed, 990u);
  EXPECT_LE(elapsed, 1010u);
}

TEST_F(PacingTest, ModeOneWithoutAQueryStillWaitsForTheRetrace) {
  faults->failCreateQuery = true;
  StartInMode(Graphic::VSYNCDevice);
  ASSERT_EQ(graphic->GetQuery(), nullptr);
  Turn();
  const uint32_t start = platform::GetTime();
  for (bool drawn : Turns(60)) ASSERT_TRUE(drawn);
  const uint32_t elapsed = platform::GetTime() - start;
  EXPECT_GE(elapsed, 990u);
  EXPECT_LE(elapsed, 1010u);
}

TEST_F(PacingTest, AnUnknownModeDoesNotWait) {
  StartInMode(5);
  const uint32_t start = platform::GetTime();
  for (bool drawn : Turns(30)) ASSERT_TRUE(drawn);
  EXPECT_EQ(platform::GetTime(), start);
}

}  // namespace
}  // namespace gtest_graphic

namespace gtest_graphic {
namespace {

// The game thread draws frames under the global lock while the main thread
// changes the screen mode under it, as Alt+Enter does: the GL context moves
// between them and every frame and reset still works.
TEST_F(GraphicTest, FramesOnTheGameThreadAndResetsOnTheMainThreadShareTheDevice) {
  Start();
  graphic->SetBackBufferSize(64, 48);
  ASSERT_TRUE(graphic->Initialize());
  platform::RecursiveLock& lock = Norvi::GetCriticalSection();
  struct Turns {
    Graphic* graphic;
    platform::RecursiveLock* lock;
    std::atomic<int> frames{0};
    std::atomic<bool> stop{false};
  } turns{graphic, &lock, {}, {}};
  // A thread of the engine's own kind: it gives back the GL context it
  // keeps between frames when it waits for the lock and when it ends.
  platform::Thread game;
  ASSERT_TRUE(game.Start(
      [](void* p) -> unsigned {
        auto* turns = static_cast<Turns*>(p);
        Graphic* graphic = turns->graphic;
        while (!turns->stop) {
          // Between two turns the lock is free for a moment, as between the
          // frame step and the frame body.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          platform::LockHolder hold(*turns->lock);
          Norvi::AddFrameCount(1);
          graphic->SetNextFrameTime(platform::GetTime());  // no waiting here
          graphic->WaitNextFrame();
          if (graphic->BeginFrame()) {
            graphic->DrawBox({10, 10, 20, 20}, 255, 0x00ff00);
            graphic->EndFrame();
            ++turns->frames;
          }
        }
        return 0;
      },
      &turns));
  std::atomic<int>& frames = turns.frames;
  for (int i = 0; i < 6; ++i) {
    const int before = frames;
    while (frames < before + 3) std::this_thread::yield();
    platform::LockHolder hold(lock);
    Window::SetWindowMode(i % 2 == 1);
    graphic->ChangeScreenMode();
  }
  turns.stop = true;
  game.Wait(60000);
  game.Close();
  EXPECT_EQ(ReadLog().find("#"), std::string::npos) << ReadLog();
  EXPECT_EQ(BackBufferReferences(), 1u);
  // The last frame's picture, read on the main thread.
  EXPECT_EQ(Pixel(Pixels(), 15, 15), 0xFF00FF00u);
  EXPECT_EQ(Pixel(Pixels(), 5, 5), 0xFF000000u);
}

}  // namespace
}  // namespace gtest_graphic
