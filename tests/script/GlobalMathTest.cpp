// The global functions of random numbers, angles, colours, vectors and
// collisions, called from scripts. Expected values are worked out here from
// the published SFMT outputs, the degree constants and plain geometry.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ScriptFixture.h"

namespace {

using scripttest::ScriptFixture;

// The single-precision pi and degrees-per-radian scripts have always used.
const double kPiF = double(float(3.14159265358979323846));
// Both are rounded to float and widened, so expected values worked in double start from the same
// inputs as the engine.
const double kDegPerRad = double(57.295776f);

// Helpers that evaluate one expression and require no error and the expected type, or take the
// error a statement leaves.
class GlobalFunctions : public ScriptFixture {
 protected:
  // The value of `expression`, which must be a Float.
  float F(const std::string& expression) {
    xtal::Value v = Eval(expression);
    EXPECT_EQ(TakeError(), "") << expression;
    EXPECT_TRUE(v.is_float()) << expression << " gave " << Text(v);
    // NaN on the wrong type never compares equal, so the caller's check fails too rather than
    // matching a plausible number.
    return v.is_float() ? v.f() : std::numeric_limits<float>::quiet_NaN();
  }
  int32_t I(const std::string& expression) {
    xtal::Value v = Eval(expression);
    EXPECT_EQ(TakeError(), "") << expression;
    EXPECT_TRUE(v.is_int()) << expression << " gave " << Text(v);
    // INT32_MIN is the sentinel for a non-Int result.
    return v.is_int() ? v.i() : INT32_MIN;
  }
  // The pending error after running `statement`.
  std::string ErrorOf(const std::string& statement) {
    // Taking the error clears it, so the next call starts without one.
    Run(statement);
    return TakeError();
  }
  int CountInLog(const std::string& text) {
    const std::string log = Log();
    int n = 0;
    // Counts over the whole log; overlapping hits count, each search restarting one past the last.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

// The log line for a draw whose count is below 1; the full-span RandRange writes it too.
const char kRandMessage[] = "#Randの引数に0以下の数値を指定しました";

// XRE1006 reports a wrong argument count, with equal least and most, and XRE1001 a wrong type,
// with the position, the required and the given types. Rand's count message names
// 'NativeFunction', not 'Rand'.
TEST_F(GlobalFunctions, ArgumentsAreCheckedBeforeTheEngineRuns) {
  struct Row {
    const char* statement;
    std::vector<std::string> fragments;
  } rows[] = {
      {"Rand(1, 2);", {"XRE1006", "'NativeFunction'", "'1'以上、'1'以下", "'2'個の引数"}},
      {"RandRange(1);", {"XRE1006", "'2'以上、'2'以下", "'1'個の引数"}},
      {"RandDecRange(1.0, 2.0);", {"XRE1006", "'3'以上、'3'以下", "'2'個の引数"}},
      {"Rand(2.5);", {"XRE1001", "'Rand'", "'1'番目", "'Int'型を要求", "'Float'型の値"}},
      {"RandDec(1.0, 0.5);", {"XRE1001", "'2'番目", "'Int'型を要求", "'Float'型の値"}},
      {"Sin(\"90\");", {"XRE1001", "'1'番目", "'Float'型を要求", "'String'型の値"}},
      {"GetAlpha(null);", {"XRE1001", "'1'番目", "'Int'型を要求", "'Null'型の値"}},
      {"GetVectorAngle(Line2D());", {"XRE1001", "'1'番目", "'Point2D'型を要求", "'Line2D'型の値"}},
      {"RotateVector(Point2D(), Point2D());", {"XRE1006", "'3'以上、'3'以下", "'2'個の引数"}},
      {"RotateVector(Line2D(), Point2D(), 1);", {"XRE1001", "'1'番目", "'Point2D'型を要求"}},
      {"GetPerpendicularLine(Point2D(), Point2D(), Point2D());", {"XRE1001", "'3'番目", "'Line2D'型を要求"}},
      {"JudgeBoxCircle2(Box2D(), Circle(), 0);", {"XRE1001", "'2'番目", "'Float'型を要求", "'Circle'型の値"}},
      {"JudgeCircleCircle(Circle(), Point2D());", {"XRE1001", "'2'番目", "'Circle'型を要求", "'Point2D'型の値"}},
      {"JudgePointPoint(Point2D(), Point2D(), Point2D());", {"XRE1006", "'2'以上、'2'以下", "'3'個の引数"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.statement);
    const std::string error = ErrorOf(r.statement);
    // Fragments are checked one by one, so their order and the other wording are free.
    for (const std::string& f : r.fragments) EXPECT_NE(error.find(f), std::string::npos) << f << " in " << error;
  }
}

TEST_F(GlobalFunctions, AnIntReachesAFloatParameterAsTheNearestSingle) {
  EXPECT_EQ(F("Sin(90)"), 0.0f);
  // 2^24 + 1 has no single; it arrives as 2^24, and 180 degrees of it is
  // what ConvertToRadian(16777216.0) gives.
  EXPECT_EQ(F("ConvertToRadian(16777217)"), float(16777216.0 * kPiF / 180.0));
}

// SFMT-19937's reference outputs for two seeds.
const uint32_t kSeed4321[] = {4079384732u, 3940604218u, 1973847306u, 1909546248u,
                              2527854230u, 527428995u,  159886376u,  4283446961u};
// Outputs for seed 1234 used by the decimal test; the draw rows use the first five of kSeed4321.
const uint32_t kSeed1234[] = {3440181298u, 1564997079u, 1510669302u, 2930277156u};

// The integer draw over a count, as the library defines it: u * count
// truncated, u = output / 2^32.
int64_t Below(uint32_t output, double count) { return int64_t(std::floor(output / 4294967296.0 * count)); }

TEST_F(GlobalFunctions, DrawsTakeOneOutputEachFromTheSeed) {
  struct Row {
    const char* expression;
    double expected;  // an Int, or the Float's double
    bool isFloat;
  };
  // Rand(1) and Rand(0) give 0, and the full span gives its lower bound.
  const Row rows[] = {
      {"Rand(1000)", double(Below(kSeed4321[0], 1000)), false},
      {"RandRange(-50, 50)", double(-50 + Below(kSeed4321[1], 101)), false},
      {"RandRange(7, 3)", double(3 + Below(kSeed4321[2], 5)), false},
      {"RandDec(2.5, 2)", double(float(Below(kSeed4321[3], 251) / 100.0)), true},
      {"RandDecRange(3.0, 1.0, 1)", double(float(Below(kSeed4321[4], 21) / 10.0 + 1.0)), true},
      {"Rand(1)", 0, false},
      {"RandRange(-2147483647 - 1, 2147483647)", -2147483648.0, false},
      {"Rand(0)", 0, false},
  };
  // The same sequence in two environments, each after the same seed; a
  // refused call in between takes no output.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) {
      // Restarting the host shows the same seed gives the same sequence in a new environment.
      script::DefaultXtalHost().Shutdown();
      script::DefaultXtalHost().Start();
    }
    Run("SetRandomSeed(4321);");
    // Refused calls take no output and leave the stored seed, so the first row still sees
    // kSeed4321[0].
    EXPECT_NE(ErrorOf("Rand(1, 2);"), "");
    EXPECT_NE(ErrorOf("Rand(2.5);"), "");
    EXPECT_EQ(Norvi::GetRandomSeed(), 4321u);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.expression);
      if (r.isFloat)
        EXPECT_EQ(double(F(r.expression)), r.expected);
      else
        EXPECT_EQ(I(r.expression), int64_t(r.expected));
    }
  }
  // The full span and the zero count, once per round.
  EXPECT_EQ(CountInLog(kRandMessage), 4);
}

TEST_F(GlobalFunctions, DecimalDrawsScaleByPowersOfTenWithDigitsHeldToZeroToNine) {
  Run("SetRandomSeed(1234);");
  // Twelve digits are held to 9: the count is 10^9 + 1 billionths of 1.0.
  EXPECT_EQ(F("RandDec(1.0, 12)"), float(Below(kSeed1234[0], 1e9 + 1) / 1e9));
  // Negative digits are held to 0: whole numbers 0 to 7, a count of 8, with no division.
  EXPECT_EQ(F("RandDec(7.0, -3)"), float(Below(kSeed1234[1], 8)));
  EXPECT_EQ(CountInLog(kRandMessage), 0);
  EXPECT_EQ(F("RandDec(-1.0, 2)"), 0.0f);  // a count below 1: logged, 0
  EXPECT_EQ(CountInLog(kRandMessage), 1);
  // Equal bounds leave one value, 2.0.
  EXPECT_EQ(F("RandDecRange(2.0, 2.0, 3)"), 2.0f);
  // All four outputs were taken: a new seed of the same value starts again.
  Run("SetRandomSeed(1234);");
  // The reseed restarts the sequence: the first output again, now over a count of 100000.
  EXPECT_EQ(I("Rand(100000)"), Below(kSeed1234[0], 100000));
}

TEST_F(GlobalFunctions, TheSeedIsTheIntegersBits) {
  // -1 is stored as its 32-bit pattern, 4294967295.
  Run("SetRandomSeed(-1);");
  EXPECT_EQ(TakeError(), "");
  EXPECT_EQ(Norvi::GetRandomSeed(), 4294967295u);
}

// Sin(d) and Cos(d) work on d less 90 degrees: Sin(0) is the sine of -90 degrees, -1, and Sin(180)
// is 1. Through the single pi a right angle is not exact, so cosines of right angles are not
// exactly 0.
TEST_F(GlobalFunctions, AnglesUseTheSinglePrecisionConstants) {
  struct Row {
    const char* expression;
    float expected;
  } rows[] = {
      {"Sin(90)", 0.0f},
      {"Cos(90)", 1.0f},
      {"Sin(0)", -1.0f},
      {"Cos(0)", float(std::cos(-90.0 * kPiF / 180.0))},  // -4.371139e-8, not 0
      {"Sin(270)", float(std::sin(180.0 * kPiF / 180.0))},
      {"Cos(180)", float(std::cos(90.0 * kPiF / 180.0))},
      {"Sin(180)", 1.0f},
      {"ConvertToRadian(180)", float(kPiF)},
      {"ConvertToRadian(-90)", float(-kPiF / 2)},
      {"ConvertToDegree(1)", 57.295776f},
      {"ConvertToDegree(3.1415927)", 180.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expression);
    EXPECT_EQ(F(r.expression), r.expected);
  }
  // Shows the miss from 0 is real, not lost in the comparison.
  EXPECT_NE(F("Cos(0)"), 0.0f);
}

// Channels are bytes of a 32-bit value read unsigned, alpha highest: 0x7F123456 gives 127, 18, 52
// and 86; -16777216 is 0xFF000000, so alpha 255 rather than a sign-extended -1, and red 0.
TEST_F(GlobalFunctions, ColourChannelsReadTheIntegersBitsAsUnsigned) {
  struct Row {
    const char* expression;
    int32_t expected;
  } rows[] = {
      {"GetAlpha(-1)", 255},          {"GetRed(-1)", 255},
      {"GetGreen(-1)", 255},          {"GetBlue(-1)", 255},
      {"GetAlpha(-16777216)", 255},   {"GetRed(-16777216)", 0},
      {"GetAlpha(0x7F123456)", 127},  {"GetRed(0x7F123456)", 18},
      {"GetGreen(0x7F123456)", 52},   {"GetBlue(0x7F123456)", 86},
      {"GetAlpha(0x00ffffff)", 0},    {"GetBlue(0x100)", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expression);
    EXPECT_EQ(I(r.expression), r.expected);
  }
}

TEST_F(GlobalFunctions, VectorAnglesAndLengthsReachScriptsAsSingles) {
  // up is 90 less the single degrees-per-radian times an exact right angle, what the engine gives
  // for (0, -1). Angles run through (1, 0) at 90, (0, 1) at 180 and (-1, 0) at 270; a zero vector
  // gives 90.
  const float up = float(90.0 - kDegPerRad * (3.14159265358979323846 / 2));
  struct Row {
    const char* expression;
    float expected;
  } rows[] = {
      {"GetVectorAngle(Point2D(1, 0))", 90.0f},
      {"GetVectorAngle(Point2D(0, 1))", 180.0f},
      {"GetVectorAngle(Point2D(-1, 0))", 270.0f},
      {"GetVectorAngle(Point2D(0, -1))", up},  // about 4.94e-6, not 0
      {"GetVectorAngle(Point2D())", 90.0f},
      {"GetVectorAngle2(Line2D(5, 5, 5, 0))", up},
      {"GetVectorAngle2(Line2D(1, 1, 2, 1))", 90.0f},
      {"GetLineLength(Line2D(0, 0, 1, 1))", float(std::sqrt(2.0))},
      {"GetLineLength(Line2D(0, 0, 3, 4))", 5.0f},
      {"GetLineLength(Line2D(1, 1, 1, 1))", 0.0f},
      {"GetLineLength(Line2D(0, 0, 3.0e38, 3.0e38))", std::numeric_limits<float>::infinity()},
  };
  // Lengths go through single precision: 3e38 on both axes gives about 4.24e38, past the largest
  // float, so infinity. GetVectorAngle2 takes the direction from the first point to the second.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expression);
    EXPECT_EQ(F(r.expression), r.expected);
  }
  // The exact double of the single nearest sqrt(2).
  EXPECT_EQ(double(F("GetLineLength(Line2D(0, 0, 1, 1))")), 1.4142135381698608);
  // up must be above 0 for its row to differ from a plain 0.
  EXPECT_GT(up, 0.0f);
}

TEST_F(GlobalFunctions, RotationsWriteTheirFirstArgumentOnly) {
  // A turn by d uses cos and sin of d through the single pi.
  const double c90 = std::cos(90.0 * kPiF / 180.0), s90 = std::sin(90.0 * kPiF / 180.0);
  // Turning up by 90 gives (s90, -c90), about (1, 4.37e-8). RotateVector2 turns its third point
  // about its second: (10, 0) about (10, 10) by 180 gives about (10, 20).
  const double c180 = std::cos(kPiF), s180 = std::sin(kPiF);
  struct Row {
    const char* statement;  // leaves its result in r
    float x, y;
  } rows[] = {
      // Up turned to the right; r held something else before.
      {"r: Point2D(9, 9); v: Point2D(0, -1); result: RotateVector(r, v, 90);", float(s90), float(-c90)},
      // One object as result and source: the value it held before turns.
      {"r: Point2D(0, -1); v: Point2D(0, -1); result: RotateVector(r, r, 90);", float(s90), float(-c90)},
      {"r: Point2D(); v: Point2D(0, -1); result: RotateVector2(r, Point2D(10, 10), Point2D(10, 0), 180);",
       float(10 * s180 + 10), float(-10 * c180 + 10)},
      {"r: Point2D(); v: Point2D(0, -1); result: GetPerpendicularLine(r, Point2D(3, 7), Line2D(0, 0, 10, 0));",
       3.0f, 0.0f},
      {"r: Point2D(); v: Point2D(0, -1); result: GetPerpendicularLine(r, Point2D(3, 7), Line2D(2, 0, 2, 9));",
       2.0f, 7.0f},
      {"r: Point2D(); v: Point2D(0, -1); result: GetPerpendicularLine(r, Point2D(3, 7), Line2D(4, 4, 4, 4));",
       4.0f, 7.0f},
      {"r: Point2D(); v: Point2D(0, -1); result: GetPerpendicularLine(r, Point2D(0, 2), Line2D(0, 0, 2, 2));",
       1.0f, 1.0f},
  };
  // The perpendicular foot from (3, 7) is (3, 0) on the x axis and (2, 7) on x = 2, and from (0,
  // 2) on y = x it is (1, 1); a zero-length line at (4, 4) gives (4, 7), as a vertical line
  // through x = 4 would.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.statement);
    // Every row declares v, so the appended return can read it even where the call does not use
    // it.
    xtal::Value all = Run(std::string(row.statement) + " return [result, r.x, r.y, v.x, v.y];");
    ASSERT_EQ(TakeError(), "");
    ASSERT_TRUE(xtal::is_kind(all, xtal::Kind::Array)) << Text(all);
    const xtal::Value* v = xtal::as<xtal::Array>(all)->items;
    // The functions give undefined; their answer is only what they write into r.
    EXPECT_TRUE(v[0].is_undefined());
    ASSERT_TRUE(v[1].is_float() && v[2].is_float() && v[3].is_float() && v[4].is_float());
    EXPECT_EQ(v[1].f(), row.x);
    EXPECT_EQ(v[2].f(), row.y);
    // The source vector stays as it was.
    EXPECT_EQ(v[3].f(), 0.0f);
    EXPECT_EQ(v[4].f(), -1.0f);
  }
}

// Edges count as touching: a point on a box's edge, boxes sharing x = 10, circles 10 apart with
// radii 5, a point at distance 5. Negative sizes extend boxes backwards. Collinear overlapping
// lines meet in either direction; parallel ones do not. The circle at (13, 0) with radius 4
// reaches the segment's end at distance 3.
TEST_F(GlobalFunctions, CollisionTests) {
  // A 4 by 16 box centred on (0, 0) spans x from -2 to 2 and y from -8 to 8; turned 90 it spans x
  // from -8 to 8, so (7, 0) is inside and (0, -7) outside, and 360 acts as 0. JudgeBoxCircle2
  // takes the angle between box and circle. The corner (10, 10) is about 4.24 from (13, 13),
  // inside radius 5, and about 5.66 from (14, 14), outside.
  struct Row {
    const char* expression;
    bool expected;
  } rows[] = {
      {"JudgePointPoint(Point2D(1, 2), Point2D(1, 2))", true},
      {"JudgePointPoint(Point2D(1, 2), Point2D(1, 2.5))", false},
      {"JudgePointBox(Point2D(10, 10), Box2D(0, 0, 10, 10))", true},
      {"JudgePointBox(Point2D(5, 5), Box2D(10, 10, -10, -10))", true},
      {"JudgePointBox(Point2D(10.5, 10), Box2D(0, 0, 10, 10))", false},
      {"JudgePointBox(Point2D(1, 1), Box2D(1, 1, 0, 0))", true},  // a zero-size box is its corner
      {"JudgeBoxBox(Box2D(0, 0, 10, 10), Box2D(10, 0, 5, 5))", true},
      {"JudgeBoxBox(Box2D(0, 0, 10, 10), Box2D(10.5, 0, 5, 5))", false},
      {"JudgeBoxBox(Box2D(3, 3, 0, 0), Box2D(3, 3, 0, 0))", true},
      {"JudgeCircleCircle(Circle(0, 0, 5), Circle(10, 0, 5))", true},
      {"JudgeCircleCircle(Circle(0, 0, 5), Circle(10.5, 0, 5))", false},
      {"JudgePointCircle(Point2D(3, 4), Circle(0, 0, 5))", true},
      {"JudgePointCircle(Point2D(3, 4.1), Circle(0, 0, 5))", false},
      {"JudgePointLine(Point2D(5, 0), Line2D(0, 0, 10, 10))", true},
      {"JudgePointLine(Point2D(11, 0), Line2D(0, 0, 10, 10))", false},
      {"JudgeLineLine(Line2D(0, 0, 10, 10), Line2D(0, 10, 10, 0))", true},
      {"JudgeLineLine(Line2D(0, 0, 10, 0), Line2D(0, 1, 10, 1))", false},
      {"JudgeLineLine(Line2D(0, 0, 10, 0), Line2D(5, 0, 15, 0))", true},
      {"JudgeLineLine(Line2D(0, 0, 0, 10), Line2D(0, 15, 0, 5))", true},
      {"JudgeLineLine(Line2D(0, 0, 0, 10), Line2D(1, 0, 1, 10))", false},
      {"JudgeLineBox(Line2D(5, 10, 5, 0), Box2D(0, 2, 10, 3))", true},
      {"JudgeLineBox(Line2D(5, 0, 5, 10), Box2D(0, 2, 10, 3))", true},
      {"JudgeLineBox(Line2D(-5, 0, 15, 0), Box2D(0, 0, 10, 10))", true},
      {"JudgeLineBox(Line2D(-5, 10, 15, 10), Box2D(0, 0, 10, 10))", true},
      {"JudgeLineBox(Line2D(-5, 11, 15, 11), Box2D(0, 0, 10, 10))", false},
      {"JudgeLineCircle(Line2D(0, 0, 10, 0), Circle(5, 3, 5))", true},
      {"JudgeLineCircle(Line2D(0, 0, 10, 0), Circle(5, -3, 5))", true},
      {"JudgeLineCircle(Line2D(0, 0, 10, 0), Circle(5, 6, 5))", false},
      {"JudgeLineCircle(Line2D(0, 0, 10, 0), Circle(13, 0, 4))", true},
      {"JudgeLineCircle(Line2D(3, 4, 3, 4), Circle(0, 0, 5))", true},  // a zero-length line is its point
      {"JudgeLineCircle(Line2D(3, 4.5, 3, 4.5), Circle(0, 0, 5))", false},
      {"JudgeBoxCircle(Box2D(0, 0, 10, 10), Circle(13, 13, 5))", true},
      {"JudgeBoxCircle(Box2D(0, 0, 10, 10), Circle(14, 14, 5))", false},
      {"JudgeBoxCircle(Box2D(0, 0, 10, 10), Circle(-4, 5, 4))", true},
      // Turned boxes: centred on (x, y); a tall box turned by 90 lies across.
      {"JudgePointBox2(Point2D(7, 0), Box2D(0, 0, 4, 16), 90)", true},
      {"JudgePointBox2(Point2D(0, -7), Box2D(0, 0, 4, 16), 90)", false},
      {"JudgePointBox2(Point2D(0, -7), Box2D(0, 0, 4, 16), 0)", true},
      {"JudgePointBox2(Point2D(7, 0), Box2D(0, 0, 4, 16), 0)", false},
      {"JudgePointBox2(Point2D(7, 0), Box2D(0, 0, 4, 16), 360)", false},
      {"JudgePointBox2(Point2D(0, -7), Box2D(0, 0, 4, 16), 360)", true},
      {"JudgeLineBox2(Line2D(7, -1, 7, 1), Box2D(0, 0, 4, 16), 90)", true},
      {"JudgeLineBox2(Line2D(-1, -7, 1, -7), Box2D(0, 0, 4, 16), 90)", false},
      {"JudgeLineBox2(Line2D(-1, -7, 1, -7), Box2D(0, 0, 4, 16), 0)", true},
      {"JudgeBoxCircle2(Box2D(0, 0, 4, 16), 90, Circle(7, 0, 1))", true},
      {"JudgeBoxCircle2(Box2D(0, 0, 4, 16), 0, Circle(7, 0, 1))", false},
      {"JudgeBoxCircle2(Box2D(0, 0, 4, 16), 90, Circle(0, -10, 1))", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expression);
    xtal::Value v = Eval(r.expression);
    EXPECT_EQ(TakeError(), "");
    ASSERT_TRUE(v.is_bool()) << Text(v);
    // is_bool is checked first, so comparing the bits with the true tag tells true from false.
    EXPECT_EQ(v.bits == xtal::kTagTrue, r.expected);
  }
}

// Turned boxes, a negative-size box and a circle leave every field of their arguments as it was.
TEST_F(GlobalFunctions, CollisionTestsLeaveTheirRecordsAlone) {
  Run("global::p: Point2D(7, 0); global::b: Box2D(1, 2, 4, 16); global::l: Line2D(7, -1, 7, 1);"
      "global::c: Circle(7, 0, 1);"
      "JudgePointBox2(p, b, 45); JudgeLineBox2(l, b, 45); JudgeBoxCircle2(b, 45, c);"
      "JudgeBoxBox(b, Box2D(0, 0, -3, -3)); JudgeLineCircle(l, c);");
  ASSERT_EQ(TakeError(), "");
  EXPECT_EQ(EvalText("[p.x, p.y, b.x, b.y, b.w, b.h]"), "[7, 0, 1, 2, 4, 16]");
  EXPECT_EQ(EvalText("[l.x1, l.y1, l.x2, l.y2, c.x, c.y, c.r]"), "[7, -1, 7, 1, 7, 0, 1]");
}

}  // namespace
