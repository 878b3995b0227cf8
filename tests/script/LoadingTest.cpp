// Script files through the real environment: the compile-error box and its
// answers, the list of loaded scripts, the F5 reload, errors raised while a
// script runs and the frame step that logs what is left pending.
#include <functional>
#include <string>
#include <vector>

#include "ScriptFixture.h"
#include "core/ThreadManager.h"
#include "platform/clock.h"
#include "platform/hooks.h"
#include "platform/testing/seams.h"

namespace {

using platform::MessageBoxAnswer;

// Stands in for the game thread: a slot whose stop flag Abort sets.
unsigned WaitForStop(void*) {
  while (Norvi::GetThreadManager()->GetStopFlag(Norvi::GetGameThreadIndex()) != 1)
    platform::Sleep(1);
  return 1;
}

// Answers the compile-error box through a function of the box's number
// (0 for the first) and records the texts shown, as UTF-8.
class BoxAnswers {
 public:
  explicit BoxAnswers(std::function<MessageBoxAnswer(size_t)> answer) : m_answer(std::move(answer)) {
    platform::hooks::SetMessageBoxPolicy(
        [this](const std::string& text, const std::string& caption, platform::MessageBoxButtons buttons) {
          EXPECT_EQ(platform::ToUtf8FromSjis(caption), "Xtalエラー");
          EXPECT_EQ(buttons, platform::MessageBoxButtons::AbortRetryIgnore);
          m_texts.push_back(platform::ToUtf8FromSjis(text));
          return m_answer(m_texts.size() - 1);
        });
  }
  ~BoxAnswers() { platform::hooks::SetMessageBoxPolicy({}); }
  const std::vector<std::string>& Texts() const { return m_texts; }

 private:
  std::function<MessageBoxAnswer(size_t)> m_answer;
  std::vector<std::string> m_texts;
};

class Loading : public scripttest::ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    Norvi::ClearScriptList();
    platform::LockHolder hold(Norvi::GetCriticalSection());
    Norvi::SetGameThreadIndex(Norvi::GetThreadManager()->CreateThread(&WaitForStop, nullptr));
    m_logStart = Log().size();
  }
  void TearDown() override {
    Norvi::ClearScriptList();
    ScriptFixture::TearDown();
  }

  // Writes a script file as games store them (Shift-JIS).
  static void WriteScript(const std::string& path, const std::string& utf8) {
    norvitest::WriteBytes(path, platform::ToSjisFromUtf8(utf8));
  }
  std::vector<std::string> Listed() const {
    std::vector<std::string> paths;
    for (const NRV_SCRIPTDATA& d : Norvi::GetScriptList()) paths.push_back(d.path + (d.reload ? "+" : ""));
    return paths;
  }
  // The log since the last call (since start-up at first).
  std::string NewLog() {
    const std::string log = Log();
    const std::string added = log.substr(m_logStart);
    m_logStart = log.size();
    return added;
  }
  int StopFlag() const { return Norvi::GetThreadManager()->GetStopFlag(Norvi::GetGameThreadIndex()); }

  size_t m_logStart = 0;
};

const char kBroken[] = "WriteLog(\"broken\\n\"\n";
const char kAbortLine[] = "[Norvi::LoadScriptFromFile] Xtalの compile error による終了\r\n";

TEST_F(Loading, TheBoxAnswersDecideTheLoad) {
  struct Row {
    const char* name;
    MessageBoxAnswer answer;
    bool aborts;
  } rows[] = {
      {"Ignore", MessageBoxAnswer::Ignore, false},
      {"no box", MessageBoxAnswer::None, false},
      {"Abort", MessageBoxAnswer::Abort, true},  // last: the stop request stays
  };
  WriteScript("broken.xtal", kBroken);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    BoxAnswers boxes([&](size_t) { return r.answer; });
    EXPECT_FALSE(Norvi::LoadScript("broken.xtal", true));
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_NE(boxes.Texts()[0].find("XCE"), std::string::npos) << boxes.Texts()[0];
    EXPECT_NE(boxes.Texts()[0].find("broken.xtal"), std::string::npos) << boxes.Texts()[0];
    EXPECT_TRUE(Norvi::GetScriptList().empty());
    EXPECT_EQ(NewLog(), r.aborts ? kAbortLine : "");
    EXPECT_EQ(StopFlag(), r.aborts ? 1 : 0);
    EXPECT_EQ(TakeError(), "");
  }
}

TEST_F(Loading, RetryCompilesTheFileFixedWhileTheBoxWasOpen) {
  WriteScript("fix.xtal", kBroken);
  BoxAnswers boxes([](size_t) {
    WriteScript("fix.xtal", "WriteLog(\"fixed\\n\");");
    return MessageBoxAnswer::Retry;
  });
  EXPECT_TRUE(Norvi::LoadScript("fix.xtal", false));
  EXPECT_EQ(boxes.Texts().size(), 1u);
  EXPECT_EQ(NewLog(), "fixed\r\n");
  EXPECT_EQ(Listed(), std::vector<std::string>{"fix.xtal"});
  EXPECT_EQ(StopFlag(), 0);
}

TEST_F(Loading, AMissingFileIsABoxToo) {
  BoxAnswers boxes([](size_t n) { return n == 0 ? MessageBoxAnswer::Retry : MessageBoxAnswer::Ignore; });
  EXPECT_FALSE(Norvi::LoadScript("Data/none.xtal", true));
  ASSERT_EQ(boxes.Texts().size(), 2u);
  EXPECT_NE(boxes.Texts()[0].find("none.xtal"), std::string::npos) << boxes.Texts()[0];
  EXPECT_TRUE(Norvi::GetScriptList().empty());
}

#if NORVI_DEBUG
TEST_F(Loading, AnAnswerWithoutAButtonIsReportedAndCompilesAgain) {
  WriteScript("broken.xtal", kBroken);
  BoxAnswers boxes([](size_t n) { return n == 0 ? MessageBoxAnswer::Ok : MessageBoxAnswer::Ignore; });
  EXPECT_FALSE(Norvi::LoadScript("broken.xtal", true));
  EXPECT_EQ(boxes.Texts().size(), 2u);
  EXPECT_EQ(NewLog(), "#[Norvi::LoadScriptFromFile] Xtalエラーの想定外の応答(1)、もう一度コンパイルします\r\n");
  EXPECT_EQ(StopFlag(), 0);
}
#endif

TEST_F(Loading, ABoxThatKeepsGivingAnUnknownAnswerEndsAsIgnore) {
  WriteScript("broken.xtal", kBroken);
  BoxAnswers boxes([](size_t) { return MessageBoxAnswer::Ok; });
  EXPECT_FALSE(Norvi::LoadScript("broken.xtal", true));
  EXPECT_GT(boxes.Texts().size(), 1u);
  EXPECT_LT(boxes.Texts().size(), 10u);
  EXPECT_TRUE(Norvi::GetScriptList().empty());
  EXPECT_EQ(StopFlag(), 0);
}

TEST_F(Loading, ReloadRerunsTheFlaggedEntriesWithTheirNewText) {
  WriteScript("a.xtal", "WriteLog(\"a\\n\");");
  WriteScript("b.xtal", "WriteLog(\"b\\n\");");
  ASSERT_TRUE(Norvi::LoadScript("a.xtal", true));
  ASSERT_TRUE(Norvi::LoadScript("b.xtal", false));
  ASSERT_TRUE(Norvi::LoadScript("a.xtal", true));
  WriteScript("a.xtal", "WriteLog(\"a2\\n\");");
  WriteScript("b.xtal", "WriteLog(\"b2\\n\");");
  EXPECT_EQ(NewLog(), "a\r\nb\r\na\r\n");
  Norvi::ReloadScripts();
  EXPECT_EQ(NewLog(), "a2\r\na2\r\n");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"a.xtal+", "b.xtal", "a.xtal+"}));
}

TEST_F(Loading, LoadScriptFromAScriptFailsDuringTheReload) {
  WriteScript("outer.xtal", "WriteLog(\"outer \" ~ LoadScript(\"inner.xtal\").to_s ~ \"\\n\");");
  WriteScript("inner.xtal", "WriteLog(\"inner\\n\");");
  ASSERT_TRUE(Norvi::LoadScript("outer.xtal", true));
  EXPECT_EQ(NewLog(), "inner\r\nouter true\r\n");
  Norvi::ReloadScripts();
  // The inner script reruns through its own entry only.
  EXPECT_EQ(NewLog(), "outer false\r\ninner\r\n");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"outer.xtal+", "inner.xtal+"}));
  EXPECT_EQ(TakeError(), "");
}

TEST_F(Loading, AnErrorAtTheTopLevelIsLoggedAndTheLoadSucceeds) {
  WriteScript("raise.xtal", "WriteLog(\"before\\n\");\nthrow \"壊れた値\";\nWriteLog(\"after\\n\");");
  BoxAnswers boxes([](size_t) { return MessageBoxAnswer::Ignore; });
  EXPECT_TRUE(Norvi::LoadScript("raise.xtal", false));
  const std::string log = NewLog();
  ASSERT_EQ(log.rfind("before\r\n", 0), 0u) << log;
  const std::string error = log.substr(8);
  EXPECT_NE(error.find("壊れた値"), std::string::npos) << error;
  EXPECT_NE(error.find("raise.xtal:2"), std::string::npos) << error;
  // "%s\n": the text and one line feed.
  ASSERT_GE(error.size(), 4u);
  EXPECT_EQ(error.substr(error.size() - 2), "\r\n") << error;
  EXPECT_NE(error.substr(error.size() - 4), "\r\n\r\n") << error;
  EXPECT_EQ(log.find("after"), std::string::npos);
  EXPECT_TRUE(boxes.Texts().empty());
  EXPECT_EQ(Listed(), std::vector<std::string>{"raise.xtal"});
  EXPECT_EQ(TakeError(), "");
}

// F5 over two flagged scripts whose first raises: the second is compiled
// and rerun all the same, whatever it does, and every error stays pending
// for the game thread's line after "Xtal Reloaded", the first one first.
TEST_F(Loading, AnErrorWhileTheReloadRunsStaysPendingAndTheNextScriptsRerun) {
  struct Row {
    const char* name;
    const char* second;         // the second script's text at the reload
    const char* boxShows;       // part of the compile-error box's text; none if null
    std::vector<const char*> pending;  // parts of the errors pending after it, in order
  } rows[] = {
      {"runs", "WriteLog(\"b\\n\");", nullptr, {"Aの失敗"}},
      {"raises too", "WriteLog(\"b\\n\"); throw \"Bの失敗\";", nullptr, {"Aの失敗", "Bの失敗"}},
      {"broken", kBroken, "b.xtal", {"Aの失敗"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Norvi::ClearScriptList();
    WriteScript("a.xtal", "WriteLog(\"a\\n\");");
    WriteScript("b.xtal", "WriteLog(\"b\\n\");");
    ASSERT_TRUE(Norvi::LoadScript("a.xtal", true));
    ASSERT_TRUE(Norvi::LoadScript("b.xtal", true));
    NewLog();
    WriteScript("a.xtal", "WriteLog(\"a\\n\"); throw \"Aの失敗\";");
    WriteScript("b.xtal", r.second);
    BoxAnswers boxes([](size_t) { return MessageBoxAnswer::Ignore; });
    Norvi::ReloadScripts();
    EXPECT_EQ(NewLog(), r.boxShows ? "a\r\n" : "a\r\nb\r\n");
    ASSERT_EQ(boxes.Texts().size(), r.boxShows ? 1u : 0u);
    if (r.boxShows) {
      EXPECT_NE(boxes.Texts()[0].find(r.boxShows), std::string::npos) << boxes.Texts()[0];
      EXPECT_EQ(boxes.Texts()[0].find("Aの失敗"), std::string::npos) << boxes.Texts()[0];
    }
    for (const char* part : r.pending) {
      const std::string error = TakeError();
      EXPECT_NE(error.find(part), std::string::npos) << error;
    }
    EXPECT_EQ(TakeError(), "");
  }
}

TEST_F(Loading, TheFrameStepLogsThePendingErrorOnce) {
  platform::seams::VirtualClock clock;
  Run("throw \"フレームの前に\";");
  NewLog();
  EXPECT_TRUE(Norvi::UpdateFrame());
  const std::string logged = NewLog();
  EXPECT_NE(logged.find("フレームの前に"), std::string::npos) << logged;
  EXPECT_EQ(logged.substr(logged.size() - 2), "\r\n");
  EXPECT_EQ(TakeError(), "");
  EXPECT_TRUE(Norvi::UpdateFrame());
  EXPECT_EQ(NewLog(), "");
}

TEST_F(Loading, TheFrameStepLogsEveryPendingErrorOldestFirst) {
  platform::seams::VirtualClock clock;
  xtal::Handle second(cx(), env().compile_string(platform::ToSjisFromUtf8("throw \"二つ目\";"), "second"));
  Run("throw \"一つ目\";");
  // An engine call made with the first pending runs and raises the second.
  script::Call(second.get());
  NewLog();
  EXPECT_TRUE(Norvi::UpdateFrame());
  const std::string logged = NewLog();
  const size_t first = logged.find("一つ目"), then = logged.find("二つ目");
  ASSERT_NE(first, std::string::npos) << logged;
  ASSERT_NE(then, std::string::npos) << logged;
  EXPECT_LT(first, then) << logged;
  EXPECT_EQ(TakeError(), "");
}

// A literal longer than a script string may be (64 MiB) is a compile
// error: the load's box shows it and nothing of the file runs.
TEST_F(Loading, AStringLiteralTooLongForAStringIsACompileError) {
  const std::string big((64u << 20) + 1, 'a');
  WriteScript("big.xtal", "WriteLog(\"before\\n\");\nx: \"" + big + "\";\nWriteLog(\"after\\n\");\n");
  BoxAnswers boxes([](size_t) { return MessageBoxAnswer::Ignore; });
  EXPECT_FALSE(Norvi::LoadScript("big.xtal", false));
  ASSERT_EQ(boxes.Texts().size(), 1u);
  EXPECT_NE(boxes.Texts()[0].find("big.xtal:2:XCE1027"), std::string::npos) << boxes.Texts()[0].substr(0, 300);
  EXPECT_EQ(NewLog(), "");
  EXPECT_TRUE(Norvi::GetScriptList().empty());
  EXPECT_EQ(TakeError(), "");
}

// Every box shown, "caption: text", as UTF-8.
std::vector<std::string> Shown(const platform::seams::MessageBoxes& boxes) {
  std::vector<std::string> shown;
  for (const auto& box : boxes.Shown()) shown.push_back(box.caption + ": " + box.text);
  return shown;
}

const char kOutOfMemoryError[] = "lib::builtin::RuntimeError: out of memory\r\n";
const char kOutOfMemoryLine[] = "#[Norvi::ReportOutOfMemory] スクリプトのメモリが足りなくなったため終了します\r\n";
const char kErrorBox[] = "Error: エラーが発生しました。\n動作ログを参照してください。";

// Memory a script cannot get (every 300th allocation refused here, as the
// system refuses it) is its error, logged where errors are taken; then the
// engine's line and the error box, and the run stops. One box a run.
TEST_F(Loading, MemoryThatRunsOutIsLoggedAndTheErrorBoxEndsTheRun) {
  WriteScript("grow.xtal", "lib::grow: fun(){ a: []; for(;;){ a.push_back([1, 2]); } };");
  ASSERT_TRUE(Norvi::LoadScript("grow.xtal", false));
  xtal::Handle grow(cx(), env().member(env().lib(), "grow"));
  NewLog();
  platform::seams::MessageBoxes boxes;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    cx().set_alloc_faults(300, true);
    script::Call(grow.get());
    cx().set_alloc_faults(0, false);
    EXPECT_EQ(NewLog(), "");
    Norvi::LogPendingError();
    const std::string log = NewLog();
    ASSERT_EQ(log.rfind(kOutOfMemoryError, 0), 0u) << log;
    EXPECT_NE(log.find("\tgrow.xtal:1: in "), std::string::npos) << log;
    const size_t engine = log.find(kOutOfMemoryLine);
    EXPECT_EQ(engine == std::string::npos ? "" : log.substr(engine), round == 0 ? kOutOfMemoryLine : "") << log;
    ASSERT_EQ(Shown(boxes), std::vector<std::string>{kErrorBox});
    EXPECT_EQ(StopFlag(), 1);
    EXPECT_EQ(TakeError(), "");
  }
}

// Memory that runs out while the loader compiles: no compile-error box (it
// is not the file's fault), the error and the engine's line are logged,
// the error box is shown and the load fails.
TEST_F(Loading, MemoryThatRunsOutWhileCompilingEndsTheRunWithoutTheCompileBox) {
  std::string source;
  for (int i = 0; i < 2000; ++i) source += "v" + std::to_string(i) + ": [" + std::to_string(i) + ", \"s\"];\n";
  WriteScript("many.xtal", source);
  platform::seams::MessageBoxes boxes;
  cx().set_alloc_faults(50, true);
  EXPECT_FALSE(Norvi::LoadScript("many.xtal", false));
  cx().set_alloc_faults(0, false);
  // The error's text has no backtrace line: it ends with its line feed.
  EXPECT_EQ(NewLog(), std::string(kOutOfMemoryError) + "\r\n" + kOutOfMemoryLine);
  EXPECT_EQ(Shown(boxes), std::vector<std::string>{kErrorBox});
  EXPECT_TRUE(Norvi::GetScriptList().empty());
  EXPECT_EQ(StopFlag(), 1);
  EXPECT_EQ(TakeError(), "");
}

}  // namespace
