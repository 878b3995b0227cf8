// A hidden GL window and a device on it, with the render states the engine
// sets, and helpers to draw in the engine's coordinates and read pixels.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/gfx/D3DX.h"
#include "platform/gfx/DeviceWindow.h"
#include "platform/gfx/Device.h"
#include "platform/testing/seams_gfx.h"

namespace gfxtest {

using namespace plat::gfx;
using platform::seams::GfxFaults;

// The parameters give a windowed back buffer with one buffer and a D16 depth buffer. The interval
// defaults to IMMEDIATE, so Present does not wait for a blank.
inline D3DPRESENT_PARAMETERS presentParameters(UINT w, UINT h, D3DFORMAT format = D3DFMT_X8R8G8B8,
                                               UINT interval = D3DPRESENT_INTERVAL_IMMEDIATE) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = w;
  pp.BackBufferHeight = h;
  pp.BackBufferFormat = format;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = 1;
  pp.EnableAutoDepthStencil = 1;
  pp.AutoDepthStencilFormat = D3DFMT_D16;
  pp.PresentationInterval = interval;
  return pp;
}

// A vertex at an engine position: the engine subtracts half a pixel.
inline TLVertex at(double x, double y, D3DCOLOR c = 0xFFFFFFFF, float u = 0, float v = 0) {
  // For example, at(3, 2) gives the screen position (2.5, 1.5), with z 0 and rhw 1.
  return TLVertex{static_cast<float>(x - 0.5), static_cast<float>(y - 0.5), 0.0f, 1.0f, c, u, v};
}

class GfxTest : public ::testing::Test {
 protected:
  // The back buffer is 32x24, which is 768 pixels. The 64x48 window is a different size, so sizes
  // come from the present parameters, not the window.
  static constexpr UINT W = 32, H = 24;

  void SetUp() override {
    // Video stays up for the whole run: quitting it unloads Mesa's driver,
    // whose few process-lifetime allocations would then read as leaks.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
      // The offscreen video driver lets the tests run without a display.
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
      ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    window = plat::gfx::CreateDeviceWindow("gfx", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    pp = presentParameters(W, H);
    ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                &device),
              D3D_OK);
    // States are applied right after creation, so every test starts from the engine's set-up.
    engineStates();
  }

  void TearDown() override {
    // Tests may release the device and null it, so each release is guarded.
    if (device) device->Release();
    if (d3d) d3d->Release();
    if (window) SDL_DestroyWindow(window);
  }

  // The fixed set-up the engine applies after creation and every reset.
  void engineStates() {
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    // The alpha test passes alpha >= 1, so a pixel with alpha 0 is never drawn under any blend.
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    device->SetRenderState(D3DRS_ALPHAREF, 1);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    device->SetRenderState(D3DRS_LIGHTING, 0);
    // No filtering, so each pixel samples one exact texel.
    setFilter(D3DTEXF_NONE);
  }

  void setFilter(DWORD f) {
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, f);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, f);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, f);
  }

  void setBlend(DWORD src, DWORD dst) {
    device->SetRenderState(D3DRS_SRCBLEND, src);
    device->SetRenderState(D3DRS_DESTBLEND, dst);
  }

  // The default colour is opaque black, the same as lit's default background.
  void clear(D3DCOLOR c = 0xFF000000) { ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, c, 0.0f, 0), D3D_OK); }

  void draw(D3DPRIMITIVETYPE type, UINT count, const std::vector<TLVertex>& v) {
    ASSERT_EQ(device->DrawPrimitiveUP(type, count, v.data(), sizeof(TLVertex)), D3D_OK);
  }

  // A filled box as the engine draws it: a clockwise fan of two triangles.
  void box(double x, double y, double w, double h, D3DCOLOR c, float u0 = 0, float v0 = 0, float u1 = 1,
           float v1 = 1) {
    // The corners run top-left, top-right, bottom-right, bottom-left, which is clockwise with y
    // pointing down. Four fan vertices make the two triangles.
    draw(D3DPT_TRIANGLEFAN, 2, {at(x, y, c, u0, v0), at(x + w, y, c, u1, v0), at(x + w, y + h, c, u1, v1),
                                at(x, y + h, c, u0, v1)});
  }

  std::vector<std::uint32_t> pixels(Surface* s) {
    std::vector<std::uint32_t> out;
    EXPECT_EQ(s->readPixels(out), D3D_OK);
    return out;
  }

  // The back-buffer reference is released before returning, because a live one makes Reset refuse.
  std::vector<std::uint32_t> backBuffer() {
    Surface* bb = nullptr;
    EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    std::vector<std::uint32_t> out = pixels(bb);
    bb->Release();
    return out;
  }

  std::uint32_t px(const std::vector<std::uint32_t>& p, int x, int y, int w = W) {
    // Pixels are row-major. For example, (3, 3) in a 32-wide buffer is index 99.
    return p[static_cast<std::size_t>(y) * w + x];
  }

  // The lit pixels (not background) as "x,y" pairs, for readable failures.
  std::vector<std::pair<int, int>> lit(const std::vector<std::uint32_t>& p, std::uint32_t background = 0xFF000000,
                                       int w = W) {
    std::vector<std::pair<int, int>> out;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (p[i] != background) out.emplace_back(static_cast<int>(i % w), static_cast<int>(i / w));
    return out;
  }

  SDL_Window* window = nullptr;
  Direct3D* d3d = nullptr;
  Device* device = nullptr;
  // pp keeps the parameters SetUp passed to CreateDevice, which may write its chosen values back
  // into them.
  D3DPRESENT_PARAMETERS pp{};
};

}  // namespace gfxtest
