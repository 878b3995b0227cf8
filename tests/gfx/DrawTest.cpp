// Pictures drawn by the device, read back from the back buffer at exact
// pixels: the D3D9 conventions the engine's half-pixel offsets rely on.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "GfxFixture.h"

namespace gfxtest {
namespace {

using Pixels = std::vector<std::pair<int, int>>;

Pixels span(int x0, int y0, int x1, int y1) {  // inclusive rectangle
  Pixels p;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) p.emplace_back(x, y);
  return p;
}

Pixels sorted(Pixels p) {
  std::sort(p.begin(), p.end(), [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
  p.erase(std::unique(p.begin(), p.end()), p.end());
  return p;
}

TEST_F(GfxTest, ClearFillsTheTargetWithTheColour) {
  clear(0xFF336699);
  auto p = backBuffer();
  ASSERT_EQ(p.size(), std::size_t{W} * H);
  for (std::uint32_t v : p) ASSERT_EQ(v, 0xFF336699u);
}

TEST_F(GfxTest, PointLightsExactlyItsPixel) {
  const std::pair<int, int> cases[] = {{0, 0}, {10, 2}, {5, 7}, {W - 1, H - 1}, {0, H - 1}};
  for (auto [x, y] : cases) {
    clear();
    draw(D3DPT_POINTLIST, 1, {at(x, y)});
    EXPECT_EQ(lit(backBuffer()), (Pixels{{x, y}})) << "point at " << x << "," << y;
  }
}

// Along its long axis a line lights the pixels from the lower end up to, not
// including, the higher end, whichever way it is drawn.
TEST_F(GfxTest, LinesLightTheirSpanUpToButNotTheFarEnd) {
  struct Case {
    double x1, y1, x2, y2;
    Pixels expected;
  } cases[] = {
      {6, 8, 12, 8, span(6, 8, 11, 8)},     // horizontal
      {3, 2, 3, 9, span(3, 2, 3, 8)},       // vertical
      {12, 8, 6, 8, span(6, 8, 11, 8)},     // right to left
      {0, 0, 5, 5, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},  // diagonal
  };
  for (const Case& c : cases) {
    clear();
    draw(D3DPT_LINELIST, 1, {at(c.x1, c.y1), at(c.x2, c.y2)});
    EXPECT_EQ(lit(backBuffer()), sorted(c.expected)) << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
  }
}

TEST_F(GfxTest, FilledBoxCoversExactlyItsPixels) {
  clear();
  box(2, 3, 5, 4, 0xFFFFFFFF);
  EXPECT_EQ(lit(backBuffer()), span(2, 3, 6, 6));
}

TEST_F(GfxTest, BoxOutlineAsTheEngineDrawsIt) {
  // A strip over the four corners, then the closing left edge.
  const int x = 3, y = 2, w = 6, h = 5;
  clear();
  draw(D3DPT_LINESTRIP, 3, {at(x, y), at(x + w, y), at(x + w, y + h), at(x, y + h)});
  draw(D3DPT_LINELIST, 1, {at(x, y), at(x, y + h)});
  Pixels expected = span(x, y, x + w - 1, y);          // top, left to right
  for (auto p : span(x + w, y, x + w, y + h - 1)) expected.push_back(p);   // right, downwards
  for (auto p : span(x, y + h, x + w - 1, y + h)) expected.push_back(p);   // bottom, right to left
  for (auto p : span(x, y, x, y + h - 1)) expected.push_back(p);           // left, closing
  EXPECT_EQ(lit(backBuffer()), sorted(expected));
}

TEST_F(GfxTest, EveryTriangleTypeDrawsTheSameSquare) {
  const D3DCOLOR c = 0xFF00FF00;
  struct Case {
    const char* name;
    D3DPRIMITIVETYPE type;
    UINT count;
    std::vector<TLVertex> v;
  } cases[] = {
      {"list", D3DPT_TRIANGLELIST, 2, {at(4, 4, c), at(10, 4, c), at(10, 10, c), at(4, 4, c), at(10, 10, c), at(4, 10, c)}},
      {"strip", D3DPT_TRIANGLESTRIP, 2, {at(4, 4, c), at(10, 4, c), at(4, 10, c), at(10, 10, c)}},
      {"fan", D3DPT_TRIANGLEFAN, 2, {at(4, 4, c), at(10, 4, c), at(10, 10, c), at(4, 10, c)}},
  };
  for (const Case& k : cases) {
    clear();
    draw(k.type, k.count, k.v);
    EXPECT_EQ(lit(backBuffer()), span(4, 4, 9, 9)) << k.name;
  }
}

TEST_F(GfxTest, CounterClockwiseTrianglesAreCulled) {
  clear();
  draw(D3DPT_TRIANGLEFAN, 1, {at(2, 2), at(2, 10), at(10, 2)});  // counter-clockwise on screen
  EXPECT_TRUE(lit(backBuffer()).empty());
  draw(D3DPT_TRIANGLEFAN, 1, {at(2, 2), at(10, 2), at(2, 10)});  // clockwise
  EXPECT_FALSE(lit(backBuffer()).empty());
}

TEST_F(GfxTest, AlphaKeepsOnlyItsLowByteAndZeroIsNeverDrawn) {
  // The engine builds the diffuse as (Alpha << 24) | (Color & 0xFFFFFF) in 32 bits.
  struct Case {
    int alpha;
    bool drawn;
  } cases[] = {{255, true}, {0, false}, {256, false}, {-1, true}};
  for (const Case& c : cases) {
    clear();
    D3DCOLOR diffuse = (static_cast<std::uint32_t>(c.alpha) << 24) | (0x12FFFFFFu & 0xFFFFFF);
    box(1, 1, 4, 4, diffuse);
    auto p = backBuffer();
    EXPECT_EQ(px(p, 2, 2), c.drawn ? 0xFFFFFFFFu : 0xFF000000u) << "alpha " << c.alpha;
  }
}

TEST_F(GfxTest, BlendTypesOverAKnownBackground) {
  const std::uint32_t bg = 0xFF80C040;
  struct Case {
    const char* name;
    DWORD src, dst;
  } types[] = {
      {"normal", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
      {"add", D3DBLEND_SRCALPHA, D3DBLEND_ONE},
      {"inverse multiply", D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR},
      {"multiply", D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
  };
  const std::uint32_t colour = 0x4080FF;
  for (int alpha : {0x80, 0xFF, 0x00}) {
    for (const Case& t : types) {
      clear(bg);
      setBlend(t.src, t.dst);
      box(0, 0, 4, 4, static_cast<std::uint32_t>(alpha) << 24 | colour);
      std::uint32_t got = px(backBuffer(), 1, 1);
      for (int shift : {16, 8, 0}) {
        double s = ((colour >> shift) & 0xFF) / 255.0, d = ((bg >> shift) & 0xFF) / 255.0, a = alpha / 255.0;
        double e;
        if (alpha == 0) e = d;  // the alpha test drops it under every type
        else if (t.src == D3DBLEND_SRCALPHA && t.dst == D3DBLEND_INVSRCALPHA) e = s * a + d * (1 - a);
        else if (t.dst == D3DBLEND_ONE) e = std::min(1.0, s * a + d);
        else if (t.dst == D3DBLEND_INVSRCCOLOR) e = d * (1 - s);
        else e = d * s;
        int expected = static_cast<int>(e * 255 + 0.5), actual = static_cast<int>((got >> shift) & 0xFF);
        EXPECT_LE(std::abs(expected - actual), 1) << t.name << " alpha " << alpha << " channel " << shift;
      }
    }
  }
  setBlend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
}

TEST_F(GfxTest, ViewportLimitsDrawingAndClear) {
  clear();
  D3DVIEWPORT9 vp{4, 3, 8, 6, 0.0f, 1.0f};
  ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
  clear(0xFF0000FF);
  box(0, 0, W, H, 0xFFFF0000);
  auto p = backBuffer();
  EXPECT_EQ(lit(p), span(4, 3, 11, 8));
  EXPECT_EQ(px(p, 4, 3), 0xFFFF0000u);  // drawing covered the clear inside
  // A viewport reaching outside the target is refused and changes nothing.
  D3DVIEWPORT9 outside{30, 0, 8, 8, 0.0f, 1.0f};
  EXPECT_EQ(device->SetViewport(&outside), D3DERR_INVALIDCALL);
  D3DVIEWPORT9 now{};
  device->GetViewport(&now);
  EXPECT_EQ(now.X, 4u);
  EXPECT_EQ(now.Width, 8u);
}

TEST_F(GfxTest, BatchingDrawsTheSamePictureInFewerCalls) {
  // Overlapping translucent boxes in two blend types: every box depends on
  // the ones before it, so any reordering or lost primitive shows.
  auto scene = [&](bool oneByOne) {
    clear(0xFF202020);
    for (int i = 0; i < 40; ++i) {
      if (i == 20) setBlend(D3DBLEND_SRCALPHA, D3DBLEND_ONE);
      box(i % 13, i % 7, 9, 6, 0x60000000u | (i * 0x050B11u & 0xFFFFFF));
      draw(D3DPT_POINTLIST, 1, {at(i % 29, (i * 3) % 23, 0xFFFFFF00u)});
      if (oneByOne) backBuffer();  // a read-back flushes every call alone
    }
    setBlend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
    return backBuffer();
  };
  std::uint64_t before = device->drawCallCount();
  auto separate = scene(true);
  std::uint64_t separateCalls = device->drawCallCount() - before;
  before = device->drawCallCount();
  auto batched = scene(false);
  std::uint64_t batchedCalls = device->drawCallCount() - before;
  EXPECT_EQ(separate, batched);
  EXPECT_EQ(separateCalls, 80u);
  EXPECT_EQ(batchedCalls, 80u);  // boxes and points alternate: no two neighbours share a primitive kind
  // Same kind and state: one call for any number of them.
  before = device->drawCallCount();
  clear();
  for (int i = 0; i < 200; ++i) box(i % W, i % H, 2, 2, 0xFF808080);
  backBuffer();
  EXPECT_EQ(device->drawCallCount() - before, 1u);
  // A state that does not change does not break the batch.
  before = device->drawCallCount();
  for (int i = 0; i < 10; ++i) {
    setBlend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
    box(i, i, 2, 2, 0xFF808080);
  }
  backBuffer();
  EXPECT_EQ(device->drawCallCount() - before, 1u);
}

TEST_F(GfxTest, BatchOfBoxesMatchesDrawingThemOneByOne) {
  auto scene = [&](bool oneByOne) {
    clear(0xFF000000);
    for (int i = 0; i < 60; ++i) {
      box((i * 7) % 25, (i * 5) % 17, 7, 5, (0x30u + i) << 24 | (i * 0x0A1327u & 0xFFFFFF));
      if (oneByOne) backBuffer();
    }
    return backBuffer();
  };
  EXPECT_EQ(scene(true), scene(false));
}

TEST_F(GfxTest, Rgb565BackBufferQuantisesAsSixteenBits) {
  D3DPRESENT_PARAMETERS p = presentParameters(W, H, D3DFMT_R5G6B5);
  p.Windowed = 0;
  ASSERT_EQ(device->Reset(&p), D3D_OK);
  engineStates();
  Surface* bb = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  D3DSURFACE_DESC desc;
  bb->GetDesc(&desc);
  bb->Release();
  EXPECT_EQ(desc.Format, D3DFMT_R5G6B5);
  clear(0xFF123456);
  // 5, 6 and 5 bits, truncated, widened again by repeating the top bits.
  EXPECT_EQ(px(backBuffer(), 0, 0), 0xFF103452u);
  box(0, 0, 4, 4, 0xFFFF8000);
  auto p2 = backBuffer();
  std::uint32_t v = px(p2, 1, 1);
  EXPECT_EQ(v & 0xFF0000, 0xFF0000u);
  EXPECT_EQ(v & 0xFF, 0u);
  std::uint32_t g = (v >> 8) & 0xFF;
  EXPECT_EQ(g & 3, g >> 6) << "green must be a widened 6-bit value";
}

}  // namespace
}  // namespace gfxtest
