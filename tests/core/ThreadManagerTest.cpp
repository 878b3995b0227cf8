/*
 * Tests ThreadManager's slot bookkeeping with real worker threads and the virtual clock seam.
 * Start predicts the slot CreateThread will hand out and passes it as the worker's argument, so a
 * worker can read its own stop flag. g_manager points workers at the manager under test; g_letGo
 * releases Stubborn, which ignores stop flags; g_returnCode sets the exit code. SetUp opens a
 * fresh log and resets all three before each test.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "TestSupport.h"
#include "core/Norvi.h"
#include "core/ThreadManager.h"
#include "platform/clock.h"
#include "platform/testing/seams.h"

namespace {

// Shared with the workers: the manager under test and a way out for the
// thread that ignores its stop flag.
ThreadManager* g_manager = nullptr;
// Only Stubborn reads this; a test that starts Stubborn must set it before the test ends so the
// thread can return.
std::atomic<bool> g_letGo{false};
std::atomic<int> g_returnCode{1};

// Recovers the slot index that Start packed into the pointer argument.
int IndexOf(void* arg) { return int(reinterpret_cast<intptr_t>(arg)); }

// Polls its own stop flag like the game thread does.
unsigned Cooperative(void* arg) {
  while (g_manager->GetStopFlag(IndexOf(arg)) != 1) platform::Sleep(1);
  // The exit code is read only after the stop, so a test sets it before starting the thread.
  return g_returnCode.load();
}

unsigned Stubborn(void*) {
  while (!g_letGo.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

// Ends at once with the chosen code; FinishedMeansReturnedOne uses it to set the exit value of
// each row.
unsigned ReturnsAtOnce(void*) { return g_returnCode.load(); }

class ThreadManagerTest : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  platform::seams::VirtualClock clock;
  ThreadManager manager;
  void SetUp() override {
    Norvi::OpenLog("Log.txt");
    g_manager = &manager;
    g_letGo = false;
    g_returnCode = 1;
  }
  // Mirrors the manager's rule of reusing the lowest slot that is not live. Example: with slots 0
  // and 2 live and 1 released, next is 1.
  int Start(platform::Thread::Proc proc) {
    // The slot index the manager will hand out is passed as the argument.
    int next = -1;
    for (size_t i = 0; i < manager.GetSlotCount() && next < 0; ++i)
      if (!manager.IsSlotLive(int(i))) next = int(i);
    // With every slot live, the new thread gets a new slot at the end, numbered by the current
    // count.
    if (next < 0) next = int(manager.GetSlotCount());
    int index = manager.CreateThread(proc, reinterpret_cast<void*>(intptr_t(next)));
    EXPECT_EQ(index, next);
    return index;
  }
};

// Releasing slot 1 makes the next Start reuse it instead of adding a fourth slot. Cooperative
// threads stop when asked, so releasing all of them abandons none.
TEST_F(ThreadManagerTest, ReusesTheLowestFreeSlot) {
  EXPECT_EQ(Start(Cooperative), 0);
  EXPECT_EQ(Start(Cooperative), 1);
  EXPECT_EQ(Start(Cooperative), 2);
  manager.ReleaseThread(1);
  EXPECT_FALSE(manager.IsSlotLive(1));
  EXPECT_EQ(Start(Cooperative), 1);
  EXPECT_EQ(manager.GetSlotCount(), 3u);
  manager.ReleaseAllThread();
  EXPECT_EQ(manager.GetAbandonedCount(), 0);
}

// The first release of a live slot writes nothing. Releasing the same slot again, and releasing
// slot 7 that never existed, each write one line.
TEST_F(ThreadManagerTest, ReleasingAFreeSlotLogsAndDoesNothingElse) {
  int index = Start(Cooperative);
  manager.ReleaseThread(index);
  manager.ReleaseThread(index);
  manager.ReleaseThread(7);
  EXPECT_EQ(test::ReadLog(),
            "#存在しないスレッドを解放しようとしました\r\n"
            "#存在しないスレッドを解放しようとしました\r\n");
}

// Stubborn never sees its stop flag. ReleaseThread therefore waits at least kReleaseWaitMs and
// less than 100 ms beyond it on the virtual clock, then frees the slot and counts the thread as
// abandoned.
TEST_F(ThreadManagerTest, GivesUpOnAThreadAfterTheBoundedWait) {
  int index = Start(Stubborn);
  const uint32_t before = clock.Now();
  manager.ReleaseThread(index);
  const uint32_t waited = clock.Now() - before;
  EXPECT_GE(waited, ThreadManager::kReleaseWaitMs);
  EXPECT_LT(waited, ThreadManager::kReleaseWaitMs + 100);
  EXPECT_FALSE(manager.IsSlotLive(index));
  EXPECT_EQ(manager.GetAbandonedCount(), 1);
  // The handle is closed but the thread runs on; the slot is reused.
  EXPECT_EQ(Start(Cooperative), index);
  // Lets the abandoned thread return before the fixture goes away.
  g_letGo = true;
  manager.ReleaseAllThread();
}

// Only exit code 1 counts as finished; 0 and 2 do not. A running thread and indices with no slot
// also read false.
TEST_F(ThreadManagerTest, FinishedMeansReturnedOne) {
  struct Row {
    unsigned code;
    bool finished;
  } rows[] = {{1, true}, {0, false}, {2, false}};
  for (const Row& row : rows) {
    g_returnCode = int(row.code);
    int index = Start(ReturnsAtOnce);
    manager.WaitThread(index);
    EXPECT_EQ(manager.IsFinished(index), row.finished) << "exit code " << row.code;
    manager.ReleaseThread(index);
  }
  int running = Start(Cooperative);
  EXPECT_FALSE(manager.IsFinished(running));
  EXPECT_FALSE(manager.IsFinished(-1));
  EXPECT_FALSE(manager.IsFinished(99));
}

// A new slot starts with flag 0, and SetStopFlagAll reaches every live slot. A write to index -1
// is dropped, and reading it gives 0.
TEST_F(ThreadManagerTest, StopFlagsOfLiveSlots) {
  int a = Start(Stubborn);
  int b = Start(Stubborn);
  EXPECT_EQ(manager.GetStopFlag(a), 0);
  manager.SetStopFlagAll(1);
  EXPECT_EQ(manager.GetStopFlag(a), 1);
  EXPECT_EQ(manager.GetStopFlag(b), 1);
  manager.SetStopFlag(-1, 1);  // no slot: ignored
  EXPECT_EQ(manager.GetStopFlag(-1), 0);
  g_letGo = true;
  manager.WaitAllThread();
  EXPECT_TRUE(manager.IsFinished(a));
  EXPECT_TRUE(manager.IsFinished(b));
}

// While the seam is in scope, thread creation fails. The result is -1, slot 0 stays free for the
// next start, and nothing is logged.
TEST_F(ThreadManagerTest, FailedCreationGivesMinusOneAndKeepsTheSlotFree) {
  {
    platform::seams::FailThreadCreation fail;
    EXPECT_EQ(manager.CreateThread(Cooperative, nullptr), -1);
  }
  EXPECT_EQ(Start(Cooperative), 0);
  EXPECT_EQ(test::ReadLog(), "");
}

// Each records, when asked to stop, whether the next slot was asked yet.
std::atomic<int> g_nextAlreadyStopped{0};
// For the last slot, index + 1 has no slot, and its flag reads 0.
unsigned RecordsTheNextSlot(void* arg) {
  const int index = IndexOf(arg);
  while (g_manager->GetStopFlag(index) != 1) platform::Sleep(1);
  if (g_manager->GetStopFlag(index + 1) == 1) g_nextAlreadyStopped.fetch_add(1);
  return 1;
}

// Destroy is used on a heap manager with three live slots and is expected to return 0. No worker
// saw its successor's flag set, so slots were stopped one at a time in order 0, 1, 2. The globals
// point back at the fixture's manager afterwards.
TEST_F(ThreadManagerTest, DestructionStopsEveryLiveThreadInSlotOrder) {
  auto* owned = new ThreadManager();
  g_manager = owned;
  g_nextAlreadyStopped = 0;
  for (intptr_t i = 0; i < 3; ++i)
    EXPECT_EQ(owned->CreateThread(RecordsTheNextSlot, reinterpret_cast<void*>(i)), int(i));
  EXPECT_EQ(ThreadManager::Destroy(owned), 0);
  // One after another: each was asked only once the one before it ended.
  EXPECT_EQ(g_nextAlreadyStopped.load(), 0);
  EXPECT_EQ(test::ReadLog(), "[Thread]\r\nスレッドを解放\r\n");
  g_manager = &manager;
}

}  // namespace
