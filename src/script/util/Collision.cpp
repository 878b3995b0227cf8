#include "script/util/Collision.h"

#include "script/util/Vector.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace norvi::util {

namespace {

Box2D normalised(Box2D b) {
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

// Not normalised: callers that need it normalise, as JudgePointBox does.
Box2D boundingBox(const Line2D& l) { return Box2D{l.x1, l.y1, l.x2 - l.x1, l.y2 - l.y1}; }

// The unrotated box of a rotated test: (x, y) is the centre.
Box2D centredBox(const Box2D& b) { return Box2D{b.x - b.w / 2, b.y - b.h / 2, b.w, b.h}; }

// Point p turned about the box centre by -angle, into the box's own frame.
Point2D intoBoxFrame(Point2D p, const Box2D& b, double angle) {
  Point2D r;
  RotateVector2(r, Point2D{b.x, b.y}, p, -angle);
  return r;
}

// Ends ordered so that y1 <= y2, then the two y-ranges overlap. Used for
// collinear segments, whose x-ranges the bounding-box prefilter has checked.
bool yRangesOverlap(Line2D a, Line2D b) {
  if (a.y2 < a.y1)
    std::swap(a.y1, a.y2);
  if (b.y2 < b.y1)
    std::swap(b.y1, b.y2);
  return b.y2 >= a.y1 && b.y1 <= a.y2;
}

// Whether a point computed to lie on a segment's line (a crossing, the foot
// of a perpendicular) lies within the segment. Testing the segment's whole
// bounding box fails for flat segments: the point's y comes out of a slope
// formula that can miss y1 by one rounding step, and a zero-height box then
// rejects it, so a plain crossing of a horizontal segment went unseen in
// about one case in seven. On the line, the range along the axis where the
// segment extends further decides the same question without that trap. A
// zero-length segment keeps the full test: its "line" is one point.
bool onSegment(Point2D p, const Line2D& l) {
  double dx = l.x2 - l.x1, dy = l.y2 - l.y1;
  if (dx == 0 && dy == 0)
    return JudgePointLine(p, l);
  if (std::fabs(dx) >= std::fabs(dy))
    return std::min(l.x1, l.x2) <= p.x && p.x <= std::max(l.x1, l.x2);
  return std::min(l.y1, l.y2) <= p.y && p.y <= std::max(l.y1, l.y2);
}

bool onBothSegments(Point2D p, const Line2D& a, const Line2D& b) {
  return onSegment(p, a) && onSegment(p, b);
}

} // namespace

bool JudgePointPoint(Point2D a, Point2D b) { return a.x == b.x && a.y == b.y; }

bool JudgeBoxBox(Box2D a, Box2D b) {
  a = normalised(a);
  b = normalised(b);
  return b.x + b.w >= a.x && a.x + a.w >= b.x && b.y + b.h >= a.y && a.y + a.h >= b.y;
}

bool JudgePointBox(Point2D p, Box2D b) {
  b = normalised(b);
  return b.x <= p.x && p.x <= b.x + b.w && b.y <= p.y && p.y <= b.y + b.h;
}

bool JudgePointCircle(Point2D p, Circle c) {
  double dx = p.x - c.x;
  double dy = p.y - c.y;
  return c.r * c.r >= dx * dx + dy * dy;
}

bool JudgePointLine(Point2D p, Line2D l) { return JudgePointBox(p, boundingBox(l)); }

bool JudgeCircleCircle(Circle a, Circle b) {
  if (!JudgeBoxBox(Box2D{a.x - a.r, a.y - a.r, 2 * a.r, 2 * a.r},
                   Box2D{b.x - b.r, b.y - b.r, 2 * b.r, 2 * b.r}))
    return false;
  double dx = a.x - b.x;
  double dy = a.y - b.y;
  double reach = a.r + b.r;
  return dx * dx + dy * dy <= reach * reach;
}

bool JudgeLineLine(Line2D a, Line2D b) {
  if (!JudgeBoxBox(boundingBox(a), boundingBox(b)))
    return false;

  bool aVertical = a.x2 == a.x1;
  bool bVertical = b.x2 == b.x1;
  if (aVertical && bVertical)
    return b.x1 == a.x1 && yRangesOverlap(a, b);
  if (aVertical) {
    double mb = (b.y2 - b.y1) / (b.x2 - b.x1);
    double cb = b.y1 - mb * b.x1;
    return onBothSegments(Point2D{a.x1, mb * a.x1 + cb}, a, b);
  }
  double ma = (a.y2 - a.y1) / (a.x2 - a.x1);
  double ca = a.y1 - ma * a.x1;
  if (bVertical)
    return onBothSegments(Point2D{b.x1, ma * b.x1 + ca}, a, b);

  double mb = (b.y2 - b.y1) / (b.x2 - b.x1);
  double cb = b.y1 - mb * b.x1;
  if (mb == ma) // parallel: they meet only on the same line
    return cb == ca && yRangesOverlap(a, b);
  double x = (cb - ca) / (ma - mb);
  return onBothSegments(Point2D{x, ma * x + ca}, a, b);
}

bool JudgeLineBox(Line2D l, Box2D b) {
  b = normalised(b);
  if (!JudgeBoxBox(b, normalised(boundingBox(l))))
    return false;
  // A vertical segment crosses the box when the y-ranges overlap, which the
  // prefilter has already found; kept explicit for either direction.
  if (l.x2 == l.x1) {
    double low = std::min(l.y1, l.y2);
    double high = std::max(l.y1, l.y2);
    return b.y + b.h >= low && b.y <= high;
  }
  // With the prefilter passed, the segment meets the box exactly when its
  // infinite line does: the line must not pass wholly above or wholly below.
  double m = (l.y2 - l.y1) / (l.x2 - l.x1);
  double c = l.y1 - m * l.x1;
  double left = m * b.x + c;
  double right = m * (b.x + b.w) + c;
  bool f1 = left < b.y;
  bool f2 = right < b.y;
  bool f3 = right <= b.y + b.h;
  bool f4 = left <= b.y + b.h;
  return !(f1 == f2 && f2 == f3 && f3 == f4);
}

bool JudgeLineCircle(Line2D l, Circle c) {
  Box2D reach = normalised(boundingBox(l));
  reach = Box2D{reach.x - c.r, reach.y - c.r, reach.w + 2 * c.r, reach.h + 2 * c.r};
  Point2D centre{c.x, c.y};
  if (!JudgePointBox(centre, reach))
    return false;
  Point2D foot;
  GetPerpendicularLine(foot, centre, l);
  if (onSegment(foot, l))
    return JudgePointCircle(foot, c);
  return JudgePointCircle(Point2D{l.x1, l.y1}, c) || JudgePointCircle(Point2D{l.x2, l.y2}, c);
}

bool JudgeBoxCircle(Box2D b, Circle c) {
  b = normalised(b);
  Point2D p{c.x, c.y};
  return JudgePointBox(p, Box2D{b.x - c.r, b.y, b.w + 2 * c.r, b.h}) ||
         JudgePointBox(p, Box2D{b.x, b.y - c.r, b.w, b.h + 2 * c.r}) ||
         JudgePointCircle(Point2D{b.x, b.y}, c) || JudgePointCircle(Point2D{b.x + b.w, b.y}, c) ||
         JudgePointCircle(Point2D{b.x + b.w, b.y + b.h}, c) ||
         JudgePointCircle(Point2D{b.x, b.y + b.h}, c);
}

bool JudgePointBox2(Point2D p, Box2D b, double angle) {
  return JudgePointBox(intoBoxFrame(p, b, angle), centredBox(b));
}

bool JudgeLineBox2(Line2D l, Box2D b, double angle) {
  Point2D p1 = intoBoxFrame(Point2D{l.x1, l.y1}, b, angle);
  Point2D p2 = intoBoxFrame(Point2D{l.x2, l.y2}, b, angle);
  return JudgeLineBox(Line2D{p1.x, p1.y, p2.x, p2.y}, centredBox(b));
}

bool JudgeBoxCircle2(Box2D b, double angle, Circle c) {
  Point2D centre = intoBoxFrame(Point2D{c.x, c.y}, b, angle);
  return JudgeBoxCircle(centredBox(b), Circle{centre.x, centre.y, c.r});
}

} // namespace norvi::util
