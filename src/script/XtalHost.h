// The script host over our Xtal environments: starts one with the engine's
// whole registration, compiles and runs files, takes pending errors, runs
// the collector's steps, and carries scenes as script values.
//
// Threads: the thread that started the environment, one environment at a
// time (the main thread for "Data/Init.xtal", then the game thread).
#pragma once

#include <memory>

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
  void CollectStep() override;
  void RaiseCallOnEmpty(const char* method) override;
  void SeedRandom(uint32_t) override {}
  bool LoadGameList() override;
  void StartLauncher() override;
  void ProcessGameStart() override;
  void ProcessGameExit() override;
};

// The host the shipped program installs.
XtalHost& DefaultXtalHost();

// A scene slot's value for a script value: null for the empty values
// (null, undefined, false).
SceneValue MakeScene(xtal::Context& cx, xtal::Value value);
// The script value a slot holds; null for an empty slot or a scene that is
// not a script object.
xtal::Value SceneScriptValue(const SceneValue& scene);

}  // namespace script
