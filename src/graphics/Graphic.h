// The drawing device and everything drawn with it: device creation and
// screen modes, the 60-per-second frame schedule with its vertical-sync
// modes and frame-rate count, the fixed render states with blend, filter,
// rendering target and viewport, and untextured primitives.
//
// Threads: Initialize on the main thread before the game thread exists;
// ChangeScreenMode (and so every reset) on the main thread under the global
// critical section; frames and drawing on the game thread under the same
// lock. The GL context is held by the game thread from BeginFrame to the end
// of EndFrame; any other call takes it for that call only.
#pragma once

#include <cstdint>

#include "core/Base.h"
#include "platform/gfx/Device.h"
#include "script/util/Geometry.h"

namespace platform {
class NativeWindow;
}

// The vertex of every draw call: pre-transformed, coloured, one texture
// coordinate pair (XYZRHW | DIFFUSE | TEX1).
struct Vertex2D {
  float X, Y, Z, RHW;
  uint32_t Diffuse;  // 0xAARRGGBB
  float U, V;
};
static_assert(sizeof(Vertex2D) == 28, "the device reads 28-byte vertices");

// The drawing parameters of the texture-drawing calls.
struct NRV_TEXPARAM {
  double Angle = 0;  // degrees, clockwise on the screen
  double ScaleX = 1.0;
  double ScaleY = 1.0;
  int Alpha = 255;
  int Color = 0xffffff;
  bool ReverseX = false;
  bool ReverseY = false;
};

class Graphic : public Base {
 public:
  // ORDER VSYNC: values of VSYNCMode.
  enum { VSYNCNone = 0, VSYNCDevice = 1, VSYNCRasterPoll = 2 };
  enum { ColorMode16Bit = 0, ColorMode32Bit = 1 };
  enum { FilterNone = 0, FilterLinear = 1 };
  enum { BlendNormal = 0, BlendAdd = 1, BlendInverseMultiply = 2, BlendMultiply = 3 };

  Graphic();
  ~Graphic();
  Graphic(const Graphic&) = delete;
  Graphic& operator=(const Graphic&) = delete;

  // Device and screen modes.
  bool Initialize();
  static void Destroy(Graphic* graphic) { delete graphic; }
  void ChangeScreenMode();
  void ResetDevice();

  void SetColorMode(int mode) { ColorMode = mode; }
  int GetColorMode() const { return ColorMode; }
  void SetBackBufferSize(int width, int height) {
    BackBufferWidth = width;
    BackBufferHeight = height;
  }
  int GetBackBufferWidth() const { return BackBufferWidth; }
  int GetBackBufferHeight() const { return BackBufferHeight; }
  void SetVSYNCMode(int mode) { VSYNCMode = mode; }
  int GetVSYNCMode() const { return VSYNCMode; }
  void SetVSYNCAutoSelection(bool on) { VSYNCAutoSelection = on; }

  // Frame pacing and the frame rate.
  void SetNextFrameTime(uint32_t time) { NextFrameTime = time; }
  uint32_t GetNextFrameTime() const { return NextFrameTime; }
  void WaitNextFrame();
  bool BeginFrame();
  void EndFrame();
  void SetSkippingFrame(bool skipping) { SkippingFrame = skipping; }
  bool GetSkippingFrame() const { return SkippingFrame; }
  int GetFPS() const { return FPS; }

  // Render states, blend and filter, rendering targets.
  void SetDefaultStates();
  void SetBlendType(int type = BlendNormal);
  void SetFilterType(int type);
  int GetFilterType() const { return FilterType; }
  void SetRenderingTarget(int handle);
  void SetViewport(int x, int y, int width, int height);
  void ClearScreen();

  // Vertex setters: the first vertices of Vertices.
  void SetPointVertex(const norvi::Point2D& p, int alpha, int color);
  void SetLineVertices(const norvi::Point2D& p1, const norvi::Point2D& p2, int alpha, int color);
  void SetTriangleVertices(const norvi::Point2D& p1, const norvi::Point2D& p2, const norvi::Point2D& p3,
                           int alpha, int color);
  void SetBoxVertices(const norvi::Point2D& p1, const norvi::Point2D& p2, const norvi::Point2D& p3,
                      const norvi::Point2D& p4, int alpha, int color);
  void SetQuadVertices(const norvi::Point2D& p1, const norvi::Point2D& p2, const norvi::Point2D& p3,
                       const norvi::Point2D& p4, const norvi::TexBox& uv, int alpha, int color);

  // Primitives.
  void DrawPoint(const norvi::Point2D& point, int Alpha = 255, int Color = 0xffffff);
  void DrawLine(const norvi::Line2D& line, int Alpha = 255, int Color = 0xffffff);
  void DrawTriangle(const norvi::Triangle2D& triangle, int Alpha = 255, int Color = 0xffffff, bool Filled = true);
  void DrawBox(const norvi::Box2D& box, int Alpha = 255, int Color = 0xffffff, bool Filled = true);
  void DrawCircle(const norvi::Circle& circle, int Alpha = 255, int Color = 0xffffff, bool Filled = true,
                  int Side = 30);
  void DrawOval(const norvi::Oval& oval, double Angle = 0, int Alpha = 255, int Color = 0xffffff,
                bool Filled = true, int Side = 30);

  // Textured quads. True when a quad was drawn or a negative handle asked
  // for nothing; false (after the run-time error) for an empty slot.
  bool DrawTexture(const norvi::Point2D& position, int texture, int character, NRV_TEXPARAM param);
  bool DrawTexture2(const norvi::Point2D& position, int texture, const norvi::TexBox& area, NRV_TEXPARAM param);
  bool DrawTexture3(const norvi::Point2D& position, int texture, const norvi::Box2D& box, NRV_TEXPARAM param);
  bool DrawCharacterQuad(const norvi::Point2D& position, int texture, int character, double angle, double scaleX,
                         double scaleY, int alpha, int color, bool reverseX, bool reverseY);
  bool DrawAreaQuad(const norvi::Point2D& position, int texture, const norvi::TexBox& area, double angle,
                    double scaleX, double scaleY, int alpha, int color, bool reverseX, bool reverseY);
  bool DrawPixelAreaQuad(const norvi::Point2D& position, int texture, const norvi::Box2D& box, double angle,
                         double scaleX, double scaleY, int alpha, int color, bool reverseX, bool reverseY);

  // Saves the last presented frame (SurfaceHandle < 0) or a character of a
  // writable texture as "ScreenShot\ss%02d" in BMP (0), PNG (1) or JPEG (2),
  // the first free number. 1 when the picture went to the image writer.
  int SaveScreenShot(int SurfaceHandle = -1, int CharaHandle = 0, int Format = 0);

  // For the texture manager and texture drawing.
  plat::gfx::Device* GetDevice() const { return Device; }
  plat::gfx::Surface* GetBackBuffer() const { return BackBuffer; }
  plat::gfx::Query* GetQuery() const { return Query; }
  const plat::gfx::D3DPRESENT_PARAMETERS& GetPresentParameters() const { return PresentParameters; }
  int GetCurrentTexture() const { return CurrentTexture; }
  // Forgets the bound texture and unbinds stage 0.
  void UnbindTexture();

 private:
  void BuildPresentParameters();
  // The event query of mode 1. True when its failure switched the mode and
  // the device must be reset for the new presentation interval.
  bool CreateVSYNCQuery();
  void LogVSYNCMode();
  void ApplyCursorRule();
  // Takes the screen in the mode the present parameters ask for: the
  // window's client size at their refresh rate, or the display's nearest
  // mode, logged.
  void EnterFullScreen(platform::NativeWindow* handle);
  // The picture a screenshot of the screen cuts: where the client area
  // lies in the front buffer's copy, and that copy's size.
  void ScreenShotArea(plat::gfx::RECT* area, int* screenWidth, int* screenHeight);
  void DrawSegments(double x, double y, double rx, double ry, double angle, int alpha, int color, bool filled,
                    int side);
  void Draw(plat::gfx::D3DPRIMITIVETYPE type, unsigned count);
  // Binds the slot's texture unless it is bound already; false for an
  // empty slot.
  bool BindTexture(int texture);
  // Corners about the anchor: turned, moved to the position, drawn.
  void DrawQuad(norvi::Point2D corners[4], const norvi::Point2D& position, norvi::TexBox area, double angle,
                int alpha, int color, bool reverseX, bool reverseY);

  // ORDER FIELDS
  plat::gfx::Direct3D* Direct3D = nullptr;
  plat::gfx::Device* Device = nullptr;
  plat::gfx::Surface* BackBuffer = nullptr;  // rendering target -1; one reference while usable
  plat::gfx::D3DDISPLAYMODE DisplayMode{};
  plat::gfx::D3DPRESENT_PARAMETERS PresentParameters{};
  Vertex2D Vertices[4]{};
  plat::gfx::Query* Query = nullptr;  // mode 1 only
  int ColorMode = ColorMode32Bit;
  int BackBufferWidth = 640, BackBufferHeight = 480;
  int CurrentTexture = -1;
  int FilterType = FilterLinear;
  int VSYNCMode = VSYNCDevice;
  bool VSYNCAutoSelection = true;
  bool SkippingFrame = false;
  uint32_t NextFrameTime;
  int FPS = 0;
  int FrameCount = 0;
  uint32_t LastFPSTime;
  uint32_t FPSElapsed = 0;
};
