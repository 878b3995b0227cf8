#include "script/XtalHost.h"

#include <cassert>

#include "core/ListedName.h"
#include "core/Norvi.h"
#include "launcher/Launcher.h"
#include "platform/files/RegularFile.h"
#include "platform/text.h"
#include "xtal/lib/parts.h"

namespace script {

namespace {

// The one environment; at most one runs in the process.
std::unique_ptr<xtal::Environment> g_environment;
// Counts environments, so that a call that outlives its own (the launcher
// switches inside a frame) leaves the next one alone.
uint64_t g_generation = 0;
// The environment holds the first pending error; these came after it,
// raised while it was held aside, oldest first.
std::vector<xtal::Handle> g_laterErrors;

// Moves every pending error, in order, into `out`.
void TakeAllPending(std::vector<xtal::Handle>& out) {
  xtal::Environment& env = *g_environment;
  if (env.has_error()) out.emplace_back(env.context(), env.take_error());
  for (const xtal::Handle& later : g_laterErrors) out.push_back(later);
  g_laterErrors.clear();
}

// Makes `errors` the pending ones, the first in the environment.
void SetPending(const std::vector<xtal::Handle>& errors) {
  for (const xtal::Handle& e : errors) {
    if (e.get().is_undefined()) continue;
    if (!g_environment->has_error())
      g_environment->context().raise(e.get());
    else
      g_laterErrors.push_back(e);
  }
}

// Holds what is pending aside for one call and puts it back ahead of
// what the call raised. Only at the engine's own points: inside a running
// script (a native that calls back) the environment's rule stays, and
// nothing runs while an error of that script is pending.
class HoldPendingErrors {
 public:
  HoldPendingErrors() : generation_(g_generation) {
    if (g_environment && g_environment->context().run_level == 0) TakeAllPending(held_);
  }
  ~HoldPendingErrors() {
    if (held_.empty() || !g_environment || generation_ != g_generation) return;
    TakeAllPending(held_);
    SetPending(held_);
  }
  HoldPendingErrors(const HoldPendingErrors&) = delete;
  HoldPendingErrors& operator=(const HoldPendingErrors&) = delete;

 private:
  uint64_t generation_;
  std::vector<xtal::Handle> held_;
};

class XtalCode final : public Code {
 public:
  XtalCode(xtal::Environment& env, xtal::Value code) : code_(env.context(), code) {}
  void Run() override {
    if (code_) Call(code_.get());
  }

 private:
  xtal::Handle code_;
};

// A script object in a scene slot. The handle keeps it alive; a scene the
// environment's shutdown has detached does nothing.
class XtalScene final : public Scene {
 public:
  XtalScene(xtal::Context& cx, xtal::Value value)
      : value_(cx, value), empty_(value.is_null() || value.is_undefined() || value.bits == xtal::kTagFalse) {}
  void Update() override { Send("Update"); }
  void Draw() override { Send("Draw"); }
  void Release() override { Send("Release"); }
  // Kept when the environment goes: a scene it detached stays inert in a
  // filled slot until released, an empty value stays empty.
  bool IsEmpty() const override { return empty_; }
  xtal::Value value() const { return value_.get(); }

 private:
  void Send(const char* name) {
    if (!value_ || !g_environment) return;
    script::Send(value_.get(), name);
  }
  xtal::Handle value_;
  const bool empty_;
};

}  // namespace

xtal::Environment* CurrentEnvironment() { return g_environment.get(); }

xtal::Context& CurrentContext() {
  assert(g_environment);
  return g_environment->context();
}

XtalHost::~XtalHost() { Shutdown(); }

// The platform libraries every environment starts with: one object each for
// the whole run. Files scripts name are Windows paths in Shift-JIS, and
// the names a listing gives them are Shift-JIS too.
const xtal::SJISChCodeLib g_chcodeLib;
const xtal::WinThreadLib g_threadLib;
const xtal::CStdioStdStreamLib g_stdStreamLib;
// Scripts open only regular files: a FIFO or a device named by a script
// must not stop the game thread in open().
const xtal::WinFilesystemLib g_filesystemLib(
    [](const std::string& path) { return platform::MapPath(path); },
    [](const std::string& dir, const std::string& name) { return ListedName(dir, name); },
    [](const std::string& mapped, const char* mode) { return platform::files::OpenRegularStream(mapped, mode); });

bool XtalHost::Start() {
  xtal::Setting setting;
  setting.chcode = &g_chcodeLib;
  setting.thread = &g_threadLib;
  setting.std_stream = &g_stdStreamLib;
  setting.filesystem = &g_filesystemLib;
  setting.japanese_messages = true;
  g_laterErrors.clear();
  ++g_generation;
  g_environment = std::make_unique<xtal::Environment>(setting);
  xtal::Context& cx = g_environment->context();
  bind::DefineInLib(cx, "DEBUG_MODE", xtal::Value::boolean(true));
  bind::DefineRecordClasses(cx);
  bind::DefineGlobalFunctions(cx);
  bind::DefineEngineClasses(cx);
  bind::DefineSingletonObjects(cx);
  return true;
}

void XtalHost::Shutdown() {
  // Pending errors go with their environment.
  g_laterErrors.clear();
  ++g_generation;
  // Script-made objects are destroyed while the environment goes, in one
  // pass that may already have destroyed a scene they hold: with no current
  // environment, a scene manager among them empties its slots without
  // calling scripts.
  std::unique_ptr<xtal::Environment> ending = std::move(g_environment);
  ending.reset();
}

std::unique_ptr<Code> XtalHost::CompileFile(const std::string& path) {
  if (!g_environment) return nullptr;
  xtal::Handle code(g_environment->context(), script::CompileFile(path));
  if (code.get().is_undefined() || code.get().is_null()) return nullptr;
  return std::make_unique<XtalCode>(*g_environment, code.get());
}

std::optional<std::string> XtalHost::TakePendingError() {
  tookOutOfMemory_ = false;
  if (!g_environment) return std::nullopt;
  std::vector<xtal::Handle> pending;
  TakeAllPending(pending);
  if (pending.empty()) return std::nullopt;
  const xtal::Handle first = pending.front();
  pending.erase(pending.begin());
  SetPending(pending);
  tookOutOfMemory_ = xtal::Context::is_out_of_memory(first.get());
  // What the scripts it stopped held is garbage now: it goes before the
  // engine reports, so that the report and what runs after find room.
  // Only between scripts: a native that called back may hold values.
  if (tookOutOfMemory_ && g_environment->context().run_level == 0) g_environment->full_gc();
  return g_environment->describe(first.get());
}

void XtalHost::CollectStep() {
  if (g_environment) g_environment->gc_step();
}

void XtalHost::RaiseCallOnEmpty(const char* method) {
  if (g_environment) Send(xtal::Value::null(), method);
}

bool XtalHost::LoadGameList() { return game::GetGameInfos(); }
void XtalHost::StartLauncher() { terminal::Initialize(); }
void XtalHost::ProcessGameStart() { game::ProcessStart(); }
void XtalHost::ProcessGameExit() { game::ProcessExit(); }

XtalHost& DefaultXtalHost() {
  static XtalHost host;
  return host;
}

SceneValue MakeScene(xtal::Context& cx, xtal::Value value) {
  if (value.is_null()) return nullptr;
  return std::make_shared<XtalScene>(cx, value);
}

xtal::Value SceneScriptValue(const SceneValue& scene) {
  if (auto* s = dynamic_cast<XtalScene*>(scene.get())) return s->value();
  return xtal::Value::null();
}

xtal::Value Call(xtal::Value f, const std::vector<xtal::Value>& args) {
  HoldPendingErrors hold;
  return g_environment->call(f, args);
}

xtal::Value Send(xtal::Value target, std::string_view name, const std::vector<xtal::Value>& args) {
  HoldPendingErrors hold;
  return g_environment->send(target, name, args);
}

int32_t ToInt(xtal::Value v) {
  HoldPendingErrors hold;
  return g_environment->to_i(v);
}

std::string ToString(xtal::Value v) {
  HoldPendingErrors hold;
  return g_environment->to_s(v);
}

xtal::Value CompileFile(const std::string& path) {
  xtal::Environment& env = *g_environment;
  xtal::Handle code(env.context(), xtal::Value::undefined());
  std::vector<xtal::Handle> reason;
  {
    HoldPendingErrors hold;
    code = xtal::Handle(env.context(), env.compile_file(path));
    TakeAllPending(reason);
  }
  // The reason goes first: the loader shows it in its box and leaves the
  // rest pending.
  std::vector<xtal::Handle> pending = std::move(reason);
  TakeAllPending(pending);
  SetPending(pending);
  return code.get();
}

bool HasPendingError() { return g_environment && (g_environment->has_error() || !g_laterErrors.empty()); }

}  // namespace script
