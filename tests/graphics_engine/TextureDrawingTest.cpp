// Textured quads read back at exact pixels: characters anchored at their
// centres, scaling, mirroring, rotation, areas in texture units and pixels,
// the binding memory and empty slots.
#include <filesystem>
#include <functional>

#include "GraphicFixture.h"
#include "graphics/TextureManager.h"
#include "tests/support/Bitmaps.h"

namespace gtest_graphic {
namespace {

// W x H matches the back buffer set in SetUp, so Pixels() holds W * H entries indexed y * W + x.
constexpr int W = 64, H = 48;
// The four quadrant colours all differ, so any flip or turn shows up as a wrong colour somewhere
// in the square.
constexpr uint32_t kTL = 0xFF0000, kTR = 0x00FF00, kBL = 0x0000FF, kBR = 0xFFFFFF;

// A 32 x 32 picture in four colours by quadrant, written as a BMP.
void WriteQuadrants(const std::string& path, uint32_t tl = kTL) {
  // x and y are texel coordinates with y growing downward. tl lets a second file differ from the
  // first only in its top-left quadrant.
  norvitest::WriteBmp(path, 32, 32, [tl](int x, int y) { return y < 16 ? (x < 16 ? tl : kTR) : (x < 16 ? kBL : kBR); });
}

class TextureDrawingTest : public GraphicTest {
 protected:
  TextureManager* textures = nullptr;
  void SetUp() override {
    Start();
    graphic->SetBackBufferSize(W, H);
    ASSERT_TRUE(graphic->Initialize());
    textures = Norvi::GetTextureManager();
    ASSERT_TRUE(textures->Initialize());
    // FilterNone makes each screen pixel take exactly one texel, which the exact-colour
    // comparisons below rely on. Character 0 of slot 3 is the whole 32 x 32 picture.
    graphic->SetFilterType(Graphic::FilterNone);
    WriteQuadrants("Data/q.bmp");
    textures->LoadTexture(3, "Data/q.bmp");
    textures->SetCharacterData(3, 0, 0, 0, 32, 32);
    graphic->ClearScreen();
  }
  // The whole picture against `expected`(x, y) as 0xRRGGBB.
  void ExpectPicture(const std::function<uint32_t(int, int)>& expected) {
    std::vector<uint32_t> p = Pixels();
    int wrong = 0;
    // Every pixel is compared, but only the first five mismatches are reported, so a shifted
    // picture does not flood the output. The count still fails the test.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (p[y * W + x] != (0xFF000000 | expected(x, y)) && ++wrong <= 5)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << p[y * W + x] << " expected "
                        << expected(x, y);
    EXPECT_EQ(wrong, 0);
  }
  // The 32 x 32 picture at (left, top), its texel (tx, ty) given by `texel`.
  static std::function<uint32_t(int, int)> Placed(int left, int top, std::function<uint32_t(int, int)> texel) {
    return [=](int x, int y) -> uint32_t {
      // Outside the 32 x 32 square the expected colour is 0, the black left by ClearScreen.
      if (x < left || x >= left + 32 || y < top || y >= top + 32) return 0;
      return texel(x - left, y - top);
    };
  }
  static uint32_t Quadrant(int tx, int ty) { return ty < 16 ? (tx < 16 ? kTL : kTR) : (tx < 16 ? kBL : kBR); }
};

TEST_F(TextureDrawingTest, ACharacterIsDrawnAtItsSizeWithItsCentreOnThePosition) {
  // A centre at (32, 24) with size 32 puts the left edge at 32 - 16 = 16 and the top edge at 24 -
  // 16 = 8.
  EXPECT_TRUE(graphic->DrawTexture({32, 24}, 3, 0, {}));
  ExpectPicture(Placed(16, 8, Quadrant));
}

TEST_F(TextureDrawingTest, MirroringAndQuarterTurnsStayInsideTheSameSquare) {
  struct Case {
    const char* name;
    NRV_TEXPARAM param;
    std::function<uint32_t(int, int)> texel;
  } cases[] = {
      {"ReverseX", {0, 1, 1, 255, 0xffffff, true, false}, [](int x, int y) { return Quadrant(31 - x, y); }},
      {"ReverseY", {0, 1, 1, 255, 0xffffff, false, true}, [](int x, int y) { return Quadrant(x, 31 - y); }},
      // A quarter turn clockwise: the screen's top row shows the left column.
      {"Angle 90", {90, 1, 1, 255, 0xffffff, false, false}, [](int x, int y) { return Quadrant(y, 31 - x); }},
      {"Angle 180", {180, 1, 1, 255, 0xffffff, false, false}, [](int x, int y) { return Quadrant(31 - x, 31 - y); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case clears first, so pixels left by the previous case cannot satisfy the next one.
    graphic->ClearScreen();
    EXPECT_TRUE(graphic->DrawTexture({32, 24}, 3, 0, c.param));
    ExpectPicture(Placed(16, 8, c.texel));
  }
}

TEST_F(TextureDrawingTest, ScaleStretchesAboutTheCentreAndANegativeScaleIsCulled) {
  NRV_TEXPARAM wide;
  wide.ScaleX = 2;
  graphic->DrawTexture({32, 24}, 3, 0, wide);
  // ScaleX 2 doubles the width to 64 about x = 32, so the quad spans columns 0 to 63 and column x
  // shows texel x / 2. The height stays 32, rows 8 to 39.
  ExpectPicture([](int x, int y) -> uint32_t { return y < 8 || y >= 40 ? 0 : Quadrant(x / 2, y - 8); });
  graphic->ClearScreen();
  NRV_TEXPARAM mirrored;
  mirrored.ScaleX = -1;
  // ScaleX -1 reverses the quad's winding, so it is culled, not mirrored. The call still reports
  // success.
  EXPECT_TRUE(graphic->DrawTexture({32, 24}, 3, 0, mirrored));
  ExpectPicture([](int, int) -> uint32_t { return 0; });
}

TEST_F(TextureDrawingTest, AreasInTextureUnitsAndInPixelsDrawTheSame) {
  // DrawTexture2 takes its area in texture units (0 to 1) and DrawTexture3 takes it in pixels.
  // Neither uses a character definition.
  EXPECT_TRUE(graphic->DrawTexture2({32, 24}, 3, {0, 0, 1, 1}, {}));
  ExpectPicture(Placed(16, 8, Quadrant));
  graphic->ClearScreen();
  EXPECT_TRUE(graphic->DrawTexture3({32, 24}, 3, {0, 0, 32, 32}, {}));
  ExpectPicture(Placed(16, 8, Quadrant));
  // The top-right quadrant alone, 16 x 16 centred on (10, 10).
  graphic->ClearScreen();
  // Pixels (16, 0, 16, 16) are the top-right quadrant. Centred on (10, 10), the 16 x 16 square
  // spans 10 - 8 = 2 up to 17 on both axes.
  EXPECT_TRUE(graphic->DrawTexture3({10, 10}, 3, {16, 0, 16, 16}, {}));
  ExpectPicture([](int x, int y) -> uint32_t { return x >= 2 && x < 18 && y >= 2 && y < 18 ? kTR : 0; });
}

TEST_F(TextureDrawingTest, AlphaAndColourModulateTheTexture) {
  NRV_TEXPARAM half;
  half.Color = 0x808080;
  graphic->DrawTexture({32, 24}, 3, 0, half);
  EXPECT_EQ(Pixel(Pixels(), 40, 30), 0xFF808080u);  // white texel times grey
  graphic->ClearScreen();
  NRV_TEXPARAM clear;
  clear.Alpha = 256;  // low 8 bits: 0
  graphic->DrawTexture({32, 24}, 3, 0, clear);
  ExpectPicture([](int, int) -> uint32_t { return 0; });
}

TEST_F(TextureDrawingTest, NegativeHandlesDrawNothingAndSucceed) {
  EXPECT_TRUE(graphic->DrawTexture({32, 24}, -1, 0, {}));
  EXPECT_TRUE(graphic->DrawTexture({32, 24}, 3, -1, {}));
  EXPECT_TRUE(graphic->DrawTexture2({32, 24}, -1, {0, 0, 1, 1}, {}));
  EXPECT_TRUE(graphic->DrawTexture3({32, 24}, -1, {0, 0, 32, 32}, {}));
  // A character never defined has an empty area, yet binds its texture.
  EXPECT_TRUE(graphic->DrawTexture({32, 24}, 3, 77, {}));
  EXPECT_EQ(graphic->GetCurrentTexture(), 3);
  ExpectPicture([](int, int) -> uint32_t { return 0; });
  // None of these calls showed a message box, unlike an empty slot.
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(TextureDrawingTest, AnEmptySlotIsARunTimeErrorEachTime) {
  // Handle 9 appears twice to show the error is raised on every call, not only the first. Each
  // handle fails in both DrawTexture and DrawTexture2, which gives 3 x 2 = 6 boxes.
  for (int handle : {9, 9, 500}) {
    EXPECT_FALSE(graphic->DrawTexture({32, 24}, handle, 0, {}));
    EXPECT_FALSE(graphic->DrawTexture2({32, 24}, handle, {0, 0, 1, 1}, {}));
  }
  EXPECT_EQ(boxes.Shown().size(), 6u);
  // The two identical lines sit next to each other: one comes from DrawTexture and one from
  // DrawTexture2 on the first handle 9.
  EXPECT_NE(ReadLog().find("#存在しないテクスチャデータを描画しようとしました(Handle:9)\r\n"
                           "#存在しないテクスチャデータを描画しようとしました(Handle:9)\r\n"),
            std::string::npos);
  EXPECT_NE(ReadLog().find("(Handle:500)"), std::string::npos);
}

TEST_F(TextureDrawingTest, PrimitivesAndReleasesForgetTheBoundTextureSoANewImageShows) {
  graphic->DrawTexture({32, 24}, 3, 0, {});
  EXPECT_EQ(graphic->GetCurrentTexture(), 3);
  graphic->DrawPoint({0, 0});
  // Drawing a primitive resets the remembered texture to -1, so the next DrawTexture binds its
  // texture again.
  EXPECT_EQ(graphic->GetCurrentTexture(), -1);
  graphic->DrawTexture({32, 24}, 3, 0, {});
  textures->ReleaseTexture(3);
  // Releasing slot 3 also drops it as the current texture, so a new image loaded under the same
  // handle cannot be mistaken for one already bound.
  EXPECT_EQ(graphic->GetCurrentTexture(), -1);
  WriteQuadrants("Data/q2.bmp", 0xFFFF00);
  textures->LoadTexture(3, "Data/q2.bmp");
  textures->SetCharacterData(3, 0, 0, 0, 32, 32);
  graphic->ClearScreen();
  EXPECT_TRUE(graphic->DrawTexture({32, 24}, 3, 0, {}));
  // Pixel (17, 9) lies in the top-left quadrant of the quad placed at (16, 8). It shows the new
  // yellow rather than the old red that a stale binding would draw.
  EXPECT_EQ(Pixel(Pixels(), 17, 9), 0xFFFFFF00u);
}

TEST_F(TextureDrawingTest, ABoundTextureIsBoundAgainAfterAReset) {
  graphic->DrawTexture({32, 24}, 3, 0, {});
  // ChangeScreenMode resets the device. The remembered handle stays 3, and drawing afterwards
  // still gives the full picture, so the binding was restored on the new device.
  graphic->ChangeScreenMode();
  EXPECT_EQ(graphic->GetCurrentTexture(), 3);
  graphic->ClearScreen();
  EXPECT_TRUE(graphic->DrawTexture({32, 24}, 3, 0, {}));
  ExpectPicture(Placed(16, 8, Quadrant));
}

}  // namespace
}  // namespace gtest_graphic
