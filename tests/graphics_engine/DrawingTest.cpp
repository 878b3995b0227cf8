// Pictures the engine draws, read back from the back buffer at exact
// pixels: primitives, blend types, viewport and rendering targets. Circles
// and ovals are checked against polygons computed here with plain sine and
// cosine, not the engine's own functions.
#include <cmath>
#include <set>
#include <utility>

#include "GraphicFixture.h"

namespace gtest_graphic {
namespace {

// The back-buffer size set in SetUp, which is also the fixture's default client size.
constexpr int W = 64, H = 48;
using PixelSet = std::set<std::pair<int, int>>;

// Both ends are included, so Rect(3, 4, 7, 9) holds 5 by 6 pixels.
PixelSet Rect(int x0, int y0, int x1, int y1) {  // inclusive
  PixelSet s;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) s.insert({x, y});
  return s;
}

// Pixels shared between parts, such as outline corners, collapse into one.
PixelSet Union(std::initializer_list<PixelSet> parts) {
  PixelSet s;
  for (const PixelSet& p : parts) s.insert(p.begin(), p.end());
  return s;
}

struct Pt {
  double x, y;
};

// Corners of a circle or oval as the engine means them: from the top,
// clockwise on the y-down screen, turned clockwise by `angle` degrees.
std::vector<Pt> Polygon(double cx, double cy, double rx, double ry, double angle, int sides) {
  // acos(-1) gives pi without relying on a library constant.
  const double pi = std::acos(-1.0);
  std::vector<Pt> out;
  for (int k = 0; k < sides; ++k) {
    // Vertex k sits at angle t. x = rx sin t and y = -ry cos t put k = 0 at the top, and growing t
    // moves right, which is clockwise with y pointing down. For a radius-10 square: (cx, cy-10),
    // then (cx+10, cy), and so on.
    const double t = 2 * pi * k / sides;
    const double x = rx * std::sin(t), y = -ry * std::cos(t);
    const double a = angle * pi / 180;
    // This is the standard rotation; on a y-down screen a positive angle turns clockwise.
    out.push_back({cx + x * std::cos(a) - y * std::sin(a), cy + x * std::sin(a) + y * std::cos(a)});
  }
  return out;
}

double SegmentDistance(Pt p, Pt a, Pt b) {
  // Project p onto the segment and clamp to [0,1], so points beyond an end measure to that end. A
  // zero-length segment uses t = 0, the distance to a. For example, p(5,5) to (0,0)-(10,0) gives t
  // = 0.5 and distance 5.
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::fmax(0, std::fmin(1, t));
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

double EdgeDistance(Pt p, const std::vector<Pt>& poly) {
  // The modulo closes the polygon from the last vertex back to the first. An empty polygon returns
  // 1e9.
  double d = 1e9;
  for (std::size_t i = 0; i < poly.size(); ++i) d = std::fmin(d, SegmentDistance(p, poly[i], poly[(i + 1) % poly.size()]));
  return d;
}

// Clockwise on the y-down screen: inside is on the right of every edge.
bool Inside(Pt p, const std::vector<Pt>& poly) {
  // A negative cross product puts p on the left of an edge, hence outside. Points exactly on an
  // edge count as inside. For edge (10,10)-(30,10) and point (12,12): 20*2 - 0*2 = 40, so inside.
  for (std::size_t i = 0; i < poly.size(); ++i) {
    Pt a = poly[i], b = poly[(i + 1) % poly.size()];
    if ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) < 0) return false;
  }
  return true;
}

// Each test starts with a fresh 64x48 back buffer that has just been cleared.
class DrawingTest : public GraphicTest {
 protected:
  void SetUp() override {
    Start();
    graphic->SetBackBufferSize(W, H);
    ASSERT_TRUE(graphic->Initialize());
    graphic->ClearScreen();
  }

  // Pixels that differ from `background` (opaque black by default); the viewport test passes white
  // instead.
  PixelSet Lit(uint32_t background = 0xFF000000) {
    PixelSet s;
    std::vector<uint32_t> p = Pixels();
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (p[y * W + x] != background) s.insert({x, y});
    return s;
  }

  // Filled: every pixel whose centre lies well inside is lit, every one
  // well outside is not. Outline: every lit pixel lies on an edge and every
  // corner has a lit pixel next to it.
  void ExpectPolygon(const std::vector<Pt>& poly, bool filled) {
    // A pixel's centre is taken at its integer coordinates. For filled figures, pixels within 0.75
    // of an edge are skipped, since rasterisation may go either way there. For outlines, every lit
    // pixel must lie within 1.5 of an edge.
    const PixelSet lit = Lit();
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const Pt c{double(x), double(y)};
        const double d = EdgeDistance(c, poly);
        const bool on = lit.count({x, y}) > 0;
        if (filled) {
          if (d > 0.75) {
            EXPECT_EQ(on, Inside(c, poly)) << "pixel " << x << "," << y;
          }
        } else if (on) {
          EXPECT_LE(d, 1.5) << "pixel " << x << "," << y;
        }
      }
    }
    // Only outlines are checked at the corners: each rounded vertex needs a lit pixel in its 3x3
    // neighbourhood.
    if (filled) return;
    for (Pt v : poly) {
      bool near = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) near = near || lit.count({int(std::lround(v.x)) + dx, int(std::lround(v.y)) + dy});
      EXPECT_TRUE(near) << "corner " << v.x << "," << v.y;
    }
  }
};

TEST_F(DrawingTest, APointLightsExactlyItsPixelInWhiteByDefault) {
  const std::pair<int, int> cases[] = {{0, 0}, {10, 5}, {W - 1, H - 1}, {0, H - 1}};
  // The cases include both extreme corners; the default alpha and colour give opaque white.
  for (auto [x, y] : cases) {
    graphic->ClearScreen();
    graphic->DrawPoint({double(x), double(y)});
    EXPECT_EQ(Lit(), (PixelSet{{x, y}})) << x << "," << y;
    EXPECT_EQ(Pixel(Pixels(), x, y), 0xFFFFFFFFu);
  }
}

TEST_F(DrawingTest, OnlyTheLowEightBitsOfAlphaAndTwentyFourOfColourCount) {
  struct Case {
    int alpha, color;
    uint32_t pixel;
  } cases[] = {
      {255, 0xffffff, 0xFFFFFFFF}, {256, 0xffffff, 0xFF000000}, {0, 0xffffff, 0xFF000000},
      {-1, 0x00ff00, 0xFF00FF00},  {511, 0x0000ff, 0xFF0000FF}, {255, 0x12345678, 0xFF345678},
      {255, -1, 0xFFFFFFFF},
  };
  // Alpha keeps only its low byte: 256 becomes 0 and draws nothing, while -1 and 511 become 255.
  // Colour keeps its low 24 bits: 0x12345678 becomes 0x345678, and -1 becomes white.
  for (const Case& c : cases) {
    graphic->ClearScreen();
    graphic->DrawPoint({5, 5}, c.alpha, c.color);
    EXPECT_EQ(Pixel(Pixels(), 5, 5), c.pixel) << "alpha " << c.alpha << " colour " << std::hex << c.color;
  }
}

TEST_F(DrawingTest, ALineLightsFromItsLowerEndUpToButNotTheFarEnd) {
  struct Case {
    norvi::Line2D line;
    PixelSet expected;
  } cases[] = {
      {{5, 10, 20, 10}, Rect(5, 10, 19, 10)},
      {{20, 10, 5, 10}, Rect(5, 10, 19, 10)},
      {{7, 2, 7, 9}, Rect(7, 2, 7, 8)},
      {{0, 0, 4, 4}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
  };
  // The excluded end is the higher coordinate, not the second point: the reversed line lights the
  // same x 5..19. The diagonal from 0,0 to 4,4 lights 4 pixels.
  for (const Case& c : cases) {
    graphic->ClearScreen();
    graphic->DrawLine(c.line);
    EXPECT_EQ(Lit(), c.expected) << c.line.x1 << "," << c.line.y1 << " to " << c.line.x2 << "," << c.line.y2;
  }
}

TEST_F(DrawingTest, BoxesCoverExactlyTheirPixelsAndOutlinesCloseOnTheLeft) {
  struct Case {
    norvi::Box2D box;
    bool filled;
    PixelSet expected;
  } cases[] = {
      {{3, 4, 5, 6}, true, Rect(3, 4, 7, 9)},
      {{8, 10, -5, -6}, true, Rect(3, 4, 7, 9)},  // both negative: still clockwise
      {{3, 4, -5, 6}, true, {}},                  // mixed signs: culled
      {{3, 4, 5, 6}, false,
       Union({Rect(3, 4, 7, 4), Rect(8, 4, 8, 9), Rect(3, 10, 7, 10), Rect(3, 4, 3, 9)})},
  };
  // A filled box spans w by h pixels from x,y. Both sizes negative mirror it back onto the same
  // rectangle (8-5 = 3, 10-6 = 4), while mixed signs reverse the winding and are culled. The
  // outline runs one pixel past the fill on the right (x = 8) and bottom (y = 10).
  for (const Case& c : cases) {
    graphic->ClearScreen();
    graphic->DrawBox(c.box, 255, 0xffffff, c.filled);
    EXPECT_EQ(Lit(), c.expected) << c.box.x << "," << c.box.y << " " << c.box.w << "x" << c.box.h
                                 << (c.filled ? " filled" : " outline");
  }
}

TEST_F(DrawingTest, OnlyClockwiseTrianglesAreFilled) {
  // The winding is clockwise on screen: the fill is lit and matches the same-order polygon that
  // Inside expects.
  graphic->DrawTriangle({10, 10, 30, 10, 10, 30});
  EXPECT_TRUE(Lit().count({12, 12}));
  ExpectPolygon({{10, 10}, {30, 10}, {10, 30}}, true);
  graphic->ClearScreen();
  // The counter-clockwise order is culled and draws nothing.
  graphic->DrawTriangle({10, 10, 10, 30, 30, 10});
  EXPECT_TRUE(Lit().empty());
  // An outline has no winding.
  graphic->DrawTriangle({10, 10, 10, 30, 30, 10}, 255, 0xffffff, false);
  ExpectPolygon({{10, 10}, {30, 10}, {10, 30}}, false);
  EXPECT_FALSE(Lit().count({14, 14}));
}

TEST_F(DrawingTest, CirclesAreRegularPolygonsFromTheTopClockwise) {
  // The counts include the smallest shapes, 3 and 4 sides, and are checked both filled and as
  // outlines.
  for (int sides : {30, 4, 7, 12, 3}) {
    for (bool filled : {true, false}) {
      SCOPED_TRACE(testing::Message() << sides << " sides" << (filled ? " filled" : " outline"));
      graphic->ClearScreen();
      graphic->DrawCircle({32, 24, 15}, 255, 0xffffff, filled, sides);
      ExpectPolygon(Polygon(32, 24, 15, 15, 0, sides), filled);
    }
  }
}

TEST_F(DrawingTest, ADiamondHasItsCornersAtTheTopRightBottomAndLeft) {
  // A square of radius 10 has its corners at (32,14), (42,24), (32,34) and (22,24); the bounds
  // allow one pixel of rasterisation slack.
  graphic->DrawCircle({32, 24, 10}, 255, 0xffffff, false, 4);
  const PixelSet lit = Lit();
  int minX = W, maxX = -1, minY = H, maxY = -1;
  for (auto [x, y] : lit) minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
  EXPECT_NEAR(minX, 22, 1);
  EXPECT_NEAR(maxX, 42, 1);
  EXPECT_NEAR(minY, 14, 1);
  EXPECT_NEAR(maxY, 34, 1);
  EXPECT_TRUE(lit.count({32, 14}));  // the top corner, where the figure closes
}

TEST_F(DrawingTest, OvalsAreStretchedCirclesTurnedClockwise) {
  struct Case {
    norvi::Oval oval;
    double angle;
    int sides;
  } cases[] = {
      {{32, 24, 40, 16}, 0, 30}, {{32, 24, 40, 16}, 90, 30}, {{32, 24, 30, 12}, 30, 30}, {{32, 24, 30, 20}, 45, 8},
  };
  for (const Case& c : cases) {
    for (bool filled : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.oval.w << "x" << c.oval.h << " at " << c.angle << (filled ? " filled" : ""));
      graphic->ClearScreen();
      graphic->DrawOval(c.oval, c.angle, 255, 0xffffff, filled, c.sides);
      // The oval's w and h are full extents, so 40x16 becomes radii 20 and 8.
      ExpectPolygon(Polygon(c.oval.x, c.oval.y, c.oval.w / 2, c.oval.h / 2, c.angle, c.sides), filled);
    }
  }
  // Turned by 90 degrees the long axis stands upright.
  graphic->ClearScreen();
  // Turned 90 degrees, the 20 radius runs vertically (y from 4 to 44) and the 8 radius
  // horizontally (x from 24 to 40). So (32,6) is lit and (14,24) is not.
  graphic->DrawOval({32, 24, 40, 16}, 90);
  const PixelSet lit = Lit();
  EXPECT_TRUE(lit.count({32, 6}));
  EXPECT_FALSE(lit.count({14, 24}));
}

TEST_F(DrawingTest, DegenerateCirclesAndOvalsDrawNothing) {
  // Zero and negative side counts draw nothing. A single side runs from the top corner back to
  // itself and also leaves nothing lit, as does a zero-width oval.
  graphic->DrawCircle({32, 24, 10}, 255, 0xffffff, true, 0);
  graphic->DrawCircle({32, 24, 10}, 255, 0xffffff, false, -3);
  graphic->DrawCircle({32, 24, 10}, 255, 0xffffff, true, 1);  // top to top
  graphic->DrawOval({32, 24, 0, 10});
  EXPECT_TRUE(Lit().empty());
}

TEST_F(DrawingTest, EachBlendTypeMixesWithTheTargetAsItsFactorsSay) {
  const uint32_t background = 0x804020, colour = 0x40C0FF;
  const int alpha = 0x80;
  // A second box at alpha 0 checks that no type touches the target at alpha 0, even types 2 and 3,
  // whose formulas ignore alpha.
  auto channel = [](uint32_t v, int shift) { return int((v >> shift) & 0xFF); };
  struct Case {
    int type;
    int (*mix)(int src, int dst, int a);
  } cases[] = {
      {0, [](int s, int d, int a) { return (s * a + d * (255 - a)) / 255; }},
      {1, [](int s, int d, int a) { return std::min(255, s * a / 255 + d); }},
      {2, [](int s, int d, int) { return d * (255 - s) / 255; }},
      {3, [](int s, int d, int) { return d * s / 255; }},
  };
  // Worked on the red channel (s = 0x40, d = 0x80, a = 128): normal gives 24448/255 = 95, add
  // gives 32+128 = 160, type 2 gives 128*191/255 = 95, and type 3 gives 128*64/255 = 32. Each is
  // checked within 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The normal type is restored before the opaque background box, so each case starts from the
    // same target whatever the previous case set.
    graphic->SetBlendType(Graphic::BlendNormal);
    graphic->DrawBox({0, 0, W, H}, 255, background);
    graphic->SetBlendType(c.type);
    graphic->DrawBox({4, 4, 8, 8}, alpha, colour);
    graphic->DrawBox({20, 4, 8, 8}, 0, colour);  // alpha 0: never touches the target
    std::vector<uint32_t> p = Pixels();
    const uint32_t mixed = Pixel(p, 6, 6);
    for (int shift : {16, 8, 0})
      EXPECT_NEAR(channel(mixed, shift), c.mix(channel(colour, shift), channel(background, shift), alpha), 1)
          << "channel at bit " << shift;
    EXPECT_EQ(Pixel(p, 22, 6), 0xFF000000 | background);
  }
}

TEST_F(DrawingTest, AnUnknownBlendTypeKeepsTheFactorsAndTheDefaultRestoresNormal) {
  DWORD src = 0, dst = 0;
  graphic->SetBlendType(Graphic::BlendAdd);
  // An unknown type changes nothing and keeps Add's factors. SetBlendType with no argument brings
  // back the normal destination factor.
  graphic->SetBlendType(4);
  device()->GetRenderState(D3DRS_SRCBLEND, &src);
  device()->GetRenderState(D3DRS_DESTBLEND, &dst);
  EXPECT_EQ(src, DWORD{D3DBLEND_SRCALPHA});
  EXPECT_EQ(dst, DWORD{D3DBLEND_ONE});
  graphic->SetBlendType();
  device()->GetRenderState(D3DRS_DESTBLEND, &dst);
  EXPECT_EQ(dst, DWORD{D3DBLEND_INVSRCALPHA});
}

TEST_F(DrawingTest, TheViewportLimitsDrawingAndClearing) {
  // Viewport 10,10 sized 20x10 clips drawing to x 10..29, y 10..19. After a full white fill,
  // ClearScreen under a 7x8 viewport changes only x 5..11, y 6..13.
  graphic->SetViewport(10, 10, 20, 10);
  graphic->DrawBox({0, 0, W, H});
  EXPECT_EQ(Lit(), Rect(10, 10, 29, 19));
  graphic->SetViewport(0, 0, W, H);
  graphic->DrawBox({0, 0, W, H});
  graphic->SetViewport(5, 6, 7, 8);
  graphic->ClearScreen();
  EXPECT_EQ(Lit(0xFFFFFFFF), Rect(5, 6, 11, 13));
}

TEST_F(DrawingTest, RenderingTargetsBackBufferOrARefusalLoggedWithoutALineBreak) {
  graphic->SetViewport(10, 10, 5, 5);
  std::size_t before = ReadLog().size();
  // A negative handle selects the back buffer, resets the viewport to the whole target and logs
  // nothing.
  graphic->SetRenderingTarget(-5);  // the back buffer; also a whole-target viewport
  graphic->DrawBox({0, 0, W, H});
  EXPECT_EQ(Lit(), Rect(0, 0, W - 1, H - 1));
  EXPECT_EQ(ReadLog().size(), before);
  // A refused handle logs its '#' line with no line break, so the next logged text continues on
  // the same line.
  for (int handle : {3, 127, 128, 5000}) {
    before = ReadLog().size();
    graphic->SetRenderingTarget(handle);  // no writable texture there
    Norvi::Log("next\n");
    EXPECT_EQ(ReadLog().substr(before), "#レンダターゲットの指定に失敗しましたnext\r\n") << handle;
  }
  // The refused target left the back buffer in force.
  graphic->ClearScreen();
  EXPECT_TRUE(Lit().empty());
}

TEST_F(DrawingTest, ConsecutivePrimitivesWithTheSameStateAreOneDrawCall) {
  // The readback flushes anything pending, so the draw count starts from a settled state.
  Pixels();  // nothing pending
  const std::uint64_t before = device()->drawCallCount();
  // A hundred boxes, a circle and a triangle under one state form a single batch, which the next
  // readback submits as one call.
  for (int i = 0; i < 100; ++i) graphic->DrawBox({double(i % 60), double(i % 40), 3, 3}, 255, 0xff0000);
  graphic->DrawCircle({32, 24, 10}, 255, 0x00ff00);
  graphic->DrawTriangle({1, 1, 9, 1, 1, 9});
  Pixels();
  EXPECT_EQ(device()->drawCallCount() - before, 1u);
  // Changing the blend type splits the batch, so these two boxes cost two more calls, 3 in all.
  graphic->DrawBox({0, 0, 4, 4});
  graphic->SetBlendType(Graphic::BlendAdd);
  graphic->DrawBox({0, 0, 4, 4});
  Pixels();
  EXPECT_EQ(device()->drawCallCount() - before, 3u);
}

TEST_F(DrawingTest, AFrameBeginsWithAnOpaqueBlackTarget) {
  // BeginFrame clears the coloured box away to opaque black.
  graphic->DrawBox({0, 0, W, H}, 255, 0x336699);
  ASSERT_TRUE(graphic->BeginFrame());
  EXPECT_TRUE(Lit().empty());
  graphic->DrawPoint({3, 3});
  graphic->EndFrame();
}

TEST_F(GraphicTest, ColourModeZeroInFullScreenQuantisesToSixteenBits) {
  Start();
  Window::SetWindowMode(false);
  graphic->SetColorMode(Graphic::ColorMode16Bit);
  graphic->SetBackBufferSize(16, 16);
  ASSERT_TRUE(graphic->Initialize());
  graphic->DrawPoint({2, 2}, 255, 0x123456);
  const uint32_t v = Pixel(Pixels(), 2, 2);
  // 5, 6 and 5 bits of the channels, widened back to 8.
  EXPECT_NEAR(int((v >> 16) & 0xFF), (0x12 >> 3) * 255 / 31, 1);
  EXPECT_NEAR(int((v >> 8) & 0xFF), (0x34 >> 2) * 255 / 63, 1);
  EXPECT_NEAR(int(v & 0xFF), (0x56 >> 3) * 255 / 31, 1);
}

}  // namespace
}  // namespace gtest_graphic
