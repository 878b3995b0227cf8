/*
 * Checks the engine's script list: LoadScript compiles through the fake host, lists the path with
 * its reload flag, and then runs the code. ReloadScripts reruns only the flagged entries. SetUp
 * opens a fresh log, clears the list and installs a compile function. That function counts calls,
 * raises the stored error for paths in broken, returns nothing silently for unknown paths, and
 * otherwise returns code that records its path in runs before running the test's lambda. Boxes
 * answer Ignore unless a test queues another answer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Norvi.h"
#include "platform/testing/seams.h"

namespace {

using platform::MessageBoxAnswer;

// Lets a test supply any lambda as compiled script code.
class FnCode : public script::Code {
 public:
  explicit FnCode(std::function<void()> run) : m_run(std::move(run)) {}
  void Run() override { m_run(); }

 private:
  std::function<void()> m_run;
};

class ScriptListTest : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  test::FakeHost host;
  platform::seams::MessageBoxes boxes{MessageBoxAnswer::Ignore};
  std::map<std::string, std::function<void()>> sources;  // path -> what running it does
  std::map<std::string, std::string> broken;             // path -> compile error
  std::vector<std::string> runs;
  // Incremented on every compile, including failed ones; the retry and silent-failure tests read
  // it.
  int compiles = 0;

  void SetUp() override {
    Norvi::OpenLog("Log.txt");
    Norvi::ClearScriptList();
    script::SetHost(&host);
    // broken is checked before sources, so a path present in both fails to compile.
    host.compile = [this](const std::string& path) -> std::unique_ptr<script::Code> {
      ++compiles;
      if (auto b = broken.find(path); b != broken.end()) {
        host.Raise(b->second);
        return nullptr;
      }
      auto s = sources.find(path);
      if (s == sources.end()) return nullptr;  // no code and no error
      // run is copied into the code, so changing sources later leaves already compiled code
      // unchanged.
      return std::make_unique<FnCode>([this, path, run = s->second] {
        runs.push_back(path);
        run();
      });
    };
  }
  void TearDown() override {
    Norvi::ClearScriptList();
    script::SetHost(nullptr);
  }
  // A "+" suffix marks reload entries, so one vector shows both list order and flags.
  std::vector<std::string> ListedPaths() const {
    std::vector<std::string> paths;
    for (const NRV_SCRIPTDATA& d : Norvi::GetScriptList())
      paths.push_back(d.path + (d.reload ? "+" : ""));
    return paths;
  }
};

// a.xtal is listed before b.xtal even though b.xtal finishes first, so an entry is added before
// its code runs.
TEST_F(ScriptListTest, AScriptIsListedBeforeTheScriptsItLoads) {
  sources["a.xtal"] = [] { EXPECT_TRUE(Norvi::LoadScript("b.xtal", false)); };
  sources["b.xtal"] = [] {};
  EXPECT_TRUE(Norvi::LoadScript("a.xtal", true));
  EXPECT_EQ(ListedPaths(), (std::vector<std::string>{"a.xtal+", "b.xtal"}));
  EXPECT_EQ(runs, (std::vector<std::string>{"a.xtal", "b.xtal"}));
}

// Before reload the list is a+, inner+, fixed, a+, inner+. Reload reruns only the four flagged
// entries. a.xtal's own LoadScript of inner.xtal during reload adds no entry and runs nothing,
// which is why each inner.xtal run comes from its own entry.
TEST_F(ScriptListTest, ReloadRerunsFlaggedEntriesOnlyAndNestedLoadsFail) {
  sources["a.xtal"] = [] { Norvi::LoadScript("inner.xtal", true); };
  sources["inner.xtal"] = [] {};
  sources["fixed.xtal"] = [] {};
  Norvi::LoadScript("a.xtal", true);
  Norvi::LoadScript("fixed.xtal", false);
  Norvi::LoadScript("a.xtal", true);  // twice: listed twice
  runs.clear();
  Norvi::ReloadScripts();
  // inner.xtal reruns through its own entries, not through a.xtal's load.
  EXPECT_EQ(runs, (std::vector<std::string>{"a.xtal", "inner.xtal", "a.xtal", "inner.xtal"}));
  EXPECT_EQ(ListedPaths(), (std::vector<std::string>{"a.xtal+", "inner.xtal+", "fixed.xtal",
                                                      "a.xtal+", "inner.xtal+"}));
}

// The error is raised while the code runs, not while it compiles: it lands in the log with CRLF,
// and the load still reports success and keeps the entry.
TEST_F(ScriptListTest, AnErrorWhileRunningIsLoggedAndTheLoadStillSucceeds) {
  sources["err.xtal"] = [this] { host.Raise("err.xtal(3): 未定義の変数です"); };
  EXPECT_TRUE(Norvi::LoadScript("err.xtal", false));
  EXPECT_EQ(ListedPaths(), std::vector<std::string>{"err.xtal"});
  EXPECT_EQ(test::ReadLog(), "err.xtal(3): 未定義の変数です\r\n");
}

// The compile error shows one box with the message as its text. The Ignore answer lets the reload
// go on to b.xtal, and a.xtal keeps its place in the list.
TEST_F(ScriptListTest, ABrokenScriptOnReloadIsSkippedAndStaysListed) {
  sources["a.xtal"] = [] {};
  sources["b.xtal"] = [] {};
  Norvi::LoadScript("a.xtal", true);
  Norvi::LoadScript("b.xtal", true);
  broken["a.xtal"] = "a.xtal(1): syntax error";
  runs.clear();
  Norvi::ReloadScripts();
  EXPECT_EQ(runs, std::vector<std::string>{"b.xtal"});
  EXPECT_EQ(ListedPaths(), (std::vector<std::string>{"a.xtal+", "b.xtal+"}));
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].caption, "Xtalエラー");
  EXPECT_EQ(boxes.Shown()[0].text, "a.xtal(1): syntax error");
}

// The first compile fails and the queued Retry answer makes LoadScript compile again, so one box
// suffices.
TEST_F(ScriptListTest, RetryCompilesAgainAfterTheFileWasFixed) {
  broken["a.xtal"] = "a.xtal(1): syntax error";
  sources["a.xtal"] = [] {};
  boxes.Queue(MessageBoxAnswer::Retry);
  // The user fixes the file while the box is open.
  host.compile = [this, inner = host.compile](const std::string& path) {
    if (compiles == 1) broken.clear();
    return inner(path);
  };
  EXPECT_TRUE(Norvi::LoadScript("a.xtal", false));
  EXPECT_EQ(runs, std::vector<std::string>{"a.xtal"});
  EXPECT_EQ(boxes.Shown().size(), 1u);
}

// A compile that gives neither code nor an error is retried more than once and fewer than ten
// times. It fails without a box and leaves nothing listed.
TEST_F(ScriptListTest, ACompileWithoutCodeOrErrorFailsAfterAFewSilentTries) {
  EXPECT_FALSE(Norvi::LoadScript("missing.xtal", false));
  EXPECT_GT(compiles, 1);
  EXPECT_LT(compiles, 10);
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_TRUE(Norvi::GetScriptList().empty());
}

}  // namespace
