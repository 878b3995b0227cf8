// The record classes as scripts see them: constructors with named,
// defaulted parameters, fields read and written by name, argument checks.
#include "ScriptFixture.h"

namespace {

using scripttest::ScriptFixture;

class Records : public ScriptFixture {};

// Each row's expression is evaluated and its text compared, with no error left behind; for example
// Point2D(1, z: 5) gives [1, 0], because the name z, which Point2D lacks, raises nothing and y
// keeps its default 0.
TEST_F(Records, ConstructorsFillDefaultsAndNamedArguments) {
  struct Row {
    const char* expression;
    const char* expected;
  } rows[] = {
      {"[Point2D().x, Point2D().y]", "[0, 0]"},
      {"[Point2D(1, z: 5).x, Point2D(1, z: 5).y]", "[1, 0]"},
      {"[Point2D(y: 7).x, Point2D(y: 7).y]", "[0, 7]"},
      {"(fun(b){ return [b.x, b.y, b.w, b.h]; })(Box2D(1, 2))", "[1, 2, 0, 0]"},
      {"(fun(t){ return [t.Angle, t.ScaleX, t.ScaleY, t.Alpha, t.Color, t.ReverseX, t.ReverseY]; })(NRV_TEXPARAM())",
       "[0, 1, 1, 255, 16777215, false, false]"},
      {"(fun(t){ return [t.x1, t.y3]; })(Triangle2D(1, 2, 3, 4, 5, 6))", "[1, 6]"},
      {"(fun(c){ return [c.u, c.v, c.w, c.h]; })(NRV_CHARDATA().Area)", "[0, 0, 0, 0]"},
      {"Box2D(0, 0, -3, -4).w", "-3"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expression);
    EXPECT_EQ(EvalText(r.expression), r.expected);
    // Taken on every row, so one row's error is never reported against the next.
    EXPECT_EQ(TakeError(), "");
  }
}

TEST_F(Records, FieldsKeepDoublesAndReadAsFloats) {
  Run("global::p: Point2D(1, 2);");
  ASSERT_EQ(TakeError(), "");
  xtal::Value set = Eval("p.set_x(2)");
  ASSERT_TRUE(set.is_float());
  EXPECT_EQ(set.f(), 2.0f);
  EXPECT_EQ(EvalText("p.x"), "2");
  Run("p.set_y(0.1);");
  xtal::Value y = Eval("p.y");
  ASSERT_TRUE(y.is_float());
  // 0.1 comes back as a single-precision float, so widening it to double gives 0.10000000149011612
  // rather than 0.1.
  EXPECT_EQ((double)y.f(), 0.10000000149011612);
  // Alpha takes 300 and gives it back unchanged, so the setter does not hold Alpha to 0..255.
  EXPECT_EQ(EvalText("NRV_TEXPARAM().set_Alpha(300)"), "300");
  EXPECT_EQ(EvalText("NRV_TEXPARAM().set_ReverseX(true)"), "true");
  EXPECT_EQ(EvalText("NRV_ANIMDATA().set_Loop(7)"), "7");
}

TEST_F(Records, AreaIsAReferenceIntoItsRecord) {
  Run("global::c: NRV_CHARDATA(); global::b: TexBox(0, 0, 1, 1);"
      "c.Area.set_w(0.5); c.set_Area(b); b.set_u(9);");
  EXPECT_EQ(TakeError(), "");
  // u stays 0 although b.u became 9, so set_Area copied b's values rather than keeping b; w is b's
  // 1, replacing the 0.5 written before.
  EXPECT_EQ(EvalText("[c.Area.u, c.Area.w]"), "[0, 1]");
  Run("c.Area.set_w(0.5);");
  EXPECT_EQ(EvalText("c.Area.w"), "0.5");
}

// The row's code only has to appear somewhere in the error text; Font is listed because its record
// has no constructor.
TEST_F(Records, RefusedCallsLeaveArgumentErrors) {
  struct Row {
    const char* statement;
    const char* code;
  } rows[] = {
      {"Point2D(1, 2, 3);", "XRE1006"},
      {"Point2D(\"a\");", "XRE1001"},
      {"NRV_TEXPARAM(0, 1, 1, 2.5);", "XRE1001"},
      {"NRV_TEXPARAM(ReverseX: 1);", "XRE1001"},
      {"Point2D().set_x(null);", "XRE1001"},
      {"Font();", "XRE1013"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.statement);
    Run(r.statement);
    const std::string error = TakeError();
    EXPECT_NE(error.find(r.code), std::string::npos) << error;
  }
}

TEST_F(Records, DebugModeAndASecondDefinitionInLib) {
  EXPECT_EQ(EvalText("DEBUG_MODE"), "true");
  EXPECT_EQ(EvalText("lib::DEBUG_MODE"), "true");
  // Defining a name that lib already holds is refused with an error, and the Point2D already there
  // keeps working.
  script::bind::DefineInLib(cx(), "Point2D", xtal::Value::integer(1));
  const std::string error = TakeError();
  EXPECT_NE(error.find("XRE1011"), std::string::npos) << error;
  EXPECT_EQ(EvalText("Point2D(3).x"), "3");
}

// Shutdown and Start give a fresh environment, which must again hold the records, DEBUG_MODE and
// the singleton objects such as Window.
TEST_F(Records, EveryEnvironmentGetsTheWholeRegistrationAgain) {
  EXPECT_EQ(EvalText("Point2D(4).x"), "4");
  script::DefaultXtalHost().Shutdown();
  script::DefaultXtalHost().Start();
  EXPECT_EQ(EvalText("[Point2D(5).x, DEBUG_MODE, Window.GetClientWidth()]"), "[5, true, 640]");
  EXPECT_EQ(TakeError(), "");
}

}  // namespace
