/*
 * Loads an archive's index and serves single files from it. Load reads and checks every entry into
 * a local vector and swaps it in only once the whole index is valid. GetFile normalizes the path,
 * finds the entry by name, then reopens the archive and reads and unscrambles only that entry's
 * bytes. GetFileInfo gives the entry's position and size without reading anything.
 */
#include "core/ArchiveManager.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/Norvi.h"
#include "core/Scramble.h"
#include "platform/files/RegularFile.h"
#include "platform/text.h"

namespace {

const char kReadFailed[] = "#アーカイブファイルの読み込みに失敗しました(FileName:%s)\n";
const char kMalformed[] = "#アーカイブファイルの形式が不正です(FileName:%s)\n";
const char kNotFound[] = "#アーカイブ内にファイルが存在しません(FileName:%s)\n";

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The file's length, or -1.
long long FileSize(FILE* f) {
  // Seeks to the end to learn the length, then back to the start so the count is read from the
  // first byte.
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long long size = ftello(f);
  if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
  return size;
}

}  // namespace

bool ArchiveManager::Load(const std::string& path) {
  File file(platform::files::OpenRegularStream(platform::MapPath(path), "rb"));
  const long long fileSize = file ? FileSize(file.get()) : -1;
  if (fileSize < 0) {
    Norvi::Log(kReadFailed, path.c_str());
    return false;
  }
  // Every size is checked against the file before it is trusted: a count
  // of 2^32-1 must not allocate gigabytes or wrap the index size.
  uint8_t raw[kEntrySize];
  if (std::fread(raw, 1, 4, file.get()) != 4) {
    Norvi::Log(kMalformed, path.c_str());
    return false;
  }
  const uint32_t newCount = UnscrambleU32(raw);
  // Computed in 64 bits so a huge count cannot wrap: a count of 3 gives 4 + 3 * 264 = 796 bytes,
  // which must fit inside the file before the vector is allocated.
  const unsigned long long indexSize = 4ull + 264ull * newCount;
  if (indexSize > static_cast<unsigned long long>(fileSize)) {
    Norvi::Log(kMalformed, path.c_str());
    return false;
  }
  std::vector<NRV_ARCHIVEDATA> read(newCount);
  for (NRV_ARCHIVEDATA& entry : read) {
    if (std::fread(raw, 1, kEntrySize, file.get()) != kEntrySize) {
      Norvi::Log(kMalformed, path.c_str());
      return false;
    }
    std::memcpy(entry.name, raw, sizeof entry.name);
    ScrambleBytes(entry.name, sizeof entry.name);
    // The stored offset counts from the end of the index, so with a 796-byte index a stored 10
    // becomes 806.
    const unsigned long long offset = indexSize + UnscrambleU32(raw + 256);
    entry.size = UnscrambleU32(raw + 260);
    // A name with no zero in its 256 bytes would let later string compares run past the array.
    if (std::memchr(entry.name, 0, sizeof entry.name) == nullptr ||
        offset + entry.size > static_cast<unsigned long long>(fileSize) || offset > UINT32_MAX) {
      Norvi::Log(kMalformed, path.c_str());
      return false;
    }
    entry.offset = static_cast<uint32_t>(offset);
  }
  // Only a whole index replaces the one in use.
  archiveFileName = path;
  count = newCount;
  headerSize = static_cast<uint32_t>(indexSize);
  entries = std::move(read);
  // A short name lives inside the string itself.
  const std::size_t name = archiveFileName.capacity() > std::string().capacity() ? archiveFileName.capacity() + 1 : 0;
  heldMemory.set(entries.capacity() * sizeof(NRV_ARCHIVEDATA) + name);
  return true;
}

std::string ArchiveManager::NormalizePath(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  // For example, "./a/b" becomes ".\a\b" and then "a\b"; a path made only of slashes gives an
  // empty string.
  if (p.compare(0, 2, ".\\") == 0) p.erase(0, 2);
  const std::size_t start = p.find_first_not_of('\\');
  return start == std::string::npos ? std::string() : p.substr(start);
}

const NRV_ARCHIVEDATA* ArchiveManager::Find(const std::string& name) const {
  // Linear scan where the first match wins, so a duplicate name later in the index is never
  // returned.
  for (const NRV_ARCHIVEDATA& entry : entries)
    if (name == entry.name) return &entry;
  return nullptr;
}

uint32_t ArchiveManager::GetFile(const std::string& path, uint8_t** buffer) {
  *buffer = nullptr;
  const NRV_ARCHIVEDATA* entry = Find(NormalizePath(path));
  // A zero-size entry is treated like a missing one, so callers never get a zero-length buffer.
  if (!entry || entry->size == 0) return 0;
  File file(platform::files::OpenRegularStream(platform::MapPath(archiveFileName), "rb"));
  if (!file) {
    Norvi::Log(kReadFailed, archiveFileName.c_str());
    return 0;
  }
  // The file may have changed since its index was read: a short read
  // gives nothing rather than bytes that were never there.
  auto data = std::make_unique<uint8_t[]>(entry->size);
  if (std::fseek(file.get(), static_cast<long>(entry->offset), SEEK_SET) != 0 ||
      std::fread(data.get(), 1, entry->size, file.get()) != entry->size) {
    Norvi::Log(kReadFailed, archiveFileName.c_str());
    return 0;
  }
  ScrambleBytes(data.get(), entry->size);
  *buffer = data.release();
  return entry->size;
}

// Pairs with the array allocation in GetFile, whose ownership the caller took through *buffer.
void ArchiveManager::FreeFile(uint8_t* buffer) { delete[] buffer; }

uint32_t ArchiveManager::GetFileInfo(const std::string& path, uint32_t* offset) {
  // Unlike GetFile, the path is not normalized here and a miss is logged.
  const NRV_ARCHIVEDATA* entry = Find(path);
  if (!entry) {
    Norvi::Log(kNotFound, path.c_str());
    return 0;
  }
  *offset = entry->offset;
  return entry->size;
}
