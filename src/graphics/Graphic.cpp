/*
 * Runs the 2D renderer over a Direct3D 9 style device. Initialize makes the Direct3D object and a
 * device, and ResetDevice rebuilds device state after a screen-mode change or a failed
 * vertical-sync query. Each turn, WaitNextFrame paces to a 17, 17, 16 ms schedule, BeginFrame
 * decides whether the turn is drawn and opens the scene, the Draw calls fill the shared Vertices
 * array and issue primitives, and EndFrame presents. CurrentTexture caches what is bound to stage
 * 0, so textured quads skip a rebind and untextured primitives unbind it first. Texture handles
 * index the 128-slot table of textureManager, whose writable textures are released and recreated
 * around every reset. SaveScreenShot writes a writable surface's character area or the front
 * buffer to the first free numbered file.
 */
#include "graphics/Graphic.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cstdio>
#include <thread>

#include "core/Hooks.h"
#include "core/Norvi.h"
#include "core/Window.h"
#include "graphics/TextureManager.h"
#include "platform/clock.h"
#include "platform/gfx/D3DX.h"
#include "platform/text.h"
#include "script/util/Angle.h"
#include "script/util/Vector.h"

using namespace plat::gfx;

namespace {

// Pre-transformed screen positions, a diffuse colour and one texture coordinate pair, matching the
// X, Y, Z, RHW, Diffuse, U and V fields that SetVertex and SetQuadVertices fill.
constexpr DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
// Texture handles 0 to 127 are valid; ResetDevice and SetRenderingTarget check this range before
// asking textureManager.
constexpr int kTextureSlots = 128;

// Times are unsigned milliseconds that wrap; "a is before b" must survive
// the wrap, which a plain comparison does not.
bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// SDL keeps the current GL context per thread; a thread other than the one
// that made the device gives SDL's thread data back when it ends.
std::thread::id g_deviceThread;
// Made once per thread, and only on a thread that is not the device's, so SDL_TLSCleanup runs as
// that thread exits.
struct DrawingThread {
  ~DrawingThread() { SDL_TLSCleanup(); }
};
void NoteDrawingThread() {
  // Before Initialize records the device thread, g_deviceThread is a default id that matches no
  // running thread, so every caller gets a guard.
  if (std::this_thread::get_id() == g_deviceThread) return;
  thread_local DrawingThread guard;
  (void)guard;
}

}  // namespace

Graphic::Graphic() : NextFrameTime(platform::GetTime()), LastFPSTime(platform::GetTime()) {}

// Releases in dependency order: the query and the back buffer belong to the device, and the device
// belongs to the Direct3D object.
Graphic::~Graphic() {
  Norvi::Log("[Graphic]\n");
  if (Query) {
    Norvi::Log("クエリを解放\n");
    Query->Release();
    Query = nullptr;
  }
  // The device must not outlive a reference to its back buffer.
  if (BackBuffer) {
    BackBuffer->Release();
    BackBuffer = nullptr;
  }
  if (Device) {
    Device->Release();
    Device = nullptr;
  }
  Norvi::Log("Direct3Dデバイスを解放\n");
  if (Direct3D) {
    Direct3D->Release();
    Direct3D = nullptr;
  }
  Norvi::Log("Direct3Dオブジェクトを解放\n");
}

// ---- Device and screen modes -------------------------------------------------

void Graphic::BuildPresentParameters() {
  // Starts from zero so that no field from an earlier mode survives a rebuild.
  PresentParameters = D3DPRESENT_PARAMETERS{};
  Direct3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &DisplayMode);
  const bool windowed = Window::GetWindowMode();
  D3DFORMAT format;
  // Windowed output must match the desktop format; full screen uses the format that ColorMode
  // picks.
  if (windowed) {
    Norvi::Log("ディスプレイの画面モードを適用します\n");
    format = DisplayMode.Format;
  } else if (ColorMode == ColorMode16Bit) {
    Norvi::Log("画面モードを16bitに設定します\n");
    format = D3DFMT_R5G6B5;
  } else {
    Norvi::Log("画面モードを32bitに設定します\n");
    format = D3DFMT_X8R8G8B8;
  }
  platform::NativeWindow* handle = Window::GetWindowHandle();
  PresentParameters.BackBufferWidth = static_cast<UINT>(BackBufferWidth);
  PresentParameters.BackBufferHeight = static_cast<UINT>(BackBufferHeight);
  PresentParameters.BackBufferFormat = format;
  PresentParameters.BackBufferCount = 1;
  PresentParameters.MultiSampleType = D3DMULTISAMPLE_NONE;
  PresentParameters.MultiSampleQuality = 0;
  PresentParameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  PresentParameters.hDeviceWindow = handle ? handle->GetSdlWindow() : nullptr;
  PresentParameters.Windowed = windowed;
  PresentParameters.EnableAutoDepthStencil = true;
  PresentParameters.AutoDepthStencilFormat = D3DFMT_D16;
  PresentParameters.Flags = 0;
  // A windowed device must ask for refresh rate 0; full screen asks for 60 Hz, which
  // EnterFullScreen also requests from the display.
  PresentParameters.FullScreen_RefreshRateInHz = windowed ? 0 : 60;
  PresentParameters.PresentationInterval =
      VSYNCMode == VSYNCDevice ? D3DPRESENT_INTERVAL_DEFAULT : D3DPRESENT_INTERVAL_IMMEDIATE;
}

// Mode 0 always shows the cursor, mode 1 shows it only in windowed mode, and any other mode hides
// it.
void Graphic::ApplyCursorRule() {
  const int mode = Norvi::GetCursorShowMode();
  Norvi::SetCursorVisible(mode == 0 || (mode == 1 && Window::GetWindowMode()));
}

void Graphic::LogVSYNCMode() {
  switch (VSYNCMode) {
    case VSYNCNone: Norvi::Log("垂直同期を使用しません\n"); break;
    case VSYNCDevice:
      Norvi::Log(Query ? "クエリを利用し垂直同期を使用します\n" : "クエリを利用せず垂直同期を使用します\n");
      break;
    case VSYNCRasterPoll: Norvi::Log("自作垂直同期を使用します\n"); break;
    default: break;
  }
}

// Returns true only when the query could not be made and auto-selection changed VSYNCMode and
// PresentationInterval; the caller must then reset the device so the new interval takes effect.
// Success, or failure without auto-selection, returns false.
bool Graphic::CreateVSYNCQuery() {
  plat::gfx::Query* query = nullptr;
  HRESULT hr = Device->CreateQuery(D3DQUERYTYPE_EVENT, &query);
  if (SUCCEEDED(hr) && query) {
    Query = query;
    Norvi::Log("クエリを作成\n");
    return false;
  }
  if (query) query->Release();
  Query = nullptr;
  if (!VSYNCAutoSelection) {
    Norvi::Log("#クエリの作成に失敗しました\n");
    return false;
  }
  Norvi::Log("#クエリの作成に失敗、自作垂直同期に切り替えます\n");
  D3DCAPS9 caps{};
  Device->GetDeviceCaps(&caps);
  // Raster polling needs scan-line reads; without them there is no way to wait for the display, so
  // sync is turned off.
  if (caps.Caps & D3DCAPS_READ_SCANLINE) {
    VSYNCMode = VSYNCRasterPoll;
  } else {
    Norvi::Log("#自作垂直同期を利用することができません。垂直同期不使用に切り替えます\n");
    VSYNCMode = VSYNCNone;
  }
  PresentParameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return true;
}

bool Graphic::Initialize() {
  Norvi::Log("[Graphic]\n");
  // A factory installed through the hooks, when set, makes the object in place of Direct3DCreate9.
  const norvi::hooks::Direct3DFactory factory = norvi::hooks::direct3DFactory.load();
  Direct3D = factory ? factory(D3D_SDK_VERSION) : Direct3DCreate9(D3D_SDK_VERSION);
  if (!Direct3D) {
    Norvi::Log("#Direct3Dオブジェクトの作成に失敗しました\n");
    return false;
  }
  Norvi::Log("Direct3Dオブジェクトを作成\n");

  const bool windowed = Window::GetWindowMode();
  // With auto-selection, windowed starts without sync and full screen uses the device's sync; this
  // must come before BuildPresentParameters, which reads VSYNCMode to pick the presentation
  // interval.
  if (VSYNCAutoSelection) VSYNCMode = windowed ? VSYNCNone : VSYNCDevice;

  BuildPresentParameters();
  Norvi::Log(windowed ? "ウィンドウモードに設定\n" : "フルスクリーンモードに設定\n");

  // ORDER ATTEMPTS: hardware, then software vertex processing, then the
  // reference device.
  static const struct {
    D3DDEVTYPE type;
    DWORD behaviour;
  } kAttempts[] = {
      {D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING},
      {D3DDEVTYPE_HAL, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
      {D3DDEVTYPE_REF, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
  };
  // The first attempt that returns D3D_OK with a device wins; a device handed back with an error
  // is released before the next try.
  for (const auto& attempt : kAttempts) {
    plat::gfx::Device* device = nullptr;
    HRESULT hr = Direct3D->CreateDevice(D3DADAPTER_DEFAULT, attempt.type, PresentParameters.hDeviceWindow,
                                        attempt.behaviour, &PresentParameters, &device);
    if (hr == D3D_OK && device) {
      Device = device;
      break;
    }
    if (device) device->Release();
  }
  if (!Device) {
    Norvi::Log("#Direct3Dデバイスの作成に失敗しました\n");
    return false;
  }
  // Marks the thread that owns the GL context, so NoteDrawingThread gives other threads their SDL
  // cleanup.
  g_deviceThread = std::this_thread::get_id();
  Norvi::Log("Direct3Dデバイスを作成\n");
  CurrentTexture = -1;
  Device->SetTexture(0, nullptr);

  bool reset = false;
  // When the query fails and the mode changes, ResetDevice already sets the default states and
  // fetches the back buffer, so the branch below runs only when no reset happened.
  if (VSYNCMode == VSYNCDevice && CreateVSYNCQuery()) {
    ResetDevice();
    reset = true;
  }
  LogVSYNCMode();
  if (!reset) {
    SetDefaultStates();
    Device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &BackBuffer);
  }

  Norvi::Log("Direct3Dを初期化\n");
  ApplyCursorRule();
  SetViewport(0, 0, BackBufferWidth, BackBufferHeight);
  if (platform::NativeWindow* handle = Window::GetWindowHandle()) {
    // The window is made windowed; a full-screen start takes the screen here.
    if (!windowed) EnterFullScreen(handle);
    handle->Show();
  }
  return true;
}

void Graphic::ChangeScreenMode() {
  const bool windowed = Window::GetWindowMode();
  // Auto-selection here picks raster polling for windowed mode, not no sync as Initialize does.
  if (VSYNCAutoSelection) VSYNCMode = windowed ? VSYNCRasterPoll : VSYNCDevice;
  Norvi::Log(windowed ? "ウィンドウモードに設定\n" : "フルスクリーンモードに設定\n");
  if (Direct3D) BuildPresentParameters();

  platform::NativeWindow* handle = Window::GetWindowHandle();
  if (handle) {
    if (windowed) {
      handle->SetFullScreen(false);
    } else {
      // Reads the window's current position and stores it as its position, so the windowed branch
      // below can put the window back there with GetPosition.
      if (window) {
        int x = 0, y = 0;
        window->GetCurrentPosition(&x, &y);
        window->SetPosition(x, y);
      }
      EnterFullScreen(handle);
    }
  }

  // The present parameters were rebuilt for the new mode and must reach the device before drawing
  // continues.
  ResetDevice();

  ApplyCursorRule();
  SetViewport(0, 0, BackBufferWidth, BackBufferHeight);
  if (windowed && handle && window) {
    int x = 0, y = 0;
    window->GetPosition(&x, &y);
    handle->SetPosition(x, y);
    // Leaving full screen keeps the screen's size; the window's own size
    // comes back only when set again.
    if (SDL_Window* sdl = handle->GetSdlWindow())
      SDL_SetWindowSize(sdl, window->GetWindowWidth(), window->GetWindowHeight());
    handle->Show();
  }
  LogVSYNCMode();
}

// Asks for a mode of the client size at the requested refresh rate; SetFullScreen reports in
// chosen the mode it actually took, and only a mismatch is logged.
void Graphic::EnterFullScreen(platform::NativeWindow* handle) {
  int width = 0, height = 0;
  if (window) {
    width = window->GetClientWidth();
    height = window->GetClientHeight();
  } else {
    handle->GetClientSize(&width, &height);
  }
  const platform::DisplayMode wanted{width, height, static_cast<int>(PresentParameters.FullScreen_RefreshRateInHz)};
  platform::DisplayMode chosen = wanted;
  handle->SetFullScreen(true, wanted, &chosen);
  if (chosen == wanted) return;
  // Displays offer what their monitor and driver allow; a game then runs
  // at that mode's rate under the device's vertical sync. Full screen still
  // works, so this is a note rather than a failure ("#").
  if (chosen.refreshRate > 0)
    Norvi::Log("%dx%d %dHzの画面モードがないため、%dx%d %dHzを使用します\n", wanted.width, wanted.height,
               wanted.refreshRate, chosen.width, chosen.height, chosen.refreshRate);
  else
    Norvi::Log("%dx%d %dHzの画面モードがないため、%dx%d(リフレッシュレート不明)を使用します\n", wanted.width,
               wanted.height, wanted.refreshRate, chosen.width, chosen.height);
}

// Default-pool resources must be released before Reset under Direct3D 9, which is why the query,
// the back buffer and the writable textures go first on every pass.
void Graphic::ResetDevice() {
  if (!Device) return;
  for (;;) {
    Device->TestCooperativeLevel();
    if (Query) {
      Query->Release();
      Query = nullptr;
    }
    if (BackBuffer) {
      BackBuffer->Release();
      BackBuffer = nullptr;
    }
    if (textureManager) textureManager->ReleaseWritableTextures();
    // A failed reset logs, reports and returns with BackBuffer null and the writable textures not
    // recreated.
    if (Device->Reset(&PresentParameters) != D3D_OK) {
      Norvi::Log("#Direct3Dデバイスのリセットに失敗しました\n");
      Norvi::ReportError();
      return;
    }
    // A failed query changes the mode and needs one more reset.
    if (VSYNCMode == VSYNCDevice && CreateVSYNCQuery()) continue;
    break;
  }
  SetDefaultStates();
  Device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &BackBuffer);
  if (textureManager) textureManager->RecreateWritableTextures();
  Texture* texture = nullptr;
  // The stage-0 binding is lost in the reset, so the cached handle is bound again; a handle
  // outside 0 to 127 or a missing manager binds nothing.
  if (CurrentTexture >= 0 && CurrentTexture < kTextureSlots && textureManager)
    texture = textureManager->GetTexture(CurrentTexture);
  Device->SetTexture(0, texture);
}

// ---- Frame pacing -----------------------------------------------------------

void Graphic::WaitNextFrame() {
  NoteDrawingThread();
  // The step is 17 ms unless the frame count is a multiple of 3, then 16 ms; for counts 1, 2 and 3
  // that gives 17, 17 and 16 ms.
  const uint32_t step = Norvi::GetFrameCount() % 3 != 0 ? 17 : 16;
  // While frames are skipped, a turn a whole frame behind does not wait for
  // the display: turns that follow the display never catch up with a late
  // schedule, and every later turn would be skipped.
  const bool late = SkippingFrame && !Before(platform::GetTime(), NextFrameTime + step);
  if (VSYNCMode == VSYNCNone) {
    // The turn starts at the first millisecond of its time, as with 1 ms
    // naps, but the thread wakes once for it, not every millisecond.
    for (uint32_t now = platform::GetTime(); Before(now, NextFrameTime); now = platform::GetTime())
      platform::Sleep(NextFrameTime - now);
  } else if (VSYNCMode == VSYNCRasterPoll && Device && !late) {
    // Start just after the display has left scan line 0.
    SwapChain* chain = nullptr;
    Device->GetSwapChain(0, &chain);
    if (chain) {
      D3DRASTER_STATUS status{};
      for (;;) {
        if (FAILED(chain->GetRasterStatus(&status)) || status.ScanLine == 0) break;
      }
      for (;;) {
        platform::Sleep(1);
        if (FAILED(chain->GetRasterStatus(&status)) || status.ScanLine != 0) break;
      }
      chain->Release();
    }
  }
  // 17, 17, 16 ms: 50 ms every 3 turns.
  NextFrameTime += step;
}

bool Graphic::BeginFrame() {
  const uint32_t now = platform::GetTime();
  // A turn that starts at least 17 ms past its scheduled time is not drawn while skipping is on;
  // it is not counted in the FPS figure either.
  if (SkippingFrame && !Before(now, NextFrameTime + 17)) return false;
  FPSElapsed += now - LastFPSTime;
  ++FrameCount;
  // The remainder is kept, so elapsed 1010 ms sets FPS and leaves 10 ms toward the next second.
  if (FPSElapsed >= 1000) {
    FPS = FrameCount;
    FrameCount = 0;
    FPSElapsed -= 1000;
  }
  LastFPSTime = platform::GetTime();
  if (!Device) return true;
  NoteDrawingThread();
  // The frame's GL work stays on this thread until the present.
  Device->holdContext();
  Device->BeginScene();
  ClearScreen();
  return true;
}

void Graphic::EndFrame() {
  if (!Device) return;
  Device->EndScene();
  // Issuing the event and polling with a flush until it is no longer S_FALSE waits for the GPU to
  // finish the frame before presenting.
  if (VSYNCMode == VSYNCDevice && Query) {
    Query->Issue(D3DISSUE_END);
    unsigned char data = 0;
    while (Query->GetData(&data, 1, D3DGETDATA_FLUSH) == S_FALSE) {
    }
  }
  Device->Present(nullptr, nullptr, nullptr, nullptr);
  // Current until another thread asks: making it current again every frame
  // costs round trips to the display server.
  Device->keepContext();
}

// ---- Render states --------------------------------------------------------------

void Graphic::SetDefaultStates() {
  if (!Device) return;
  Device->SetFVF(kFVF);
  // Alpha test with reference 1 and greater-or-equal drops fully transparent pixels; blending uses
  // source alpha over inverse source alpha.
  Device->SetRenderState(D3DRS_ALPHABLENDENABLE, true);
  Device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  Device->SetRenderState(D3DRS_ALPHAREF, 1);
  Device->SetRenderState(D3DRS_ALPHATESTENABLE, true);
  Device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  Device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  Device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  // Both colour and alpha of stage 0 are the texture times the vertex diffuse, so a vertex colour
  // and alpha tint each textured quad.
  Device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  Device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  Device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  Device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  Device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  Device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  Device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  Device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  Device->SetRenderState(D3DRS_LIGHTING, false);
  // Reapplies the stored filter, since a reset loses the sampler states.
  SetFilterType(FilterType);
}

void Graphic::SetBlendType(int type) {
  // ORDER BLEND: source and destination factor of each type.
  static const DWORD kFactors[4][2] = {
      {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
      {D3DBLEND_SRCALPHA, D3DBLEND_ONE},
      {D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR},
      {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
  };
  // Type 0 is alpha blending, 1 adds source times alpha onto the target, 2 scales the target by
  // the inverse source colour, and 3 multiplies it by the source colour; any other type leaves
  // blending unchanged.
  if (!Device || type < 0 || type > 3) return;
  Device->SetRenderState(D3DRS_SRCBLEND, kFactors[type][0]);
  Device->SetRenderState(D3DRS_DESTBLEND, kFactors[type][1]);
}

void Graphic::SetFilterType(int type) {
  // The type is stored even without a device, so SetDefaultStates applies it once the device
  // exists.
  FilterType = type;
  if (!Device) return;
  const DWORD filter = type == FilterNone ? D3DTEXF_NONE : D3DTEXF_LINEAR;
  Device->SetSamplerState(0, D3DSAMP_MIPFILTER, filter);
  Device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  Device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
}

void Graphic::SetRenderingTarget(int handle) {
  if (!Device) return;
  NoteDrawingThread();
  Surface* surface = BackBuffer;
  // A negative handle targets the back buffer; any other handle must name a writable surface in
  // the slot table.
  if (handle >= 0) {
    // Past the slot table there is no surface: refused like an image slot.
    surface = handle < kTextureSlots && textureManager ? textureManager->GetWritableSurface(handle) : nullptr;
  }
  if (Device->SetRenderTarget(0, surface) != D3D_OK) Norvi::Log("#レンダターゲットの指定に失敗しました");
}

void Graphic::SetViewport(int x, int y, int width, int height) {
  if (!Device) return;
  const D3DVIEWPORT9 viewport{static_cast<DWORD>(x),     static_cast<DWORD>(y), static_cast<DWORD>(width),
                              static_cast<DWORD>(height), 0.0f,                  1.0f};
  Device->SetViewport(&viewport);
}

void Graphic::ClearScreen() {
  if (!Device) return;
  NoteDrawingThread();
  // Clears only the colour target to opaque black; the depth buffer is left as it is.
  Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 0.0f, 0);
}

void Graphic::UnbindTexture() {
  CurrentTexture = -1;
  if (Device) Device->SetTexture(0, nullptr);
}

// ---- Primitives --------------------------------------------------------------

namespace {

// Pixel centres sit on integer coordinates; only the low 8 bits of the
// alpha survive the shift.
void SetVertex(Vertex2D& v, double x, double y, int alpha, int color) {
  v.X = static_cast<float>(x - 0.5);
  v.Y = static_cast<float>(y - 0.5);
  v.Z = 0.0f;
  v.RHW = 1.0f;
  // Example: alpha 255 and colour 0x123456 give diffuse 0xFF123456; only the low 24 bits of the
  // colour are kept.
  v.Diffuse = (static_cast<uint32_t>(alpha) << 24) | (static_cast<uint32_t>(color) & 0xFFFFFFu);
}

}  // namespace

void Graphic::SetPointVertex(const norvi::Point2D& p, int alpha, int color) {
  SetVertex(Vertices[0], p.x, p.y, alpha, color);
}

void Graphic::SetLineVertices(const norvi::Point2D& p1, const norvi::Point2D& p2, int alpha, int color) {
  SetVertex(Vertices[0], p1.x, p1.y, alpha, color);
  SetVertex(Vertices[1], p2.x, p2.y, alpha, color);
}

void Graphic::SetTriangleVertices(const norvi::Point2D& p1, const norvi::Point2D& p2, const norvi::Point2D& p3,
                                  int alpha, int color) {
  SetVertex(Vertices[0], p1.x, p1.y, alpha, color);
  SetVertex(Vertices[1], p2.x, p2.y, alpha, color);
  SetVertex(Vertices[2], p3.x, p3.y, alpha, color);
}

void Graphic::SetBoxVertices(const norvi::Point2D& p1, const norvi::Point2D& p2, const norvi::Point2D& p3,
                             const norvi::Point2D& p4, int alpha, int color) {
  SetVertex(Vertices[0], p1.x, p1.y, alpha, color);
  SetVertex(Vertices[1], p2.x, p2.y, alpha, color);
  SetVertex(Vertices[2], p3.x, p3.y, alpha, color);
  SetVertex(Vertices[3], p4.x, p4.y, alpha, color);
}

void Graphic::SetQuadVertices(const norvi::Point2D& p1, const norvi::Point2D& p2, const norvi::Point2D& p3,
                              const norvi::Point2D& p4, const norvi::TexBox& uv, int alpha, int color) {
  SetBoxVertices(p1, p2, p3, p4, alpha, color);
  const float u0 = static_cast<float>(uv.u), v0 = static_cast<float>(uv.v);
  const float u1 = static_cast<float>(uv.u + uv.w), v1 = static_cast<float>(uv.v + uv.h);
  // Corners go clockwise from the top left: (u, v), (u+w, v), (u+w, v+h), (u, v+h), matching the
  // fan order of SetBoxVertices.
  Vertices[0].U = u0, Vertices[0].V = v0;
  Vertices[1].U = u1, Vertices[1].V = v0;
  Vertices[2].U = u1, Vertices[2].V = v1;
  Vertices[3].U = u0, Vertices[3].V = v1;
}

void Graphic::Draw(D3DPRIMITIVETYPE type, unsigned count) {
  // The count is of primitives, not vertices, read from the start of the shared Vertices array.
  Device->DrawPrimitiveUP(type, count, Vertices, sizeof(Vertex2D));
}

void Graphic::DrawPoint(const norvi::Point2D& point, int Alpha, int Color) {
  if (!Device) return;
  if (CurrentTexture >= 0) UnbindTexture();
  SetPointVertex(point, Alpha, Color);
  Draw(D3DPT_POINTLIST, 1);
}

void Graphic::DrawLine(const norvi::Line2D& line, int Alpha, int Color) {
  if (!Device) return;
  if (CurrentTexture >= 0) UnbindTexture();
  SetLineVertices({line.x1, line.y1}, {line.x2, line.y2}, Alpha, Color);
  Draw(D3DPT_LINELIST, 1);
}

void Graphic::DrawTriangle(const norvi::Triangle2D& t, int Alpha, int Color, bool Filled) {
  if (!Device) return;
  if (CurrentTexture >= 0) UnbindTexture();
  const norvi::Point2D p1{t.x1, t.y1}, p2{t.x2, t.y2}, p3{t.x3, t.y3};
  SetTriangleVertices(p1, p2, p3, Alpha, Color);
  if (Filled) {
    Draw(D3DPT_TRIANGLEFAN, 1);
    return;
  }
  // The strip draws p1 to p2 to p3, and the separate line from p1 to p3 closes the outline.
  Draw(D3DPT_LINESTRIP, 2);
  SetLineVertices(p1, p3, Alpha, Color);
  Draw(D3DPT_LINELIST, 1);
}

void Graphic::DrawBox(const norvi::Box2D& b, int Alpha, int Color, bool Filled) {
  if (!Device) return;
  if (CurrentTexture >= 0) UnbindTexture();
  const norvi::Point2D p1{b.x, b.y}, p2{b.x + b.w, b.y}, p3{b.x + b.w, b.y + b.h}, p4{b.x, b.y + b.h};
  SetBoxVertices(p1, p2, p3, p4, Alpha, Color);
  if (Filled) {
    // A fan of two triangles, p1 p2 p3 and p1 p3 p4, covers the box.
    Draw(D3DPT_TRIANGLEFAN, 2);
    return;
  }
  // The strip draws three edges through p1 to p4, and the line from p1 to p4 closes the fourth.
  Draw(D3DPT_LINESTRIP, 3);
  SetLineVertices(p1, p4, Alpha, Color);
  Draw(D3DPT_LINELIST, 1);
}

void Graphic::DrawCircle(const norvi::Circle& c, int Alpha, int Color, bool Filled, int Side) {
  if (!Device) return;
  if (CurrentTexture >= 0) UnbindTexture();
  DrawSegments(c.x, c.y, c.r, c.r, 0, Alpha, Color, Filled, Side);
}

void Graphic::DrawOval(const norvi::Oval& o, double Angle, int Alpha, int Color, bool Filled, int Side) {
  if (!Device) return;
  if (CurrentTexture >= 0) UnbindTexture();
  // A width of 0 gives no height ratio: nothing to draw.
  if (o.w == 0) return;
  const double rx = o.w / 2;
  // The height radius is rx times h/w, which is h/2; for w 100 and h 40 that gives radii 50 and
  // 20.
  DrawSegments(o.x, o.y, rx, rx * (o.h / o.w), Angle, Alpha, Color, Filled, Side);
}

// Circles and ovals: one draw call per segment, from angle 0 (the top)
// clockwise; the last segment ends exactly where the first began.
void Graphic::DrawSegments(double x, double y, double rx, double ry, double angle, int alpha, int color,
                           bool filled, int side) {
  if (side <= 0) return;
  // Example: side 4 gives a step of 90 and segments 0 to 90, 90 to 180, 180 to 270, and 270 back
  // to 0.
  const double step = 360.0 / side;
  auto pointAt = [&](double a, bool single) {
    norvi::Point2D p{norvi::util::Cos(a) * rx, norvi::util::Sin(a) * ry};
    // A start point, like the angle, is rounded to float precision, while an inner end point keeps
    // double precision.
    if (single) p = {static_cast<float>(p.x), static_cast<float>(p.y)};
    if (angle != 0) norvi::util::RotateVector(p, p, angle);
    return norvi::Point2D{x + p.x, y + p.y};
  };
  const norvi::Point2D centre{x, y};
  float a = 0.0f;
  for (int i = 0; i < side; ++i) {
    const norvi::Point2D start = pointAt(a, true);
    const norvi::Point2D end = i == side - 1 ? pointAt(0.0f, true) : pointAt(a + step, false);
    if (filled) {
      SetTriangleVertices(centre, start, end, alpha, color);
      Draw(D3DPT_TRIANGLEFAN, 1);
    } else {
      SetLineVertices(start, end, alpha, color);
      Draw(D3DPT_LINELIST, 1);
    }
    // The angle accumulates in float, so its rounding is carried from one segment to the next.
    a = static_cast<float>(a + step);
  }
}

// ---- Textured quads ------------------------------------------------------------

bool Graphic::BindTexture(int texture) {
  // The cached handle skips the manager lookup and the device call.
  if (texture == CurrentTexture) return true;
  plat::gfx::Texture* bound = textureManager ? textureManager->GetTexture(texture) : nullptr;
  if (!bound) {
    Norvi::Log("#存在しないテクスチャデータを描画しようとしました(Handle:%d)\n", texture);
    Norvi::ReportError();
    return false;
  }
  // On failure the cache keeps its old handle, so the binding and CurrentTexture stay consistent.
  CurrentTexture = texture;
  Device->SetTexture(0, bound);
  return true;
}

void Graphic::DrawQuad(norvi::Point2D corners[4], const norvi::Point2D& position, norvi::TexBox area, double angle,
                       int alpha, int color, bool reverseX, bool reverseY) {
  // Corners are given around the drawing origin: they are rotated about it first and then moved to
  // the position.
  if (angle != 0) {
    const norvi::util::Rotation turn(angle);
    for (int i = 0; i < 4; ++i) corners[i] = turn.Apply(corners[i]);
  }
  for (int i = 0; i < 4; ++i) {
    corners[i].x += position.x;
    corners[i].y += position.y;
  }
  // Swapping the edges flips the texture; u 0.25 and w 0.5 become u 0.75 and w -0.5, so the left
  // corners read 0.75 and the right corners 0.25.
  if (reverseX) {
    area.u += area.w;
    area.w = -area.w;
  }
  if (reverseY) {
    area.v += area.h;
    area.h = -area.h;
  }
  SetQuadVertices(corners[0], corners[1], corners[2], corners[3], area, alpha, color);
  Draw(D3DPT_TRIANGLEFAN, 2);
}

bool Graphic::DrawTexture(const norvi::Point2D& position, int texture, int character, NRV_TEXPARAM p) {
  return DrawCharacterQuad(position, texture, character, p.Angle, p.ScaleX, p.ScaleY, p.Alpha, p.Color, p.ReverseX,
                           p.ReverseY);
}

bool Graphic::DrawTexture2(const norvi::Point2D& position, int texture, const norvi::TexBox& area, NRV_TEXPARAM p) {
  return DrawAreaQuad(position, texture, area, p.Angle, p.ScaleX, p.ScaleY, p.Alpha, p.Color, p.ReverseX,
                      p.ReverseY);
}

bool Graphic::DrawTexture3(const norvi::Point2D& position, int texture, const norvi::Box2D& box, NRV_TEXPARAM p) {
  return DrawPixelAreaQuad(position, texture, box, p.Angle, p.ScaleX, p.ScaleY, p.Alpha, p.Color, p.ReverseX,
                           p.ReverseY);
}

bool Graphic::DrawCharacterQuad(const norvi::Point2D& position, int texture, int character, double angle,
                                double scaleX, double scaleY, int alpha, int color, bool reverseX, bool reverseY) {
  // A negative texture or character draws nothing and still counts as success; only a missing
  // device or a failed bind returns false.
  if (texture < 0 || character < 0) return true;
  if (!Device || !BindTexture(texture)) return false;
  const NRV_TEXTUREDATA* slot = textureManager->GetSlot(texture);
  const NRV_CHARDATA& c = textureManager->GetCharacterData(texture, character);
  // Area sizes are fractions of the texture; a 256-pixel-wide slot with area width 0.25 at scale 2
  // gives a quad 128 pixels wide.
  const double w = slot->Width * c.Area.w * scaleX, h = slot->Height * c.Area.h * scaleY;
  const double cx = c.CenterX * scaleX, cy = c.CenterY * scaleY;
  // The character's centre point, scaled, lands on the position, and rotation turns the quad
  // around it.
  norvi::Point2D corners[4] = {{-cx, -cy}, {w - cx, -cy}, {w - cx, h - cy}, {-cx, h - cy}};
  DrawQuad(corners, position, c.Area, angle, alpha, color, reverseX, reverseY);
  return true;
}

bool Graphic::DrawAreaQuad(const norvi::Point2D& position, int texture, const norvi::TexBox& area, double angle,
                           double scaleX, double scaleY, int alpha, int color, bool reverseX, bool reverseY) {
  if (texture < 0) return true;
  if (!Device || !BindTexture(texture)) return false;
  const NRV_TEXTUREDATA* slot = textureManager->GetSlot(texture);
  const double w = slot->Width * area.w * scaleX, h = slot->Height * area.h * scaleY;
  // The quad is centred on the position.
  norvi::Point2D corners[4] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}};
  DrawQuad(corners, position, area, angle, alpha, color, reverseX, reverseY);
  return true;
}

bool Graphic::DrawPixelAreaQuad(const norvi::Point2D& position, int texture, const norvi::Box2D& box, double angle,
                                double scaleX, double scaleY, int alpha, int color, bool reverseX, bool reverseY) {
  if (texture < 0) return true;
  norvi::TexPoint corner, size;
  if (textureManager) {
    // The pixel corner and the pixel size are each converted to texture coordinates, then drawn as
    // an area quad.
    textureManager->GetUV(texture, {box.x, box.y}, corner);
    textureManager->GetUV(texture, {box.w, box.h}, size);
  }
  return DrawAreaQuad(position, texture, {corner.u, corner.v, size.u, size.v}, angle, scaleX, scaleY, alpha, color,
                      reverseX, reverseY);
}

// ---- Screenshots ----------------------------------------------------------------

int Graphic::SaveScreenShot(int SurfaceHandle, int CharaHandle, int Format) {
  // ORDER FORMAT: name pattern and file format of each Format.
  static const struct {
    const char* pattern;
    D3DXIMAGE_FILEFORMAT format;
  } kFormats[] = {
      {"ScreenShot\\ss%02d.bmp", D3DXIFF_BMP},
      {"ScreenShot\\ss%02d.png", D3DXIFF_PNG},
      {"ScreenShot\\ss%02d.jpg", D3DXIFF_JPG},
  };
  // Any other Format has no name to write.
  if (Format < 0 || Format > 2 || !Device) return 0;
  mkdir(platform::MapPath("ScreenShot").c_str(), 0777);
  char name[32];
  bool found = false;
  // Takes the lowest number from 00 to 99 whose file cannot be opened for reading.
  for (int n = 0; n <= 99 && !found; ++n) {
    std::snprintf(name, sizeof name, kFormats[Format].pattern, n);
    if (FILE* f = std::fopen(platform::MapPath(name).c_str(), "r"))
      std::fclose(f);
    else
      found = true;
  }
  if (!found) {
    Norvi::Log("#保存しているスクリーンショットの数が最大に達しています\n");
    return 0;
  }
  const std::string path = platform::MapPath(name);

  if (SurfaceHandle >= 0) {
    Surface* surface = textureManager ? textureManager->GetWritableSurface(SurfaceHandle) : nullptr;
    const NRV_TEXTUREDATA* slot = textureManager ? textureManager->GetSlot(SurfaceHandle) : nullptr;
    // Scripts can write any double into a character's Area, and converting
    // one outside int's range is undefined. Such an edge lies outside every
    // surface, so it is held at the range's end, where the writer refuses
    // the rectangle as it refuses any other that leaves the surface; NaN
    // names no edge, and nothing is handed to the writer.
    auto edge = [](double v, int32_t* out) {
      // NaN is the only value that is not equal to itself.
      if (!(v == v)) return false;
      if (v <= -2147483648.0)
        *out = INT32_MIN;
      else if (v >= 2147483647.0)
        *out = INT32_MAX;
      else
        *out = static_cast<int32_t>(v);  // towards zero
      return true;
    };
    RECT rect{};
    if (surface && slot) {
      const norvi::TexBox& a = textureManager->GetCharacterData(SurfaceHandle, CharaHandle).Area;
      // Example: a 256-pixel-wide surface with u 0.5 and w 0.25 gives left 128 and right 192.
      if (edge(slot->Width * a.u, &rect.left) && edge(slot->Height * a.v, &rect.top) &&
          edge(slot->Width * (a.u + a.w), &rect.right) && edge(slot->Height * (a.v + a.h), &rect.bottom))
        D3DXSaveSurfaceToFileA(path.c_str(), kFormats[Format].format, surface, nullptr, &rect);
    }
    // The surface branch returns 1 once a name was found, whether or not the area was written.
    return 1;
  }

  RECT rect{};
  int screenWidth = 0, screenHeight = 0;
  ScreenShotArea(&rect, &screenWidth, &screenHeight);
  Surface* screen = nullptr;
  // A scratch surface in A8R8G8B8, sized to the whole screen, receives the front buffer, which is
  // then cut to the area.
  if (FAILED(Device->CreateOffscreenPlainSurface(screenWidth, screenHeight, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH,
                                                 &screen, nullptr)) ||
      !screen) {
    Norvi::Log("#サーフェイスの作成に失敗しました\n");
    return 0;
  }
  Device->GetFrontBufferData(0, screen);
  D3DXSaveSurfaceToFileA(path.c_str(), kFormats[Format].format, screen, nullptr, &rect);
  screen->Release();
  return 1;
}

void Graphic::ScreenShotArea(RECT* area, int* screenWidth, int* screenHeight) {
  platform::NativeWindow* handle = Window::GetWindowHandle();
  // In full screen the area is the whole screen at the client size, or the back-buffer size when
  // there is no window object.
  if (!Window::GetWindowMode()) {
    // Full screen asks for a mode of the client's size: the front buffer is
    // such a screen, showing the picture as the display shows it (scaled
    // to fill it, as the client area does in windowed mode). A display
    // that had to take a larger mode does not come into it.
    int width = BackBufferWidth, height = BackBufferHeight;
    if (window) {
      width = window->GetClientWidth();
      height = window->GetClientHeight();
    }
    *area = RECT{0, 0, width, height};
    *screenWidth = width;
    *screenHeight = height;
    return;
  }
  // Windowed, the front buffer is the desktop: cut the client area out.
  D3DDISPLAYMODE desktop{};
  // Without a Direct3D object the desktop size stays zero.
  if (Direct3D) Direct3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &desktop);
  *screenWidth = static_cast<int>(desktop.Width);
  *screenHeight = static_cast<int>(desktop.Height);
  int x = 0, y = 0, width = 0, height = 0;
  if (handle) {
    handle->GetClientSize(&width, &height);
    handle->GetPosition(&x, &y);
  }
  *area = RECT{x, y, x + width, y + height};
}
