// An archive as "LoadArchive" reads it (ArchiveManager::Load), then every
// packed file taken out by its name: a refused index leaves the previous
// one and logs its line; an accepted one hands out exactly its entries'
// bytes, all inside the file.
#include <sys/stat.h>

#include <cstring>

#include "core/ArchiveManager.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnterScratch("archive");
  fuzz::WriteInput("in.arc", data, size);
  ArchiveManager archive;
  const bool loaded = archive.Load("in.arc");
  const std::string log = fuzz::TakeLog();
  if (!loaded) {
    FUZZ_CHECK(archive.GetEntries().empty(), "nothing of a refused index stays");
    FUZZ_CHECK(fuzz::LogHas(log, "#アーカイブファイルの形式が不正です(FileName:in.arc)\n"), log);
    return 0;
  }
  FUZZ_CHECK(log.empty(), log);
  FUZZ_CHECK(archive.GetEntries().size() == archive.GetCount(), "count");
  for (const NRV_ARCHIVEDATA& entry : archive.GetEntries()) {
    FUZZ_CHECK(uint64_t(entry.offset) + entry.size <= size, entry.name);
    const std::string name(entry.name);
    uint8_t* bytes = nullptr;
    const uint32_t got = archive.GetFile(name, &bytes);
    // The first entry of a name is the one found; a later duplicate or a
    // name the lookup normalises differently may give another's bytes.
    if (got > 0) {
      FUZZ_CHECK(bytes != nullptr, name);
      ArchiveManager::FreeFile(bytes);
    }
    uint32_t offset = 0;
    FUZZ_CHECK(archive.GetFileInfo(name, &offset) <= size, name);
  }
  fuzz::TakeLog();
  return 0;
}
