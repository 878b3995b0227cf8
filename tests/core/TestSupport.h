// Shared pieces of the engine tests: a scratch working directory, the run
// log read back as UTF-8, and a script host whose behaviour each test sets.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "script/Host.h"
#include "script/Scene.h"
#include "tests/support/Files.h"

namespace test {

// The shared helpers, under the names the engine tests know them by.
using norvitest::ReadBytes;
using norvitest::ReadLog;
using norvitest::ScratchDir;

// A script host with no language behind it: tests say what compiling, the
// game list and the launcher do.
class FakeHost : public script::Host {
 public:
  std::function<bool()> loadGameList = [] { return true; };
  std::function<void()> startLauncher = [] {};
  std::function<std::unique_ptr<script::Code>(const std::string&)> compile =
      [](const std::string&) { return nullptr; };
  std::function<void()> onShutdown = [] {};

  bool Start() override { return true; }
  void Shutdown() override { onShutdown(); }
  std::unique_ptr<script::Code> CompileFile(const std::string& path) override {
    return compile(path);
  }
  std::optional<std::string> TakePendingError() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pending.empty()) return std::nullopt;
    std::string e = m_pending.front();
    m_pending.erase(m_pending.begin());
    return e;
  }
  void CollectStep() override {}
  void RaiseCallOnEmpty(const char* method) override {
    Raise(std::string("call of ") + method + " on null");
  }
  void SeedRandom(uint32_t) override {}
  bool LoadGameList() override { return loadGameList(); }
  void StartLauncher() override { startLauncher(); }
  void ProcessGameStart() override {}
  void ProcessGameExit() override {}

  // Leaves an error pending (ASCII or UTF-8 text, stored as Shift-JIS).
  void Raise(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.push_back(platform::ToSjisFromUtf8(text));
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_pending;
};

// A scene whose three methods run what the test gives them.
class FnScene : public script::Scene {
 public:
  std::function<void()> onUpdate = [] {}, onDraw = [] {}, onRelease = [] {};
  void Update() override { onUpdate(); }
  void Draw() override { onDraw(); }
  void Release() override { onRelease(); }
};

}  // namespace test
