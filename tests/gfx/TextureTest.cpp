// Textures in D3D byte layouts, render targets, image files in and out.
#include <cmath>
#include <set>
#include <tuple>
#include <cstdio>
#include <cstring>
#include <random>
#include <filesystem>
#include <fstream>
#include <string>

#include <epoxy/gl.h>

#include "GfxFixture.h"

namespace gfxtest {
namespace {

namespace fs = std::filesystem;

class TextureTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    dir = fs::temp_directory_path() / ("norvi-gfx-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
    GfxTest::TearDown();
  }
  std::string path(const char* name) { return (dir / name).string(); }
  fs::path dir;
};

// Writes texels through LockRect row by row with the pitch, as the engine does.
void fill(Texture* t, UINT w, UINT h, int bytes, const std::vector<std::uint32_t>& values) {
  D3DLOCKED_RECT r;
  ASSERT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < h; ++y) {
    auto* row = static_cast<std::uint8_t*>(r.pBits) + static_cast<std::size_t>(y) * r.Pitch;
    for (UINT x = 0; x < w; ++x) std::memcpy(row + x * bytes, &values[y * w + x], bytes);
  }
  ASSERT_EQ(t->UnlockRect(0), D3D_OK);
}

TEST_F(TextureTest, LockedBytesInEachFormatDrawAsTheirColours) {
  struct Case {
    D3DFORMAT format;
    int bytes;
    std::uint32_t texels[4];    // raw values in the D3D layout
    std::uint32_t expected[4];  // drawn opaque over black, as 0xAARRGGBB
  } cases[] = {
      {D3DFMT_A8R8G8B8, 4, {0xFF112233, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF},
       {0xFF112233, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF}},
      {D3DFMT_X8R8G8B8, 4, {0x00112233, 0x12FF0000, 0x0000FF00, 0x000000FF},  // X bytes ignored
       {0xFF112233, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF}},
      {D3DFMT_A4R4G4B4, 2, {0xF123, 0xFF00, 0xF0F0, 0xF00F}, {0xFF112233, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF}},
      {D3DFMT_X4R4G4B4, 2, {0x0123, 0x0F00, 0x00F0, 0x000F}, {0xFF112233, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF}},
      {D3DFMT_R5G6B5, 2, {0xF800, 0x07E0, 0x001F, 0x8410}, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF848284}},
      {D3DFMT_A1R5G5B5, 2, {0xFC00, 0x83E0, 0x801F, 0x0421}, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF000000}},
  };
  for (const Case& c : cases) {
    Texture* t = nullptr;
    ASSERT_EQ(D3DXCreateTexture(device, 2, 2, 1, 0, c.format, D3DPOOL_MANAGED, &t), D3D_OK);
    fill(t, 2, 2, c.bytes, {c.texels[0], c.texels[1], c.texels[2], c.texels[3]});
    clear();
    device->SetTexture(0, t);
    box(3, 4, 2, 2, 0xFFFFFFFF);  // one texel a pixel, nearest filtering
    device->SetTexture(0, nullptr);
    auto p = backBuffer();
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(px(p, 3 + i % 2, 4 + i / 2), c.expected[i]) << "format " << c.format << " texel " << i;
    t->Release();
  }
}

TEST_F(TextureTest, LockRectAddressesRowsWithThePitch) {
  Texture* t = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device, 5, 3, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
  D3DLOCKED_RECT r;
  RECT sub{1, 1, 3, 3};
  ASSERT_EQ(t->LockRect(0, &r, &sub, 0), D3D_OK);
  EXPECT_GE(r.Pitch, 5 * 4);
  static_cast<std::uint32_t*>(r.pBits)[0] = 0xFFABCDEF;  // (1, 1)
  reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(r.pBits) + r.Pitch)[1] = 0xFF123456;  // (2, 2)
  EXPECT_EQ(t->LockRect(0, &r, nullptr, 0), D3DERR_INVALIDCALL) << "locked twice";
  ASSERT_EQ(t->UnlockRect(0), D3D_OK);
  Surface* s = nullptr;
  ASSERT_EQ(t->GetSurfaceLevel(0, &s), D3D_OK);
  auto p = pixels(s);
  EXPECT_EQ(p[1 * 5 + 1], 0xFFABCDEFu);
  EXPECT_EQ(p[2 * 5 + 2], 0xFF123456u);
  EXPECT_EQ(p[0], 0u);
  s->Release();
  t->Release();
}

TEST_F(TextureTest, TextureAlphaIsTestedAndBlendedUnderEveryBlendType) {
  Texture* t = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device, 2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
  fill(t, 2, 1, 4, {0x00FFFFFF, 0xFF000000});  // transparent white, opaque black
  const DWORD types[][2] = {{D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                            {D3DBLEND_SRCALPHA, D3DBLEND_ONE},
                            {D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR},
                            {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR}};
  for (auto& type : types) {
    clear(0xFF808080);
    setBlend(type[0], type[1]);
    device->SetTexture(0, t);
    box(0, 0, 2, 1, 0xFFFFFFFF);
    // Multiplying by the transparent texel's white would keep the target
    // anyway; inverse multiply and add would not: the alpha test must drop it.
    EXPECT_EQ(px(backBuffer(), 0, 0), 0xFF808080u) << "blend " << type[0] << "/" << type[1];
  }
  device->SetTexture(0, nullptr);
  setBlend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
  t->Release();
}

TEST_F(TextureTest, WrapAddressingAndFilters) {
  Texture* t = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device, 2, 1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
  fill(t, 2, 1, 4, {0xFFFF0000, 0xFF0000FF});
  clear();
  device->SetTexture(0, t);
  box(0, 0, 8, 1, 0xFFFFFFFF, 0, 0, 4, 1);  // u from 0 to 4: the pair four times
  auto p = backBuffer();
  for (int x = 0; x < 8; ++x) EXPECT_EQ(px(p, x, 0), x % 2 ? 0xFF0000FFu : 0xFFFF0000u) << x;
  setFilter(D3DTEXF_LINEAR);
  // Drawn 1:1, linear filtering samples texel centres: the picture is exact,
  // as the engine's half-pixel offset makes it on D3D9.
  clear();
  box(5, 3, 2, 1, 0xFFFFFFFF);
  p = backBuffer();
  EXPECT_EQ(px(p, 5, 3), 0xFFFF0000u);
  EXPECT_EQ(px(p, 6, 3), 0xFF0000FFu);
  clear();
  box(0, 0, 8, 1, 0xFFFFFFFF, 0, 0, 1, 1);  // magnified: linear filtering mixes
  p = backBuffer();
  std::uint32_t mid = px(p, 3, 0);
  EXPECT_GT((mid >> 16) & 0xFF, 0u);
  EXPECT_GT(mid & 0xFF, 0u);
  setFilter(D3DTEXF_NONE);
  device->SetTexture(0, nullptr);
  t->Release();
}

TEST_F(TextureTest, RenderTargetTakesDrawingAndClearAndIsDrawnBack) {
  Texture* rt = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device, 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &rt), D3D_OK);
  Surface* surface = nullptr;
  ASSERT_EQ(rt->GetSurfaceLevel(0, &surface), D3D_OK);
  clear(0xFF000000);
  ASSERT_EQ(device->SetRenderTarget(0, surface), D3D_OK);
  D3DVIEWPORT9 vp{};
  device->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 8u);
  EXPECT_EQ(vp.Height, 8u);
  clear(0xFF00FF00);
  draw(D3DPT_POINTLIST, 1, {at(1, 2, 0xFFFF0000)});
  D3DVIEWPORT9 small{4, 4, 4, 4, 0.0f, 1.0f};
  ASSERT_EQ(device->SetViewport(&small), D3D_OK);
  clear(0xFF0000FF);
  auto target = pixels(surface);
  EXPECT_EQ(px(target, 1, 2, 8), 0xFFFF0000u);
  EXPECT_EQ(px(target, 0, 0, 8), 0xFF00FF00u);
  EXPECT_EQ(px(target, 3, 3, 8), 0xFF00FF00u);
  EXPECT_EQ(px(target, 4, 4, 8), 0xFF0000FFu);
  EXPECT_EQ(px(target, 7, 7, 8), 0xFF0000FFu);
  // The back buffer saw none of it.
  EXPECT_TRUE(lit(backBuffer()).empty());

  Surface* bb = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  ASSERT_EQ(device->SetRenderTarget(0, bb), D3D_OK);
  bb->Release();
  device->GetViewport(&vp);
  EXPECT_EQ(vp.Width, W);
  device->SetTexture(0, rt);
  box(10, 10, 8, 8, 0xFFFFFFFF);
  device->SetTexture(0, nullptr);
  auto p = backBuffer();
  EXPECT_EQ(px(p, 11, 12), 0xFFFF0000u);  // row 0 stays at the top through the texture
  EXPECT_EQ(px(p, 10, 10), 0xFF00FF00u);
  EXPECT_EQ(px(p, 17, 17), 0xFF0000FFu);

  // What is not a render target is refused, and the target stays.
  EXPECT_EQ(device->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
  Texture* managed = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed), D3D_OK);
  Surface* ms = nullptr;
  managed->GetSurfaceLevel(0, &ms);
  EXPECT_EQ(device->SetRenderTarget(0, ms), D3DERR_INVALIDCALL);
  ms->Release();
  managed->Release();
  EXPECT_EQ(device->SetRenderTarget(0, surface), D3D_OK);
  surface->Release();
  rt->Release();  // released while it is the target: drawing goes back to the back buffer
  clear(0xFFFFFFFF);
  EXPECT_EQ(px(backBuffer(), 0, 0), 0xFFFFFFFFu);
}

TEST_F(TextureTest, SixteenBitRenderTargets) {
  for (D3DFORMAT f : {D3DFMT_X4R4G4B4, D3DFMT_R5G6B5}) {
    Texture* rt = nullptr;
    ASSERT_EQ(D3DXCreateTexture(device, 4, 4, 1, D3DUSAGE_RENDERTARGET, f, D3DPOOL_DEFAULT, &rt), D3D_OK);
    Surface* s = nullptr;
    rt->GetSurfaceLevel(0, &s);
    D3DSURFACE_DESC desc;
    s->GetDesc(&desc);
    EXPECT_EQ(desc.Format, f);
    ASSERT_EQ(device->SetRenderTarget(0, s), D3D_OK);
    clear(0xFFFF0000);
    auto p = pixels(s);
    EXPECT_EQ(p[0], 0xFFFF0000u) << "format " << f;
    s->Release();
    rt->Release();
  }
}

TEST_F(TextureTest, SavedImagesLoadBackAsTheSamePicture) {
  clear(0xFF000000);
  box(0, 0, 16, 12, 0xFFFF0000);
  box(16, 0, 16, 12, 0xFF00FF00);
  box(0, 12, 16, 12, 0xFF0000FF);
  box(16, 12, 16, 12, 0xFFFFFFFF);
  Surface* bb = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  RECT cut{8, 6, 24, 18};  // 16 x 12 across all four quarters
  struct Case {
    const char* name;
    D3DXIMAGE_FILEFORMAT format;
    int tolerance;
  } cases[] = {{"ss.bmp", D3DXIFF_BMP, 0}, {"ss.png", D3DXIFF_PNG, 0}, {"ss.jpg", D3DXIFF_JPG, 40}};
  for (const Case& c : cases) {
    std::string file = path(c.name);
    ASSERT_EQ(D3DXSaveSurfaceToFileA(file.c_str(), c.format, bb, nullptr, &cut), D3D_OK) << c.name;
    Texture* t = nullptr;
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXCreateTextureFromFileExA(device, file.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8,
                                           D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &t),
              D3D_OK)
        << c.name;
    EXPECT_EQ(info.Width, 16u);
    EXPECT_EQ(info.Height, 12u);
    EXPECT_EQ(info.ImageFileFormat, c.format);
    Surface* s = nullptr;
    t->GetSurfaceLevel(0, &s);
    auto p = pixels(s);
    // Sample the middle of each quarter; JPEG only blurs the edges.
    const std::pair<int, int> probes[] = {{3, 2}, {12, 2}, {3, 9}, {12, 9}};
    const std::uint32_t expected[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    for (int i = 0; i < 4; ++i) {
      std::uint32_t v = px(p, probes[i].first, probes[i].second, 16);
      for (int shift : {24, 16, 8, 0}) {
        int a = static_cast<int>((v >> shift) & 0xFF), e = static_cast<int>((expected[i] >> shift) & 0xFF);
        EXPECT_LE(std::abs(a - e), c.tolerance) << c.name << " quarter " << i << " shift " << shift;
      }
    }
    s->Release();
    t->Release();
  }
  // A rectangle outside the surface writes nothing.
  RECT bad{20, 20, 40, 30};
  std::string file = path("bad.png");
  EXPECT_EQ(D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_PNG, bb, nullptr, &bad), D3DERR_INVALIDCALL);
  EXPECT_FALSE(fs::exists(file));
  bb->Release();
}

TEST_F(TextureTest, FrontBufferHoldsTheLastPresentedPictureAtTheWindowsPlace) {
  SDL_SetWindowPosition(window, 10, 20);
  int wx, wy, ww, wh;
  SDL_GetWindowPosition(window, &wx, &wy);
  SDL_GL_GetDrawableSize(window, &ww, &wh);
  clear(0xFFFF0000);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  clear(0xFF00FF00);  // drawn, not presented: not on the front buffer yet
  D3DDISPLAYMODE mode;
  ASSERT_EQ(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode), D3D_OK);
  Surface* shot = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &shot,
                                                nullptr),
            D3D_OK);
  ASSERT_EQ(device->GetFrontBufferData(0, shot), D3D_OK);
  auto p = pixels(shot);
  int dw = static_cast<int>(mode.Width);
  EXPECT_EQ(px(p, wx, wy, dw), 0xFFFF0000u);  // the back buffer stretched over the client area
  EXPECT_EQ(px(p, wx + ww - 1, wy + wh - 1, dw), 0xFFFF0000u);
  if (wx > 0) {
    EXPECT_EQ(px(p, wx - 1, wy, dw), 0xFF000000u);
  }
  EXPECT_EQ(px(p, wx + ww, wy + wh, dw), 0xFF000000u);
  // Saved cut to the client area, it is the picture.
  RECT client{wx, wy, wx + ww, wy + wh};
  std::string file = path("front.bmp");
  ASSERT_EQ(D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_BMP, shot, nullptr, &client), D3D_OK);
  SDL_Surface* loaded = SDL_LoadBMP(file.c_str());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->w, ww);
  EXPECT_EQ(loaded->h, wh);
  SDL_FreeSurface(loaded);
  shot->Release();
}

TEST_F(TextureTest, FullScreenFrontBufferIsAScreenOfTheDestinationsSizeShowingThePicture) {
  // Full screen, the display is a screen of the destination's size (the
  // mode asked for), whatever the window covers here: it shows the back
  // buffer as Present shows it on any screen, scaled to fill it, its shape
  // kept between black bars; never the back buffer unscaled in a corner.
  D3DPRESENT_PARAMETERS p = presentParameters(32, 24);
  p.Windowed = 0;
  ASSERT_EQ(device->Reset(&p), D3D_OK);
  engineStates();
  SDL_SetWindowPosition(window, 10, 20);
  clear(0xFF00FF00);
  box(0, 0, 16, 24, 0xFFFF0000);  // the left half red
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  const struct {
    int w, h;
    RECT picture;  // where the picture stands
  } screens[] = {
      {64, 48, {0, 0, 64, 48}},    // twice the back buffer
      {64, 64, {0, 8, 64, 56}},    // bars above and below
      {96, 48, {16, 0, 80, 48}},   // bars left and right
      {32, 24, {0, 0, 32, 24}},    // the back buffer's own size
  };
  for (const auto& c : screens) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    Surface* shot = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(c.w, c.h, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &shot, nullptr), D3D_OK);
    ASSERT_EQ(device->GetFrontBufferData(0, shot), D3D_OK);
    auto pix = pixels(shot);
    const RECT& r = c.picture;
    const int mid = (r.left + r.right) / 2;
    for (int y : {int(r.top), int(r.bottom) - 1}) {
      EXPECT_EQ(px(pix, r.left, y, c.w), 0xFFFF0000u) << y;
      EXPECT_EQ(px(pix, mid - 2, y, c.w), 0xFFFF0000u) << y;
      EXPECT_EQ(px(pix, mid + 1, y, c.w), 0xFF00FF00u) << y;
      EXPECT_EQ(px(pix, r.right - 1, y, c.w), 0xFF00FF00u) << y;
    }
    if (r.top > 0) {
      EXPECT_EQ(px(pix, mid, r.top - 1, c.w), 0xFF000000u);
      EXPECT_EQ(px(pix, mid, r.bottom, c.w), 0xFF000000u);
    }
    if (r.left > 0) {
      EXPECT_EQ(px(pix, r.left - 1, r.top, c.w), 0xFF000000u);
      EXPECT_EQ(px(pix, r.right, r.top, c.w), 0xFF000000u);
    }
    shot->Release();
  }
}

TEST_F(TextureTest, DamagedImagesNeverCrashTheLoader) {
  // A bounded run of byte flips and cuts over small files of each format.
  clear(0xFF000000);
  box(0, 0, 16, 12, 0x80FF8040);
  box(8, 6, 16, 12, 0xFF2080FF);
  Surface* bb = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  RECT cut{0, 0, 24, 18};
  std::mt19937 random(1234);
  int loaded = 0;
  for (auto [name, format] : {std::pair{"f.bmp", D3DXIFF_BMP}, {"f.png", D3DXIFF_PNG}, {"f.jpg", D3DXIFF_JPG}}) {
    std::string good = path(name);
    ASSERT_EQ(D3DXSaveSurfaceToFileA(good.c_str(), format, bb, nullptr, &cut), D3D_OK);
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int round = 0; round < 60; ++round) {
      std::string damaged = bytes;
      if (round % 4 == 3) {
        damaged.resize(random() % damaged.size());
      } else {
        for (int flips = 1 + round % 5; flips > 0; --flips)
          damaged[random() % damaged.size()] = static_cast<char>(random());
      }
      std::string file = path("damaged");
      std::ofstream(file, std::ios::binary | std::ios::trunc).write(damaged.data(), static_cast<long>(damaged.size()));
      Texture* t = nullptr;
      D3DXIMAGE_INFO info{};
      HRESULT hr = D3DXCreateTextureFromFileExA(device, file.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                                D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                &info, nullptr, &t);
      if (SUCCEEDED(hr)) {
        ++loaded;
        D3DSURFACE_DESC desc;
        t->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Width, info.Width);
        EXPECT_EQ(desc.Height, info.Height);
        t->Release();
      } else {
        EXPECT_EQ(t, nullptr);
      }
    }
  }
  EXPECT_GT(loaded, 0) << "some flips only change pixels";
  bb->Release();
}

TEST_F(TextureTest, DamagedOrMissingImagesFailCleanly) {
  const std::string png = path("bad.png"), empty = path("empty.bmp"), text = path("text.jpg");
  // A PNG signature and header, cut off in the middle of its data.
  const unsigned char truncated[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                     0, 0, 0x10, 0, 0, 0, 0x10, 0, 8, 6, 0, 0, 0};
  std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(truncated), sizeof truncated);
  std::ofstream(empty, std::ios::binary).flush();
  std::ofstream(text) << "not an image at all\n";
  for (const std::string& file : {png, empty, text, path("missing.png")}) {
    Texture* t = reinterpret_cast<Texture*>(1);
    EXPECT_TRUE(FAILED(D3DXCreateTextureFromFileExA(device, file.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                                    D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                    nullptr, nullptr, &t)))
        << file;
    EXPECT_EQ(t, nullptr) << file;
  }
}

TEST_F(TextureTest, TargaAndPortableAnymapFilesLoadAtTheirSize) {
  // 2x1 pictures: a red and a blue pixel, as each kind stores them.
  const char tgaHeader[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0x20};
  const char rleHeader[] = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0x20};
  const struct {
    const char* name;
    std::string bytes;
    D3DXIMAGE_FILEFORMAT kind;
  } cases[] = {
      {"raw.tga", std::string(tgaHeader, 18) + std::string("\0\0\xFF\xFF\0\0", 6), D3DXIFF_TGA},
      // One raw packet of one pixel, then a run of one.
      {"rle.tga", std::string(rleHeader, 18) + std::string("\0\0\0\xFF\x80\xFF\0\0", 8), D3DXIFF_TGA},
      {"binary.ppm", std::string("P6\n# red, blue\n2 1\n255\n") + std::string("\xFF\0\0\0\0\xFF", 6), D3DXIFF_PPM},
      {"text.ppm", "P3 2 1 255  255 0 0  0 0 255\n", D3DXIFF_PPM},
  };
  for (const auto& c : cases) {
    const std::string file = path(c.name);
    std::ofstream(file, std::ios::binary) << c.bytes;
    Texture* t = nullptr;
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXCreateTextureFromFileExA(device, file.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8,
                                           D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &t),
              D3D_OK)
        << c.name;
    EXPECT_EQ(info.Width, 2u) << c.name;
    EXPECT_EQ(info.Height, 1u) << c.name;
    EXPECT_EQ(info.ImageFileFormat, c.kind) << c.name;
    D3DLOCKED_RECT r;
    ASSERT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
    const auto* texels = static_cast<const std::uint32_t*>(r.pBits);
    EXPECT_EQ(texels[0], 0xFFFF0000u) << c.name;
    EXPECT_EQ(texels[1], 0xFF0000FFu) << c.name;
    t->UnlockRect(0);
    t->Release();
  }
}

TEST_F(TextureTest, ImagesConvertToSixteenBitByTruncation) {
  // A 2x1 BMP written through SDL, loaded as A4R4G4B4.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 2, 1, 32, SDL_PIXELFORMAT_ARGB8888);
  static_cast<std::uint32_t*>(s->pixels)[0] = 0xFF1F2F3F;
  static_cast<std::uint32_t*>(s->pixels)[1] = 0xFFF0E0D0;
  std::string file = path("two.bmp");
  ASSERT_EQ(SDL_SaveBMP(s, file.c_str()), 0);
  SDL_FreeSurface(s);
  Texture* t = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileExA(device, file.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_A4R4G4B4,
                                         D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &t),
            D3D_OK);
  D3DLOCKED_RECT r;
  ASSERT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
  const auto* texels = static_cast<const std::uint16_t*>(r.pBits);
  EXPECT_EQ(texels[0], 0xF123);
  EXPECT_EQ(texels[1], 0xFFED);
  t->UnlockRect(0);
  t->Release();
}

// A back buffer of the window's own size is drawn straight into the
// window's framebuffer, whose rows run the other way: every pixel must come
// out as in a render target of the same size, including the ties where
// edges pass through pixel centres and the shapes crossing each edge.
class WindowSizedTest : public TextureTest {
 protected:
  static constexpr int WW = 64, WH = 48;
  void SetUp() override {
    TextureTest::SetUp();
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    ASSERT_EQ(dw, WW);
    ASSERT_EQ(dh, WH);
    D3DPRESENT_PARAMETERS p = presentParameters(WW, WH);
    ASSERT_EQ(device->Reset(&p), D3D_OK);
    engineStates();
  }

  std::vector<std::uint32_t> frontBuffer() {
    D3DDISPLAYMODE mode;
    EXPECT_EQ(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode), D3D_OK);
    Surface* shot = nullptr;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &shot,
                                                  nullptr),
              D3D_OK);
    EXPECT_EQ(device->GetFrontBufferData(0, shot), D3D_OK);
    auto all = pixels(shot);
    shot->Release();
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window, &wx, &wy);
    std::vector<std::uint32_t> out;
    for (int y = 0; y < WH; ++y)
      for (int x = 0; x < WW; ++x) out.push_back(all[static_cast<std::size_t>(wy + y) * mode.Width + wx + x]);
    return out;
  }

  // Shapes of every kind, at ties and across every edge.
  void scene(Texture* texels) {
    clear(0xFF203040);
    box(-3, -2, 10, 8, 0xFFFF0000);
    box(58, 42, 10, 10, 0xFF00FF00);
    box(60, -4, 8, 9, 0x80FFFFFF);
    box(-5, 44, 9, 8, 0xFF0000FF);
    // Edges through pixel centres, both windings (one is culled).
    draw(D3DPT_TRIANGLELIST, 1, {at(10.5, 5.5, 0xFFFFFF00), at(20.5, 5.5, 0xFFFFFF00), at(20.5, 15.5, 0xFFFFFF00)});
    draw(D3DPT_TRIANGLELIST, 1, {at(10.5, 30.5, 0xFF00FFFF), at(20.5, 40.5, 0xFF00FFFF), at(10.5, 40.5, 0xFF00FFFF)});
    draw(D3DPT_TRIANGLELIST, 1, {at(30.5, 5.5, 0xFFFF00FF), at(30.5, 15.5, 0xFFFF00FF), at(40.5, 5.5, 0xFFFF00FF)});
    draw(D3DPT_TRIANGLESTRIP, 2, {at(25.5, 20.5, 0xFF808080), at(35.5, 20.5, 0xFF808080), at(25.5, 25.5, 0xFF808080),
                                  at(35.5, 25.5, 0xFF808080)});
    // Lines and points, corner to corner and on the edges.
    draw(D3DPT_LINELIST, 2, {at(0, 0, 0xFFFFFFFF), at(63, 47, 0xFFFFFFFF), at(0, 47, 0xFFFF8000), at(63, 0, 0xFFFF8000)});
    draw(D3DPT_LINESTRIP, 3, {at(0, 10), at(63, 10), at(63, 30), at(0, 30)});
    draw(D3DPT_POINTLIST, 4, {at(0, 0, 0xFF00FF80), at(63, 0, 0xFF00FF80), at(0, 47, 0xFF00FF80), at(63, 47, 0xFF00FF80)});
    // Turned textured quads crossing the edges, nearest texel.
    device->SetTexture(0, texels);
    for (auto [cx, cy, angle] : {std::tuple{0.0, 24.0, 0.3}, {64.0, 20.0, 1.1}, {32.0, 0.0, 2.0}, {30.0, 48.0, 4.0},
                                 {32.0, 24.0, 0.785398}}) {
      double c = std::cos(angle) * 6, s = std::sin(angle) * 6;
      draw(D3DPT_TRIANGLEFAN, 2, {at(cx - c + s, cy - s - c, 0xFFFFFFFF, 0, 0), at(cx + c + s, cy + s - c, 0xFFFFFFFF, 1, 0),
                                  at(cx + c - s, cy + s + c, 0xFFFFFFFF, 1, 1), at(cx - c - s, cy - s + c, 0xFFFFFFFF, 0, 1)});
    }
    device->SetTexture(0, nullptr);
    // A viewport: its clear and a box clipped to it.
    D3DVIEWPORT9 part{5, 30, 20, 10, 0.0f, 1.0f};
    ASSERT_EQ(device->SetViewport(&part), D3D_OK);
    clear(0xFF604020);
    box(0, 25, 12, 20, 0xFFC0C0C0);
    D3DVIEWPORT9 whole{0, 0, WW, WH, 0.0f, 1.0f};
    ASSERT_EQ(device->SetViewport(&whole), D3D_OK);
  }

  // A window-sized X8R8G8B8 render target beside the back buffer.
  struct Targets {
    Texture* rt = nullptr;
    Surface* target = nullptr;
    Surface* bb = nullptr;
    ~Targets() {
      if (bb) bb->Release();
      if (target) target->Release();
      if (rt) rt->Release();
    }
  };
  void makeTargets(Targets& t) {
    ASSERT_EQ(D3DXCreateTexture(device, WW, WH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &t.rt),
              D3D_OK);
    ASSERT_EQ(t.rt->GetSurfaceLevel(0, &t.target), D3D_OK);
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &t.bb), D3D_OK);
  }

  Texture* texels() {
    Texture* t = nullptr;
    EXPECT_EQ(D3DXCreateTexture(device, 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    std::vector<std::uint32_t> v;
    for (std::uint32_t y = 0; y < 8; ++y)
      for (std::uint32_t x = 0; x < 8; ++x) v.push_back(0xFF000080u | (x * 32) << 16 | (y * 32) << 8);
    fill(t, 8, 8, 4, v);
    return t;
  }
};

// Opaque drawing skips the blend; whether a draw is opaque follows what is
// drawn now: a texel or a vertex made transparent after opaque drawing
// still lets the target through.
TEST_F(GfxTest, TransparencyAddedAfterOpaqueDrawingStillBlends) {
  device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  Texture* t = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device, 2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
  fill(t, 2, 1, 4, {0xFFFF0000, 0xFF00FF00});  // opaque red and green
  device->SetTexture(0, t);
  clear(0xFF000080);
  box(0, 0, 8, 4, 0xFFFFFFFF);
  auto p = backBuffer();
  EXPECT_EQ(px(p, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(px(p, 6, 1), 0xFF00FF00u);
  fill(t, 2, 1, 4, {0x00FF0000, 0xFF00FF00});  // the red texel now transparent
  clear(0xFF000080);
  box(0, 0, 8, 4, 0xFFFFFFFF);
  p = backBuffer();
  EXPECT_EQ(px(p, 1, 1), 0xFF000080u);
  EXPECT_EQ(px(p, 6, 1), 0xFF00FF00u);
  // A transparent vertex colour in a batch that began opaque.
  device->SetTexture(0, nullptr);
  clear(0xFF000080);
  box(10, 0, 4, 4, 0xFFFFFF00);
  box(16, 0, 4, 4, 0x00FFFF00);
  p = backBuffer();
  EXPECT_EQ(px(p, 11, 1), 0xFFFFFF00u);
  EXPECT_EQ(px(p, 17, 1), 0xFF000080u);
  t->Release();
}

TEST_F(WindowSizedTest, TheWindowsBufferDrawsEveryPixelAsARenderTargetDoes) {
  Texture* t = texels();
  Targets targets;
  ASSERT_NO_FATAL_FAILURE(makeTargets(targets));
  Surface *target = targets.target, *bb = targets.bb;

  scene(t);
  ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
  scene(t);
  ASSERT_EQ(device->SetRenderTarget(0, bb), D3D_OK);
  auto expected = pixels(target);
  auto drawn = pixels(bb);
  std::set<std::uint32_t> colours(expected.begin(), expected.end());
  EXPECT_GT(colours.size(), 20u);  // the picture is not trivially the same
  ASSERT_EQ(drawn.size(), expected.size());
  std::vector<std::pair<int, int>> differ;
  for (std::size_t i = 0; i < drawn.size(); ++i)
    if (drawn[i] != expected[i]) differ.emplace_back(static_cast<int>(i % WW), static_cast<int>(i / WW));
  EXPECT_TRUE(differ.empty()) << differ.size() << " pixels differ, the first at " << differ[0].first << ","
                              << differ[0].second;
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(frontBuffer(), expected);

  t->Release();
}

// A device made at the window's size draws into the window's own buffer
// and prepares its first frame's work at creation: nothing of that shows.
TEST_F(WindowSizedTest, ADeviceMadeAtTheWindowsSizeStartsBlackAndCountsNoDraws) {
  device->Release();
  device = nullptr;
  D3DPRESENT_PARAMETERS p = presentParameters(WW, WH);
  ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p,
                              &device),
            D3D_OK);
  EXPECT_EQ(device->drawCallCount(), 0u);
  const std::vector<std::uint32_t> black(static_cast<std::size_t>(WW) * WH, 0xFF000000u);
  EXPECT_EQ(backBuffer(), black);
  EXPECT_EQ(frontBuffer(), black);
  engineStates();
  box(20, 20, 4, 4, 0xFFFFFFFF);
  auto drawn = backBuffer();
  EXPECT_EQ(lit(drawn, 0xFF000000, WW),
            (std::vector<std::pair<int, int>>{{20, 20}, {21, 20}, {22, 20}, {23, 20}, {20, 21}, {21, 21}, {22, 21},
                                              {23, 21}, {20, 22}, {21, 22}, {22, 22}, {23, 22}, {20, 23}, {21, 23},
                                              {22, 23}, {23, 23}}));
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(frontBuffer(), drawn);
}

TEST_F(WindowSizedTest, AfterAPresentTheBackBufferAndTheFrontBufferHoldThePicture) {
  Texture* t = texels();
  scene(t);
  auto first = backBuffer();
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(backBuffer(), first);  // read before anything is drawn
  EXPECT_EQ(frontBuffer(), first);
  // Drawn on without a clear: the shown picture is under the new box.
  box(20, 20, 4, 4, 0xFFFFFFFF);
  auto second = backBuffer();
  for (int y = 0; y < WH; ++y)
    for (int x = 0; x < WW; ++x) {
      bool inside = x >= 20 && x < 24 && y >= 20 && y < 24;
      ASSERT_EQ(px(second, x, y, WW), inside ? 0xFFFFFFFFu : px(first, x, y, WW)) << x << "," << y;
    }
  EXPECT_EQ(frontBuffer(), first);  // not presented yet
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);  // nothing drawn: the same picture
  EXPECT_EQ(frontBuffer(), second);
  EXPECT_EQ(backBuffer(), second);
  // A whole clear makes the old picture moot.
  clear(0xFF102030);
  box(1, 1, 2, 2, 0xFFFF0000);
  auto third = backBuffer();
  EXPECT_EQ(lit(third, 0xFF102030, WW), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {1, 2}, {2, 2}}));
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(frontBuffer(), third);
  t->Release();
}

// The back buffer is X8R8G8B8: whatever alphas are cleared or drawn with
// any blend, the window's own buffer stays opaque (a compositor shows it
// as it is), before and after a present, while the colours are those of a
// render target of that format.
TEST_F(WindowSizedTest, TranslucentDrawsLeaveTheWindowsBufferOpaque) {
  // The window's buffer as another GL client of the window reads it.
  const auto windowAlphas = [&] {
    std::set<unsigned> alphas;
    SDL_GLContext mine = SDL_GL_CreateContext(window);
    EXPECT_NE(mine, nullptr) << SDL_GetError();
    if (!mine) return alphas;
    GLint bits = 0;
    glGetIntegerv(GL_ALPHA_BITS, &bits);
    EXPECT_EQ(bits, 8);  // the window was made with an alpha channel
    std::vector<std::uint32_t> raw(static_cast<std::size_t>(WW) * WH);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, WW, WH, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, raw.data());
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(mine);
    for (std::uint32_t p : raw) alphas.insert(p >> 24);
    return alphas;
  };
  const std::set<unsigned> opaque{0xFF};
  Targets targets;
  ASSERT_NO_FATAL_FAILURE(makeTargets(targets));
  Surface *target = targets.target, *bb = targets.bb;
  const auto translucent = [&](bool clearFirst) {
    if (clearFirst) clear(0x00203040);
    for (auto [src, dst, x, colour] : {std::tuple{D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 2, 0x40FF8000u},
                                       {D3DBLEND_ONE, D3DBLEND_ZERO, 14, 0x10FFFFFFu},
                                       {D3DBLEND_ONE, D3DBLEND_ONE, 26, 0x7F102030u},
                                       {D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR, 38, 0x00C08040u},
                                       {D3DBLEND_ZERO, D3DBLEND_SRCALPHA, 50, 0x20000000u}}) {
      setBlend(src, dst);
      box(x, 4 + x / 2, 12, 30, colour);
    }
  };

  ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
  translucent(true);
  const auto once = pixels(target);
  translucent(false);
  const auto twice = pixels(target);
  ASSERT_NE(once, twice);

  ASSERT_EQ(device->SetRenderTarget(0, bb), D3D_OK);
  translucent(true);
  EXPECT_EQ(backBuffer(), once);
  EXPECT_EQ(windowAlphas(), opaque);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  translucent(false);  // over the shown picture
  EXPECT_EQ(backBuffer(), twice);
  EXPECT_EQ(windowAlphas(), opaque);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(frontBuffer(), twice);
  translucent(true);
  EXPECT_EQ(backBuffer(), once);
  EXPECT_EQ(windowAlphas(), opaque);

}

}  // namespace
}  // namespace gfxtest
