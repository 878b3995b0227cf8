// Script classes derived from the records and the engine classes: each
// instance carries the host object its base's constructor makes, every
// bound function takes it where it takes the base (by copy or by
// reference as the base would be), and the script's own members and
// overrides work beside the base's.
#include <cmath>
#include <string>

#include "ScriptFixture.h"
#include "platform/testing/seams.h"

namespace {

class DerivedClasses : public scripttest::ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    Run(R"(
      class lib::MyP(Point2D){}
      class lib::Tagged(Point2D){
        + _tag;
        initialize(x, y, tag){ Point2D::initialize(x, y); _tag = tag; }
        len(){ return GetLineLength(Line2D(0, 0, this.x, this.y)); }
      }
      class lib::Tagged3(Tagged){}
      class lib::Unset(Point2D){
        + _seen;
        initialize(v){ _seen = this.x; this.set_y(v); }
      }
      class lib::Shifted(Point2D){ x(){ return 100; } }
      class lib::MyTP(TexPoint){}
      class lib::MyLine(Line2D){}
      class lib::MyBox(TexBox){}
      class lib::MyParam(NRV_TEXPARAM){}
      class lib::MyG(CGraphic){
        + _extra: 1;
        wider(){ return this.GetBackBufferWidth() + _extra; }
        GetBackBufferHeight(){ return CGraphic::GetBackBufferHeight() * 2; }
      }
      class lib::MyTex(CTexture){}
      class lib::MyScenes(CScene){}
    )");
    EXPECT_EQ(TakeError(), "");
  }
  void Collect() {
    Run("(fun(){ a, b, c, d, e, f, g, h: 0, 0, 0, 0, 0, 0, 0, 0; })();");
    env().full_gc();
  }
  platform::seams::MessageBoxes m_boxes;
};

TEST_F(DerivedClasses, RecordsCarryTheirFieldsForEveryBoundFunction) {
  struct Row {
    const char* expression;
    const char* expected;
  } rows[] = {
      {"MyP() is Point2D", "true"},
      {"[MyP(3, 4).x, MyP(3, 4).y]", "[3, 4]"},
      {"[MyP(y: 7).x, MyP(y: 7).y]", "[0, 7]"},
      {"GetVectorAngle(MyP(1, 0))", "90"},
      {"GetVectorAngle2(MyLine(1, 2, 7, -5)) == GetVectorAngle2(Line2D(1, 2, 7, -5))", "true"},
      {"GetLineLength(MyLine(0, 0, MyP(3, 4).x, MyP(3, 4).y))", "5"},
      {"[JudgePointCircle(MyP(1, 1), Circle(0, 0, 2)), JudgePointCircle(MyP(3, 3), Circle(0, 0, 2))]", "[true, false]"},
      {"(fun(){ p: MyP(); p.set_x(2.5); return p.x; })()", "2.5"},
      // An own initialize that calls the base's constructor.
      {"[Tagged(3, 4, \"a\").x, Tagged(3, 4, \"a\").y, Tagged(3, 4, \"a\").tag, Tagged(3, 4, \"a\").len()]",
       "[3, 4, a, 5]"},
      {"Tagged3(6, 8, \"b\").len()", "10"},
      {"GetVectorAngle(Tagged(-2, 0, null))", "270"},
      // An own initialize that leaves the base alone: the defaults, then
      // its own writes through the base's setters.
      {"[Unset(9).x, Unset(9).y, Unset(9).seen]", "[0, 9, 0]"},
      // The script's member wins for scripts; the engine reads the field.
      {"[Shifted(1, 0).x, GetVectorAngle(Shifted(1, 0))]", "[100, 90]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expression);
    EXPECT_EQ(EvalText(r.expression), r.expected);
    EXPECT_EQ(TakeError(), "");
  }
}

TEST_F(DerivedClasses, CopiesAndOutParametersAsForTheBase) {
  // The first argument of RotateVector is written, the second only read,
  // as they are when they are plain records.
  Run("global::r: MyP(9, 9); global::v: Tagged(0, -1, \"v\"); RotateVector(r, v, 90);"
      "global::pr: Point2D(9, 9); RotateVector(pr, Point2D(0, -1), 90);");
  ASSERT_EQ(TakeError(), "");
  EXPECT_EQ(EvalText("[r.x, r.y, v.x, v.y, v.tag]"), EvalText("[pr.x, pr.y, 0, -1, \"v\"]"));
  EXPECT_EQ(EvalText("r.x"), "1");
  Run("global::q: MyP(3, 7); GetPerpendicularLine(q, MyP(3, 7), MyLine(0, 0, 10, 0));");
  ASSERT_EQ(TakeError(), "");
  EXPECT_EQ(EvalText("[q.x, q.y]"), "[3, 0]");
  // GetUV writes its third argument: an empty slot gives u = x / 0.
  Run("global::uv: MyTP(5, 5); Texture.GetUV(0, MyP(1, 0), uv);");
  ASSERT_EQ(TakeError(), "");
  EXPECT_EQ(EvalText("uv.u"), "inf");
  // A field written from a derived record copies its values.
  Run("global::cd: NRV_CHARDATA(); global::mb: MyBox(1, 2, 3, 4); cd.set_Area(mb); mb.set_w(9);");
  ASSERT_EQ(TakeError(), "");
  EXPECT_EQ(EvalText("[cd.Area.u, cd.Area.w, mb.w]"), "[1, 3, 9]");
  // A record the engine keeps by copy: the script's object stays its own.
  Run("global::tp: MyParam(); tp.set_Alpha(7);");
  EXPECT_EQ(EvalText("[tp.Alpha, tp is NRV_TEXPARAM, MyParam(Alpha: 3).Alpha]"), "[7, true, 3]");
  EXPECT_EQ(TakeError(), "");
}

TEST_F(DerivedClasses, EngineClassesServeTheirMethodsAndTheScripts) {
  struct Row {
    const char* expression;
    const char* expected;
  } rows[] = {
      {"MyG().GetBackBufferWidth()", "640"},
      {"MyG().wider()", "641"},
      {"MyG().GetBackBufferHeight()", "960"},
      {"[MyG() is CGraphic, MyG() is CBase]", "[true, true]"},
      {"MyScenes().GetScene(3)", "null"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expression);
    EXPECT_EQ(EvalText(r.expression), r.expected);
    EXPECT_EQ(TakeError(), "");
  }
  // The object is its own, never the engine's.
  Run("global::g: MyG(); g.SetBackBufferSize(320, 200);");
  EXPECT_EQ(TakeError(), "");
  EXPECT_EQ(EvalText("[g.GetBackBufferWidth(), Graphic.GetBackBufferWidth()]"), "[320, 640]");
}

TEST_F(DerivedClasses, HostPartsLiveAndGoWithTheirInstances) {
  // A reference into a derived manager's table keeps its object alive.
  Run("global::area: MyTex().GetCharacterData(1, 2).Area; area.set_w(0.25);");
  ASSERT_EQ(TakeError(), "");
  Collect();
  EXPECT_EQ(EvalText("area.w"), "0.25");
  // Collecting the instance destroys its object once, as CGraphic()'s.
  const size_t before = Log().size();
  Run("MyG(); Tagged(1, 2, 3);");
  ASSERT_EQ(TakeError(), "");
  Collect();
  const std::string added = Log().substr(before);
  EXPECT_NE(added.find("[Graphic]"), std::string::npos) << added;
  EXPECT_EQ(added.find("[Graphic]"), added.rfind("[Graphic]")) << added;
  // A scene held by a derived scene manager is released with it.
  Run("lib::released: [];"
      "class Probe{ Update(){} Draw(){} Release(){ lib::released.push_back(1); } }"
      "(fun(){ s: MyScenes(); s.SetScene(0, Probe()); })();");
  ASSERT_EQ(TakeError(), "");
  Collect();
  EXPECT_EQ(EvalText("lib::released.size"), "1");
  EXPECT_EQ(TakeError(), "");
}

// A scene's Release, run by the derived manager's own method, makes the
// manager's host part anew and collects: the part the method works on
// stays alive until the method returns.
TEST_F(DerivedClasses, AHostPartReplacedDuringItsOwnMethodLivesToItsEnd) {
  Run("lib::ms: MyScenes(); lib::resets: [];"
      "class Reset{ Update(){} Draw(){} Release(){ lib::resets.push_back(1); lib::ms.initialize(); full_gc(); } }"
      "ms.SetScene(0, Reset()); ms.SetScene(5, Reset()); ms.ReleaseAllScene(); full_gc();");
  EXPECT_EQ(TakeError(), "");
  EXPECT_EQ(EvalText("[lib::resets.size, ms.GetScene(0), ms.GetScene(5)]"), "[2, null, null]");
}

TEST_F(DerivedClasses, InitializingAgainMakesANewHostPart) {
  Run("global::t: Tagged(1, 2, \"a\"); t.initialize(5, 6, \"b\");");
  ASSERT_EQ(TakeError(), "");
  EXPECT_EQ(EvalText("[t.x, t.y, t.tag, t is Tagged]"), "[5, 6, b, true]");
  Run("global::m: MyP(1, 2); m.initialize(y: 8);");
  ASSERT_EQ(TakeError(), "");
  EXPECT_EQ(EvalText("[m.x, m.y]"), "[0, 8]");
}

TEST_F(DerivedClasses, RefusalsLeaveErrorsAndNoHalfMadeObjects) {
  struct Row {
    const char* statement;
    const char* code;
  } rows[] = {
      // The base's constructor checks its arguments.
      {"MyP(1, 2, 3);", "XRE1006"},
      {"MyP(\"a\");", "XRE1001"},
      {"Tagged(\"a\", 2, 3);", "XRE1001"},
      // A class without constructor makes no instances, derived or not.
      {"class F2(Font){} F2();", "XRE1013"},
      // Only the host class whose object the instance carries makes it.
      {"class G2(CGraphic){ initialize(){ CBase::initialize(); } } G2();", "XRE1001"},
      {"Point2D::initialize(1, 2);", "XRE1001"},
      {"Point2D(1, 2).initialize(3, 4);", "XRE1001"},
      // Its host object cannot travel nor be made without a constructor.
      {"MemoryStream().serialize(MyP(1, 2));", "XRE1008"},
      {"MemoryStream().serialize([1, Tagged(1, 2, 3)]);", "XRE1008"},
      {"MyP.s_new();", "XRE1013"},
      {"MyP(1, 2).clone();", "XRE1015"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.statement);
    Run(r.statement);
    const std::string error = TakeError();
    EXPECT_NE(error.find(r.code), std::string::npos) << error;
  }
  // A plain script object still passes for no record.
  Run("class Plain{ x(){ return 1; } } GetVectorAngle(Plain());");
  const std::string error = TakeError();
  EXPECT_NE(error.find("XRE1001"), std::string::npos) << error;
}

}  // namespace
