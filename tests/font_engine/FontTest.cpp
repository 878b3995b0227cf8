// Fonts made by scripts, private font files, the walk over Shift-JIS text
// and the writer of glyph pixels with its report of pixels outside.
#include <filesystem>

#include "FontEngineFixture.h"
#include "tests/font/FontTestSupport.h"

namespace gtest_font_engine {
namespace {

// Selects the font into its own context only for the query and deselects it after. The name read
// back is the face the font layer resolved, which can differ from the name that was asked for.
std::string FaceOf(const NrvFont::Font& font) {
  pf::SelectObject(font.DeviceContext, font.FontHandle);
  char name[64] = {};
  pf::GetTextFaceA(font.DeviceContext, sizeof name, name);
  pf::SelectObject(font.DeviceContext, nullptr);
  return name;
}

// Each case gives text, index and length. The full-width space 0x81 0x40 counts only when both of
// its bytes lie inside the length and the index is at its lead byte: its lead alone (length 1) or
// its trail (index 1) does not count.
TEST(FontText, SpacesAreTheByte0x20OrAWholeFullWidthSpace) {
  const struct {
    const char* text;
    int index, length;
    bool space;
  } cases[] = {
      {" ", 0, 1, true},        {"\x81\x40", 0, 2, true}, {"\x81\x40", 0, 1, false},
      {"\x81\x40", 1, 2, false}, {"a ", 0, 2, false},      {"a ", 1, 2, true},
      {"\x81\x41", 0, 2, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NrvFont::IsSpaceCharacter(c.text, c.index, c.length), c.space) << c.text << " at " << c.index;
}

// A lead byte takes the next byte even when that byte is a line feed, so "\x82\n" is the single
// code 0x820A and no line break. A lead byte at the end of the text stands alone. Half-width kana
// 0xB1 is a single byte, so the 0x5C after it is a code of its own.
TEST(FontText, LeadBytesTakeTheirTrailWhateverItIs) {
  using Codes = std::vector<std::pair<unsigned, bool>>;  // code, line break
  const struct {
    std::string text;
    Codes codes;
  } cases[] = {
      {"A\n\x83\x5C", {{'A', false}, {'\n', true}, {0x835C, false}}},
      {"\xB1\x5C", {{0xB1, false}, {0x5C, false}}},  // half-width kana leads nothing
      {"\x82\n", {{0x820A, false}}},                  // a line feed as a trail byte
      {"A\x82", {{'A', false}, {0x82, false}}},       // no trail: alone
  };
  for (const auto& c : cases) {
    Codes got;
    for (const NrvFont::TextCharacter& ch : NrvFont::SplitCharacters(c.text)) got.push_back({ch.code, ch.lineBreak});
    EXPECT_EQ(got, c.codes);
  }
  // The engine's text stops at the first NUL byte.
  EXPECT_EQ(NrvFont::EngineText(std::string("ab\0cd", 5)), "ab");
}

TEST(FontText, GlyphPixelsOutsideTheTextureAreDroppedAndReported) {
  // A 4x3 texture of 32-bit texels and a 3x2 glyph (pitch 4) with levels 1..6.
  std::vector<uint32_t> pixels(4 * 3, 0xEEEEEEEE);
  // Level n maps to the texel 0xA0 + n, so each expected value reads as a level. The 99 in the
  // bitmap comes out as 0xB0, the entry for the top level.
  const uint32_t texels[17] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                               0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0};
  // Rows are 16 bytes apart: 4 texels of 4 bytes.
  const NrvFont::TextureTarget target{reinterpret_cast<uint8_t*>(pixels.data()), 16, 4, 3, true, texels, 16};
  NrvFont::GlyphRecord glyph;
  glyph.width = 3, glyph.height = 2, glyph.pitch = 4, glyph.size = 8;
  const uint8_t bitmap[8] = {1, 2, 3, 0, 4, 5, 99, 0};  // 99: above the top level
  struct Case {
    int x, y;
    bool reported;
    std::vector<uint32_t> expected;
  } cases[] = {
      {0, 0, false, {0xA1, 0xA2, 0xA3, 0xA0, 0xA4, 0xA5, 0xB0, 0xA0, 0, 0, 0, 0}},
      // Only padding falls outside: no report.
      {1, 1, false, {0, 0, 0, 0, 0, 0xA1, 0xA2, 0xA3, 0, 0xA4, 0xA5, 0xB0}},
      {-1, 2, true, {0, 0, 0, 0, 0, 0, 0, 0, 0xA2, 0xA3, 0xA0, 0}},
      {2, -1, true, {0, 0, 0xA4, 0xA5, 0, 0, 0, 0, 0, 0, 0, 0}},
      {9, 9, true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Zeroed first, so a 0 in the expected values means nothing was written there. At (0,0) even
    // the padding column 3 is written, with level 0 as 0xA0.
    std::fill(pixels.begin(), pixels.end(), 0u);
    testing::internal::CaptureStderr();
    // At (2,-1) the glyph's first row lands above the texture and is dropped. Its second row
    // writes 4 and 5 at x 2 and 3, and the 99 at x 4 falls outside.
    NrvFont::WriteGlyph(target, glyph, bitmap, c.x, c.y);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pixels, c.expected) << c.x << "," << c.y;
    // At (9,9) all eight bytes fall outside, yet the message appears once, so it is one report per
    // call.
    EXPECT_EQ(err, c.reported ? "テクスチャへの書き込みで範囲外アクセスしました\n" : "") << c.x << "," << c.y;
  }
}

class FontTest : public FontEngineTest {};

TEST_F(FontTest, CreateFontMakesAFontOfTheCellHeightThatOutlivesNothing) {
  auto font = NrvFont::CreateSystemFont(S("ＭＳ ゴシック"), 24);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->Metrics.tmHeight, 24);
  EXPECT_EQ(font->Metrics.tmAscent + font->Metrics.tmDescent, 24);
  EXPECT_GT(font->Metrics.tmAscent, font->Metrics.tmDescent);
  EXPECT_EQ(FaceOf(*font), "IPAGothic");
  EXPECT_EQ(NrvFont::CreateSystemFont(S("ＭＳ 明朝"), 16)->Metrics.tmHeight, 16);
  // Moved, the font goes with its handles; the empty one is harmless.
  NrvFont::Font moved(std::move(*font));
  // The moved-from font keeps no handle, so only the new owner releases it.
  EXPECT_EQ(font->FontHandle, nullptr);
  EXPECT_EQ(FaceOf(moved), "IPAGothic");
  NrvFont::Font empty;
  empty = std::move(moved);
  EXPECT_EQ(moved.FontHandle, nullptr);
  EXPECT_EQ(FaceOf(empty), "IPAGothic");
  // A font without handles measures nothing: an empty texture, no fault.
  EXPECT_EQ(textures->CreateStringTexture(0, moved, "AB"), std::make_pair(2, 2));
  EXPECT_EQ(ReadLog().find("CreateSystemFont"), std::string::npos);
}

TEST_F(FontTest, AFailedCreateFontLogsTheSystemsTextAndGivesNull) {
  // A height of 3000 is past the font layer's limit.
  EXPECT_EQ(NrvFont::CreateSystemFont("A", 3000), nullptr);
  // The log line carries the system's text for the error, and nothing follows it.
  EXPECT_EQ(RawLogFrom("[Create"), S("[CreateSystemFont] フォントの作成に失敗(") +
                                       pf::GetErrorText(pf::ERROR_INVALID_PARAMETER) + ")\r\n");
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(FontTest, AddFontMakesAPrivateFileAvailableToBothRenderers) {
  // A copy of the Mincho under a family no one has installed, found by a
  // Windows-style relative path.
  std::filesystem::create_directories("Fonts");
  ASSERT_TRUE(fonttest::writeRenamedFont("/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf", "Fonts/Private.ttf",
                                         "NorviEngineFace"));
  // Asked for before the file is added, the name falls back to the default face.
  auto before = NrvFont::CreateSystemFont("NorviEngineFace", 24);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(FaceOf(*before), "IPAGothic");  // unknown yet: the default

  EXPECT_TRUE(NrvFont::AddFont("Fonts\\Private.ttf"));
  auto font = NrvFont::CreateSystemFont("NorviEngineFace", 24);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(FaceOf(*font), "NorviEngineFace");
  // Built after AddFont, so its measures come from the private face.
  const Reference ref(24, "NorviEngineFace");
  textures->CreateTextureFromString(0, "\x82\xA0", 24, "NorviEngineFace");
  EXPECT_EQ(textures->CreateStringTexture(1, *font, "\x82\xA0"),
            std::make_pair(ref.Advance(0x82A0) + 2, ref.metrics.tmHeight + 2));
  EXPECT_EQ(Slot(0).Width, ref.Advance(0x82A0) + 2);
  EXPECT_EQ(ReadLog().find("AddFont"), std::string::npos);
}

TEST_F(FontTest, AddFontFailsSilentlyForAnEmptyPathAndLoudlyForNoFont) {
  std::filesystem::create_directories("Fonts");
  std::ofstream("Fonts/text.ttf") << "not a font";
  // An empty path fails without writing to the log.
  EXPECT_FALSE(NrvFont::AddFont(""));
  EXPECT_EQ(RawLogFrom("AddFont"), "");
  // The name's trail byte is 0x5C, the same byte as the path separator. The log line keeps the
  // path's bytes exactly as given.
  const std::string missing = "Fonts\\\x83\x5C.ttf";  // ソ.ttf
  EXPECT_FALSE(NrvFont::AddFont(missing));
  EXPECT_FALSE(NrvFont::AddFont("Fonts/text.ttf"));
  const std::string failed = S("\"からのフォントの追加に失敗しました。") + "\r\n";
  // One line is logged for each failed file, and no message box is shown.
  EXPECT_EQ(RawLogFrom("AddFont"),
            "AddFont : \"" + missing + failed + "AddFont : \"Fonts/text.ttf" + failed);
  EXPECT_TRUE(boxes.Shown().empty());
}

}  // namespace
}  // namespace gtest_font_engine
