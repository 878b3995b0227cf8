#pragma once

// The geometry records that pass between scripts and the engine: plain
// values, all fields double, no invariants. Negative sizes and radii are kept
// as given; each user decides what they mean. Screen positions are pixels
// with y growing downwards; texture coordinates are fractions of the texture.
// Aggregates, so Point2D{x, y} is the constructor taking every field in order.

namespace norvi {

struct Point2D {
  double x = 0, y = 0;
};

// Offered to scripts; no engine call takes it.
struct Point3D {
  double x = 0, y = 0, z = 0;
};

// The segment from (x1, y1) to (x2, y2).
struct Line2D {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct Triangle2D {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
};

// Left, top, width, height; the rotated collision tests read x, y as the centre.
struct Box2D {
  double x = 0, y = 0, w = 0, h = 0;
};

// Centre and radius.
struct Circle {
  double x = 0, y = 0, r = 0;
};

// Centre and the full widths of the two axes.
struct Oval {
  double x = 0, y = 0, w = 0, h = 0;
};

// Offered to scripts; no engine call takes it.
struct Size2D {
  double w = 0, h = 0;
};

struct TexPoint {
  double u = 0, v = 0;
};

// Left, top, width, height in texture coordinates.
struct TexBox {
  double u = 0, v = 0, w = 0, h = 0;
};

} // namespace norvi
