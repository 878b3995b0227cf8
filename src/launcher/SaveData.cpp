#include "launcher/SaveData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Norvi.h"
#include "launcher/GameInfo.h"
#include "launcher/SaveArchive.h"
#include "platform/text.h"

namespace game {

namespace {

constexpr const char* kTempFileName = "save.dat.tmp";

// The whole file, or false when it cannot be opened or read as a file.
bool readFile(const char* path, std::string& out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[8192];
  while (ok) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void logWriteFailure(int error) {
  Norvi::Log("セーブデータの書き込みに失敗(%s)\n", std::strerror(error));
}

}  // namespace

bool LoadSaveData() {
  Norvi::Log("セーブデータのdeserializeをします...\n");
  std::string stored;
  if (!readFile(platform::MapPath(kSaveFileName).c_str(), stored)) {
    Norvi::Log("セーブデータを開くことができませんでした\n");
    return false;
  }
  std::string reason;
  if (!DecodeInfos(CollapseLineFeeds(stored), infos, reason)) {
    infos.clear();
    Norvi::Log("セーブデータのdeserializeに失敗(%s)\n", reason.c_str());
    return false;
  }
  Norvi::Log("セーブデータのdeserializeに成功\n");
  return true;
}

void WriteSaveData() {
  // A read-only save file stays as the player protected it, as it would
  // if it were truncated in place.
  const std::string target = platform::MapPath(kSaveFileName);
  const std::string temp = platform::MapPath(kTempFileName);
  if (access(target.c_str(), F_OK) == 0 && access(target.c_str(), W_OK) != 0) {
    logWriteFailure(errno);
    return;
  }
  const std::string bytes = ExpandLineFeeds(EncodeInfos(infos));
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    logWriteFailure(errno);
    return;
  }
  // The data must be on disk before the rename makes it the save file.
  bool ok = writeAll(fd, bytes) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    logWriteFailure(error);
    return;
  }
  // Makes the rename itself survive a power cut; nothing to report if the
  // folder cannot be synced.
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

bool ReadSaveFile() {
  Norvi::Log("セーブファイルのロードをしています...\n");
  if (!LoadSaveData()) return false;
  Norvi::Log("セーブファイルのロードに成功\n");
  return true;
}

}  // namespace game
