// The engine's own global functions called from scripts: the run log,
// script loading, data files, cursor mode, seeding, "Exit", fonts and the
// token file.
#include <filesystem>
#include <string>

#include "ScriptFixture.h"
#include "core/Scramble.h"
#include "core/ThreadManager.h"
#include "graphics/Font.h"
#include "platform/testing/seams.h"

namespace {

using norvitest::ReadBytes;
using norvitest::WriteBytes;
using scripttest::ScriptFixture;

// Adds two helpers: the on-disk form of data-file bytes, and a count of a text in the run log.
class EngineFunctions : public ScriptFixture {
 protected:
  // XORs every byte with kScrambleMask and keeps the length; XOR undoes itself, so one call both
  // scrambles plain bytes and unscrambles stored ones.
  std::string Scrambled(std::string bytes) {
    for (char& c : bytes) c = char(c ^ kScrambleMask);
    return bytes;
  }
  // Counts over the whole log, earlier lines included; each search restarts one byte past the last
  // hit, so "aa" in "aaa" counts 2.
  int CountInLog(const std::string& text) {
    const std::string log = Log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

// The percent signs show the text is not read as a format; the newline reaches the log as \r\n,
// the text is written once, and the call gives undefined.
TEST_F(EngineFunctions, WriteLogWritesTheTextAsItIsAndGivesUndefined) {
  xtal::Value v = Eval("WriteLog(\"100% sure %d\\n\")");
  EXPECT_EQ(TakeError(), "");
  EXPECT_TRUE(v.is_undefined());
  EXPECT_EQ(CountInLog("100% sure %d\r\n"), 1);
  // Non-ASCII text is logged unchanged, with the same line ending.
  Run("WriteLog(\"日本語\\n\");");
  EXPECT_EQ(CountInLog("日本語\r\n"), 1);
}

TEST_F(EngineFunctions, LoadScriptRunsTheFileAndListsItWithItsReloadFlag) {
  WriteBytes("a.xtal", "WriteLog(\"ran a\\n\");");
  // The seam answers any message box with Ignore, so no call waits on a user.
  platform::seams::MessageBoxes boxes(platform::MessageBoxAnswer::Ignore);
  struct Row {
    const char* call;
    bool result;
    bool listed;
    bool reload;
  } rows[] = {
      {"LoadScript(\"a.xtal\")", true, true, true},
      {"LoadScript(\"a.xtal\", true)", true, true, true},
      {"LoadScript(\"a.xtal\", false)", true, true, false},
      {"LoadScript(\"a.xtal\", Reload: false)", true, true, false},
      {"LoadScript(\"missing.xtal\")", false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.call);
    // Counts are taken before each call, so a row checks only what its own call adds; each
    // successful load lists and runs the file again, while a missing file adds nothing and gives
    // false without a script error.
    const size_t listed = Norvi::GetScriptList().size();
    const int ran = CountInLog("ran a");
    EXPECT_EQ(EvalText(r.call), r.result ? "true" : "false");
    EXPECT_EQ(TakeError(), "");
    ASSERT_EQ(Norvi::GetScriptList().size(), listed + (r.listed ? 1 : 0));
    EXPECT_EQ(CountInLog("ran a"), ran + (r.listed ? 1 : 0));
    // Reload defaults to true; a false second argument, positional or named, is kept on the entry.
    if (r.listed) {
      EXPECT_EQ(Norvi::GetScriptList().back().path, "a.xtal");
      EXPECT_EQ(Norvi::GetScriptList().back().reload, r.reload);
    }
  }
  // Empties the list so these entries do not reach other tests.
  Norvi::ClearScriptList();
}

TEST_F(EngineFunctions, SaveFileWritesTheWholeStreamScrambledAndLoadFileReadsItBack) {
  // Six bytes: three single ones, then "abc" with no length or terminator. Saved from position 2,
  // the whole stream is still written, and it is left at its end, 6.
  xtal::Value all = Run(
      "s: MemoryStream(); s.put_u8(0); s.put_u8(0x6B); s.put_u8(255); s.put_s(\"abc\"); s.seek(2);"
      "saved: SaveFile(\"data.dat\", s);"
      "t: MemoryStream();"
      "loaded: LoadFile(\"data.dat\", t);"
      "return [saved, s.tell(), loaded, t.tell(), t.size(), t.to_s == s.to_s];");
  ASSERT_EQ(TakeError(), "");
  // The stream ends at its end; the loaded one at its start.
  EXPECT_EQ(Text(all), "[undefined, 6, true, 0, 6, true]");
  // An explicit length keeps the leading NUL; the split literal stops \xFF from running on into
  // "abc", whose letters are hex digits.
  const std::string plain("\x00\x6B\xFF" "abc", 6);
  EXPECT_EQ(ReadBytes("data.dat"), Scrambled(plain));
  EXPECT_NE(ReadBytes("data.dat"), plain);
}

TEST_F(EngineFunctions, DataFilesGoThroughThePathMapping) {
  // SaveFile makes no directories; the script's backslash separator maps to sub/out.dat for both
  // saving and loading.
  std::filesystem::create_directory("sub");
  Run("s: MemoryStream(\"xyz\"); SaveFile(\"sub\\\\out.dat\", s);");
  ASSERT_EQ(TakeError(), "");
  EXPECT_EQ(ReadBytes("sub/out.dat"), Scrambled("xyz"));
  EXPECT_EQ(EvalText("(fun(){ t: MemoryStream(); LoadFile(\"sub\\\\out.dat\", t); return t.to_s; })()"), "xyz");
}

TEST_F(EngineFunctions, FileStreamsWorkAsMemoryStreamsDo) {
  // f has read two bytes, yet copy.dat gets all five, so saving starts from the stream's start;
  // LoadFile then fills the empty g with the plain bytes.
  WriteBytes("plain.bin", "hello");
  Run("f: open(\"plain.bin\", \"rb\"); f.get_s(2); SaveFile(\"copy.dat\", f); f.close();"
      "g: open(\"out.bin\", \"w+b\"); LoadFile(\"copy.dat\", g); g.close();");
  ASSERT_EQ(TakeError(), "");
  EXPECT_EQ(ReadBytes("copy.dat"), Scrambled("hello"));
  EXPECT_EQ(ReadBytes("out.bin"), "hello");
}

TEST_F(EngineFunctions, AStreamThatCannotSeekRefusesWithItsOwnError) {
  // A compressing encoder cannot seek: its error stays pending and no file is made.
  Run("SaveFile(\"x.dat\", CompressEncoder(MemoryStream()));");
  EXPECT_NE(TakeError(), "");
  EXPECT_FALSE(std::filesystem::exists("x.dat"));
}

TEST_F(EngineFunctions, AnEmptyStreamMakesAnEmptyFile) {
  Run("SaveFile(\"empty.dat\", MemoryStream());");
  ASSERT_EQ(TakeError(), "");
  ASSERT_TRUE(std::filesystem::exists("empty.dat"));
  EXPECT_EQ(std::filesystem::file_size("empty.dat"), 0u);
}

TEST_F(EngineFunctions, LoadFileOverwritesFromTheStartWithoutShortening) {
  WriteBytes("three.dat", Scrambled("XYZ"));
  WriteBytes("none.dat", "");
  struct Row {
    const char* file;
    const char* expected;  // [result, position, size, contents]
  } rows[] = {
      {"three.dat", "[true, 0, 10, XYZ3456789]"},
      {"none.dat", "[true, 0, 10, 0123456789]"},
      // Nothing to read: the stream is left as it was.
      {"missing.dat", "[false, 5, 10, 0123456789]"},
  };
  // Each row starts with ten bytes at position 5. Three loaded bytes overwrite the start, giving
  // XYZ3456789 with size still 10 and position 0; an empty file gives true and rewinds; a missing
  // one gives false and leaves 5.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    xtal::Value all = Run(std::string("t: MemoryStream(\"0123456789\"); t.seek(5); r: LoadFile(\"") + r.file +
                          "\", t); return [r, t.tell(), t.size(), t.to_s];");
    EXPECT_EQ(TakeError(), "");
    EXPECT_EQ(Text(all), r.expected);
  }
  // Only the missing file logs, once, naming it.
  EXPECT_EQ(CountInLog("ファイルの読み込みに失敗しました(Name:missing.dat)\r\n"), 1);
}

TEST_F(EngineFunctions, SaveFileThatCannotWriteLeavesNoFileAndTheStreamWhereItWas) {
  // The write fails: undefined, no script error, the stream still at 2 rather than its end, and no
  // directory made.
  xtal::Value all = Run("s: MemoryStream(\"abcdef\"); s.seek(2);"
                        "r: SaveFile(\"no/such/dir/x.dat\", s); return [r, s.tell()];");
  EXPECT_EQ(TakeError(), "");
  EXPECT_EQ(Text(all), "[undefined, 2]");
  EXPECT_FALSE(std::filesystem::exists("no"));
}

TEST_F(EngineFunctions, CursorShowModeIsStoredForTheEngine) {
  // Starts at 1; any value, 2 and -7 included, is stored as given, and the last row restores 1 for
  // later tests.
  EXPECT_EQ(EvalText("GetCursorShowMode()"), "1");
  struct Row {
    int mode;
  } rows[] = {{0}, {2}, {-7}, {1}};
  for (const Row& r : rows) {
    Run("SetCursorShowMode(" + std::to_string(r.mode) + ");");
    EXPECT_EQ(TakeError(), "");
    EXPECT_EQ(Norvi::GetCursorShowMode(), r.mode);
    EXPECT_EQ(EvalText("GetCursorShowMode()"), std::to_string(r.mode));
  }
}

TEST_F(EngineFunctions, SetRandomSeed2SeedsWithTheClock) {
  platform::seams::VirtualClock clock(424242);
  Run("SetRandomSeed2();");
  EXPECT_EQ(TakeError(), "");
  // The seed is clock.Now(), 424242; after advancing 17 the next call gives 424259, so the clock
  // is read on each call.
  EXPECT_EQ(Norvi::GetRandomSeed(), clock.Now());
  clock.Advance(17);
  Run("SetRandomSeed2();");
  EXPECT_EQ(Norvi::GetRandomSeed(), 424242u + 17u);
}

// Returns at once; the test needs only a thread slot whose stop flag it can read.
unsigned ReturnAtOnce(void*) { return 1; }

TEST_F(EngineFunctions, ExitSetsTheGameThreadsStopFlag) {
  ThreadManager* threads = Norvi::GetThreadManager();
  const int index = threads->CreateThread(&ReturnAtOnce, nullptr);
  ASSERT_GE(index, 0);
  // Registering the slot as the game thread is what points Exit at its flag.
  Norvi::SetGameThreadIndex(index);
  ASSERT_EQ(threads->GetStopFlag(index), 0);
  xtal::Value v = Eval("Exit()");
  EXPECT_EQ(TakeError(), "");
  EXPECT_TRUE(v.is_undefined());
  EXPECT_EQ(threads->GetStopFlag(index), 1);
  // Unregisters and frees the slot for later tests.
  Norvi::SetGameThreadIndex(-1);
  threads->ReleaseThread(index);
}

TEST_F(EngineFunctions, CreateFontGivesAFontOwnedByTheScript) {
  xtal::Value font = Eval("CreateFont(\"ＭＳ ゴシック\", 24)");
  ASSERT_EQ(TakeError(), "");
  // Rooted so a collection cannot free the font while C++ reads it; it must hold a NrvFont::Font
  // with a handle and height 24.
  xtal::Root keep(cx(), font);
  ASSERT_EQ(cx().class_of(font), xtal::class_of(cx(), xtal::class_symbol<NrvFont::Font>()));
  ASSERT_TRUE(xtal::is_kind(font, xtal::Kind::Holder));
  auto* f = static_cast<NrvFont::Font*>(xtal::object_of(font));
  EXPECT_NE(f->FontHandle, nullptr);
  EXPECT_EQ(f->Metrics.tmHeight, 24);
  EXPECT_EQ(EvalText("CreateFont(\"ＭＳ ゴシック\", 12).class == Font"), "true");
  EXPECT_EQ(TakeError(), "");
  // Dropped fonts go with the collector.
  Run("for(i: 0; i < 20; i++){ CreateFont(\"ＭＳ 明朝\", 16 + i); }");
  EXPECT_EQ(TakeError(), "");
  // Collects the twenty dropped fonts, heights 16 to 35; only getting through is checked.
  cx().full_gc();
}

TEST_F(EngineFunctions, CreateFontThatFailsGivesNullAndLogs) {
  // A height of 100000 fails: null, no script error, one log line.
  EXPECT_EQ(EvalText("CreateFont(\"ＭＳ ゴシック\", 100000)"), "null");
  EXPECT_EQ(TakeError(), "");
  EXPECT_EQ(CountInLog("[CreateSystemFont] フォントの作成に失敗("), 1);
}

TEST_F(EngineFunctions, AddFont) {
  // Needs this system font installed at that path.
  std::filesystem::copy_file("/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf", "f.ttf");
  WriteBytes("text.ttf", "not a font");
  struct Row {
    const char* call;
    const char* expected;
    int logged;  // lines "AddFont : ..." after the call
  } rows[] = {
      {"AddFont(\"\")", "false", 0},
      {"AddFont(\"f.ttf\")", "true", 0},
      {"AddFont(\"text.ttf\")", "false", 1},
      {"AddFont(\"missing.ttf\")", "false", 2},
  };
  // The logged count is cumulative: the non-font file adds one line, the missing one another, for
  // 2; an empty name and a real font log nothing.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.call);
    EXPECT_EQ(EvalText(r.call), r.expected);
    EXPECT_EQ(TakeError(), "");
    EXPECT_EQ(CountInLog("AddFont : \""), r.logged);
  }
  EXPECT_EQ(CountInLog("AddFont : \"missing.ttf\"からのフォントの追加に失敗しました。\r\n"), 1);
}

TEST_F(EngineFunctions, LoadOAuthReadsAPlainTokenFile) {
  // One 520-byte record, scrambled like data files: fields start at offsets 0, 256 and 512, the
  // last eight bytes long, and NUL padding ends the shorter ones.
  std::string record(520, '\0');
  record.replace(0, 5, "token");
  record.replace(256, 6, "secret");
  record.replace(512, 8, "12345678");
  WriteBytes("token.dat", Scrambled(record));
  // A missing file gives false and leaves the flag clear.
  EXPECT_EQ(EvalText("LoadOAuth(\"missing.dat\")"), "false");
  EXPECT_FALSE(Norvi::oauthAuthorized);
  EXPECT_EQ(EvalText("LoadOAuth(\"token.dat\")"), "true");
  EXPECT_EQ(TakeError(), "");
  EXPECT_TRUE(Norvi::oauthAuthorized);
  EXPECT_EQ(Norvi::oauth.GetToken(), "token");
  EXPECT_EQ(Norvi::oauth.GetTokenSecret(), "secret");
  EXPECT_EQ(Norvi::oauth.GetVerifier(), "12345678");
  // Clears the global flag for later tests.
  Norvi::oauthAuthorized = false;
}

}  // namespace
