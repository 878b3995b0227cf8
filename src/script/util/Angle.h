#pragma once

// Degree trigonometry in the engine's screen convention: direction 0 points
// up (towards smaller y) and angles grow clockwise, so (Cos(a), Sin(a)) is
// the unit vector of direction a. Scripts and the drawing code share these,
// so shapes and script maths agree to the last bit.

#include <cmath>

namespace norvi::util {

// Single-precision values kept as doubles: scripts have always seen these,
// so Cos(0) is -4.371139e-8 rather than 6e-17.
inline constexpr double PiF = 3.1415927410125732;   // (float)pi
inline constexpr double DegPerRad = 57.2957763671875; // (float)57.295776

// Multiplied first, then divided: the order fixes the rounding.
inline double ConvertToRadian(double degrees) { return (degrees * PiF) / 180.0; }

inline double ConvertToDegree(double radians) { return DegPerRad * radians; }

inline double Sin(double degrees) { return std::sin(ConvertToRadian(degrees - 90.0)); }

inline double Cos(double degrees) { return std::cos(ConvertToRadian(degrees - 90.0)); }

} // namespace norvi::util
