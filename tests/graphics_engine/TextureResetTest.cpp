// Texture slots around device resets and under a 16-bit back buffer: a
// failed re-creation of writable textures, managers other than the
// engine's, and alpha companions merged into 16-bit images.
#include <filesystem>
#include <memory>

#include "GraphicFixture.h"
#include "graphics/TextureManager.h"

namespace gtest_graphic {
namespace {

// A 24-bit BMP of one row of 0xRRGGBB pixels.
void WriteRow(const std::string& path, const std::vector<uint32_t>& rgb) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(rgb.size()), 1, 24, SDL_PIXELFORMAT_RGB24);
  for (std::size_t x = 0; x < rgb.size(); ++x) {
    auto* p = static_cast<uint8_t*>(s->pixels) + x * 3;
    p[0] = rgb[x] >> 16, p[1] = rgb[x] >> 8, p[2] = rgb[x];
  }
  SDL_SaveBMP(s, path.c_str());
  SDL_FreeSurface(s);
}

class TextureResetTest : public GraphicTest {
 protected:
  TextureManager* textures = nullptr;
  void StartDevices() {
    Start();
    graphic->SetBackBufferSize(32, 24);
    ASSERT_TRUE(graphic->Initialize());
    textures = Norvi::GetTextureManager();
    ASSERT_TRUE(textures->Initialize());
  }
  D3DFORMAT Format(TextureManager& manager, int handle) {
    D3DSURFACE_DESC d{};
    manager.GetTexture(handle)->GetLevelDesc(0, &d);
    return d.Format;
  }
};

TEST_F(TextureResetTest, SixteenBitImagesTakeTheCompanionsTopRedBitsAsAlpha) {
  faults->desktopFormat = D3DFMT_R5G6B5;
  StartDevices();
  WriteRow("Data/a.bmp", {0x112233, 0x445566, 0x778899, 0xAABBCC});
  // Red 0x0F has no bit left in four: transparent black like red 0.
  WriteRow("Data/a_a.bmp", {0x000000, 0x80FFFF, 0xFF0000, 0x0FFFFF});
  textures->LoadTexture(0, "Data/a.bmp");
  ASSERT_EQ(Format(*textures, 0), D3DFMT_A4R4G4B4);
  D3DLOCKED_RECT r{};
  ASSERT_EQ(textures->GetTexture(0)->LockRect(0, &r, nullptr, 0), D3D_OK);
  const auto* texels = static_cast<const uint16_t*>(r.pBits);
  EXPECT_EQ(std::vector<uint16_t>(texels, texels + 4), (std::vector<uint16_t>{0x0000, 0x8456, 0xF789, 0x0000}));
  textures->GetTexture(0)->UnlockRect(0);
}

TEST_F(TextureResetTest, AFailedRecreationStopsThereAndTheNextResetTriesAgain) {
  StartDevices();
  for (int handle : {3, 9, 20}) textures->CreateWritableTexture(handle, 8, 4);
  faults->failTextureCreations = 1;
  graphic->ChangeScreenMode();
  const std::string log = LogFrom("#");
  EXPECT_EQ(log.substr(0, log.find('\n') + 1), "#テクスチャデータの作成に失敗\r\n");
  EXPECT_EQ(log.find('#', 1), std::string::npos);
  // The failed slot and every writable slot after it hold nothing.
  for (int handle : {3, 9, 20}) EXPECT_EQ(textures->GetTexture(handle), nullptr) << handle;
  EXPECT_FALSE(graphic->DrawTexture({8, 8}, 9, 0, {}));
  EXPECT_EQ(boxes.Shown().size(), 1u);

  graphic->ChangeScreenMode();
  for (int handle : {3, 9, 20}) {
    ASSERT_NE(textures->GetWritableSurface(handle), nullptr) << handle;
    EXPECT_TRUE(textures->GetCharacterData(handle, 0).Used);  // definitions stay
  }
  EXPECT_TRUE(graphic->DrawTexture({8, 8}, 9, 0, {}));

  // Failed again and then released, the slots are forgotten for good.
  faults->failTextureCreations = 1;
  graphic->ChangeScreenMode();
  textures->ReleaseAllTexture();
  graphic->ChangeScreenMode();
  for (int handle : {3, 9, 20}) EXPECT_EQ(textures->GetTexture(handle), nullptr) << handle;
  textures->CreateWritableTexture(3, 2, 2);
  EXPECT_NE(textures->GetWritableSurface(3), nullptr);
}

TEST_F(TextureResetTest, AManagerBesideTheEnginesIsResetWithIt) {
  StartDevices();
  auto other = std::make_unique<TextureManager>();
  other->CreateWritableTexture(2, 8, 8);
  textures->CreateWritableTexture(2, 4, 4);
  graphic->SetColorMode(Graphic::ColorMode16Bit);
  Window::SetWindowMode(false);
  graphic->ChangeScreenMode();
  EXPECT_EQ(ReadLog().find("#"), std::string::npos);
  EXPECT_TRUE(boxes.Shown().empty());
  for (TextureManager* manager : {textures, other.get()}) {
    ASSERT_NE(manager->GetWritableSurface(2), nullptr);
    EXPECT_EQ(Format(*manager, 2), D3DFMT_R5G6B5);
  }
  EXPECT_EQ(other->GetSlot(2)->Width, 8);

  // Gone, it is no longer reset; its release leaves the engine's alone.
  other.reset();
  Window::SetWindowMode(true);
  graphic->ChangeScreenMode();
  EXPECT_EQ(ReadLog().find("#"), std::string::npos);
  ASSERT_NE(textures->GetWritableSurface(2), nullptr);
  EXPECT_EQ(Format(*textures, 2), D3DFMT_X8R8G8B8);
}

}  // namespace
}  // namespace gtest_graphic
