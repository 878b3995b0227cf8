#include "script/util/Vector.h"

#include "script/util/Angle.h"

#include <cmath>

namespace norvi::util {

double GetVectorAngle(Point2D v) {
  // atan2 measures from +x counter-clockwise in y-up terms, which on the
  // y-down screen is clockwise from +x; +90 moves zero to "up".
  double t = ConvertToDegree(std::atan2(v.y, v.x)) + 90.0;
  return t < 0 ? t + 360.0 : t;
}

double GetVectorAngle2(Line2D line) {
  return GetVectorAngle(Point2D{line.x2 - line.x1, line.y2 - line.y1});
}

double GetLineLength(Line2D line) {
  double dx = line.x1 - line.x2;
  double dy = line.y1 - line.y2;
  return std::sqrt(dx * dx + dy * dy);
}

// Cos/Sin of d + 90 are the plain cosine and sine of d (through PiF).
Rotation::Rotation(double degrees) : c(Cos(degrees + 90.0)), s(Sin(degrees + 90.0)) {}

void RotateVector(Point2D& result, Point2D v, double degrees) { result = Rotation(degrees).Apply(v); }

void RotateVector2(Point2D& result, Point2D centre, Point2D point, double degrees) {
  Point2D turned;
  RotateVector(turned, Point2D{point.x - centre.x, point.y - centre.y}, degrees);
  result = Point2D{turned.x + centre.x, turned.y + centre.y};
}

void GetPerpendicularLine(Point2D& result, Point2D point, Line2D line) {
  double dx = line.x2 - line.x1;
  if (dx == 0.0) {
    result = Point2D{line.x1, point.y};
    return;
  }
  // Line y = m x + c; k is the foot's offset from the point along y.
  double m = (line.y2 - line.y1) / dx;
  double c = line.y1 - line.x1 * m;
  double k = (m * point.x - point.y + c) / (m * m + 1.0);
  result = Point2D{point.x - k * m, point.y + k};
}

} // namespace norvi::util
