// Text and glyph metrics under GDI's rules: how a height becomes the cell,
// where glyphs sit against the baseline, and what white space measures.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/font/FontTestSupport.h"

namespace fonttest {
namespace {

const std::string GOTHIC = sjis("ＭＳ ゴシック");

TEST(TextMetrics, PositiveHeightIsTheCellNegativeTheEm) {
  for (int h : {8, 12, 16, 24, 25, 32, 48, 100, 400}) {
    SelectedFont cell(h, GOTHIC);
    ASSERT_TRUE(cell.ok()) << h;
    TEXTMETRICA tm = cell.metrics();
    EXPECT_EQ(tm.tmHeight, h) << h;
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, h) << h;
    EXPECT_GE(tm.tmInternalLeading, 0) << h;
    EXPECT_GT(tm.tmAscent, tm.tmDescent) << h;

    SelectedFont em(-h, GOTHIC);
    ASSERT_TRUE(em.ok()) << -h;
    TEXTMETRICA emTm = em.metrics();
    EXPECT_EQ(emTm.tmHeight - emTm.tmInternalLeading, h) << -h;
    EXPECT_EQ(emTm.tmAscent + emTm.tmDescent, emTm.tmHeight) << -h;
    EXPECT_GE(emTm.tmHeight, h) << -h;

    // The full-width glyphs of a Japanese face are one em wide.
    Glyph cellWide = getGlyph(cell.dc(), 0x82A0, GGO_GRAY4_BITMAP);  // あ
    EXPECT_EQ(cellWide.metrics.gmCellIncX, tm.tmHeight - tm.tmInternalLeading) << h;
    Glyph emWide = getGlyph(em.dc(), 0x82A0, GGO_GRAY4_BITMAP);
    EXPECT_EQ(emWide.metrics.gmCellIncX, h) << -h;
  }
}

TEST(TextMetrics, GothicAtTwentyFourHasTheOriginalsCell) {
  // The original face's ascent and descent, 220 and 36 of its em of 256,
  // at an em of 24 pixels.
  SelectedFont font(24, GOTHIC);
  TEXTMETRICA tm = font.metrics();
  EXPECT_EQ(tm.tmHeight, 24);
  EXPECT_EQ(tm.tmAscent, 21);
  EXPECT_EQ(tm.tmDescent, 3);
  EXPECT_EQ(tm.tmInternalLeading, 0);
}

TEST(TextMetrics, HeightZeroTakesTheDefaultCell) {
  SelectedFont zero(0, GOTHIC);
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero.metrics().tmHeight, DEFAULT_FONT_HEIGHT);
}

TEST(TextMetrics, HeightsBeyondTheLimitAreRefused) {
  for (int h : {MAX_FONT_HEIGHT + 1, -MAX_FONT_HEIGHT - 1, 1 << 30}) {
    EXPECT_EQ(createFont(h, GOTHIC), nullptr) << h;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << h;
  }
  HFONT largest = createFont(MAX_FONT_HEIGHT, GOTHIC);
  EXPECT_NE(largest, nullptr);
  DeleteObject(largest);
}

struct GlyphCase {
  const char* what;
  UINT code;
  bool fullWidth;
};

// Half-width (ASCII, half-width katakana, single bytes) and full-width
// (double-byte) glyphs of a monospaced Japanese face.
const GlyphCase GLYPHS[] = {
    {"A", 'A', false},
    {"g (descender)", 'g', false},
    {"backslash 0x5C", 0x5C, false},
    {"ｱ half-width katakana 0xB1", 0xB1, false},
    {"ﾟ half-width katakana 0xDF", 0xDF, false},
    {"あ", 0x82A0, true},
    {"ソ (trail 0x5C)", 0x835C, true},
    {"表 (trail 0x5C)", 0x955C, true},
    {"漢", 0x8ABF, true},
    {"① NEC extension", 0x8740, true},
};

TEST(GlyphMetrics, HalfAndFullWidthOnTheCellGrid) {
  for (int h : {16, 24, 33}) {
    SelectedFont font(h, GOTHIC);
    TEXTMETRICA tm = font.metrics();
    const int em = tm.tmHeight - tm.tmInternalLeading;
    for (const GlyphCase& c : GLYPHS) {
      Glyph g = getGlyph(font.dc(), c.code, GGO_GRAY8_BITMAP);
      ASSERT_NE(g.size, GDI_ERROR) << c.what << " at " << h;
      const GLYPHMETRICS& m = g.metrics;
      // Advances: one em, or half of it (an odd em rounds either way).
      if (c.fullWidth)
        EXPECT_EQ(m.gmCellIncX, em) << c.what << " at " << h;
      else
        EXPECT_LE(std::abs(2 * m.gmCellIncX - em), 1) << c.what << " at " << h;
      EXPECT_EQ(m.gmCellIncY, 0) << c.what;
      // The black box stays inside the cell: not above the ascent, not
      // below the descent, not left of the pen, not past the advance by
      // more than a pixel of anti-aliasing.
      EXPECT_GT(m.gmBlackBoxX, 0u);
      EXPECT_GT(m.gmBlackBoxY, 1u) << c.what;
      EXPECT_LE(m.gmptGlyphOrigin.y, tm.tmAscent) << c.what << " at " << h;
      EXPECT_GE(m.gmptGlyphOrigin.y - LONG(m.gmBlackBoxY), -tm.tmDescent) << c.what << " at " << h;
      EXPECT_GE(m.gmptGlyphOrigin.x, 0) << c.what << " at " << h;
      EXPECT_LE(m.gmptGlyphOrigin.x + LONG(m.gmBlackBoxX), m.gmCellIncX + 1) << c.what << " at " << h;
      // The size query's answer is the padded bitmap.
      EXPECT_EQ(g.size, ((m.gmBlackBoxX + 3) & ~3u) * m.gmBlackBoxY) << c.what;
    }
  }
}

TEST(GlyphMetrics, BaselineIsMeasuredUpwards) {
  SelectedFont font(24, GOTHIC);
  // 'x' sits on the baseline, 'g' hangs below it, '^' floats above it.
  GLYPHMETRICS x = getGlyph(font.dc(), 'x', GGO_GRAY4_BITMAP).metrics;
  GLYPHMETRICS g = getGlyph(font.dc(), 'g', GGO_GRAY4_BITMAP).metrics;
  GLYPHMETRICS caret = getGlyph(font.dc(), '^', GGO_GRAY4_BITMAP).metrics;
  auto bottom = [](const GLYPHMETRICS& m) { return m.gmptGlyphOrigin.y - LONG(m.gmBlackBoxY); };
  EXPECT_GT(x.gmptGlyphOrigin.y, 0);
  EXPECT_LE(std::abs(bottom(x)), 1);
  EXPECT_LT(bottom(g), -1);
  EXPECT_GT(bottom(caret), 5);
  EXPECT_GT(caret.gmptGlyphOrigin.y, x.gmptGlyphOrigin.y);
}

TEST(GlyphMetrics, WhiteSpaceIsAnEmptyOneByOneBox) {
  SelectedFont font(24, GOTHIC);
  const int em = font.metrics().tmHeight - font.metrics().tmInternalLeading;
  struct Case {
    const char* what;
    UINT code;
    int advance;
  };
  const Case cases[] = {{"space", 0x20, em / 2}, {"full-width space", 0x8140, em}};
  for (const Case& c : cases) {
    for (UINT format : {GGO_GRAY4_BITMAP, GGO_GRAY8_BITMAP}) {
      GLYPHMETRICS m{};
      EXPECT_EQ(GetGlyphOutlineA(font.dc(), c.code, format, &m, 0, nullptr, &IDENTITY_MAT2), 0u) << c.what;
      EXPECT_EQ(m.gmBlackBoxX, 1u) << c.what;
      EXPECT_EQ(m.gmBlackBoxY, 1u) << c.what;
      EXPECT_LE(std::abs(m.gmCellIncX - c.advance), 1) << c.what;
      // Asking with a buffer writes nothing and still answers 0.
      BYTE buffer[8] = {7, 7, 7, 7, 7, 7, 7, 7};
      EXPECT_EQ(GetGlyphOutlineA(font.dc(), c.code, format, &m, sizeof buffer, buffer, &IDENTITY_MAT2), 0u);
      for (BYTE b : buffer) EXPECT_EQ(b, 7) << c.what;
    }
  }
}

TEST(GlyphMetrics, ProportionalFaceHasItsOwnAdvances) {
  SelectedFont mono(24, GOTHIC);
  SelectedFont proportional(24, sjis("ＭＳ Ｐゴシック"));
  // 'i' and 'W' share one advance in the monospaced face only.
  auto advance = [](const SelectedFont& f, UINT code) {
    return getGlyph(f.dc(), code, GGO_GRAY4_BITMAP).metrics.gmCellIncX;
  };
  EXPECT_EQ(advance(mono, 'i'), advance(mono, 'W'));
  EXPECT_LT(advance(proportional, 'i'), advance(proportional, 'W'));
}

}  // namespace
}  // namespace fonttest
