#pragma once

// Collision tests between geometry records. Every comparison includes
// equality, so shapes that only touch meet (JudgeLineBox's top corners are
// the one strict case). Boxes with negative sizes are normalised first. The
// tests ending in 2 read the box's x, y as its centre and turn the box by
// `angle` degrees about it, clockwise on the screen as RotateVector does.
// Pure functions on copies; a NaN coordinate makes the comparison it enters
// fail.

#include "script/util/Geometry.h"

namespace norvi::util {

// Exact equality of both coordinates.
bool JudgePointPoint(Point2D a, Point2D b);
bool JudgeLineLine(Line2D a, Line2D b);
bool JudgeBoxBox(Box2D a, Box2D b);
bool JudgeCircleCircle(Circle a, Circle b);
// Only tests the segment's axis-aligned bounding box, not the segment itself.
bool JudgePointLine(Point2D p, Line2D l);
bool JudgePointBox(Point2D p, Box2D b);
bool JudgePointBox2(Point2D p, Box2D b, double angle);
bool JudgePointCircle(Point2D p, Circle c);
bool JudgeLineBox(Line2D l, Box2D b);
bool JudgeLineBox2(Line2D l, Box2D b, double angle);
bool JudgeLineCircle(Line2D l, Circle c);
bool JudgeBoxCircle(Box2D b, Circle c);
bool JudgeBoxCircle2(Box2D b, double angle, Circle c);

} // namespace norvi::util
