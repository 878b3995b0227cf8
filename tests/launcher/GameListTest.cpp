// The game list: the folder "GameInfos", the info scripts read in the
// current environment, the save file read first, and the map's queries.
#include <gtest/gtest.h>

#include "launcher/SaveArchive.h"
#include "launcher/SaveData.h"
#include "tests/launcher/LauncherFixture.h"
#include "xtal/lib/serialize.h"

namespace {

using launchertest::LauncherFixture;

// The tests read the log, write scripts and convert text to Shift-JIS through the fixture's
// helpers, and they check the global game::infos after each load.
class GameListTest : public LauncherFixture {};

// With neither a save file nor a GameInfos folder, GetGameInfos returns false. The expected log is
// one unbroken block: the save file is tried and fails first, and then both the missing-folder
// line and the no-script line follow.
TEST_F(GameListTest, NoFolderLogsBothLinesAfterTheSaveFileAndFails) {
  EXPECT_FALSE(game::GetGameInfos());
  EXPECT_NE(Log().find("セーブファイルのロードをしています...\r\n"
                       "セーブデータのdeserializeをします...\r\n"
                       "セーブデータを開くことができませんでした\r\n"
                       "ディレクトリ\"GameInfos\"が存在しません\r\n"
                       "GameInfosディレクトリにxtal/xtalcファイルが1つも存在しません\r\n"),
            std::string::npos)
      << Log();
  // The save file's success line must not appear at all, so a failed open is never also reported
  // as loaded.
  EXPECT_EQ(Log().find("セーブファイルのロードに成功"), std::string::npos);
}

TEST_F(GameListTest, AnEmptyFolderLogsOnlyThatItHoldsNoScript) {
  // A folder named like a script and a file with another extension: neither counts as a script, so
  // the folder exists but holds none.
  std::filesystem::create_directories("GameInfos/sub.xtal");
  norvitest::WriteBytes("GameInfos/notes.txt", "x");
  EXPECT_FALSE(game::GetGameInfos());
  // Because the folder exists, the missing-folder line must be absent while the no-script line
  // still appears.
  EXPECT_EQ(Log().find("ディレクトリ\"GameInfos\""), std::string::npos);
  EXPECT_NE(Log().find("GameInfosディレクトリにxtal/xtalcファイルが1つも存在しません\r\n"), std::string::npos);
}

TEST_F(GameListTest, InfoScriptsGiveTheirFileLocals) {
  // Non-string values become text (12 gives "12", 3.5 gives "3.5"), and a float genre is cut down
  // (7.9 gives 7). A missing, null or false author becomes "anonymous". A missing or false title,
  // a thrown error or a compile error makes the info invalid.
  struct Case {
    const char* source;
    bool valid;
    const char* title;
    const char* author;
    const char* about;
    int genre;
    const char* logged;  // a fragment of the log, "" for none
  } cases[] = {
      {"filelocal::Title: \"シューティング\"; filelocal::Author: \"作者\"; filelocal::About: \"説明\"; "
       "filelocal::Genre: 3;",
       true, "シューティング", "作者", "説明", 3, ""},
      {"filelocal::Title: 12; filelocal::Author: 3.5; filelocal::Genre: 7.9;", true, "12", "3.5", "", 7, ""},
      {"filelocal::Title: \"T\";", true, "T", "anonymous", "", 0,
       "\"filelocal::Author\"が設定されていません/anonymousにします"},
      {"filelocal::Title: \"T\"; filelocal::Author: null; filelocal::Genre: false;", true, "T", "anonymous", "", 0,
       "\"filelocal::Author\"が設定されていません/anonymousにします"},
      {"filelocal::Author: \"A\";", false, "", "A", "", 0, "\"filelocal::Title\"が設定されていません"},
      {"filelocal::Title: false; filelocal::Author: \"A\";", false, "", "A", "", 0,
       "\"filelocal::Title\"が設定されていません"},
      {"filelocal::Title: \"T\"; filelocal::Author: \"A\"; throw RuntimeError(\"壊れた情報\");", false, "T", "A", "",
       0, "壊れた情報"},
      {"filelocal::Title: \"T\" +;", false, "", "", "", 0, "XCE"},
  };
  for (const Case& c : cases) {
    WriteScript("GameInfos/g.xtal", c.source);
    // Only the log written by this read is searched, so a message left by an earlier case cannot
    // satisfy a later case's fragment.
    const size_t logBefore = Log().size();
    game::info read = game::ReadGameInfo("GameInfos/g.xtal");
    const std::string log = Log().substr(logBefore);
    // The name comes from the file name without its extension, whatever the script sets.
    EXPECT_EQ(read.name, "g") << c.source;
    EXPECT_EQ(read.valid, c.valid) << c.source << "\n" << log;
    // The expected texts go through Sjis because the read fields are compared in that encoding.
    EXPECT_EQ(read.title, Sjis(c.title)) << c.source;
    EXPECT_EQ(read.author, Sjis(c.author)) << c.source;
    EXPECT_EQ(read.about, Sjis(c.about)) << c.source;
    EXPECT_EQ(read.genre, c.genre) << c.source;
    if (*c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.source << "\n" << log;
    }
    // Script failures, even a throw or a compile error, show only in the log and leave no pending
    // error behind.
    EXPECT_EQ(TakeError(), "") << c.source;
  }
}

TEST_F(GameListTest, OnlyTheScriptsOwnVariablesCount) {
  // A global of the same name is not the info script's title.
  ASSERT_TRUE(Run("global::Title: \"global\"; return 1;").is_int()) << TakeError();
  WriteScript("GameInfos/g.xtal", "filelocal::Author: \"A\";");
  // Invalid shows that the title lookup does not fall back to the global set above.
  EXPECT_FALSE(game::ReadGameInfo("GameInfos/g.xtal").valid);
}

TEST_F(GameListTest, TheAuthorMessageHasNoLineEnd) {
  WriteScript("GameInfos/a.xtal", "filelocal::Title: \"A\";");
  ASSERT_TRUE(game::GetGameInfos());
  // The author message runs straight into the dashed line with no line end between them. The
  // game's block of name, title and cleared flag follows.
  EXPECT_NE(Log().find("\"filelocal::Author\"が設定されていません/anonymousにします-------------------------\r\n"
                       "[name] a\r\n[title] A\r\n[cleared] false\r\n============================\r\n\r\n"),
            std::string::npos)
      << Log();
  // The default author is stored in game::infos, not only logged.
  EXPECT_EQ(game::infos.at("a").author, "anonymous");
}

TEST_F(GameListTest, TheFolderIsListedByExactExtensionWithoutSubFolders) {
  // Of these six, only a.xtal, Beta.xtal and x.y.xtal are listed. b.XTAL differs in case, the
  // script inside the c.xtal folder is not searched, and noext has no extension. x.y keeps its
  // inner dot in the name.
  WriteScript("GameInfos/a.xtal", "filelocal::Title: \"a\";");
  WriteScript("GameInfos/b.XTAL", "filelocal::Title: \"b\";");
  WriteScript("GameInfos/c.xtal/inner.xtal", "filelocal::Title: \"c\";");
  WriteScript("GameInfos/x.y.xtal", "filelocal::Title: \"xy\";");
  WriteScript("GameInfos/Beta.xtal", "filelocal::Title: \"Beta\";");
  WriteScript("GameInfos/noext", "filelocal::Title: \"n\";");
  ASSERT_TRUE(game::GetGameInfos());
  std::vector<std::string> names;
  for (const auto& entry : game::infos) names.push_back(entry.first);
  // Byte order: upper case before lower case.
  EXPECT_EQ(names, (std::vector<std::string>{"Beta", "a", "x.y"}));
  EXPECT_EQ(game::infos.at("x.y").title, "xy");
  EXPECT_TRUE(game::Exists("x.y"));
  // Exists goes by the map, so a file skipped for its extension's case is unknown.
  EXPECT_FALSE(game::Exists("b"));
  // GetGameList gives the names in the map's order, printed here by Text.
  EXPECT_EQ(Text(game::GetGameList()), "[Beta, a, x.y]");
}

TEST_F(GameListTest, FileNamesThatWouldLeaveTheScriptFolderAreRefused) {
  // The stems here are "..", the empty string and a name with backslashes. Each of them is logged
  // with its path and left out, so only ok remains.
  WriteScript("GameInfos/ok.xtal", "filelocal::Title: \"ok\";");
  WriteScript("GameInfos/...xtal", "filelocal::Title: \"dots\";");
  WriteScript("GameInfos/.xtal", "filelocal::Title: \"empty\";");
  WriteScript("GameInfos/a\\..\\b.xtal", "filelocal::Title: \"slash\";");
  ASSERT_TRUE(game::GetGameInfos());
  ASSERT_EQ(game::infos.size(), 1u);
  EXPECT_TRUE(game::Exists("ok"));
  const std::string log = Log();
  EXPECT_NE(log.find("ゲーム名に使えないファイル名です(GameInfos/...xtal)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ゲーム名に使えないファイル名です(GameInfos/.xtal)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ゲーム名に使えないファイル名です(GameInfos/a\\..\\b.xtal)\r\n"), std::string::npos) << log;
}

TEST_F(GameListTest, SafeNames) {
  const struct {
    std::string name;
    bool safe;
  } cases[] = {
      {"game", true},         {"x.y", true},     {"...", true},           {"", false},
      {".", false},           {"..", false},     {"a/b", false},          {"/etc/passwd", false},
      {"..\\x", false},       {"a\\b", false},   {std::string("a\0b", 3), false},
      {Sjis("ソフト"), true},  // the trail byte of "ソ" is 0x5C
      {Sjis("ソ") + "\\", false},
  };
  // Empty, "." and "..", slashes, backslashes and an embedded NUL are refused, while "..." is
  // allowed. A 0x5C trail byte passes, but a real backslash after it does not.
  for (const auto& c : cases) EXPECT_EQ(game::IsSafeName(c.name), c.safe) << c.name;
}

TEST_F(GameListTest, TheSaveFileIsReadFirstAndKeepsItsFields) {
  // The save holds Gone, which has no script, and Here, which has one; both end up in game::infos.
  game::InfoMap saved;
  saved["Gone"].cleared = true;
  saved["Gone"].data = {1, 2, 3};
  saved["Here"].cleared = true;
  saved["Here"].data = {0x0a};
  norvitest::WriteBytes(game::kSaveFileName, game::ExpandLineFeeds(game::EncodeInfos(saved)));
  WriteScript("GameInfos/Here.xtal", "filelocal::Title: \"Here\"; filelocal::Genre: 2;");

  ASSERT_TRUE(game::GetGameInfos());
  const std::string log = Log();
  const size_t success = log.find("セーブデータのdeserializeに成功\r\nセーブファイルのロードに成功\r\n");
  ASSERT_NE(success, std::string::npos) << log;
  // The save file's success lines come before the game-info header, which shows the save is read
  // before the scripts.
  EXPECT_LT(success, log.find("======== Game Infos =======\r\n"));
  EXPECT_NE(log.find("[name] Here\r\n[title] Here\r\n[cleared] true\r\n"), std::string::npos) << log;

  // Here merges both sources: its genre comes from the script, and its cleared flag and data come
  // from the save.
  const game::info& here = game::infos.at("Here");
  EXPECT_EQ(here.genre, 2);
  EXPECT_TRUE(here.cleared);
  EXPECT_EQ(here.data, std::vector<uint8_t>{0x0a});
  const game::info& gone = game::infos.at("Gone");
  // Gone keeps only its saved fields, so its title stays empty, yet it is still listed.
  EXPECT_EQ(gone.title, "");
  EXPECT_TRUE(gone.cleared);
  EXPECT_EQ(Text(game::GetGameList()), "[Gone, Here]");
}

TEST_F(GameListTest, PrecompiledInfoFiles) {
  std::filesystem::create_directories("GameInfos");
  WriteScript("source.xtal", "filelocal::Title: \"compiled\"; filelocal::Genre: 4;");
  ASSERT_EQ(xtal::compile_to_file(cx(), "source.xtal", "GameInfos/c.xtalc"), "");
  // The 19 bytes of foreign.xtalc are not a compiled script that can be loaded.
  norvitest::WriteBytes("GameInfos/foreign.xtalc", std::string("xtal\x00\x01garbage bytes", 19));
  norvitest::WriteBytes("GameInfos/value.xtalc", "");

  game::info compiled = game::ReadGameInfo("GameInfos/c.xtalc");
  EXPECT_TRUE(compiled.valid);
  EXPECT_EQ(compiled.name, "c");
  EXPECT_EQ(compiled.title, "compiled");
  EXPECT_EQ(compiled.genre, 4);

  game::info foreign = game::ReadGameInfo("GameInfos/foreign.xtalc");
  EXPECT_FALSE(foreign.valid);
  // The failed load is logged with its error code and not left as a pending error.
  EXPECT_NE(Log().find("XRE1009"), std::string::npos) << Log();
  EXPECT_EQ(TakeError(), "");
}

TEST_F(GameListTest, APrecompiledFileHoldingAnotherValueRunsNothing) {
  // The stream holds a serialized integer, 5, rather than compiled code.
  xtal::Handle stream(cx(), Eval("MemoryStream()"));
  ASSERT_TRUE(xtal::serialize_to(cx(), stream.get(), xtal::Value::integer(5)));
  std::filesystem::create_directories("GameInfos");
  norvitest::WriteBytes("GameInfos/v.xtalc", env().to_s(stream.get()));
  game::info read = game::ReadGameInfo("GameInfos/v.xtalc");
  // A file whose value is not code still gives a valid info, with an empty title and author
  // because nothing ran.
  EXPECT_TRUE(read.valid);
  EXPECT_EQ(read.title, "");
  EXPECT_EQ(read.author, "");
  EXPECT_EQ(TakeError(), "");
}

}  // namespace
