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

class XtalCode final : public Code {
 public:
  XtalCode(xtal::Environment& env, xtal::Value code) : env_(env), code_(env.context(), code) {}
  void Run() override { env_.call(code_.get()); }

 private:
  xtal::Environment& env_;
  xtal::Handle code_;
};

// A script object in a scene slot. The handle keeps it alive; a scene the
// environment's shutdown has detached does nothing.
class XtalScene final : public Scene {
 public:
  XtalScene(xtal::Context& cx, xtal::Value value) : value_(cx, value) {}
  void Update() override { Send("Update"); }
  void Draw() override { Send("Draw"); }
  void Release() override { Send("Release"); }
  xtal::Value value() const { return value_.get(); }

 private:
  void Send(const char* name) {
    if (!value_ || !g_environment) return;
    g_environment->send(value_.get(), name);
  }
  xtal::Handle value_;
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
  // Script-made objects are destroyed while the environment goes, in one
  // pass that may already have destroyed a scene they hold: with no current
  // environment, a scene manager among them empties its slots without
  // calling scripts.
  std::unique_ptr<xtal::Environment> ending = std::move(g_environment);
  ending.reset();
}

std::unique_ptr<Code> XtalHost::CompileFile(const std::string& path) {
  if (!g_environment) return nullptr;
  xtal::Value code = g_environment->compile_file(path);
  if (code.is_undefined() || code.is_null()) return nullptr;
  return std::make_unique<XtalCode>(*g_environment, code);
}

std::optional<std::string> XtalHost::TakePendingError() {
  if (!g_environment || !g_environment->has_error()) return std::nullopt;
  xtal::Handle error(g_environment->context(), g_environment->take_error());
  return g_environment->describe(error.get());
}

void XtalHost::CollectStep() {
  if (g_environment) g_environment->gc_step();
}

void XtalHost::RaiseCallOnEmpty(const char* method) {
  if (g_environment) g_environment->send(xtal::Value::null(), method);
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
  if (value.is_null() || value.is_undefined() || value.bits == xtal::kTagFalse) return nullptr;
  return std::make_shared<XtalScene>(cx, value);
}

xtal::Value SceneScriptValue(const SceneValue& scene) {
  if (auto* s = dynamic_cast<XtalScene*>(scene.get())) return s->value();
  return xtal::Value::null();
}

}  // namespace script
