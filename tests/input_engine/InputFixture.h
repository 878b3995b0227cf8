// Shared by the Input tests: one offscreen window for the binary, attached
// to the input layer as the window's pump attaches it; a scratch working
// directory with its own run log per test; a script host whose random
// generator is the scripts' one; and the main thread's pump, fed with
// pushed SDL events.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "input/Input.h"
#include "platform/testing/seams.h"
#include "script/Host.h"
#include "tests/support/Files.h"

namespace inputtest {

// The main window's SDL window (made once for the binary).
SDL_Window* MainSdlWindow();

// A host without a language: only the random generator is real.
class SeedingHost : public script::Host {
 public:
  bool Start() override { return true; }
  void Shutdown() override {}
  std::unique_ptr<script::Code> CompileFile(const std::string&) override { return nullptr; }
  std::optional<std::string> TakePendingError() override { return std::nullopt; }
  void CollectStep() override {}
  void RaiseCallOnEmpty(const char*) override {}
  void SeedRandom(uint32_t seed) override;
  bool LoadGameList() override { return false; }
  void StartLauncher() override {}
  void ProcessGameStart() override {}
  void ProcessGameExit() override {}
};

// What the window's event pump does with each event it takes.
void Pump();
void PushKey(SDL_Scancode scancode, bool down);
void PushMouseButton(uint8_t sdlButton, bool down);
void PushWheel(float notches);
// Focus loss: the layer forgets every key and button held.
void ReleaseEverything();

// The shared file and log helpers, under this suite's names.
inline constexpr auto& ReadFile = norvitest::ReadBytes;
inline constexpr auto& WriteFile = norvitest::WriteBytes;
inline constexpr auto& LogBytes = norvitest::SjisLog;

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new engine Input, initialised unless asked otherwise; the fixture
  // owns it until the end of the test (or until DropInput).
  Input& MakeInput(bool initialize = true);
  void DropInput();
  // One turn of the game loop as Input sees it: the pump, then the update.
  void Frame();
  // The run log's bytes from the mark on.
  std::string LogSinceMark() const;
  void MarkLog();
  size_t BoxesShown() const { return boxes.Shown().size(); }

  std::optional<norvitest::ScratchDir> dir;
  SeedingHost host;
  platform::seams::MessageBoxes boxes;
  std::unique_ptr<Input> input;
  size_t logMark = 0;
};

}  // namespace inputtest
