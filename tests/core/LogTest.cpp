#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "core/Norvi.h"
#include "tests/support/TimeLimit.h"

namespace {

class LogTest : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  void SetUp() override { Norvi::OpenLog("Log.txt"); }
};

TEST_F(LogTest, WritesShiftJisBytesWithCrLf) {
  Norvi::Log("動作ログ\n");
  Norvi::Log("a\nb");
  EXPECT_EQ(test::ReadBytes("Log.txt"), "\x93\xae\x8d\xec\x83\x8d\x83\x4f\r\na\r\nb");
}

TEST_F(LogTest, OpenLogEmptiesAnExistingFile) {
  Norvi::Log("old line\n");
  Norvi::OpenLog("Log.txt");
  Norvi::Log("new\n");
  EXPECT_EQ(test::ReadBytes("Log.txt"), "new\r\n");
}

TEST_F(LogTest, ArgumentsPassAsTheirBytes) {
  // A Shift-JIS argument whose trail byte is 0x5C stays as it is.
  Norvi::Log("#%s(Handle:%d)\n", "\x83\x5c", 3);
  EXPECT_EQ(test::ReadBytes("Log.txt"), "#\x83\x5c(Handle:3)\r\n");
}

TEST_F(LogTest, WriteLogKeepsPercentSignsAndAddsNoLineFeed) {
  Norvi::WriteLog("100% %s %d");
  Norvi::WriteLog("|");
  EXPECT_EQ(test::ReadBytes("Log.txt"), "100% %s %d|");
}

TEST_F(LogTest, LongMessagesAreCutToTheBuffer) {
  const std::string longText(5000, 'x');
  Norvi::Log("%s", longText.c_str());
  Norvi::WriteLog(longText);
  EXPECT_EQ(test::ReadBytes("Log.txt"), std::string(2047 * 2, 'x'));
}

TEST_F(LogTest, AMissingFolderLosesTheMessageOnly) {
  Norvi::OpenLog("no/such/folder/Log.txt");
  Norvi::Log("lost\n");
  Norvi::OpenLog("Log.txt");
  Norvi::Log("kept\n");
  EXPECT_EQ(test::ReadBytes("Log.txt"), "kept\r\n");
}

TEST_F(LogTest, OnceTheLockIsReadyALineWaitsForItsHolder) {
  Norvi::Initialize();  // ends with the lock ready
  Norvi::OpenLog("Log.txt");
  std::atomic<bool> written{false};
  std::thread writer;
  {
    platform::LockHolder hold(Norvi::GetCriticalSection());
    writer = std::thread([&] {
      Norvi::Log("from the other thread\n");
      written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written.load());
    EXPECT_EQ(test::ReadLog(), "");
    Norvi::Log("holder\n");  // re-entrant for the holder
  }
  writer.join();
  EXPECT_EQ(test::ReadLog(), "holder\r\nfrom the other thread\r\n");
  Norvi::Release();
}

// A holder that never lets go (a game thread stuck in a script or a box)
// does not keep other threads' lines out of the log for good: they are
// written after the bounded wait, while it still holds the lock, and keep
// the order in which they were written.
TEST_F(LogTest, AStuckHolderKeepsALineWaitingOnlyABoundedTime) {
  Norvi::Initialize();
  Norvi::OpenLog("Log.txt");
  std::atomic<bool> holding{false}, sawLines{false};
  std::thread holder([&] {
    platform::LockHolder hold(Norvi::GetCriticalSection());
    holding = true;
    // A hang guard only: the lines come after the bounded wait.
    sawLines = norvitest::WaitUntil([] { return test::ReadLog() == "one\r\ntwo\r\n"; }, std::chrono::seconds(120));
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Norvi::Log("one\n");
  Norvi::Log("two\n");
  holder.join();
  EXPECT_TRUE(sawLines.load()) << test::ReadLog();
  // Free again: a line takes the lock as before.
  EXPECT_TRUE(Norvi::EnterCriticalSectionBounded());
  Norvi::GetCriticalSection().Leave();
  Norvi::Release();
}

}  // namespace
