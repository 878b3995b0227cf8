// The collision tests against independent textbook formulas on many seeded
// random shapes with integer coordinates. Cases that sit on the boundary
// (touching within rounding) are skipped: there either answer is defensible.

#include "script/util/Collision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace nu = norvi::util;
using norvi::Box2D;
using norvi::Circle;
using norvi::Line2D;
using norvi::Point2D;

namespace {

class Shapes {
public:
  explicit Shapes(unsigned seed) : m_rng(seed) {}
  double coord() { return double(std::uniform_int_distribution<int>(-12, 12)(m_rng)); }
  Line2D line() { return Line2D{coord(), coord(), coord(), coord()}; }
  Box2D box() {
    return Box2D{coord(), coord(), coord() / 2, coord() / 2}; // sizes of either sign
  }
  Circle circle() { return Circle{coord(), coord(), std::fabs(coord()) / 2 + 0.25}; }

private:
  std::mt19937 m_rng;
};

// Sign of the turn a -> b -> c; exact for these small integers.
double orient(Point2D a, Point2D b, Point2D c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

Point2D end1(const Line2D& l) { return {l.x1, l.y1}; }
Point2D end2(const Line2D& l) { return {l.x2, l.y2}; }

double distanceToSegment(Point2D p, const Line2D& l) {
  double dx = l.x2 - l.x1, dy = l.y2 - l.y1;
  double len2 = dx * dx + dy * dy;
  double t = len2 == 0 ? 0 : ((p.x - l.x1) * dx + (p.y - l.y1) * dy) / len2;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (l.x1 + t * dx), p.y - (l.y1 + t * dy));
}

Box2D positive(Box2D b) {
  if (b.w < 0) {
    b.x += b.w;
    b.w = -b.w;
  }
  if (b.h < 0) {
    b.y += b.h;
    b.h = -b.h;
  }
  return b;
}

TEST(CollisionAgreement, LineLineMatchesOrientationTest) {
  Shapes s(11);
  int crossings = 0;
  for (int i = 0; i < 20000; ++i) {
    Line2D a = s.line(), b = s.line();
    double d1 = orient(end1(a), end2(a), end1(b)), d2 = orient(end1(a), end2(a), end2(b));
    double d3 = orient(end1(b), end2(b), end1(a)), d4 = orient(end1(b), end2(b), end2(a));
    if (d1 == 0 || d2 == 0 || d3 == 0 || d4 == 0)
      continue; // an end on the other's line: touching or collinear
    bool want = (d1 > 0) != (d2 > 0) && (d3 > 0) != (d4 > 0);
    crossings += want;
    ASSERT_EQ(want, nu::JudgeLineLine(a, b))
        << a.x1 << "," << a.y1 << "-" << a.x2 << "," << a.y2 << " vs " << b.x1 << "," << b.y1
        << "-" << b.x2 << "," << b.y2;
  }
  EXPECT_GT(crossings, 1000);
}

TEST(CollisionAgreement, LineCircleMatchesSegmentDistance) {
  Shapes s(12);
  int hits = 0;
  for (int i = 0; i < 20000; ++i) {
    Line2D l = s.line();
    Circle c = s.circle();
    double d = distanceToSegment({c.x, c.y}, l);
    if (std::fabs(d - c.r) < 1e-9)
      continue;
    bool want = d < c.r;
    hits += want;
    ASSERT_EQ(want, nu::JudgeLineCircle(l, c))
        << l.x1 << "," << l.y1 << "-" << l.x2 << "," << l.y2 << " vs " << c.x << "," << c.y
        << " r " << c.r;
  }
  EXPECT_GT(hits, 1000);
}

// A segment meets a box when it has an end inside or crosses one of the
// box's four edges.
bool segmentMeetsBox(const Line2D& l, Box2D b) {
  b = positive(b);
  auto inside = [&](Point2D p) {
    return b.x <= p.x && p.x <= b.x + b.w && b.y <= p.y && p.y <= b.y + b.h;
  };
  if (inside(end1(l)) || inside(end2(l)))
    return true;
  const Point2D c[4] = {{b.x, b.y}, {b.x + b.w, b.y}, {b.x + b.w, b.y + b.h}, {b.x, b.y + b.h}};
  for (int k = 0; k < 4; ++k) {
    Point2D p = c[k], q = c[(k + 1) % 4];
    double d1 = orient(end1(l), end2(l), p), d2 = orient(end1(l), end2(l), q);
    double d3 = orient(p, q, end1(l)), d4 = orient(p, q, end2(l));
    if ((d1 > 0) != (d2 > 0) && (d3 > 0) != (d4 > 0))
      return true;
  }
  return false;
}

TEST(CollisionAgreement, LineBoxMatchesEdgeCrossings) {
  Shapes s(13);
  int hits = 0;
  for (int i = 0; i < 20000; ++i) {
    Line2D l = s.line();
    Box2D b = positive(s.box());
    // Skip touching: a corner on the segment's line, or an end on an edge line.
    const Point2D c[4] = {{b.x, b.y}, {b.x + b.w, b.y}, {b.x + b.w, b.y + b.h}, {b.x, b.y + b.h}};
    bool touching = b.w == 0 || b.h == 0;
    for (const Point2D& p : c)
      touching |= orient(end1(l), end2(l), p) == 0;
    for (Point2D e : {end1(l), end2(l)})
      touching |= e.x == b.x || e.x == b.x + b.w || e.y == b.y || e.y == b.y + b.h;
    if (touching)
      continue;
    bool want = segmentMeetsBox(l, b);
    hits += want;
    ASSERT_EQ(want, nu::JudgeLineBox(l, b))
        << l.x1 << "," << l.y1 << "-" << l.x2 << "," << l.y2 << " vs box " << b.x << "," << b.y
        << " " << b.w << "x" << b.h;
  }
  EXPECT_GT(hits, 500);
}

TEST(CollisionAgreement, BoxCircleMatchesClampedDistance) {
  Shapes s(14);
  int hits = 0;
  for (int i = 0; i < 20000; ++i) {
    Box2D raw = s.box();
    Circle c = s.circle();
    Box2D b = positive(raw);
    double nx = std::clamp(c.x, b.x, b.x + b.w), ny = std::clamp(c.y, b.y, b.y + b.h);
    double d = std::hypot(c.x - nx, c.y - ny);
    if (std::fabs(d - c.r) < 1e-9)
      continue;
    bool want = d < c.r;
    hits += want;
    ASSERT_EQ(want, nu::JudgeBoxCircle(raw, c));
  }
  EXPECT_GT(hits, 1000);
}

TEST(CollisionAgreement, CircleCircleAndBoxBox) {
  Shapes s(15);
  for (int i = 0; i < 20000; ++i) {
    Circle a = s.circle(), b = s.circle();
    double d = std::hypot(a.x - b.x, a.y - b.y);
    if (std::fabs(d - (a.r + b.r)) > 1e-9) {
      ASSERT_EQ(d < a.r + b.r, nu::JudgeCircleCircle(a, b));
    }

    Box2D p = s.box(), q = s.box();
    Box2D pp = positive(p), qq = positive(q);
    bool overlapX = std::max(pp.x, qq.x) <= std::min(pp.x + pp.w, qq.x + qq.w);
    bool overlapY = std::max(pp.y, qq.y) <= std::min(pp.y + pp.h, qq.y + qq.h);
    ASSERT_EQ(overlapX && overlapY, nu::JudgeBoxBox(p, q));
  }
}

// The rotated tests agree with turning the shape's own frame by hand: a point
// is in the turned box when its offset, projected on the box's turned axes,
// lies within the half sizes.
TEST(CollisionAgreement, RotatedPointBoxMatchesProjection) {
  std::mt19937 rng(16);
  std::uniform_real_distribution<double> u(-20, 20);
  int hits = 0, checked = 0;
  for (int i = 0; i < 20000; ++i) {
    Box2D b{u(rng), u(rng), std::fabs(u(rng)), std::fabs(u(rng))};
    double angle = u(rng) * 18;
    Point2D p{u(rng), u(rng)};
    double r = angle * M_PI / 180;
    // Clockwise on the y-down screen: the box's x axis turns to (cos, sin).
    double ox = p.x - b.x, oy = p.y - b.y;
    double along = ox * std::cos(r) + oy * std::sin(r);
    double across = -ox * std::sin(r) + oy * std::cos(r);
    double mx = std::fabs(along) - b.w / 2, my = std::fabs(across) - b.h / 2;
    if (std::fabs(mx) < 1e-4 || std::fabs(my) < 1e-4)
      continue;
    bool want = mx < 0 && my < 0;
    hits += want;
    ++checked;
    ASSERT_EQ(want, nu::JudgePointBox2(p, b, angle)) << angle;
    // A circle of radius 0 at p is the same question.
    ASSERT_EQ(want, nu::JudgeBoxCircle2(b, angle, Circle{p.x, p.y, 0}));
    // So is a zero-length segment at p.
    ASSERT_EQ(want, nu::JudgeLineBox2(Line2D{p.x, p.y, p.x, p.y}, b, angle));
  }
  EXPECT_GT(hits, 500);
  EXPECT_GT(checked, 15000);
}

// Into the frame of a box centred on (b.x, b.y) and turned clockwise by
// `degrees`: the box's own x axis is (cos, sin) on the y-down screen.
Point2D toBoxFrame(Point2D p, const Box2D& b, double degrees) {
  double r = degrees * M_PI / 180;
  double ox = p.x - b.x, oy = p.y - b.y;
  return {ox * std::cos(r) + oy * std::sin(r), -ox * std::sin(r) + oy * std::cos(r)};
}

TEST(CollisionAgreement, RotatedCircleAndLineMatchTheBoxFrame) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-20, 20);
  int circleHits = 0, lineHits = 0;
  for (int i = 0; i < 20000; ++i) {
    Box2D b{u(rng), u(rng), std::fabs(u(rng)), std::fabs(u(rng))};
    double angle = u(rng) * 18;
    Box2D local{-b.w / 2, -b.h / 2, b.w, b.h};

    Circle c{u(rng), u(rng), std::fabs(u(rng)) / 4};
    Point2D q = toBoxFrame({c.x, c.y}, b, angle);
    double nx = std::clamp(q.x, local.x, local.x + local.w);
    double ny = std::clamp(q.y, local.y, local.y + local.h);
    double d = std::hypot(q.x - nx, q.y - ny);
    if (std::fabs(d - c.r) > 1e-4) {
      circleHits += d < c.r;
      ASSERT_EQ(d < c.r, nu::JudgeBoxCircle2(b, angle, c)) << angle;
    }

    Line2D l{u(rng), u(rng), u(rng), u(rng)};
    Point2D e1 = toBoxFrame(end1(l), b, angle), e2 = toBoxFrame(end2(l), b, angle);
    Line2D turned{e1.x, e1.y, e2.x, e2.y};
    // Clear of the box's corners and edges by a margin, so rounding cannot decide.
    bool near = false;
    const Point2D corners[4] = {{local.x, local.y}, {local.x + local.w, local.y},
                                {local.x + local.w, local.y + local.h}, {local.x, local.y + local.h}};
    for (const Point2D& k : corners)
      near |= distanceToSegment(k, turned) < 1e-4;
    for (Point2D e : {e1, e2})
      near |= std::fabs(e.x - local.x) < 1e-4 || std::fabs(e.x - local.x - local.w) < 1e-4 ||
              std::fabs(e.y - local.y) < 1e-4 || std::fabs(e.y - local.y - local.h) < 1e-4;
    if (!near) {
      bool want = segmentMeetsBox(turned, local);
      lineHits += want;
      ASSERT_EQ(want, nu::JudgeLineBox2(l, b, angle)) << angle;
    }
  }
  EXPECT_GT(circleHits, 1000);
  EXPECT_GT(lineHits, 1000);
}

} // namespace
