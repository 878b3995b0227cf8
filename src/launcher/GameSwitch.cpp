// Starting a game in a fresh script environment and ending it, and the
// functions a game's environment gets: its saved bytes, its cleared flag,
// and an "Exit" that returns to the launcher instead of ending the program.
#include <algorithm>

#include "core/Norvi.h"
#include "graphics/Graphic.h"
#include "input/Input.h"
#include "launcher/Launcher.h"
#include "launcher/SaveArchive.h"
#include "launcher/SaveData.h"
#include "launcher/ScriptAccess.h"
#include "script/XtalHost.h"
#include "xtal/lib/parts.h"

namespace game {

info* current = nullptr;
bool startRequested = false;
bool exitRequested = false;

namespace {

constexpr int kFirstGameKey = 10;  // keys 0 to 9 and 32 belong to the engine
constexpr int kLastGameKey = 31;
constexpr int kLinearFilter = 1;

}  // namespace

void Start(std::string_view name) {
  // A name from "save.dat" or a script call must not lead the start out of
  // "Data/Scripts/": such a game does not exist.
  if (!Exists(name) || !IsSafeName(name)) {
    Norvi::Log("\"%s\"は存在しません\n", std::string(name).c_str());
    return;
  }
  startRequested = true;
  current = &infos.find(std::string(name))->second;
}

void ProcessStart() {
  if (!startRequested) return;
  Norvi::Log("ゲームを開始します...\n");
  startRequested = false;
  terminal::Suspend();
  Norvi::GetGraphic()->SetFilterType(kLinearFilter);
  Norvi::InitializeXtal();
  Norvi::Log("ゲーム用関数をバインドしています...\n");
  BindGameFunctions();
  Norvi::Log("関数のバインドに成功\n");
  Norvi::LoadScript("Data/Restart.xtal", false);
  Norvi::LoadScript("Data/Scripts/" + current->name + ".xtal", false);
}

void ProcessExit() {
  if (!exitRequested) return;
  exitRequested = false;
  WriteSaveData();
  Norvi::Log("各ゲームで使用したリソースを解放しています...\n");
  launcher::ReleaseEnvironmentResources();
  for (int handle = kFirstGameKey; handle <= kLastGameKey; ++handle) Norvi::GetInput()->RemoveVirtualKey(handle);
  Norvi::UninitializeXtal();
  Norvi::Log("リソースの解放に成功\n");
  terminal::Resume();
}

void BindGameFunctions() {
  xtal::Context& cx = launcher::Cx();
  xtal::define_function(cx, cx.lib, "Load", &Load);
  xtal::define_function(cx, cx.lib, "IsCleared", &IsCleared);
  xtal::define_function(cx, cx.lib, "Save", &Save);
  launcher::Env().overwrite(launcher::Env().lib(), "Exit", launcher::MakeFunction(cx, "Exit", &Exit));
  xtal::define_function(cx, cx.lib, "OutputDebugString", &terminal::OutputDebugString);
}

xtal::Value Load() {
  if (current->data.empty()) return xtal::Value::null();
  xtal::Environment& env = launcher::Env();
  // A string stream reads its own copy and refuses writes.
  const std::string bytes(current->data.begin(), current->data.end());
  return launcher::NewBuiltin("StringStream", {env.string(bytes)});
}

bool IsCleared() { return current->cleared; }

void Save(xtal::StreamArg stream, bool cleared) {
  xtal::Context& cx = launcher::Cx();
  const xtal::Value size = script::Send(stream.stream, "size");
  const int32_t count = size.is_int() && size.i() > 0 ? size.i() : 0;
  // Refused before anything is copied or changed: "Load" could not give
  // the bytes back, and the file must stay within its bound.
  if (static_cast<size_t>(count) > kMaxGameDataBytes) {
    Norvi::Log("#Save : 保存するデータが大きすぎます(%d バイト、上限 %zu バイト)\n", count, kMaxGameDataBytes);
    return;
  }
  script::Send(stream.stream, "seek", {xtal::Value::integer(0)});
  std::vector<uint8_t> fresh(static_cast<size_t>(count), 0);
  if (count > 0) {
    xtal::Handle copy(cx, launcher::NewBuiltin("MemoryStream"));
    script::Send(copy.get(), "pour_all", {stream.stream});
    script::Send(copy.get(), "seek", {xtal::Value::integer(0)});
    std::string bytes;
    if (!script::HasPendingError()) xtal::stream_read(cx, copy.get(), static_cast<size_t>(count), &bytes);
    // Bytes the copy could not give stay zero rather than being left out.
    std::copy(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::min(bytes.size(), fresh.size())),
              fresh.begin());
  }
  fresh.swap(current->data);
  const size_t stored = StoredSize(infos);
  if (stored > kMaxSaveFileBytes) {
    fresh.swap(current->data);
    Norvi::Log("#Save : セーブデータ全体が大きすぎます(%zu バイト、上限 %zu バイト)\n", stored, kMaxSaveFileBytes);
    Norvi::LogPendingError();
    return;
  }
  current->cleared = cleared;
  // A stream that cannot tell its size saves nothing; its error stays
  // pending for the next point that logs errors.
  if (count > 0) Norvi::LogPendingError();
}

void Exit() { exitRequested = true; }

}  // namespace game
