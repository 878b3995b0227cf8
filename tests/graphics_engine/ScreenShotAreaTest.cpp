// A writable texture's screenshot when scripts have written values into the
// character's Area (through the reference "GetCharacterData" gives) that
// put its pixel rectangle past int's range, below zero or nowhere (NaN).
//
// What the screenshot should be: the rectangle is Width or Height times the
// Area, truncated; when it leaves the surface the image writer refuses it,
// writes nothing, and the call still returns 1 (its failures are not
// reported). Huge, negative and NaN values all name a rectangle that leaves
// the surface or has no place at all, so each gives no file, the number
// stays free, and the next good screenshot takes it. Never a picture cut at
// some wrapped-around or clamped edge.
#include <SDL_image.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "GraphicFixture.h"
#include "graphics/TextureManager.h"

namespace gtest_graphic {
namespace {

namespace fs = std::filesystem;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct BadArea {
  const char* what;
  norvi::TexBox area;
};

// The texture is 256 x 256; the good character is (64, 0, 64, 64) pixels,
// that is (0.25, 0, 0.25, 0.25).
const BadArea kBadAreas[] = {
    {"u past int's range", {1e300, 0, 0.25, 0.25}},
    {"w past int's range", {0.25, 0, 1e300, 0.25}},
    {"h past int's range", {0.25, 0, 0.25, 1e12}},
    {"u far below zero, the right edge at 0", {-1e300, 0, 1e300, 0.25}},
    {"v far below zero", {0.25, -1e20, 0.25, 0.25}},
    {"w far below zero", {0.25, 0, -1e20, 0.25}},
    {"edges just past int's range", {2147483648.0 / 256, 0, 1, 0.25}},
    {"u infinite", {kInf, 0, 0.25, 0.25}},
    {"w minus infinity", {0.25, 0, -kInf, 0.25}},
    {"u + w infinity minus infinity", {kInf, 0, -kInf, 0.25}},
    {"u NaN", {kNaN, 0, 0.25, 0.25}},
    {"v NaN", {0.25, kNaN, 0.25, 0.25}},
    {"w NaN", {0.25, 0, kNaN, 0.25}},
    {"h NaN", {0.25, 0, 0.25, kNaN}},
    {"inside int's range, outside the surface", {2.0, 0, 0.25, 0.25}},
};

class ScreenShotAreaTest : public GraphicTest {
 protected:
  TextureManager* textures = nullptr;

  void SetUp() override {
    Start(64, 48);
    graphic->SetBackBufferSize(64, 48);
    ASSERT_TRUE(graphic->Initialize());
    textures = Norvi::GetTextureManager();
    ASSERT_TRUE(textures->Initialize());
    textures->CreateWritableTexture(3, 256, 256);
    textures->SetCharacterData(3, 2, 64, 0, 64, 64);
    graphic->SetRenderingTarget(3);
    graphic->ClearScreen();
    graphic->DrawBox({64, 0, 64, 64}, 255, 0x00ff00);
    graphic->SetRenderingTarget(-1);
  }

  norvi::TexBox& Area() { return textures->GetCharacterData(3, 2).Area; }

  static bool ReadSize(const std::string& path, int* w, int* h) {
    SDL_Surface* s = IMG_Load(path.c_str());
    if (!s) return false;
    *w = s->w;
    *h = s->h;
    SDL_FreeSurface(s);
    return true;
  }
};

TEST_F(ScreenShotAreaTest, AnAreaPastTheSurfaceWritesNoFileAndLeavesTheNumberFree) {
  const norvi::TexBox good = Area();
  ASSERT_EQ(good.u, 0.25);
  for (const BadArea& bad : kBadAreas) {
    SCOPED_TRACE(bad.what);
    Area() = bad.area;
    EXPECT_EQ(graphic->SaveScreenShot(3, 2, 1), 1);  // handed to the writer, or nothing to hand
    EXPECT_FALSE(fs::exists("ScreenShot/ss00.png"));
  }
  // The number is still free, and the good area is cut as before.
  Area() = good;
  ASSERT_EQ(graphic->SaveScreenShot(3, 2, 1), 1);
  int w = 0, h = 0;
  ASSERT_TRUE(ReadSize("ScreenShot/ss00.png", &w, &h));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
  EXPECT_FALSE(fs::exists("ScreenShot/ss01.png"));
}

// A character number outside the table reads the manager's scratch record,
// which scripts can fill with the same values through its reference.
TEST_F(ScreenShotAreaTest, TheScratchRecordOfAnUnknownCharacterIsHeldToTheSameRule) {
  for (double value : {kNaN, 1e300, -1e300}) {
    SCOPED_TRACE(value);
    textures->GetCharacterData(3, 500).Area = {value, value, value, value};
    EXPECT_EQ(graphic->SaveScreenShot(3, 500, 0), 1);
    EXPECT_FALSE(fs::exists("ScreenShot/ss00.bmp"));
  }
}

}  // namespace
}  // namespace gtest_graphic
