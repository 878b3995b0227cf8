// Grey glyph bitmaps: the two level ranges, row padding, the size query
// and the buffer checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/font/FontTestSupport.h"
#include "tests/support/Allocations.h"
#include "tests/support/Files.h"
#include "tests/support/TrueTypeFont.h"

namespace fonttest {
namespace {

const std::string GOTHIC = sjis("ＭＳ ゴシック");

struct FormatCase {
  const char* name;
  UINT format;
  BYTE top;  // the level of a fully covered pixel
};
const FormatCase FORMATS[] = {{"GRAY4", GGO_GRAY4_BITMAP, 16}, {"GRAY8", GGO_GRAY8_BITMAP, 64}};

// Widths of 1 to 4 modulo 4 show up among these, so every padding occurs.
const UINT CODES[] = {'A', 'i', 'l', 'W', '|', '.', 0xB1, 0x81A1 /* ■ */, 0x82A0, 0x835C, 0x955C};

TEST(GlyphBitmap, LevelsStayInRangeAndPaddingIsZero) {
  for (int h : {11, 24, 37}) {
    SelectedFont font(h, GOTHIC);
    for (const FormatCase& f : FORMATS) {
      bool paddedSomewhere = false;
      for (UINT code : CODES) {
        Glyph g = getGlyph(font.dc(), code, f.format);
        ASSERT_NE(g.size, GDI_ERROR) << f.name << " " << code;
        ASSERT_GT(g.size, 0u);
        EXPECT_EQ(g.fetched, g.size) << f.name << " " << code;
        const UINT width = g.metrics.gmBlackBoxX;
        const UINT pitch = (width + 3) & ~3u;
        ASSERT_EQ(g.size, pitch * g.metrics.gmBlackBoxY);
        paddedSomewhere |= pitch != width;
        BYTE highest = 0;
        for (UINT y = 0; y < g.metrics.gmBlackBoxY; ++y) {
          for (UINT x = 0; x < pitch; ++x) {
            BYTE level = g.bitmap[y * pitch + x];
            if (x >= width)
              EXPECT_EQ(level, 0) << f.name << " padding of " << code << " at " << x << "," << y;
            else
              EXPECT_LE(level, f.top) << f.name << " " << code << " at " << x << "," << y;
            highest = std::max(highest, level);
          }
        }
        // Every glyph has ink; the box has solid pixels.
        EXPECT_GT(highest, 0) << f.name << " " << code;
        if (code == 0x81A1) {
          EXPECT_EQ(highest, f.top) << f.name << " at " << h;
        }
      }
      EXPECT_TRUE(paddedSomewhere) << f.name << " at " << h;
    }
  }
}

TEST(GlyphBitmap, BothFormatsShareSizeAndShape) {
  SelectedFont font(24, GOTHIC);
  for (UINT code : CODES) {
    Glyph four = getGlyph(font.dc(), code, GGO_GRAY4_BITMAP);
    Glyph eight = getGlyph(font.dc(), code, GGO_GRAY8_BITMAP);
    ASSERT_EQ(four.size, eight.size) << code;
    EXPECT_EQ(four.metrics.gmBlackBoxX, eight.metrics.gmBlackBoxX);
    EXPECT_EQ(four.metrics.gmptGlyphOrigin.y, eight.metrics.gmptGlyphOrigin.y);
    // The same coverage quantised to 17 and to 65 levels.
    for (size_t i = 0; i < four.bitmap.size(); ++i) {
      EXPECT_LE(std::abs(four.bitmap[i] * 4 - eight.bitmap[i]), 2) << code << " byte " << i;
      if (eight.bitmap[i] == 0) {
        EXPECT_EQ(four.bitmap[i], 0) << code << " byte " << i;
      }
    }
  }
}

TEST(GlyphBitmap, SizeQueryNeedsNoBufferAndShortBuffersFail) {
  SelectedFont font(24, GOTHIC);
  GLYPHMETRICS m{};
  const DWORD size = GetGlyphOutlineA(font.dc(), 0x82A0, GGO_GRAY8_BITMAP, &m, 0, nullptr, &IDENTITY_MAT2);
  ASSERT_NE(size, GDI_ERROR);
  ASSERT_GT(size, 4u);
  std::vector<BYTE> buffer(size + 4, 0xEE);
  // A buffer with a size of 0 is a size query too.
  EXPECT_EQ(GetGlyphOutlineA(font.dc(), 0x82A0, GGO_GRAY8_BITMAP, &m, 0, buffer.data(), &IDENTITY_MAT2), size);
  EXPECT_EQ(buffer[0], 0xEE);
  // One byte short fails and writes nothing.
  EXPECT_EQ(GetGlyphOutlineA(font.dc(), 0x82A0, GGO_GRAY8_BITMAP, &m, size - 1, buffer.data(), &IDENTITY_MAT2),
            GDI_ERROR);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](BYTE b) { return b == 0xEE; }));
  // A larger buffer gets exactly the bitmap.
  EXPECT_EQ(GetGlyphOutlineA(font.dc(), 0x82A0, GGO_GRAY8_BITMAP, &m, size + 4, buffer.data(), &IDENTITY_MAT2),
            size);
  EXPECT_EQ(buffer[size], 0xEE);
}

TEST(GlyphBitmap, InterleavedFontsOfOneFaceKeepTheirOwnGlyphs) {
  // Two sizes of the same face: a size query on one between the query and
  // the fetch of the other must not change what the other fetches.
  SelectedFont small(12, GOTHIC);
  SelectedFont large(40, GOTHIC);
  GLYPHMETRICS m{};
  const DWORD smallSize = GetGlyphOutlineA(small.dc(), 0x82A0, GGO_GRAY8_BITMAP, &m, 0, nullptr, &IDENTITY_MAT2);
  const UINT smallHeight = m.gmBlackBoxY;
  const DWORD largeSize = GetGlyphOutlineA(large.dc(), 0x82A0, GGO_GRAY8_BITMAP, &m, 0, nullptr, &IDENTITY_MAT2);
  ASSERT_LT(smallSize, largeSize);
  std::vector<BYTE> buffer(largeSize);
  EXPECT_EQ(GetGlyphOutlineA(small.dc(), 0x82A0, GGO_GRAY8_BITMAP, &m, largeSize, buffer.data(), &IDENTITY_MAT2),
            smallSize);
  EXPECT_EQ(m.gmBlackBoxY, smallHeight);
}

TEST(GlyphBitmap, RefusedRequests) {
  SelectedFont font(24, GOTHIC);
  GLYPHMETRICS m{};
  const MAT2 doubled{{0, 2}, {0, 0}, {0, 0}, {0, 2}};
  struct Case {
    const char* what;
    UINT code;
    UINT format;
    GLYPHMETRICS* metrics;
    const MAT2* matrix;
    DWORD error;
  };
  const Case cases[] = {
      {"monochrome format", 'A', 1, &m, &IDENTITY_MAT2, ERROR_INVALID_PARAMETER},
      {"GRAY2 format", 'A', 4, &m, &IDENTITY_MAT2, ERROR_INVALID_PARAMETER},
      {"no metrics", 'A', GGO_GRAY4_BITMAP, nullptr, &IDENTITY_MAT2, ERROR_INVALID_PARAMETER},
      {"no matrix", 'A', GGO_GRAY4_BITMAP, &m, nullptr, ERROR_INVALID_PARAMETER},
      {"scaling matrix", 'A', GGO_GRAY4_BITMAP, &m, &doubled, ERROR_INVALID_PARAMETER},
      {"lone lead byte", 0x82, GGO_GRAY4_BITMAP, &m, &IDENTITY_MAT2, ERROR_NO_UNICODE_TRANSLATION},
      {"lead without trail", 0x8200, GGO_GRAY4_BITMAP, &m, &IDENTITY_MAT2, ERROR_NO_UNICODE_TRANSLATION},
      {"not a lead byte", 0x4142, GGO_GRAY4_BITMAP, &m, &IDENTITY_MAT2, ERROR_NO_UNICODE_TRANSLATION},
      {"above 16 bits", 0x1829F, GGO_GRAY4_BITMAP, &m, &IDENTITY_MAT2, ERROR_NO_UNICODE_TRANSLATION},
      {"user-defined area", 0xF040, GGO_GRAY4_BITMAP, &m, &IDENTITY_MAT2, ERROR_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetGlyphOutlineA(font.dc(), c.code, c.format, c.metrics, 0, nullptr, c.matrix), GDI_ERROR) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

// A damaged font whose outlines run to thousands of pixels at an ordinary
// height (its cell a few font units, its glyphs thirty times the usual):
// the glyph is refused, not rendered (FreeType would allocate hundreds of
// megabytes for one letter). The font undamaged renders.
TEST(GlyphBitmap, GlyphsManyCellsLargeAreRefused) {
  ASSERT_TRUE(norvitest::Allocations::Install());
  const std::string dir = makeTempDir();
  struct Case {
    const char* family;
    int winAscent, winDescent, glyphScale;
    bool renders;
  };
  const Case cases[] = {{"NorviSane", 800, 200, 1, true}, {"NorviHuge", 48, 16, 30, false}};
  for (const Case& c : cases) {
    norvitest::TrueTypeShape shape;
    shape.family = c.family;
    shape.winAscent = c.winAscent;
    shape.winDescent = c.winDescent;
    shape.glyphScale = c.glyphScale;
    const std::string file = dir + "/" + c.family + ".ttf";
    norvitest::WriteBytes(file, norvitest::TrueTypeFont(shape));
    ASSERT_EQ(AddFontResourceExA(file.c_str(), FR_PRIVATE, nullptr), 1) << c.family;
    {
      SelectedFont font(64, c.family);
      ASSERT_TRUE(font.ok()) << c.family;
      ASSERT_EQ(font.face(), c.family);
      norvitest::Allocations::Reset();
      norvitest::Allocations::Count(true);
      const Glyph glyph = getGlyph(font.dc(), 'A', GGO_GRAY8_BITMAP);
      norvitest::Allocations::Count(false);
      if (c.renders) {
        EXPECT_NE(glyph.size, GDI_ERROR) << c.family;
        EXPECT_GT(glyph.size, 0u) << c.family;
      } else {
        EXPECT_EQ(glyph.size, GDI_ERROR) << c.family;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << c.family;
      }
      EXPECT_LT(norvitest::Allocations::Largest(), size_t(16) << 20) << c.family;
    }
    EXPECT_TRUE(RemoveFontResourceExA(file.c_str(), FR_PRIVATE, nullptr)) << c.family;
    EXPECT_FALSE(RemoveFontResourceExA(file.c_str(), FR_PRIVATE, nullptr)) << c.family;
  }
}

}  // namespace
}  // namespace fonttest
