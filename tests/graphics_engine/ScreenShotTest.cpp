// Screenshots: the first free number per format, the limit of 100, the
// window's client area cut from the desktop picture, and a character of a
// writable texture.
#include <SDL_image.h>

#include <filesystem>
#include <fstream>

#include "GraphicFixture.h"
#include "graphics/TextureManager.h"

namespace gtest_graphic {
namespace {

namespace fs = std::filesystem;

// Each test starts the engine with a 64 x 48 back buffer, so a screen capture read back is
// expected to be 64 x 48 pixels, 3072 entries indexed y * 64 + x.
class ScreenShotTest : public GraphicTest {
 protected:
  void SetUp() override {
    Start(64, 48);
    graphic->SetBackBufferSize(64, 48);
    ASSERT_TRUE(graphic->Initialize());
  }
  // The folder is created first because std::ofstream does not make directories. The one byte
  // written only has to make the name taken; it is not an image.
  static void Touch(const std::string& path) {
    fs::create_directories("ScreenShot");
    std::ofstream(path) << "x";
  }
  // A frame with a known picture, presented.
  void PresentPicture() {
    ASSERT_TRUE(graphic->BeginFrame());
    graphic->DrawBox({0, 0, 64, 48}, 255, 0x203040);
    graphic->DrawBox({10, 5, 20, 10}, 255, 0xff8000);
    graphic->DrawPoint({63, 47}, 255, 0x00ff00);
    graphic->EndFrame();
  }
  // The file's pixels as 0xAARRGGBB, row by row.
  static std::vector<uint32_t> Read(const std::string& path, int* w, int* h) {
    std::vector<uint32_t> out;
    SDL_Surface* loaded = IMG_Load(path.c_str());
    // A missing or unreadable file gives an empty vector and leaves w and h as the caller set
    // them, so the callers' size assertions fail rather than index into nothing.
    if (!loaded) return out;
    SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    *w = s->w;
    *h = s->h;
    // Each row starts at y * pitch, not y * w * 4. The OR with 0xFF000000 makes every pixel
    // opaque, so only colour is compared whatever alpha the file format stored.
    for (int y = 0; y < s->h; ++y)
      for (int x = 0; x < s->w; ++x)
        out.push_back(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch)[x] | 0xFF000000);
    SDL_FreeSurface(s);
    return out;
  }
};

// Files 00 to 04 exist except 02. The first BMP fills the gap at 02. The first PNG takes 00,
// because each format counts its numbers apart. The next BMP skips the taken 03 and 04 and lands
// on 05.
TEST_F(ScreenShotTest, EachFormatTakesItsFirstFreeNumber) {
  for (int n = 0; n < 5; ++n) Touch("ScreenShot/ss0" + std::to_string(n) + ".bmp");
  fs::remove("ScreenShot/ss02.bmp");
  PresentPicture();
  EXPECT_EQ(graphic->SaveScreenShot(-1, 0, 0), 1);
  // A size above one byte tells a written image from a one-byte placeholder made by Touch.
  EXPECT_GT(fs::file_size("ScreenShot/ss02.bmp"), 1u);
  EXPECT_EQ(graphic->SaveScreenShot(-1, 0, 1), 1);
  EXPECT_TRUE(fs::exists("ScreenShot/ss00.png"));
  EXPECT_EQ(graphic->SaveScreenShot(-1, 0, 0), 1);
  EXPECT_TRUE(fs::exists("ScreenShot/ss05.bmp"));
  EXPECT_EQ(graphic->SaveScreenShot(-1, 0, 3), 0);  // no such format
}

TEST_F(ScreenShotTest, AHundredFilesOfAFormatAreTheLimitOfThatFormatOnly) {
  char name[32];
  for (int n = 0; n < 100; ++n) {
    std::snprintf(name, sizeof name, "ScreenShot/ss%02d.png", n);
    Touch(name);
  }
  // Only the log text appended by this call is compared, taken from the length the log had before
  // it.
  const std::size_t before = ReadLog().size();
  EXPECT_EQ(graphic->SaveScreenShot(-1, 0, 1), 0);
  EXPECT_EQ(ReadLog().substr(before), "#保存しているスクリーンショットの数が最大に達しています\r\n");
  // A full set of PNG numbers does not block BMP, which still finds 00 free.
  EXPECT_EQ(graphic->SaveScreenShot(-1, 0, 0), 1);
  EXPECT_TRUE(fs::exists("ScreenShot/ss00.bmp"));
}

TEST_F(ScreenShotTest, TheScreenIsTheWindowsClientAreaAsLastPresented) {
  // Moving the window away from the desktop's origin means a capture that ignored the window's
  // position would not match Pixels().
  SDL_SetWindowPosition(Sdl(), 100, 80);
  PresentPicture();
  ASSERT_FALSE(fs::exists("ScreenShot"));
  ASSERT_EQ(graphic->SaveScreenShot(), 1);  // creates the folder
  int w = 0, h = 0;
  std::vector<uint32_t> file = Read("ScreenShot/ss00.bmp", &w, &h);
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 48);
  EXPECT_EQ(file, Pixels());
  // Row 5, column 10 is the orange box's top-left corner, and 47 * 64 + 63 is the last pixel, the
  // green point. Together they catch rows that were flipped or shifted.
  EXPECT_EQ(file[5 * 64 + 10], 0xFFFF8000u);
  EXPECT_EQ(file[47 * 64 + 63], 0xFF00FF00u);
}

TEST_F(ScreenShotTest, AWritableTextureIsSavedCutToOneCharacter) {
  TextureManager* textures = Norvi::GetTextureManager();
  ASSERT_TRUE(textures->Initialize());
  textures->CreateWritableTexture(3, 256, 256);
  textures->SetCharacterData(3, 2, 64, 0, 64, 64);
  graphic->SetRenderingTarget(3);
  graphic->ClearScreen();
  graphic->DrawBox({64, 0, 32, 64}, 255, 0x0000ff);  // the left half of character 2
  graphic->SetRenderingTarget(-1);
  ASSERT_EQ(graphic->SaveScreenShot(3, 2, 1), 1);
  int w = 0, h = 0;
  std::vector<uint32_t> file = Read("ScreenShot/ss00.png", &w, &h);
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 64);
  // Column 31 of the saved image is texture column 64 + 31 = 95, the last blue column. Column 32
  // is texture column 96, just past the box, which stays cleared to black.
  EXPECT_EQ(file[10 * 64 + 31], 0xFF0000FFu);
  EXPECT_EQ(file[10 * 64 + 32], 0xFF000000u);
  // A slot without a writable surface: handed over, nothing written.
  EXPECT_EQ(graphic->SaveScreenShot(7, 0, 0), 1);
  // Handle 300 lies past the slot table, while 7 is an empty slot inside it.
  EXPECT_EQ(graphic->SaveScreenShot(300, 0, 0), 1);
  EXPECT_FALSE(fs::exists("ScreenShot/ss00.bmp"));
}

}  // namespace
}  // namespace gtest_graphic
