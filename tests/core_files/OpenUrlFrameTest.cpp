// "RequestOAuth" inside a frame of the running program: the authorisation
// page is handed to xdg-open (a stand-in on PATH that takes its time, as a
// browser starting up does) and the game goes on at once. Frames are
// counted on the virtual clock: the turns after the request must come while
// xdg-open still runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/Entry.h"
#include "core/Norvi.h"
#include "core/SceneManager.h"
#include "platform/clock.h"
#include "platform/testing/seams.h"
#include "tests/core/TestSupport.h"
#include "tests/net/LoopbackServer.h"
#include "tests/support/NetSeams.h"
#include "tests/support/TimeLimit.h"

namespace {

// The request comes once the first frames, which set up the drawing, are
// behind; the turns after it are counted.
constexpr int kRequestTurn = 5;
constexpr int kTurns = 10;

bool WaitFor(const std::filesystem::path& path) {
  return norvitest::WaitUntil([&] { return std::filesystem::exists(path); }, std::chrono::seconds(120),
                              std::chrono::milliseconds(50));
}

// The program, in the child of a death test: its launcher scene asks for
// authorisation in turn kRequestTurn and logs whether xdg-open has ended
// each turn.
[[noreturn]] void RunProgram(const std::filesystem::path& bin, const std::filesystem::path& finished) {
  setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  nettest::LoopbackServer server;
  server.reply("HTTP/1.1 200 OK\r\n\r\noauth_token=RT1&oauth_token_secret=RS1");
  norvi::seams::ClientSettingsOverride settings{
      {"testkeyq", "secretzz", "127.0.0.1:" + std::to_string(server.port()), "TestAgnt"}};
  std::ofstream("port") << server.port();
  test::FakeHost host;
  host.startLauncher = [&finished] {
    auto scene = std::make_shared<test::FnScene>();
    auto turn = std::make_shared<int>(0);
    scene->onUpdate = [turn, &finished] {
      ++*turn;
      if (*turn == kRequestTurn) {
        Norvi::RequestOAuth();
        Norvi::Log("requested at %u\n", platform::GetTime());
      }
      Norvi::Log("turn %d at %u: xdg-open %s\n", *turn, platform::GetTime(),
                 std::filesystem::exists(finished) ? "ended" : "runs");
      if (*turn == kRequestTurn + kTurns) Norvi::Exit();
    };
    Norvi::GetSceneManager()->SetScene(0, scene);
    Norvi::GetSceneManager()->SetTargetScene(0);
  };
  platform::seams::VirtualClock clock;
  platform::seams::MessageBoxes boxes;
  platform::seams::WindowInFront inFront(true);
  script::SetHost(&host);
  std::exit(NorviMain());
}

TEST(OpenUrlFrame, TurnsGoOnWhileXdgOpenRuns) {
  test::ScratchDir dir;
  const std::filesystem::path bin = dir.Path() / "bin";
  const std::filesystem::path url = dir.Path() / "url", finished = dir.Path() / "finished";
  std::filesystem::create_directory(bin);
  // Far less than a browser may take, so that a frame held until it ends
  // shows within the few turns below.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\n"
                                  << "printf '%s' \"$1\" > " << url << ".part && mv " << url << ".part " << url << "\n"
                                  << "sleep 1.5\n"
                                  << "touch " << finished << "\n";
  chmod((bin / "xdg-open").c_str(), 0755);

  EXPECT_EXIT(RunProgram(bin, finished), ::testing::ExitedWithCode(0), "");

  int port = 0;
  std::ifstream("port") >> port;
  const std::string log = test::ReadLog();
  EXPECT_NE(log.find("requested at "), std::string::npos) << log;
  EXPECT_NE(log.find("turn " + std::to_string(kRequestTurn + kTurns) + " at "), std::string::npos) << log;
  // The turn of the request and every one after it ran while xdg-open
  // still did.
  EXPECT_EQ(log.find(": xdg-open ended"), std::string::npos) << log;
  ASSERT_TRUE(WaitFor(url)) << "xdg-open never got the URL";
  EXPECT_EQ(test::ReadBytes(url.string()),
            "http://127.0.0.1:" + std::to_string(port) + "/oauth/authorize?oauth_token=RT1");
  // Gone before the folder is.
  EXPECT_TRUE(WaitFor(finished));
}

}  // namespace
