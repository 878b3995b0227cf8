// The script host over our Xtal environments: starts one with the engine's
// whole registration, compiles and runs files, takes pending errors, runs
// the collector's steps, and carries scenes as script values.
//
// Threads: the thread that started the environment, one environment at a
// time (the main thread for "Data/Init.xtal", then the game thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/Binding.h"
#include "script/Host.h"
#include "script/Scene.h"

namespace script {

class XtalHost final : public Host {
 public:
  XtalHost() = default;
  ~XtalHost() override;

  bool Start() override;
  void Shutdown() override;
  std::unique_ptr<Code> CompileFile(const std::string& path) override;
  std::optional<std::string> TakePendingError() override;
  bool TookOutOfMemory() const override { return tookOutOfMemory_; }
  void CollectStep() override;
  void RaiseCallOnEmpty(const char* method) override;
  void SeedRandom(uint32_t) override {}
  bool LoadGameList() override;
  void StartLauncher() override;
  void ProcessGameStart() override;
  void ProcessGameExit() override;

 private:
  bool tookOutOfMemory_ = false;
};

// The host the shipped program installs.
XtalHost& DefaultXtalHost();

// A scene slot's value for a script value: null for null; false and
// undefined are kept as values that count as empty.
SceneValue MakeScene(xtal::Context& cx, xtal::Value value);
// The script value a slot holds; null for a slot never set or a scene that
// is not a script object.
xtal::Value SceneScriptValue(const SceneValue& scene);

// ---- The engine's calls into scripts
//
// The engine calls scripts at the points its loop, its loader and its
// launcher name, whatever error is pending then (our environment itself
// runs nothing while one is). What is pending before such a call is held
// aside while it runs, so that a point inside it that takes errors sees
// only the call's own, and stays pending ahead of what the call raises:
// every error is taken, in the order raised, by the next point that takes
// errors. A native function that calls back from inside a running script
// keeps the environment's own rule (nothing runs while that script's error
// is pending). On the thread of the current environment, which must exist.

xtal::Value Call(xtal::Value f, const std::vector<xtal::Value>& args = {});
xtal::Value Send(xtal::Value target, std::string_view name, const std::vector<xtal::Value>& args = {});
// The environment's integer and string conversions (they may run scripts).
int32_t ToInt(xtal::Value v);
std::string ToString(xtal::Value v);
// Compiles a file; without code, undefined with the reason pending ahead
// of the errors pending before, so that the next take gives the reason.
xtal::Value CompileFile(const std::string& path);
// Whether any error is pending.
bool HasPendingError();

}  // namespace script
