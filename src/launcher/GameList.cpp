// The game list: the info scripts of "GameInfos" read into the game map,
// after the save file, and the queries on the map.
#include <boost/filesystem.hpp>

#include <algorithm>

#include "core/ListedName.h"
#include "core/Norvi.h"
#include "launcher/Launcher.h"
#include "launcher/SaveData.h"
#include "launcher/ScriptAccess.h"
#include "platform/text.h"
#include "script/XtalHost.h"

namespace game {

namespace {

constexpr const char kInfoFolder[] = "GameInfos";

bool IsCode(xtal::Value v) {
  return xtal::is_kind(v, xtal::Kind::Class) && (xtal::as<xtal::ClassObj>(v)->flags & xtal::kClsCode);
}

// A file-local variable of the info script, counted as set only when it
// holds something other than null, undefined or false. Only the file's own
// variables count, not names its bases (builtin, global) happen to hold.
bool FileLocal(xtal::Value code, std::string_view name, xtal::Value* out) {
  xtal::Context& cx = launcher::Cx();
  xtal::Member* m = cx.find_own(xtal::as<xtal::ClassObj>(code), cx.intern(name));
  if (!m || !m->value.truthy()) return false;
  *out = m->value;
  return true;
}

// Precompiled code, as the script engine deserialises it from the file.
xtal::Value ReadCompiledCode(const std::string& path) {
  xtal::Environment& env = launcher::Env();
  xtal::Handle stream(env.context(), launcher::NewBuiltin("FileStream", {env.string(path), env.string("r")}));
  if (stream.get().is_undefined()) return xtal::Value::undefined();
  xtal::Value code = script::Send(stream.get(), "deserialize");
  xtal::Handle keep(env.context(), code);
  script::Send(stream.get(), "close");
  return code;
}

}  // namespace

std::string FileExtension(const std::string& fileName) {
  size_t dot = fileName.rfind('.');
  return dot == std::string::npos ? std::string() : fileName.substr(dot);
}

std::string FileStem(const std::string& fileName) {
  size_t dot = fileName.rfind('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

bool IsSafeName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '\0' || c == '/') return false;
    // The path mapper turns '\' into '/' except as a trail byte.
    if (platform::IsSjisLeadByte(c))
      ++i;
    else if (c == '\\')
      return false;
  }
  return true;
}

std::vector<std::string> GetFileList(const std::string& directory, const std::vector<std::string>& extensions) {
  namespace fs = boost::filesystem;
  std::vector<std::string> names;
  const fs::path folder(platform::MapPath(directory));
  boost::system::error_code ec;
  if (!fs::exists(folder, ec)) {
    Norvi::Log("ディレクトリ\"%s\"が存在しません\n", directory.c_str());
    return names;
  }
  // A folder that cannot be listed, or an entry that cannot be examined,
  // counts as holding nothing more.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    boost::system::error_code statusError;
    if (fs::is_directory(it->path(), statusError) || statusError) continue;
    // The extensions are ASCII, the same in the name on disk and in the
    // Shift-JIS name the scripts get; only names that count are converted.
    const std::string diskName = it->path().filename().string();
    const std::string extension = FileExtension(diskName);
    if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) continue;
    if (std::optional<std::string> name = ListedName(directory, diskName)) names.push_back(*name);
  }
  return names;
}

info ReadGameInfo(const std::string& path) {
  xtal::Environment& env = launcher::Env();
  info record;
  const std::string fileName = boost::filesystem::path(path).filename().string();
  record.name = FileStem(fileName);

  xtal::Handle code(env.context(), FileExtension(fileName) == ".xtal" ? script::CompileFile(path)
                                                                       : ReadCompiledCode(path));
  record.valid = true;
  if (IsCode(code.get())) {
    script::Call(code.get());
    xtal::Value value;
    if (FileLocal(code.get(), "Title", &value)) {
      record.title = script::ToString(value);
    } else {
      Norvi::Log("\"filelocal::Title\"が設定されていません");
      record.valid = false;
    }
    if (FileLocal(code.get(), "Author", &value)) {
      record.author = script::ToString(value);
    } else {
      Norvi::Log("\"filelocal::Author\"が設定されていません/anonymousにします");
      record.author = "anonymous";
    }
    if (FileLocal(code.get(), "About", &value)) record.about = script::ToString(value);
    if (FileLocal(code.get(), "Genre", &value)) record.genre = script::ToInt(value);
  }
  if (script::HasPendingError()) {
    Norvi::LogPendingError();
    record.valid = false;
  }
  return record;
}

bool GetGameInfos() {
  ReadSaveFile();
  const std::vector<std::string> files = GetFileList(kInfoFolder, {".xtal", ".xtalc"});
  if (files.empty()) {
    Norvi::Log("GameInfosディレクトリにxtal/xtalcファイルが1つも存在しません\n");
    return false;
  }
  Norvi::Log("======== Game Infos =======\n");
  for (const std::string& file : files) {
    // The name becomes a path under "Data/Scripts/" when the game starts.
    if (!IsSafeName(FileStem(file))) {
      Norvi::Log("ゲーム名に使えないファイル名です(%s/%s)\n", kInfoFolder, file.c_str());
      continue;
    }
    const info read = ReadGameInfo(std::string(kInfoFolder) + "/" + file);
    if (!read.valid) continue;
    Norvi::Log("-------------------------\n");
    info& record = GetInfo(read.name);
    record.name = read.name;
    record.title = read.title;
    record.author = read.author;
    record.about = read.about;
    record.genre = read.genre;
    Norvi::Log("[name] %s\n", record.name.c_str());
    Norvi::Log("[title] %s\n", record.title.c_str());
    Norvi::Log("[cleared] %s\n", record.cleared ? "true" : "false");
  }
  Norvi::Log("============================\n\n");
  return true;
}

bool Exists(std::string_view name) { return infos.find(std::string(name)) != infos.end(); }

xtal::Value GetGameList() {
  xtal::Context& cx = launcher::Cx();
  xtal::Array* list = cx.new_array();
  xtal::Root keep(cx, xtal::Value::object(list));
  for (const auto& entry : infos) xtal::array_push(cx, list, xtal::str(cx, entry.first));
  return xtal::Value::object(list);
}

}  // namespace game
