#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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
    Make("Data/Scripts/Game.xtal");
    std::filesystem::create_directories("\x83\x5c");  // the folder "ソ" in Shift-JIS bytes
    Make("\x83\x5c/a.txt");
  }
  void TearDown() override {
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
  static void Make(const std::string& path) { std::ofstream(path) << "x"; }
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

// Script paths are Shift-JIS; the files are on disk under UTF-8 names, or
// under the Shift-JIS bytes of a folder unpacked without conversion.
TEST_F(MapPathTest, FindsShiftJisNamesOnDiskInUtf8OrInTheirOwnBytes) {
  for (const char* made : {"Data/がぞう.bmp", "Data/画像/表.png", "Data/ソ/ソース.txt", "Data/Ｍｉｘ/Abc.wav",
                           "Data/〜.txt", "Data/ΑΒΓ.dat", "Data/Ⅳ.dat"}) {
    std::filesystem::create_directories(std::filesystem::path(made).parent_path());
    Make(made);
  }
  Make("Data/\x90\xb6.dat");                 // 生.dat in Shift-JIS bytes
  Make("Data/\x82\x71\x82\x81\x82\x97.txt");  // Ｒａｗ.txt in Shift-JIS bytes
  Make("Data/\x95\x5c.ogg");                 // 表.ogg, bytes, beside its UTF-8 twin
  Make("Data/表.ogg");
  struct Row {
    const char* in;   // Shift-JIS
    const char* out;  // as opened
    const char* what;
  } rows[] = {
      {"Data\\\x82\xaa\x82\xbc\x82\xa4.bmp", "Data/がぞう.bmp", "kana"},
      {"Data\\\x89\xe6\x91\x9c\\\x95\x5c.png", "Data/画像/表.png", "kanji, a 0x5C trail byte"},
      {"Data\\\x83\x5c\\\x83\x5c\x81\x5b\x83\x58.txt", "Data/ソ/ソース.txt", "0x5C trail bytes in folder and file"},
      {"data\\\x82\x6c\x82\x89\x82\x98\\ABC.WAV", "Data/Ｍｉｘ/Abc.wav", "ASCII and full-width letter case"},
      {"DATA\\\x82\x8d\x82\x89\x82\x98\\abc.wav", "Data/Ｍｉｘ/Abc.wav", "full-width lower case"},
      {"Data\\\x83\xbf\x83\xc0\x83\xc1.dat", "Data/ΑΒΓ.dat", "Greek letter case"},
      {"Data\\\x87\x57.dat", "Data/Ⅳ.dat", "a Roman numeral"},
      {"Data\\\xfa\x43.dat", "Data/Ⅳ.dat", "the small Roman numeral"},
      {"Data\\\x81\x60.txt", "Data/〜.txt", "CP932's ～ finds the JIS 〜"},
      {"Data\\\x90\xb6.dat", "Data/\x90\xb6.dat", "a raw Shift-JIS name"},
      {"data\\\x82\x92\x82\x81\x82\x97.TXT", "Data/\x82\x71\x82\x81\x82\x97.txt", "a raw name, other case"},
      {"Data\\\x95\x5c.ogg", "Data/表.ogg", "UTF-8 before raw bytes"},
      {"Data\\\x90\x56\x8b\x4b.dat", "Data/新規.dat", "a new file: UTF-8"},
      {"\x90\x56\\\x8b\x4b\\a.dat", "新/規/a.dat", "new folders: UTF-8"},
      {"Data\\\x80\xff.dat", "Data/\x80\xff.dat", "not Shift-JIS: the bytes stay"},
  };
  for (const Row& row : rows) EXPECT_EQ(platform::MapPath(row.in), row.out) << row.what;
}

TEST_F(MapPathTest, TrailBytesAreNotFoldedAsLetters) {
  // 0x83 0x61 and 0x83 0x41 are two different characters (ヂ and ア).
  std::filesystem::create_directories("\x83\x61");
  EXPECT_EQ(platform::MapPath("\x83\x41"), "ア");  // not found: created as UTF-8
  EXPECT_EQ(platform::MapPath("\x83\x61"), "\x83\x61");
  std::filesystem::create_directories("ヂ");
  EXPECT_EQ(platform::MapPath("\x83\x41"), "ア");
  EXPECT_EQ(platform::MapPath("\x83\x61"), "ヂ");
}

TEST_F(MapPathTest, AbsolutePathsKeepTheirRoot) {
  const std::string abs = (dir / "Data/Scripts/Game.xtal").string();
  std::string upper = abs;
  upper.replace(upper.size() - 9, 4, "GAME");
  EXPECT_EQ(platform::MapPath(upper), abs);
  // A folder of the user's in UTF-8 above the game's, found by its bytes.
  std::filesystem::create_directories(dir / "ユーザー/Data");
  Make((dir / "ユーザー/Data/表.bmp").string());
  EXPECT_EQ(platform::MapPath((dir / "ユーザー").string() + "\\data\\\x95\x5c.bmp"),
            (dir / "ユーザー/Data/表.bmp").string());
}

TEST(SjisNameOfTest, GivesScriptsShiftJisNames) {
  struct Row {
    std::string disk;
    std::optional<std::string> sjis;
    const char* what;
  } rows[] = {
      {"Catch.xtal", "Catch.xtal", "ASCII"},
      {"キャッチ.xtal", "\x83\x4c\x83\x83\x83\x62\x83\x60.xtal", "kana"},
      {"表.xtal", "\x95\x5c.xtal", "a 0x5C trail byte"},
      {"\x95\x5c.xtal", "\x95\x5c.xtal", "already Shift-JIS bytes"},
      {"〜.xtal", "\x81\x60.xtal", "the JIS wave dash"},
      {"\xF0\x9F\x98\x80.xtal", std::nullopt, "an emoji"},
      {"caf\xC3\xA9.xtal", std::nullopt, "a letter CP932 lacks"},
      {"\xC2\xA5.xtal", std::nullopt, "the yen sign, which CP932 writes as a backslash"},
      {"a\\b.xtal", "a\\b.xtal", "a backslash, which the game list refuses itself"},
      {"\x80\xff.xtal", std::nullopt, "neither UTF-8 nor Shift-JIS"},
  };
  for (const Row& row : rows) EXPECT_EQ(platform::SjisNameOf(row.disk), row.sjis) << row.what;
}

// A listed name leads back to its own file.
TEST_F(MapPathTest, ListedNamesLeadBackToTheirFiles) {
  for (const char* made : {"GameInfos/キャッチ.xtal", "GameInfos/表計算.xtal", "GameInfos/〜波.xtal"}) {
    std::filesystem::create_directories("GameInfos");
    Make(made);
  }
  Make("GameInfos/\x83\x5c\x83\x74\x83\x67.xtal");  // ソフト, raw bytes
  int listed = 0;
  for (const auto& entry : std::filesystem::directory_iterator("GameInfos")) {
    const std::string disk = entry.path().filename().string();
    const std::optional<std::string> sjis = platform::SjisNameOf(disk);
    ASSERT_TRUE(sjis) << disk;
    EXPECT_EQ(platform::MapPath("GameInfos\\" + *sjis), "GameInfos/" + disk);
    ++listed;
  }
  EXPECT_EQ(listed, 4);
}

}  // namespace
