// Shift-JIS codes: lead bytes and the CP932 reading of character codes.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>

#include "platform/font/Sjis.h"
#include "tests/font/FontTestSupport.h"

namespace fonttest {
namespace {

// iconv's own verdict on a byte alone: a lead byte is an incomplete
// character (EINVAL), never a character or an invalid byte.
bool iconvSaysLeadByte(unsigned char byte) {
  iconv_t cd = iconv_open("UTF-32LE", "CP932");
  char in[1] = {char(byte)};
  char out[8];
  char* src = in;
  size_t srcLeft = 1;
  char* dst = out;
  size_t dstLeft = sizeof out;
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  int error = errno;
  iconv_close(cd);
  return r == size_t(-1) && error == EINVAL;
}

TEST(Sjis, LeadBytesOverAllBytes) {
  int leads = 0;
  for (unsigned b = 0; b < 256; ++b) {
    const bool expected = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    EXPECT_EQ(IsDBCSLeadByte(BYTE(b)), expected ? TRUE : FALSE) << "byte 0x" << std::hex << b;
    EXPECT_EQ(iconvSaysLeadByte(BYTE(b)), expected) << "iconv disagrees on 0x" << std::hex << b;
    leads += expected;
  }
  EXPECT_EQ(leads, 31 + 29);
}

TEST(Sjis, CodesReadThroughCp932) {
  struct Case {
    unsigned code;
    char32_t unicode;
    const char* why;
  };
  const Case cases[] = {
      {0x41, U'A', "ASCII"},
      {0x5C, U'\\', "0x5C is the backslash, not the yen sign"},
      {0x7E, U'~', "0x7E is the tilde, not the overline"},
      {0xB1, U'ｱ', "half-width katakana is one byte"},
      {0xDF, U'ﾟ', "last half-width katakana"},
      {0x835C, U'ソ', "trail byte 0x5C"},
      {0x955C, U'表', "trail byte 0x5C"},
      {0x8140, U'　', "full-width space"},
      {0x815F, U'＼', "full-width backslash"},
      {0x8160, U'～', "CP932's wave dash"},
      {0x8740, U'①', "NEC extension"},
      {0xFA40, U'ⅰ', "IBM extension"},
      {0x82A0, U'あ', "hiragana"},
  };
  for (const Case& c : cases) {
    char32_t got = 0;
    EXPECT_TRUE(platform::font::sjisCodeToUnicode(c.code, got)) << std::hex << c.code << " " << c.why;
    EXPECT_EQ(got, c.unicode) << std::hex << c.code << " " << c.why;
  }
}

TEST(Sjis, CodesThatAreNoCharacter) {
  for (unsigned code : {0x81u, 0xE0u, 0xFCu, 0x8100u, 0x817Fu, 0x41u << 8 | 0x41u, 0x10041u, 0xFFFFFFFFu}) {
    char32_t got = 0;
    EXPECT_FALSE(platform::font::sjisCodeToUnicode(code, got)) << std::hex << code;
  }
}

TEST(Sjis, TrailByte5CGlyphsAreTheirOwn) {
  // ソ and 表 drawn from the right glyphs: full-width, unlike the
  // backslash their trail byte is on its own, and unlike each other.
  SelectedFont font(24, sjis("ＭＳ ゴシック"));
  Glyph backslash = getGlyph(font.dc(), 0x5C, GGO_GRAY8_BITMAP);
  Glyph so = getGlyph(font.dc(), 0x835C, GGO_GRAY8_BITMAP);
  Glyph hyou = getGlyph(font.dc(), 0x955C, GGO_GRAY8_BITMAP);
  Glyph hiragana = getGlyph(font.dc(), 0x82A0, GGO_GRAY8_BITMAP);
  ASSERT_NE(so.size, GDI_ERROR);
  ASSERT_NE(hyou.size, GDI_ERROR);
  EXPECT_EQ(so.metrics.gmCellIncX, hiragana.metrics.gmCellIncX);
  EXPECT_EQ(hyou.metrics.gmCellIncX, hiragana.metrics.gmCellIncX);
  EXPECT_LT(backslash.metrics.gmCellIncX, so.metrics.gmCellIncX);
  EXPECT_NE(so.bitmap, hyou.bitmap);
}

}  // namespace
}  // namespace fonttest
