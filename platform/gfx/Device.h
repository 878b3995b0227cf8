// Our Direct3D-9-like drawing device over OpenGL 3.3 (libepoxy) on an SDL
// window. Objects are reference counted as the engine expects (AddRef and
// Release; the creator holds the first reference).
//
// Threads and the GL context: the device owns one GL context. Every call
// that does GL work makes it current on the calling thread first and waits
// while another thread has it. A thread that does a run of work (the one
// holding the engine's global lock) calls holdContext() to keep it current
// between calls, and releaseIfOwned() when it lets go; a thread that does
// not hold it gets it for one call only. keepContext() ends a hold but
// leaves the context current on the thread (making it current again costs
// round trips to the X server every frame): another thread that asks gets
// it at the keeper's next call or hold's end, or when the keeper waits for
// a platform lock or ends (platform::LetGo). The device object itself is not
// otherwise thread safe: calls are serialised by that hand-over. SDL keeps
// the current context per thread: a thread that used the device and is not
// one of SDL's own calls SDL_TLSCleanup() before it ends.
//
// Pixel conventions: the back buffer and render targets keep row 0 at the
// top; pre-transformed vertices are in D3D9 pixel space (pixel centres on
// integer coordinates). Only the present turns the picture upright for GL.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/gfx/Programs.h"
#include "platform/gfx/Types.h"

namespace plat::gfx {

class Device;
class Texture;

class Unknown {
 public:
  virtual ULONG AddRef();
  virtual ULONG Release();

 protected:
  Unknown() = default;
  virtual ~Unknown() = default;
  virtual void finalRelease() { delete this; }
  std::atomic<ULONG> m_refs{1};
};

// The factory: the desktop's mode and device creation.
class Direct3D : public Unknown {
 public:
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode);
  // Three kinds of attempt: HAL with hardware vertex processing (a GL 3.3
  // core context), HAL with software vertex processing (compatibility
  // profile), REF with software vertex processing (SDL's default
  // attributes). The window must have been created with SDL_WINDOW_OPENGL.
  // On success the context is not left current on the calling thread.
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, SDL_Window* window, DWORD behaviour,
                       D3DPRESENT_PARAMETERS* params, Device** device);
};

// Null unless SDL's video subsystem is up and the version is ours.
Direct3D* Direct3DCreate9(UINT sdkVersion);

// A 2D picture: the back buffer, level 0 of a texture, or a CPU-only
// (scratch) surface. A texture's level shares the texture's reference count.
class Surface : public Unknown {
 public:
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDesc(D3DSURFACE_DESC* desc);
  // Scratch surfaces and levels of managed textures only.
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
  HRESULT UnlockRect();
  // Ours: the picture as 0xAARRGGBB values, row 0 at the top (formats
  // without alpha read 0xFF). Flushes the device's pending drawing first.
  HRESULT readPixels(std::vector<std::uint32_t>& argb);

 private:
  friend class Device;
  friend class Texture;
  enum class Kind { BackBuffer, Level, Scratch };
  Surface(Kind kind, Device* device, Texture* container) : m_kind(kind), m_device(device), m_container(container) {}
  void finalRelease() override;

  Kind m_kind;
  Device* m_device;
  Texture* m_container;  // for Level
  D3DFORMAT m_format = D3DFMT_UNKNOWN;
  D3DPOOL m_pool = D3DPOOL_DEFAULT;
  DWORD m_usage = 0;
  UINT m_width = 0, m_height = 0;
  std::vector<std::uint8_t> m_pixels;  // Scratch: the picture in its D3D layout
  bool m_locked = false;
};

class Texture : public Unknown {
 public:
  HRESULT GetSurfaceLevel(UINT level, Surface** surface);
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc);
  DWORD GetLevelCount() { return 1; }
  // Managed textures only: a CPU copy in the D3D layout, uploaded on unlock.
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
  HRESULT UnlockRect(UINT level);
  // Ours: the bytes the texture holds, its GL storage (a texel of its
  // format per pixel) and a managed texture's CPU copy; its level shares
  // them.
  std::size_t memoryBytes() const;

 private:
  friend class Device;
  friend class Surface;
  Texture(Device* device) : m_device(device), m_level(Surface::Kind::Level, device, this) {}
  ~Texture() override;

  Device* m_device;  // null once the device is gone
  UINT m_width = 0, m_height = 0;
  D3DFORMAT m_format = D3DFMT_UNKNOWN;
  D3DPOOL m_pool = D3DPOOL_MANAGED;
  DWORD m_usage = 0;
  unsigned m_tex = 0, m_fbo = 0;  // GL names; the FBO for render targets
  std::vector<std::uint8_t> m_shadow;  // managed: the picture in its D3D layout
  bool m_opaque = false;  // every texel samples with alpha one
  bool m_locked = false;
  Surface m_level;
};

// The event query: a GL fence.
class Query : public Unknown {
 public:
  HRESULT Issue(DWORD flags);
  // S_FALSE while the GPU has not reached the issue point; S_OK after.
  HRESULT GetData(void* data, DWORD size, DWORD flags);

 private:
  friend class Device;
  Query(Device* device) : m_device(device) {}
  void finalRelease() override;
  Device* m_device;
  void* m_sync = nullptr;  // GLsync
};

class SwapChain : public Unknown {
 public:
  HRESULT GetRasterStatus(D3DRASTER_STATUS* status);

 private:
  friend class Device;
  SwapChain(Device* device) : m_device(device) {}
  void finalRelease() override {}  // owned by the device
  Device* m_device;
};

class Device : public Unknown {
 public:
  HRESULT TestCooperativeLevel();
  // Fails with D3DERR_INVALIDCALL while a default-pool texture, a query or a
  // back-buffer reference is alive. A failed reset leaves the device
  // unusable (draws do nothing, Present fails) until a reset succeeds.
  HRESULT Reset(D3DPRESENT_PARAMETERS* params);
  HRESULT Present(const RECT* source, const RECT* dest, SDL_Window* window, const void* dirty);
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, Surface** surface);
  HRESULT GetSwapChain(UINT swapChain, SwapChain** chain);
  // An emulated 60 Hz display: 525 lines, the last 45 the vertical blank,
  // in which ScanLine reads 0.
  HRESULT GetRasterStatus(UINT swapChain, D3DRASTER_STATUS* status);
  HRESULT GetDeviceCaps(D3DCAPS9* caps);
  HRESULT CreateQuery(D3DQUERYTYPE type, Query** query);
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        Texture** texture, void* shared);
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, Surface** surface,
                                      void* shared);
  // The last presented picture as the display shows it: into an A8R8G8B8
  // scratch surface of the desktop's size, black, the window's client area
  // at its place; in full screen the back buffer, unscaled, at 0,0 (the
  // display of a full-screen device takes the back buffer's size).
  HRESULT GetFrontBufferData(UINT swapChain, Surface* destination);
  HRESULT BeginScene();
  HRESULT EndScene();
  // Inside the viewport only.
  HRESULT Clear(DWORD count, const void* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil);
  // Also resets the viewport to the whole target.
  HRESULT SetRenderTarget(DWORD index, Surface* surface);
  // Pre-transformed drawing is not moved by the viewport; it is clipped to it.
  HRESULT SetViewport(const D3DVIEWPORT9* viewport);
  HRESULT GetViewport(D3DVIEWPORT9* viewport);
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value);
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
  HRESULT SetFVF(DWORD fvf);
  HRESULT SetTexture(DWORD stage, Texture* texture);
  // Batched: consecutive calls with the same state become one GL draw.
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride);

  // Ours. The context hand-over (see the top of this file).
  void holdContext();
  void releaseIfOwned();
  void keepContext();
  // GL draw calls issued since creation (batching makes this smaller than
  // the number of DrawPrimitiveUP calls).
  std::uint64_t drawCallCount() const { return m_drawCalls; }
  // The picture of any surface as 0xAARRGGBB values, row 0 at the top
  // (formats without alpha read 0xFF). Flushes pending drawing first.
  HRESULT readPixels(Surface* surface, std::vector<std::uint32_t>& argb);
  int maxTextureSize() const { return m_maxTextureSize; }

 private:
  friend class Direct3D;
  friend class Texture;
  friend class Surface;
  friend class Query;
  friend class SwapChain;
  class Context;  // the scoped hand-over
  void acquireLocked(std::unique_lock<std::mutex>& lock);
  void settleLocked();
  void endHold(bool keep);
  static void letGo(void* device);

  struct DrawState {
    bool blend = false;
    DWORD src = D3DBLEND_ONE, dst = D3DBLEND_ZERO;
    bool alphaTest = false;
    DWORD alphaRef = 0;
    DWORD alphaFunc = D3DCMP_ALWAYS;
    DWORD cull = D3DCULL_CCW;
    DWORD magFilter = D3DTEXF_POINT, minFilter = D3DTEXF_POINT;
    bool operator==(const DrawState&) const = default;
  };
  // What GL has now, so flushes skip calls that change nothing.
  struct Applied {
    int blend = -1;
    DWORD src = 0, dst = 0;
    int cull = -1;
    unsigned fbo = ~0u, texture = ~0u, sampler = ~0u;
    int targetW = -1, targetH = -1;
    RECT scissor{-1, -1, -1, -1};
    int upperLeft = 0;  // the clip origin: set while drawing straight into the window
    unsigned program = ~0u;
    int alphaWrites = -1;
  };

  Device(Direct3D* d3d, SDL_Window* window);
  void finalRelease() override;

  HRESULT initialise(D3DPRESENT_PARAMETERS* params);
  HRESULT applyParameters(D3DPRESENT_PARAMETERS* params);
  bool createBackBuffer();
  void deleteKeptPicture();
  void payBackBuffer();
  void settleShown();
  void setDefaultState();
  void warmUp();
  void flush();
  bool alphaTestMatters() const;
  // Writes data into the bound buffer of target (the vertex buffer, or the
  // vertex array's index buffer) at its ring's next free byte; offset is
  // then where it went.
  void stream(unsigned target, std::size_t& size, std::size_t& offset, const void* data, std::size_t bytes);
  void stateChanging() {
    if (!m_batch.empty()) flush();
  }
  void applyTarget(unsigned fbo, int w, int h);
  void applyScissor();
  void destroyTexture(Texture* texture);
  void destroyQuery(Query* query);
  bool uploadTexture(Texture* texture);
  HRESULT readSurface(Surface* surface, std::vector<std::uint32_t>& argb);
  // Rows come out top-down: the window's framebuffer (0) is turned over.
  bool readFramebuffer(unsigned fbo, int w, int h, D3DFORMAT format, std::vector<std::uint8_t>& raw);
  bool windowCanHoldBackBuffer(bool* alpha) const;
  // Draws into a window buffer with alpha leave its alpha alone: it stays
  // at one, as an X8R8G8B8 target's reads, so blending is unchanged; the
  // channel is there because a read of it is a plain copy.
  void writeAlpha(bool on);
  std::uint64_t now() const;
  void sleepFor(std::uint64_t ns) const;
  void waitForVblank();
  void targetSize(Surface* surface, int& w, int& h) const;
  unsigned targetFbo(Surface* surface) const;

  Direct3D* m_d3d;
  SDL_Window* m_window;
  void* m_context = nullptr;  // SDL_GLContext

  // Context hand-over.
  std::mutex m_ctxMutex;
  std::condition_variable m_ctxFree;
  std::thread::id m_ctxThread;  // where the context is current; none = released
  int m_ctxDepth = 0;
  bool m_ctxHeld = false;
  bool m_ctxKept = false;  // stays current after its hold and calls end
  int m_ctxWaiters = 0;    // threads waiting for it

  D3DPRESENT_PARAMETERS m_params{};
  bool m_unusable = false;
  bool m_inScene = false;
  bool m_realVsync = false;  // the swap itself waits for the retrace
  int m_maxTextureSize = 0;

  Programs m_programs;
  unsigned m_vao = 0, m_vbo = 0, m_ibo = 0;
  std::size_t m_vboBytes = 0, m_vboOffset = 0;  // the vertex ring's size and next free byte
  std::size_t m_iboBytes = 0, m_iboOffset = 0;  // the same for indices
  unsigned m_samplers[4] = {};  // by (min linear) | (mag linear) << 1
  // Two back buffers take turns: drawing goes to m_bbTex[m_bbDrawn], and
  // Present shows it on the window straight from there and turns to the
  // other one, so the picture on the window stays in its buffer for
  // GetFrontBufferData without a copy a frame. The back buffer still keeps
  // its picture across a present: the buffer turned to owes the shown
  // picture (m_bbOwed) and gets it copied only if it is read or drawn on
  // before a clear of the whole buffer has made the debt moot.
  unsigned m_bbTex[2] = {}, m_bbFbo[2] = {};
  int m_bbDrawn = 0;
  bool m_bbOwed = false;
  // When the back buffer has the window's size and format, drawing goes
  // straight into the window's own framebuffer (upper-left clip origin, so
  // the rasteriser sees exactly what it sees in ours) and Present is the
  // swap; before it the picture is read into m_shownRows (bottom row
  // first: a read is far cheaper than a blit out of the window's buffer)
  // and goes into m_bbTex[0] only when GetFrontBufferData or the back
  // buffer's debt needs it there.
  bool m_direct = false;
  bool m_windowAlpha = false;  // the window's buffer has alpha (kept at one)
  std::size_t m_unsubmitted = 0;  // vertices drawn since the driver was last told to start
  bool m_clipControl = false;  // the context can turn the clip origin
  std::vector<std::uint8_t> m_shownRows;
  bool m_shownPending = false;  // m_shownRows not yet in m_bbTex[0]
  // The picture on the window and how it was placed there (rows top-down).
  struct Shown {
    unsigned tex = 0, fbo = 0;  // GL names; 0 until the first present
    int bw = 0, bh = 0;         // its size
    int dw = 0, dh = 0;         // the drawable it went to
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool bottomUp = false;  // its rows as the window's run
  };
  Shown m_shown;
  unsigned m_keptTex = 0, m_keptFbo = 0;  // a shown buffer a reset replaced, until the next present

  Surface m_backBuffer;
  SwapChain m_swapChain;
  std::atomic<ULONG> m_backBufferRefs{0};

  DrawState m_state;
  Applied m_applied;
  DWORD m_fvf = 0;
  Texture* m_texture = nullptr;
  Surface* m_target;
  D3DVIEWPORT9 m_viewport{};

  // The batch: vertices, and for triangles the indices of their corners
  // (a fan or strip keeps each shared vertex once, so a quad is 4 vertices
  // and 6 indices).
  unsigned m_batchMode = 0;
  std::vector<TLVertex> m_batch;
  std::vector<std::uint16_t> m_indices;
  bool m_batchWhite = true;  // every vertex so far is opaque white
  bool m_batchOpaque = true;  // every vertex so far has alpha 0xFF
  std::uint64_t m_drawCalls = 0;

  std::vector<Texture*> m_textures;  // alive, for the reset check and teardown
  std::vector<Query*> m_queries;
};

}  // namespace plat::gfx
