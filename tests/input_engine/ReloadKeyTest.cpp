// F5 through the whole program: a key event pushed into the window while
// the game runs reaches virtual key 32 through the main thread's pump and
// the game thread's input update, and the game thread reloads the scripts
// in the turn after the key went down, once per press.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/Entry.h"
#include "core/Norvi.h"
#include "core/SceneManager.h"
#include "input/Input.h"
#include "platform/testing/seams.h"
#include "tests/core/TestSupport.h"

namespace {

constexpr int kTurnLimit = 3000;

void PushF5(bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = SDL_SCANCODE_F5;
  e.key.keysym.sym = SDLK_F5;
  SDL_PushEvent(&e);
}

// "Data/Init2.xtal" lists a script to reload; that script logs each run.
struct ListsGame : script::Code {
  void Run() override { Norvi::LoadScript("Data/Game.xtal", true); }
};
struct Game : script::Code {
  void Run() override { Norvi::Log("Game.xtal runs\n"); }
};

// A launcher whose scene logs the reload key's count each turn, presses F5
// in turn 2, lets it go once it has been down three updates, and ends the
// game three turns after the key reads up again.
struct F5Launcher {
  test::FakeHost host;
  F5Launcher() {
    host.compile = [](const std::string& path) -> std::unique_ptr<script::Code> {
      if (path == "Data/Init2.xtal") return std::make_unique<ListsGame>();
      if (path == "Data/Game.xtal") return std::make_unique<Game>();
      return nullptr;
    };
    host.startLauncher = [] {
      auto scene = std::make_shared<test::FnScene>();
      auto turn = std::make_shared<int>(0);
      auto released = std::make_shared<bool>(false);
      auto upTurns = std::make_shared<int>(0);
      scene->onUpdate = [turn, released, upTurns] {
        const int key = Norvi::GetInput()->GetKey(Input::kReloadKeyHandle);
        Norvi::Log("Update %d key %d\n", ++*turn, key);
        if (*turn == 2) PushF5(true);
        if (key == 3 && !*released) {
          PushF5(false);
          *released = true;
        }
        if ((*released && key == 0 && ++*upTurns == 3) || *turn == kTurnLimit) Norvi::Exit();
      };
      Norvi::GetSceneManager()->SetScene(0, scene);
      Norvi::GetSceneManager()->SetTargetScene(0);
    };
  }
};

[[noreturn]] void RunProgram(script::Host* host) {
  platform::seams::VirtualClock clock;
  platform::seams::MessageBoxes boxes;
  platform::seams::WindowInFront inFront(true);
  script::SetHost(host);
  std::exit(NorviMain());
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

TEST(ReloadKey, PressingF5ReloadsTheScriptsInTheNextTurnOncePerPress) {
  test::ScratchDir dir;
  F5Launcher launcher;
  EXPECT_EXIT(RunProgram(&launcher.host), ::testing::ExitedWithCode(0), "");
  const std::string log = test::ReadLog();
  ASSERT_EQ(Count(log, "Update " + std::to_string(kTurnLimit) + " "), 0u) << log;
  EXPECT_EQ(Count(log, "Xtal Reloaded\r\n"), 1u) << log;
  EXPECT_EQ(Count(log, "Game.xtal runs\r\n"), 2u) << "loaded once, reloaded once\n" << log;
  // The reload comes at the start of the turn after the update that saw
  // the key go down, before that turn's own update.
  const std::string reload = "Game.xtal runs\r\nXtal Reloaded\r\n";
  const size_t at = log.find(reload);
  ASSERT_NE(at, std::string::npos) << log;
  const size_t lineStart = log.rfind("Update ", at);
  ASSERT_NE(lineStart, std::string::npos) << log;
  int before = 0, beforeKey = -1, after = 0, afterKey = -1;
  ASSERT_EQ(std::sscanf(log.c_str() + lineStart, "Update %d key %d", &before, &beforeKey), 2);
  ASSERT_EQ(std::sscanf(log.c_str() + at + reload.size(), "Update %d key %d", &after, &afterKey), 2)
      << log;
  EXPECT_EQ(beforeKey, 1);
  EXPECT_EQ(after, before + 1);
  EXPECT_EQ(afterKey, 2);
  EXPECT_EQ(Count(log.substr(at), " key 0\r\n"), 3u) << "up again for the three turns before the end\n"
                                                       << log;
}

}  // namespace
