#include "launcher/SaveData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "core/Norvi.h"
#include "launcher/GameInfo.h"
#include "launcher/SaveArchive.h"
#include "platform/files/RegularFile.h"
#include "platform/text.h"

namespace game {

namespace {

// Longer chains of symbolic links are refused, as the kernel does (ELOOP).
constexpr int kMaxLinkHops = 40;
// Kept copies are numbered from 1; past this many, nothing more is kept
// (and so nothing is written over the file).
constexpr int kMaxKeptCopies = 9999;

// The file LoadSaveData could not read: kept aside before the first write
// over it. Known by device and inode, so that the right file is kept also
// through a symbolic link. Reset by every LoadSaveData.
struct FileId {
  dev_t device;
  ino_t inode;
};
std::optional<FileId> g_unreadable;

void rememberUnreadable(const struct stat& st) {
  if (S_ISREG(st.st_mode)) g_unreadable = FileId{st.st_dev, st.st_ino};
}

bool isUnreadable(const struct stat& st) {
  return g_unreadable && g_unreadable->device == st.st_dev && g_unreadable->inode == st.st_ino;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names once every symbolic link in its last component is
// followed (the path itself when it is none), so that the file the player
// linked to is the one replaced, not the link. Works for a link whose
// target does not exist yet. False with errno set when the chain cannot be
// followed to its end.
bool followLinks(std::string& path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string target(size_t(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return false;
    if (n == 0 || size_t(n) >= target.size()) {
      errno = EINVAL;
      return false;
    }
    target.resize(size_t(n));
    if (target[0] == '/' || path.find('/') == std::string::npos)
      path = target;
    else
      path = directoryOf(path) + "/" + target;
  }
  errno = ELOOP;
  return false;
}

// The whole file, at most kMaxSaveFileBytes of it. `found` is set when a
// regular file was there, whether or not it could be read.
enum class ReadResult { Ok, CannotOpen, TooLarge, Failed };

ReadResult readFile(const char* path, std::string& out, std::optional<struct stat>& found) {
  const int fd = platform::files::OpenRegular(path, O_RDONLY);
  if (fd < 0) {
    // A file the user may not read is still the player's: it is kept.
    struct stat st;
    if (errno != ENOENT && stat(path, &st) == 0) found = st;
    return ReadResult::CannotOpen;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return ReadResult::CannotOpen;
  }
  found = st;
  ReadResult result = ReadResult::Ok;
  if (size_t(st.st_size) > kMaxSaveFileBytes) result = ReadResult::TooLarge;
  char buffer[65536];
  while (result == ReadResult::Ok) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = ReadResult::Failed;
    if (n <= 0) break;
    out.append(buffer, size_t(n));
    // The file may grow while it is read.
    if (out.size() > kMaxSaveFileBytes) result = ReadResult::TooLarge;
  }
  close(fd);
  return result;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

void logWriteFailure(int error) { Norvi::Log("セーブデータの書き込みに失敗(%s)\n", std::strerror(error)); }

// Renames `path` to the first free "<path>.unreadable-N" without ever
// replacing an earlier copy, and logs the new name. False with errno set
// when the file cannot be kept.
bool keepAside(const std::string& path) {
  for (int n = 1; n <= kMaxKeptCopies; ++n) {
    const std::string copy = path + ".unreadable-" + std::to_string(n);
    int r = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE);
    if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without RENAME_NOREPLACE: look first.
      struct stat st;
      if (lstat(copy.c_str(), &st) == 0) continue;
      r = std::rename(path.c_str(), copy.c_str());
    }
    if (r == 0) {
      Norvi::Log("読み込めなかったセーブデータを\"%s\"として残しました\n", copy.c_str());
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

// Writes through a temporary file beside `target`, renamed over it once
// complete and on disk. -1 when the temporary file could not be made
// (errno says why); otherwise 0 or the errno of the failed step.
int writeByRename(const std::string& target, const std::string& bytes) {
  const std::string temp = target + ".tmp";
  // Never through a link or into a file someone left under that name.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST && unlink(temp.c_str()) == 0)
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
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
    return error;
  }
  // Makes the rename itself survive a power cut; nothing to report if the
  // folder cannot be synced.
  const int dir = open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}

// Rewrites `target` in place, for a folder the user may not write in. The
// room is taken first, so that a full disk fails before the old save is
// touched; the file is cut to the new length only after the new bytes are
// in. 0, or the errno of the failed step.
int writeInPlace(const std::string& target, const std::string& bytes) {
  const int fd = platform::files::OpenRegular(target, O_WRONLY | O_CREAT);
  if (fd < 0) return errno;
  bool ok = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes.size())) == 0 || errno == EOPNOTSUPP ||
            errno == ENOSYS;
  ok = ok && writeAll(fd, bytes) && ftruncate(fd, off_t(bytes.size())) == 0 && fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

bool LoadSaveData() {
  Norvi::Log("セーブデータのdeserializeをします...\n");
  g_unreadable.reset();
  std::string stored;
  std::optional<struct stat> found;
  const ReadResult read = readFile(platform::MapPath(kSaveFileName).c_str(), stored, found);
  if (read != ReadResult::Ok && found) rememberUnreadable(*found);
  std::string reason;
  switch (read) {
    case ReadResult::CannotOpen:
      Norvi::Log("セーブデータを開くことができませんでした\n");
      return false;
    case ReadResult::TooLarge:
      reason = "the file exceeds 64 MiB";
      break;
    case ReadResult::Failed:
      reason = "read error";
      break;
    case ReadResult::Ok:
      if (DecodeInfos(CollapseLineFeeds(stored), infos, reason)) {
        Norvi::Log("セーブデータのdeserializeに成功\n");
        return true;
      }
      if (found) rememberUnreadable(*found);
      break;
  }
  infos.clear();
  Norvi::Log("セーブデータのdeserializeに失敗(%s)\n", reason.c_str());
  return false;
}

void WriteSaveData() {
  std::string target = platform::MapPath(kSaveFileName);
  if (!followLinks(target)) return logWriteFailure(errno);
  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
  // A folder, FIFO or device under the name is not the player's save.
  if (exists && !S_ISREG(st.st_mode)) return logWriteFailure(S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
  // A read-only save file stays as the player protected it.
  if (exists && access(target.c_str(), W_OK) != 0) return logWriteFailure(errno);

  const size_t size = StoredSize(infos);
  if (size > kMaxSaveFileBytes) {
    Norvi::Log("セーブデータの書き込みに失敗(%zu バイトは上限の %zu バイトを超えます)\n", size, kMaxSaveFileBytes);
    return;
  }
  if (exists && isUnreadable(st)) {
    if (!keepAside(target)) {
      Norvi::Log("セーブデータの書き込みに失敗(読み込めなかった\"%s\"を残せません: %s)\n", target.c_str(),
                 std::strerror(errno));
      return;
    }
  }
  // Kept, or no longer there: later writes replace the file as usual.
  g_unreadable.reset();

  const std::string bytes = ExpandLineFeeds(EncodeInfos(infos));
  const int renamed = writeByRename(target, bytes);
  if (renamed > 0) {
    Norvi::Log("セーブデータの書き込みに失敗(一時ファイル: %s)\n", std::strerror(renamed));
    return;
  }
  if (renamed == 0) return;
  const int tempError = errno;
  const int inPlace = writeInPlace(target, bytes);
  if (inPlace != 0)
    Norvi::Log("セーブデータの書き込みに失敗(一時ファイル: %s / 上書き: %s)\n", std::strerror(tempError),
               std::strerror(inPlace));
}

bool ReadSaveFile() {
  Norvi::Log("セーブファイルのロードをしています...\n");
  if (!LoadSaveData()) return false;
  Norvi::Log("セーブファイルのロードに成功\n");
  return true;
}

}  // namespace game
