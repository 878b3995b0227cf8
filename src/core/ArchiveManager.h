// Reads an archive's scrambled index ("LoadArchive") and hands out the bytes
// of one packed file by its path. The archive file, every byte under the
// scramble mask: a u32 count, then per entry a 256-byte zero-terminated
// name, a u32 offset (from the end of the index) and a u32 size, all
// little-endian; then the data. Names are compared, never used as paths.
//
// Thread: the game thread (script calls under the global critical section).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Base.h"
#include "xtal/vm/held_memory.h"

// One file of an opened archive; the offset is absolute in the archive file.
struct NRV_ARCHIVEDATA {
  char name[256];
  uint32_t offset;
  uint32_t size;
};

class ArchiveManager : public Base {
 public:
  static constexpr uint32_t kEntrySize = 264;  // name, offset, size

  ArchiveManager() = default;
  ~ArchiveManager() = default;
  ArchiveManager(const ArchiveManager&) = delete;
  ArchiveManager& operator=(const ArchiveManager&) = delete;

  bool Initialize() { return true; }
  static void Destroy(ArchiveManager* manager) { delete manager; }

  // Reads the index of the archive at `path` (a script path). A second load
  // replaces the index; an index that runs past the file, names an entry
  // outside it or has a name without its zero is refused and the previous
  // index stays.
  bool Load(const std::string& path);
  // The packed file's bytes, unscrambled, in a new buffer for FreeFile; the
  // size, or 0 (buffer null) when there is no such entry or no data.
  uint32_t GetFile(const std::string& path, uint8_t** buffer);
  static void FreeFile(uint8_t* buffer);
  // The entry's absolute offset and its size, the path taken as it is.
  uint32_t GetFileInfo(const std::string& path, uint32_t* offset);
  const std::string& GetArchiveName() const { return archiveFileName; }

  uint32_t GetCount() const { return count; }
  uint32_t GetHeaderSize() const { return headerSize; }
  const std::vector<NRV_ARCHIVEDATA>& GetEntries() const { return entries; }

  // "/" to "\", then no leading ".\", then no leading "\".
  static std::string NormalizePath(const std::string& path);

  // The index and the archive's name, told to the script environment that
  // owns this object (none for the engine's own). No packed data is kept:
  // GetFile reads each file when asked.
  xtal::HeldMemory heldMemory;

 private:
  const NRV_ARCHIVEDATA* Find(const std::string& name) const;

  uint32_t count = 0;
  uint32_t headerSize = 0;
  std::string archiveFileName;
  std::vector<NRV_ARCHIVEDATA> entries;
};
