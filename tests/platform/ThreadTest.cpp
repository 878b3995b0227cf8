/*
 * Tests the platform threading, lock and clock layer. Thread runs a procedure that takes a void*
 * and returns unsigned; Wait is bounded in milliseconds, and GetExitCode succeeds only once the
 * procedure has returned. RecursiveLock is checked for reentry depth, for shutting out other
 * threads and for its Holdings count, and LockHolder is checked as a scoped way to enter it. Seam
 * objects from the testing header swap in a virtual clock, which Sleep and Thread::Wait move
 * forward, or make thread creation fail; each lasts for the life of the seam object. Tests share
 * g_release, so each one resets it before starting a thread that polls it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/lock.h"
#include "platform/testing/seams.h"
#include "platform/thread.h"
#include "tests/support/TimeLimit.h"

namespace {

// Polled every millisecond by the waiting procedures: a test sets it false before Start and true
// to let the procedure return.
std::atomic<bool> g_release{false};

// The pointer carries an integer, not an address: 42 is cast to void* and back, so the exit code
// equals what Start was given.
unsigned ReturnsArg(void* arg) { return unsigned(reinterpret_cast<uintptr_t>(arg)); }

unsigned WaitsForRelease(void*) {
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 7;
}

TEST(ThreadTest, GivesTheProcedureResultOnceEnded) {
  platform::Thread t;
  ASSERT_TRUE(t.Start(&ReturnsArg, reinterpret_cast<void*>(uintptr_t(42))));
  // The procedure returns at once, so the wait ends with true long before the limit; the generous
  // limit keeps a loaded machine from failing it.
  EXPECT_TRUE(t.Wait(norvitest::TimeLimitMs(60000)));
  unsigned code = 0;
  ASSERT_TRUE(t.GetExitCode(&code));
  EXPECT_EQ(code, 42u);
  EXPECT_NE(t.GetId(), 0u);
}

TEST(ThreadTest, BoundedWaitOnTheVirtualClock) {
  platform::seams::VirtualClock clock;
  g_release = false;
  platform::Thread t;
  ASSERT_TRUE(t.Start(&WaitsForRelease, nullptr));
  unsigned code = 0;
  EXPECT_FALSE(t.GetExitCode(&code));  // still running
  const uint32_t before = clock.Now();
  // The timed-out wait is measured on the virtual clock and must move it forward by at least the
  // 250 ms asked for.
  EXPECT_FALSE(t.Wait(250));
  EXPECT_GE(clock.Now() - before, 250u);
  g_release = true;
  // Once released, the thread ends and this very long wait returns true well before its limit.
  EXPECT_TRUE(t.Wait(1000000));
  ASSERT_TRUE(t.GetExitCode(&code));
  EXPECT_EQ(code, 7u);
}

TEST(ThreadTest, AClosedHandleLeavesTheThreadRunning) {
  g_release = false;
  std::atomic<bool> ran{false};
  // A captureless lambda cannot reach the local `ran`, so a static pointer carries it; being
  // captureless is what lets the lambda convert to the plain function pointer Start takes.
  static std::atomic<bool>* flag;
  flag = &ran;
  {
    platform::Thread t;
    ASSERT_TRUE(t.Start(
        [](void*) -> unsigned {
          while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          flag->store(true);
          return 1;
        },
        nullptr));
    // Close drops the handle while the procedure is still blocked on g_release; the thread must
    // keep running and set the flag after t is gone.
    t.Close();
    EXPECT_FALSE(t.IsStarted());
  }
  g_release = true;
  norvitest::WaitUntil([&] { return ran.load(); }, std::chrono::seconds(60), std::chrono::milliseconds(1));
  EXPECT_TRUE(ran.load());
}

TEST(ThreadTest, FaultInjectionMakesCreationFail) {
  platform::seams::FailThreadCreation fail;
  platform::Thread t;
  EXPECT_FALSE(t.Start(&ReturnsArg, nullptr));
  EXPECT_FALSE(t.IsStarted());
}

TEST(LockTest, ReentersOnTheOwnerAndExcludesOthers) {
  platform::RecursiveLock lock;
  lock.Enter();
  lock.Enter();
  EXPECT_TRUE(lock.IsHeldByCurrentThread());
  // Depth counts the owner's nested Enter calls: two Enters give 2, and each Leave takes one away.
  EXPECT_EQ(lock.Depth(), 2);
  bool otherGotIt = true;
  // Another thread trying for 20 ms must time out while the owner holds any level.
  std::thread([&] { otherGotIt = lock.TryEnterFor(20); }).join();
  EXPECT_FALSE(otherGotIt);
  lock.Leave();
  std::thread([&] { otherGotIt = lock.TryEnterFor(20); }).join();
  EXPECT_FALSE(otherGotIt);  // one level still held
  lock.Leave();
  EXPECT_FALSE(lock.IsHeldByCurrentThread());
  std::thread([&] {
    otherGotIt = lock.TryEnterFor(norvitest::TimeLimitMs(60000));
    if (otherGotIt) lock.Leave();
  }).join();
  EXPECT_TRUE(otherGotIt);
}

TEST(LockTest, HoldingsCountTheTimesTheLockWasTakenWhileFree) {
  platform::RecursiveLock lock;
  // Counted from `start`, since the count is not assumed to begin at zero.
  const uint64_t start = lock.Holdings();
  lock.Enter();
  lock.Enter();  // the same holding
  EXPECT_EQ(lock.Holdings(), start + 1);
  lock.Leave();
  lock.Leave();
  EXPECT_EQ(lock.Holdings(), start + 1);
  std::thread([&] {
    if (lock.TryEnterFor(norvitest::TimeLimitMs(60000))) lock.Leave();
  }).join();
  // The other thread's take of the free lock is the second holding.
  EXPECT_EQ(lock.Holdings(), start + 2);
  {
    platform::LockHolder hold(lock);
    bool otherGotIt = true;
    // A refused attempt adds nothing; only the LockHolder's entry counts, giving start + 3
    // afterwards.
    std::thread([&] { otherGotIt = lock.TryEnterFor(20); }).join();  // refused: no new holding
    EXPECT_FALSE(otherGotIt);
  }
  EXPECT_EQ(lock.Holdings(), start + 3);
}

TEST(LockTest, SerialisesCountersAcrossThreads) {
  platform::RecursiveLock lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        // Nested LockHolders reenter under contention; 4 threads × 10000 reach 40000 only if no
        // increment is lost.
        platform::LockHolder outer(lock);
        platform::LockHolder inner(lock);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

TEST(ClockTest, VirtualTimeMovesOnlyBySleeping) {
  // The seam starts at 4294967000, 296 below 2^32, so the 1017 ms of sleeps carry the 32-bit count
  // past zero.
  platform::seams::VirtualClock clock(4294967000u);  // close to the wrap
  const uint32_t start = platform::GetTime();
  platform::Sleep(17);
  platform::Sleep(1000);
  // Unsigned subtraction modulo 2^32 still gives 1017 after the wrap.
  EXPECT_EQ(platform::GetTime() - start, 1017u);  // unsigned difference across the wrap
  EXPECT_TRUE(platform::IsClockVirtual());
}

TEST(ClockTest, SystemSleepWaitsAtLeastTheTime) {
  // No clock seam is alive here, so real time is used and Sleep(3) must take at least 3 ms of it.
  ASSERT_FALSE(platform::IsClockVirtual());
  const uint32_t start = platform::GetTime();
  platform::Sleep(3);
  EXPECT_GE(platform::GetTime() - start, 3u);
}

}  // namespace
