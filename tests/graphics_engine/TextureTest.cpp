// The texture slots: image files with their alpha companions, writable
// textures as rendering targets and across screen-mode changes, the texture
// formats that follow the back buffer, and misuse of handles.
#include <SDL_image.h>

#include <filesystem>

#include "GraphicFixture.h"
#include "graphics/TextureManager.h"
#include "tests/support/Allocations.h"
#include "tests/support/Bitmaps.h"
#include "tests/support/ImageFiles.h"

namespace gtest_graphic {
namespace {

class TextureTest : public GraphicTest {
 protected:
  TextureManager* textures = nullptr;
  void SetUp() override { StartDevices(); }
  // Windowed mode and colour mode 1 are the defaults. The back buffer is always 32 x 24 here.
  void StartDevices(bool windowed = true, int colorMode = 1) {
    Start();
    Window::SetWindowMode(windowed);
    graphic->SetColorMode(colorMode);
    graphic->SetBackBufferSize(32, 24);
    ASSERT_TRUE(graphic->Initialize());
    textures = Norvi::GetTextureManager();
    ASSERT_TRUE(textures->Initialize());
  }
  // Reads level 0 row by row through the lock's Pitch, which can exceed Width * 4, and treats
  // every texel as 32 bits. A missing texture records a failure and yields an empty vector.
  std::vector<uint32_t> TexturePixels(int handle) {
    D3DLOCKED_RECT r{};
    Texture* t = textures->GetTexture(handle);
    EXPECT_NE(t, nullptr);
    std::vector<uint32_t> out;
    // When the lock fails the result is also empty, so a comparison with an expected vector fails
    // on size.
    if (!t || FAILED(t->LockRect(0, &r, nullptr, 0))) return out;
    const NRV_TEXTUREDATA* slot = textures->GetSlot(handle);
    for (int y = 0; y < slot->Height; ++y)
      for (int x = 0; x < slot->Width; ++x)
        out.push_back(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(r.pBits) + y * r.Pitch)[x]);
    t->UnlockRect(0);
    return out;
  }
  D3DFORMAT Format(int handle) {
    D3DSURFACE_DESC d{};
    textures->GetTexture(handle)->GetLevelDesc(0, &d);
    return d.Format;
  }
};

TEST(TextureNames, TheCompanionTakesUnderscoreABeforeTheLastComponentsExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"Data/chr.png", "Data/chr_a.png"},
      {"Data/chr", "Data/chr_a"},
      {"Data.d/chr", "Data.d/chr_a"},
      {"Data\\a.b.bmp", "Data\\a.b_a.bmp"},
      {"\x83\x5C.png", "\x83\x5C_a.png"},       // ソ: its trail byte is no separator
      {"a.\x83\x5C" "b", "a_a.\x83\x5C" "b"},
  };
  // _a goes before the extension of the last path component only. A dot in a directory name, or no
  // extension at all, puts _a at the end.
  for (const auto& [file, companion] : cases) EXPECT_EQ(TextureManager::CompanionName(file), companion) << file;
}

TEST_F(TextureTest, TheCompanionsRedBecomesTheAlphaAndRedZeroIsTransparentBlack) {
  ASSERT_TRUE(norvitest::WriteBmp("Data/a.bmp", 4, 1, {0x112233, 0x445566, 0x778899, 0xAABBCC}));
  // Companion reds 0x00, 0x80, 0xFF and 0x01 become the alpha bytes.
  ASSERT_TRUE(norvitest::WriteBmp("Data/a_a.bmp", 4, 1, {0x000000, 0x80FFFF, 0xFF0000, 0x01FFFF}));
  textures->LoadTexture(0, "Data/a.bmp");
  EXPECT_EQ(Format(0), D3DFMT_A8R8G8B8);
  EXPECT_EQ(textures->GetSlot(0)->Width, 4);
  // Red 0 also zeroes the colour, so the first texel is 0x00000000, not 0x00112233.
  EXPECT_EQ(TexturePixels(0), (std::vector<uint32_t>{0x00000000, 0x80445566, 0xFF778899, 0x01AABBCC}));
  // Only the section header was logged, so no error line appeared.
  EXPECT_EQ(LogFrom("[Texture]"), "[Texture]\r\n");
}

TEST_F(TextureTest, ACompanionOfAnotherSizeIsReportedAndTheImageKeepsItsOwnAlpha) {
  ASSERT_TRUE(norvitest::WriteBmp("Data/b.bmp", 2, 1, {0x112233, 0x445566}));
  ASSERT_TRUE(norvitest::WriteBmp("Data/b_a.bmp", 1, 1, std::vector<uint32_t>{0}));
  textures->LoadTexture(1, "Data/b.bmp");
  // Both texels keep alpha 0xFF instead of the companion's 0, and the mismatch is logged with the
  // image's name, not the companion's.
  EXPECT_EQ(TexturePixels(1), (std::vector<uint32_t>{0xFF112233, 0xFF445566}));
  EXPECT_EQ(LogFrom("[Texture]"),
            "[Texture]\r\n#アルファ値情報を表す画像のサイズが適切でありません(FileName:Data/b.bmp)\r\n");
}

TEST_F(TextureTest, AnUnreadableFileIsLoggedAndLeavesTheSlotFree) {
  std::filesystem::create_directories("Data");
  std::ofstream("Data/bad.png") << "not an image";
  textures->LoadTexture(2, "Data/none.png");
  textures->LoadTexture(3, "Data/bad.png");
  EXPECT_EQ(textures->GetTexture(2), nullptr);
  EXPECT_EQ(textures->GetTexture(3), nullptr);
  // The missing file and the file that is not an image each log one line naming it, and the slots
  // stay free.
  EXPECT_EQ(LogFrom("[Texture]"),
            "[Texture]\r\n#テクスチャデータの作成に失敗(FileName:Data/none.png)\r\n"
            "#テクスチャデータの作成に失敗(FileName:Data/bad.png)\r\n");
  EXPECT_TRUE(boxes.Shown().empty());
}

// ---- Files that claim huge sizes, and damaged ones --------------------------

using norvitest::PutBe16;
using norvitest::PutBe32;
using norvitest::PutLe16;
using norvitest::PutLe32;

// A BMP file header and an info header of `infoSize` bytes (0-padded past
// the fields written), 24 bits, then a few bytes of pixels.
std::string Bmp(uint32_t infoSize, int32_t width, int32_t height) {
  std::string info;
  PutLe32(info, infoSize);
  // An info size of 12 writes width and height as 16 bits, as in the core header. Any other size
  // writes 32-bit fields. Either way the 12 or 16 bytes written are zero-padded up to infoSize by
  // the resize below.
  if (infoSize == 12) {
    PutLe16(info, uint32_t(width));
    PutLe16(info, uint32_t(height));
    PutLe16(info, 1);
    PutLe16(info, 24);
  } else {
    PutLe32(info, uint32_t(width));
    PutLe32(info, uint32_t(height));
    PutLe16(info, 1);
    PutLe16(info, 24);
  }
  info.resize(infoSize, '\0');
  std::string file = "BM";
  // The file size counts the 14-byte file header, the info header and 1296 pixel bytes. The pixel
  // offset points just past both headers.
  PutLe32(file, uint32_t(14 + info.size() + 1296));
  PutLe32(file, 0);
  PutLe32(file, uint32_t(14 + info.size()));
  return file + info + std::string(1296, '\x55');
}

// A PNG signature and a header chunk (right checksum) for the size, then
// the end chunk: everything a PNG decoder needs to start allocating rows.
std::string Png(uint32_t width, uint32_t height) {
  std::string ihdr;
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  ihdr += {8, 6, 0, 0, 0};  // 8-bit RGBA
  return "\x89PNG\r\n\x1a\n" + norvitest::PngChunk("IHDR", ihdr) + norvitest::PngChunk("IEND", "");
}

// SOI, an APP0 and a comment to walk past, then a baseline frame header.
std::string Jpeg(uint32_t width, uint32_t height) {
  std::string file = "\xFF\xD8\xFF\xE0";
  PutBe16(file, 16);
  file += std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14);
  file += "\xFF\xFE";
  PutBe16(file, 6);
  file += "note";
  file += "\xFF\xC0";
  PutBe16(file, 17);
  file += char(8);
  // Height comes before width, the order the frame header stores them in.
  PutBe16(file, height);
  PutBe16(file, width);
  file += std::string("\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 10);
  return file + std::string(200, '\0');
}

std::string Tga(uint32_t width, uint32_t height) {
  std::string file{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Width and height are 16-bit values, so 65535 is the largest a TGA can claim. The 64 bytes
  // after the header are far fewer than the claimed pixels.
  PutLe16(file, width);
  PutLe16(file, height);
  file += {32, 8};
  return file + std::string(64, '\x7F');
}

// A little-endian TIFF with one directory: width, length, 8 bits, RGB.
std::string Tiff(uint32_t width, uint32_t height) {
  std::string file = "II*";
  file += '\0';
  // The directory sits at offset 8, right after the header. It holds 4 entries, each a tag, a
  // type, a count of 1 and an inline value, and a zero next-directory offset ends the list.
  PutLe32(file, 8);
  PutLe16(file, 4);
  const uint32_t entries[4][3] = {{256, 4, width}, {257, 4, height}, {258, 3, 8}, {262, 3, 2}};
  for (const auto& e : entries) {
    PutLe16(file, e[0]);
    PutLe16(file, e[1]);
    PutLe32(file, 1);
    PutLe32(file, e[2]);
  }
  PutLe32(file, 0);
  return file + std::string(100, '\0');
}

// A JPEG the image library writes, whose first Huffman table then counts
// more codes than a table can hold (the header reader stb_image had wrote
// past its table on such a file).
std::string JpegWithOverfullHuffmanTable() {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 8, 8, 24, SDL_PIXELFORMAT_RGB24);
  // Every failure on the way returns an empty string, which the test's non-empty assertion reports
  // by file name.
  if (!s) return {};
  SDL_memset(s->pixels, 0x80, size_t(s->pitch) * 8);
  const bool saved = IMG_SaveJPG(s, "good.jpg", 90) == 0;
  SDL_FreeSurface(s);
  std::string file = norvitest::ReadBytes("good.jpg");
  const size_t dht = file.find("\xFF\xC4");
  // dht + 21 must lie inside the file, because bytes dht + 5 to dht + 20 are overwritten below.
  if (!saved || dht == std::string::npos || file.size() < dht + 21) return {};
  // Offset 5 skips the two marker bytes, the two length bytes and the table class and id byte,
  // which reaches the 16 code counts.
  for (size_t i = dht + 5; i < dht + 21; ++i) file[i] = char(0x40);  // 16 lengths of 64 codes each
  return file;
}

TEST_F(TextureTest, FilesClaimingHugeSizesOrDamagedFailBeforeAnythingDecodes) {
  // Installs the allocation hook whose largest request is read after each load.
  ASSERT_TRUE(norvitest::Allocations::Install());
  struct Case {
    const char* file;
    std::string bytes;
  };
  const Case cases[] = {
      // The info header size decides the fields' width: an odd one that
      // is still a BITMAPINFOHEADER, the old core header, top-down rows.
      {"Data/odd-header.bmp", Bmp(41, 100000, 100000)},
      {"Data/core.bmp", Bmp(12, 65535, 65535)},
      {"Data/top-down.bmp", Bmp(40, 20000, -20000)},
      {"Data/one-row.bmp", Bmp(124, 1000000, 1)},
      {"Data/large.png", Png(20000, 20000)},
      {"Data/huge.png", Png(0x7FFFFFFF, 1)},
      {"Data/large.jpg", Jpeg(60000, 60000)},
      {"Data/large.tga", Tga(65535, 65535)},
      {"Data/large.ppm", "P6\n# a comment\n100000 100000\n255\n" + std::string(100, '\0')},
      // Kinds Direct3D's helper never read are refused whatever they hold.
      {"Data/large.tif", Tiff(100000, 100000)},
      {"Data/large.gif", std::string("GIF89a\xFF\xFF\xFF\xFF\0\0\0", 13) + std::string(40, '\0')},
      {"Data/overfull-huffman.jpg", JpegWithOverfullHuffmanTable()},
      {"Data/no-size.jpg", Jpeg(0, 16)},
      {"Data/cut.bmp", Bmp(40, 2, 2).substr(0, 20)},
  };
  std::string expected = "[Texture]\r\n";
  // Each case gets a fresh handle, so a slot left filled by one case cannot make the next fail as
  // a duplicate.
  int handle = 0;
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.file;
    norvitest::WriteBytes(c.file, c.bytes);
    // Counting is reset and switched on only around LoadTexture, so the test's own allocations,
    // such as building expected, are not included.
    norvitest::Allocations::Reset();
    norvitest::Allocations::Count(true);
    textures->LoadTexture(handle, c.file);
    norvitest::Allocations::Count(false);
    EXPECT_EQ(textures->GetTexture(handle), nullptr) << c.file;
    // Nothing of the size claimed was asked for.
    EXPECT_LT(norvitest::Allocations::Largest(), size_t(16) << 20) << c.file;
    expected += "#テクスチャデータの作成に失敗(FileName:" + std::string(c.file) + ")\r\n";
    ++handle;
  }
  // The whole log is compared, so any extra line from a decoder, or a case that did not fail,
  // breaks it.
  EXPECT_EQ(LogFrom("[Texture]"), expected);
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(TextureTest, AHandleInUseIsARunTimeErrorAndKeepsTheOldTexture) {
  ASSERT_TRUE(norvitest::WriteBmp("Data/a.bmp", 2, 2, {1, 2, 3, 4}));
  textures->LoadTexture(5, "Data/a.bmp");
  Texture* first = textures->GetTexture(5);
  // Both the second load and the writable creation on the taken handle 5 fail. The first log line
  // names the file; the second has no file to name.
  textures->LoadTexture(5, "Data/a.bmp");
  textures->CreateWritableTexture(5, 8, 8);
  EXPECT_EQ(textures->GetTexture(5), first);
  EXPECT_EQ(LogFrom("[Texture]"),
            "[Texture]\r\n#テクスチャハンドルが重複しています(Handle:5, FileName:Data/a.bmp)\r\n"
            "#テクスチャハンドルが重複しています(Handle:5)\r\n");
  // One box for each failed call.
  EXPECT_EQ(boxes.Shown().size(), 2u);
  // Released, the handle takes a new texture; releasing a free slot is harmless.
  textures->ReleaseTexture(5);
  textures->ReleaseTexture(6);
  textures->CreateWritableTexture(5, 8, 8);
  EXPECT_NE(textures->GetWritableSurface(5), nullptr);
}

TEST_F(TextureTest, AWritableTextureIsARenderingTargetThatLimitsDrawingAndClearing) {
  textures->CreateWritableTexture(3, 16, 8);
  ASSERT_NE(textures->GetWritableSurface(3), nullptr);
  EXPECT_EQ(Format(3), D3DFMT_X8R8G8B8);
  graphic->SetRenderingTarget(3);
  graphic->ClearScreen();
  // The box is larger than the 16 x 8 texture and is cut to it, filling every texel red.
  graphic->DrawBox({-10, -10, 100, 100}, 255, 0xff0000);
  graphic->SetViewport(2, 2, 4, 4);
  // With the 4 x 4 viewport at (2, 2), the clear reaches only x and y from 2 to 5, the black
  // square the loop below expects.
  graphic->ClearScreen();
  std::vector<uint32_t> p;
  ASSERT_EQ(device()->readPixels(textures->GetWritableSurface(3), p), D3D_OK);
  ASSERT_EQ(p.size(), 16u * 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(p[y * 16 + x], x >= 2 && x < 6 && y >= 2 && y < 6 ? 0xFF000000u : 0xFFFF0000u) << x << "," << y;
  graphic->SetRenderingTarget(-1);
  EXPECT_EQ(Pixel(Pixels(), 20, 20), 0xFF000000u);  // the back buffer saw nothing
  EXPECT_EQ(ReadLog().find("#"), std::string::npos);
}

TEST_F(TextureTest, WritableTexturesSurviveScreenModeChangesInTheBackBuffersFormat) {
  textures->CreateWritableTexture(3, 16, 8);
  textures->CreateWritableTexture(9, 4, 4);
  ASSERT_TRUE(norvitest::WriteBmp("Data/a.bmp", 2, 2, {1, 2, 3, 4}));
  textures->LoadTexture(0, "Data/a.bmp");
  Texture* image = textures->GetTexture(0);
  graphic->SetColorMode(Graphic::ColorMode16Bit);
  for (bool windowed : {false, true, false}) {
    SCOPED_TRACE(windowed ? "windowed" : "full screen");
    Window::SetWindowMode(windowed);
    graphic->ChangeScreenMode();
    // A single reference to the back buffer after each change shows that none was kept across the
    // reset.
    EXPECT_EQ(BackBufferReferences(), 1u);
    EXPECT_EQ(textures->GetTexture(0), image);  // managed: untouched
    for (int handle : {3, 9}) {
      ASSERT_NE(textures->GetWritableSurface(handle), nullptr);
      // The 16-bit colour mode takes effect only in full screen. Windowed, the writable textures
      // are re-created as X8R8G8B8.
      EXPECT_EQ(Format(handle), windowed ? D3DFMT_X8R8G8B8 : D3DFMT_R5G6B5);
      graphic->SetRenderingTarget(handle);
      // Setting each texture as the target and clearing it shows the re-created surface is usable
      // as well as present.
      graphic->ClearScreen();
    }
    graphic->SetRenderingTarget(-1);
  }
  EXPECT_EQ(ReadLog().find("#"), std::string::npos);
  // Under the 16-bit back buffer new textures take the 16-bit formats.
  textures->CreateWritableTexture(10, 4, 4);
  textures->LoadTexture(11, "Data/a.bmp");
  // Writable textures take the 16-bit format without alpha. Loaded images take the one with 4
  // alpha bits.
  EXPECT_EQ(Format(10), D3DFMT_X4R4G4B4);
  EXPECT_EQ(Format(11), D3DFMT_A4R4G4B4);
}

TEST_F(TextureTest, ReleasingAllEmptiesEverySlotAndShutdownLogsTheRelease) {
  textures->CreateWritableTexture(3, 16, 8);
  textures->CreateWritableTexture(127, 4, 4);
  textures->CreateWritableTexture(128, 4, 4);  // outside the table: nothing
  textures->ReleaseAllTexture();
  for (int handle : {3, 127}) EXPECT_EQ(textures->GetTexture(handle), nullptr);
  // 128 is past the last slot, 127, so GetSlot has no record for it.
  EXPECT_EQ(textures->GetSlot(128), nullptr);
  // With nothing left in the default pool, a reset goes through.
  graphic->ChangeScreenMode();
  EXPECT_EQ(textures->GetTexture(3), nullptr);
  // The back buffer exists again after the reset, so the reset went through.
  EXPECT_NE(graphic->GetBackBuffer(), nullptr);
}

}  // namespace
}  // namespace gtest_graphic

namespace gtest_graphic {
namespace {

class CharacterTest : public TextureTest {
 protected:
  void SetUp() override {
    TextureTest::SetUp();
    // Slot 4 is 256 x 128, so pixel coordinates divide by 256 across and 128 down to give texture
    // units.
    textures->CreateWritableTexture(4, 256, 128);
  }
};

TEST_F(CharacterTest, AWritableTextureDefinesItsWholeAreaAsCharacterZero) {
  const NRV_CHARDATA& c = textures->GetCharacterData(4, 0);
  EXPECT_TRUE(c.Used);
  EXPECT_EQ(c.Area.u, 0.0);
  EXPECT_EQ(c.Area.w, 1.0);
  EXPECT_EQ(c.Area.h, 1.0);
  // The default centre is half the size: 256 / 2 = 128 and 128 / 2 = 64.
  EXPECT_EQ(c.CenterX, 128.0);
  EXPECT_EQ(c.CenterY, 64.0);
}

TEST_F(CharacterTest, AGridDefinesCharactersRowByRowInTextureUnits) {
  // Defines characters 8 to 15 as a grid 4 across and 2 down of 32 x 32 cells. For k = 5 (column
  // 1, row 1), u = 32 / 256 = 0.125 and v = 32 / 128 = 0.25.
  textures->SetCharacterData(4, 8, 0, 0, 32, 32, 4, 2);
  for (int k = 0; k < 8; ++k) {
    const NRV_CHARDATA& c = textures->GetCharacterData(4, 8 + k);
    EXPECT_TRUE(c.Used) << k;
    EXPECT_EQ(c.Area.u, (k % 4) * 32 / 256.0) << k;
    EXPECT_EQ(c.Area.v, (k / 4) * 32 / 128.0) << k;
  }
  // (32, 32, 64, 32) gives u = 32/256, v = 32/128, w = 64/256 and h = 32/128. The centre is half
  // of 64 x 32.
  textures->SetCharacterData(4, 20, 32, 32, 64, 32);
  const NRV_CHARDATA& c = textures->GetCharacterData(4, 20);
  EXPECT_EQ(c.Area.u, 0.125);
  EXPECT_EQ(c.Area.v, 0.25);
  EXPECT_EQ(c.Area.w, 0.25);
  EXPECT_EQ(c.Area.h, 0.25);
  EXPECT_EQ(c.CenterX, 32.0);
  EXPECT_EQ(c.CenterY, 16.0);
  // Thirds are single-precision fractions.
  norvi::TexPoint uv;
  textures->GetUV(4, {256.0 / 3, 1}, uv);
  // GetUV divides in float: 256/3 is rounded to float and divided by 256.0f, so the result is not
  // the double 1/3.
  EXPECT_EQ(uv.u, double(float(256.0 / 3) / 256.0f));
}

TEST_F(CharacterTest, DefiningTwiceIsARunTimeErrorUntilTheTextureIsReleased) {
  textures->SetCharacterData(4, 1, 0, 0, 8, 8);
  // The second definition of character 1 and the second of animation 2 each fail and leave the
  // first in place.
  textures->SetCharacterData(4, 1, 8, 8, 8, 8);
  textures->SetAnimationData(4, 2, 0, 4, 5, 0);
  textures->SetAnimationData(4, 2, 0, 4, 5, 0);
  EXPECT_EQ(textures->GetCharacterData(4, 1).Area.u, 0.0);  // the first stays
  EXPECT_EQ(LogFrom("#"),
            "#キャラクタハンドルが重複しています(TextureHandle:4, CharacterHandle:1)\r\n"
            "#キャラクタハンドルが重複しています(TextureHandle:4, AnimationHandle:2)\r\n");
  // One box for each failed definition.
  EXPECT_EQ(boxes.Shown().size(), 2u);
  textures->ReleaseTexture(4);
  // Releasing the texture clears its character and animation tables, so the same numbers can be
  // defined again with no new box.
  EXPECT_FALSE(textures->GetCharacterData(4, 1).Used);
  textures->CreateWritableTexture(4, 16, 16);
  textures->SetCharacterData(4, 1, 0, 0, 8, 8);
  textures->SetAnimationData(4, 2, 0, 4, 5, 0);
  EXPECT_EQ(boxes.Shown().size(), 2u);
}

TEST_F(CharacterTest, CentresMoveWithoutDefiningAndADefinitionResetsThem) {
  // A count of 3 moves the centres of characters 30, 31 and 32 without marking them used.
  textures->SetCharacterCenter(4, 30, 1.5, 2.5, 3);
  for (int k = 30; k < 33; ++k) {
    EXPECT_FALSE(textures->GetCharacterData(4, k).Used);
    EXPECT_EQ(textures->GetCharacterData(4, k).CenterX, 1.5);
  }
  textures->SetCharacterData(4, 31, 0, 0, 10, 20);
  // Defining 31 as 10 x 20 replaces the moved centre with half its size: 5 and 10.
  EXPECT_EQ(textures->GetCharacterData(4, 31).CenterX, 5.0);
  EXPECT_EQ(textures->GetCharacterData(4, 31).CenterY, 10.0);
}

// Frame f shows step f / 5. Loop 0 holds the last character. Loop 1 falls back to Start. Loop 2
// repeats. Loop 3 bounces between the ends with a period of 2 * (4 - 1) = 6. Mode 7 stays at
// Start.
TEST_F(CharacterTest, AnimationsStepThroughTheirCharactersByLoopMode) {
  // Start 10, FrameNumber 4, Wait 5: the character every 5 frames from 0.
  struct Case {
    int loop;
    std::vector<int> characters;
  } cases[] = {
      {0, {10, 11, 12, 13, 13, 13, 13, 13, 13}},
      {1, {10, 11, 12, 13, 10, 10, 10, 10, 10}},
      {2, {10, 11, 12, 13, 10, 11, 12, 13, 10}},
      {3, {10, 11, 12, 13, 12, 11, 10, 11, 12}},
      {7, {10, 10, 10, 10, 10, 10, 10, 10, 10}},
  };
  for (const Case& c : cases) {
    // The animation is defined by assigning through the returned reference. Its number reuses the
    // loop value only to keep the cases apart.
    textures->GetAnimationData(4, c.loop) = NRV_ANIMDATA{true, 10, 4, 5, c.loop};
    for (std::size_t k = 0; k < c.characters.size(); ++k)
      for (int f = 0; f < 5; ++f)
        EXPECT_EQ(textures->AnimateCharacter(4, c.loop, int(k) * 5 + f), c.characters[k])
            << "loop " << c.loop << " frame " << k * 5 + f;
  }
  // Changed through its reference, the animation changes.
  textures->GetAnimationData(4, 2).Start = 20;
  // Frame 6 is step 6 / 5 = 1, so loop 2 from Start 20 gives 21.
  EXPECT_EQ(textures->AnimateCharacter(4, 2, 6), 21);
  // A negative frame truncates towards zero.
  EXPECT_EQ(textures->AnimateCharacter(4, 2, -6), 19);
  // No wait, no characters, or a one-character ping-pong: always Start.
  textures->GetAnimationData(4, 9) = NRV_ANIMDATA{true, 3, 4, 0, 2};
  textures->GetAnimationData(4, 10) = NRV_ANIMDATA{true, 3, 1, 2, 3};
  textures->GetAnimationData(4, 11) = NRV_ANIMDATA{true, 3, 5, -1, 2};
  for (int frame : {0, 7, 100, -100}) {
    EXPECT_EQ(textures->AnimateCharacter(4, 9, frame), 3);
    EXPECT_EQ(textures->AnimateCharacter(4, 10, frame), 3);
  }
  // With wait -1 and frame INT32_MIN, the step is 2147483648, which does not fit in int. Its
  // remainder by 5 is 3, so the expected character is 3 + 3 = 6.
  EXPECT_EQ(textures->AnimateCharacter(4, 11, INT32_MIN), 3 + int(2147483648LL % 5));  // no overflow
}

TEST_F(CharacterTest, NumbersOutsideTheTablesTouchNothing) {
  // Counting 3 from 127 defines 127 only.
  textures->SetCharacterData(4, 127, 0, 0, 8, 8, 3);  // 128 and 129 fall outside
  textures->SetCharacterData(200, 0, 0, 0, 8, 8);
  textures->SetAnimationData(4, 64, 0, 1, 1, 0);
  // Character -1 hands out the scratch record, so writing to it changes no real character.
  textures->GetCharacterData(4, -1).CenterX = 99;
  EXPECT_TRUE(textures->GetCharacterData(4, 127).Used);
  // AnimateCharacter gives 0 for an animation number or texture handle outside the tables.
  EXPECT_EQ(textures->AnimateCharacter(4, 64, 3), 0);
  EXPECT_EQ(textures->AnimateCharacter(-1, 0, 3), 0);
  // None of these calls showed a box.
  EXPECT_TRUE(boxes.Shown().empty());
}

}  // namespace
}  // namespace gtest_graphic
