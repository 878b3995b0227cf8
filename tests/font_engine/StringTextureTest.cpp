// String textures: sizes by GDI's rules in both renderers, the grey levels
// as alpha in 32- and 16-bit textures, one character per glyph, slots in
// use, and the faults of glyphs without outlines and of sizes too large.
#include <set>

#include "FontEngineFixture.h"
#include "script/util/Colour.h"

namespace gtest_font_engine {
namespace {

const std::string kGothic = S("ＭＳ ゴシック");

class StringTextureTest : public FontEngineTest {
 protected:
  std::unique_ptr<NrvFont::Font> font;
  void SetUp() override {
    FontEngineTest::SetUp();
    font = NrvFont::CreateSystemFont(kGothic, 24);
    ASSERT_NE(font, nullptr);
  }
  void TearDown() override {
    font.reset();
    FontEngineTest::TearDown();
  }
};

// Expected width and line count of a text, from the layer's advances.
struct Measure {
  int width = 0;
  int lines = 1;
};
Measure Expect(const Reference& ref, const std::string& sjis, bool trailingLines) {
  Measure m;
  int pen = 0;
  int pendingLines = 0;
  for (const NrvFont::TextCharacter& c : NrvFont::SplitCharacters(sjis)) {
    if (c.lineBreak) {
      pen = 0;
      ++pendingLines;
      continue;
    }
    m.lines += pendingLines;
    pendingLines = 0;
    pen += ref.Advance(c.code);
    m.width = std::max(m.width, pen);
  }
  if (trailingLines) m.lines += pendingLines;
  return m;
}

TEST_F(StringTextureTest, SizesFollowTheAdvancesAndLinesInBothRenderers) {
  const Reference ref(24, kGothic);
  ASSERT_EQ(ref.metrics.tmHeight, 24);
  // Half-width letters are half the full-width advance in the Gothic.
  ASSERT_EQ(ref.Advance(0x8341), 2 * ref.Advance('A'));
  const std::string texts[] = {
      "AB", "A\nB", "AB\n", "\nA", "", "A\n\nBCD",
      S("アイ"),
      "\x83\x5C\x95\x5C",  // ソ表: trail bytes 0x5C are no backslashes
      "\xB1\xB2",          // half-width ｱｲ
      S(" 　A"),           // a space and a full-width space
  };
  int handle = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(platform::ToUtf8FromSjis(text));
    textures->CreateTextureFromString(handle, text);
    const Measure whole = Expect(ref, text, false);
    EXPECT_EQ(Slot(handle).Width, whole.width + 2);
    EXPECT_EQ(Slot(handle).Height, whole.lines * 24 + 2);
    EXPECT_EQ(Format(handle), D3DFMT_A8R8G8B8);

    const std::pair<int, int> size = textures->CreateStringTexture(handle + 1, *font, text);
    const Measure string = Expect(ref, text, true);
    EXPECT_EQ(size, std::make_pair(string.width + 2, string.lines * 24 + 2));
    EXPECT_EQ(Slot(handle + 1).Width, size.first);
    EXPECT_EQ(Slot(handle + 1).Height, size.second);
    for (int h : {handle, handle + 1}) {
      const NRV_CHARDATA& c = textures->GetCharacterData(h, 0);
      EXPECT_TRUE(c.Used);
      EXPECT_EQ(c.Area.w, 1.0);
      EXPECT_EQ(c.Area.h, 1.0);
      EXPECT_FALSE(textures->GetCharacterData(h, 1).Used);  // no Split
    }
    handle += 2;
  }
  // The two cases that tell the renderers apart, and the 0x5C trail bytes.
  EXPECT_EQ(Slot(4).Height, 26);   // "AB\n": one line
  EXPECT_EQ(Slot(5).Height, 50);   // two
  EXPECT_EQ(Slot(14).Width, 2 * ref.Advance(0x835C) + 2);
  EXPECT_EQ(ReadLog().find("#"), std::string::npos);
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(StringTextureTest, GlyphsBecomeTheAlphaOfTheColourAtTheirOrigin) {
  const Reference ref(24, kGothic);
  const uint32_t colour = 0x12AB34;
  struct Case {
    bool stringTexture;
    unsigned format;
    int shift;  // levels 0..16 or 0..64
  } cases[] = {{false, pf::GGO_GRAY4_BITMAP, 4}, {true, pf::GGO_GRAY8_BITMAP, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stringTexture ? "CreateStringTexture" : "CreateTextureFromString");
    const int handle = c.stringTexture ? 1 : 0;
    if (c.stringTexture)
      textures->CreateStringTexture(handle, *font, "\x82\xA0", colour);  // あ
    else
      textures->CreateTextureFromString(handle, "\x82\xA0", 24, kGothic, colour);
    const pf::GLYPHMETRICS gm = ref.Metrics(0x82A0);
    const std::vector<uint8_t> bitmap = ref.Bitmap(0x82A0, c.format);
    const int pitch = (gm.gmBlackBoxX + 3) & ~3;
    ASSERT_EQ(bitmap.size(), size_t(pitch) * gm.gmBlackBoxY);
    const int ox = gm.gmptGlyphOrigin.x, oy = ref.metrics.tmAscent - gm.gmptGlyphOrigin.y;
    const std::vector<uint32_t> texels = Texels(handle);
    const int w = Slot(handle).Width;
    std::set<uint32_t> alphas;
    for (int y = 0; y < Slot(handle).Height; ++y)
      for (int x = 0; x < w; ++x) {
        const int bx = x - ox, by = y - oy;
        const bool inside = bx >= 0 && by >= 0 && bx < pitch && by < int(gm.gmBlackBoxY);
        const uint32_t level = inside ? bitmap[by * pitch + bx] : 0;
        const uint32_t alpha = level * 255 >> c.shift;
        const uint32_t expected = inside ? (alpha << 24 | colour) : colour;
        ASSERT_EQ(texels[y * w + x], expected) << x << "," << y;
        alphas.insert(alpha);
      }
    EXPECT_TRUE(alphas.count(255));
    // Only the 65-level renderer has levels between the 17-level steps.
    const bool finer = std::any_of(alphas.begin(), alphas.end(), [](uint32_t a) {
      for (uint32_t l = 0; l <= 16; ++l)
        if ((l * 255 >> 4) == a) return false;
      return true;
    });
    EXPECT_EQ(finer, c.stringTexture);
  }
}

TEST_F(StringTextureTest, SixteenBitTexturesHaveFourBitColourAndSixteenAlphaSteps) {
  Norvi::Release();
  graphic = nullptr;
  StartDevices(false, Graphic::ColorMode16Bit);
  font = NrvFont::CreateSystemFont(kGothic, 24);
  const uint32_t colour = 0x12AB34;
  const uint32_t rgb4 = norvi::util::ConvertToARGB4444(colour) & 0xFFF;
  ASSERT_EQ(rgb4, 0x1A3u);
  const Reference ref(24, kGothic);
  textures->CreateTextureFromString(0, "\x82\xA0", 24, kGothic, colour);
  textures->CreateStringTexture(1, *font, "\x82\xA0", colour);
  const pf::GLYPHMETRICS gm = ref.Metrics(0x82A0);
  const int pitch = (gm.gmBlackBoxX + 3) & ~3;
  const int ox = gm.gmptGlyphOrigin.x, oy = ref.metrics.tmAscent - gm.gmptGlyphOrigin.y;
  for (int handle : {0, 1}) {
    SCOPED_TRACE(handle);
    ASSERT_EQ(Format(handle), D3DFMT_A4R4G4B4);
    const std::vector<uint8_t> bitmap = ref.Bitmap(0x82A0, handle ? pf::GGO_GRAY8_BITMAP : pf::GGO_GRAY4_BITMAP);
    const std::vector<uint32_t> texels = Texels(handle);
    const int w = Slot(handle).Width;
    std::set<uint32_t> nibbles;
    for (int y = 0; y < Slot(handle).Height; ++y)
      for (int x = 0; x < w; ++x) {
        const int bx = x - ox, by = y - oy;
        const bool inside = bx >= 0 && by >= 0 && bx < pitch && by < int(gm.gmBlackBoxY);
        const uint32_t level = inside ? bitmap[by * pitch + bx] : 0;
        const uint32_t alpha = handle ? level * 15 >> 6 : ((level * 255 >> 4) & 0xF0) >> 4;
        ASSERT_EQ(texels[y * w + x], alpha << 12 | rgb4) << x << "," << y;
        nibbles.insert(alpha);
      }
    EXPECT_TRUE(nibbles.count(15));
    EXPECT_GT(nibbles.size(), 2u);
  }
}

TEST_F(StringTextureTest, PixelsAboveOrLeftOfTheTextureAreDroppedAfterTheReport) {
  // FreeType's boxes can reach past GDI's cell: the IPA Mincho's "ぎ",
  // asked for by the face's own name (so in its own cell), starts above the
  // line's top, the proportional Gothic's "A" left of the pen.
  const struct {
    std::string face;
    unsigned code;
  } cases[] = {{S("IPAMincho"), 0x82AC}, {S("ＭＳ Ｐゴシック"), 'A'}};
  int handle = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const Reference ref(24, c.face);
    const pf::GLYPHMETRICS gm = ref.Metrics(c.code);
    const int ox = gm.gmptGlyphOrigin.x, oy = ref.metrics.tmAscent - gm.gmptGlyphOrigin.y;
    ASSERT_TRUE(ox < 0 || oy < 0) << "the face no longer reaches outside";
    const std::string text =
        c.code > 0xFF ? std::string{char(c.code >> 8), char(c.code & 0xFF)} : std::string(1, char(c.code));
    auto font = NrvFont::CreateSystemFont(c.face, 24);
    testing::internal::CaptureStderr();
    textures->CreateTextureFromString(handle, text, 24, c.face);
    textures->CreateStringTexture(handle + 1, *font, text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "テクスチャへの書き込みで範囲外アクセスしました\n"
                                                      "テクスチャへの書き込みで範囲外アクセスしました\n");
    // What is inside is written where it belongs.
    const std::vector<uint8_t> bitmap = ref.Bitmap(c.code, pf::GGO_GRAY8_BITMAP);
    const int pitch = (gm.gmBlackBoxX + 3) & ~3;
    const std::vector<uint32_t> texels = Texels(handle + 1);
    const int w = Slot(handle + 1).Width;
    for (int y = 0; y < Slot(handle + 1).Height; ++y)
      for (int x = 0; x < w; ++x) {
        const int bx = x - ox, by = y - oy;
        const bool inside = bx >= 0 && by >= 0 && bx < pitch && by < int(gm.gmBlackBoxY);
        const uint32_t level = inside ? bitmap[by * pitch + bx] : 0;
        ASSERT_EQ(texels[y * w + x], inside ? (level * 255 >> 6) << 24 | 0xFFFFFF : 0xFFFFFFu) << x << "," << y;
      }
    handle += 2;
  }
  // The report goes to the run log as well, once per call.
  const std::string log = ReadLog();
  const std::string report = "テクスチャへの書き込みで範囲外アクセスしました\r\n";
  int reports = 0;
  for (std::size_t at = log.find(report); at != std::string::npos; at = log.find(report, at + 1)) ++reports;
  EXPECT_EQ(reports, 4);
  EXPECT_EQ(log.find("#"), std::string::npos);
}

TEST_F(StringTextureTest, TextIsAsWideAndHighAsWithTheOriginalFaces) {
  // The original faces' figures: full-width glyphs one cell high and wide,
  // half-width ones half as wide. Two of each, and the 2-pixel margin.
  const struct {
    const char* face;
    int size, fullWidth, halfWidth;
  } rows[] = {
      {"ＭＳ ゴシック", 24, 24, 12},
      {"ＭＳ ゴシック", 16, 16, 8},
      {"ＭＳ 明朝", 24, 24, 12},
      {"ＭＳ 明朝", 16, 16, 8},
  };
  const std::string text = S("あ漢AZ");
  int handle = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.face) + " " + std::to_string(row.size));
    const std::pair<int, int> expected{2 * row.fullWidth + 2 * row.halfWidth + 2, row.size + 2};
    auto rowFont = NrvFont::CreateSystemFont(S(row.face), row.size);
    ASSERT_NE(rowFont, nullptr);
    testing::internal::CaptureStderr();
    textures->CreateTextureFromString(handle, text, row.size, S(row.face));
    EXPECT_EQ(std::make_pair(Slot(handle).Width, Slot(handle).Height), expected);
    EXPECT_EQ(textures->CreateStringTexture(handle + 1, *rowFont, text), expected);
    // Nothing of these glyphs falls outside their texture.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    handle += 2;
  }
}

TEST_F(StringTextureTest, SpacesAdvanceAndDrawNothing) {
  const std::string spaces = S(" 　 ");
  const Reference ref(24, kGothic);
  textures->CreateTextureFromString(0, spaces);
  textures->CreateStringTexture(1, *font, spaces);
  for (int handle : {0, 1}) {
    EXPECT_EQ(Slot(handle).Width, 2 * ref.Advance(' ') + ref.Advance(0x8140) + 2);
    for (uint32_t t : Texels(handle)) ASSERT_EQ(t, 0x00FFFFFFu) << handle;
  }
}

TEST_F(StringTextureTest, SplitGivesEachGlyphACellOnePixelNarrowerThanItsAdvance) {
  const Reference ref(24, kGothic);
  // "Aア B\nｱ": five glyphs, the last on the second line.
  const std::string text = "A" + S("ア") + " B\n\xB1";
  const std::pair<int, int> size = textures->CreateStringTexture(2, *font, text, 0xffffff, true);
  const int a = ref.Advance('A'), ka = ref.Advance(0x8341), space = ref.Advance(' ');
  struct Cell {
    int x, y, advance;
  } cells[] = {{0, 0, a}, {a, 0, ka}, {a + ka, 0, space}, {a + ka + space, 0, ref.Advance('B')},
               {0, 24, ref.Advance(0xB1)}};
  for (int g = 0; g < 5; ++g) {
    const NRV_CHARDATA& c = textures->GetCharacterData(2, g + 1);
    ASSERT_TRUE(c.Used) << g;
    EXPECT_FLOAT_EQ(c.Area.u, float(cells[g].x) / size.first) << g;
    EXPECT_FLOAT_EQ(c.Area.v, float(cells[g].y) / size.second) << g;
    EXPECT_FLOAT_EQ(c.Area.w, float(cells[g].advance - 1) / size.first) << g;
    EXPECT_FLOAT_EQ(c.Area.h, 24.0f / size.second) << g;
  }
  EXPECT_FALSE(textures->GetCharacterData(2, 6).Used);
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(StringTextureTest, SplitStopsAbove126Glyphs) {
  for (int glyphs : {126, 127}) {
    SCOPED_TRACE(glyphs);
    std::string text(glyphs, 'x');
    text.insert(60, "\n");  // line breaks are no glyphs
    textures->CreateStringTexture(3, *font, text, 0xffffff, true);
    EXPECT_TRUE(textures->GetCharacterData(3, 0).Used);
    EXPECT_EQ(textures->GetCharacterData(3, 1).Used, glyphs == 126);
    EXPECT_EQ(textures->GetCharacterData(3, 126).Used, glyphs == 126);
    EXPECT_FALSE(textures->GetCharacterData(3, 127).Used);
  }
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(StringTextureTest, AHandleInUseIsARunTimeErrorForTheFontNamedKindOnly) {
  const Reference ref(24, kGothic);
  const std::string text = "\x83\x5C\x95\x5C!";  // ソ表!
  textures->CreateWritableTexture(5, 8, 8);
  Texture* writable = textures->GetTexture(5);
  textures->CreateTextureFromString(5, text);
  EXPECT_EQ(textures->GetTexture(5), writable);
  EXPECT_EQ(RawLogFrom("#"), "#\x83\x65\x83\x4E\x83\x58\x83\x60\x83\x83\x83\x6E\x83\x93\x83\x68\x83\x8B\x82\xAA"
                             "\x8F\x64\x95\xA1\x82\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB7(Handle:5, String:" + text +
                                 ")\r\n");
  EXPECT_EQ(boxes.Shown().size(), 1u);

  // CreateStringTexture replaces it, and replaces its own texture each
  // call with the newest text.
  for (const char* t : {"A", "AB", "ABC"}) {
    const std::pair<int, int> size = textures->CreateStringTexture(5, *font, t);
    EXPECT_EQ(size.first, ref.Advance('A') * int(strlen(t)) + 2);
    EXPECT_EQ(textures->GetWritableSurface(5), nullptr);
    EXPECT_TRUE(textures->GetCharacterData(5, 0).Used);
  }
  const std::string released = S("#すでに存在しているテクスチャを解放しました\n");
  std::string expected;
  for (int i = 0; i < 3; ++i) expected += released.substr(0, released.size() - 1) + "\r\n";
  EXPECT_EQ(RawLogFrom(released.substr(0, 10)), expected);
  EXPECT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(Slot(5).Width, 3 * ref.Advance('A') + 2);
}

TEST_F(StringTextureTest, FailuresAreLoggedAndLeaveTheSlotFree) {
  // A height above the font layer's limit makes no font.
  textures->CreateTextureFromString(0, "A", 3000);
  EXPECT_EQ(textures->GetTexture(0), nullptr);
  EXPECT_EQ(LogFrom("#"), "#フォントの作成に失敗\r\n");

  // Ten lines of 2048 pixels are taller than any texture the device makes.
  const std::string tall(9, '\n');
  auto big = NrvFont::CreateSystemFont(kGothic, 2048);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(textures->CreateStringTexture(1, *big, tall + "A"), std::make_pair(0, 0));
  EXPECT_EQ(textures->GetTexture(1), nullptr);
  textures->CreateTextureFromString(2, tall + "A", 2048);
  EXPECT_EQ(textures->GetTexture(2), nullptr);
  std::string breaks;  // the log stores every line feed as CR LF
  for (int i = 0; i < 9; ++i) breaks += "\r\n";
  EXPECT_EQ(LogFrom("#"), "#フォントの作成に失敗\r\n#テクスチャデータの作成に失敗(D3DERR_INVALIDCALL)\r\n"
                          "#テクスチャデータの作成に失敗(String:" + breaks + "A)\r\n");
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(StringTextureTest, GlyphsWithoutOutlinesAddNothingAndAreNeverFetchedWhole) {
  const Reference ref(24, kGothic);
  // 0x80 and 0xA0 are no CP932 characters; 0xEB40 is an unassigned pair;
  // a lead byte at the end has no trail. Each size query fails (GDI_ERROR).
  for (unsigned code : {0x80u, 0xA0u, 0xEB40u, 0x82u}) ASSERT_EQ(ref.Size(code), pf::GDI_ERROR) << code;
  const std::string text = "A\x80\xA0\xEB\x40" "B\x82";
  textures->CreateTextureFromString(0, text);
  const std::pair<int, int> size = textures->CreateStringTexture(1, *font, text, 0xffffff, true);
  EXPECT_EQ(Slot(0).Width, 2 * ref.Advance('A') + 2);
  EXPECT_EQ(size, std::make_pair(2 * ref.Advance('A') + 2, 26));
  // With Split they keep their numbers, as empty cells at the pen.
  const NRV_CHARDATA& b = textures->GetCharacterData(1, 5);
  EXPECT_FLOAT_EQ(b.Area.u, float(ref.Advance('A')) / size.first);
  for (int g : {2, 3, 4, 6}) {
    EXPECT_TRUE(textures->GetCharacterData(1, g).Used) << g;
    EXPECT_EQ(textures->GetCharacterData(1, g).Area.w, 0.0) << g;
  }
  EXPECT_FALSE(textures->GetCharacterData(1, 7).Used);
  EXPECT_EQ(ReadLog().find("#"), std::string::npos);
}

TEST_F(StringTextureTest, TextureCreationFailuresNameTheErrorOrTheText) {
  Norvi::Release();
  graphic = nullptr;
  faults->failTextureCreations = 2;
  StartDevices();
  font = NrvFont::CreateSystemFont(kGothic, 24);
  textures->CreateTextureFromString(0, S("字"));
  EXPECT_EQ(textures->CreateStringTexture(1, *font, "A"), std::make_pair(0, 0));
  EXPECT_EQ(textures->GetTexture(0), nullptr);
  EXPECT_EQ(textures->GetTexture(1), nullptr);
  EXPECT_EQ(RawLogFrom("#"), S("#テクスチャデータの作成に失敗(String:字)\r\n"
                               "#テクスチャデータの作成に失敗(D3DERR_OUTOFVIDEOMEMORY)\r\n"));
  // The next calls succeed, with no font or context left from the failures.
  textures->CreateTextureFromString(0, S("字"));
  EXPECT_NE(textures->GetTexture(0), nullptr);
}

}  // namespace
}  // namespace gtest_font_engine
