// "CTexture" from scripts on a headless device: string textures with the
// defaults of their rows and the two results of "CreateStringTexture",
// character references that the engine draws with, "GetUV", and textures
// of a script-made manager, which go with it and never block a reset.
#include <filesystem>
#include <algorithm>
#include <functional>

#include "graphics/Font.h"
#include "graphics/TextureManager.h"
#include "script/XtalHost.h"
#include "tests/font_engine/FontEngineFixture.h"
#include "tests/support/Bitmaps.h"

namespace {

using namespace gtest_graphic;
using gtest_font_engine::Reference;
using gtest_font_engine::S;

constexpr int W = 64, H = 48;
constexpr uint32_t kTL = 0xFF0000, kTR = 0x00FF00, kBL = 0x0000FF, kBR = 0xFFFFFF;
uint32_t Quadrant(int tx, int ty) { return ty < 16 ? (tx < 16 ? kTL : kTR) : (tx < 16 ? kBL : kBR); }

class TextureDevices : public GraphicTest {
 protected:
  TextureManager* textures = nullptr;

  void SetUp() override {
    Start();
    graphic->SetBackBufferSize(W, H);
    ASSERT_TRUE(graphic->Initialize());
    textures = Norvi::GetTextureManager();
    ASSERT_TRUE(textures->Initialize());
    graphic->SetFilterType(Graphic::FilterNone);
    script::SetHost(&script::DefaultXtalHost());
    ASSERT_TRUE(script::DefaultXtalHost().Start());
  }
  void TearDown() override {
    script::DefaultXtalHost().Shutdown();
    script::SetHost(nullptr);
    GraphicTest::TearDown();
  }

  xtal::Environment& env() { return *script::CurrentEnvironment(); }
  xtal::Value Run(const std::string& source) {
    xtal::Value code = env().compile_string(platform::ToSjisFromUtf8(source), "test");
    if (code.is_undefined()) return code;
    xtal::Handle keep(script::CurrentContext(), code);
    return env().call(code);
  }
  std::string EvalText(const std::string& expression) {
    return platform::ToUtf8FromSjis(env().to_s(Run("return " + expression + ";")));
  }
  std::string TakeError() {
    std::optional<std::string> e = script::DefaultXtalHost().TakePendingError();
    return e ? platform::ToUtf8FromSjis(*e) : std::string();
  }
  // "font": a font of the face, made by the script.
  void DefineFont(const std::string& faceUtf8, int height) {
    Run("global::font: CreateFont(\"" + faceUtf8 + "\", " + std::to_string(height) + ");");
    ASSERT_EQ(TakeError(), "");
    ASSERT_NE(xtal::object_of(env().member(env().global(), "font")), nullptr);
  }

  // Row by row, Width x Height texels of the slot's 32-bit texture.
  std::vector<uint32_t> Texels(TextureManager& manager, int handle) {
    std::vector<uint32_t> out;
    Texture* t = manager.GetTexture(handle);
    D3DLOCKED_RECT r{};
    if (!t || FAILED(t->LockRect(0, &r, nullptr, 0))) {
      ADD_FAILURE() << "no texture in slot " << handle;
      return out;
    }
    const NRV_TEXTUREDATA& slot = *manager.GetSlot(handle);
    for (int y = 0; y < slot.Height; ++y)
      for (int x = 0; x < slot.Width; ++x)
        out.push_back(reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(r.pBits) + y * r.Pitch)[x]);
    t->UnlockRect(0);
    return out;
  }
  std::vector<uint32_t> Texels(int handle) { return Texels(*textures, handle); }

  // The back buffer after the script draws character 0 of slot 3 at
  // (32, 24).
  void ExpectDrawn(const std::function<uint32_t(int, int)>& expected) {
    graphic->ClearScreen();
    EXPECT_EQ(EvalText("Graphic.DrawTexture(Point2D(32, 24), 3, 0, NRV_TEXPARAM())"), "true");
    std::vector<uint32_t> p = Pixels();
    int wrong = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (p[y * W + x] != (0xFF000000 | expected(x, y)) && ++wrong <= 5)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << p[y * W + x] << " expected "
                        << expected(x, y);
    EXPECT_EQ(wrong, 0);
  }
};

TEST_F(TextureDevices, CreateTextureFromStringDrawsWithTheDefaultsOfItsRow) {
  const struct {
    const char* call;  // into slot 0
    int size;
    const char* face;
    int colour;
  } rows[] = {
      {"Texture.CreateTextureFromString(0, \"A\")", 24, "ＭＳ ゴシック", 0xffffff},
      {"Texture.CreateTextureFromString(0, \"A\", 16, Color: 0xff8000)", 16, "ＭＳ ゴシック", 0xff8000},
      {"Texture.CreateTextureFromString(0, \"A\", Font: \"ＭＳ 明朝\")", 24, "ＭＳ 明朝", 0xffffff},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.call);
    Run(std::string(r.call) + ";");
    ASSERT_EQ(TakeError(), "");
    textures->CreateTextureFromString(1, "A", r.size, S(r.face), r.colour);
    const Reference ref(r.size, S(r.face));
    EXPECT_EQ(textures->GetSlot(0)->Width, ref.Advance('A') + 2);
    EXPECT_EQ(textures->GetSlot(0)->Height, r.size + 2);
    EXPECT_EQ(Texels(0), Texels(1));
    EXPECT_EQ(Texels(0)[0], static_cast<uint32_t>(r.colour));  // the colour at alpha 0
    textures->ReleaseAllTexture();
  }
  // The faces differ in their glyphs, so the face really went through.
  textures->CreateTextureFromString(0, "A", 24, S("ＭＳ ゴシック"));
  textures->CreateTextureFromString(1, "A", 24, S("ＭＳ 明朝"));
  EXPECT_NE(Texels(0), Texels(1));
}

TEST_F(TextureDevices, CreateStringTextureGivesWidthAndHeightAsTwoValues) {
  DefineFont("ＭＳ ゴシック", 24);
  const Reference ref(24, S("ＭＳ ゴシック"));
  const auto sizes = [&](const std::string& args) {
    return EvalText("(fun(){ w, h: Texture.CreateStringTexture(" + args + "); return [w, h]; })()");
  };
  const auto pair = [](int w, int h) { return "[" + std::to_string(w) + ", " + std::to_string(h) + "]"; };
  EXPECT_EQ(sizes("0, font, \"AB\""), pair(2 * ref.Advance('A') + 2, 26));
  EXPECT_EQ(sizes("0, font, \"A\\nB\", 0xff0000"), pair(ref.Advance('A') + 2, 50));  // replaces slot 0
  EXPECT_EQ(Texels(0)[0], 0xff0000u);
  EXPECT_FALSE(textures->GetSlot(0)->Characters[1].Used);
  EXPECT_EQ(sizes("1, font, \"AB\", Split: true"), pair(2 * ref.Advance('A') + 2, 26));
  EXPECT_TRUE(textures->GetSlot(1)->Characters[2].Used);
  faults->failTextureCreations = 1;
  EXPECT_EQ(sizes("2, font, \"AB\""), "[0, 0]");
  EXPECT_EQ(textures->GetTexture(2), nullptr);
  EXPECT_EQ(TakeError(), "");
}

TEST_F(TextureDevices, AStringTextureReplacedEveryFrameShowsTheNewestText) {
  DefineFont("ＭＳ ゴシック", 24);
  const auto frame = [&](const std::string& text, int handle) {
    graphic->ClearScreen();
    Run("Texture.CreateStringTexture(" + std::to_string(handle) + ", font, \"" + text +
        "\"); Graphic.DrawTexture(Point2D(32, 24), " + std::to_string(handle) + ", 0, NRV_TEXPARAM());");
    EXPECT_EQ(TakeError(), "");
    return Pixels();
  };
  // Each text drawn once from a slot of its own...
  const char* texts[] = {"A", "W", "あ"};
  std::vector<std::vector<uint32_t>> expected;
  for (int i = 0; i < 3; ++i) expected.push_back(frame(texts[i], 10 + i));
  EXPECT_NE(expected[0], expected[1]);
  // ...is what frame after frame of the same slot shows.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(texts[i], 0), expected[i]) << texts[i];
}

TEST_F(TextureDevices, AScriptFontRendersJapaneseText) {
  DefineFont("ＭＳ ゴシック", 24);
  const std::string text = "日本語";
  EXPECT_EQ(EvalText("(fun(){ w, h: Texture.CreateStringTexture(0, font, \"" + text + "\"); return w; })()"),
            std::to_string(3 * Reference(24, S("ＭＳ ゴシック")).Advance(0x93FA) + 2));
  const std::vector<uint32_t> texels = Texels(0);
  const int width = textures->GetSlot(0)->Width, height = textures->GetSlot(0)->Height;
  const int cell = (width - 2) / 3;
  for (int glyph = 0; glyph < 3; ++glyph) {
    // Each glyph's cell has its strokes, opaque where they are whole.
    int inked = 0;
    uint32_t strongest = 0;
    for (int y = 0; y < height; ++y)
      for (int x = glyph * cell; x < (glyph + 1) * cell; ++x) {
        const uint32_t alpha = texels[y * width + x] >> 24;
        inked += alpha > 0;
        strongest = std::max(strongest, alpha);
      }
    EXPECT_GT(inked, 24) << glyph;
    EXPECT_EQ(strongest, 255u) << glyph;
  }
  // The same as the engine makes of the same font and text.
  auto* font = static_cast<NrvFont::Font*>(xtal::object_of(env().member(env().global(), "font")));
  textures->CreateStringTexture(1, *font, S(text));
  EXPECT_EQ(Texels(1), texels);
}

TEST_F(TextureDevices, ACharacterReferenceStaysBoundToWhatTheEngineDraws) {
  norvitest::WriteBmp("Data/q.bmp", 32, 32, Quadrant);
  Run("Texture.LoadTexture(3, \"Data/q.bmp\"); Texture.SetCharacterData(3, 0, 0, 0, 32, 32);"
      "global::c: Texture.GetCharacterData(3, 0);");
  ASSERT_EQ(TakeError(), "");
  const auto placed = [](int left, int width, int firstTexel) {
    return [=](int x, int y) -> uint32_t {
      if (x < left || x >= left + width || y < 8 || y >= 40) return 0;
      return Quadrant(x - left + firstTexel, y - 8);
    };
  };
  ExpectDrawn(placed(16, 32, 0));
  // The anchor moves: the left edge is on the position.
  Run("c.set_CenterX(0);");
  ExpectDrawn(placed(32, 32, 0));
  // Half the width in texture units: the left half, 16 pixels wide.
  Run("c.set_CenterX(8); c.Area.set_w(0.5);");
  ExpectDrawn(placed(24, 16, 0));
  // A TexBox written to Area is copied: its later change does not reach.
  Run("global::b: TexBox(0.5, 0, 0.5, 1); c.set_Area(b); b.set_u(0);");
  ExpectDrawn(placed(24, 16, 16));
  EXPECT_EQ(EvalText("[c.Area.u, c.Area.w, b.u]"), "[0.5, 0.5, 0]");
  EXPECT_EQ(TakeError(), "");
}

TEST_F(TextureDevices, GetUVWritesTheTexPointPassed) {
  Run("Texture.CreateWritableTexture(4, 256, 128);"
      "global::uv: TexPoint(); global::p: Point2D(32, 96);"
      "Texture.GetUV(4, p, uv);");
  EXPECT_EQ(EvalText("[uv.u, uv.v, p.x, p.y]"), "[0.125, 0.75, 32, 96]");
  EXPECT_EQ(TakeError(), "");
}

TEST_F(TextureDevices, AScriptMadeManagersTexturesGoWithItAndNeverBlockAReset) {
  norvitest::WriteBmp("Data/q.bmp", 32, 32, Quadrant);
  norvitest::WriteBmp("Data/r.bmp", 32, 32, [](int, int) -> uint32_t { return 0x808080; });
  Run("Texture.LoadTexture(3, \"Data/q.bmp\"); Texture.SetCharacterData(3, 0, 0, 0, 32, 32);"
      "global::t: CTexture(); t.LoadTexture(3, \"Data/r.bmp\"); t.CreateWritableTexture(5, 8, 8);");
  ASSERT_EQ(TakeError(), "");
  auto* own = static_cast<TextureManager*>(xtal::object_of(env().member(env().global(), "t")));
  Texture* engineTexture = textures->GetTexture(3);
  ASSERT_NE(own->GetTexture(3), nullptr);
  EXPECT_NE(own->GetTexture(3), engineTexture);
  EXPECT_EQ(Texels(*own, 3)[0], 0xFF808080u);
  EXPECT_EQ(textures->GetTexture(5), nullptr);

  // The script's writable texture lives in the default pool, yet screen
  // modes change, and it is made again with the engine's.
  Window::SetWindowMode(false);
  graphic->ChangeScreenMode();
  Window::SetWindowMode(true);
  graphic->ChangeScreenMode();
  EXPECT_EQ(ReadLog().find("#"), std::string::npos);
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_NE(own->GetWritableSurface(5), nullptr);

  const std::size_t before = ReadLog().size();
  Run("global::t: null;");
  env().full_gc();
  EXPECT_EQ(ReadLog().substr(before), "[Texture]\r\nテクスチャデータを解放\r\n");
  EXPECT_EQ(textures->GetTexture(3), engineTexture);
  ExpectDrawn([](int x, int y) -> uint32_t {
    return x < 16 || x >= 48 || y < 8 || y >= 40 ? 0 : Quadrant(x - 16, y - 8);
  });
  // With the script's textures gone, nothing is left behind in the pool.
  graphic->ChangeScreenMode();
  EXPECT_EQ(ReadLog().find("#"), std::string::npos);
}

}  // namespace
