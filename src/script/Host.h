// What the engine asks of a script environment. The Xtal layer implements
// this interface and installs itself with SetHost; until it does, the
// built-in host has no environment: nothing compiles, no game list can be
// loaded, and every step reports failure rather than success.
//
// Threads: the environment belongs to the thread that started it (the
// main thread for "Data/Init.xtal", then the game thread). Text crossing
// this interface is Shift-JIS.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace script {

// Compiled code of one script file.
class Code {
 public:
  virtual ~Code() = default;
  // Runs the code with no arguments, whatever error is pending; its result
  // is dropped and its errors stay pending after those pending before.
  virtual void Run() = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // Starts an environment with the full registration; false when none
  // could be started. Shutdown ends it (every script object goes).
  virtual bool Start() = 0;
  virtual void Shutdown() = 0;

  // Compiles a file, whatever error is pending; null when there is no
  // code (the reason, if any, is then the pending error taken next, ahead
  // of those pending before).
  virtual std::unique_ptr<Code> CompileFile(const std::string& path) = 0;
  // Takes the first pending script error out of the environment, as its
  // text; the next one, if any, stays pending.
  virtual std::optional<std::string> TakePendingError() = 0;
  // Whether the error TakePendingError gave last was the environment
  // running out of memory.
  virtual bool TookOutOfMemory() const { return false; }
  // One ordinary garbage-collection pass.
  virtual void CollectStep() = 0;
  // Leaves the environment's own error for calling `method` on an empty
  // value pending (the scene manager's "Draw" on an empty slot).
  virtual void RaiseCallOnEmpty(const char* method) = 0;

  // Seeds the scripts' random generator (one state for the process).
  virtual void SeedRandom(uint32_t seed) = 0;

  // Launcher steps, run by the game thread.
  virtual bool LoadGameList() = 0;      // false: no game can be listed
  virtual void StartLauncher() = 0;     // runs the launcher scene's start-up
  virtual void ProcessGameStart() = 0;  // starts a requested game
  virtual void ProcessGameExit() = 0;   // ends a game whose end was requested
};

// The host in use; never null.
Host& GetHost();
// Installs a host (not owned; it must outlive its use). Null restores the
// built-in host without an environment.
void SetHost(Host* host);

}  // namespace script
