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
// game list and the launcher do. Pending errors follow the real host's
// rules: calls run whatever is pending, errors are taken oldest first, and
// a compile's reason for giving no code is taken before the errors that
// were pending when it began.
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
    std::vector<std::string> before;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      before.swap(m_pending);
    }
    std::unique_ptr<script::Code> code = compile(path);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.insert(m_pending.end(), before.begin(), before.end());
    return code;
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

// A scene whose three methods run what the test gives them; `empty`
// makes it a value that counts as empty (false or undefined to a script).
class FnScene : public script::Scene {
 public:
  std::function<void()> onUpdate = [] {}, onDraw = [] {}, onRelease = [] {};
  bool empty = false;
  void Update() override { onUpdate(); }
  void Draw() override { onDraw(); }
  void Release() override { onRelease(); }
  bool IsEmpty() const override { return empty; }
};

}  // namespace test
