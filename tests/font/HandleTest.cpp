// Handles as the engine uses them: a font kept with its own context, a font
// made, used and dropped per call, and the null handles of a font that was
// never made.
#include <gtest/gtest.h>

#include "tests/font/FontTestSupport.h"

namespace fonttest {
namespace {

const std::string GOTHIC = sjis("ＭＳ ゴシック");

TEST(Handles, SelectReturnsThePreviousFont) {
  HFONT a = createFont(16, GOTHIC);
  HFONT b = createFont(32, GOTHIC);
  HDC dc = GetDC(nullptr);
  TEXTMETRICA tm{};
  EXPECT_FALSE(GetTextMetricsA(dc, &tm)) << "metrics with no font";
  EXPECT_EQ(SelectObject(dc, a), nullptr);
  EXPECT_EQ(SelectObject(dc, b), a);
  ASSERT_TRUE(GetTextMetricsA(dc, &tm));
  EXPECT_EQ(tm.tmHeight, 32);
  EXPECT_EQ(SelectObject(dc, a), b);
  ASSERT_TRUE(GetTextMetricsA(dc, &tm));
  EXPECT_EQ(tm.tmHeight, 16);
  EXPECT_EQ(SelectObject(dc, nullptr), a);
  EXPECT_TRUE(DeleteObject(a));
  EXPECT_TRUE(DeleteObject(b));
  EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
}

TEST(Handles, FontDeletedWhileSelectedLivesUntilTheContextGoes) {
  // The per-call path deletes the font before it releases the context.
  HFONT font = createFont(24, GOTHIC);
  HDC dc = GetDC(nullptr);
  SelectObject(dc, font);
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_FALSE(DeleteObject(font)) << "deleted twice";
  TEXTMETRICA tm{};
  EXPECT_TRUE(GetTextMetricsA(dc, &tm));
  EXPECT_NE(getGlyph(dc, 'A', GGO_GRAY4_BITMAP).size, GDI_ERROR);
  EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
}

TEST(Handles, FontDeletedWhileSelectedGoesWhenDeselected) {
  HFONT font = createFont(24, GOTHIC);
  HDC dc = GetDC(nullptr);
  SelectObject(dc, font);
  DeleteObject(font);
  EXPECT_EQ(SelectObject(dc, nullptr), nullptr) << "a freed font handed back";
  EXPECT_EQ(SelectObject(dc, font), nullptr) << "a freed font selected";
  TEXTMETRICA tm{};
  EXPECT_FALSE(GetTextMetricsA(dc, &tm));
  EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
}

TEST(Handles, NullAndStaleHandlesAreHarmless) {
  EXPECT_FALSE(DeleteObject(nullptr));
  EXPECT_EQ(ReleaseDC(nullptr, nullptr), 0);
  EXPECT_EQ(SelectObject(nullptr, nullptr), nullptr);
  TEXTMETRICA tm{};
  EXPECT_FALSE(GetTextMetricsA(nullptr, &tm));
  GLYPHMETRICS m{};
  EXPECT_EQ(GetGlyphOutlineA(nullptr, 'A', GGO_GRAY4_BITMAP, &m, 0, nullptr, &IDENTITY_MAT2), GDI_ERROR);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  HDC dc = GetDC(nullptr);
  EXPECT_EQ(GetGlyphOutlineA(dc, 'A', GGO_GRAY4_BITMAP, &m, 0, nullptr, &IDENTITY_MAT2), GDI_ERROR)
      << "glyph with no font";
  EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
  EXPECT_EQ(ReleaseDC(nullptr, dc), 0) << "released twice";
}

TEST(Handles, ManySizesLeaveFontsInUseIntact) {
  // A script drawing text in ever new sizes: idle sizes are dropped, the
  // ones fonts hold are not.
  SelectedFont kept(21, GOTHIC);
  const Glyph before = getGlyph(kept.dc(), 0x82A0, GGO_GRAY8_BITMAP);
  for (int h = 5; h < 80; ++h) {
    HFONT font = createFont(h, GOTHIC);
    ASSERT_NE(font, nullptr) << h;
    HDC dc = GetDC(nullptr);
    SelectObject(dc, font);
    EXPECT_NE(getGlyph(dc, 0x82A0, GGO_GRAY4_BITMAP).size, GDI_ERROR) << h;
    SelectObject(dc, nullptr);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
  }
  const Glyph after = getGlyph(kept.dc(), 0x82A0, GGO_GRAY8_BITMAP);
  EXPECT_EQ(kept.metrics().tmHeight, 21);
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.bitmap, before.bitmap);
}

TEST(Handles, ErrorTextsAreGiven) {
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_INVALID_DATA, ERROR_INVALID_PARAMETER, 12345u})
    EXPECT_STRNE(GetErrorText(code), "") << code;
}

}  // namespace
}  // namespace fonttest
