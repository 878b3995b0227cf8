#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/text.h"

namespace {

TEST(TextTest, ConvertsBetweenCp932AndUtf8) {
  struct Row {
    const char* sjis;
    const char* utf8;
  } rows[] = {
      {"", ""},
      {"abc\\def", "abc\\def"},  // 0x5C stays a backslash, not a yen sign
      {"\x93\xae\x8d\xec\x83\x8d\x83\x4f", "動作ログ"},
      {"\x83\x5c\x95\x5c", "ソ表"},  // trail bytes 0x5C
      {"\xb1\xb2", "ｱｲ"},            // half-width katakana
      {"\x87\x40", "①"},            // an NEC special character, in CP932 only
      {"\x81\x60", "～"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(platform::ToUtf8FromSjis(row.sjis), row.utf8) << row.utf8;
    EXPECT_EQ(platform::ToSjisFromUtf8(row.utf8), row.sjis) << row.utf8;
  }
}

TEST(TextTest, BadBytesAreReplacedAndTheRestKept) {
  EXPECT_EQ(platform::ToUtf8FromSjis("a\x83"), "a\xEF\xBF\xBD");  // cut at a lead byte
  EXPECT_EQ(platform::ToUtf8FromSjis("\xa0z"), "\xEF\xBF\xBDz");
  EXPECT_EQ(platform::ToSjisFromUtf8("x\xF0\x9F\x98\x80y"), "x?y");  // no emoji in CP932
}

class MapPathTest : public ::testing::Test {
 protected:
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::path dir;
  void SetUp() override {
    char name[] = "/tmp/norvi-path-XXXXXX";
    dir = mkdtemp(name);
    std::filesystem::current_path(dir);
    std::filesystem::create_directories("Data/Scripts");
    std::ofstream("Data/Scripts/Game.xtal") << "x";
    std::filesystem::create_directories("\x83\x5c");  // the folder "ソ"
    std::ofstream("\x83\x5c/a.txt") << "x";
  }
  void TearDown() override {
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
};

TEST_F(MapPathTest, MapsSeparatorsAndLetterCase) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"Data\\Scripts\\Game.xtal", "Data/Scripts/Game.xtal"},
      {"data\\scripts\\GAME.XTAL", "Data/Scripts/Game.xtal"},
      {"./DATA/Scripts/game.xtal", "./Data/Scripts/Game.xtal"},
      {"\x83\x5c\\a.txt", "\x83\x5c/a.txt"},  // the 0x5C of ソ is no separator
      {"\x83\x5c\\A.TXT", "\x83\x5c/a.txt"},
      {"Data\\Missing\\x.txt", "Data/Missing/x.txt"},  // nothing found: as mapped
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(platform::MapPath(row.in), row.out) << row.in;
}

TEST_F(MapPathTest, TrailBytesAreNotFoldedAsLetters) {
  // 0x83 0x61 and 0x83 0x41 are two different characters (ピ and ア).
  std::filesystem::create_directories("\x83\x61");
  EXPECT_EQ(platform::MapPath("\x83\x41"), "\x83\x41");
  EXPECT_EQ(platform::MapPath("\x83\x61"), "\x83\x61");
}

TEST_F(MapPathTest, AbsolutePathsKeepTheirRoot) {
  const std::string abs = (dir / "Data/Scripts/Game.xtal").string();
  std::string upper = abs;
  upper.replace(upper.size() - 9, 4, "GAME");
  EXPECT_EQ(platform::MapPath(upper), abs);
}

}  // namespace
