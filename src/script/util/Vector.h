#pragma once

// Vector maths on the geometry records, in degrees with the screen
// convention of Angle.h. Pure functions. The out-parameter forms mirror the
// script functions, which write into the script's own record; the inputs are
// copies, so a result may alias an input.

#include "script/util/Geometry.h"

namespace norvi::util {

// Direction of v in [0, 360): 0 up, 90 right; the zero vector gives 90.
double GetVectorAngle(Point2D v);
// Direction from (x1, y1) to (x2, y2).
double GetVectorAngle2(Line2D line);
double GetLineLength(Line2D line);

// Turns v about the origin by `degrees`, clockwise on the screen.
void RotateVector(Point2D& result, Point2D v, double degrees);
// The same turn worked out once, for turning many vectors alike (a quad's
// corners): Apply gives exactly what RotateVector gives.
struct Rotation {
  explicit Rotation(double degrees);
  Point2D Apply(Point2D v) const { return Point2D{c * v.x - s * v.y, s * v.x + c * v.y}; }
  double c, s;
};
// Turns `point` about `centre` by `degrees`.
void RotateVector2(Point2D& result, Point2D centre, Point2D point, double degrees);
// Foot of the perpendicular from `point` to the infinite line through the
// segment's ends; a zero-length segment counts as a vertical line.
void GetPerpendicularLine(Point2D& result, Point2D point, Line2D line);

} // namespace norvi::util
