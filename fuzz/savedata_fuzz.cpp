// "save.dat" as start-up reads it (game::LoadSaveData): either the map, which
// then goes through the writer's encoding and back unchanged, or the
// refusal with its log line and an empty map.
#include "fuzz/FuzzSupport.h"
#include "launcher/GameInfo.h"
#include "launcher/SaveArchive.h"
#include "launcher/SaveData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnterScratch("savedata");
  fuzz::WriteInput(game::kSaveFileName, data, size);
  game::infos.clear();
  const bool read = game::LoadSaveData();
  const std::string log = fuzz::TakeLog();
  if (!read) {
    FUZZ_CHECK(game::infos.empty(), "a refused file leaves no game");
    FUZZ_CHECK(fuzz::LogHas(log, "セーブデータのdeserializeに失敗("), log);
    return 0;
  }
  FUZZ_CHECK(fuzz::LogHas(log, "セーブデータのdeserializeに成功\n"), log);
  // What was read is written back as it was read.
  const std::string stored = game::ExpandLineFeeds(game::EncodeInfos(game::infos));
  game::InfoMap again;
  std::string reason;
  FUZZ_CHECK(game::DecodeInfos(game::CollapseLineFeeds(stored), again, reason), reason);
  FUZZ_CHECK(again.size() == game::infos.size(), "entries");
  for (const auto& [name, record] : game::infos) {
    const auto it = again.find(name);
    FUZZ_CHECK(it != again.end(), name);
    FUZZ_CHECK(it->second.cleared == record.cleared && it->second.data == record.data, name);
  }
  game::infos.clear();
  return 0;
}
