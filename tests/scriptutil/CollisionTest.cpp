/*
 * Table-driven checks of the norvi::util collision predicates, each row giving two shapes, the
 * expected answer and often a label printed on failure. The rows fix the boundary rules: touching
 * counts as a hit, a negative box size extends the box left or up from (x, y), zero sizes and zero
 * radii act as single points, and a NaN coordinate never hits. Predicates that should be symmetric
 * are called in both argument orders. The rotated tables treat box (x, y) as its centre and take
 * the angle in degrees.
 */
#include "script/util/Collision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nu = norvi::util;
using norvi::Box2D;
using norvi::Circle;
using norvi::Line2D;
using norvi::Point2D;

namespace {

// Quiet NaN for rows that require a NaN coordinate to report no hit; NaN compares false with every
// value, itself included.
const double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(Collision, PointPoint) {
  struct Row {
    Point2D a, b;
    bool hit;
  } const rows[] = {
      {{1, 2}, {1, 2}, true},     {{1, 2}, {1, 2.0000001}, false}, {{1, 2}, {0, 2}, false},
      {{0.0, 0}, {-0.0, 0}, true}, {{NaN, 0}, {NaN, 0}, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.hit, nu::JudgePointPoint(r.a, r.b)) << r.a.x << "," << r.a.y;
}

// Negative sizes are read by moving the origin: {20, 20, -12, -12} covers 8..20 on both axes and
// overlaps 0..10, while {20, 20, -9, -9} covers 11..20 and stays apart.
TEST(Collision, BoxBox) {
  struct Row {
    Box2D a, b;
    bool hit;
    const char* what;
  } const rows[] = {
      {{0, 0, 10, 10}, {10, 0, 5, 5}, true, "touching right edge"},
      {{0, 0, 10, 10}, {10.001, 0, 5, 5}, false, "just right of it"},
      {{0, 0, 10, 10}, {0, 10, 10, 5}, true, "touching bottom edge"},
      {{0, 0, 10, 10}, {0, -5.5, 10, 5}, false, "above"},
      {{0, 0, 10, 10}, {10, 10, 1, 1}, true, "corners touch"},
      {{0, 0, 10, 10}, {2, 2, 3, 3}, true, "contained"},
      {{2, 2, 3, 3}, {0, 0, 10, 10}, true, "containing"},
      {{0, 0, 10, 10}, {20, 20, -12, -12}, true, "negative sizes overlap"},
      {{0, 0, 10, 10}, {20, 20, -9, -9}, false, "negative sizes apart"},
      {{5, 5, 0, 0}, {0, 0, 10, 10}, true, "zero-size box inside"},
      {{5, 5, 0, 0}, {5, 5, 0, 0}, true, "two equal points"},
      {{5, 5, 0, 0}, {5, 5.5, 0, 0}, false, "two different points"},
      {{NaN, 0, 1, 1}, {0, 0, 1, 1}, false, "NaN"},
  };
  // Overlap must not depend on which box comes first, so each row runs both ways.
  for (const Row& r : rows) {
    EXPECT_EQ(r.hit, nu::JudgeBoxBox(r.a, r.b)) << r.what;
    EXPECT_EQ(r.hit, nu::JudgeBoxBox(r.b, r.a)) << r.what << " (swapped)";
  }
}

// Both edges are inclusive, so a box of zero size holds only its own corner point; {0, 0, -10, 10}
// covers x from -10 to 0, so (-5, 5) is inside.
TEST(Collision, PointBox) {
  struct Row {
    Point2D p;
    Box2D b;
    bool hit;
  } const rows[] = {
      {{10, 10}, {0, 0, 10, 10}, true}, // edges count
      {{0, 0}, {0, 0, 10, 10}, true},
      {{5, 5}, {10, 10, -10, -10}, true},
      {{10.0001, 5}, {0, 0, 10, 10}, false},
      {{5, -0.0001}, {0, 0, 10, 10}, false},
      {{3, 4}, {3, 4, 0, 0}, true}, // zero-size box at the point
      {{3, 4.5}, {3, 4, 0, 0}, false},
      {{-5, 5}, {0, 0, -10, 10}, true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.hit, nu::JudgePointBox(r.p, r.b)) << r.p.x << "," << r.p.y;
}

// Containment is inclusive: (3, 4) lies exactly 5 from the origin, so it sits on the rim of radius
// 5 and hits.
TEST(Collision, PointCircle) {
  struct Row {
    Point2D p;
    Circle c;
    bool hit;
  } const rows[] = {
      {{3, 4}, {0, 0, 5}, true}, // on the rim
      {{3, 4.01}, {0, 0, 5}, false},
      {{1, 1}, {0, 0, 5}, true},
      {{7, 7}, {7, 7, 0}, true}, // zero radius: only its centre
      {{7, 7.5}, {7, 7, 0}, false},
      {{-13, 4}, {-10, 0, 5}, true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.hit, nu::JudgePointCircle(r.p, r.c)) << r.p.x << "," << r.p.y;
}

// Only the rectangle spanned by the segment's ends is tested, not the segment itself, so (5, 0)
// hits the diagonal 0,0-10,10 although it lies off it. A horizontal segment spans a rectangle of
// zero height, so 0.1 above it misses.
TEST(Collision, PointLineTestsTheBoundingBox) {
  struct Row {
    Point2D p;
    Line2D l;
    bool hit;
  } const rows[] = {
      {{5, 0}, {0, 0, 10, 10}, true}, // off the segment, inside its box
      {{5, 5}, {0, 0, 10, 10}, true},
      {{5, 5}, {10, 10, 0, 0}, true}, // ends in either order
      {{11, 5}, {0, 0, 10, 10}, false},
      {{5, 0}, {0, 0, 10, 0}, true},  // horizontal segment: flat box
      {{5, 0.1}, {0, 0, 10, 0}, false},
      {{2, 2}, {2, 2, 2, 2}, true},   // zero-length segment
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.hit, nu::JudgePointLine(r.p, r.l)) << r.p.x << "," << r.p.y;
}

// Circles hit when the centre distance is at most the sum of radii: (0, 0) to (3, 4) is 5, equal
// to 2.5 + 2.5, so touching. For (8, 8) the distance is about 11.31, above 10, although the
// bounding boxes overlap.
TEST(Collision, CircleCircle) {
  struct Row {
    Circle a, b;
    bool hit;
    const char* what;
  } const rows[] = {
      {{0, 0, 5}, {10, 0, 5}, true, "touching"},
      {{0, 0, 5}, {10.5, 0, 5}, false, "apart"},
      {{0, 0, 2.5}, {3, 4, 2.5}, true, "touching on a diagonal"},
      {{0, 0, 5}, {8, 8, 5}, false, "boxes overlap, circles do not"},
      {{0, 0, 5}, {1, 1, 1}, true, "inside"},
      {{0, 0, 5}, {0, 0, 5}, true, "same"},
      {{4, 4, 0}, {4, 4, 0}, true, "two zero circles on one point"},
      {{4, 4, 0}, {4, 5, 0}, false, "two zero circles apart"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.hit, nu::JudgeCircleCircle(r.a, r.b)) << r.what;
    EXPECT_EQ(r.hit, nu::JudgeCircleCircle(r.b, r.a)) << r.what << " (swapped)";
  }
}

// Covers proper crossings, collinear overlap and disjointness in three orientations, end touches,
// segments of zero length, and sloped segments with inexact coordinates. In "lines cross outside
// both", y = x meets y = 0.75(x - 6) at x = -18, outside both segments.
TEST(Collision, LineLine) {
  struct Row {
    Line2D a, b;
    bool hit;
    const char* what;
  } const rows[] = {
      {{0, 0, 10, 10}, {0, 10, 10, 0}, true, "X"},
      {{0, 0, 10, 0}, {0, 1, 10, 1}, false, "parallel apart"},
      {{0, 0, 10, 0}, {5, 0, 15, 0}, true, "collinear overlapping"},
      {{0, 0, 10, 0}, {11, 0, 15, 0}, false, "collinear disjoint"},
      {{0, 0, 10, 0}, {10, 0, 15, 0}, true, "collinear end to end"},
      {{0, 0, 10, 10}, {5, 5, 20, 20}, true, "collinear diagonal overlapping"},
      {{0, 0, 10, 10}, {1, 0, 11, 10}, false, "parallel diagonal"},
      {{0, 0, 0, 10}, {0, 15, 0, 5}, true, "vertical overlapping, reversed"},
      {{0, 0, 0, 10}, {1, 0, 1, 10}, false, "vertical apart"},
      {{0, 0, 0, 10}, {0, 11, 0, 20}, false, "vertical collinear disjoint"},
      {{0, 0, 10, 0}, {5, 0, 5, 5}, true, "T touching at an end"},
      {{0, 0, 10, 0}, {5, 0.5, 5, 5}, false, "T just short"},
      {{5, -5, 5, 5}, {0, 0, 10, 0}, true, "vertical across horizontal"},
      {{5, -5, 5, 5}, {0, -3, 10, 2}, true, "vertical across sloped"},
      {{5, -5, 5, 5}, {0, 3, 10, 8}, false, "vertical under sloped (meets at y 5.5)"},
      {{5, -5, 5, 5}, {6, 3, 10, 8}, false, "vertical beside sloped"},
      {{0, 0, 10, 10}, {6, 0, 10, 3}, false, "lines cross outside both"},
      {{0, 0, 10, 0}, {10, 0, 20, 5}, true, "sharing an end point"},
      {{5, 0, 5, 0}, {0, 0, 10, 0}, true, "point on a segment"},
      {{5, 1, 5, 1}, {0, 0, 10, 0}, false, "point off a segment"},
      {{5, 5, 5, 5}, {5, 5, 5, 5}, true, "two equal points"},
      {{5, 5, 5, 5}, {5, 6, 5, 6}, false, "two points apart"},
      // The crossing's y, from the sloped line, comes out as -4.200000000000003
      // and must not be held against the flat segment's zero height.
      {{-5.3, -5.4, -5.6, -0.8}, {-10, -4.2, 0, -4.2}, true, "sloped across flat, inexact"},
      {{1.8, -9.3, -5.1, 5.9}, {-10, -1.7, 10, -1.7}, true, "sloped across flat, inexact 2"},
      {{-5.3, -5.4, -5.6, -0.8}, {-5.4, -10, -5.4, 10}, true, "sloped across vertical"},
      {{-5.3, -5.4, -5.6, -0.8}, {-10, -5.5, 0, -5.5}, false, "flat beyond the sloped end"},
  };
  // Intersection is symmetric, so each row is also checked with the segments swapped.
  for (const Row& r : rows) {
    EXPECT_EQ(r.hit, nu::JudgeLineLine(r.a, r.b)) << r.what;
    EXPECT_EQ(r.hit, nu::JudgeLineLine(r.b, r.a)) << r.what << " (swapped)";
  }
}

// Rows with touching are hits: -5,5 to 5,-5 passes exactly through the corner (0, 0). For the
// bottom-right pair, x + y is 20 along 5,15-15,5, which meets corner (10, 10), but 20.5 along
// 5,15.5-15.5,5, which passes it.
TEST(Collision, LineBox) {
  struct Row {
    Line2D l;
    Box2D b;
    bool hit;
    const char* what;
  } const rows[] = {
      {{5, 10, 5, 0}, {0, 2, 10, 3}, true, "vertical through"},
      {{5, 0, 5, 10}, {0, 2, 10, 3}, true, "vertical through, reversed"},
      {{5, 0, 5, 1.9}, {0, 2, 10, 3}, false, "vertical short of it"},
      {{-5, 0, 15, 0}, {0, 0, 10, 10}, true, "along the top edge"},
      {{-5, 10, 15, 10}, {0, 0, 10, 10}, true, "along the bottom edge"},
      {{-5, 10.5, 15, 10.5}, {0, 0, 10, 10}, false, "below the bottom edge"},
      {{-5, -0.5, 15, -0.5}, {0, 0, 10, 10}, false, "above the top edge"},
      {{-5, 5, 5, -5}, {0, 0, 10, 10}, true, "through the top-left corner"},
      {{5, 15, 15, 5}, {0, 0, 10, 10}, true, "through the bottom-right corner"},
      {{5, 15.5, 15.5, 5}, {0, 0, 10, 10}, false, "past the bottom-right corner"},
      {{-5, -5, 20, 20}, {0, 0, 10, 10}, true, "diagonal across"},
      {{2, 2, 3, 4}, {0, 0, 10, 10}, true, "wholly inside"},
      {{9, -5, 15, 1}, {0, 0, 10, 10}, false, "line meets box, segment stops short"},
      {{3, 3, 3, 3}, {0, 0, 10, 10}, true, "zero-length inside"},
      {{13, 3, 13, 3}, {0, 0, 10, 10}, false, "zero-length outside"},
      {{0, 0, 10, 10}, {5, 5, 0, 0}, true, "zero-size box on the segment"},
      {{0, 0, 10, 10}, {5, 6, 0, 0}, false, "zero-size box off the segment"},
      {{-5, 5, 15, 5}, {10, 10, -10, -10}, true, "negative-size box"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.hit, nu::JudgeLineBox(r.l, r.b)) << r.what;
}

// The hit test is the distance from the centre to the nearest point of the segment, inclusive. For
// 0,0-10,10 and centre (10, 0) the foot is (5, 5) at distance 10/sqrt(2), about 7.0711. In the
// steep rows the nearest point is end (1, 11), sqrt(5), about 2.236, from (2, 13), so radius 2
// misses and 2.3 hits.
TEST(Collision, LineCircle) {
  struct Row {
    Line2D l;
    Circle c;
    bool hit;
    const char* what;
  } const rows[] = {
      {{0, 0, 10, 0}, {5, 3, 5}, true, "crosses below"},
      {{0, 0, 10, 0}, {5, -3, 5}, true, "crosses above"},
      {{0, 0, 10, 0}, {5, 6, 5}, false, "passes by"},
      {{0, 0, 10, 0}, {5, 5, 5}, true, "tangent"},
      {{0, 0, 10, 0}, {13, 0, 4}, true, "through the end point"},
      {{0, 0, 10, 0}, {15, 3, 4}, false, "line would hit, the segment ends first"},
      {{0, 0, 10, 0}, {-3, 0, 3}, true, "touching the first end"},
      {{0, 0, 0, 10}, {3, 5, 3}, true, "vertical, tangent"},
      {{0, 0, 0, 10}, {3.5, 5, 3}, false, "vertical, apart"},
      {{0, 0, 10, 10}, {10, 0, 7.08}, true, "diagonal, distance 7.0711"},
      {{0, 0, 10, 10}, {10, 0, 7.07}, false, "diagonal, just short"},
      {{4, 4, 4, 4}, {5, 5, 2}, true, "zero-length inside"},
      {{4, 4, 4, 4}, {5, 5, 1}, false, "zero-length outside"},
      {{0, 0, 10, 0}, {50, 50, 1}, false, "far"},
      {{0, 0, 10, 0}, {5, 0, 0}, true, "zero radius on the segment"},
      {{4, 4, 4, 4}, {4, 9, 1}, false, "zero-length, circle straight below"},
      {{0, 1, 1, 11}, {2, 13, 2}, false, "steep, beyond its end"},
      {{0, 1, 1, 11}, {2, 13, 2.3}, true, "steep, reaching its end"},
      // -3 + (3 + 0.1) is not 0.1: the foot's y misses the flat segment
      // by one rounding step, yet the circle plainly crosses its middle.
      {{0, 0.1, 10, 0.1}, {5, -3, 4}, true, "horizontal at an inexact height"},
      {{0, 0.1, 10, 0.1}, {5, -3, 3.05}, false, "horizontal at an inexact height, short"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.hit, nu::JudgeLineCircle(r.l, r.c)) << r.what;
}

// The nearest box point to the centre decides. From (13, 13) the corner (10, 10) is 3 * sqrt(2),
// about 4.24, within 5; from (13.6, 13.6) it is about 5.09, just beyond. A zero-size box at (5, 5)
// lies exactly 3 from (5, 8), so it touches.
TEST(Collision, BoxCircle) {
  struct Row {
    Box2D b;
    Circle c;
    bool hit;
    const char* what;
  } const rows[] = {
      {{0, 0, 10, 10}, {13, 13, 5}, true, "through the corner"},
      {{0, 0, 10, 10}, {14, 14, 5}, false, "past the corner"},
      {{0, 0, 10, 10}, {13.6, 13.6, 5}, false, "corner region, just short"},
      {{0, 0, 10, 10}, {5, 5, 1}, true, "inside"},
      {{0, 0, 10, 10}, {5, 5, 50}, true, "box inside"},
      {{0, 0, 10, 10}, {-5, 5, 5}, true, "touching the left edge"},
      {{0, 0, 10, 10}, {-5.01, 5, 5}, false, "beside the left edge"},
      {{0, 0, 10, 10}, {5, 15, 5}, true, "touching the bottom edge"},
      {{10, 10, -10, -10}, {13, 13, 5}, true, "negative-size box"},
      {{5, 5, 0, 0}, {5, 8, 3}, true, "zero-size box on the rim"},
      {{5, 5, 0, 0}, {5, 8.5, 3}, false, "zero-size box outside"},
      {{0, 0, 10, 10}, {10, 5, 0}, true, "zero radius on the edge"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.hit, nu::JudgeBoxCircle(r.b, r.c)) << r.what;
}

// The rotated tests: box (x, y) is the centre. A 4 x 16 box standing on the
// origin lies across (x from -8 to 8, y from -2 to 2) when turned by 90 or
// 270, and along the diagonal of direction 45 when turned by 45.
TEST(Collision, PointBoxRotated) {
  // (s, -s) and the other diagonal points lie 7 from the centre, inside the half-length 8 but
  // outside the half-width 2. They hit only when the long axis points their way, which at 45 is
  // through (-s, s) and (s, -s).
  const double s = 7 / std::sqrt(2.0);
  struct Row {
    Point2D p;
    double angle;
    bool hit;
  } const rows[] = {
      {{7, 0}, 90, true},     {{0, -7}, 90, false},  {{0, -7}, 0, true},   {{7, 0}, 0, false},
      {{-7, 0}, 270, true},   {{0, 7}, 360, true},   {{7, 0}, 360, false}, {{0, -7}, -90, false},
      {{-7, 0}, -90, true},   {{2, 8}, 0, true},     {{2.01, 8}, 0, false}, {{s, -s}, 45, true},
      {{s, s}, 45, false},    {{-s, s}, 45, true},   {{0, 0}, 123, true},
  };
  // Width 4 is the short side; unturned, the box spans x -2..2 and y -8..8, so (2, 8) is its
  // corner and (2.01, 8) lies just outside.
  const Box2D tall{0, 0, 4, 16};
  for (const Row& r : rows)
    EXPECT_EQ(r.hit, nu::JudgePointBox2(r.p, tall, r.angle))
        << r.p.x << "," << r.p.y << " at " << r.angle;
}

// The offsets match the centred table: at 90, (107, 50) is 7 along the turned long axis and (100,
// 43) is 7 across it.
TEST(Collision, PointBoxRotatedOffCentreAndNegativeSize) {
  // Same shapes moved to (100, 50); negative sizes stay centred there.
  EXPECT_TRUE(nu::JudgePointBox2({107, 50}, {100, 50, 4, 16}, 90));
  EXPECT_FALSE(nu::JudgePointBox2({100, 43}, {100, 50, 4, 16}, 90));
  EXPECT_TRUE(nu::JudgePointBox2({107, 50}, {100, 50, -4, -16}, 90));
  EXPECT_FALSE(nu::JudgePointBox2({100, 43}, {100, 50, -4, -16}, 90));
}

// At 90 the long axis lies along x from -8 to 8, so a segment starting at 7.5 begins inside and
// one starting at 8.5 begins past the end. At 45, point (4, -4) projects to 0 along the short axis
// and about 5.66 along the long one, inside; (5, 5) is about 7.07 along the short axis, outside.
TEST(Collision, LineBoxRotated) {
  struct Row {
    Line2D l;
    double angle;
    bool hit;
  } const rows[] = {
      {{7, -10, 7, 10}, 90, true},    {{7, -10, 7, 10}, 0, false},
      {{-10, 3, 10, 3}, 90, false},   {{-10, 3, 10, 3}, 0, true},
      {{-10, 3, 10, 3}, 360, true},   {{7, -10, 7, 10}, 360, false},
      {{7.5, 0, 9, 0}, 90, true},     {{8.5, 0, 9, 0}, 90, false},
      {{5, 5, 5, 5}, 45, false},      {{4, -4, 4, -4}, 45, true},
      {{0, 0, 0, 0}, 200, true},
  };
  // The same 4 x 16 box centred on the origin as in the point table.
  const Box2D tall{0, 0, 4, 16};
  for (const Row& r : rows)
    EXPECT_EQ(r.hit, nu::JudgeLineBox2(r.l, tall, r.angle))
        << r.l.x1 << "," << r.l.y1 << "-" << r.l.x2 << "," << r.l.y2 << " at " << r.angle;
}

// At 90 the box reaches x = 8, so a centre at 9.5 with radius 1 stays 1.5 away and misses, while 9
// at 270 touches. A centre at (0, 3.5) is 1.5 from the turned box's side at y = 2, so radius 1
// misses and 1.6 hits.
TEST(Collision, BoxCircleRotated) {
  struct Row {
    Circle c;
    double angle;
    bool hit;
  } const rows[] = {
      {{7, 0, 1}, 90, true},     {{7, 0, 1}, 0, false},  {{0, -7, 1}, 90, false},
      {{0, -7, 1}, 0, true},     {{0, -7, 1}, 360, true}, {{9.5, 0, 1}, 90, false},
      {{9, 0, 1}, 270, true},    {{5, 5, 1}, 45, false},  {{4, -4, 1}, 45, true},
      {{0, 3.5, 1}, 90, false},  {{0, 3.5, 1.6}, 90, true},
  };
  const Box2D tall{0, 0, 4, 16};
  for (const Row& r : rows)
    EXPECT_EQ(r.hit, nu::JudgeBoxCircle2(tall, r.angle, r.c))
        << r.c.x << "," << r.c.y << " r " << r.c.r << " at " << r.angle;
}

} // namespace
