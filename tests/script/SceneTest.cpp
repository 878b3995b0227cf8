// "CScene" as scripts see it: scene objects in the engine's slots, the
// stored value read back, and scene managers that scripts make themselves,
// which release their scenes when the collector destroys them.
#include <string>

#include "ScriptFixture.h"
#include "core/SceneManager.h"
#include "platform/testing/seams.h"

namespace {

// A scene class that writes each call to the log with its name.
const char kTracker[] =
    "class Tracker{\n"
    "  _name: null;\n"
    "  initialize(name){ _name = name; }\n"
    "  Update{ WriteLog(_name ~ \".Update\\n\"); }\n"
    "  Draw{ WriteLog(_name ~ \".Draw\\n\"); }\n"
    "  Release{ WriteLog(_name ~ \".Release\\n\"); }\n"
    "}\n"
    "global::Tracker: Tracker;\n";

class Scenes : public scripttest::ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    Run(kTracker);
    ASSERT_EQ(TakeError(), "");
    m_logStart = Log().size();
  }
  // The log since the last call.
  std::string NewLog() {
    const std::string log = Log();
    const std::string added = log.substr(m_logStart);
    m_logStart = log.size();
    return added;
  }
  // A full collection. The collector also marks the stack slots finished
  // calls left behind, so those are overwritten first.
  void Collect() {
    Run("(fun(){ a, b, c, d, e, f, g, h: 0, 0, 0, 0, 0, 0, 0, 0; })();");
    env().full_gc();
  }
  SceneManager& EngineScenes() { return *Norvi::GetSceneManager(); }

  platform::seams::MessageBoxes m_boxes;
  size_t m_logStart = 0;
};

TEST_F(Scenes, TheEngineCallsAScriptSceneThroughItsSlot) {
  Run("Scene.SetScene(3, Tracker(\"a\")); Scene.SetScene(4, Tracker(\"b\")); Scene.SetTargetScene(3);");
  ASSERT_EQ(TakeError(), "");
  EXPECT_EQ(EngineScenes().GetTargetScene(), 3);
  EngineScenes().Update();
  EngineScenes().Draw();
  Run("Scene.ReleaseScene(3);");
  EXPECT_EQ(NewLog(), "a.Update\r\na.Draw\r\na.Release\r\n");
  EXPECT_EQ(EvalText("Scene.GetScene(3)"), "null");
  Run("Scene.ReleaseAllScene();");
  EXPECT_EQ(NewLog(), "b.Release\r\n");
  EXPECT_EQ(TakeError(), "");
  EXPECT_TRUE(m_boxes.Shown().empty());
}

TEST_F(Scenes, GetSceneGivesTheStoredObjectItself) {
  Run("global::s: Tracker(\"a\"); Scene.SetScene(7, s);");
  EXPECT_EQ(EvalText("Scene.GetScene(7) === s"), "true");
  EXPECT_EQ(EvalText("Scene.GetScene(8)"), "null");
  // Any value is a scene to the slot; the engine calls what it has.
  Run("Scene.SetScene(9, 42);");
  EXPECT_EQ(EvalText("Scene.GetScene(9)"), "42");
  EXPECT_EQ(TakeError(), "");
  Run("Scene.ReleaseAllScene();");
}

TEST_F(Scenes, TheEmptyValuesLeaveTheSlotEmptyAndAreGivenBack) {
  for (const char* empty : {"null", "false", "undefined"}) {
    SCOPED_TRACE(empty);
    Run(std::string("Scene.SetScene(4, ") + empty + ");");
    EXPECT_EQ(TakeError(), "");
    EXPECT_EQ(EvalText("Scene.GetScene(4)"), empty);
  }
  // Still empty: the engine calls nothing there and a scene can be stored
  // without the duplicate line.
  Run("Scene.ReleaseScene(4); Scene.SetScene(4, Tracker(\"a\")); Scene.ReleaseScene(4);");
  EXPECT_EQ(NewLog(), "a.Release\r\n");
  EXPECT_TRUE(m_boxes.Shown().empty());
}

// The engine calls the scene whatever error is pending; what the call
// raises is taken after what was pending before it.
TEST_F(Scenes, TheEngineCallsTheSceneWithAnErrorPending) {
  Run("class Raising{\n"
      "  Update{ WriteLog(\"r.Update\\n\"); throw \"更新の失敗\"; }\n"
      "  Draw{ WriteLog(\"r.Draw\\n\"); throw \"描画の失敗\"; }\n"
      "  Release{ WriteLog(\"r.Release\\n\"); throw \"解放の失敗\"; }\n"
      "}\n"
      "Scene.SetScene(3, Raising()); Scene.SetTargetScene(3);");
  ASSERT_EQ(TakeError(), "");
  EngineScenes().Update();
  EngineScenes().Draw();
  EXPECT_EQ(NewLog(), "r.Update\r\nr.Draw\r\n");
  EXPECT_NE(TakeError().find("更新の失敗"), std::string::npos);
  EXPECT_NE(TakeError().find("描画の失敗"), std::string::npos);
  EXPECT_EQ(TakeError(), "");

  // Released in a turn whose "Update" raised: "Release" runs, then both
  // errors are logged, the earlier first.
  EngineScenes().Update();
  EngineScenes().ReleaseScene(3);
  const std::string log = NewLog();
  ASSERT_EQ(log.rfind("r.Update\r\nr.Release\r\n", 0), 0u) << log;
  const size_t update = log.find("更新の失敗"), release = log.find("解放の失敗");
  ASSERT_NE(update, std::string::npos) << log;
  ASSERT_NE(release, std::string::npos) << log;
  EXPECT_LT(update, release) << log;
  EXPECT_EQ(EvalText("Scene.GetScene(3)"), "null");
  EXPECT_EQ(TakeError(), "");
}

TEST_F(Scenes, ArgumentsAreCheckedBeforeTheManagerRuns) {
  struct Row {
    const char* statement;
    const char* code;
  } rows[] = {
      {"Scene.SetScene(\"0\", Tracker(\"a\"));", "XRE1001"},
      {"Scene.SetScene(0);", "XRE1006"},
      {"Scene.SetScene(0.5, Tracker(\"a\"));", "XRE1001"},
      {"Scene.ReleaseAllScene(1);", "XRE1007"},
      {"Scene.GetScene();", "XRE1006"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.statement);
    Run(r.statement);
    const std::string error = TakeError();
    EXPECT_NE(error.find(r.code), std::string::npos) << error;
  }
  EXPECT_EQ(EvalText("Scene.GetScene(0)"), "null");
  EXPECT_EQ(NewLog(), "");
}

TEST_F(Scenes, ADroppedSceneManagerReleasesItsScenesAtALaterCollection) {
  Run("Scene.SetScene(0, Tracker(\"engine\"));"
      "(fun(){ c: CScene(); c.SetScene(0, Tracker(\"own\")); c.SetScene(5, Tracker(\"own5\")); })();");
  ASSERT_EQ(TakeError(), "");
  EXPECT_EQ(NewLog(), "");
  // The engine's ordinary collection steps, as the frame loop runs them.
  Run("(fun(){ a, b, c, d, e, f, g, h: 0, 0, 0, 0, 0, 0, 0, 0; })();");
  std::string released;
  for (int step = 0; step < 10000 && released.empty(); ++step) {
    script::DefaultXtalHost().CollectStep();
    released = NewLog();
  }
  EXPECT_EQ(released, "own.Release\r\nown5.Release\r\n");
  Collect();
  EXPECT_EQ(NewLog(), "");
  // The engine's slots are the engine's own.
  EXPECT_EQ(EvalText("Scene.GetScene(0) !== null"), "true");
  Run("Scene.ReleaseAllScene();");
  EXPECT_EQ(NewLog(), "engine.Release\r\n");
  EXPECT_EQ(TakeError(), "");
}

TEST_F(Scenes, AReleaseThatRaisesIsLoggedWhenTheCollectorDestroysTheManager) {
  Run("class Bad{ Update{} Draw{} Release{ throw \"解放に失敗\"; } }"
      "(fun(){ c: CScene(); c.SetScene(1, Bad()); })();");
  ASSERT_EQ(TakeError(), "");
  Collect();
  EXPECT_NE(NewLog().find("解放に失敗"), std::string::npos);
  EXPECT_EQ(TakeError(), "");
}

TEST_F(Scenes, AnUpdateMakingMuchGarbageKeepsTheScriptHeapSmall) {
  // Each frame makes 20,000 short-lived arrays and Point2D records, as a
  // game drawing that many sprites at fresh positions does; the collector
  // keeps pace within the frame, besides the engine's two steps a turn.
  Run("class Busy{\n"
      "  _n: 0;\n"
      "  Update{ for(i: 0; i < 20000; ++i){ a: [i]; p: Point2D(i, 1); _n += a.size + p.y.to_i - 1; } }\n"
      "  Draw{} Release{}\n"
      "  count{ return _n; }\n"
      "}\n"
      "Scene.SetScene(0, Busy()); Scene.SetTargetScene(0);");
  ASSERT_EQ(TakeError(), "");
  Collect();
  const size_t base = cx().bytes_allocated();
  cx().reset_bytes_peak();
  for (int frame = 0; frame < 20; ++frame) {
    EngineScenes().Update();
    script::DefaultXtalHost().CollectStep();
    script::DefaultXtalHost().CollectStep();
  }
  ASSERT_EQ(TakeError(), "");
  EXPECT_EQ(EvalText("Scene.GetScene(0).count"), "400000");
  // Tens of megabytes were made in all.
  EXPECT_LT(cx().bytes_peak() - base, size_t{8} << 20);
  Run("Scene.ReleaseAllScene();");
  EXPECT_EQ(TakeError(), "");
}

TEST_F(Scenes, AManagerStillAliveAtShutdownCallsNoScript) {
  // Managers holding scenes and each other: the shutdown destroys them in
  // one pass, so none may call into an object it already destroyed.
  Run("global::outer: CScene(); global::inner: CScene();"
      "inner.SetScene(0, Tracker(\"inner\")); outer.SetScene(0, inner); outer.SetScene(1, Tracker(\"outer\"));"
      "inner.SetScene(1, outer); Scene.SetScene(2, Tracker(\"engine\"));");
  ASSERT_EQ(TakeError(), "");
  script::DefaultXtalHost().Shutdown();
  // The engine's own slot outlives the environment; releasing it then calls
  // nothing either.
  EngineScenes().ReleaseAllScene();
  EXPECT_EQ(EngineScenes().GetScene(2), nullptr);
  EXPECT_EQ(NewLog(), "");
}

}  // namespace
