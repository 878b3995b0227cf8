/*
 * Checks the angle, length, rotation and perpendicular-foot helpers of norvi::util against tables
 * of expected results and against properties that must hold for any input. Angles are in degrees,
 * with 90 along +x and 180 along +y; they are taken from atan2 and wrapped into [0, 360).
 * Rotations turn clockwise on a screen whose y grows downwards. Several expected values allow for
 * the single-precision conversion factor between radians and degrees.
 */
#include "script/util/Angle.h"
#include "script/util/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nu = norvi::util;
using norvi::Line2D;
using norvi::Point2D;

namespace {

// Compared as float because the double result carries tiny errors from the conversion factor;
// (0,0) gives 90, the same as (1,0), because atan2(0,0) is 0.
TEST(Vector, AngleOfAxisVectors) {
  struct Row {
    Point2D v;
    float angle; // as a script Float
  } const rows[] = {
      {{1, 0}, 90.0f}, {{0, 1}, 180.0f}, {{-1, 0}, 270.0f}, {{0, 0}, 90.0f}, {{25, 0}, 90.0f},
      {{-1, -0.0}, 270.0f}, // atan2 gives -pi here: wrapped by +360
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.angle, float(nu::GetVectorAngle(r.v))) << r.v.x << ", " << r.v.y;
}

// (-3, -1e-9) lies just past -pi for atan2, so it must wrap to about 270 rather than about -90.
TEST(Vector, AngleOfDiagonals) {
  struct Row {
    Point2D v;
    double angle;
  } const rows[] = {
      {{1, -1}, 45}, {{1, 1}, 135}, {{-1, 1}, 225}, {{-1, -1}, 315}, {{-3, -1e-9}, 270},
  };
  for (const Row& r : rows)
    EXPECT_NEAR(r.angle, nu::GetVectorAngle(r.v), 2e-5) << r.v.x << ", " << r.v.y;
}

TEST(Vector, AngleOfUpIsNotQuiteZero) {
  // pi/2 radians times the single-precision factor falls short of 90.
  double up = nu::GetVectorAngle(Point2D{0, -1});
  // The exact small value pins the conversion factor: any change to it moves this result.
  EXPECT_NEAR(4.94156e-6, up, 1e-11);
  // It must be positive, or the wrap would turn straight up into nearly 360.
  EXPECT_GT(up, 0.0);
}

// Samples 0, 7, ..., 357 degrees; the angle must undo nu::Cos and nu::Sin within 1e-4 and stay in
// [0, 360).
TEST(Vector, AngleStaysInOneTurnAndInvertsSinCos) {
  for (int a = 0; a < 360; a += 7) {
    double got = nu::GetVectorAngle(Point2D{nu::Cos(a), nu::Sin(a)});
    EXPECT_GE(got, 0.0) << a;
    EXPECT_LT(got, 360.0) << a;
    EXPECT_NEAR(double(a), got, 1e-4) << a;
  }
  // NaN input comes back as NaN, not as a wrapped number.
  EXPECT_TRUE(std::isnan(nu::GetVectorAngle(Point2D{std::nan(""), 1})));
}

TEST(Vector, AngleOfLineIsAngleOfItsDirection) {
  // The direction runs from (x1, y1) to (x2, y2): (5,5) to (5,0) is (0,-5), and (10,3) to (4,3) is
  // (-6,0), which gives 270.
  EXPECT_EQ(nu::GetVectorAngle(Point2D{0, -5}), nu::GetVectorAngle2(Line2D{5, 5, 5, 0}));
  EXPECT_EQ(float(270), float(nu::GetVectorAngle2(Line2D{10, 3, 4, 3})));
  EXPECT_EQ(float(90), float(nu::GetVectorAngle2(Line2D{2, 2, 2, 2}))); // zero length
}

TEST(Vector, LineLength) {
  struct Row {
    Line2D l;
    double length;
  } const rows[] = {
      {{0, 0, 3, 4}, 5}, {{3, 4, 0, 0}, 5}, {{-1, -1, 2, 3}, 5}, {{7, 7, 7, 7}, 0},
      {{0, 0, 0, -2.5}, 2.5}, {{1, 1, 2, 2}, std::sqrt(2.0)},
  };
  for (const Row& r : rows)
    EXPECT_DOUBLE_EQ(r.length, nu::GetLineLength(r.l));
}

TEST(Vector, RotateVectorTurnsClockwiseOnScreen) {
  struct Row {
    Point2D v;
    double degrees;
    Point2D want;
  } const rows[] = {
      {{0, -1}, 90, {1, 0}},   // up to right
      {{1, 0}, 90, {0, 1}},    // right to down
      {{0, -1}, -90, {-1, 0}}, // up to left
      {{0, -1}, 180, {0, 1}},
      {{3, 4}, 360, {3, 4}},
      {{3, 4}, 720, {3, 4}},
      {{2, 0}, 45, {std::sqrt(2.0), std::sqrt(2.0)}},
      {{0, 0}, 33, {0, 0}},
  };
  for (const Row& r : rows) {
    // Starting at 99 shows that both coordinates are written.
    Point2D out{99, 99};
    nu::RotateVector(out, r.v, r.degrees);
    // The single-precision pi puts about 5e-10 radians of error in each degree.
    double tol = 1e-6 + 1e-9 * std::fabs(r.degrees) * std::hypot(r.v.x, r.v.y);
    EXPECT_NEAR(r.want.x, out.x, tol) << r.v.x << "," << r.v.y << " by " << r.degrees;
    EXPECT_NEAR(r.want.y, out.y, tol) << r.v.x << "," << r.v.y << " by " << r.degrees;
  }
}

// With zero degrees the input comes back bit for bit, so EXPECT_EQ is used.
TEST(Vector, RotateByZeroIsExact) {
  Point2D out;
  nu::RotateVector(out, Point2D{1.25, -7.5}, 0);
  EXPECT_EQ(1.25, out.x);
  EXPECT_EQ(-7.5, out.y);
}

TEST(Vector, RotateKeepsLength) {
  for (double d = -400; d < 400; d += 37) {
    Point2D out;
    nu::RotateVector(out, Point2D{3, -4}, d);
    EXPECT_NEAR(5.0, std::hypot(out.x, out.y), 1e-6) << d;
  }
}

// The output is the input object itself, and the result still comes from the original value.
TEST(Vector, RotateIntoItsOwnInput) {
  Point2D v{0, -2};
  nu::RotateVector(v, v, 90);
  EXPECT_NEAR(2.0, v.x, 1e-6);
  EXPECT_NEAR(0.0, v.y, 1e-6);
}

// (10,0) about (10,10) by 180: the offset (0,-10) turns to (0,10), giving (10,20).
TEST(Vector, RotateAboutCentre) {
  struct Row {
    Point2D centre, p;
    double degrees;
    Point2D want;
  } const rows[] = {
      {{10, 10}, {10, 0}, 180, {10, 20}},
      {{10, 10}, {20, 10}, 90, {10, 20}},
      {{10, 10}, {20, 10}, -90, {10, 0}},
      {{10, 10}, {10, 10}, 45, {10, 10}}, // the centre stays
      {{-3, 2}, {-3, 0}, 0, {-3, 0}},
  };
  for (const Row& r : rows) {
    Point2D out;
    nu::RotateVector2(out, r.centre, r.p, r.degrees);
    EXPECT_NEAR(r.want.x, out.x, 1e-5) << r.degrees;
    EXPECT_NEAR(r.want.y, out.y, 1e-5) << r.degrees;
  }
}

// The foot on the infinite line through l: for (0,0) and (0,4)-(8,0), t = 16/80 = 0.2, giving
// (1.6, 3.2).
TEST(Vector, PerpendicularFoot) {
  struct Row {
    Point2D p;
    Line2D l;
    Point2D want;
  } const rows[] = {
      {{3, 7}, {0, 0, 10, 0}, {3, 0}},
      {{3, 7}, {2, 0, 2, 9}, {2, 7}},  // vertical
      {{3, 7}, {4, 4, 4, 4}, {4, 7}},  // a single point counts as vertical
      {{0, 10}, {0, 0, 10, 10}, {5, 5}},
      {{10, 0}, {0, 0, 1, 1}, {5, 5}},  // beyond the segment's end
      {{5, 5}, {0, 0, 10, 10}, {5, 5}}, // on the line already
      {{0, 0}, {0, 4, 8, 0}, {1.6, 3.2}},
  };
  for (const Row& r : rows) {
    Point2D out{99, 99};
    nu::GetPerpendicularLine(out, r.p, r.l);
    EXPECT_NEAR(r.want.x, out.x, 1e-12) << r.p.x << "," << r.p.y;
    EXPECT_NEAR(r.want.y, out.y, 1e-12) << r.p.x << "," << r.p.y;
  }
}

// The foot lies on the line and the offset to it is normal to the line.
TEST(Vector, PerpendicularFootProperties) {
  const Line2D lines[] = {{0, 0, 3, 1}, {-2, 5, 4, -7}, {1, 1, 1.001, 50}};
  const Point2D points[] = {{0, 0}, {10, -3}, {-6, 8}};
  for (const Line2D& l : lines) {
    for (const Point2D& p : points) {
      Point2D f;
      nu::GetPerpendicularLine(f, p, l);
      double dx = l.x2 - l.x1, dy = l.y2 - l.y1;
      double scale = std::hypot(dx, dy);
      // The cross product divided by the length is the foot's distance from the line.
      double onLine = (f.x - l.x1) * dy - (f.y - l.y1) * dx;
      double normal = (p.x - f.x) * dx + (p.y - f.y) * dy;
      EXPECT_NEAR(0.0, onLine / scale, 1e-6);
      EXPECT_NEAR(0.0, normal / scale, 1e-6);
    }
  }
}

} // namespace
