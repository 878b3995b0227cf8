// Engine objects that scripts make by calling an engine class: separate,
// owned by the environment, built by the class's constructor and never
// initialised; the collector destroys them, releasing only what they hold.
#include <string>

#include "ScriptFixture.h"
#include "audio/Audio.h"
#include "audio/SoundManager.h"
#include "core/ArchiveManager.h"
#include "core/SceneManager.h"
#include "core/Window.h"
#include "graphics/Graphic.h"
#include "graphics/TextureManager.h"
#include "input/Input.h"
#include "platform/testing/seams.h"

namespace {

struct ClassRow {
  const char* name;
  const void* singleton;  // the engine's object, null for "CNorvi" and "CBase"
  const char* released;   // the log lines of its collection
};

class ScriptObjects : public scripttest::ScriptFixture {
 protected:
  // A full collection. The collector also marks the stack slots finished
  // calls left behind, so those are overwritten first.
  void Collect() {
    Run("(fun(){ a, b, c, d, e, f, g, h: 0, 0, 0, 0, 0, 0, 0, 0; })();");
    env().full_gc();
  }
  std::string NewLog() {
    const std::string log = Log();
    const std::string added = log.substr(m_logStart);
    m_logStart = log.size();
    return added;
  }
  std::vector<ClassRow> Rows() const {
    return {
        {"CNorvi", nullptr, ""},
        {"CBase", nullptr, ""},
        {"CWindow", Norvi::GetWindow(), ""},
        {"CGraphic", Norvi::GetGraphic(), "[Graphic]\r\nDirect3Dデバイスを解放\r\nDirect3Dオブジェクトを解放\r\n"},
        {"CAudio", Norvi::GetAudio(), "[Audio]\r\nDirectSoundを解放\r\n"},
        {"CInput", Norvi::GetInput(), "[Input]\r\n"},
        {"CTexture", Norvi::GetTextureManager(), "[Texture]\r\nテクスチャデータを解放\r\n"},
        {"CSound", Norvi::GetSoundManager(), "[Sound]\r\n"},
        {"CArchive", Norvi::GetArchiveManager(), ""},
        {"CScene", Norvi::GetSceneManager(), ""},
    };
  }

  platform::seams::MessageBoxes m_boxes;
  size_t m_logStart = 0;
};

TEST_F(ScriptObjects, EachClassMakesASeparateOwnedObject) {
  for (const ClassRow& r : Rows()) {
    SCOPED_TRACE(r.name);
    xtal::Value v = Eval(std::string(r.name) + "()");
    ASSERT_EQ(TakeError(), "");
    xtal::Handle keep(cx(), v);
    EXPECT_TRUE(xtal::is_kind(v, xtal::Kind::Holder)) << "owned by the environment";
    EXPECT_NE(xtal::object_of(v), nullptr);
    EXPECT_NE(xtal::object_of(v), r.singleton);
    EXPECT_NE(xtal::object_of(v), xtal::object_of(Eval(std::string(r.name) + "()"))) << "a new one each call";
    const bool derived = r.singleton != nullptr;
    EXPECT_EQ(EvalText(std::string(r.name) + "() is CBase"), derived || std::string(r.name) == "CBase" ? "true" : "false");
  }
  EXPECT_EQ(TakeError(), "");
}

TEST_F(ScriptObjects, CNorviHasNoMembers) {
  Run("CNorvi().Initialize();");
  EXPECT_NE(TakeError(), "");
  Run("CNorvi().GetWindow();");
  EXPECT_NE(TakeError(), "");
  EXPECT_EQ(EvalText("CNorvi() is CNorvi"), "true");
}

TEST_F(ScriptObjects, ObjectsStartAsTheirConstructorsLeaveThem) {
  // The engine's objects are set otherwise first, so a reading of them
  // cannot pass for the new object's own.
  Run("Window.SetClientSize(800, 600); Scene.SetScene(0, 1); Scene.SetTargetScene(0);");
  ASSERT_EQ(TakeError(), "");
  struct Row {
    const char* expression;
    const char* expected;
  } rows[] = {
      {"(fun(w){ return [w.GetClientWidth(), w.GetClientHeight()]; })(CWindow())", "[640, 480]"},
      {"CGraphic().GetBackBufferWidth()", "640"},
      {"CScene().GetScene(0)", "null"},
      {"Scene.GetScene(0)", "1"},
      {"Window.GetClientWidth()", "800"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expression);
    EXPECT_EQ(EvalText(r.expression), r.expected);
    EXPECT_EQ(TakeError(), "");
  }
  Run("Scene.ReleaseAllScene();");
}

TEST_F(ScriptObjects, CollectingReleasesOnlyWhatTheObjectHolds) {
  // With the devices up, so that a destructor releasing the engine's
  // process-wide state would show.
  platform::seams::VirtualClock clock;
  Norvi::InitializeDevices();
  ASSERT_NE(Norvi::GetGraphic()->GetDevice(), nullptr);
  for (const ClassRow& r : Rows()) {
    SCOPED_TRACE(r.name);
    Run(std::string("(fun(){ o: ") + r.name + "(); })();");
    ASSERT_EQ(TakeError(), "");
    NewLog();
    Collect();
    EXPECT_EQ(NewLog(), r.released);
  }
  EXPECT_NE(Norvi::GetGraphic()->GetDevice(), nullptr);
  Run("Graphic.DrawBox(Box2D(0, 0, 4, 4)); Texture.CreateWritableTexture(0, 8, 8);");
  EXPECT_EQ(TakeError(), "");
  EXPECT_EQ(NewLog(), "");
  EXPECT_TRUE(m_boxes.Shown().empty());
}

TEST_F(ScriptObjects, TheEnginesShutdownLeavesThemToTheEnvironment) {
  Run("class S{ Update{} Draw{} Release{ WriteLog(\"S.Release\\n\"); } }"
      "global::g: CGraphic(); global::sc: CScene(); sc.SetScene(0, S()); global::w: CWindow();");
  ASSERT_EQ(TakeError(), "");
  NewLog();
  Norvi::Release();
  const std::string engine = NewLog();
  EXPECT_EQ(engine.find("[Graphic]"), engine.rfind("[Graphic]")) << "the engine's own only:\n" << engine;
  EXPECT_EQ(engine.find("S.Release"), std::string::npos);
  EXPECT_EQ(EvalText("g.GetBackBufferWidth()"), "640") << "still alive";
  // The environment's shutdown destroys them; its scenes get no call then.
  script::DefaultXtalHost().Shutdown();
  EXPECT_EQ(NewLog(), "[Graphic]\r\nDirect3Dデバイスを解放\r\nDirect3Dオブジェクトを解放\r\n");
  // The fixture releases the engine again at its end.
  Norvi::Initialize();
}

}  // namespace
