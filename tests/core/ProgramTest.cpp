// Whole runs of the program in a child process: start-up, the game thread
// and its frames, the message loop and shutdown, with the exit code and
// the run log they leave.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/Entry.h"
#include "core/Norvi.h"
#include "core/SceneManager.h"
#include "core/ThreadManager.h"
#include "core/Window.h"
#include "platform/clock.h"
#include "platform/testing/seams.h"

namespace {

// Expected logs: lines end with CR LF; a line "*" stands for any number of
// lines, where each component writes what its own initialisation and
// release say (the spine fixes only its banner's place).
const char kHeaderAndStartUp[] =
    "************************************************************************\r\n"
    "  -Norvi Version1.53a-  DATE\r\n"
    "動作ログ\r\n"
    "************************************************************************\r\n"
    "\r\n"
    "====初期化処理====================================================\r\n"
    "---------------------------------\r\n"
    "[Window]\r\n"
    "ウィンドウクラスを登録\r\n"
    "ウィンドウを作成\r\n"
    "[Graphic]\r\n*\r\n"
    "[Audio]\r\n*\r\n"
    "[Input]\r\n*\r\n"
    "[Texture]\r\n*\r\n"
    "\r\n"
    "\r\n"
    "Norviを初期化\r\n"
    "---------------------------------\r\n"
    "\r\n"
    "====メインループ==================================================\r\n"
    "アプリケーションのバージョン： ver.11171\r\n"
    "ゲーム情報を取得しています...\r\n";

const char kShutdown[] =
    "\r\n"
    "====解放処理======================================================\r\n"
    "[Thread]\r\n"
    "GAME_THREAD_END"
    "スレッドを解放\r\n"
    "[Sound]\r\n*\r\n"
    "[Texture]\r\n*\r\n"
    "---------------------------------\r\n"
    "[Input]\r\n*\r\n"
    "[Audio]\r\n*\r\n"
    "[Graphic]\r\n*\r\n"
    "---------------------------------\r\n"
    "Norviを解放\r\n"
    "終了します...";

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  for (;;) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      return lines;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
}

bool MatchFrom(const std::vector<std::string>& lines, size_t i,
               const std::vector<std::string>& pattern, size_t j) {
  if (j == pattern.size()) return i == lines.size();
  if (pattern[j] == "*") {
    for (size_t k = i; k <= lines.size(); ++k)
      if (MatchFrom(lines, k, pattern, j + 1)) return true;
    return false;
  }
  return i < lines.size() && lines[i] == pattern[j] && MatchFrom(lines, i + 1, pattern, j + 1);
}

// The log against an expected text with "*" lines; every line feed of the
// log must be part of a CR LF.
::testing::AssertionResult LogMatches(const std::string& log, const std::string& expected) {
  std::string bare = log;
  for (size_t at; (at = bare.find("\r\n")) != std::string::npos;) bare.erase(at, 2);
  if (bare.find('\n') != std::string::npos)
    return ::testing::AssertionFailure() << "a line feed without carriage return in:\n" << log;
  if (MatchFrom(SplitLines(log), 0, SplitLines(expected), 0)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "log:\n" << log << "\n---- expected:\n" << expected;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The build date ("Nov 15 2010", 11 characters) is the only part that
// differs between builds.
std::string MaskDate(const std::string& log) {
  const std::string key = "Version1.53a-  ";
  size_t at = log.find(key);
  if (at == std::string::npos || log.size() < at + key.size() + 11) return log;
  std::string masked = log;
  masked.replace(at + key.size(), 11, "DATE");
  return masked;
}

// Drops the scene's "Update N" and "Draw N" lines: how many frames run
// before a stop request lands depends on the threads' timing.
std::string WithoutFrames(const std::string& log) {
  std::string out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find("\r\n", pos);
    end = end == std::string::npos ? log.size() : end + 2;
    std::string line = log.substr(pos, end - pos);
    if (line.rfind("Update ", 0) != 0 && line.rfind("Draw ", 0) != 0) out += line;
    pos = end;
  }
  return out;
}

// Runs the program with the given host under a virtual clock, answering
// boxes with OK, and leaves the process with its exit code.
[[noreturn]] void RunProgram(script::Host* host) {
  platform::seams::VirtualClock clock;
  platform::seams::MessageBoxes boxes;
  platform::seams::WindowInFront inFront(true);
  script::SetHost(host);
  std::exit(NorviMain());
}

constexpr int kFrameLimit = 3000;
std::atomic<bool> g_frameLimitHit{false};

// A launcher whose scene logs each call; `onUpdate` gets the turn number.
struct SceneLauncher {
  test::FakeHost host;
  std::function<void(int)> onUpdate = [](int) {};
  std::function<void()> onRelease = [] {};
  SceneLauncher() {
    host.startLauncher = [this] {
      auto scene = std::make_shared<test::FnScene>();
      auto turn = std::make_shared<int>(0);
      // The frame body holds the lock once; the end block runs without it.
      scene->onUpdate = [this, turn] {
        ++*turn;
        if (*turn > kFrameLimit) {
          // Whatever the test waits for never came: fail, do not hang.
          g_frameLimitHit = true;
          Norvi::Log("frame limit reached\n");
          Norvi::Exit();
          return;
        }
        Norvi::Log("Update %d%s\n", *turn, Norvi::GetCriticalSection().Depth() == 1 ? "" : " (lock?)");
        onUpdate(*turn);
      };
      scene->onDraw = [turn] {
        Norvi::Log("Draw %d%s\n", *turn, Norvi::GetCriticalSection().Depth() == 1 ? "" : " (lock?)");
      };
      scene->onRelease = [this] {
        Norvi::Log("Release%s\n", Norvi::GetCriticalSection().IsHeldByCurrentThread() ? " (locked)" : "");
        onRelease();
      };
      Norvi::GetSceneManager()->SetScene(0, scene);
      Norvi::GetSceneManager()->SetTargetScene(0);
    };
  }
};

class ProgramTest : public ::testing::Test {
 protected:
  test::ScratchDir dir;
};

TEST_F(ProgramTest, WithoutAGameListTheGameThreadEndsAndTheProgramClosesInOrder) {
  EXPECT_EXIT(RunProgram(nullptr), ::testing::ExitedWithCode(0), "");
  const std::string expected = std::string(kHeaderAndStartUp) + "ゲーム情報の取得に失敗\r\n" +
                               Replace(kShutdown, "GAME_THREAD_END", "");
  EXPECT_TRUE(LogMatches(MaskDate(test::ReadLog()), expected));
}

TEST_F(ProgramTest, ExitInUpdateStillDrawsThatFrameThenReleasesTheScenes) {
  SceneLauncher launcher;
  launcher.onUpdate = [](int turn) {
    if (turn == 3) Norvi::Exit();
  };
  EXPECT_EXIT(RunProgram(&launcher.host), ::testing::ExitedWithCode(0), "");
  const std::string expected =
      std::string(kHeaderAndStartUp) +
      "ゲーム情報の取得に成功\r\n"
      "ターミナルの初期化に成功\r\n"
      "Update 1\r\nDraw 1\r\nUpdate 2\r\nDraw 2\r\nUpdate 3\r\nDraw 3\r\n"
      "Release\r\n"
      "メインループを終了\r\n" +
      Replace(kShutdown, "GAME_THREAD_END", "");
  EXPECT_TRUE(LogMatches(MaskDate(test::ReadLog()), expected));
}

TEST_F(ProgramTest, AScriptErrorInUpdateIsLoggedAtTheNextFrameStep) {
  SceneLauncher launcher;
  launcher.onUpdate = [&launcher](int turn) {
    if (turn == 1) launcher.host.Raise("Update: XRE1003 undefined");
    if (turn == 2) Norvi::Exit();
  };
  EXPECT_EXIT(RunProgram(&launcher.host), ::testing::ExitedWithCode(0), "");
  const std::string log = test::ReadLog();
  EXPECT_NE(log.find("Update 1\r\nDraw 1\r\nUpdate: XRE1003 undefined\r\nUpdate 2\r\nDraw 2\r\n"
                     "Release\r\n"),
            std::string::npos)
      << log;
}

TEST_F(ProgramTest, ExitDuringInitXtalStopsTheGameThreadAfterItsStartUp) {
  struct ExitCode : script::Code {
    void Run() override { Norvi::Exit(); }
  };
  SceneLauncher launcher;
  launcher.host.compile = [](const std::string& path) -> std::unique_ptr<script::Code> {
    if (path == "Data/Init.xtal") return std::make_unique<ExitCode>();
    return nullptr;
  };
  EXPECT_EXIT(RunProgram(&launcher.host), ::testing::ExitedWithCode(0), "");
  const std::string log = test::ReadLog();
  EXPECT_NE(log.find("ターミナルの初期化に成功\r\nRelease\r\nメインループを終了\r\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Update 1"), std::string::npos);
}

std::atomic<uint32_t> g_shutdownAt{0};

TEST_F(ProgramTest, TheMainLoopNoticesTheGameThreadsEndAtOnce) {
  // The game thread's last step is shutting its environment down; from
  // there to the end of the process only the main loop's 1 ms sleeps and
  // shutdown pass. A loop that waited on the thread or polled it rarely
  // would take seconds of the virtual clock.
  SceneLauncher launcher;
  launcher.onUpdate = [](int turn) {
    if (turn == 2) Norvi::Exit();
  };
  launcher.host.onShutdown = [] { g_shutdownAt = platform::GetTime(); };
  EXPECT_EXIT(
      {
        std::atexit([] {
          std::ofstream("elapsed.txt") << platform::GetTime() - g_shutdownAt.load();
        });
        RunProgram(&launcher.host);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_NE(test::ReadLog().find("メインループを終了"), std::string::npos);
  uint32_t elapsed = ~0u;
  std::ifstream("elapsed.txt") >> elapsed;
  EXPECT_LE(elapsed, 1000u);
}

TEST_F(ProgramTest, ClosingTheWindowStopsTheGameThreadWhenTheThreadManagerGoes) {
  SceneLauncher launcher;
  launcher.onUpdate = [](int turn) {
    if (turn != 2) return;
    // What the window manager sends when the user closes the window.
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = SDL_GetWindowID(Window::GetWindowHandle()->GetSdlWindow());
    SDL_PushEvent(&e);
  };
  EXPECT_EXIT(RunProgram(&launcher.host), ::testing::ExitedWithCode(0), "");
  const std::string log = MaskDate(test::ReadLog());
  // The frames go on until shutdown asks the thread to stop; then its end
  // block runs inside the thread manager's release, before "スレッドを解放".
  const std::string tail = Replace(kShutdown, "GAME_THREAD_END", "Release\r\nメインループを終了\r\n");
  const size_t releaseAt = log.find("\r\n====解放処理");
  ASSERT_NE(releaseAt, std::string::npos) << log;
  std::string afterRelease = log.substr(releaseAt);
  // Frames may still be logged between the shutdown banner and "[Thread]".
  EXPECT_TRUE(LogMatches(WithoutFrames(afterRelease), tail));
  EXPECT_NE(log.find("Update 2\r\n"), std::string::npos);
}

TEST_F(ProgramTest, AnErrorBoxDuringUpdateLetsThatFrameDrawThenStops) {
  SceneLauncher launcher;
  launcher.onUpdate = [](int turn) {
    if (turn == 1) {
      Norvi::Log("#something failed\n");
      Norvi::ReportError();
    }
  };
  EXPECT_EXIT(RunProgram(&launcher.host), ::testing::ExitedWithCode(0),
              "Error: エラーが発生しました。");
  const std::string log = test::ReadLog();
  EXPECT_NE(log.find("Update 1\r\n#something failed\r\nDraw 1\r\nRelease\r\nメインループを終了\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Update 2"), std::string::npos);
}

TEST_F(ProgramTest, AWindowThatCannotBeCreatedEndsStartUpWithExitCodeOne) {
  EXPECT_EXIT(
      {
        platform::seams::FailWindowCreation fail;
        RunProgram(nullptr);
      },
      ::testing::ExitedWithCode(1), "Error: エラーが発生しました。");
  const std::string log = test::ReadLog();
  const std::string end = "[Window]\r\nウィンドウクラスを登録\r\n#ウィンドウの作成に失敗しました\r\n";
  ASSERT_GE(log.size(), end.size());
  EXPECT_EQ(log.substr(log.size() - end.size()), end);
  EXPECT_EQ(log.find("[Graphic]"), std::string::npos);
}

TEST_F(ProgramTest, AGameThreadThatCannotBeCreatedIsAStartUpFailure) {
  EXPECT_EXIT(
      {
        platform::seams::FailThreadCreation fail;
        RunProgram(nullptr);
      },
      ::testing::ExitedWithCode(1), "");
  const std::string log = test::ReadLog();
  EXPECT_NE(log.find("ver.11171\r\n#ゲームスレッドの作成に失敗しました\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("解放処理"), std::string::npos);
}

TEST_F(ProgramTest, AGameThreadThatNeverEndsIsLeftRunningAndTheProcessEnds) {
  SceneLauncher launcher;
  launcher.onUpdate = [](int turn) {
    if (turn != 1) return;
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
  };
  // Its end block hangs: the thread manager gives up after 5000 ms.
  launcher.onRelease = [] {
    while (!g_frameLimitHit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  EXPECT_EXIT(RunProgram(&launcher.host), ::testing::ExitedWithCode(0), "");
  const std::string log = WithoutFrames(test::ReadLog());
  const std::string end =
      "\r\n====解放処理======================================================\r\n"
      "[Thread]\r\nRelease\r\nスレッドを解放\r\n---------------------------------\r\n"
      "Norviを解放\r\n終了します...";
  ASSERT_GE(log.size(), end.size()) << log;
  EXPECT_EQ(log.substr(log.size() - end.size()), end);
  EXPECT_EQ(log.find("[Sound]"), std::string::npos);
}

// What a compile error in "Data/Init2.xtal" does, by the box's answer.
TEST_F(ProgramTest, CompileErrorBoxAnswers) {
  struct Row {
    const char* name;
    std::vector<platform::MessageBoxAnswer> answers;
    bool loaded;   // the script ran in the end
    bool stopped;  // the game thread stopped after one turn
  } rows[] = {
      {"ignore", {platform::MessageBoxAnswer::Ignore}, false, false},
      {"no box", {platform::MessageBoxAnswer::None}, false, false},
      {"retry", {platform::MessageBoxAnswer::Retry}, true, false},
      {"abort", {platform::MessageBoxAnswer::Abort}, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    struct RunCode : script::Code {
      void Run() override { Norvi::Log("Init2 ran\n"); }
    };
    SceneLauncher launcher;
    auto attempts = std::make_shared<int>(0);
    launcher.host.compile = [&launcher, attempts](const std::string& path) -> std::unique_ptr<script::Code> {
      if (path != "Data/Init2.xtal") return nullptr;
      if (++*attempts == 1) {
        launcher.host.Raise("Data/Init2.xtal(1): syntax error");
        return nullptr;
      }
      return std::make_unique<RunCode>();
    };
    launcher.onUpdate = [](int turn) {
      if (turn == 3) Norvi::Exit();
    };
    EXPECT_EXIT(
        {
          platform::seams::VirtualClock clock;
          platform::seams::MessageBoxes boxes;
          for (auto a : row.answers) boxes.Queue(a);
          platform::seams::WindowInFront inFront(true);
          script::SetHost(&launcher.host);
          std::exit(NorviMain());
        },
        ::testing::ExitedWithCode(0), "Xtalエラー: Data/Init2.xtal\\(1\\): syntax error");
    const std::string log = test::ReadLog();
    EXPECT_EQ(log.find("Init2 ran") != std::string::npos, row.loaded) << log;
    EXPECT_EQ(log.find("[Norvi::LoadScriptFromFile] Xtalの compile error による終了\r\n") !=
                  std::string::npos,
              row.stopped);
    EXPECT_EQ(log.find("Update 2") == std::string::npos, row.stopped) << log;
  }
}

}  // namespace
