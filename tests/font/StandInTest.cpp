// The IPA faces standing in for the original Japanese system faces that
// scripts name: the originals' cells, advances and pitch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/font/FontTestSupport.h"

namespace fonttest {
namespace {

// Every code a text can hold: single bytes, and lead and trail bytes of
// CP932's double-byte characters.
std::vector<UINT> allCodes() {
  std::vector<UINT> codes;
  for (UINT c = 0x20; c <= 0xFF; ++c)
    if (!IsDBCSLeadByte(BYTE(c))) codes.push_back(c);
  for (UINT lead = 0x81; lead <= 0xFC; ++lead)
    if (IsDBCSLeadByte(BYTE(lead)))
      for (UINT trail = 0x40; trail <= 0xFC; ++trail)
        if (trail != 0x7F) codes.push_back(lead << 8 | trail);
  return codes;
}

// The originals' figures: their ascent and descent fill their em, so a cell
// of n pixels has an em of n; full-width glyphs are one em wide, half-width
// ones half of it.
struct Original {
  const char* face;
  int height;
  int fullWidth;
  int halfWidth;
};
const Original FIXED_PITCH_ORIGINALS[] = {
    {"ＭＳ ゴシック", 24, 24, 12},
    {"ＭＳ ゴシック", 16, 16, 8},
    {"ＭＳ 明朝", 24, 24, 12},
    {"ＭＳ 明朝", 16, 16, 8},
};

TEST(StandIns, FixedPitchFacesSetEveryGlyphInTheOriginalsCells) {
  const std::vector<UINT> codes = allCodes();
  for (const Original& o : FIXED_PITCH_ORIGINALS) {
    SCOPED_TRACE(std::string(o.face) + " at " + std::to_string(o.height));
    SelectedFont font(o.height, sjis(o.face));
    ASSERT_TRUE(font.ok());
    const TEXTMETRICA tm = font.metrics();
    EXPECT_EQ(tm.tmHeight, o.height);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, o.height);
    EXPECT_EQ(tm.tmInternalLeading, 0);
    EXPECT_EQ(tm.tmPitchAndFamily & 0x01, 0) << "GDI's bit for a variable pitch";
    for (UINT code : {UINT('A'), UINT(0xB1), UINT(0x82A0), UINT(0x8ABF)})  // A ｱ あ 漢
      EXPECT_NE(getGlyph(font.dc(), code, GGO_GRAY4_BITMAP).size, GDI_ERROR) << std::hex << code;

    std::vector<std::string> wrong;
    for (UINT code : codes) {
      GLYPHMETRICS m{};
      const DWORD size = GetGlyphOutlineA(font.dc(), code, GGO_GRAY4_BITMAP, &m, 0, nullptr, &IDENTITY_MAT2);
      if (size == GDI_ERROR) continue;  // not in the face
      const int advance = code > 0xFF ? o.fullWidth : o.halfWidth;
      const LONG top = tm.tmAscent - m.gmptGlyphOrigin.y;
      const LONG bottom = top + LONG(m.gmBlackBoxY);
      // The black box stays in its cell: not left of the pen nor past the
      // advance, not above the line's top; below it, at most the one row
      // of anti-aliasing that the texture's margin takes.
      const bool inCell = size == 0 || (m.gmptGlyphOrigin.x >= 0 &&
                                        m.gmptGlyphOrigin.x + LONG(m.gmBlackBoxX) <= advance && top >= 0 &&
                                        bottom <= tm.tmHeight + 1);
      if (m.gmCellIncX != advance || !inCell)
        wrong.push_back(std::to_string(code) + ": advance " + std::to_string(m.gmCellIncX) + ", box " +
                        std::to_string(m.gmBlackBoxX) + "x" + std::to_string(m.gmBlackBoxY) + " at (" +
                        std::to_string(m.gmptGlyphOrigin.x) + ", " + std::to_string(top) + ")");
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " glyphs, first " << wrong.front();
  }
}

TEST(StandIns, ProportionalFacesKeepTheirWidthsOnTheOriginalsEm) {
  for (const char* face : {"ＭＳ Ｐゴシック", "ＭＳ Ｐ明朝"}) {
    for (int height : {24, 16}) {
      SCOPED_TRACE(std::string(face) + " at " + std::to_string(height));
      SelectedFont font(height, sjis(face));
      ASSERT_TRUE(font.ok());
      const TEXTMETRICA tm = font.metrics();
      EXPECT_EQ(tm.tmHeight, height);
      EXPECT_EQ(tm.tmInternalLeading, 0);
      EXPECT_EQ(tm.tmPitchAndFamily & 0x01, 0x01) << "GDI's bit for a variable pitch";
      auto advance = [&](UINT code) { return getGlyph(font.dc(), code, GGO_GRAY4_BITMAP).metrics.gmCellIncX; };
      // Ideographs stay one em wide in the proportional originals too.
      EXPECT_EQ(advance(0x8ABF), height);  // 漢
      EXPECT_EQ(advance(0x88EA), height);  // 一
      EXPECT_LT(advance('i'), advance('W'));
    }
  }
}

TEST(StandIns, OnlyAnOriginalsNameOrGdisDefaultTakesTheOriginalsCell) {
  // Asked for by a name of its own, an IPA face keeps its own cell, whose
  // em is smaller; in between, the same face and height in the other way,
  // so that neither answer is the other's kept from before.
  const struct {
    const char* face;
    bool original;
  } rows[] = {
      {"ＭＳ ゴシック", true}, {"IPAGothic", false},   {"MS Gothic", true},  {"IPA Gothic", false},
      {"ms gothic", true},     {"IPAゴシック", false}, {"No Such Face", true}, {"ipagothic", false},
      {"", true},              {"ＭＳ Ｐ明朝", true},   {"IPAPMincho", false}, {"MS PMincho", true},
      // Another face's name that may end at a stand-in (when the faces it
      // prefers are not installed): its cell is not its em.
      {"メイリオ", false},     {"Meiryo", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.face);
    SelectedFont font(24, sjis(row.face));
    ASSERT_TRUE(font.ok());
    const TEXTMETRICA tm = font.metrics();
    const int wide = getGlyph(font.dc(), 0x8ABF, GGO_GRAY4_BITMAP).metrics.gmCellIncX;  // 漢
    EXPECT_EQ(tm.tmHeight, 24);
    if (row.original) {
      EXPECT_EQ(tm.tmInternalLeading, 0);
      EXPECT_EQ(wide, 24);
    } else {
      EXPECT_GT(tm.tmInternalLeading, 0);
      EXPECT_EQ(wide, tm.tmHeight - tm.tmInternalLeading);
      EXPECT_LT(wide, 24);
    }
  }
}

}  // namespace
}  // namespace fonttest
