/*
 * Stores the installed host in an atomic pointer and answers GetHost with it, or with a file-local
 * host whose steps do nothing and whose Start, CompileFile and LoadGameList report failure, so
 * callers never get null.
 */
#include "script/Host.h"

#include <atomic>

namespace script {

namespace {

// No environment: nothing is compiled, nothing is pending, no games.
class NoEnvironment final : public Host {
 public:
  bool Start() override { return false; }
  void Shutdown() override {}
  std::unique_ptr<Code> CompileFile(const std::string&) override { return nullptr; }
  std::optional<std::string> TakePendingError() override { return std::nullopt; }
  void CollectStep() override {}
  void RaiseCallOnEmpty(const char*) override {}
  void SeedRandom(uint32_t) override {}
  bool LoadGameList() override { return false; }
  void StartLauncher() override {}
  void ProcessGameStart() override {}
  void ProcessGameExit() override {}
};

NoEnvironment g_noEnvironment;
// Starts null, so the built-in host serves until SetHost installs one.
std::atomic<Host*> g_host{nullptr};

}  // namespace

Host& GetHost() {
  Host* h = g_host.load();
  return h ? *h : g_noEnvironment;
}

void SetHost(Host* host) { g_host.store(host); }

}  // namespace script
