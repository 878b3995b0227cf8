// The launcher scene and the switches to and from a game, driven turn by
// turn in the order the game thread runs its steps.
#include <gtest/gtest.h>

#include "core/SceneManager.h"
#include "graphics/Graphic.h"
#include "input/Input.h"
#include "launcher/SaveArchive.h"
#include "launcher/SaveData.h"
#include "platform/testing/seams.h"
#include "tests/launcher/LauncherFixture.h"

namespace {

using launchertest::LauncherFixture;

// A launcher scene that logs its calls and its count of "Update" calls,
// which only the serialised bytes carry across a game.
const char kMain[] = R"(
class lib::Launcher{
    _count: 0;
    _made: "";
    initialize(){ _made = "new"; }
    Update{
        _count++;
        WriteLog("launcher update %d\n"(_count));
        if(_count == 2){ Start("G"); }
    }
    Draw{ WriteLog("launcher draw %d\n"(_count)); }
    Release{ WriteLog("launcher release %d %s\n"(_count, _made)); }
    reinitialize{ WriteLog("launcher reinitialize %d %s\n"(_count, _made)); _made = "restored"; }
}
scene: lib::Launcher();
global::Main: singleton{
    SceneHandle{ return 3; }
    Scene{ return scene; }
    set_Scene(s){ scene = s; }
}
Scene.SetScene(3, scene);
)";

// The game's script logs at load whether the launcher's global fromInit2 is visible; its scene
// saves the bytes "saved" with the cleared flag on its second update, then calls Exit from that
// same update.
const char kGame[] = R"(
WriteLog("game loads, init2 %s\n"(global::?fromInit2));
class GameScene{
    _n: 0;
    Update{
        _n++;
        WriteLog("game update %d\n"(_n));
        if(_n == 2){
            ms: MemoryStream();
            ms.put_s("saved");
            Save(ms, true);
            Exit();
        }
    }
    Draw{ WriteLog("game draw\n"); }
    Release{ WriteLog("game release\n"); }
}
Scene.SetScene(5, GameScene());
Scene.SetTargetScene(5);
)";

// Each test gets the launcher's Main.xtal, a Restart.xtal that only logs "restart", and game G's
// script under Data/Scripts, all as Shift-JIS, with G registered under the title "Game".
class LauncherTest : public LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    WriteScript("Data/Main.xtal", kMain);
    WriteScript("Data/Restart.xtal", "WriteLog(\"restart\\n\");");
    WriteScript("Data/Scripts/G.xtal", kGame);
    game::GetInfo("G").title = "Game";
  }

  // One frame body of the game thread.
  void Turn() {
    // ProcessStart runs before the update, so a Start made in one turn's Update takes effect at
    // the head of the next turn. ProcessExit runs after the update, so an Exit from the game's
    // Update ends it in that turn, and the following Draw already draws the launcher.
    game::ProcessStart();
    Norvi::GetSceneManager()->Update();
    env().gc_step();
    game::ProcessExit();
    Norvi::GetSceneManager()->Draw();
  }
  // The log written since `from`.
  std::string LogFrom(size_t from) { return Log().substr(from); }

  // Collects the message boxes the code under test shows; each test checks that none appeared.
  platform::seams::MessageBoxes boxes;
};

TEST_F(LauncherTest, StartUpSendsReinitializeOnceAndSelectsTheScene) {
  // The first Initialize sends reinitialize to the scene Main.xtal just built (count 0, _made
  // "new") and clears firstInitialize, so later calls take the restoring path.
  terminal::Initialize();
  EXPECT_EQ(Log().substr(Log().find("terminal : ")),
            "terminal : Xtalオブジェクトのバインドを開始します\r\n"
            "terminal : Main.xtalをロードします...\r\n"
            "terminal : ハンドルを取得します...\r\n"
            "launcher reinitialize 0 new\r\n");
  EXPECT_EQ(Norvi::GetSceneManager()->GetTargetScene(), 3);
  EXPECT_FALSE(terminal::firstInitialize);
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(LauncherTest, AGameRunsInAFreshEnvironmentAndTheLauncherComesBack) {
  // Key 5 is set before EndSystemPhase and key 12 after it; the checks at the end find only key 5
  // still in use once the game is over.
  Norvi::GetInput()->SetVirtualKey(5, 0x41, -1, 0, false);
  Norvi::GetInput()->EndSystemPhase();
  Norvi::GetInput()->SetVirtualKey(12, 0x42, -1, 0, false);
  // Filter type 0 here; after the game and the launcher's return it reads 1.
  Norvi::GetGraphic()->SetFilterType(0);
  // This global lives only in the launcher's environment; the game's "init2 undefined" line shows
  // the game loads into another environment.
  ASSERT_TRUE(Run("global::fromInit2: \"here\"; return 1;").is_int()) << TakeError();
  terminal::Initialize();
  // Only lines written after Initialize are compared.
  const size_t from = Log().size();

  // Turns 1 and 2 update the launcher, and the second one requests G. Turn 3 suspends the launcher
  // (release 2 restored), loads G and runs its update 1. In turn 4 G saves and exits; the restored
  // scene gets reinitialize with count 2, the fresh one is released, and the launcher draws. Turns
  // 5 and 6 give launcher updates 3 and 4.
  for (int turn = 0; turn < 6; ++turn) Turn();

  EXPECT_EQ(LogFrom(from),
            // The request waits for the next turn.
            "launcher update 1\r\nlauncher draw 1\r\n"
            "launcher update 2\r\nlauncher draw 2\r\n"
            "ゲームを開始します...\r\n"
            "ターミナルの中断処理を開始します...\r\n"
            "serialize をしています...\r\n"
            "serialize に成功\r\n"
            "ターミナルの各リソースを解放します...\r\n"
            "launcher release 2 restored\r\n"
            "ターミナルの中断に成功\r\n"
            "ゲーム用関数をバインドしています...\r\n"
            "関数のバインドに成功\r\n"
            "restart\r\n"
            "game loads, init2 undefined\r\n"
            "game update 1\r\ngame draw\r\n"
            // "Exit" ends the game in the turn it was called; that turn
            // draws the launcher.
            "game update 2\r\n"
            "各ゲームで使用したリソースを解放しています...\r\n"
            "game release\r\n"
            "リソースの解放に成功\r\n"
            "terminal : Xtalオブジェクトのバインドを開始します\r\n"
            "terminal : Main.xtalをロードします...\r\n"
            "terminal : ハンドルを取得します...\r\n"
            "launcher reinitialize 2 restored\r\n"
            "launcher release 0 new\r\n"
            "launcher draw 2\r\n"
            "launcher update 3\r\nlauncher draw 3\r\n"
            "launcher update 4\r\nlauncher draw 4\r\n");

  EXPECT_EQ(Norvi::GetGraphic()->GetFilterType(), 1);
  EXPECT_TRUE(Norvi::GetInput()->GetVirtualKeyData(5)->Used);
  EXPECT_FALSE(Norvi::GetInput()->GetVirtualKeyData(12)->Used);
  EXPECT_EQ(Norvi::GetSceneManager()->GetTargetScene(), 3);
  EXPECT_TRUE(game::infos.at("G").cleared);
  // After the game ends, only the launcher's own script is listed again.
  EXPECT_TRUE(Norvi::GetScriptList().size() == 1 && Norvi::GetScriptList()[0].path == "Data/Main.xtal");

  // The save file holds the game's flag and bytes as of its exit.
  game::InfoMap stored;
  std::string reason;
  // The file is read as it is stored: CR LF pairs collapsed first, then decoded.
  ASSERT_TRUE(game::DecodeInfos(game::CollapseLineFeeds(norvitest::ReadBytes(game::kSaveFileName)), stored,
                                reason))
      << reason;
  EXPECT_TRUE(stored.at("G").cleared);
  EXPECT_EQ(std::string(stored.at("G").data.begin(), stored.at("G").data.end()), "saved");
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(LauncherTest, TheLaunchersExitIsTheEnginesAndAGamesOnlyEndsTheGame) {
  terminal::Initialize();
  // Exit from the launcher's environment does not request a game exit.
  ASSERT_TRUE(Run("Exit(); return 1;").is_int());
  EXPECT_FALSE(game::exitRequested);

  ASSERT_TRUE(Run("Start(\"G\"); return 1;").is_int()) << TakeError();
  // The script is replaced after Start, so the load in the next turn reads this version, which
  // calls Exit at top level.
  WriteScript("Data/Scripts/G.xtal", "WriteLog(\"top level\\n\"); Exit();");
  const size_t from = Log().size();
  Turn();
  // Called while the game's script loaded: the game ends in the same turn.
  const std::string log = LogFrom(from);
  const size_t loaded = log.find("top level\r\n");
  ASSERT_NE(loaded, std::string::npos) << log;
  EXPECT_GT(log.find("各ゲームで使用したリソースを解放しています...\r\n"), loaded) << log;
  // Count 0 because the launcher never updated; "restored" because the start-up reinitialize set
  // _made before the scene was serialised.
  EXPECT_NE(log.find("launcher reinitialize 0 restored\r\n"), std::string::npos) << log;
  EXPECT_FALSE(game::exitRequested);
  EXPECT_FALSE(game::startRequested);
}

TEST_F(LauncherTest, StartRefusesUnknownAndUnsafeNamesAndTheLastRequestWins) {
  // These names exist as records, yet Start must still refuse them: two paths leading out of the
  // folder and the empty name.
  game::GetInfo("..");
  game::GetInfo("a\\..\\..\\x");
  game::GetInfo("");
  game::GetInfo("H");
  terminal::Initialize();
  // The backslashes are doubled once more so that the script's own string escapes give the name
  // registered above.
  for (const char* name : {"nothing", "..", "a\\\\..\\\\..\\\\x", ""}) {
    const size_t from = Log().size();
    ASSERT_TRUE(Run(std::string("Start(\"") + name + "\"); return 1;").is_int()) << TakeError();
    EXPECT_FALSE(game::startRequested) << name;
    EXPECT_NE(LogFrom(from).find("は存在しません\r\n"), std::string::npos) << name;
  }
  // Two Starts in one run: the later one replaces current.
  ASSERT_TRUE(Run("Start(\"G\"); Start(\"H\"); return 1;").is_int()) << TakeError();
  EXPECT_TRUE(game::startRequested);
  EXPECT_EQ(game::current, &game::infos.at("H"));
  // A non-string name is an argument error (XRE1001) and the call yields undefined.
  ASSERT_TRUE(Run("Start(1);").is_undefined());
  EXPECT_NE(TakeError().find("XRE1001"), std::string::npos);
}

TEST_F(LauncherTest, TheLaunchersQueries) {
  game::info& g = game::GetInfo("G");
  g.author = Sjis("作者");
  g.about = "about";
  g.genre = 7;
  g.cleared = true;
  terminal::BindTerminalFunctions();
  EXPECT_EQ(EvalText("GetTitle(\"G\") ~ \"/\" ~ GetAuthor(\"G\") ~ \"/\" ~ GetAbout(\"G\")"), "Game/作者/about");
  EXPECT_EQ(Eval("GetGenre(\"G\")").i(), 7);
  EXPECT_EQ(Eval("IsCleared(\"G\")").bits, xtal::kTagTrue);
  // An unknown name becomes a record of its own.
  EXPECT_EQ(EvalText("GetTitle(\"Typo\")"), "");
  EXPECT_EQ(EvalText("GetGameList()"), "[G, Typo]");
  EXPECT_EQ(Eval("GetGenre(\"Other\")").i(), 0);
  // Calling without the name reports XRE1006.
  EXPECT_TRUE(Eval("GetAuthor()").is_undefined());
  EXPECT_NE(TakeError().find("XRE1006"), std::string::npos);
}

TEST_F(LauncherTest, DefineFunctionReplacesOnlyAMemberThatHoldsAValue) {
  ASSERT_TRUE(Run("lib::SetWindowText: 1; lib::Held: false; return 1;").is_int()) << TakeError();
  terminal::BindTerminalFunctions();
  EXPECT_EQ(TakeError(), "");
  // The member that held 1 now has the class of a bound terminal function.
  EXPECT_EQ(EvalText("lib::SetWindowText.class"), EvalText("lib::GetTitle.class"));
  EXPECT_TRUE(Eval("SetWindowText(\"caption\")").is_undefined());
  EXPECT_EQ(TakeError(), "");

  // False counts as absent: a new definition, which the existing name refuses.
  terminal::DefineFunction("Held", xtal::Value::integer(2));
  // A member holding false counts as absent, so this is a new definition; the existing name
  // refuses it with XRE1011 and keeps false.
  EXPECT_NE(TakeError().find("XRE1011"), std::string::npos);
  EXPECT_EQ(Eval("lib::Held").bits, xtal::kTagFalse);
  terminal::DefineFunction("Fresh", xtal::Value::integer(3));
  EXPECT_EQ(Eval("lib::Fresh").i(), 3);
}

TEST_F(LauncherTest, TheGameFunctionsOfAGamesEnvironment) {
  // The game functions act on whatever record current points at.
  game::current = &game::GetInfo("G");
  game::BindGameFunctions();
  // No saved bytes yet, so Load gives null.
  EXPECT_TRUE(Eval("Load()").is_null());
  EXPECT_EQ(Eval("IsCleared()").bits, xtal::kTagFalse);

  // Saved from the end of the stream, then read back from position 0.
  ASSERT_TRUE(Run("ms: MemoryStream(); ms.put_s(\"ab\\ncd\"); Save(ms, true); return 1;").is_int()) << TakeError();
  // The bytes are kept as written, including the line feed.
  EXPECT_EQ(std::string(game::current->data.begin(), game::current->data.end()), "ab\ncd");
  EXPECT_EQ(Eval("IsCleared()").bits, xtal::kTagTrue);
  EXPECT_EQ(EvalText("Load().get_s_all()"), "ab\ncd");

  // A stream from Load keeps its bytes when the game saves again, and
  // refuses writes.
  ASSERT_TRUE(Run("global::old: Load(); return 1;").is_int());
  ASSERT_TRUE(Run("ms: MemoryStream(); ms.put_s(\"xyz\"); Save(ms, false); return 1;").is_int()) << TakeError();
  EXPECT_EQ(EvalText("global::old.get_s_all()"), "ab\ncd");
  EXPECT_EQ(EvalText("Load().get_s_all()"), "xyz");
  EXPECT_TRUE(Run("Load().put_s(\"w\");").is_undefined());
  EXPECT_NE(TakeError(), "");

  // An empty stream leaves no bytes, but the flag is kept.
  ASSERT_TRUE(Run("Save(MemoryStream(), true); return 1;").is_int()) << TakeError();
  EXPECT_TRUE(game::current->data.empty());
  EXPECT_TRUE(Eval("Load()").is_null());
  EXPECT_EQ(Eval("IsCleared()").bits, xtal::kTagTrue);

  // A first argument that is not a stream is an argument error (XRE1001); leaving out the flag
  // reports XRE1006.
  EXPECT_TRUE(Run("Save(\"text\", true);").is_undefined());
  EXPECT_NE(TakeError().find("XRE1001"), std::string::npos);
  EXPECT_TRUE(Run("Save(MemoryStream());").is_undefined());
  EXPECT_NE(TakeError().find("XRE1006"), std::string::npos);

  ASSERT_TRUE(Run("Exit(); return 1;").is_int());
  // In a game's environment Exit does request the exit, unlike the launcher's.
  EXPECT_TRUE(game::exitRequested);
}

TEST_F(LauncherTest, SaveRefusesBytesThatLoadCouldNotGiveBackOrTheFileCouldNotHold) {
  game::current = &game::GetInfo("G");
  game::BindGameFunctions();
  ASSERT_TRUE(Run("ms: MemoryStream(); ms.put_s(\"kept\"); Save(ms, false); return 1;").is_int()) << TakeError();
  // 32 MiB of "x": one game's bound.
  ASSERT_TRUE(Run("s: \"x\"; 25.times{ s ~= s; } global::mib32: s; return 1;").is_int()) << TakeError();
  // The string "x" doubled 25 times is 2^25 = 33554432 bytes; the "exactly the bound" case shows
  // that this equals kMaxGameDataBytes.
  const std::string bound = std::to_string(game::kMaxGameDataBytes);

  struct Case {
    const char* what;
    const char* fill;      // fills the stream `ms`
    std::string logged;    // the refusal's line; empty: accepted
  };
  const std::vector<Case> cases = {
      {"one byte past the bound", "ms.put_s(mib32); ms.put_s(\"y\");",
       "#Save : 保存するデータが大きすぎます(" + std::to_string(game::kMaxGameDataBytes + 1) + " バイト、上限 " + bound +
           " バイト)\r\n"},
      {"96 MiB", "3.times{ ms.put_s(mib32); }",
       "#Save : 保存するデータが大きすぎます(" + std::to_string(3 * game::kMaxGameDataBytes) + " バイト、上限 " + bound +
           " バイト)\r\n"},
      {"exactly the bound", "ms.put_s(mib32);", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reopening the log empties it, so Log() holds only this case's lines; the accepted case
    // expects it to be empty.
    Norvi::OpenLog("Log.txt");
    ASSERT_TRUE(Run(std::string("ms: MemoryStream(); ") + c.fill + " Save(ms, true); return 1;").is_int())
        << TakeError();
    // The refusal line gives the stream's size and the bound; one byte past gives the bound plus
    // 1.
    EXPECT_EQ(Log(), c.logged);
    if (!c.logged.empty()) {
      // Nothing changed: the earlier bytes and flag load back.
      EXPECT_EQ(EvalText("Load().get_s_all()"), "kept");
      EXPECT_EQ(Eval("IsCleared()").bits, xtal::kTagFalse);
    } else {
      EXPECT_EQ(Eval("Load().size()").i(), int32_t(game::kMaxGameDataBytes));
      EXPECT_EQ(Eval("IsCleared()").bits, xtal::kTagTrue);
    }
  }

  // Within its own bound, but past the whole file's with another game's
  // 32 MiB beside it.
  ASSERT_TRUE(Run("ms: MemoryStream(); ms.put_s(\"small\"); Save(ms, false); return 1;").is_int()) << TakeError();
  // Another game's record already holds a full 32 MiB. Another 32 MiB, plus the archive's own
  // bytes, goes past the whole file's 64 MiB bound while staying within one game's bound.
  game::GetInfo("Other").data.assign(game::kMaxGameDataBytes, 'o');
  Norvi::OpenLog("Log.txt");
  ASSERT_TRUE(Run("ms: MemoryStream(); ms.put_s(mib32); Save(ms, true); return 1;").is_int()) << TakeError();
  EXPECT_NE(Log().find("#Save : セーブデータ全体が大きすぎます("), std::string::npos) << Log();
  EXPECT_EQ(EvalText("Load().get_s_all()"), "small");
  EXPECT_EQ(Eval("IsCleared()").bits, xtal::kTagFalse);
}

// The scene keeps a function in a field, which serialisation cannot write (XRE1008). Suspend still
// completes and leaves no current environment.
TEST_F(LauncherTest, ASceneThatCannotBeSerialisedIsLoggedAndTheBytesKept) {
  WriteScript("Data/Main.xtal", R"(
class lib::Bad{
    _f: null;
    initialize(){ _f = fun(){ return 1; }; }
    Update{} Draw{} Release{} reinitialize{}
}
scene: lib::Bad();
global::Main: singleton{ SceneHandle{ return 0; } Scene{ return scene; } set_Scene(s){ scene = s; } }
Scene.SetScene(0, scene);
)");
  terminal::Initialize();
  const size_t from = Log().size();
  terminal::Suspend();
  const std::string log = LogFrom(from);
  EXPECT_NE(log.find("serialize をしています...\r\n"), std::string::npos);
  EXPECT_NE(log.find("XRE1008"), std::string::npos) << log;
  EXPECT_EQ(log.find("serialize に成功"), std::string::npos) << log;
  EXPECT_NE(log.find("ターミナルの中断に成功\r\n"), std::string::npos) << log;
  EXPECT_EQ(script::CurrentEnvironment(), nullptr);
}

TEST_F(LauncherTest, BytesThatGiveNoSceneLeaveTheSlotEmptyAndTellTheDebugOutput) {
  // Damaged bytes, and none at all (what a scene that could not be
  // serialised may leave): any count is safe to resume from.
  struct Row {
    std::vector<uint8_t> bytes;
    const char* debugOutput;  // what the debug output tells besides "reinitialize"
  } rows[] = {{{0xff, 0x00}, "RuntimeError"}, {{}, "reinitialize"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.bytes.size());
    // With firstInitialize false, Resume takes the restoring path and reads the given bytes in
    // place of a serialised scene.
    terminal::firstInitialize = false;
    terminal::savedScene = r.bytes;
    // The environment is torn down first, as Suspend leaves it.
    Norvi::UninitializeXtal();
    const size_t from = Log().size();
    ::testing::internal::CaptureStderr();
    terminal::Resume();
    const std::string debugOutput = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(debugOutput.find("reinitialize"), std::string::npos) << debugOutput;
    EXPECT_NE(debugOutput.find(r.debugOutput), std::string::npos) << debugOutput;
    // The fresh scene went; what takes its place counts as empty, so the
    // next update ends the program.
    EXPECT_NE(LogFrom(from).find("launcher release 0 new\r\n"), std::string::npos) << LogFrom(from);
    // These words belong only to the debug output, so finding them in the run log would mean a
    // line was logged in the wrong place.
    EXPECT_EQ(LogFrom(from).find("reinitialize"), std::string::npos) << "not a run-log line";
    EXPECT_EQ(LogFrom(from).find("RuntimeError"), std::string::npos) << "not a run-log line";
    // With no scene in the slot, the next update logs that the SceneManager has none registered.
    Norvi::GetSceneManager()->Update();
    EXPECT_NE(LogFrom(from).find("SceneManagerにSceneが登録されていません。落ちます。\r\n"), std::string::npos)
        << LogFrom(from);
    // Releases every scene before the next row restores again.
    Norvi::GetSceneManager()->ReleaseAllScene();
  }
}

}  // namespace
