#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/Norvi.h"
#include "launcher/GameInfo.h"
#include "launcher/SaveArchive.h"
#include "launcher/SaveData.h"
#include "platform/text.h"
#include "tests/launcher/Golden.h"
#include "tests/support/EngineSeams.h"
#include "tests/support/Files.h"

namespace {

using golden::Entry;
using Bytes = std::vector<uint8_t>;

const char* const kStartLine = "セーブデータのdeserializeをします...\r\n";
const char* const kOpenFailedLine = "セーブデータを開くことができませんでした\r\n";
const char* const kDecodedLine = "セーブデータのdeserializeに成功\r\n";
const char* const kDecodeFailedPrefix = "セーブデータのdeserializeに失敗";
const char* const kWriteFailedPrefix = "セーブデータの書き込みに失敗";

// The shared file and log helpers, under this file's names.
auto& ReadFile = norvitest::ReadBytes;
auto& WriteFile = norvitest::WriteBytes;
using norvitest::ReadLog;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What the save file keeps of the map, plus the name a start would use.
std::vector<Entry> Kept(const game::InfoMap& map) {
  std::vector<Entry> out;
  for (const auto& [key, record] : map) {
    EXPECT_EQ(record.name, key);
    out.push_back({key, record.cleared, record.data});
  }
  return out;
}

void Fill(game::InfoMap& map, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    game::info& record = map[e.name];
    record.name = e.name;
    record.cleared = e.cleared;
    record.data = e.data;
  }
}

// Each test in a fresh working directory, with the run log open in it, the
// game map empty as at start-up, and the user's state folder in "state"
// there.
class SaveDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir.emplace("launch");
    m_state.emplace("XDG_STATE_HOME", (m_dir->Path() / "state").string());
    Norvi::OpenLog("Log.txt");
    // With no save file here, this forgets a file an earlier test left
    // unread (it would be kept aside at this test's first write).
    game::LoadSaveData();
    Norvi::OpenLog("Log.txt");
    game::infos.clear();
  }
  void TearDown() override {
    game::infos.clear();
    m_state.reset();
    m_dir.reset();
  }

 private:
  std::optional<norvitest::ScratchDir> m_dir;
  std::optional<norvitest::ScopedEnv> m_state;
};

// ---- the archive ----------------------------------------------------------

struct MapCase {
  const char* what;
  std::vector<Entry> entries;  // in key order
};

const std::vector<MapCase> kMaps = {
    {"empty map", {}},
    {"one game never saved", {{"shooter", false, {}}}},
    {"cleared with bytes", {{"blocks", true, {1, 2, 3, 0xff}}}},
    {"upper case sorts first, class info once",
     {{"Bravo", true, {}}, {"alpha", false, {0x0a}}, {"alphabet", true, {0, 0x0d, 0x1a}}}},
    {"empty and Shift-JIS names", {{"", false, {7}}, {"\x83\x5c\x83\x74\x83\x67", true, {}}}},
    {"bytes of every value",
     {{"g", true,
       [] {
         Bytes b;
         for (int i = 0; i < 256; ++i) b.push_back(uint8_t(i));
         return b;
       }()}}},
};

TEST_F(SaveDataTest, EncodesTheLibraryVersion5Layout) {
  for (const MapCase& c : kMaps) {
    game::InfoMap map;
    Fill(map, c.entries);
    EXPECT_EQ(game::EncodeInfos(map), golden::Archive(c.entries)) << c.what;
  }
}

TEST_F(SaveDataTest, DecodesTheLibraryVersion5Layout) {
  for (const MapCase& c : kMaps) {
    game::InfoMap map;
    map["stale"].cleared = true;  // replaced, not merged
    std::string reason;
    ASSERT_TRUE(game::DecodeInfos(golden::Archive(c.entries), map, reason))
        << c.what << ": " << reason;
    EXPECT_EQ(Kept(map), c.entries) << c.what;
    for (const auto& [key, record] : map) {
      // Only the two stored fields come from the file.
      EXPECT_FALSE(record.valid) << c.what;
      EXPECT_TRUE(record.title.empty() && record.author.empty() && record.about.empty()) << c.what;
      EXPECT_EQ(record.genre, 0) << c.what;
    }
  }
}

TEST_F(SaveDataTest, FieldsOutsideTheFileAreNotStored) {
  game::InfoMap map;
  game::info& record = map["g"];
  record = {true, "g", "Title", "Author", "About", 3, true, {9}};
  EXPECT_EQ(game::EncodeInfos(map), golden::Archive({{"g", true, {9}}}));
}

// ---- text mode --------------------------------------------------------------

TEST_F(SaveDataTest, TextModeExpandsEveryLineFeedAndUndoesOnlyCrLf) {
  struct Case {
    std::string archive, disk;
  };
  const std::vector<Case> cases = {
      {"\n", "\r\n"},
      {"\r", "\r"},
      {"\r\n", "\r\r\n"},
      {"a\n\nb", "a\r\n\r\nb"},
      {"\x1a\n\x1a", "\x1a\r\n\x1a"},  // 0x1A ends nothing
      {std::string("\0\n\0", 3), std::string("\0\r\n\0", 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(game::ExpandLineFeeds(c.archive), c.disk);
    EXPECT_EQ(game::CollapseLineFeeds(c.disk), c.archive);
  }
  // Read as a Windows text-mode read does: a lone LF stays, a CR before
  // another CR stays, a trailing CR stays.
  EXPECT_EQ(game::CollapseLineFeeds("a\nb"), "a\nb");
  EXPECT_EQ(game::CollapseLineFeeds("\r\r\r\n\r"), "\r\r\n\r");
}

// ---- the file ---------------------------------------------------------------

TEST_F(SaveDataTest, SavedLineFeedEofAndCarriageReturnSurviveTheDisk) {
  game::GetInfo("g").data = {0x0a, 0x1a, 0x0d};
  game::GetInfo("g").cleared = true;
  game::WriteSaveData();
  const std::string disk = golden::kHeader + std::string(
                                                 "\0\0"               // map class info
                                                 "\x01\0\0\0"         // one game
                                                 "\0\0\0\0"           // item version
                                                 "\0\0"               // pair class info
                                                 "\x01\0\0\0"         // name length
                                                 "g"                  // name
                                                 "\0\0"               // record class info
                                                 "\x01"               // cleared
                                                 "\x03\0\0\0"         // byte count
                                                 "\0\0\0\0"           // item version
                                                 "\x0d\x0a\x1a\x0d",  // the bytes
                                                 32);
  EXPECT_EQ(ReadFile("save.dat"), disk);
  EXPECT_EQ(ReadLog(), "");  // nothing logged on success

  game::infos.clear();
  ASSERT_TRUE(game::LoadSaveData());
  EXPECT_EQ(Kept(game::infos), (std::vector<Entry>{{"g", true, {0x0a, 0x1a, 0x0d}}}));
  EXPECT_EQ(ReadLog(), std::string(kStartLine) + kDecodedLine);
}

TEST_F(SaveDataTest, CountsAndLengthsWithALineFeedOrEofLowByteLoadBack) {
  // 10 = 0x0A, 26 = 0x1A, 13 = 0x0D, 266 = 0x10A, 2570 = 0xA0A: the name
  // length and the byte count; up to 26 the game count as well.
  for (size_t size : {10u, 26u, 13u, 266u, 2570u}) {
    SCOPED_TRACE(size);
    game::infos.clear();
    const std::string name(size, 'n');
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = uint8_t(i * 7);
    game::GetInfo(name).data = data;
    for (size_t i = 1; size <= 26 && i < size; ++i) game::GetInfo("x" + std::to_string(i));
    game::WriteSaveData();
    if (size == 10) {
      const std::string disk = ReadFile("save.dat");
      const std::string ten = std::string("\x0d\x0a\0\0\0", 5);
      EXPECT_EQ(disk.substr(golden::kHeader.size() + 2, 5), ten) << "game count";
      // The first game: its name length, the record's class info, cleared,
      // then the byte count.
      EXPECT_TRUE(Contains(disk, ten + name + std::string(3, '\0') + ten + std::string(4, '\0') +
                                     golden::Bytes(data)))
          << "name length and byte count";
    }
    game::infos.clear();
    ASSERT_TRUE(game::LoadSaveData());
    ASSERT_EQ(game::infos.size(), size <= 26 ? size : 1u);
    EXPECT_EQ(game::infos.at(name).data, data);
  }
}

TEST_F(SaveDataTest, ReadsAFileWrittenByTheOriginalProgram) {
  // Three games as the 32-bit program left them: a count of 3, "Blocks"
  // cleared with the bytes 0A 00 (its 0x0A stored as CR LF), "Invaders" never
  // saved, "rpg" with 10 bytes (a count stored as CR LF).
  std::string disk = golden::kHeader;
  disk += std::string(
      "\0\0"
      "\x03\0\0\0"
      "\0\0\0\0",
      10);
  disk += std::string(
      "\0\0"
      "\x06\0\0\0"
      "Blocks"
      "\0\0"
      "\x01"
      "\x02\0\0\0"
      "\0\0\0\0"
      "\x0d\x0a\0",
      26);
  disk += std::string(
      "\x08\0\0\0"
      "Invaders"
      "\0"
      "\0\0\0\0"
      "\0\0\0\0",
      21);
  disk += std::string(
      "\x03\0\0\0"
      "rpg"
      "\0"
      "\x0d\x0a\0\0\0"
      "\0\0\0\0"
      "0123456789",
      27);
  WriteFile("save.dat", disk);

  EXPECT_TRUE(game::ReadSaveFile());
  EXPECT_EQ(Kept(game::infos),
            (std::vector<Entry>{
                {"Blocks", true, {0x0a, 0x00}},
                {"Invaders", false, {}},
                {"rpg", false, Bytes({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'})}}));
  EXPECT_EQ(ReadLog(), std::string("セーブファイルのロードをしています...\r\n") + kStartLine +
                           kDecodedLine + "セーブファイルのロードに成功\r\n");

  // Written back unchanged.
  game::WriteSaveData();
  EXPECT_EQ(ReadFile("save.dat"), disk);
}

TEST_F(SaveDataTest, FirstRunWithoutASaveFile) {
  game::GetInfo("kept").cleared = true;
  EXPECT_FALSE(game::ReadSaveFile());
  EXPECT_EQ(ReadLog(), std::string("セーブファイルのロードをしています...\r\n") + kStartLine +
                           kOpenFailedLine);
  // An absent file leaves the map as it was.
  EXPECT_EQ(Kept(game::infos), (std::vector<Entry>{{"kept", true, {}}}));
}

TEST_F(SaveDataTest, ASaveFileThatIsAFolderCannotBeOpened) {
  std::filesystem::create_directory("save.dat");
  EXPECT_FALSE(game::LoadSaveData());
  EXPECT_EQ(ReadLog(), std::string(kStartLine) + kOpenFailedLine);
}

// A valid stored file whose last byte is not part of a CR LF.
std::string ValidDisk() {
  return game::ExpandLineFeeds(
      golden::Archive({{"a", true, {0x0a, 0x0d}}, {"b", false, {}}, {"c", false, {0x0a, 5}}}));
}

TEST_F(SaveDataTest, DamagedFilesAreLoggedAndLeaveAnEmptyMap) {
  std::string header = golden::kHeader;
  auto patched = [](std::string s, size_t at, const std::string& bytes) {
    return s.replace(at, bytes.size(), bytes);
  };
  const std::string one = golden::Archive({{"g", true, {1, 2}}});
  const size_t map = golden::kHeader.size();  // map class info
  const size_t record = map + 2 + 8 + 2 + 5;  // record class info
  struct Case {
    const char* what;
    std::string disk;
  };
  const std::vector<Case> cases = {
      {"empty file", ""},
      {"one byte", "\x16"},
      {"header only", header},
      {"other signature", patched(one, 4, "serialization::archivX")},
      {"signature length", patched(one, 0, golden::U32(0xffffffff))},
      {"library version 6", patched(one, 26, "\x06")},
      {"library version 17", patched(one, 26, "\x11")},
      {"library version 4", patched(one, 26, "\x04")},
      {"64-bit long", patched(one, 28, "\x08")},
      {"8-byte int", patched(one, 27, "\x08")},
      {"big-endian", patched(one, 31, golden::U32(0x01000000))},
      {"tracked map", patched(one, map, "\x01")},
      {"tracked record", patched(one, record, "\x01")},
      {"cleared 2", patched(one, record + 2, "\x02")},
      {"game count 2 of 1", patched(one, map + 2, golden::U32(2))},
      {"game count 4G", patched(one, map + 2, golden::U32(0xffffffff))},
      {"name length 4G", patched(one, map + 12, golden::U32(0xfffffff0))},
      {"byte count 4G", patched(one, record + 3, golden::U32(0xffffffff))},
      {"byte count 3 of 2", patched(one, record + 3, golden::U32(3))},
      {"text instead", "serialization::archive 5 4 4 4 8 1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Norvi::OpenLog("Log.txt");
    game::GetInfo("before").cleared = true;
    WriteFile("save.dat", game::ExpandLineFeeds(c.disk));
    EXPECT_FALSE(game::LoadSaveData());
    EXPECT_TRUE(game::infos.empty());
    const std::string log = ReadLog();
    EXPECT_EQ(log.rfind(kStartLine, 0), 0u) << log;
    EXPECT_TRUE(Contains(log, kDecodeFailedPrefix)) << log;
    EXPECT_FALSE(Contains(log, kDecodedLine)) << log;
  }
}

TEST_F(SaveDataTest, EveryTruncationOfAValidFileIsDamaged) {
  const std::string disk = ValidDisk();
  for (size_t size = 0; size < disk.size(); ++size) {
    WriteFile("save.dat", disk.substr(0, size));
    game::GetInfo("before");
    EXPECT_FALSE(game::LoadSaveData()) << size;
    EXPECT_TRUE(game::infos.empty()) << size;
  }
  WriteFile("save.dat", disk);
  EXPECT_TRUE(game::LoadSaveData());
  EXPECT_EQ(game::infos.size(), 3u);
}

TEST_F(SaveDataTest, RandomDamageNeverCrashes) {
  // Bounded fuzzing: flipped, inserted and dropped bytes in a valid file.
  std::mt19937 rng(20261214);
  const std::string disk = ValidDisk();
  for (int round = 0; round < 3000; ++round) {
    std::string s = disk;
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0:
          s[at] = char(rng());
          break;
        case 1:
          s.insert(s.begin() + at, char(rng()));
          break;
        default:
          s.erase(at, 1);
          break;
      }
    }
    game::InfoMap map;
    std::string reason;
    if (game::DecodeInfos(game::CollapseLineFeeds(s), map, reason)) {
      size_t total = 0;
      for (const auto& [key, record] : map) total += key.size() + record.data.size();
      EXPECT_LE(total, s.size());
    } else {
      EXPECT_TRUE(map.empty());
      EXPECT_FALSE(reason.empty());
    }
  }
}

TEST_F(SaveDataTest, RoundTripsThroughTheFile) {
  for (const MapCase& c : kMaps) {
    game::infos.clear();
    Fill(game::infos, c.entries);
    game::WriteSaveData();
    game::infos.clear();
    ASSERT_TRUE(game::LoadSaveData()) << c.what;
    EXPECT_EQ(Kept(game::infos), c.entries) << c.what;
  }
  // A large block of saved bytes.
  game::infos.clear();
  Bytes big(300000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t((i * 2654435761u) >> 13);
  game::GetInfo("big").data = big;
  game::WriteSaveData();
  game::infos.clear();
  ASSERT_TRUE(game::LoadSaveData());
  EXPECT_EQ(game::infos.at("big").data, big);
}

TEST_F(SaveDataTest, TwoGameExitsInOneRunKeepBothChanges) {
  game::GetInfo("first").cleared = true;
  game::WriteSaveData();
  game::GetInfo("second").data = {1, 2};
  game::WriteSaveData();
  game::infos.clear();
  ASSERT_TRUE(game::LoadSaveData());
  EXPECT_EQ(Kept(game::infos),
            (std::vector<Entry>{{"first", true, {}}, {"second", false, {1, 2}}}));
  EXPECT_FALSE(std::filesystem::exists("save.dat.tmp"));
}

TEST_F(SaveDataTest, ATemporaryFileThatCannotBeMadeFallsBackToWritingInPlace) {
  // A longer and then a shorter file than the one it replaces.
  game::GetInfo("old").data = Bytes(100, 7);
  game::WriteSaveData();
  struct stat before;
  ASSERT_EQ(stat("save.dat", &before), 0);

  // The temporary file cannot be made (here a folder has its name; in a
  // folder the user may not write, creating it fails).
  std::filesystem::create_directory("save.dat.tmp");
  for (const Bytes& data : {Bytes(300, 0x0a), Bytes{1}}) {
    game::GetInfo("old").data = data;
    game::WriteSaveData();
    EXPECT_EQ(ReadFile("save.dat"), game::ExpandLineFeeds(golden::Archive({{"old", false, data}})));
    struct stat after;
    ASSERT_EQ(stat("save.dat", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
  }
  EXPECT_TRUE(std::filesystem::is_directory("save.dat.tmp"));
  EXPECT_EQ(ReadLog(), "");  // the way taken is logged only when it fails
  game::infos.clear();
  ASSERT_TRUE(game::LoadSaveData());
  EXPECT_EQ(Kept(game::infos), (std::vector<Entry>{{"old", false, {1}}}));
}

TEST_F(SaveDataTest, WhenNeitherWayCanWriteBothAreLoggedAndTheMapStays) {
  // A link into a folder that does not exist: neither the temporary file
  // beside its target nor the target itself can be made.
  std::filesystem::create_symlink("missing/save.dat", "save.dat");
  game::GetInfo("g").data = {1};
  game::WriteSaveData();
  const std::string log = ReadLog();
  EXPECT_TRUE(Contains(log, std::string(kWriteFailedPrefix) + "(一時ファイル: No such file or directory / 上書き: "
                                                               "No such file or directory)"))
      << log;
  EXPECT_EQ(Kept(game::infos), (std::vector<Entry>{{"g", false, {1}}}));
  EXPECT_TRUE(std::filesystem::is_symlink("save.dat"));
  EXPECT_FALSE(std::filesystem::exists("missing"));
}

TEST_F(SaveDataTest, ASaveFileThatCannotBeReplacedIsLoggedAndLeftAlone) {
  std::filesystem::create_directories("save.dat/inside");
  game::GetInfo("g").cleared = true;
  game::WriteSaveData();
  EXPECT_TRUE(std::filesystem::is_directory("save.dat/inside"));
  EXPECT_FALSE(std::filesystem::exists("save.dat.tmp"));
  EXPECT_TRUE(Contains(ReadLog(), kWriteFailedPrefix));
  EXPECT_EQ(Kept(game::infos), (std::vector<Entry>{{"g", true, {}}}));
}

TEST_F(SaveDataTest, ADamagedFileIsReplacedAtTheNextWrite) {
  WriteFile("save.dat", "garbage");
  EXPECT_FALSE(game::ReadSaveFile());
  EXPECT_FALSE(Contains(ReadLog(), "セーブファイルのロードに成功"));
  game::GetInfo("g").data = {0x0a};
  game::WriteSaveData();
  EXPECT_EQ(ReadFile("save.dat.unreadable-1"), "garbage");
  game::infos.clear();
  ASSERT_TRUE(game::LoadSaveData());
  EXPECT_EQ(Kept(game::infos), (std::vector<Entry>{{"g", false, {0x0a}}}));
}

TEST_F(SaveDataTest, AGameKnownOnlyFromTheSaveFileKeepsItsName) {
  WriteFile("save.dat", game::ExpandLineFeeds(golden::Archive({{"gone", true, {}}})));
  ASSERT_TRUE(game::LoadSaveData());
  EXPECT_EQ(game::GetInfo("gone").name, "gone");
  // A name no one gave yet becomes a record of its own under that name.
  game::info& added = game::GetInfo("misspelt");
  EXPECT_EQ(added.name, "misspelt");
  EXPECT_FALSE(added.valid || added.cleared);
  EXPECT_EQ(&game::GetInfo("misspelt"), &added);
}

// ---- files that could not be read are kept ---------------------------------

const char* const kKeptLine = "読み込めなかったセーブデータを\"%s\"として残しました\r\n";

std::string KeptLine(const std::string& copy) {
  char line[256];
  std::snprintf(line, sizeof line, kKeptLine, copy.c_str());
  return line;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Files that the reader refuses as damaged, as players' files were found.
struct DamagedCase {
  const char* what;
  std::string disk;
};

std::vector<DamagedCase> DamagedFiles() {
  const std::string one = golden::Archive({{"g", true, {1, 0x0a, 2}}});
  auto patched = [](std::string s, size_t at, const std::string& bytes) { return s.replace(at, bytes.size(), bytes); };
  const size_t record = golden::kHeader.size() + 2 + 8 + 2 + 5;  // the record's class info
  return {
      {"empty", ""},
      {"truncated", game::ExpandLineFeeds(one).substr(0, 47)},
      {"library version 4", game::ExpandLineFeeds(patched(one, 26, "\x04"))},
      {"library version 17", game::ExpandLineFeeds(patched(one, 26, "\x11"))},
      {"cleared byte 2", game::ExpandLineFeeds(patched(one, record + 2, "\x02"))},
      {"64-bit sizes", game::ExpandLineFeeds(patched(one, 28, "\x08"))},
  };
}

TEST_F(SaveDataTest, AnUnreadableFileIsKeptAsideBeforeTheFirstWriteOverIt) {
  for (const DamagedCase& c : DamagedFiles()) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("save.dat");
    std::filesystem::remove("save.dat.unreadable-1");
    Norvi::OpenLog("Log.txt");
    game::infos.clear();
    WriteFile("save.dat", c.disk);
    ASSERT_FALSE(game::LoadSaveData());

    game::GetInfo("new").data = {5};
    game::WriteSaveData();
    EXPECT_EQ(ReadFile("save.dat.unreadable-1"), c.disk);
    EXPECT_EQ(ReadFile("save.dat"), game::ExpandLineFeeds(golden::Archive({{"new", false, {5}}})));
    std::string log = ReadLog();
    EXPECT_EQ(Count(log, "unreadable"), 1u) << log;
    EXPECT_TRUE(Contains(log, KeptLine("save.dat.unreadable-1"))) << log;

    // Only before the first write: the next one replaces the file.
    game::GetInfo("new").data = {6};
    game::WriteSaveData();
    EXPECT_FALSE(std::filesystem::exists("save.dat.unreadable-2"));
    EXPECT_EQ(ReadFile("save.dat.unreadable-1"), c.disk);
    EXPECT_EQ(ReadFile("save.dat"), game::ExpandLineFeeds(golden::Archive({{"new", false, {6}}})));
    EXPECT_EQ(Count(ReadLog(), "unreadable"), 1u);
  }
}

TEST_F(SaveDataTest, AnEarlierKeptCopyIsNeverReplaced) {
  WriteFile("save.dat.unreadable-1", "first");
  std::filesystem::create_directory("save.dat.unreadable-2");
  std::filesystem::create_symlink("nowhere", "save.dat.unreadable-3");
  WriteFile("save.dat", "damaged");
  ASSERT_FALSE(game::LoadSaveData());
  game::WriteSaveData();
  EXPECT_EQ(ReadFile("save.dat.unreadable-1"), "first");
  EXPECT_TRUE(std::filesystem::is_directory("save.dat.unreadable-2"));
  EXPECT_EQ(std::filesystem::read_symlink("save.dat.unreadable-3"), "nowhere");
  EXPECT_EQ(ReadFile("save.dat.unreadable-4"), "damaged");
  EXPECT_TRUE(Contains(ReadLog(), KeptLine("save.dat.unreadable-4")));
  EXPECT_TRUE(game::LoadSaveData());
}

TEST_F(SaveDataTest, AFileThatWasReadOrWasNotThereIsReplacedWithoutACopy) {
  game::GetInfo("g").cleared = true;
  ASSERT_FALSE(game::LoadSaveData());  // absent
  game::WriteSaveData();
  ASSERT_TRUE(game::LoadSaveData());
  game::WriteSaveData();
  // A damaged file that went away before the write: nothing to keep.
  WriteFile("save.dat", "damaged");
  ASSERT_FALSE(game::LoadSaveData());
  std::filesystem::remove("save.dat");
  game::WriteSaveData();
  for (const auto& entry : std::filesystem::directory_iterator("."))
    EXPECT_FALSE(Contains(entry.path().filename().string(), "unreadable")) << entry.path();
  EXPECT_FALSE(Contains(ReadLog(), "残しました"));
}

// ---- symbolic links ----------------------------------------------------------

struct LinkCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> links;  // name -> target, made in order
  std::string target;                                      // the file written
  bool targetExists;
};

TEST_F(SaveDataTest, ALinkNamedSaveDatIsWrittenThrough) {
  const std::string here = std::filesystem::current_path().string();
  const std::vector<LinkCase> cases = {
      {"relative, into a folder", {{"save.dat", "saves/real.dat"}}, "saves/real.dat", true},
      {"absolute", {{"save.dat", here + "/saves/real.dat"}}, "saves/real.dat", true},
      {"a chain of two", {{"saves/link.dat", "real.dat"}, {"save.dat", "saves/link.dat"}}, "saves/real.dat", true},
      {"up and down again", {{"save.dat", "saves/../saves/real.dat"}}, "saves/real.dat", true},
      {"to a file not made yet", {{"save.dat", "saves/real.dat"}}, "saves/real.dat", false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("saves");
    std::filesystem::remove("save.dat");
    std::filesystem::create_directory("saves");
    for (const auto& [name, target] : c.links) std::filesystem::create_symlink(target, name);
    game::infos.clear();
    if (c.targetExists) {
      WriteFile(c.target, game::ExpandLineFeeds(golden::Archive({{"old", true, {1}}})));
      ASSERT_TRUE(game::LoadSaveData());
    }
    game::GetInfo("new").data = {0x0a, 2};
    game::WriteSaveData();

    EXPECT_EQ(std::filesystem::read_symlink("save.dat"), c.links.back().second);
    std::vector<Entry> expected = {{"new", false, {0x0a, 2}}};
    if (c.targetExists) expected.push_back({"old", true, {1}});
    EXPECT_EQ(ReadFile(c.target), game::ExpandLineFeeds(golden::Archive(expected)));
    for (const char* dir : {".", "saves"})
      for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_FALSE(Contains(entry.path().filename().string(), ".tmp")) << entry.path();
    game::infos.clear();
    ASSERT_TRUE(game::LoadSaveData());
    EXPECT_EQ(Kept(game::infos), expected);
  }
  EXPECT_FALSE(Contains(ReadLog(), kWriteFailedPrefix));
}

TEST_F(SaveDataTest, ADamagedFileBehindALinkIsKeptBesideIt) {
  std::filesystem::create_directory("saves");
  std::filesystem::create_symlink("saves/real.dat", "save.dat");
  WriteFile("saves/real.dat", "damaged");
  ASSERT_FALSE(game::LoadSaveData());
  game::GetInfo("g").cleared = true;
  game::WriteSaveData();
  EXPECT_EQ(ReadFile("saves/real.dat.unreadable-1"), "damaged");
  EXPECT_TRUE(Contains(ReadLog(), KeptLine("saves/real.dat.unreadable-1")));
  EXPECT_TRUE(std::filesystem::is_symlink("save.dat"));
  ASSERT_TRUE(game::LoadSaveData());
  EXPECT_EQ(Kept(game::infos), (std::vector<Entry>{{"g", true, {}}}));
}

TEST_F(SaveDataTest, ALoopOfLinksIsLoggedAndNothingIsMade) {
  std::filesystem::create_symlink("other.dat", "save.dat");
  std::filesystem::create_symlink("save.dat", "other.dat");
  game::GetInfo("g").cleared = true;
  EXPECT_FALSE(game::LoadSaveData());
  game::WriteSaveData();
  EXPECT_TRUE(Contains(ReadLog(), std::string(kWriteFailedPrefix) + "(Too many levels of symbolic links)"));
  EXPECT_EQ(std::filesystem::read_symlink("save.dat"), "other.dat");
  EXPECT_EQ(std::filesystem::read_symlink("other.dat"), "save.dat");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 3);  // the links and the log
}

// ---- what is not a file ----------------------------------------------------

TEST_F(SaveDataTest, AFifoADeviceOrAFolderIsNeitherReadNorReplaced) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::function<bool()> unchanged;
  };
  const std::vector<Case> cases = {
      {"FIFO", [] { ASSERT_EQ(mkfifo("save.dat", 0644), 0); },
       [] { return std::filesystem::is_fifo("save.dat"); }},
      {"link to /dev/null", [] { std::filesystem::create_symlink("/dev/null", "save.dat"); },
       [] { return std::filesystem::read_symlink("save.dat") == "/dev/null"; }},
      {"link to /dev/zero", [] { std::filesystem::create_symlink("/dev/zero", "save.dat"); },
       [] { return std::filesystem::read_symlink("save.dat") == "/dev/zero"; }},
      {"folder", [] { std::filesystem::create_directories("save.dat/inside"); },
       [] { return std::filesystem::is_directory("save.dat/inside"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("save.dat");
    Norvi::OpenLog("Log.txt");
    c.make();
    game::GetInfo("g").cleared = true;
    EXPECT_FALSE(game::LoadSaveData());  // at once: a FIFO without a writer never blocks
    EXPECT_EQ(ReadLog(), std::string(kStartLine) + kOpenFailedLine);
    EXPECT_EQ(Kept(game::infos), (std::vector<Entry>{{"g", true, {}}}));
    game::WriteSaveData();
    EXPECT_TRUE(Contains(ReadLog(), kWriteFailedPrefix));
    EXPECT_TRUE(c.unchanged());
    EXPECT_FALSE(std::filesystem::exists("save.dat.tmp"));
    EXPECT_FALSE(std::filesystem::exists("save.dat.unreadable-1"));
  }
}

// ---- bounds ------------------------------------------------------------------

TEST_F(SaveDataTest, StoredSizeIsTheSizeOnDisk) {
  std::vector<MapCase> maps = kMaps;
  maps.push_back({"line feeds everywhere", {{"\n", true, Bytes(300, 0x0a)}, {"\n\n", false, Bytes(10, 1)}}});
  for (const MapCase& c : maps) {
    game::InfoMap map;
    Fill(map, c.entries);
    EXPECT_EQ(game::StoredSize(map), game::ExpandLineFeeds(game::EncodeInfos(map)).size()) << c.what;
  }
}

TEST_F(SaveDataTest, AFileLargerThanTheBoundIsNotReadAndIsKept) {
  // A valid archive padded to the bound loads (the reader stops after the
  // last entry); one byte more is refused before anything is read.
  const std::string disk = game::ExpandLineFeeds(golden::Archive({{"g", true, {1}}}));
  for (size_t size : {game::kMaxSaveFileBytes, game::kMaxSaveFileBytes + 1}) {
    SCOPED_TRACE(size);
    Norvi::OpenLog("Log.txt");
    WriteFile("save.dat", disk);
    ASSERT_EQ(truncate("save.dat", off_t(size)), 0);
    const bool fits = size <= game::kMaxSaveFileBytes;
    EXPECT_EQ(game::LoadSaveData(), fits);
    EXPECT_EQ(Contains(ReadLog(), std::string(kDecodeFailedPrefix) + "(the file exceeds 64 MiB)"), !fits);
  }
  game::GetInfo("new").cleared = true;
  game::WriteSaveData();
  EXPECT_EQ(std::filesystem::file_size("save.dat.unreadable-1"), game::kMaxSaveFileBytes + 1);
  EXPECT_EQ(ReadFile("save.dat"), game::ExpandLineFeeds(golden::Archive({{"new", true, {}}})));
}

TEST_F(SaveDataTest, AGameWithMoreSavedBytesThanTheBoundIsRefused) {
  for (size_t size : {game::kMaxGameDataBytes, game::kMaxGameDataBytes + 1}) {
    SCOPED_TRACE(size);
    // The archive of one game without bytes, then its count and bytes.
    std::string archive = golden::Archive({{"g", false, {}}});
    archive.replace(archive.size() - 8, 4, golden::U32(uint32_t(size)));
    archive.append(size, 'x');
    game::InfoMap map;
    std::string reason;
    const bool fits = size <= game::kMaxGameDataBytes;
    EXPECT_EQ(game::DecodeInfos(archive, map, reason), fits);
    EXPECT_EQ(map.size(), fits ? 1u : 0u);
    EXPECT_EQ(reason, fits ? "" : "a game's saved bytes exceed 32 MiB");
  }
}

TEST_F(SaveDataTest, AMapLargerThanTheBoundIsNotWrittenAndTheFileStays) {
  // Two games near their own bound; the second's size is brought to
  // exactly the file's bound, then one byte past it.
  game::GetInfo("a").data.assign(game::kMaxGameDataBytes, 'a');
  game::info& b = game::GetInfo("b");
  b.data.assign(game::kMaxSaveFileBytes - game::kMaxGameDataBytes - 200, 'b');
  for (int round = 0; round < 3 && game::StoredSize(game::infos) < game::kMaxSaveFileBytes; ++round)
    b.data.resize(b.data.size() + game::kMaxSaveFileBytes - game::StoredSize(game::infos), 'b');
  ASSERT_EQ(game::StoredSize(game::infos), game::kMaxSaveFileBytes);
  game::WriteSaveData();
  EXPECT_EQ(std::filesystem::file_size("save.dat"), game::kMaxSaveFileBytes);
  EXPECT_EQ(ReadLog(), "");

  b.data.push_back(0x0a);  // two bytes more on disk
  const std::string written = ReadFile("save.dat");
  game::WriteSaveData();
  EXPECT_EQ(ReadFile("save.dat"), written);
  EXPECT_TRUE(Contains(ReadLog(), std::string(kWriteFailedPrefix) + "(" +
                                      std::to_string(game::kMaxSaveFileBytes + 2) + " バイトは上限の " +
                                      std::to_string(game::kMaxSaveFileBytes) + " バイトを超えます)"));
  game::infos.clear();
  ASSERT_TRUE(game::LoadSaveData());
  EXPECT_EQ(game::infos.at("b").data.back(), 'b');
}

// ---- a process that ends in the middle of a write -------------------------

// The files in the state folder's "norvi", by name.
std::vector<std::string> Copies() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("state/norvi", ec))
    names.push_back(entry.path().filename().string());
  return names;
}

int g_stepsLeft = 0;

// Writes the map in a child process that is killed (SIGKILL) right after
// the step-th step of the write that changes the disk, counted from 0, or
// after the first step named `name` when one is given. True when it was
// killed; false when the write has fewer steps and went through.
bool WriteKilledAfter(int step, const char* name = nullptr) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    g_stepsLeft = step;
    static const char* s_name;
    s_name = name;
    norvi::seams::AfterSaveStep hook([](const char* done) {
      if (s_name ? std::strcmp(done, s_name) == 0 : g_stepsLeft-- == 0) raise(SIGKILL);
    });
    game::WriteSaveData();
    _exit(0);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return false;
}

TEST_F(SaveDataTest, AProcessKilledAtAnyStepOfAWriteLeavesTheOldOrTheNewSave) {
  // Files are written in pieces of 256 KiB: these take several. Same-sized
  // saves of other bytes: a file half written with the new ones still
  // decodes, as neither.
  const Bytes big(700000, 'b'), small(300000, 's'), same1(500000, '1'), same2(500000, '2');
  struct Case {
    const char* what;
    Bytes before, after;
    bool inPlace;  // the temporary file cannot be made
  };
  const std::vector<Case> cases = {
      {"by rename", small, big, false},
      {"larger, in place", small, big, true},
      {"smaller, in place", big, small, true},
      {"same size, in place", same1, same2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Entry> before = {{"g", true, c.before}, {"h", false, {1}}};
    const std::vector<Entry> after = {{"g", true, c.after}, {"h", false, {1}}};
    const std::string beforeDisk = game::ExpandLineFeeds(golden::Archive(before));
    const std::string afterDisk = game::ExpandLineFeeds(golden::Archive(after));
    bool wentThrough = false, sawOld = false, sawHalfWritten = false;
    for (int step = 0; !wentThrough; ++step) {
      SCOPED_TRACE(step);
      ASSERT_LT(step, 100);
      std::filesystem::remove_all("save.dat.tmp");
      std::filesystem::remove_all("state");
      WriteFile("save.dat", beforeDisk);
      if (c.inPlace) std::filesystem::create_directory("save.dat.tmp");
      Norvi::OpenLog("Log.txt");
      // A start, then a game exit with the new bytes that is cut short.
      ASSERT_TRUE(game::LoadSaveData());
      game::infos.clear();
      Fill(game::infos, after);
      wentThrough = !WriteKilledAfter(step);

      const std::string disk = ReadFile("save.dat");
      sawHalfWritten |= disk != beforeDisk && disk != afterDisk;
      game::infos.clear();
      ASSERT_TRUE(game::LoadSaveData()) << ReadLog();
      const std::vector<Entry> loaded = Kept(game::infos);
      EXPECT_TRUE(loaded == before || loaded == after) << "neither the old nor the new save";
      sawOld |= loaded == before;
      if (wentThrough) {
        EXPECT_EQ(loaded, after);
        EXPECT_EQ(disk, afterDisk);
        EXPECT_TRUE(Copies().empty());
      }

      // The next write goes through whatever the last one left.
      game::GetInfo("h").data = {2};
      game::WriteSaveData();
      std::vector<Entry> next = loaded;
      next[1].data = {2};
      EXPECT_EQ(ReadFile("save.dat"), game::ExpandLineFeeds(golden::Archive(next)));
      EXPECT_TRUE(Copies().empty()) << Copies()[0];
      EXPECT_FALSE(Contains(ReadLog(), kWriteFailedPrefix)) << ReadLog();
    }
    EXPECT_TRUE(sawOld);
    // In place, some kills leave the file itself half written.
    EXPECT_EQ(sawHalfWritten, c.inPlace);
  }
}

TEST_F(SaveDataTest, AKillDuringARewriteThatFollowsAnInterruptedOneStillKeepsTheSave) {
  const std::vector<Entry> first = {{"g", true, Bytes(600000, 'a')}};
  WriteFile("save.dat", game::ExpandLineFeeds(golden::Archive(first)));
  std::filesystem::create_directory("save.dat.tmp");
  ASSERT_TRUE(game::LoadSaveData());
  // Killed in the middle of rewriting the file itself, twice in a row,
  // each time with other bytes: every start reads the first save.
  for (char fill : {'b', 'c'}) {
    game::GetInfo("g").data.assign(400000, uint8_t(fill));
    ASSERT_TRUE(WriteKilledAfter(0, "in place: written"));
    game::infos.clear();
    Norvi::OpenLog("Log.txt");
    ASSERT_TRUE(game::LoadSaveData());
    EXPECT_EQ(Kept(game::infos), first);
    ASSERT_EQ(Copies().size(), 1u);
    const std::string log = ReadLog();
    EXPECT_TRUE(Contains(log, "セーブデータの書き換えが途中で終わっていたため、控え\"" +
                                  (std::filesystem::current_path() / "state/norvi" / Copies()[0]).string() +
                                  "\"から読み込みます\r\n"))
        << log;
    EXPECT_TRUE(Contains(log, kDecodedLine)) << log;
  }
  // Then one that goes through.
  game::GetInfo("g").data = {9};
  game::WriteSaveData();
  EXPECT_TRUE(Copies().empty());
  game::infos.clear();
  ASSERT_TRUE(game::LoadSaveData());
  EXPECT_EQ(Kept(game::infos), (std::vector<Entry>{{"g", true, {9}}}));
}

TEST_F(SaveDataTest, TheCopyGoesToTheUsersStateFolder) {
  const std::string here = std::filesystem::current_path().string();
  std::filesystem::create_directories("home");
  struct Case {
    const char* what;
    std::optional<std::string> stateHome;  // XDG_STATE_HOME; none: unset
    std::string folder;                    // where "norvi" is expected
  };
  const std::vector<Case> cases = {
      {"XDG_STATE_HOME", here + "/xdg", here + "/xdg"},
      {"a relative XDG_STATE_HOME is ignored", "xdg", here + "/home/.local/state"},
      {"no XDG_STATE_HOME", std::nullopt, here + "/home/.local/state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("save.dat.tmp");
    std::filesystem::remove_all(c.folder);
    norvitest::ScopedEnv xdg("XDG_STATE_HOME", c.stateHome ? c.stateHome->c_str() : nullptr);
    norvitest::ScopedEnv home("HOME", here + "/home");
    game::infos.clear();
    game::GetInfo("g").data = {1};
    game::WriteSaveData();
    std::filesystem::create_directory("save.dat.tmp");
    ASSERT_TRUE(game::LoadSaveData());
    game::GetInfo("g").data = {2};
    ASSERT_TRUE(WriteKilledAfter(0, "in place: written"));

    // One copy, private to the user, named after the game folder.
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(c.folder + "/norvi")) copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u);
    const std::string name = copies[0].filename().string();
    const std::string folderName = std::filesystem::path(here).filename().string();
    EXPECT_EQ(name.rfind(folderName + "-", 0), 0u) << name;
    EXPECT_EQ(name.size(), folderName.size() + 1 + 16 + 4) << name;
    EXPECT_EQ(std::filesystem::status(copies[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::filesystem::status(c.folder + "/norvi").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(ReadFile(copies[0]), game::ExpandLineFeeds(golden::Archive({{"g", false, {1}}})));
    game::infos.clear();
    ASSERT_TRUE(game::LoadSaveData());
    EXPECT_EQ(Kept(game::infos), (std::vector<Entry>{{"g", false, {1}}}));
    game::WriteSaveData();
    EXPECT_FALSE(std::filesystem::exists(copies[0]));
  }
}

TEST_F(SaveDataTest, WithoutAPlaceForTheCopyTheFileIsNotRewrittenInPlace) {
  const std::string disk = game::ExpandLineFeeds(golden::Archive({{"g", true, {1}}}));
  WriteFile("save.dat", disk);
  WriteFile("blocker", "a file where a folder would be");
  std::filesystem::create_directory("save.dat.tmp");
  ASSERT_TRUE(game::LoadSaveData());
  {
    norvitest::ScopedEnv xdg("XDG_STATE_HOME", (std::filesystem::current_path() / "blocker/state").string());
    game::GetInfo("g").data = {2};
    game::WriteSaveData();
  }
  EXPECT_EQ(ReadFile("save.dat"), disk);
  EXPECT_TRUE(Contains(ReadLog(), std::string(kWriteFailedPrefix) +
                                      "(一時ファイル: Is a directory / 上書き前の控え: Not a directory)"))
      << ReadLog();
  // With the state folder back, the next write goes through.
  game::WriteSaveData();
  game::infos.clear();
  ASSERT_TRUE(game::LoadSaveData());
  EXPECT_EQ(Kept(game::infos), (std::vector<Entry>{{"g", true, {2}}}));
}

TEST_F(SaveDataTest, ACopyThatCannotBeReadIsLoggedAndTheFileIsReadAsUsual) {
  const std::vector<Entry> saved = {{"g", true, {1}}};
  WriteFile("save.dat", game::ExpandLineFeeds(golden::Archive(saved)));
  std::filesystem::create_directory("save.dat.tmp");
  ASSERT_TRUE(game::LoadSaveData());
  game::GetInfo("g").data = {2};
  ASSERT_TRUE(WriteKilledAfter(0, "in place: cut"));
  ASSERT_EQ(Copies().size(), 1u);
  const std::string copy = "state/norvi/" + Copies()[0];
  WriteFile(copy, "damaged");
  Norvi::OpenLog("Log.txt");
  game::infos.clear();
  ASSERT_TRUE(game::LoadSaveData());
  EXPECT_EQ(Kept(game::infos), (std::vector<Entry>{{"g", true, {2}}}));
  EXPECT_TRUE(Contains(ReadLog(), "セーブデータの控え\"" + (std::filesystem::current_path() / copy).string() +
                                      "\"を読み込めませんでした(invalid signature)\r\n"))
      << ReadLog();
  // The next rewrite makes the copy anew from the file, and removes it.
  game::GetInfo("g").data = {3};
  ASSERT_TRUE(WriteKilledAfter(0, "in place: written"));
  EXPECT_EQ(ReadFile(copy), game::ExpandLineFeeds(golden::Archive({{"g", true, {2}}})));
}

// ---- a rewrite in place that ends early ----------------------------------

// Runs `body` in a child process, which ends with the code it returns;
// 128 + the signal when one ended it.
int InChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  return close(fd) == 0 && ok;
}

// In a child process: a file system of `bytes` takes the working
// directory's place, in a user namespace of the process's own (no
// privilege needed where the kernel allows them). `beneath` names the
// directory on the disk below it. False when the kernel refuses.
bool MountSmallFileSystem(size_t bytes, std::string& beneath) {
  const std::string here = std::filesystem::current_path().string();
  const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
  const int disk = open(".", O_PATH | O_DIRECTORY);
  if (disk < 0 || unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  if (!WriteProcFile("/proc/self/setgroups", "deny") || !WriteProcFile("/proc/self/uid_map", "0 " + uid + " 1") ||
      !WriteProcFile("/proc/self/gid_map", "0 " + gid + " 1"))
    return false;
  const std::string size = "size=" + std::to_string(bytes);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("norvi-test", here.c_str(), "tmpfs", 0, size.c_str()) != 0 || chdir(here.c_str()) != 0)
    return false;
  beneath = "/proc/self/fd/" + std::to_string(disk);
  return true;
}

// In a child process: the save file, and the folder where the temporary
// file would go, are copied onto a file system with room for the file and
// two pages more. The run log and the state folder stay on the disk
// beneath, whose path is returned; empty on failure.
std::string EnterFullFileSystem() {
  const std::string save = ReadFile("save.dat");
  std::string beneath;
  if (!MountSmallFileSystem(save.size() + 8192, beneath)) return {};
  WriteFile("save.dat", save);
  std::error_code ec;
  if (ReadFile("save.dat") != save || !std::filesystem::create_directory("save.dat.tmp", ec)) return {};
  setenv("XDG_STATE_HOME", (beneath + "/state").c_str(), 1);
  Norvi::OpenLog(beneath + "/Log.txt");
  return beneath;
}

TEST_F(SaveDataTest, ACopyOutlivesARewriteOnlyWhenTheFileNoLongerHoldsItsSave) {
  const std::vector<Entry> before = {{"g", true, Bytes(20000, 'o')}};
  // More than one 256 KiB piece of writing.
  const std::vector<Entry> after = {{"g", true, Bytes(300000, 'n')}};
  const std::string beforeDisk = game::ExpandLineFeeds(golden::Archive(before));
  const std::string here = std::filesystem::current_path().string();

  // A full disk refuses the room, on a small file system of the test's own
  // where the kernel lets it make one; elsewhere the room step fails as
  // it would there.
  const bool smallFileSystems = InChild([] {
    std::string beneath;
    return MountSmallFileSystem(4096, beneath) ? 0 : 1;
  }) == 0;
  const auto writeOnFullDisk = [smallFileSystems] {
    if (!smallFileSystems) {
      norvi::seams::FailSaveStep full(
          [](const char* step) { return std::strcmp(step, "in place: room") ? 0 : ENOSPC; });
      game::WriteSaveData();
      return;
    }
    EXPECT_EQ(InChild([] {
                const std::string beneath = EnterFullFileSystem();
                if (beneath.empty()) return 2;
                game::WriteSaveData();
                // What the write left, back on the disk for the checks.
                WriteFile(beneath + "/save.dat", ReadFile("save.dat"));
                return 0;
              }),
              0);
  };
  const char* const noRoom = "一時ファイル: Is a directory / 上書き: No space left on device";

  struct Case {
    const char* what;
    std::function<void()> end;  // ends the rewrite of `before` as `after`
    const char* failure;        // the write's failure line; null: none
    bool fileChanged;           // save.dat no longer holds `before`
    bool copyLeft;              // the copy made for the rewrite is there
    bool cutShort;              // the next start reads the copy, with a line
  };
  const std::vector<Case> cases = {
      {"refused for want of room", writeOnFullDisk, noRoom, false, false, false},
      {"refused for want of room while the copy of a cut-short rewrite is held",
       [&] {
         ASSERT_TRUE(WriteKilledAfter(0, "in place: written"));
         game::infos.clear();
         ASSERT_TRUE(game::LoadSaveData());
         Fill(game::infos, after);
         writeOnFullDisk();
       },
       noRoom, true, true, true},
      {"stopped by the file size limit after its first bytes",
       [] {
         EXPECT_EQ(InChild([] {
                     std::signal(SIGXFSZ, SIG_IGN);
                     const rlimit limit{100000, 100000};
                     if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
                     game::WriteSaveData();
                     return 0;
                   }),
                   0);
       },
       "一時ファイル: Is a directory / 上書き: File too large", true, true, true},
      {"killed once the copy was made, before the file changed",
       [] { ASSERT_TRUE(WriteKilledAfter(0, "copy: renamed")); }, nullptr, false, true, false},
      {"killed in the middle of the new bytes", [] { ASSERT_TRUE(WriteKilledAfter(0, "in place: written")); },
       nullptr, true, true, true},
      // A decoding file may be a mix of the two saves: a rewrite has gone
      // through only once its copy is gone.
      {"killed once the new save was whole, before its copy was removed",
       [] { ASSERT_TRUE(WriteKilledAfter(0, "in place: synced")); }, nullptr, true, true, true},
  };
  std::filesystem::create_directory("save.dat.tmp");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (smallFileSystems ? "" : " (no small file system: the room step fails)"));
    std::filesystem::remove_all("state");
    WriteFile("save.dat", beforeDisk);
    game::infos.clear();
    ASSERT_TRUE(game::LoadSaveData());
    game::infos.clear();
    Fill(game::infos, after);
    Norvi::OpenLog("Log.txt");
    c.end();

    const std::string log = ReadLog();
    EXPECT_EQ(Contains(log, kWriteFailedPrefix), c.failure != nullptr) << log;
    if (c.failure) {
      EXPECT_TRUE(Contains(log, std::string(kWriteFailedPrefix) + "(" + c.failure + ")\r\n")) << log;
    }
    EXPECT_FALSE(Contains(log, "を消せませんでした")) << log;
    EXPECT_EQ(ReadFile("save.dat") != beforeDisk, c.fileChanged);
    EXPECT_EQ(Copies().size(), c.copyLeft ? 1u : 0u);
    std::string cutShortLine;
    if (c.copyLeft && Copies().size() == 1) {
      EXPECT_EQ(ReadFile("state/norvi/" + Copies()[0]), beforeDisk);
      cutShortLine = "セーブデータの書き換えが途中で終わっていたため、控え\"" + here + "/state/norvi/" + Copies()[0] +
                     "\"から読み込みます\r\n";
    }

    // The next start reads the save from before the rewrite, from the
    // copy only when the file is no longer that save.
    Norvi::OpenLog("Log.txt");
    game::infos.clear();
    ASSERT_TRUE(game::LoadSaveData());
    EXPECT_EQ(Kept(game::infos), before);
    EXPECT_EQ(ReadLog(), kStartLine + (c.cutShort ? cutShortLine : "") + kDecodedLine);
    EXPECT_EQ(Copies().size(), c.cutShort ? 1u : 0u);
    // And its game exit writes that save back.
    game::WriteSaveData();
    EXPECT_EQ(ReadFile("save.dat"), beforeDisk);
    EXPECT_TRUE(Copies().empty());
  }
}

}  // namespace
