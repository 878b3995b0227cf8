// Every kind of image file a texture loads, chosen by its content: each is
// loaded into a slot, drawn, and read back from a screenshot pixel by
// pixel, and its texels compared in both texture formats. Damaged files
// (PNGs that once kept the decoder reading past the end of the file for
// ever, DDS headers that lie) end with the load line and the slot free.
#include <SDL.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <limits>

#include "GraphicFixture.h"
#include "graphics/TextureManager.h"
#include "tests/support/Allocations.h"
#include "tests/support/Bitmaps.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ImageFiles.h"

namespace gtest_graphic {
namespace {

namespace fs = std::filesystem;
using namespace norvitest;

constexpr int W = 64, H = 48;
constexpr uint32_t kBackground = 0x808080;

std::string Fixture(const std::string& name) { return ReadBytes(fs::path(NORVI_IMAGES_DIR) / name); }

// The fixtures' picture: 8 x 8 in quarters of red, green at alpha 127,
// blue at alpha 0 and white; the opaque kinds have the same colours.
uint32_t Quarters(int x, int y) {
  const uint32_t quarter[] = {0xFFFF0000, 0x7F00FF00, 0x000000FF, 0xFFFFFFFF};
  return quarter[(y / 4) * 2 + x / 4];
}
uint32_t OpaqueQuarters(int x, int y) { return Quarters(x, y) | 0xFF000000; }

struct Kind {
  const char* file;  // under Data/, its name telling nothing of its kind
  std::string bytes;
  int width, height;
  std::function<uint32_t(int, int)> texel;  // 0xAARRGGBB
  int tolerance = 0;                        // a channel's difference allowed (JPEG)
};

// Texels given row by row.
std::function<uint32_t(int, int)> Rows(int width, std::vector<uint32_t> texels) {
  return [width, texels](int x, int y) { return texels[size_t(y) * width + x]; };
}

// Files that ImageMagick wrote from the picture, and a few of each kind
// written here byte by byte for what its writer does not make.
std::vector<Kind> Kinds() {
  std::vector<Kind> kinds = {
      {"png", Fixture("quadrants.png"), 8, 8, Quarters},
      {"interlaced", Fixture("interlaced.png"), 8, 8, Quarters},
      {"bmp", Fixture("quadrants.bmp"), 8, 8, OpaqueQuarters},
      {"a.dib", Fixture("quadrants.bmp"), 8, 8, OpaqueQuarters},
      {"tga", Fixture("quadrants.tga"), 8, 8, Quarters},
      {"ppm", Fixture("quadrants.ppm"), 8, 8, OpaqueQuarters},
      {"jpg", Fixture("quadrants.jpg"), 8, 8, OpaqueQuarters, 4},
      {"argb.dds", Fixture("argb.dds"), 8, 8, Quarters},
      {"rgb.dds", Fixture("rgb.dds"), 8, 8, OpaqueQuarters},
      {"dxt1.dds", Fixture("dxt1.dds"), 8, 8, OpaqueQuarters},
      {"dxt5.dds", Fixture("dxt5.dds"), 8, 8, Quarters},
      {"mipmaps.dds", Fixture("mipmaps.dds"), 8, 8, Quarters},
      {"rle.hdr", Fixture("rle.hdr"), 8, 8, OpaqueQuarters},
      {"flat.hdr", Fixture("flat.hdr"), 4, 8, OpaqueQuarters},
      {"big-endian.pfm", Fixture("big-endian.pfm"), 8, 8, OpaqueQuarters},
      {"little-endian.pfm", Fixture("little-endian.pfm"), 8, 8, OpaqueQuarters},
  };

  // DDS, uncompressed: 4 x 2 pixels of each format.
  struct Uncompressed {
    const char* file;
    DdsPixelFormat format;
    std::vector<uint32_t> values, texels;
  } uncompressed[] = {
      {"x8r8g8b8.dds", kDdsX8R8G8B8,
       {0x12345678, 0xFFFF0000, 0, 0x0000FF00, 0x000000FF, 0x80FFFFFF, 0x00010203, 0xFF7F7F7F},
       {0xFF345678, 0xFFFF0000, 0xFF000000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF010203, 0xFF7F7F7F}},
      {"r5g6b5.dds", kDdsR5G6B5,
       {0xF800, 0x07E0, 0x001F, 0x8410, 0xFFFF, 0x0000, 0x0841, 0x7BEF},
       {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF848284, 0xFFFFFFFF, 0xFF000000, 0xFF080808, 0xFF7B7D7B}},
      {"x1r5g5b5.dds", kDdsX1R5G5B5,
       {0x7C00, 0x03E0, 0x001F, 0x8000, 0x4210, 0xFFFF, 0x0000, 0x0421},
       {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF000000, 0xFF848484, 0xFFFFFFFF, 0xFF000000, 0xFF080808}},
      {"a1r5g5b5.dds", kDdsA1R5G5B5,
       {0xFC00, 0x7C00, 0x83E0, 0x001F, 0xFFFF, 0x0000, 0x8421, 0x4210},
       {0xFFFF0000, 0x00FF0000, 0xFF00FF00, 0x000000FF, 0xFFFFFFFF, 0x00000000, 0xFF080808, 0x00848484}},
      {"a4r4g4b4.dds", kDdsA4R4G4B4,
       {0xF123, 0x8F00, 0x00F0, 0x7FFF, 0xFFFF, 0x0000, 0xA5C3, 0x1234},
       {0xFF112233, 0x88FF0000, 0x0000FF00, 0x77FFFFFF, 0xFFFFFFFF, 0x00000000, 0xAA55CC33, 0x11223344}},
      {"l8.dds", kDdsL8,
       {0x00, 0x40, 0x80, 0xFF, 0x01, 0x02, 0x03, 0x7F},
       {0xFF000000, 0xFF404040, 0xFF808080, 0xFFFFFFFF, 0xFF010101, 0xFF020202, 0xFF030303, 0xFF7F7F7F}},
      {"a8l8.dds", kDdsA8L8,
       {0xFF00, 0x80FF, 0x0040, 0x7F7F, 0x1234, 0xFFFF, 0x00FF, 0xC080},
       {0xFF000000, 0x80FFFFFF, 0x00404040, 0x7F7F7F7F, 0x12343434, 0xFFFFFFFF, 0x00FFFFFF, 0xC0808080}},
      {"a8.dds", kDdsA8,
       {0x00, 0x40, 0x80, 0xFF, 0x7F, 0x01, 0xFE, 0xC0},
       {0x00000000, 0x40000000, 0x80000000, 0xFF000000, 0x7F000000, 0x01000000, 0xFE000000, 0xC0000000}},
  };
  for (const Uncompressed& u : uncompressed)
    kinds.push_back({u.file, Dds(4, 2, u.format, DdsPixels(u.values, int(u.format.bits / 8))), 4, 2,
                     Rows(4, u.texels)});

  // R8G8B8 rows 3 pixels long (9 bytes) stored 12 bytes apart, as the
  // header's pitch says.
  DdsLayout padded;
  padded.flags |= 0x8;
  padded.pitchOrLinearSize = 12;
  kinds.push_back({"pitch.dds",
                   Dds(3, 2, kDdsR8G8B8,
                       DdsPixels({0xFF0000, 0x00FF00, 0x0000FF}, 3) + "pad" +
                           DdsPixels({0x123456, 0xFFFFFF, 0x000000}, 3) + "pad",
                       padded),
                   3, 2, Rows(3, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF123456, 0xFFFFFFFF, 0xFF000000})});

  // The first face of a cube map, the first slice of a volume, level 0 of
  // a mip chain: red; everything after it green.
  auto red4x4 = [] { return DdsPixels(std::vector<uint32_t>(16, 0xFFFF0000), 4); };
  auto green = [](size_t pixels) { return DdsPixels(std::vector<uint32_t>(pixels, 0xFF00FF00), 4); };
  DdsLayout cube;
  cube.caps2 = 0xFE00;
  cube.mipLevels = 3;
  kinds.push_back({"cube.dds", Dds(4, 4, kDdsA8R8G8B8, red4x4() + green(5 + 21 * 5), cube), 4, 4,
                   [](int, int) { return 0xFFFF0000u; }});
  DdsLayout volume;
  volume.flags |= 0x800000;
  volume.caps2 = 0x200000;
  volume.depth = 2;
  kinds.push_back({"volume.dds", Dds(4, 4, kDdsA8R8G8B8, red4x4() + green(16), volume), 4, 4,
                   [](int, int) { return 0xFFFF0000u; }});

  // DXT1: a block of four colours (red, blue and two between them), and one
  // whose first colour is not above the second: three colours and
  // transparent black.
  const int ramp[16] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
  kinds.push_back({"dxt1-alpha.dds",
                   Dds(8, 4, DdsCompressed("DXT1"), DxtColours(0xF800, 0x001F, ramp) + DxtColours(0x001F, 0xF800, ramp)),
                   8, 4, [](int x, int) {
                     const uint32_t four[] = {0xFFFF0000, 0xFF0000FF, 0xFFAA0055, 0xFF5500AA};
                     const uint32_t three[] = {0xFF0000FF, 0xFFFF0000, 0xFF800080, 0x00000000};
                     return x < 4 ? four[x] : three[x - 4];
                   }});
  // Blocks cut by the picture's edges: a 5 x 3 picture in two blocks.
  const int zeros[16] = {};
  kinds.push_back({"dxt1-odd.dds",
                   Dds(5, 3, DdsCompressed("DXT1"), DxtColours(0x07E0, 0, zeros) + DxtColours(0xF800, 0, zeros)), 5,
                   3, [](int x, int) { return x < 4 ? 0xFF00FF00u : 0xFFFF0000u; }});
  // DXT3: sixteen alphas of four bits; its colours have four values
  // whichever is larger.
  int nibbles[16];
  for (int i = 0; i < 16; ++i) nibbles[i] = i;
  kinds.push_back({"dxt3.dds",
                   Dds(4, 4, DdsCompressed("DXT3"), DxtExplicitAlpha(nibbles) + DxtColours(0x001F, 0xF800, ramp)), 4,
                   4, [](int x, int y) {
                     const uint32_t colours[] = {0x0000FF, 0xFF0000, 0x5500AA, 0xAA0055};
                     return uint32_t(17 * (y * 4 + x)) << 24 | colours[x];
                   }});
  // DXT5: eight alphas from 255 down to 0, then six from 0 up to 255 with
  // 0 and 255.
  int firstEight[16], secondEight[16];
  for (int i = 0; i < 16; ++i) firstEight[i] = secondEight[i] = i % 8;
  kinds.push_back({"dxt5-alphas.dds",
                   Dds(8, 4, DdsCompressed("DXT5"),
                       DxtInterpolatedAlpha(255, 0, firstEight) + DxtColours(0xFFFF, 0xFFFF, zeros) +
                           DxtInterpolatedAlpha(0, 255, secondEight) + DxtColours(0xFFFF, 0xFFFF, zeros)),
                   8, 4, [](int x, int y) {
                     const uint32_t eight[] = {255, 0, 219, 182, 146, 109, 73, 36};
                     const uint32_t six[] = {0, 255, 51, 102, 153, 204, 0, 255};
                     const int i = (y * 4 + x % 4) % 8;
                     return (x < 4 ? eight[i] : six[i]) << 24 | 0xFFFFFF;
                   }});
  // DXT2 and DXT4 hold colours multiplied by their alpha: grey 132, 130,
  // 132 at alpha 136 (DXT2) and 182 (DXT4) is divided back.
  const int rows[16] = {15, 15, 15, 15, 0, 0, 0, 0, 8, 8, 8, 8, 15, 15, 15, 15};
  kinds.push_back({"dxt2.dds", Dds(4, 4, DdsCompressed("DXT2"), DxtExplicitAlpha(rows) + DxtColours(0x8410, 0, zeros)),
                   4, 4, [](int, int y) {
                     const uint32_t byRow[] = {0xFF848284, 0x00000000, 0x88F8F4F8, 0xFF848284};
                     return byRow[y];
                   }});
  const int some[16] = {0, 1, 3, 0, 0, 1, 3, 0, 0, 1, 3, 0, 0, 1, 3, 0};
  kinds.push_back({"dxt4.dds",
                   Dds(4, 4, DdsCompressed("DXT4"), DxtInterpolatedAlpha(255, 0, some) + DxtColours(0x8410, 0, zeros)),
                   4, 4, [](int x, int) {
                     const uint32_t byColumn[] = {0xFF848284, 0x00000000, 0xB6B9B6B9, 0xFF848284};
                     return byColumn[x];
                   }});

  // PFM: grey little-endian and colour big-endian, values clamped to 0..1
  // (not-a-number is 0), rows from the bottom up.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  kinds.push_back({"grey.pfm", Pfm(4, 2, false, true, {0, 0.25f, 0.5f, 1, 2, -1, nan, 0.2f}), 4, 2,
                   Rows(4, {0xFF000000, 0xFF404040, 0xFF808080, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFF000000,
                            0xFF333333})});
  kinds.push_back({"colour.pfm", Pfm(2, 2, true, false, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 2, -3}), 2, 2,
                   Rows(2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF80FF00})});
  // HDR, flat scanlines: rows bottom up ("+Y"), a row right to left
  // ("-X"), values past 1 and an exponent of 0.
  kinds.push_back({"bottom-up.hdr",
                   FlatHdr("+Y 2 +X 2", {Rgbe(1, 0, 0), Rgbe(0, 1, 0), Rgbe(0, 0, 1), Rgbe(4, 0.5f, 0)}), 2, 2,
                   Rows(2, {0xFF0000FF, 0xFFFF8000, 0xFFFF0000, 0xFF00FF00})});
  kinds.push_back({"mirrored.hdr", FlatHdr("-Y 1 -X 3", {Rgbe(1, 0, 0), std::string(4, '\0'), Rgbe(0, 0, 0.5f)}),
                   3, 1, Rows(3, {0xFF000080, 0xFF000000, 0xFFFF0000})});
  return kinds;
}

// What the screen shows of a texel drawn over the background with the
// usual blend.
uint32_t OverBackground(uint32_t texel) {
  const uint32_t a = texel >> 24;
  uint32_t out = 0xFF000000;
  for (int shift : {16, 8, 0}) {
    const uint32_t c = (texel >> shift) & 0xFF, b = (kBackground >> shift) & 0xFF;
    out |= ((c * a + b * (255 - a) + 127) / 255) << shift;
  }
  return out;
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {24, 16, 8, 0})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

class ImageKindsTest : public GraphicTest {
 protected:
  TextureManager* textures = nullptr;
  void StartDevices(bool windowed, int colorMode) {
    Start(W, H);
    fs::create_directories("Data");
    Window::SetWindowMode(windowed);
    graphic->SetColorMode(colorMode);
    graphic->SetBackBufferSize(W, H);
    ASSERT_TRUE(graphic->Initialize());
    textures = Norvi::GetTextureManager();
    ASSERT_TRUE(textures->Initialize());
    graphic->SetFilterType(Graphic::FilterNone);
  }
  // Level 0 of the slot's texture as 0xAARRGGBB, or its 16-bit values.
  std::vector<uint32_t> Texels(int handle) {
    std::vector<uint32_t> out;
    Texture* t = textures->GetTexture(handle);
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT r{};
    if (!t || FAILED(t->GetLevelDesc(0, &desc)) || FAILED(t->LockRect(0, &r, nullptr, 0))) return out;
    const NRV_TEXTUREDATA* slot = textures->GetSlot(handle);
    for (int y = 0; y < slot->Height; ++y) {
      const auto* row = static_cast<const uint8_t*>(r.pBits) + y * r.Pitch;
      for (int x = 0; x < slot->Width; ++x)
        out.push_back(desc.Format == D3DFMT_A8R8G8B8 ? reinterpret_cast<const uint32_t*>(row)[x]
                                                     : reinterpret_cast<const uint16_t*>(row)[x]);
    }
    t->UnlockRect(0);
    return out;
  }
  // Draws the slot's whole picture with its top-left corner at
  // ((W - w) / 2, (H - h) / 2) over the background, presents it and reads
  // it back from a screenshot.
  std::vector<uint32_t> DrawnAndSaved(int handle, int w, int h) {
    textures->SetCharacterData(handle, 0, 0, 0, w, h);
    EXPECT_TRUE(graphic->BeginFrame());
    graphic->DrawBox({0, 0, W, H}, 255, kBackground);
    const double left = (W - w) / 2, top = (H - h) / 2;
    EXPECT_TRUE(graphic->DrawTexture({left + w / 2.0, top + h / 2.0}, handle, 0, {}));
    graphic->EndFrame();
    std::vector<uint32_t> out;
    EXPECT_EQ(graphic->SaveScreenShot(-1, 0, 0), 1);
    SDL_Surface* loaded = SDL_LoadBMP("ScreenShot/ss00.bmp");
    fs::remove("ScreenShot/ss00.bmp");
    if (!loaded) return out;
    SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    if (s->w == W && s->h == H)
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          out.push_back(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch)[x] | 0xFF000000);
    SDL_FreeSurface(s);
    return out;
  }
};

TEST_F(ImageKindsTest, EachKindIsDrawnAsItsPictureWhateverItsName) {
  StartDevices(true, 1);
  int handle = 0;
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.file);
    const std::string file = std::string("Data/") + kind.file;
    WriteBytes(file, kind.bytes);
    textures->LoadTexture(handle, file);
    ASSERT_NE(textures->GetTexture(handle), nullptr);
    ASSERT_EQ(textures->GetSlot(handle)->Width, kind.width);
    ASSERT_EQ(textures->GetSlot(handle)->Height, kind.height);
    const std::vector<uint32_t> texels = Texels(handle);
    const std::vector<uint32_t> screen = DrawnAndSaved(handle, kind.width, kind.height);
    ASSERT_EQ(screen.size(), size_t(W) * H);
    const int left = (W - kind.width) / 2, top = (H - kind.height) / 2;
    int wrong = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool inside = x >= left && x < left + kind.width && y >= top && y < top + kind.height;
        const uint32_t texel = inside ? kind.texel(x - left, y - top) : 0;
        if (inside && !Near(texels[size_t(y - top) * kind.width + (x - left)], texel, kind.tolerance) &&
            ++wrong <= 4)
          ADD_FAILURE() << "texel " << x - left << "," << y - top << ": " << std::hex
                        << texels[size_t(y - top) * kind.width + (x - left)] << " expected " << texel;
        // The usual blend rounds either way by one.
        const uint32_t seen = screen[size_t(y) * W + x];
        const uint32_t expected = inside ? OverBackground(texel) : 0xFF000000 | kBackground;
        const int slack = inside && (texel >> 24) != 0 && (texel >> 24) != 255 ? 1 : 0;
        if (!Near(seen, expected, kind.tolerance + slack) && ++wrong <= 4)
          ADD_FAILURE() << "screen " << x << "," << y << ": " << std::hex << seen << " expected " << expected;
      }
    EXPECT_EQ(wrong, 0);
    ++handle;
  }
  EXPECT_EQ(ReadLog().find('#'), std::string::npos) << ReadLog();
}

TEST_F(ImageKindsTest, UnderASixteenBitBackBufferEachKindLoadsAsA4R4G4B4) {
  StartDevices(false, 0);
  int handle = 0;
  for (const Kind& kind : Kinds()) {
    if (kind.tolerance) continue;  // JPEG's values are only near
    SCOPED_TRACE(kind.file);
    const std::string file = std::string("Data/") + kind.file;
    WriteBytes(file, kind.bytes);
    textures->LoadTexture(handle, file);
    ASSERT_NE(textures->GetTexture(handle), nullptr);
    D3DSURFACE_DESC desc{};
    textures->GetTexture(handle)->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_A4R4G4B4);
    std::vector<uint32_t> expected;
    for (int y = 0; y < kind.height; ++y)
      for (int x = 0; x < kind.width; ++x) {
        const uint32_t t = kind.texel(x, y);  // each channel's top four bits
        expected.push_back((t >> 16 & 0xF000) | (t >> 12 & 0x0F00) | (t >> 8 & 0x00F0) | (t >> 4 & 0x000F));
      }
    EXPECT_EQ(Texels(handle), expected);
    ++handle;
  }
}

// ---- Damaged files -------------------------------------------------------------

class DamagedImageTest : public ImageKindsTest {
 protected:
  void SetUp() override { StartDevices(true, 1); }
};

TEST_F(DamagedImageTest, DamagedPngsEndInTheLoadLineAndTheScriptGoesOn) {
  const std::string png = Fixture("quadrants.png"), interlaced = Fixture("interlaced.png");
  std::string expected = "[Texture]\r\n";
  int handle = 0;
  HangGuard guard("loading");
  for (const DamagedPng& damaged : DamagedPngs(png, interlaced)) {
    const std::string file = std::string("Data/") + damaged.name;
    WriteBytes(file, damaged.bytes);
    guard.Step("loading " + file);
    textures->LoadTexture(handle, file);
    EXPECT_EQ(textures->GetTexture(handle), nullptr) << file;
    expected += "#テクスチャデータの作成に失敗(FileName:" + file + ")\r\n";
    ++handle;
  }
  // The interlaced file cut at every length: never a hang; a cut before
  // the end of the picture's data fails, a later one (losing the data's
  // checksum, whose deflate stream has its own, or the chunks after it)
  // keeps the whole picture.
  const size_t dataEnd = FindPngChunk(interlaced, "IDAT") + 8 + 66;
  for (size_t length = 0; length < interlaced.size(); ++length) {
    WriteBytes("Data/cut.png", interlaced.substr(0, length));
    guard.Step("loading the interlaced picture cut to " + std::to_string(length) + " bytes");
    textures->LoadTexture(handle, "Data/cut.png");
    if (length < dataEnd) {
      EXPECT_EQ(textures->GetTexture(handle), nullptr) << length;
      expected += "#テクスチャデータの作成に失敗(FileName:Data/cut.png)\r\n";
    } else {
      EXPECT_NE(textures->GetTexture(handle), nullptr) << length;
      textures->ReleaseTexture(handle);
    }
  }
  EXPECT_EQ(LogFrom("[Texture]"), expected);
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(DamagedImageTest, ADamagedPngCompanionGivesItsLineAndTheImageKeepsItsOwnAlpha) {
  ASSERT_TRUE(WriteBmp("Data/main.bmp", 8, 8, [](int x, int) { return x < 4 ? 0x112233u : 0x445566u; }));
  int handle = 0;
  std::string expected = "[Texture]\r\n";
  HangGuard guard("loading");
  for (const DamagedPng& damaged : DamagedPngs(Fixture("quadrants.png"), Fixture("interlaced.png"))) {
    SCOPED_TRACE(damaged.name);
    WriteBytes("Data/main_a.bmp", damaged.bytes);  // a PNG by its content
    guard.Step(std::string("loading the companion ") + damaged.name);
    textures->LoadTexture(handle, "Data/main.bmp");
    ASSERT_NE(textures->GetTexture(handle), nullptr);
    for (uint32_t texel : Texels(handle)) EXPECT_EQ(texel >> 24, 0xFFu);
    expected += "#テクスチャデータの作成に失敗(FileName:Data/main.bmp)\r\n";
    ++handle;
  }
  EXPECT_EQ(LogFrom("[Texture]"), expected);
}

TEST_F(DamagedImageTest, DdsHeadersThatLieEndInTheLoadLineBeforeAnythingLarge) {
  ASSERT_TRUE(Allocations::Install());
  const std::string argb = DdsPixels(std::vector<uint32_t>(64, 0xFF123456), 4);  // 8 x 8
  auto format = [](uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return DdsPixelFormat{flags, 0, bits, r, g, b, a};
  };
  DdsLayout longPitch, wrappingPitch, wrongSize, wrongFormatSize;
  longPitch.flags |= 0x8;
  longPitch.pitchOrLinearSize = 0x10000000;
  wrappingPitch.flags |= 0x8;
  wrappingPitch.pitchOrLinearSize = 0xFFFFFFFF;
  wrongSize.headerSize = 100;
  wrongFormatSize.formatSize = 0;
  const std::string blocks(16, '\x55');
  const struct {
    const char* file;
    std::string bytes;
  } cases[] = {
      {"cut-pixels.dds", Dds(8, 8, kDdsA8R8G8B8, argb.substr(0, argb.size() - 1))},
      {"more-rows.dds", Dds(8, 4000, kDdsA8R8G8B8, argb)},
      {"wider.dds", Dds(4000, 8, kDdsA8R8G8B8, argb)},
      {"past-the-limit.dds", Dds(100000, 100000, kDdsA8R8G8B8, argb)},
      {"long-pitch.dds", Dds(8, 8, kDdsA8R8G8B8, argb, longPitch)},
      {"wrapping-pitch.dds", Dds(8, 4000, kDdsA8R8G8B8, argb, wrappingPitch)},
      {"dxt1-blocks.dds", Dds(4000, 4000, DdsCompressed("DXT1"), blocks)},
      {"dxt5-blocks.dds", Dds(64, 64, DdsCompressed("DXT5"), blocks)},
      {"cut-header.dds", Dds(8, 8, kDdsA8R8G8B8, "").substr(0, 100)},
      {"header-size.dds", Dds(8, 8, kDdsA8R8G8B8, argb, wrongSize)},
      {"format-size.dds", Dds(8, 8, kDdsA8R8G8B8, argb, wrongFormatSize)},
      {"no-width.dds", Dds(0, 8, kDdsA8R8G8B8, argb)},
      {"dx10.dds", Dds(8, 8, DdsCompressed("DX10"), argb + argb)},
      {"ati2.dds", Dds(8, 8, DdsCompressed("ATI2"), argb)},
      {"bits-12.dds", Dds(8, 8, format(0x40, 12, 0xF00, 0xF0, 0xF, 0), argb)},
      {"overlapping.dds", Dds(8, 8, format(0x40, 32, 0xFF00, 0xFF0, 0xFF, 0), argb)},
      {"split-mask.dds", Dds(8, 8, format(0x40, 32, 0x0F0F, 0xF0, 0xF00000, 0), argb)},
      {"mask-past-pixel.dds", Dds(8, 8, format(0x40, 16, 0xFF0000, 0xFF00, 0xFF, 0), argb)},
      {"no-masks.dds", Dds(8, 8, format(0x40, 32, 0, 0, 0, 0), argb)},
      {"palette.dds", Dds(8, 8, format(0x20, 8, 0, 0, 0, 0), argb)},
  };
  // Whole, the files they are made from load.
  WriteBytes("Data/argb.dds", Dds(8, 8, kDdsA8R8G8B8, argb));
  WriteBytes("Data/dxt5.dds", Dds(8, 8, DdsCompressed("DXT5"), blocks + blocks + blocks + blocks));
  textures->LoadTexture(100, "Data/argb.dds");
  textures->LoadTexture(101, "Data/dxt5.dds");
  ASSERT_NE(textures->GetTexture(100), nullptr);
  ASSERT_NE(textures->GetTexture(101), nullptr);
  std::string expected = "[Texture]\r\n";
  int handle = 0;
  for (const auto& c : cases) {
    const std::string file = std::string("Data/") + c.file;
    WriteBytes(file, c.bytes);
    Allocations::Reset();
    Allocations::Count(true);
    textures->LoadTexture(handle, file);
    Allocations::Count(false);
    EXPECT_EQ(textures->GetTexture(handle), nullptr) << file;
    EXPECT_LT(Allocations::Largest(), size_t(1) << 20) << file;
    expected += "#テクスチャデータの作成に失敗(FileName:" + file + ")\r\n";
    ++handle;
  }
  EXPECT_EQ(LogFrom("[Texture]"), expected);
}

TEST_F(DamagedImageTest, CutOrDamagedFilesOfEveryKindEndInTheLoadLine) {
  // Each fixture cut short, and whole with bytes changed: every load
  // returns; a cut one leaves the slot free with the line.
  std::vector<std::string> files = {"quadrants.bmp", "quadrants.tga", "quadrants.ppm", "quadrants.jpg",
                                    "argb.dds",      "dxt5.dds",      "rle.hdr",       "flat.hdr",
                                    "big-endian.pfm"};
  HangGuard guard("loading");
  for (const std::string& name : files) {
    const std::string bytes = Fixture(name);
    // Every length within the headers, every third after them.
    for (size_t length = 0; length <= bytes.size(); length += length < 140 || length + 3 > bytes.size() ? 1 : 3) {
      std::string damaged = bytes.substr(0, length);
      if (length == bytes.size())
        for (size_t at = 1; at < damaged.size(); at += 7) damaged[at] = char(damaged[at] ^ 0xA5);
      WriteBytes("Data/damaged", damaged);
      const auto before = fs::file_size("Log.txt");
      guard.Step("loading " + name + " cut to " + std::to_string(length) + " bytes");
      textures->LoadTexture(0, "Data/damaged");
      // A cut file never holds the whole picture; a changed one may.
      if (textures->GetTexture(0) && length == bytes.size()) {
        textures->ReleaseTexture(0);
        continue;
      }
      EXPECT_EQ(textures->GetTexture(0), nullptr) << name << " cut to " << length;
      textures->ReleaseTexture(0);
      std::ifstream log("Log.txt", std::ios::binary);
      log.seekg(std::streamoff(before));
      const std::string added((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      EXPECT_EQ(added, SjisLog("#テクスチャデータの作成に失敗(FileName:Data/damaged)\n")) << name << " " << length;
    }
  }
}

}  // namespace
}  // namespace gtest_graphic
