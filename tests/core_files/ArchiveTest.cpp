// The archive manager over hand-built archives.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/ArchiveManager.h"
#include "core/Norvi.h"
#include "core/Scramble.h"
#include "tests/core/TestSupport.h"

namespace {

// Offset is relative to the start of the data block: ReadsTheIndex shows offset 0 mapped to the
// first byte after the index.
struct Entry {
  std::string name;  // up to 256 bytes; 256 means no terminating zero
  uint32_t offset;
  uint32_t size;
};

// Little endian: 0x01020304 is written as 04 03 02 01.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The layout written out by hand: count, 264-byte entries, data; scrambled.
std::string BuildArchive(uint32_t count, const std::vector<Entry>& entries, const std::string& data) {
  std::string out;
  PutU32(out, count);
  for (const Entry& e : entries) {
    std::string name = e.name;
    // Pads the name to 256 bytes with zeros. A 256-byte name keeps no terminator, and a longer one
    // is cut, so each entry takes 256 + 4 + 4 = 264 bytes.
    name.resize(256, '\0');
    out += name;
    PutU32(out, e.offset);
    PutU32(out, e.size);
  }
  out += data;
  // Every byte, count and index included, is XORed with kScrambleMask, so the manager must
  // unscramble the whole file.
  for (char& c : out) c = static_cast<char>(c ^ kScrambleMask);
  return out;
}

// trunc makes each write replace the whole file, which the malformed and fuzz tests rely on when
// they reuse a path.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The log is compared as raw bytes, so expected text is converted to Shift-JIS first.
std::string Log(const std::string& utf8) { return platform::ToSjisFromUtf8(utf8); }

class ArchiveTest : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  ArchiveManager archive;
  void SetUp() override {
    Norvi::OpenLog("Log.txt");
    // "dir\a.txt" at data offset 5 ("hello"), "b.bin" at 0 ("12345"), "empty" of size 0.
    WriteFile("good.arc", BuildArchive(3, {{"dir\\a.txt", 5, 5}, {"b.bin", 0, 5}, {"empty", 10, 0}},
                                       "12345hello"));
  }
  // Copies the bytes out and frees the buffer through the manager, so each case leaves nothing
  // allocated.
  std::string Get(const std::string& path) {
    uint8_t* buffer = nullptr;
    const uint32_t size = archive.GetFile(path, &buffer);
    std::string s(reinterpret_cast<const char*>(buffer), size);
    ArchiveManager::FreeFile(buffer);
    return s;
  }
};

// The index takes 4 + 264 × 3 = 796 bytes, so stored offsets become absolute: "dir\a.txt" at data
// offset 5 is read from 801. A clean load writes no log line.
TEST_F(ArchiveTest, ReadsTheIndex) {
  ASSERT_TRUE(archive.Load("good.arc"));
  EXPECT_EQ(archive.GetCount(), 3u);
  EXPECT_EQ(archive.GetHeaderSize(), 4u + 264u * 3);
  EXPECT_EQ(archive.GetArchiveName(), "good.arc");
  ASSERT_EQ(archive.GetEntries().size(), 3u);
  EXPECT_STREQ(archive.GetEntries()[0].name, "dir\\a.txt");
  EXPECT_EQ(archive.GetEntries()[0].offset, 796u + 5);
  EXPECT_EQ(archive.GetEntries()[1].offset, 796u);  // offset 0: right after the index
  EXPECT_EQ(archive.GetEntries()[1].size, 5u);
  EXPECT_EQ(Get("dir\\a.txt"), "hello");
  EXPECT_EQ(Get("b.bin"), "12345");
  EXPECT_EQ(test::ReadBytes("Log.txt"), "");
}

// GetFile turns forward slashes into backslashes and drops leading "./", ".\" and separators.
// Matching stays exact: case matters, there are no partial matches, a trailing separator or empty
// path fails, and ".." is not resolved. The zero-size entry yields nothing, and none of these
// lookups logs anything.
TEST_F(ArchiveTest, LookupsAreNormalisedAndExact) {
  ASSERT_TRUE(archive.Load("good.arc"));
  struct Case {
    const char* path;
    const char* bytes;
  } cases[] = {
      {"dir\\a.txt", "hello"},  {"dir/a.txt", "hello"}, {".\\dir\\a.txt", "hello"}, {"./dir/a.txt", "hello"},
      {"\\\\dir\\a.txt", "hello"}, {"/b.bin", "12345"},  {"DIR\\a.txt", ""},         {"dir\\a", ""},
      {"dir\\a.txt\\", ""},      {"", ""},               {"empty", ""},             {"..\\b.bin", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.path), c.bytes) << c.path;
  // Any non-null start value shows that GetFile writes null for a zero-size entry.
  uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
  EXPECT_EQ(archive.GetFile("empty", &buffer), 0u);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(test::ReadBytes("Log.txt"), "");
}

// GetFileInfo takes the path without normalising it: the backslash path gives size 5 and absolute
// offset 801, while the slash form is not found and is logged.
TEST_F(ArchiveTest, FileInfoTakesThePathAsItIs) {
  ASSERT_TRUE(archive.Load("good.arc"));
  uint32_t offset = 0;
  EXPECT_EQ(archive.GetFileInfo("dir\\a.txt", &offset), 5u);
  EXPECT_EQ(offset, 801u);
  EXPECT_EQ(archive.GetFileInfo("dir/a.txt", &offset), 0u);
  EXPECT_EQ(test::ReadBytes("Log.txt"), Log("#アーカイブ内にファイルが存在しません(FileName:dir/a.txt)\r\n"));
}

// A zero count gives a 4-byte header and an index with no entries.
TEST_F(ArchiveTest, EmptyArchiveLoadsAndFindsNothing) {
  WriteFile("empty.arc", BuildArchive(0, {}, ""));
  ASSERT_TRUE(archive.Load("empty.arc"));
  EXPECT_EQ(archive.GetCount(), 0u);
  EXPECT_EQ(archive.GetHeaderSize(), 4u);
  EXPECT_EQ(Get("b.bin"), "");
}

// A failed load leaves the earlier archive's name and index in use.
TEST_F(ArchiveTest, MissingArchiveKeepsTheIndex) {
  ASSERT_TRUE(archive.Load("good.arc"));
  EXPECT_FALSE(archive.Load("none.arc"));
  EXPECT_EQ(test::ReadBytes("Log.txt"), Log("#アーカイブファイルの読み込みに失敗しました(FileName:none.arc)\r\n"));
  EXPECT_EQ(archive.GetArchiveName(), "good.arc");
  EXPECT_EQ(Get("b.bin"), "12345");
}

// Entries of the first archive are gone after the second load.
TEST_F(ArchiveTest, ASecondLoadReplacesTheIndex) {
  WriteFile("second.arc", BuildArchive(1, {{"c.txt", 0, 3}}, "abc"));
  ASSERT_TRUE(archive.Load("good.arc"));
  ASSERT_TRUE(archive.Load("second.arc"));
  EXPECT_EQ(archive.GetCount(), 1u);
  EXPECT_EQ(archive.GetEntries().size(), 1u);
  EXPECT_EQ(Get("c.txt"), "abc");
  EXPECT_EQ(Get("b.bin"), "");
}

// A count whose index runs past the file fails, and so does a count large enough to overflow 32
// bits. 100 bytes cut the first 268-byte entry short. Offset 1 with size 3 ends at 4 in 3 bytes of
// data. 0xFFFFFFF0 + 0x20 wraps past 2^32, and a 256-byte name has no zero. Each case must fail,
// log the format error, and keep good.arc loaded.
TEST_F(ArchiveTest, MalformedArchivesAreRefusedCleanly) {
  const std::string good = BuildArchive(1, {{"a", 0, 3}}, "abc");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"short count", good.substr(0, 2)},
      {"count past the file", BuildArchive(2, {{"a", 0, 3}}, "abc")},
      {"huge count", BuildArchive(0xFFFFFFFFu, {{"a", 0, 3}}, "abc")},
      {"cut entry", good.substr(0, 100)},
      {"data past the file", BuildArchive(1, {{"a", 1, 3}}, "abc")},
      {"size past the file", BuildArchive(1, {{"a", 0, 0xFFFFFFFFu}}, "abc")},
      {"offset wraps", BuildArchive(1, {{"a", 0xFFFFFFF0u, 0x20}}, "abc")},
      {"name without zero", BuildArchive(1, {{std::string(256, 'n'), 0, 3}}, "abc")},
  };
  ASSERT_TRUE(archive.Load("good.arc"));
  for (const Case& c : cases) {
    WriteFile("bad.arc", c.bytes);
    // Reopening the log before each case leaves only that case's line to compare.
    Norvi::OpenLog("Log.txt");
    EXPECT_FALSE(archive.Load("bad.arc")) << c.what;
    EXPECT_EQ(test::ReadBytes("Log.txt"), Log("#アーカイブファイルの形式が不正です(FileName:bad.arc)\r\n")) << c.what;
    EXPECT_EQ(archive.GetArchiveName(), "good.arc") << c.what;
    EXPECT_EQ(archive.GetCount(), 3u) << c.what;
  }
  // A name of 255 bytes and an entry ending at the file's end are fine.
  WriteFile("edge.arc", BuildArchive(1, {{std::string(255, 'n'), 0, 3}}, "abc"));
  ASSERT_TRUE(archive.Load("edge.arc"));
  EXPECT_EQ(Get(std::string(255, 'n')), "abc");
}

// The file is cut after loading, and GetFile checks sizes at lookup time. It had 806 bytes and now
// has 803: "dir\a.txt" at 801..806 no longer fits, while "b.bin" at 796..801 still does.
TEST_F(ArchiveTest, AnArchiveThatShrankGivesNothing) {
  ASSERT_TRUE(archive.Load("good.arc"));
  std::string bytes = test::ReadBytes("good.arc");
  WriteFile("good.arc", bytes.substr(0, bytes.size() - 3));
  EXPECT_EQ(Get("dir\\a.txt"), "");
  EXPECT_EQ(Get("b.bin"), "12345");
}

// Random damage to a valid archive: a load either fails or gives entries
// that lie inside the file (the sanitizers watch every read).
TEST_F(ArchiveTest, DamagedArchivesNeverReadOutside) {
  // The same valid archive is the starting point of each round.
  const std::string good = test::ReadBytes("good.arc");
  std::mt19937 rng(20261214);
  // Each round overwrites 1 to 6 random bytes and, in one round out of four, also truncates the
  // file to a shorter random length.
  for (int round = 0; round < 400; ++round) {
    std::string bytes = good;
    const int flips = 1 + int(rng() % 6);
    for (int i = 0; i < flips; ++i) {
      const size_t at = rng() % bytes.size();
      bytes[at] = static_cast<char>(rng());
    }
    if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    WriteFile("fuzz.arc", bytes);
    ArchiveManager fresh;
    // Failing to load is an accepted outcome; only archives that load are checked further.
    if (!fresh.Load("fuzz.arc")) continue;
    for (const NRV_ARCHIVEDATA& e : fresh.GetEntries()) {
      // The sum is taken in 64 bits so an entry whose offset plus size wraps in 32 bits cannot
      // pass the check.
      EXPECT_LE(uint64_t(e.offset) + e.size, bytes.size());
      // Each accepted name must end inside its field, so lookups by that name stay within the
      // entry.
      EXPECT_NE(std::memchr(e.name, 0, sizeof e.name), nullptr);
      uint8_t* buffer = nullptr;
      const uint32_t size = fresh.GetFile(e.name, &buffer);
      ArchiveManager::FreeFile(buffer);
      // No read may return more bytes than the damaged file holds.
      EXPECT_LE(size, bytes.size());
    }
  }
}

}  // namespace
