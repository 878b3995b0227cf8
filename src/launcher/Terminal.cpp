// The launcher scene: the contract with "Data/Main.xtal" and its global
// "Main", the launcher's script functions, and the scene object carried as
// serialised bytes across a game.
#include "core/Norvi.h"
#include "core/SceneManager.h"
#include "core/Window.h"
#include "launcher/Launcher.h"
#include "launcher/ScriptAccess.h"
#include "platform/msgbox.h"
#include "script/XtalHost.h"
#include "xtal/lib/parts.h"

namespace terminal {

std::vector<uint8_t> savedScene;
bool firstInitialize = true;

namespace {

// "Main"'s "SceneHandle" as an integer; what the engine's conversion gives
// for a failed answer when it cannot be read.
int SceneHandle() {
  xtal::Handle handle(launcher::Cx(), script::Send(launcher::Main(), "SceneHandle"));
  return script::ToInt(handle.get());
}

xtal::String* NewString(const std::string& bytes) { return launcher::Cx().new_string(bytes); }

}  // namespace

void Initialize() {
  xtal::Environment& env = launcher::Env();
  Norvi::Log("terminal : Xtalオブジェクトのバインドを開始します\n");
  BindTerminalFunctions();
  Norvi::Log("terminal : Main.xtalをロードします...\n");
  Norvi::LoadScript("Data/Main.xtal", false);
  Norvi::LogPendingError();
  Norvi::Log("terminal : ハンドルを取得します...\n");
  const int handle = SceneHandle();
  Norvi::LogPendingError();
  if (firstInitialize) {
    firstInitialize = false;
    xtal::Handle scene(env.context(), script::Send(launcher::Main(), "Scene"));
    script::Send(scene.get(), "reinitialize");
    Norvi::LogPendingError();
  }
  Norvi::GetSceneManager()->SetTargetScene(handle);
}

void Suspend() {
  Norvi::Log("ターミナルの中断処理を開始します...\n");
  Norvi::Log("serialize をしています...\n");
  {
    xtal::Environment& env = launcher::Env();
    xtal::Handle stream(env.context(), launcher::NewBuiltin("MemoryStream"));
    xtal::Handle scene(env.context(), script::Send(launcher::Main(), "Scene"));
    script::Send(stream.get(), "serialize", {scene.get()});
    const bool failed = script::HasPendingError();
    Norvi::LogPendingError();
    // What the stream holds is kept even after a failure.
    xtal::Value bytes = script::Send(stream.get(), "to_s");
    savedScene.clear();
    if (xtal::is_string(bytes)) savedScene.assign(xtal::sv(bytes).begin(), xtal::sv(bytes).end());
    if (!failed) Norvi::Log("serialize に成功\n");
  }
  Norvi::Log("ターミナルの各リソースを解放します...\n");
  launcher::ReleaseEnvironmentResources();
  Norvi::UninitializeXtal();
  Norvi::Log("ターミナルの中断に成功\n");
}

void Resume() {
  Norvi::InitializeXtal();
  Initialize();
  xtal::Context& cx = launcher::Cx();
  xtal::Handle stream(cx, launcher::NewBuiltin("MemoryStream"));
  // No bytes (a scene that could not be serialised) write nothing.
  if (!savedScene.empty())
    xtal::stream_write(cx, stream.get(),
                       std::string_view(reinterpret_cast<const char*>(savedScene.data()), savedScene.size()));
  script::Send(stream.get(), "seek", {xtal::Value::integer(0)});
  xtal::Handle restored(cx, script::Send(stream.get(), "deserialize"));
  script::Send(restored.get(), "reinitialize");
  // Not a run-log matter: the developer sees it on the debug output. Memory
  // that ran out is, as everywhere.
  script::Host& host = script::GetHost();
  while (std::optional<std::string> error = host.TakePendingError()) {
    if (host.TookOutOfMemory()) {
      Norvi::Log("%s\n", error->c_str());
      Norvi::ReportOutOfMemory();
    } else {
      platform::DebugOutput(*error);
    }
  }
  script::Send(launcher::Main(), "set_Scene", {restored.get()});
  const int handle = SceneHandle();
  Norvi::GetSceneManager()->ReleaseScene(handle);
  Norvi::GetSceneManager()->SetScene(handle, script::MakeScene(cx, restored.get()));
}

void BindTerminalFunctions() {
  xtal::Context& cx = launcher::Cx();
  xtal::define_function(cx, cx.lib, "OutputDebugString", &OutputDebugString);
  DefineFunction("SetWindowText", launcher::MakeFunction(cx, "SetWindowText", &SetWindowText));
  xtal::define_function(cx, cx.lib, "Start", &game::Start);
  xtal::define_function(cx, cx.lib, "IsCleared", &IsCleared);
  xtal::define_function(cx, cx.lib, "GetTitle", &GetTitle);
  xtal::define_function(cx, cx.lib, "GetAuthor", &GetAuthor);
  xtal::define_function(cx, cx.lib, "GetAbout", &GetAbout);
  xtal::define_function(cx, cx.lib, "GetGenre", &GetGenre);
  xtal::define_function(cx, cx.lib, "GetGameList", &game::GetGameList);
}

void DefineFunction(std::string_view name, xtal::Value value) {
  xtal::Environment& env = launcher::Env();
  xtal::Root keep(env.context(), value);
  if (env.member(env.lib(), name).truthy())
    env.overwrite(env.lib(), name, value);
  else
    env.define(env.lib(), name, value);
}

void OutputDebugString(std::string_view text) { platform::DebugOutput(text); }

void SetWindowText(std::string_view text) {
  // Queued for the main thread: it may be waiting for the lock this
  // thread holds.
  if (platform::NativeWindow* window = Window::GetWindowHandle()) window->PostTitle(text);
}

bool IsCleared(std::string_view name) { return game::GetInfo(std::string(name)).cleared; }
xtal::String* GetTitle(std::string_view name) { return NewString(game::GetInfo(std::string(name)).title); }
xtal::String* GetAuthor(std::string_view name) { return NewString(game::GetInfo(std::string(name)).author); }
xtal::String* GetAbout(std::string_view name) { return NewString(game::GetInfo(std::string(name)).about); }
int32_t GetGenre(std::string_view name) { return game::GetInfo(std::string(name)).genre; }

}  // namespace terminal
