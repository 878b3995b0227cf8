#include "launcher/SaveData.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/Hooks.h"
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
// Writes go out in pieces of this size, each a step a test can stop after.
constexpr size_t kWritePiece = size_t(256) << 10;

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

// The copy of the save file's last good bytes, made in the user's state
// folder before the file is rewritten in place, holds what the map was
// last read from or written as while the file itself may be half written.
// Set when the map was read from it or it was just made; cleared once it
// is removed after a rewrite that went through.
bool g_copyHeld = false;

void afterStep(const char* step) {
  if (norvi::hooks::SaveStep hook = norvi::hooks::afterSaveStep.load()) hook(step);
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

// `wrote`, when given, is set once a byte has reached the file: a write
// that fails returns -1 only when it wrote nothing.
bool writeAll(int fd, const std::string& bytes, const char* step, bool* wrote = nullptr) {
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t piece = std::min(bytes.size() - done, kWritePiece);
    const ssize_t n = pwrite(fd, bytes.data() + done, piece, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (wrote) *wrote = true;
    done += size_t(n);
    afterStep(step);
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
      afterStep("kept aside");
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
// (errno says why); otherwise 0 or the errno of the failed step. `what`
// names the file in the steps.
int writeByRename(const std::string& target, const std::string& bytes, mode_t mode, const std::string& what) {
  const std::string temp = target + ".tmp";
  // Never through a link or into a file someone left under that name.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0 && errno == EEXIST && unlink(temp.c_str()) == 0)
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  // The data must be on disk before the rename makes it the file.
  bool ok = writeAll(fd, bytes, (what + ": written").c_str()) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) afterStep((what + ": synced").c_str());
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    return error;
  }
  afterStep((what + ": renamed").c_str());
  // Makes the rename itself survive a power cut; nothing to report if the
  // folder cannot be synced.
  const int dir = open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}

// Takes the room for `size` bytes ahead, leaving what the file holds as it
// is. True also where the file system cannot take room ahead.
bool takeRoom(int fd, size_t size) {
  if (norvi::hooks::SaveFault fault = norvi::hooks::saveStepFault.load()) {
    if (const int error = fault("in place: room")) {
      errno = error;
      return false;
    }
  }
  return fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) == 0 || errno == EOPNOTSUPP || errno == ENOSYS;
}

// Rewrites `target` in place, for a folder the user may not write in. The
// room is taken first, so that a full disk fails before the old save is
// touched; the file is cut to the new length only after the new bytes are
// in. 0, or the errno of the failed step; `changed` says whether the file
// was touched before it failed.
int writeInPlace(const std::string& target, const std::string& bytes, bool& changed) {
  changed = false;
  const int fd = platform::files::OpenRegular(target, O_WRONLY | O_CREAT);
  if (fd < 0) return errno;
  bool ok = takeRoom(fd, bytes.size()) && writeAll(fd, bytes, "in place: written", &changed);
  if (ok) changed = true;
  ok = ok && ftruncate(fd, off_t(bytes.size())) == 0;
  if (ok) afterStep("in place: cut");
  ok = ok && fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0) afterStep("in place: synced");
  return error;
}

// ---- the copy kept while the file is rewritten in place ------------------

// The user's state folder: $XDG_STATE_HOME, or ~/.local/state. Empty when
// there is no home to put it in.
std::string stateFolder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') return state;
  std::string home;
  if (const char* env = std::getenv("HOME"); env && env[0] == '/') {
    home = env;
  } else {
    std::string buffer(16384, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  return home.empty() ? std::string() : home + "/.local/state";
}

// The copy's path for the save file `target`: one name per file, from its
// folder's name and a hash of its full path, in "norvi" in the state
// folder. Empty when the file's folder or the state folder cannot be told.
std::string copyPathFor(const std::string& target) {
  const std::string state = stateFolder();
  if (state.empty()) return {};
  char* folder = realpath(directoryOf(target).c_str(), nullptr);
  if (!folder) return {};
  const std::string dir = folder;
  std::free(folder);
  const size_t slash = target.rfind('/');
  const std::string full = (dir == "/" ? "" : dir) + "/" + (slash == std::string::npos ? target : target.substr(slash + 1));
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : full) hash = (hash ^ c) * 1099511628211ull;
  std::string name = dir.substr(dir.rfind('/') + 1);
  if (name.empty()) name = "root";
  if (name.size() > 48) name.resize(48);
  for (char& c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) c = '_';
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "-%016llx.dat", static_cast<unsigned long long>(hash));
  return state + "/norvi/" + name + suffix;
}

// mkdir -p, private to the user as the state folder should be.
bool makeFolders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// Before the first rewrite in place: the file's bytes as they stand, the
// last good save, go to the copy, complete and on disk. The copy is kept
// as it is while it already holds the save (the file may then be half
// written). 0, or the errno of the failed step; `made` says whether the
// copy was made just now, and so holds what the file holds.
int keepCopy(const std::string& target, const std::string& copy, bool& made) {
  made = false;
  if (g_copyHeld) return 0;
  std::string bytes;
  std::optional<struct stat> found;
  const ReadResult read = readFile(target.c_str(), bytes, found);
  // No file yet: nothing to lose.
  if (read == ReadResult::CannotOpen && !found && errno == ENOENT) return 0;
  if (read != ReadResult::Ok) return read == ReadResult::TooLarge ? EFBIG : (errno ? errno : EIO);
  if (copy.empty()) return ENOENT;
  if (!makeFolders(directoryOf(copy))) return errno;
  const int written = writeByRename(copy, bytes, 0600, "copy");
  if (written < 0) return errno;
  if (written > 0) return written;
  g_copyHeld = true;
  made = true;
  return 0;
}

// True when the copy is gone; a copy that stays is logged.
bool removeCopy(const std::string& copy) {
  if (unlink(copy.c_str()) == 0 || errno == ENOENT) return true;
  Norvi::Log("セーブデータの控え\"%s\"を消せませんでした(%s)\n", copy.c_str(), std::strerror(errno));
  return false;
}

// After a write that went through, or a rewrite that failed before it
// touched the file: the copy is no longer needed, and a start must not
// take it for the save.
void dropCopy(const std::string& copy) {
  if (copy.empty() || !removeCopy(copy)) return;
  afterStep("copy removed");
  g_copyHeld = false;
}

// A rewrite in place that did not go through left its copy: the file may
// be half written, and the copy holds the save as it was before. `file`
// is the file's whole bytes, null when it could not be read. True when
// the map was read from the copy.
bool loadCopy(const std::string& copy, const std::string* file) {
  std::string stored;
  std::optional<struct stat> found;
  const ReadResult read = readFile(copy.c_str(), stored, found);
  if (read == ReadResult::CannotOpen && !found) return false;
  // The same bytes: the rewrite never changed the file (it failed or was
  // cut short before its first byte), which is the save. Any other file,
  // even one that decodes, may be a mix of the two saves; a rewrite has
  // gone through only once its copy is gone.
  if (read == ReadResult::Ok && file && *file == stored) {
    removeCopy(copy);
    return false;
  }
  std::string reason = read == ReadResult::TooLarge ? "the file exceeds 64 MiB" : "read error";
  if (read == ReadResult::Ok && DecodeInfos(CollapseLineFeeds(stored), infos, reason)) {
    Norvi::Log("セーブデータの書き換えが途中で終わっていたため、控え\"%s\"から読み込みます\n", copy.c_str());
    g_copyHeld = true;
    return true;
  }
  // Not the save it should be: the file itself is read as usual, and the
  // next rewrite in place makes the copy anew.
  Norvi::Log("セーブデータの控え\"%s\"を読み込めませんでした(%s)\n", copy.c_str(), reason.c_str());
  return false;
}

}  // namespace

bool LoadSaveData() {
  Norvi::Log("セーブデータのdeserializeをします...\n");
  g_unreadable.reset();
  g_copyHeld = false;
  const std::string path = platform::MapPath(kSaveFileName);
  std::string stored;
  std::optional<struct stat> found;
  const ReadResult read = readFile(path.c_str(), stored, found);
  if (std::string target = path;
      followLinks(target) && loadCopy(copyPathFor(target), read == ReadResult::Ok ? &stored : nullptr)) {
    Norvi::Log("セーブデータのdeserializeに成功\n");
    return true;
  }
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
  // A file that could not be read is kept aside below, whatever its mode;
  // a read-only save file that was read stays as the player protected it.
  const bool unreadable = exists && isUnreadable(st);
  if (exists && !unreadable && access(target.c_str(), W_OK) != 0) return logWriteFailure(errno);

  const size_t size = StoredSize(infos);
  if (size > kMaxSaveFileBytes) {
    Norvi::Log("セーブデータの書き込みに失敗(%zu バイトは上限の %zu バイトを超えます)\n", size, kMaxSaveFileBytes);
    return;
  }
  if (unreadable && !keepAside(target)) {
    Norvi::Log("セーブデータの書き込みに失敗(読み込めなかった\"%s\"を残せません: %s)\n", target.c_str(),
               std::strerror(errno));
    return;
  }
  // Kept, or no longer there: later writes replace the file as usual.
  g_unreadable.reset();

  const std::string bytes = ExpandLineFeeds(EncodeInfos(infos));
  const std::string copy = copyPathFor(target);
  const int renamed = writeByRename(target, bytes, 0644, "save");
  if (renamed == 0) return dropCopy(copy);
  if (renamed > 0) {
    Norvi::Log("セーブデータの書き込みに失敗(一時ファイル: %s)\n", std::strerror(renamed));
    return;
  }
  const int tempError = errno;
  // In place, the file is half written for a while: a copy of what it
  // holds comes first, and a start finds that copy until the rewrite has
  // gone through.
  bool madeCopy = false;
  if (const int kept = keepCopy(target, copy, madeCopy); kept != 0) {
    Norvi::Log("セーブデータの書き込みに失敗(一時ファイル: %s / 上書き前の控え: %s)\n", std::strerror(tempError),
               std::strerror(kept));
    return;
  }
  bool changed = false;
  const int inPlace = writeInPlace(target, bytes, changed);
  if (inPlace != 0) {
    Norvi::Log("セーブデータの書き込みに失敗(一時ファイル: %s / 上書き: %s)\n", std::strerror(tempError),
               std::strerror(inPlace));
    // The file still holds what the copy just made holds. A copy held
    // from before stays: the file may be half written.
    if (!changed && madeCopy) dropCopy(copy);
    return;
  }
  dropCopy(copy);
}

bool ReadSaveFile() {
  Norvi::Log("セーブファイルのロードをしています...\n");
  if (!LoadSaveData()) return false;
  Norvi::Log("セーブファイルのロードに成功\n");
  return true;
}

}  // namespace game
