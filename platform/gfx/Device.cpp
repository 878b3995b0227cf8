/*
 * Runs a subset of Direct3D 9 device calls on OpenGL 3.3. Setters record state, DrawPrimitiveUP
 * gathers pre-transformed vertices into a CPU batch, and flush() applies the state, streams the
 * batch and draws it. The context is current only while a Context guard, hold or keep lasts, and
 * it passes between threads under a mutex. The back buffer is either the window's own framebuffer
 * (direct) or two textures taken in turns; Present shows it and keeps the shown picture for later
 * draws and for GetFrontBufferData. m_applied caches bound GL state, so code that binds GL objects
 * itself must update it or set it to ~0u.
 */
#include "platform/gfx/Device.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/gfx/Formats.h"
#include "platform/gfx/Hooks.h"
#include "platform/lock.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace plat::gfx {

namespace {

// The only vertex layout SetFVF and DrawPrimitiveUP accept, and the attribute setup in initialise
// follows it: position as 4 floats, colour at byte 16, one texture coordinate pair at byte 20.
constexpr DWORD OUR_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr std::size_t BATCH_RESERVE = 16384;  // vertices; grows once if a frame needs more
// The limit also keeps 16-bit indices in range: a batch never holds more than 65536 vertices, so
// its highest index is 65535.
constexpr std::size_t BATCH_LIMIT = 65536;    // flush before a batch grows past this
// Vertices after which the driver is told to start on what it has: a
// software rasteriser then works on them while the frame goes on.
constexpr std::size_t SUBMIT_AFTER = 8192;

// The emulated display: 60 Hz, 525 lines, the last 45 of them the blank.
constexpr std::uint64_t FRAME_NS = 1000000000ull / 60;
// With these, waitForVblank and GetRasterStatus put the blank in the last 45/525 of each
// 16,666,666 ns frame, from 15,238,094 ns on.
constexpr std::uint64_t LINES = 525, VISIBLE_LINES = 480;

// Allocations the GL driver makes inside the calls it wraps are left out of
// the leak report of sanitizer builds.
struct DriverAllocations {
#if defined(__SANITIZE_ADDRESS__)
  // Leak detection stays off for the calling thread from construction to destruction, so a guard
  // must enclose exactly the driver calls it covers.
  DriverAllocations() { __lsan_disable(); }
  ~DriverAllocations() { __lsan_enable(); }
#else
  DriverAllocations() {}  // user-provided, so a guard is never an unused variable
#endif
};

// A value the engine never passes: report it, stop a debug build, refuse.
HRESULT refuse(const char* what) {
  std::fprintf(stderr, "gfx: unsupported call or value: %s\n", what);
  // Without NDEBUG the assert stops here; otherwise the caller gets the same error as for any
  // other invalid call.
  assert(!"unsupported device call or value");
  return D3DERR_INVALIDCALL;
}

// Points and lines move 1/128 of a pixel further than the half pixel
// between D3D9's pixel centres and GL's (uBias): that breaks the exact ties
// they meet at pixel edges towards the pixel the engine means (a point at
// (10, 2) lights pixel (10, 2)). Triangles get no bias: their edges meet no
// such ties, and a shift would blur a texture drawn 1:1 with linear
// filtering.
const float LINE_BIAS = 1.0f / 128.0f;

// Maps the blend values SetRenderState lets through (ZERO to INVSRCALPHA). Every other value in
// that range has its own case, so only INVSRCALPHA reaches the default branch.
GLenum blendFactor(DWORD b) {
  switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    default: return GL_ONE_MINUS_SRC_ALPHA;
  }
}

// Monotonic nanoseconds, so frame pacing ignores wall-clock changes; Device::now uses this unless
// a Faults table supplies its own clock.
std::uint64_t steadyNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// These are the four formats createBackBuffer can make; applyParameters refuses any other,
// including a desktop format forced by a Faults table.
bool knownBackBufferFormat(D3DFORMAT f) {
  return f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8 || f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5;
}

}  // namespace

// ---- the context hand-over ----------------------------------------------

class Device::Context {
 public:
  // Re-entrant: a thread that already owns the context only deepens m_ctxDepth, so a guarded
  // method can call flush() or readSurface, which take guards of their own. Any other thread
  // blocks until the owner settles.
  explicit Context(Device& d) : m_d(d) {
    std::unique_lock lock(d.m_ctxMutex);
    if (d.m_ctxThread == std::this_thread::get_id()) {
      ++d.m_ctxDepth;
      return;
    }
    d.acquireLocked(lock);
    // Reached only by a thread that did not own the context; after the wait, this guard is its
    // only one.
    d.m_ctxDepth = 1;
  }
  ~Context() {
    std::unique_lock lock(m_d.m_ctxMutex);
    // Only the outermost guard settles; whether the context is then given up depends on holds,
    // keeps and waiters.
    if (--m_d.m_ctxDepth == 0) m_d.settleLocked();
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

 private:
  Device& m_d;
};

// Called with m_ctxMutex held; the wait releases the mutex until no thread owns the context.
// m_ctxWaiters counts the threads in this wait, which is what lets settleLocked give up a kept
// context for them.
void Device::acquireLocked(std::unique_lock<std::mutex>& lock) {
  ++m_ctxWaiters;
  m_ctxFree.wait(lock, [&] { return m_ctxThread == std::thread::id(); });
  --m_ctxWaiters;
  SDL_GL_MakeCurrent(m_window, m_context);
  m_ctxThread = std::this_thread::get_id();
  m_ctxDepth = 0;
  // A new owner starts with no guard depth and no keep; callers set the depth or the hold
  // themselves.
  m_ctxKept = false;
}

// After a hold or a call ends: a context nobody uses goes back, unless its
// thread keeps it and nobody waits for it.
void Device::settleLocked() {
  // The context stays while a guard is open or a hold lasts, and while it is kept with no thread
  // waiting. For example, a kept context with one waiter is given up here.
  if (m_ctxDepth > 0 || m_ctxHeld || (m_ctxKept && m_ctxWaiters == 0)) return;
  // A pending batch stays on the CPU; whoever takes the context next draws
  // it before anything that depends on it.
  SDL_GL_MakeCurrent(m_window, nullptr);
  m_ctxThread = std::thread::id();
  m_ctxKept = false;
  // Every waiter wakes; the predicate in acquireLocked lets one of them take ownership and sends
  // the rest back to waiting.
  m_ctxFree.notify_all();
}

// Keeps the context with the calling thread across calls until keepContext or releaseIfOwned;
// taking it may block just as a guard does.
void Device::holdContext() {
  std::unique_lock lock(m_ctxMutex);
  if (m_ctxThread != std::this_thread::get_id()) acquireLocked(lock);
  m_ctxHeld = true;
}

void Device::keepContext() { endHold(true); }
void Device::releaseIfOwned() { endHold(false); }

// Does nothing on a thread that does not own the context. keep=true lets the thread keep the
// context after the hold as long as nobody waits; keep=false gives it back at once unless a guard
// is open.
void Device::endHold(bool keep) {
  std::unique_lock lock(m_ctxMutex);
  if (m_ctxThread != std::this_thread::get_id()) return;
  m_ctxHeld = false;
  m_ctxKept = keep;
  settleLocked();
}

// platform::LetGo: the thread is about to wait for a lock or to end.
void Device::letGo(void* device) {
  auto* d = static_cast<Device*>(device);
  std::unique_lock lock(d->m_ctxMutex);
  if (d->m_ctxThread != std::this_thread::get_id() || !d->m_ctxKept) return;
  d->m_ctxKept = false;
  d->settleLocked();
}

// ---- reference counting --------------------------------------------------

ULONG Unknown::AddRef() { return ++m_refs; }

// The call that drops the count to zero runs finalRelease; the returned count is read before that,
// because the object may be gone afterwards.
ULONG Unknown::Release() {
  ULONG n = --m_refs;
  if (n == 0) finalRelease();
  return n;
}

// A level shares its container's count, so holding the level keeps the texture alive. The back
// buffer counts on the device, where Reset and finalRelease check the count.
ULONG Surface::AddRef() {
  switch (m_kind) {
    case Kind::Level: return m_container->AddRef();
    case Kind::BackBuffer: return ++m_device->m_backBufferRefs;
    default: return Unknown::AddRef();
  }
}

ULONG Surface::Release() {
  switch (m_kind) {
    case Kind::Level: return m_container->Release();
    case Kind::BackBuffer: {
      ULONG n = m_device->m_backBufferRefs.load();
      if (n == 0) return 0;  // the device's own reference is not the caller's to drop
      return --m_device->m_backBufferRefs;
    }
    default: return Unknown::Release();
  }
}

// Levels and the back buffer are members of a Texture or a Device and end with them; only scratch
// surfaces are allocated on their own, so only they delete themselves.
void Surface::finalRelease() {
  if (m_kind == Kind::Scratch) delete this;
}

// ---- factory ----------------------------------------------------------------

namespace hooks {
// Null means no overrides are in force.
std::atomic<Faults*> faults{nullptr};
}  // namespace hooks

namespace {
// An acquire load: a table pointer stored with release order is seen with the fields written
// before that store.
hooks::Faults* faults() { return hooks::faults.load(std::memory_order_acquire); }
}  // namespace

// Returns null when the SDK version differs or SDL's video subsystem is not initialised, since
// devices need SDL windows and GL contexts.
Direct3D* Direct3DCreate9(UINT sdkVersion) {
  if (sdkVersion != D3D_SDK_VERSION || !SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
  return new (std::nothrow) Direct3D();
}

// Reports the desktop mode of display 0; only the default adapter is accepted.
HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
  if (adapter != D3DADAPTER_DEFAULT || !mode) return refuse("GetAdapterDisplayMode adapter");
  SDL_DisplayMode dm;
  if (SDL_GetDesktopDisplayMode(0, &dm) != 0) return D3DERR_NOTAVAILABLE;
  mode->Width = static_cast<UINT>(dm.w);
  mode->Height = static_cast<UINT>(dm.h);
  mode->RefreshRate = static_cast<UINT>(dm.refresh_rate);
  // A format forced by a Faults table wins; otherwise the 16-bit desktop formats map to their D3D
  // names and anything else reads as X8R8G8B8.
  if (const hooks::Faults* f = faults(); f && f->desktopFormat != D3DFMT_UNKNOWN)
    mode->Format = f->desktopFormat;
  else if (dm.format == SDL_PIXELFORMAT_RGB565)
    mode->Format = D3DFMT_R5G6B5;
  else if (dm.format == SDL_PIXELFORMAT_RGB555)
    mode->Format = D3DFMT_X1R5G5B5;
  else
    mode->Format = D3DFMT_X8R8G8B8;
  return D3D_OK;
}

// A null window falls back to params->hDeviceWindow. Each accepted pair of type and behaviour
// picks an attempt: 0 asks for a core 3.3 context, 1 for a compatibility 3.3 one, and 2 for SDL's
// default attributes. Every attempt still needs GL 3.3 once the context exists.
HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, SDL_Window* window, DWORD behaviour,
                               D3DPRESENT_PARAMETERS* params, Device** device) {
  if (!device || !params) return D3DERR_INVALIDCALL;
  *device = nullptr;
  if (adapter != D3DADAPTER_DEFAULT) return refuse("CreateDevice adapter");
  if (!window) window = params->hDeviceWindow;
  if (!window) return D3DERR_INVALIDCALL;
  int attempt;
  if (type == D3DDEVTYPE_HAL && behaviour == D3DCREATE_HARDWARE_VERTEXPROCESSING)
    attempt = 0;
  else if (type == D3DDEVTYPE_HAL && behaviour == D3DCREATE_SOFTWARE_VERTEXPROCESSING)
    attempt = 1;
  else if (type == D3DDEVTYPE_REF && behaviour == D3DCREATE_SOFTWARE_VERTEXPROCESSING)
    attempt = 2;
  else
    return refuse("CreateDevice type or behaviour");
  // failCreateDevice holds one bit per attempt: a value of 3 fails both HAL attempts and leaves
  // the reference attempt.
  if (const hooks::Faults* f = faults(); f && (f->failCreateDevice & (1u << attempt))) return D3DERR_NOTAVAILABLE;
  if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL)) return D3DERR_INVALIDCALL;

  // Resetting clears any profile and version set by an earlier attempt, so the third attempt takes
  // whatever context the driver gives by default.
  if (attempt == 2) {
    SDL_GL_ResetAttributes();
  } else {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK,
                        attempt == 0 ? SDL_GL_CONTEXT_PROFILE_CORE : SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  }
  // All drawing goes to our own framebuffer; the window's needs only colour.
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) {
    std::fprintf(stderr, "gfx: no GL context: %s\n", SDL_GetError());
    return D3DERR_NOTAVAILABLE;
  }
  // epoxy reports versions as major*10+minor, so 33 means GL 3.3, which the vertex arrays, sampler
  // objects and base-vertex draws used here need.
  if (epoxy_gl_version() < 33) {
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(context);
    return D3DERR_NOTAVAILABLE;
  }
  // SDL_GL_CreateContext leaves the new context current on this thread, and initialise relies on
  // that.
  Device* d = new (std::nothrow) Device(this, window);
  if (!d) {
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(context);
    return E_OUTOFMEMORY;
  }
  d->m_context = context;
  // The creating thread owns the context at depth 1 during initialise, so guards opened inside it
  // nest instead of waiting.
  d->m_ctxThread = std::this_thread::get_id();
  d->m_ctxDepth = 1;
  HRESULT hr = d->initialise(params);
  if (FAILED(hr)) {
    // finalRelease deletes the GL objects made so far, the context and the Direct3D reference, and
    // then frees the device.
    d->finalRelease();
    return hr;
  }
  {
    // Gives the context back, so that the first call on any thread can take it.
    std::unique_lock lock(d->m_ctxMutex);
    d->m_ctxDepth = 0;
    SDL_GL_MakeCurrent(window, nullptr);
    d->m_ctxThread = std::thread::id();
  }
  *device = d;
  return D3D_OK;
}

// ---- device life ----------------------------------------------------------

Device::Device(Direct3D* d3d, SDL_Window* window)
    : m_d3d(d3d),
      m_window(window),
      m_backBuffer(Surface::Kind::BackBuffer, this, nullptr),
      m_swapChain(this),
      m_target(&m_backBuffer) {
  // Each device holds a reference on its Direct3D object, dropped in finalRelease, and registers
  // letGo so a thread about to block gives up a context it keeps.
  m_d3d->AddRef();
  platform::AddLetGoHook(&Device::letGo, this);
}

// Runs with the context current on the creating thread. The order matters: buffers and samplers
// exist before applyParameters sizes the back buffer, createBackBuffer needs m_params, and warmUp
// needs both the back buffer and the default state.
HRESULT Device::initialise(D3DPRESENT_PARAMETERS* params) {
  // This limit caps back-buffer sizes in applyParameters and texture sizes in CreateTexture.
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m_maxTextureSize);
  // Only with clip control can the window's framebuffer be drawn to directly (see
  // windowCanHoldBackBuffer and applyTarget).
  m_clipControl = epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control");

  glGenVertexArrays(1, &m_vao);
  glBindVertexArray(m_vao);
  glGenBuffers(1, &m_vbo);
  glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
  // The starting sizes match the CPU reserves; stream grows a buffer when a single batch needs
  // more.
  m_vboBytes = BATCH_RESERVE * sizeof(TLVertex);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m_vboBytes), nullptr, GL_STREAM_DRAW);
  glGenBuffers(1, &m_ibo);
  // The element-buffer binding belongs to the vertex array, so it stays bound while the array
  // does; stream writes to whichever buffers are bound and never rebinds them.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_ibo);  // kept by the vertex array
  m_iboBytes = BATCH_RESERVE * 3 / 2 * sizeof(std::uint16_t);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(m_iboBytes), nullptr, GL_STREAM_DRAW);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(TLVertex), reinterpret_cast<void*>(0));
  // D3DCOLOR's bytes are B, G, R, A in memory.
  glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(TLVertex), reinterpret_cast<void*>(16));
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(TLVertex), reinterpret_cast<void*>(20));

  // Four samplers cover each pair of filters, with the same index flush computes from m_state: bit
  // 0 selects linear minification and bit 1 linear magnification. All of them wrap, the only
  // address mode SetSamplerState accepts.
  glGenSamplers(4, m_samplers);
  for (int i = 0; i < 4; ++i) {
    glSamplerParameteri(m_samplers[i], GL_TEXTURE_WRAP_S, GL_REPEAT);
    glSamplerParameteri(m_samplers[i], GL_TEXTURE_WRAP_T, GL_REPEAT);
    glSamplerParameteri(m_samplers[i], GL_TEXTURE_MIN_FILTER, (i & 1) ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(m_samplers[i], GL_TEXTURE_MAG_FILTER, (i & 2) ? GL_LINEAR : GL_NEAREST);
  }

  // D3D9's defaults where GL's differ: no dithering, no depth. Screen y
  // runs down our framebuffers' rows, so a clockwise shape on the screen has
  // GL's counter-clockwise (front) winding.
  glDisable(GL_DITHER);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_SCISSOR_TEST);
  glFrontFace(GL_CCW);
  glBlendEquation(GL_FUNC_ADD);
  glActiveTexture(GL_TEXTURE0);
  // Rows of any width are packed tightly in shadows, scratch pixels and reads: a row of 3 two-byte
  // texels is 6 bytes, not padded to 8.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

  // Reserved so that a batch of up to BATCH_RESERVE vertices grows without reallocating.
  m_batch.reserve(BATCH_RESERVE);
  m_indices.reserve(BATCH_RESERVE * 3 / 2);
  m_textures.reserve(256);
  m_queries.reserve(4);

  // applyParameters writes defaults for size, format and count back into the caller's structure.
  HRESULT hr = applyParameters(params);
  if (FAILED(hr)) return hr;
  if (!createBackBuffer()) return D3DERR_NOTAVAILABLE;
  setDefaultState();
  warmUp();
  return D3D_OK;
}

// A software GL (llvmpipe) generates machine code for each new combination
// of shader and state the first time a draw or a read meets it, tens of
// milliseconds each: pay that now for what a game's first frames meet with
// the engine's usual states (boxes and lines untextured, an A8R8G8B8 sprite
// texture filtered linearly, normal alpha blending) and for the read that
// keeps the shown picture, instead of inside the first frame. The draws
// are degenerate and the read goes nowhere, so no pixel changes.
void Device::warmUp() {
  // Only a direct back buffer is warmed up, because the read below goes into m_shownRows, which
  // createBackBuffer sizes only in that case.
  if (!m_direct) return;
  Texture* texture = nullptr;
  if (FAILED(CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr))) return;
  // State is saved and restored by plain assignment, without stateChanging; that is why every draw
  // below is flushed at once, so that no batch is left carrying these states.
  const DrawState before = m_state;
  m_state.blend = true;
  m_state.src = D3DBLEND_SRCALPHA;
  m_state.dst = D3DBLEND_INVSRCALPHA;
  m_state.alphaTest = true;
  m_state.alphaFunc = D3DCMP_GREATEREQUAL;
  m_state.alphaRef = 1;
  m_state.magFilter = m_state.minFilter = D3DTEXF_LINEAR;
  // Four copies of one point off the target: the fan's two triangles have no area and the line has
  // no length, so nothing is rasterised.
  const TLVertex point{-8.0f, -8.0f, 0.0f, 1.0f, 0xFFFFFFFFu, 0.0f, 0.0f};
  const TLVertex corners[4] = {point, point, point, point};
  // DrawPrimitiveUP refuses to draw without the vertex format; it is reset to 0 below, so the
  // caller must still call SetFVF.
  m_fvf = OUR_FVF;
  // The first pass is untextured and draws a fan and a line list; the second uses the 1x1 texture
  // and draws the fan only.
  for (Texture* t : {static_cast<Texture*>(nullptr), texture}) {
    m_texture = t;
    DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, corners, sizeof(TLVertex));
    flush();
    if (!t) {
      DrawPrimitiveUP(D3DPT_LINELIST, 1, corners, sizeof(TLVertex));
      flush();
    }
  }
  m_texture = nullptr;
  texture->Release();
  m_state = before;
  m_fvf = 0;
  // The read as Present makes it: a small one may take another path.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadPixels(0, 0, static_cast<GLsizei>(m_params.BackBufferWidth), static_cast<GLsizei>(m_params.BackBufferHeight),
               GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, m_shownRows.data());
  // Puts back the read binding that a later GL_FRAMEBUFFER bind would have set; ~0u in the cache
  // means unknown and falls back to 0.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_applied.fbo == ~0u ? 0 : m_applied.fbo);
  m_drawCalls = 0;  // the count is of the caller's drawing
}

// Runs once the count reaches zero. The GL work happens under a guard; the context is deleted
// after that guard closes, under the mutex, and only then is the hook removed and the device
// freed.
void Device::finalRelease() {
  {
    Context ctx(*this);
    flush();
    assert(m_backBufferRefs == 0 && "back buffer still referenced at device release");
    // Objects the caller still holds lose their GL names here and become
    // inert, so releasing them later touches no dead context.
    for (Texture* t : m_textures) {
      if (t->m_fbo) glDeleteFramebuffers(1, &t->m_fbo);
      if (t->m_tex) glDeleteTextures(1, &t->m_tex);
      t->m_fbo = t->m_tex = 0;
      // Texture destructors and Surface::readPixels test m_device, so clearing it is what leaves
      // these objects inert.
      t->m_device = nullptr;
    }
    m_textures.clear();
    for (Query* q : m_queries) {
      if (q->m_sync) glDeleteSync(static_cast<GLsync>(q->m_sync));
      q->m_sync = nullptr;
      // Query::Issue and GetData then return D3DERR_DEVICELOST.
      q->m_device = nullptr;
    }
    m_queries.clear();
    m_programs.release();
    if (m_vbo) glDeleteBuffers(1, &m_vbo);
    if (m_ibo) glDeleteBuffers(1, &m_ibo);
    if (m_vao) glDeleteVertexArrays(1, &m_vao);
    if (m_samplers[0]) glDeleteSamplers(4, m_samplers);
    glDeleteFramebuffers(2, m_bbFbo);
    glDeleteTextures(2, m_bbTex);
    deleteKeptPicture();
    // Cleared so that a hold or keep the caller left open does not stop the guard's close from
    // settling.
    m_ctxHeld = false;
    m_ctxKept = false;
  }
  {
    std::unique_lock lock(m_ctxMutex);
    SDL_GL_MakeCurrent(m_window, nullptr);
    SDL_GL_DeleteContext(m_context);
    // The owner id is cleared so that no later guard takes itself to own the deleted context.
    m_ctxThread = std::thread::id();
  }
  platform::RemoveLetGoHook(&Device::letGo, this);
  m_d3d->Release();
  delete this;
}

// Checks the supported subset, fills defaults into the caller's structure and copies it into
// m_params; the back buffer's description comes from the result. It makes no GL objects;
// createBackBuffer does that.
HRESULT Device::applyParameters(D3DPRESENT_PARAMETERS* pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  if (pp->MultiSampleType != D3DMULTISAMPLE_NONE) return refuse("multisampling");
  if (pp->BackBufferCount > 1) return refuse("more than one back buffer");
  // Accepts DISCARD, FLIP and COPY, the values between the two bounds.
  if (pp->SwapEffect < D3DSWAPEFFECT_DISCARD || pp->SwapEffect > D3DSWAPEFFECT_COPY) return refuse("swap effect");
  if (pp->hDeviceWindow && pp->hDeviceWindow != m_window) return refuse("another window");
  if (pp->PresentationInterval != D3DPRESENT_INTERVAL_DEFAULT && pp->PresentationInterval != D3DPRESENT_INTERVAL_ONE &&
      pp->PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE)
    return refuse("presentation interval");
  // Only windowed mode may take the desktop's format.
  if (pp->BackBufferFormat == D3DFMT_UNKNOWN) {
    if (!pp->Windowed) return refuse("full screen without a back-buffer format");
    D3DDISPLAYMODE mode;
    if (FAILED(m_d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode))) return D3DERR_NOTAVAILABLE;
    pp->BackBufferFormat = mode.Format;
  }
  if (!knownBackBufferFormat(pp->BackBufferFormat)) return refuse("back-buffer format");
  // A zero width or height takes the window's drawable size, at least 1: a 0x0 drawable
  // (minimised) still gives a 1x1 back buffer.
  if (pp->BackBufferWidth == 0 || pp->BackBufferHeight == 0) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(m_window, &w, &h);
    if (pp->BackBufferWidth == 0) pp->BackBufferWidth = static_cast<UINT>(std::max(w, 1));
    if (pp->BackBufferHeight == 0) pp->BackBufferHeight = static_cast<UINT>(std::max(h, 1));
  }
  if (pp->BackBufferWidth > static_cast<UINT>(m_maxTextureSize) ||
      pp->BackBufferHeight > static_cast<UINT>(m_maxTextureSize))
    return D3DERR_NOTAVAILABLE;
  if (pp->BackBufferCount == 0) pp->BackBufferCount = 1;
  m_params = *pp;
  m_params.hDeviceWindow = m_window;
  m_backBuffer.m_format = m_params.BackBufferFormat;
  m_backBuffer.m_width = m_params.BackBufferWidth;
  m_backBuffer.m_height = m_params.BackBufferHeight;
  m_backBuffer.m_usage = D3DUSAGE_RENDERTARGET;
  m_backBuffer.m_pool = D3DPOOL_DEFAULT;

  // m_realVsync is true only when waiting is wanted and the driver accepted interval 1; Present
  // then lets a swap of 2 ms or more pace the frames.
  bool wait = m_params.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE;
  m_realVsync = SDL_GL_SetSwapInterval(wait ? 1 : 0) == 0 && wait;
  return D3D_OK;
}

// Rebuilds both back-buffer textures and framebuffers at m_params' size and decides direct mode.
// In direct mode buffer 0 holds the copy of the shown picture; otherwise buffers 0 and 1 take
// turns, and m_bbDrawn is the one drawn to. Returns false only when a framebuffer is incomplete.
bool Device::createBackBuffer() {
  // The window keeps showing the last picture until the next present; so
  // does GetFrontBufferData, from the buffer that holds it.
  settleShown();
  // The buffer that holds the shown picture moves to the kept slot instead of being deleted, and
  // its slot is zeroed so the deletes below skip it; the next Present deletes it.
  for (int i = 0; i < 2; ++i) {
    if (m_bbTex[i] && m_bbTex[i] == m_shown.tex) {
      deleteKeptPicture();
      m_keptTex = m_bbTex[i];
      m_keptFbo = m_bbFbo[i];
      m_bbTex[i] = m_bbFbo[i] = 0;
    }
  }
  // GL ignores names of 0, so both a first creation and zeroed slots pass through.
  glDeleteFramebuffers(2, m_bbFbo);
  glDeleteTextures(2, m_bbTex);
  const FormatInfo* fi = formatInfo(m_params.BackBufferFormat);
  int w = static_cast<int>(m_params.BackBufferWidth), h = static_cast<int>(m_params.BackBufferHeight);
  glGenTextures(2, m_bbTex);
  glGenFramebuffers(2, m_bbFbo);
  // Alpha writes must be on for the clears below to store alpha one.
  writeAlpha(true);
  bool complete = true;
  for (int i = 0; i < 2; ++i) {
    glBindTexture(GL_TEXTURE_2D, m_bbTex[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(fi->internal), w, h, 0, fi->glFormat, fi->glType, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, m_bbFbo[i]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_bbTex[i], 0);
    // An incomplete buffer is left uncleared and makes the function return false and refuse direct
    // mode; the loop still tries the other buffer.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      complete = false;
      continue;
    }
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
  }
  m_bbDrawn = 0;
  m_bbOwed = false;
  // The cache is rebuilt to match what this function left bound: buffer 1's framebuffer and
  // texture, with alpha writes on.
  m_applied = Applied{};
  m_applied.fbo = m_bbFbo[1];
  m_applied.texture = m_bbTex[1];
  m_applied.alphaWrites = 1;
  if (m_clipControl) glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  // Direct mode needs both framebuffers complete and a window buffer that can hold the back buffer
  // as it is; m_windowAlpha ends up true only in direct mode with an 8-bit window alpha.
  m_direct = complete && windowCanHoldBackBuffer(&m_windowAlpha);
  m_windowAlpha = m_windowAlpha && m_direct;
  if (m_direct) {
    // 4 bytes per pixel, as Present reads BGRA; a 640x480 back buffer takes 1,228,800 bytes.
    m_shownRows.resize(static_cast<std::size_t>(w) * h * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    m_applied.fbo = 0;
  }
  return complete;
}

// Direct mode needs clip control (to draw top-down into the bottom-up window), an X8R8G8B8 back
// buffer of exactly the drawable's size, and a window buffer with 8 bits per colour and 0 or 8
// alpha bits.
bool Device::windowCanHoldBackBuffer(bool* alpha) const {
  *alpha = false;
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(m_window, &dw, &dh);
  if (!m_clipControl || m_params.BackBufferFormat != D3DFMT_X8R8G8B8) return false;
  if (dw != static_cast<int>(m_params.BackBufferWidth) || dh != static_cast<int>(m_params.BackBufferHeight))
    return false;
  // Exactly 8 bits of red, green and blue; an alpha channel, if any, is
  // kept at one (see writeAlpha).
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  GLint buffer = GL_NONE;
  glGetIntegerv(GL_DRAW_BUFFER, &buffer);
  // For attachment queries the default framebuffer names its colour buffers GL_BACK_LEFT and
  // GL_FRONT_LEFT, not GL_BACK and GL_FRONT.
  GLenum attachment = buffer == GL_BACK ? GL_BACK_LEFT : buffer == GL_FRONT ? GL_FRONT_LEFT : static_cast<GLenum>(buffer);
  GLint bits[4] = {};
  const GLenum names[4] = {GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE,
                           GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE};
  for (int i = 0; i < 4; ++i) glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, names[i], &bits[i]);
  glBindFramebuffer(GL_FRAMEBUFFER, m_applied.fbo);
  // glGetError also reports errors left by earlier calls, so any pending error refuses direct
  // mode.
  bool ok = glGetError() == GL_NO_ERROR && bits[0] == 8 && bits[1] == 8 && bits[2] == 8 &&
            (bits[3] == 0 || bits[3] == 8);
  *alpha = ok && bits[3] == 8;
  return ok;
}

// Runs before anything draws to or reads the back buffer after a Present. It puts the shown
// picture back into the buffer being drawn, so a frame that does not clear everything draws over
// the last picture.
void Device::payBackBuffer() {
  if (!m_bbOwed) return;
  m_bbOwed = false;
  int w = static_cast<int>(m_backBuffer.m_width), h = static_cast<int>(m_backBuffer.m_height);
  glDisable(GL_SCISSOR_TEST);
  writeAlpha(true);  // the kept picture's alpha is one
  if (m_direct) {
    // The kept picture back into the window's buffer; both bottom row first.
    settleShown();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_bbFbo[0]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  } else {
    // m_bbDrawn ^ 1 is the buffer Present just showed, because Present switches m_bbDrawn after
    // showing it.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_bbFbo[m_bbDrawn ^ 1]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_bbFbo[m_bbDrawn]);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  glEnable(GL_SCISSOR_TEST);
  // The read and draw bindings now differ, so the single cached binding is marked unknown and the
  // next applyTarget binds again.
  m_applied.fbo = ~0u;
}

// Present only reads the window into m_shownRows; the upload into buffer 0 waits until something
// needs that texture. The rows go in unchanged, bottom-up as they were read.
void Device::settleShown() {
  if (!m_shownPending) return;
  m_shownPending = false;
  glBindTexture(GL_TEXTURE_2D, m_bbTex[0]);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_shown.bw, m_shown.bh, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                  m_shownRows.data());
  m_applied.texture = ~0u;
}

void Device::deleteKeptPicture() {
  if (m_keptFbo) glDeleteFramebuffers(1, &m_keptFbo);
  if (m_keptTex) glDeleteTextures(1, &m_keptTex);
  m_keptTex = m_keptFbo = 0;
}

// Drops any pending batch without drawing it and returns the recorded state to its defaults.
// m_applied is left alone, because it tracks GL rather than the recorded state.
void Device::setDefaultState() {
  m_batch.clear();
  m_indices.clear();
  m_batchWhite = m_batchOpaque = true;
  m_state = DrawState{};
  m_fvf = 0;
  m_texture = nullptr;
  m_target = &m_backBuffer;
  m_viewport = D3DVIEWPORT9{0, 0, m_params.BackBufferWidth, m_params.BackBufferHeight, 0.0f, 1.0f};
  m_inScene = false;
}

// A result forced by a Faults table comes first; otherwise only a failed Reset makes the device
// report DEVICENOTRESET.
HRESULT Device::TestCooperativeLevel() {
  if (const hooks::Faults* f = faults(); f && f->cooperativeLevel != D3D_OK) return f->cooperativeLevel;
  return m_unusable ? D3DERR_DEVICENOTRESET : D3D_OK;
}

// Fails while the caller still holds the back buffer, a query or any default-pool texture, and
// marks the device unusable. Until a Reset succeeds, draws and clears do nothing and Present
// reports device lost.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* params) {
  if (!params) return D3DERR_INVALIDCALL;
  Context ctx(*this);
  flush();
  bool alive = m_backBufferRefs > 0 || !m_queries.empty();
  for (Texture* t : m_textures) alive = alive || t->m_pool == D3DPOOL_DEFAULT;
  if (alive) {
    // As D3D9 does: default-pool objects must be gone before a reset.
    m_unusable = true;
    return D3DERR_INVALIDCALL;
  }
  // failResets counts down: a value of 2 fails the next two resets.
  if (hooks::Faults* f = faults(); f && f->failResets > 0) {
    --f->failResets;
    m_unusable = true;
    return D3DERR_NOTAVAILABLE;
  }
  HRESULT hr = applyParameters(params);
  if (FAILED(hr) || !createBackBuffer()) {
    m_unusable = true;
    return FAILED(hr) ? hr : D3DERR_NOTAVAILABLE;
  }
  setDefaultState();
  m_unusable = false;
  return D3D_OK;
}

// ---- frames ------------------------------------------------------------------

HRESULT Device::BeginScene() {
  // Scenes only track pairing; drawing, Clear and Present do not check it.
  if (m_inScene) return D3DERR_INVALIDCALL;
  m_inScene = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!m_inScene) return D3DERR_INVALIDCALL;
  m_inScene = false;
  return D3D_OK;
}

std::uint64_t Device::now() const {
  const hooks::Faults* f = faults();
  return f && f->nowNs ? f->nowNs() : steadyNs();
}

void Device::sleepFor(std::uint64_t ns) const {
  if (const hooks::Faults* f = faults(); f && f->sleepNs)
    f->sleepNs(ns);
  else
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

// Sleeps until the next emulated blank starts. At phase 10,000,000 ns it sleeps 5,238,094 ns; at
// phase 16,000,000 ns, past the start at 15,238,094, it sleeps 15,904,760 ns until the next
// frame's blank.
void Device::waitForVblank() {
  const std::uint64_t blankStart = FRAME_NS * VISIBLE_LINES / LINES;
  std::uint64_t t = now();
  std::uint64_t phase = t % FRAME_NS;
  std::uint64_t target = t - phase + blankStart;
  if (phase >= blankStart) target += FRAME_NS;
  sleepFor(target - t);
}

HRESULT Device::GetRasterStatus(UINT swapChain, D3DRASTER_STATUS* status) {
  if (swapChain != 0 || !status) return refuse("GetRasterStatus swap chain");
  std::uint64_t line = (now() % FRAME_NS) * LINES / FRAME_NS;
  status->InVBlank = line >= VISIBLE_LINES;
  status->ScanLine = status->InVBlank ? 0 : static_cast<UINT>(line);
  return D3D_OK;
}

HRESULT SwapChain::GetRasterStatus(D3DRASTER_STATUS* status) { return m_device->GetRasterStatus(0, status); }

// Only chain 0 exists; the pointer handed out is the device's own member.
HRESULT Device::GetSwapChain(UINT swapChain, SwapChain** chain) {
  if (swapChain != 0 || !chain) return refuse("GetSwapChain index");
  m_swapChain.AddRef();
  *chain = &m_swapChain;
  return D3D_OK;
}

// Fills DeviceType, AdapterOrdinal and Caps only; every other field stays as the caller passed it.
HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  caps->DeviceType = D3DDEVTYPE_HAL;
  caps->AdapterOrdinal = 0;
  const hooks::Faults* f = faults();
  caps->Caps = f && f->noReadScanline ? 0 : D3DCAPS_READ_SCANLINE;
  return D3D_OK;
}

// Each call adds to m_backBufferRefs, and Reset refuses while that count is above zero.
HRESULT Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, Surface** surface) {
  if (swapChain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO || !surface)
    return refuse("GetBackBuffer arguments");
  m_backBuffer.AddRef();
  *surface = &m_backBuffer;
  return D3D_OK;
}

namespace {

// Where a full-screen display of dw x dh shows a picture of bw x bh: scaled
// to fill it, its shape kept between black bars.
void fitPicture(int bw, int bh, int dw, int dh, int* x0, int* y0, int* x1, int* y1) {
  *x0 = *y0 = 0;
  *x1 = dw;
  *y1 = dh;
  // Compares the aspect ratios by cross-multiplying in 64 bits, and a wider display gets bars at
  // the sides. For 640x480 on 1920x1080, 1920*480 > 1080*640, so the width is 1440 and the picture
  // spans x 240 to 1680.
  if (static_cast<long long>(dw) * bh > static_cast<long long>(dh) * bw) {
    const int w = static_cast<int>(static_cast<long long>(dh) * bw / bh);
    *x0 = (dw - w) / 2;
    *x1 = *x0 + w;
  } else {
    // Otherwise the picture takes the full width and any bars go above and below; equal ratios
    // come here and get no bars.
    const int h = static_cast<int>(static_cast<long long>(dw) * bh / bw);
    *y0 = (dh - h) / 2;
    *y1 = *y0 + h;
  }
}

}  // namespace

// The order is: flush the batch, restore an owed picture, copy a direct picture aside, place the
// picture in the window, switch buffers and mark the next frame owed, swap, then pace. A minimised
// window returns right after the flush.
HRESULT Device::Present(const RECT* source, const RECT* dest, SDL_Window* window, const void* dirty) {
  if (source || dest || dirty || (window && window != m_window)) return refuse("Present with regions or windows");
  Context ctx(*this);
  if (m_unusable) return D3DERR_DEVICELOST;
  flush();
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(m_window, &dw, &dh);
  // No swap happens and m_bbOwed and m_bbDrawn stay as they were, so nothing is shown or lost.
  if (dw <= 0 || dh <= 0) return D3D_OK;  // minimised: nothing to show
  payBackBuffer();  // nothing drawn since the last present: the same picture
  int bw = static_cast<int>(m_params.BackBufferWidth), bh = static_cast<int>(m_params.BackBufferHeight);
  int x0 = 0, y0 = 0, x1 = dw, y1 = dh;
  if (!m_params.Windowed) fitPicture(bw, bh, dw, dh, &x0, &y0, &x1, &y1);
  DriverAllocations driver;  // blits may compile shaders of their own
  glDisable(GL_SCISSOR_TEST);
  writeAlpha(true);
  m_unsubmitted = 0;  // the swap submits everything
  int shown = m_bbDrawn;
  if (m_direct) {
    // The picture is in the window's buffer (its first bh rows): keep a
    // copy for GetFrontBufferData and for drawing on after the swap, which
    // leaves that buffer undefined.
    shown = 0;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Rows are read bottom-up, as the window keeps them; settleShown uploads them unchanged into
    // buffer 0, which is why that copy counts as bottom-up.
    glReadPixels(0, 0, bw, bh, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, m_shownRows.data());
    m_shownPending = true;
    m_shown.bw = bw;
    m_shown.bh = bh;
  }
  // Only a window that changed size under a direct back buffer needs it
  // placed again.
  if (!m_direct || dw != bw || dh != bh) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Bars appear only when fitPicture moved an edge inward; a windowed picture fills the whole
    // drawable and nothing is cleared.
    if (x0 > 0 || y0 > 0 || x1 < dw || y1 < dh) {
      glClearColor(0, 0, 0, 1);  // the bars beside a letter-boxed picture
      glClear(GL_COLOR_BUFFER_BIT);
    }
    settleShown();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_bbFbo[shown]);
    // Our rows run top-down, the window's bottom-up: row 0 goes to the top
    // (the kept copy of a direct back buffer runs bottom-up already).
    bool same = x1 - x0 == bw && y1 - y0 == bh;
    if (m_direct)
      glBlitFramebuffer(0, 0, bw, bh, x0, dh - y1, x1, dh - y0, GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
    else
      glBlitFramebuffer(0, 0, bw, bh, x0, dh - y0, x1, dh - y1, GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
  }
  // The next frame draws into the other buffer, and the shown one stays intact for
  // GetFrontBufferData and payBackBuffer.
  if (!m_direct) m_bbDrawn = shown ^ 1;
  // The next draw to the back buffer first gets the shown picture back, unless a whole-target
  // Clear comes first.
  m_bbOwed = true;
  glEnable(GL_SCISSOR_TEST);
  m_applied.fbo = ~0u;
  // Holds everything GetFrontBufferData needs to rebuild the window's contents later.
  m_shown = Shown{m_bbTex[shown], m_bbFbo[shown], bw, bh, dw, dh, x0, y0, x1, y1, m_direct};
  // An old picture kept across a back-buffer rebuild is no longer the one shown.
  deleteKeptPicture();

  std::uint64_t before = now();
  SDL_GL_SwapWindow(m_window);
  if (m_params.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE) {
    // Where the swap does not wait for the retrace (offscreen, Xvfb), the
    // emulated display paces the frames instead.
    if (!m_realVsync || now() - before < 2000000) waitForVblank();
  }
  return D3D_OK;
}

// Draws the shown picture into a temporary framebuffer laid out like the window (windowed) or like
// a screen of the destination's size (full screen), reads it back top-down and copies it into the
// destination. Before any Present the destination is just opaque black.
HRESULT Device::GetFrontBufferData(UINT swapChain, Surface* destination) {
  if (swapChain != 0 || !destination) return refuse("GetFrontBufferData arguments");
  if (destination->m_kind != Surface::Kind::Scratch || destination->m_format != D3DFMT_A8R8G8B8)
    return D3DERR_INVALIDCALL;
  Context ctx(*this);
  int sw = static_cast<int>(destination->m_width), sh = static_cast<int>(destination->m_height);
  auto* out = reinterpret_cast<std::uint32_t*>(destination->m_pixels.data());
  std::fill(out, out + static_cast<std::size_t>(sw) * sh, 0xFF000000u);
  if (!m_shown.fbo) return D3D_OK;
  // The window's contents as presented: the picture placed as Present
  // placed it, over black. In full screen the display is a screen of the
  // destination's size (the mode full screen asks for), which shows the
  // picture as Present shows it on any screen: scaled to fill it, its
  // shape kept between black bars.
  const bool windowed = m_params.Windowed;
  const int fw = windowed ? m_shown.dw : sw, fh = windowed ? m_shown.dh : sh;
  GLuint tex = 0, fbo = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, fw, fh, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
  m_applied.texture = ~0u;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  glDisable(GL_SCISSOR_TEST);
  writeAlpha(true);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  const int bw = m_shown.bw, bh = m_shown.bh;
  settleShown();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_shown.fbo);
  int x0 = m_shown.x0, y0 = m_shown.y0, x1 = m_shown.x1, y1 = m_shown.y1;
  if (!windowed) fitPicture(bw, bh, fw, fh, &x0, &y0, &x1, &y1);
  bool same = x1 - x0 == bw && y1 - y0 == bh;
  // The temporary framebuffer is read back without flipping, so it is top-down; a bottom-up
  // picture is blitted with its rows turned over.
  const int top = m_shown.bottomUp ? y1 : y0, bottom = m_shown.bottomUp ? y0 : y1;
  glBlitFramebuffer(0, 0, bw, bh, x0, top, x1, bottom, GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
  glEnable(GL_SCISSOR_TEST);
  m_applied.fbo = ~0u;
  std::vector<std::uint8_t> raw;
  bool read = readFramebuffer(fbo, fw, fh, D3DFMT_A8R8G8B8, raw);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &tex);
  if (!read) return D3DERR_DRIVERINTERNALERROR;
  // Windowed pixels land at the window's screen position, and those outside the destination are
  // dropped: with the window at (100, 50), frame pixel (0, 0) goes to destination pixel (100, 50).
  int px = 0, py = 0;
  if (m_params.Windowed) SDL_GetWindowPosition(m_window, &px, &py);
  for (int y = 0; y < fh; ++y) {
    int dy = py + y;
    if (dy < 0 || dy >= sh) continue;
    for (int x = 0; x < fw; ++x) {
      int dx = px + x;
      if (dx < 0 || dx >= sw) continue;
      std::uint32_t v;
      std::memcpy(&v, &raw[(static_cast<std::size_t>(y) * fw + x) * 4], 4);
      // Every pixel written is made opaque.
      out[static_cast<std::size_t>(dy) * sw + dx] = v | 0xFF000000u;
    }
  }
  return D3D_OK;
}

// ---- state ---------------------------------------------------------------

void Device::targetSize(Surface* s, int& w, int& h) const {
  w = static_cast<int>(s->m_width);
  h = static_cast<int>(s->m_height);
}

// A texture level draws into its container's framebuffer; the back buffer is the window's
// framebuffer (0) in direct mode and otherwise the buffer now being drawn.
unsigned Device::targetFbo(Surface* s) const {
  if (s->m_kind != Surface::Kind::BackBuffer) return s->m_container->m_fbo;
  return m_direct ? 0 : m_bbFbo[m_bbDrawn];
}

// Only the back buffer and render-target levels of this device's textures can be targets. A change
// ends the pending batch through stateChanging, and the viewport resets to the whole new target.
HRESULT Device::SetRenderTarget(DWORD index, Surface* surface) {
  if (index != 0) return refuse("render target index");
  if (!surface) return D3DERR_INVALIDCALL;
  bool ok = surface == &m_backBuffer ||
            (surface->m_kind == Surface::Kind::Level && surface->m_container->m_device == this &&
             (surface->m_container->m_usage & D3DUSAGE_RENDERTARGET));
  if (!ok) return D3DERR_INVALIDCALL;
  if (surface != m_target) stateChanging();
  m_target = surface;
  m_viewport = D3DVIEWPORT9{0, 0, surface->m_width, surface->m_height, 0.0f, 1.0f};
  return D3D_OK;
}

// Rejects a viewport that does not fit the current target; comparing Width with the room left
// after X keeps X + Width from overflowing. On a 640-wide target, X 600 with Width 50 fails
// because 50 > 40.
HRESULT Device::SetViewport(const D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  // Unsigned, so a negative corner fails here too, as on D3D9.
  if (vp->Width == 0 || vp->Height == 0 || vp->X > m_target->m_width || vp->Y > m_target->m_height ||
      vp->Width > m_target->m_width - vp->X || vp->Height > m_target->m_height - vp->Y)
    return D3DERR_INVALIDCALL;
  // Only a change of rectangle ends the batch; MinZ and MaxZ are stored without calling
  // stateChanging.
  if (vp->X != m_viewport.X || vp->Y != m_viewport.Y || vp->Width != m_viewport.Width ||
      vp->Height != m_viewport.Height)
    stateChanging();
  m_viewport = *vp;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  *vp = m_viewport;
  return D3D_OK;
}

// Works on a copy, so a refused value leaves m_state untouched. Only a real change calls
// stateChanging, so setting the same value again keeps the batch growing.
HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  DrawState s = m_state;
  switch (state) {
    case D3DRS_ALPHABLENDENABLE: s.blend = value != 0; break;
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
      if (value < D3DBLEND_ZERO || value > D3DBLEND_INVSRCALPHA) return refuse("blend factor");
      (state == D3DRS_SRCBLEND ? s.src : s.dst) = value;
      break;
    case D3DRS_BLENDOP:
      if (value != D3DBLENDOP_ADD) return refuse("blend operation");
      break;
    case D3DRS_ALPHATESTENABLE: s.alphaTest = value != 0; break;
    // The reference keeps only its low 8 bits: 0x1FF becomes 0xFF.
    case D3DRS_ALPHAREF: s.alphaRef = value & 0xFF; break;
    case D3DRS_ALPHAFUNC:
      if (value != D3DCMP_GREATEREQUAL && value != D3DCMP_ALWAYS) return refuse("alpha function");
      s.alphaFunc = value;
      break;
    case D3DRS_CULLMODE:
      if (value < D3DCULL_NONE || value > D3DCULL_CCW) return refuse("cull mode");
      s.cull = value;
      break;
    case D3DRS_LIGHTING: break;  // pre-transformed vertices are never lit
    default: return refuse("render state");
  }
  if (!(s == m_state)) {
    stateChanging();
    m_state = s;
  }
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (!value) return D3DERR_INVALIDCALL;
  switch (state) {
    case D3DRS_ALPHABLENDENABLE: *value = m_state.blend; break;
    case D3DRS_SRCBLEND: *value = m_state.src; break;
    case D3DRS_DESTBLEND: *value = m_state.dst; break;
    case D3DRS_BLENDOP: *value = D3DBLENDOP_ADD; break;
    case D3DRS_ALPHATESTENABLE: *value = m_state.alphaTest; break;
    case D3DRS_ALPHAREF: *value = m_state.alphaRef; break;
    case D3DRS_ALPHAFUNC: *value = m_state.alphaFunc; break;
    case D3DRS_CULLMODE: *value = m_state.cull; break;
    default: return refuse("render state");
  }
  return D3D_OK;
}

// Every accepted value describes the one fixed combination, so nothing is stored.
HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage != 0) return refuse("texture stage");
  // Stage 0 always modulates texture and diffuse; only that is accepted.
  switch (type) {
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP:
      if (value != D3DTOP_MODULATE) return refuse("stage operation");
      return D3D_OK;
    case D3DTSS_COLORARG1:
    case D3DTSS_ALPHAARG1:
      if (value != D3DTA_TEXTURE) return refuse("stage argument 1");
      return D3D_OK;
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAARG2:
      if (value != D3DTA_DIFFUSE) return refuse("stage argument 2");
      return D3D_OK;
    default: return refuse("texture stage state");
  }
}

// Only the two filters change state; address and mip settings are checked and then dropped.
HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  if (sampler != 0) return refuse("sampler");
  DrawState s = m_state;
  switch (type) {
    case D3DSAMP_ADDRESSU:
    case D3DSAMP_ADDRESSV:
      if (value != D3DTADDRESS_WRAP) return refuse("address mode");
      return D3D_OK;
    case D3DSAMP_MAGFILTER:
    case D3DSAMP_MINFILTER:
      if (value > D3DTEXF_LINEAR) return refuse("filter");
      (type == D3DSAMP_MAGFILTER ? s.magFilter : s.minFilter) = value;
      break;
    case D3DSAMP_MIPFILTER:
      if (value > D3DTEXF_LINEAR) return refuse("mip filter");
      return D3D_OK;  // one level only
    default: return refuse("sampler state");
  }
  if (!(s == m_state)) {
    stateChanging();
    m_state = s;
  }
  return D3D_OK;
}

// m_fvf is 0 after creation, after Reset and after warmUp, so callers must set it before drawing.
HRESULT Device::SetFVF(DWORD fvf) {
  if (fvf != OUR_FVF) return refuse("vertex format");
  m_fvf = fvf;
  return D3D_OK;
}

// A texture from another device is refused; null unbinds.
HRESULT Device::SetTexture(DWORD stage, Texture* texture) {
  if (stage != 0) return refuse("texture stage");
  if (texture && texture->m_device != this) return D3DERR_INVALIDCALL;
  if (texture != m_texture) stateChanging();
  m_texture = texture;
  return D3D_OK;
}

// ---- drawing -----------------------------------------------------------------

HRESULT Device::Clear(DWORD count, const void* rects, DWORD flags, D3DCOLOR color, float, DWORD) {
  // Only clears of the whole viewport are accepted; a Z flag on its own succeeds without doing
  // anything.
  if (count != 0 || rects) return refuse("Clear with rectangles");
  if (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER)) return refuse("Clear flags");
  // On an unusable device a clear succeeds without effect, just as draws do.
  if (m_unusable) return D3D_OK;
  if (!(flags & D3DCLEAR_TARGET)) return D3D_OK;  // no depth buffer to clear
  Context ctx(*this);
  // Pending draws go first, so they end up under the clear rather than over it.
  flush();
  int w, h;
  targetSize(m_target, w, h);
  // A clear of the whole back buffer overwrites every pixel, so the owed picture is dropped
  // instead of copied back; a partial clear needs it restored first.
  if (m_target == &m_backBuffer) {
    bool whole = m_viewport.X == 0 && m_viewport.Y == 0 && static_cast<int>(m_viewport.Width) == w &&
                 static_cast<int>(m_viewport.Height) == h;
    if (whole)
      m_bbOwed = false;
    else
      payBackBuffer();
  }
  applyTarget(targetFbo(m_target), w, h);
  applyScissor();
  // Narrow formats take the colour truncated, as D3D converts it.
  D3DFORMAT f = m_target->m_format;
  std::uint8_t px[4];
  fromArgb(f, color, px);
  std::uint32_t q = toArgb(f, px);
  // For a target without alpha, the alpha of the caller's colour is used as given.
  std::uint32_t a = formatInfo(f)->hasAlpha ? q >> 24 : color >> 24;
  if (m_windowAlpha && m_applied.fbo == 0) a = 0xFF;  // the window's alpha stays one
  writeAlpha(true);
  glClearColor(((q >> 16) & 0xFF) / 255.0f, ((q >> 8) & 0xFF) / 255.0f, (q & 0xFF) / 255.0f, a / 255.0f);
  DriverAllocations driver;  // a scissored clear is a draw for the driver
  glClear(GL_COLOR_BUFFER_BIT);
  return D3D_OK;
}

// Appends to the pending batch instead of drawing. count is in primitives and n in vertices:
// points take count, line lists and line strips 2*count (strips are expanded into lists), triangle
// lists 3*count, and triangle strips and fans count+2.
HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride) {
  if (stride != sizeof(TLVertex)) return refuse("vertex stride");
  if (m_fvf != OUR_FVF) return refuse("drawing without the vertex format");
  if (!vertices || count == 0) return D3DERR_INVALIDCALL;
  if (m_unusable) return D3D_OK;
  const auto* v = static_cast<const TLVertex*>(vertices);
  GLenum mode;
  std::size_t n;  // vertices this call adds to the batch
  switch (type) {
    case D3DPT_POINTLIST: mode = GL_POINTS; n = count; break;
    case D3DPT_LINELIST: mode = GL_LINES; n = 2 * std::size_t{count}; break;
    case D3DPT_LINESTRIP: mode = GL_LINES; n = 2 * std::size_t{count}; break;
    case D3DPT_TRIANGLELIST: mode = GL_TRIANGLES; n = 3 * std::size_t{count}; break;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: mode = GL_TRIANGLES; n = std::size_t{count} + 2; break;
    default: return refuse("primitive type");
  }
  // Even an empty batch could not index more than 65536 vertices with 16-bit indices.
  if (n > BATCH_LIMIT) return refuse("primitive count");  // indices are 16 bits
  // The batch is drawn first when the primitive kind differs (points, lines and triangles cannot
  // share a draw), when it would pass BATCH_LIMIT, or when enough vertices wait unsubmitted that
  // the driver should start on them.
  if (!m_batch.empty() && (m_batchMode != mode || m_batch.size() + n > BATCH_LIMIT ||
                           m_unsubmitted + m_batch.size() >= SUBMIT_AFTER))
    flush();
  m_batchMode = mode;
  // Strips and fans become lists so that they join the batch; each
  // primitive keeps its vertices and winding, so the picture is the same.
  // Triangles are indexed: a fan's or strip's shared vertices go in once.
  const auto base = static_cast<std::uint16_t>(m_batch.size());
  switch (type) {
    case D3DPT_LINESTRIP:
      // Each segment i becomes its own pair (v[i], v[i+1]), so a strip of 3 segments adds 6
      // vertices.
      for (UINT i = 0; i < count; ++i) {
        m_batch.push_back(v[i]);
        m_batch.push_back(v[i + 1]);
      }
      break;
    case D3DPT_TRIANGLESTRIP:
      m_batch.insert(m_batch.end(), v, v + n);
      // Odd triangles swap their first two vertices to keep the strip's winding: count 2 gives
      // (0,1,2) and then (2,1,3).
      for (UINT i = 0; i < count; ++i) {
        bool odd = i & 1;
        m_indices.push_back(static_cast<std::uint16_t>(base + (odd ? i + 1 : i)));
        m_indices.push_back(static_cast<std::uint16_t>(base + (odd ? i : i + 1)));
        m_indices.push_back(static_cast<std::uint16_t>(base + i + 2));
      }
      break;
    case D3DPT_TRIANGLEFAN:
      m_batch.insert(m_batch.end(), v, v + n);
      // Every triangle shares vertex 0: count 2 gives (0,1,2) and (0,2,3).
      for (UINT i = 0; i < count; ++i) {
        m_indices.push_back(base);
        m_indices.push_back(static_cast<std::uint16_t>(base + i + 1));
        m_indices.push_back(static_cast<std::uint16_t>(base + i + 2));
      }
      break;
    case D3DPT_TRIANGLELIST:
      m_batch.insert(m_batch.end(), v, v + n);
      for (std::size_t i = 0; i < n; ++i) m_indices.push_back(static_cast<std::uint16_t>(base + i));
      break;
    default:
      m_batch.insert(m_batch.end(), v, v + n);
      break;
  }
  // Scans only the vertices just added. A white batch is also opaque, and the vertex that clears
  // m_batchOpaque clears m_batchWhite too, so stopping at the first non-opaque vertex loses
  // nothing; flush sets both back to true.
  for (std::size_t i = base; i < m_batch.size() && m_batchOpaque; ++i) {
    m_batchWhite = m_batchWhite && m_batch[i].diffuse == 0xFFFFFFFFu;
    m_batchOpaque = m_batch[i].diffuse >> 24 == 0xFF;
  }
  return D3D_OK;
}

// Binds the target framebuffer and sets the clip origin and viewport, each only when it differs
// from m_applied.
void Device::applyTarget(unsigned fbo, int w, int h) {
  if (m_applied.fbo != fbo) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    m_applied.fbo = fbo;
  }
  // The window's framebuffer keeps its rows bottom-up; an upper-left clip
  // origin turns it over so that the rasteriser meets the same positions,
  // fill-rule ties and winding as in ours.
  int upperLeft = m_direct && fbo == 0 ? 1 : 0;
  if (m_applied.upperLeft != upperLeft) {
    glClipControl(upperLeft ? GL_UPPER_LEFT : GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
    m_applied.upperLeft = upperLeft;
  }
  // The GL viewport always covers the whole target; the D3D viewport limits drawing only through
  // the scissor that applyScissor sets.
  if (m_applied.targetW != w || m_applied.targetH != h) {
    glViewport(0, 0, w, h);
    m_applied.targetW = w;
    m_applied.targetH = h;
  }
}

// In direct mode with an alpha channel in the window, drawing masks alpha so the window's alpha
// stays at one; clears and blits turn writes back on first.
void Device::writeAlpha(bool on) {
  const int want = on ? 1 : 0;
  if (m_applied.alphaWrites == want) return;
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, on ? GL_TRUE : GL_FALSE);
  m_applied.alphaWrites = want;
}

// RECT holds x, y, width and height here, in the order glScissor takes them, not left, top, right
// and bottom.
void Device::applyScissor() {
  // Rows run top-down in our framebuffers, bottom-up in the window's,
  // which the clip origin does not turn for the scissor.
  RECT r{static_cast<std::int32_t>(m_viewport.X), static_cast<std::int32_t>(m_viewport.Y),
         static_cast<std::int32_t>(m_viewport.Width), static_cast<std::int32_t>(m_viewport.Height)};
  // With a target height of 480, a viewport Y of 10 and a height of 100, the scissor's bottom is
  // 370.
  if (m_applied.upperLeft) r.top = m_applied.targetH - r.top - r.bottom;
  if (std::memcmp(&r, &m_applied.scissor, sizeof r) != 0) {
    glScissor(r.left, r.top, r.right, r.bottom);
    m_applied.scissor = r;
  }
}

// With the test off, with ALWAYS, or with GREATEREQUAL against 0, every fragment passes, so no
// test goes into the program.
bool Device::alphaTestMatters() const {
  if (!m_state.alphaTest || m_state.alphaFunc != D3DCMP_GREATEREQUAL || m_state.alphaRef == 0) return false;
  // With reference 1 the test discards only alpha that reaches the target
  // as 0, and these blends leave the target exactly as it was for that:
  // source times 0 (or 0), plus the target times 1.
  bool harmless = m_state.alphaRef == 1 && m_state.blend &&
                  (m_state.src == D3DBLEND_SRCALPHA || m_state.src == D3DBLEND_ZERO) &&
                  (m_state.dst == D3DBLEND_INVSRCALPHA || m_state.dst == D3DBLEND_ONE);
  return !harmless;
}

// A ring through one buffer: each batch goes after the last one without
// waiting for it, and the store is orphaned only when the ring is full, so
// many small batches (textures taking turns) stay cheap.
void Device::stream(unsigned target, std::size_t& size, std::size_t& offset, const void* data, std::size_t bytes) {
  // The store is replaced only when the data does not fit past the offset, and the new store
  // starts at offset 0. Each batch goes after the previous ones until then, so the unsynchronised
  // map never writes over data an earlier draw may still read.
  if (bytes > size || offset + bytes > size) {
    size = std::max(bytes, size);
    glBufferData(target, static_cast<GLsizeiptr>(size), nullptr, GL_STREAM_DRAW);
    offset = 0;
  }
  void* dst = glMapBufferRange(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes),
                               GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
  // When mapping fails, the same bytes go in through glBufferSubData.
  if (dst) {
    std::memcpy(dst, data, bytes);
    glUnmapBuffer(target);
  } else {
    glBufferSubData(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), data);
  }
}

// Draws the pending batch. It applies target, scissor, alpha mask, blend, culling, texture and
// sampler, picks a program, streams the vertices (and indices for triangles) and issues one draw.
// Every path that gets past the empty check ends with the batch cleared.
void Device::flush() {
  if (m_batch.empty()) return;
  Context ctx(*this);
  // A back buffer still owed the last picture gets it before anything is drawn over it.
  if (m_target == &m_backBuffer) payBackBuffer();
  int w, h;
  targetSize(m_target, w, h);
  applyTarget(targetFbo(m_target), w, h);
  applyScissor();
  writeAlpha(!(m_windowAlpha && m_applied.fbo == 0));

  // The usual blend of a source whose alpha is one everywhere (opaque
  // colours, a texture without transparent texels) leaves the source as
  // it is: the rasteriser need not read the target.
  const bool opaque = m_batchOpaque && (!m_texture || m_texture->m_opaque);
  // With SRCALPHA and INVSRCALPHA, a batch of opaque colours that is untextured or uses an opaque
  // texture draws with blending off.
  int blend = m_state.blend && !(opaque && m_state.src == D3DBLEND_SRCALPHA && m_state.dst == D3DBLEND_INVSRCALPHA) ? 1 : 0;
  if (m_applied.blend != blend) {
    if (blend)
      glEnable(GL_BLEND);
    else
      glDisable(GL_BLEND);
    m_applied.blend = blend;
  }
  if (blend && (m_applied.src != m_state.src || m_applied.dst != m_state.dst)) {
    glBlendFunc(blendFactor(m_state.src), blendFactor(m_state.dst));
    m_applied.src = m_state.src;
    m_applied.dst = m_state.dst;
  }
  int cull = static_cast<int>(m_state.cull);
  if (m_applied.cull != cull) {
    if (m_state.cull == D3DCULL_NONE) {
      glDisable(GL_CULL_FACE);
    } else {
      glEnable(GL_CULL_FACE);
      // Front faces are GL's counter-clockwise ones, which are clockwise on screen; D3DCULL_CCW
      // drops triangles that are counter-clockwise on screen, which are GL's back faces.
      glCullFace(m_state.cull == D3DCULL_CCW ? GL_BACK : GL_FRONT);
    }
    m_applied.cull = cull;
  }
  if (m_texture) {
    if (m_applied.texture != m_texture->m_tex) {
      glBindTexture(GL_TEXTURE_2D, m_texture->m_tex);
      m_applied.texture = m_texture->m_tex;
    }
    // Same index scheme as in initialise: linear minification adds 1 and linear magnification adds
    // 2.
    unsigned s = m_samplers[(m_state.minFilter == D3DTEXF_LINEAR ? 1 : 0) |
                            (m_state.magFilter == D3DTEXF_LINEAR ? 2 : 0)];
    if (m_applied.sampler != s) {
      glBindSampler(0, s);
      m_applied.sampler = s;
    }
  }

  unsigned bits = 0;
  // PROGRAM_WHITE is added only when every diffuse colour in the batch is opaque white.
  if (m_texture) bits |= m_batchWhite ? PROGRAM_TEXTURED | PROGRAM_WHITE : PROGRAM_TEXTURED;
  if (alphaTestMatters()) bits |= PROGRAM_ALPHA_TEST;
  Programs::Program* program = m_programs.get(bits);
  // Without a program the batch is discarded and nothing is drawn.
  if (!program) {
    m_batch.clear();
    m_indices.clear();
    m_batchWhite = m_batchOpaque = true;
    return;
  }
  if (m_applied.program != program->name) {
    glUseProgram(program->name);
    m_applied.program = program->name;
  }
  // Each program keeps its own uniform values, so these are cached per program and set only when
  // they change.
  if (program->size[0] != static_cast<float>(w) || program->size[1] != static_cast<float>(h)) {
    program->size[0] = static_cast<float>(w);
    program->size[1] = static_cast<float>(h);
    glUniform2f(program->uSize, program->size[0], program->size[1]);
  }
  float bias = m_batchMode == GL_TRIANGLES ? 0.0f : LINE_BIAS;
  if (program->bias != bias) {
    glUniform1f(program->uBias, bias);
    program->bias = bias;
  }
  if (bits & PROGRAM_ALPHA_TEST) {
    // The threshold lies half a step below ref/255: ref 128 gives 127.5/255, midway between stored
    // alphas 127 and 128, so float rounding cannot move either one across it.
    float ref = (static_cast<float>(m_state.alphaRef) - 0.5f) / 255.0f;
    if (program->alphaRef != ref) {
      glUniform1f(program->uAlphaRef, ref);
      program->alphaRef = ref;
    }
  }

  // Each stream leaves its offset where this batch's data went.
  stream(GL_ARRAY_BUFFER, m_vboBytes, m_vboOffset, m_batch.data(), m_batch.size() * sizeof(TLVertex));
  if (m_batchMode == GL_TRIANGLES)
    stream(GL_ELEMENT_ARRAY_BUFFER, m_iboBytes, m_iboOffset, m_indices.data(),
           m_indices.size() * sizeof(std::uint16_t));
  {
    // Mesa's llvmpipe keeps a few blocks per context that it never frees;
    // they are not ours, and the debug build's leak report must stay ours.
    DriverAllocations driver;
    // Offsets only ever advance by whole batches of vertices or return to 0, so this division is
    // exact; the base vertex points the batch's 0-based indices at its place in the ring.
    const auto first = static_cast<GLint>(m_vboOffset / sizeof(TLVertex));
    if (m_batchMode == GL_TRIANGLES)
      glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(m_indices.size()), GL_UNSIGNED_SHORT,
                               reinterpret_cast<void*>(m_iboOffset), first);
    else
      glDrawArrays(m_batchMode, first, static_cast<GLsizei>(m_batch.size()));
  }
  // Moves past this batch, so the next stream writes after it.
  m_vboOffset += m_batch.size() * sizeof(TLVertex);
  if (m_batchMode == GL_TRIANGLES) m_iboOffset += m_indices.size() * sizeof(std::uint16_t);
  ++m_drawCalls;
  m_unsubmitted += m_batch.size();
  // Present also resets this count, since its swap submits everything.
  if (m_unsubmitted >= SUBMIT_AFTER) {
    DriverAllocations driver;
    glFlush();
    m_unsubmitted = 0;
  }
  m_batch.clear();
  m_indices.clear();
  m_batchWhite = m_batchOpaque = true;
}

// ---- resources -------------------------------------------------------------

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              Texture** texture, void* shared) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  // Only single-level textures, plain or render target, are supported.
  if (levels > 1 || shared || (usage & ~D3DUSAGE_RENDERTARGET)) return refuse("texture levels or usage");
  const FormatInfo* fi = formatInfo(format);
  if (!fi) return refuse("texture format");
  bool target = usage & D3DUSAGE_RENDERTARGET;
  // Render targets must be in the default pool, every other texture in the managed pool.
  if (target ? pool != D3DPOOL_DEFAULT : pool != D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if (width == 0 || height == 0 || width > static_cast<UINT>(m_maxTextureSize) ||
      height > static_cast<UINT>(m_maxTextureSize))
    return D3DERR_INVALIDCALL;
  if (hooks::Faults* f = faults(); f && f->failTextureCreations > 0) {
    --f->failTextureCreations;
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  Texture* t = new (std::nothrow) Texture(this);
  if (!t) return E_OUTOFMEMORY;
  t->m_width = width;
  t->m_height = height;
  t->m_format = format;
  t->m_pool = pool;
  t->m_usage = usage;
  t->m_level.m_format = format;
  t->m_level.m_width = width;
  t->m_level.m_height = height;
  t->m_level.m_pool = pool;
  t->m_level.m_usage = usage;
  if (!target) {
    try {
      // Managed textures keep a zero-filled CPU copy, which LockRect hands out and UnlockRect
      // uploads; render targets have none.
      t->m_shadow.assign(std::size_t{width} * height * fi->bytes, 0);
    } catch (const std::bad_alloc&) {
      // Cleared so that the destructor does not call destroyTexture for a texture that was never
      // added to m_textures.
      t->m_device = nullptr;
      delete t;
      return E_OUTOFMEMORY;
    }
  }
  Context ctx(*this);
  glGenTextures(1, &t->m_tex);
  glBindTexture(GL_TEXTURE_2D, t->m_tex);
  // The texture is bound directly here, so the cache is updated to match.
  m_applied.texture = t->m_tex;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  // When the format's info asks for it, sampling returns alpha one whatever is stored.
  if (fi->needsSwizzle) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(fi->internal), static_cast<GLsizei>(width),
               static_cast<GLsizei>(height), 0, fi->glFormat, fi->glType, target ? nullptr : t->m_shadow.data());
  t->m_opaque = !fi->hasAlpha;  // a new texture with alpha holds zeros
  m_textures.push_back(t);
  if (target) {
    glGenFramebuffers(1, &t->m_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t->m_fbo);
    m_applied.fbo = t->m_fbo;
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->m_tex, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      t->Release();
      return D3DERR_NOTAVAILABLE;
    }
    // D3D leaves the contents undefined; zero is at least repeatable.
    glDisable(GL_SCISSOR_TEST);
    writeAlpha(true);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
  }
  // glGetError reports any error since its last call, so an out-of-memory left by earlier calls
  // also fails this creation.
  if (glGetError() == GL_OUT_OF_MEMORY) {
    t->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *texture = t;
  return D3D_OK;
}

// Called from a Texture's destructor while its device still exists.
void Device::destroyTexture(Texture* t) {
  Context ctx(*this);
  // Any pending batch was drawn with the current texture and target.
  if (m_texture == t || m_target == &t->m_level) flush();
  if (m_texture == t) m_texture = nullptr;
  if (m_target == &t->m_level) {
    // D3D would keep the surface alive as the target; the back buffer is
    // the only target left that can still be drawn to.
    m_target = &m_backBuffer;
    m_viewport = D3DVIEWPORT9{0, 0, m_backBuffer.m_width, m_backBuffer.m_height, 0.0f, 1.0f};
  }
  if (t->m_fbo) glDeleteFramebuffers(1, &t->m_fbo);
  if (t->m_tex) glDeleteTextures(1, &t->m_tex);
  // GL reuses names: forget what was bound.
  if (m_applied.texture == t->m_tex) m_applied.texture = ~0u;
  if (m_applied.fbo == t->m_fbo) m_applied.fbo = ~0u;
  // Zeroed only after the comparisons above, which need the old names.
  t->m_tex = t->m_fbo = 0;
  m_textures.erase(std::find(m_textures.begin(), m_textures.end(), t));
}

// Uploads the whole shadow after an unlock, whatever rectangle was locked, and recomputes whether
// every texel is opaque for flush's blend shortcut.
bool Device::uploadTexture(Texture* t) {
  Context ctx(*this);
  // The pending batch must still draw with the old contents.
  if (m_texture == t) flush();
  const FormatInfo* fi = formatInfo(t->m_format);
  glBindTexture(GL_TEXTURE_2D, t->m_tex);
  m_applied.texture = t->m_tex;
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(t->m_width), static_cast<GLsizei>(t->m_height),
                  fi->glFormat, fi->glType, t->m_shadow.data());
  t->m_opaque = allOpaque(t->m_format, t->m_shadow);
  return true;
}

// Plain surfaces live only in CPU memory, with no GL object and no context; each side is capped at
// 32768.
HRESULT Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                            Surface** surface, void* shared) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (shared || (pool != D3DPOOL_SCRATCH && pool != D3DPOOL_SYSTEMMEM)) return refuse("plain surface pool");
  const FormatInfo* fi = formatInfo(format);
  if (!fi) return refuse("plain surface format");
  if (width == 0 || height == 0 || width > 32768 || height > 32768) return D3DERR_INVALIDCALL;
  Surface* s = new (std::nothrow) Surface(Surface::Kind::Scratch, this, nullptr);
  if (!s) return E_OUTOFMEMORY;
  s->m_format = format;
  s->m_pool = pool;
  s->m_width = width;
  s->m_height = height;
  try {
    s->m_pixels.assign(std::size_t{width} * height * fi->bytes, 0);
  } catch (const std::bad_alloc&) {
    delete s;
    return E_OUTOFMEMORY;
  }
  *surface = s;
  return D3D_OK;
}

HRESULT Device::CreateQuery(D3DQUERYTYPE type, Query** query) {
  if (type != D3DQUERYTYPE_EVENT) return refuse("query type");
  if (const hooks::Faults* f = faults(); f && f->failCreateQuery) return D3DERR_NOTAVAILABLE;
  if (!query) return D3D_OK;  // asking whether the type is supported
  *query = new (std::nothrow) Query(this);
  if (!*query) return E_OUTOFMEMORY;
  m_queries.push_back(*query);
  return D3D_OK;
}

void Device::destroyQuery(Query* q) {
  Context ctx(*this);
  if (q->m_sync) glDeleteSync(static_cast<GLsync>(q->m_sync));
  q->m_sync = nullptr;
  m_queries.erase(std::find(m_queries.begin(), m_queries.end(), q));
}

// Reads w x h pixels from fbo in the format's GL layout into raw. The window's framebuffer (0) is
// bottom-up, so its rows are swapped into top-down order: with h 5, rows 0 and 4 and rows 1 and 3
// change places and row 2 stays.
bool Device::readFramebuffer(unsigned fbo, int w, int h, D3DFORMAT format, std::vector<std::uint8_t>& raw) {
  const FormatInfo* fi = formatInfo(format);
  raw.resize(static_cast<std::size_t>(w) * h * fi->bytes);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glReadPixels(0, 0, w, h, fi->glFormat, fi->glType, raw.data());
  // Puts back the read binding the cache expects.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_applied.fbo == ~0u ? 0 : m_applied.fbo);
  if (fbo == 0) {
    const std::size_t row = static_cast<std::size_t>(w) * fi->bytes;
    for (int y = 0; y < h / 2; ++y)
      std::swap_ranges(raw.begin() + static_cast<std::ptrdiff_t>(y * row),
                       raw.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                       raw.begin() + static_cast<std::ptrdiff_t>((h - 1 - y) * row));
  }
  return glGetError() == GL_NO_ERROR;
}

// Scratch surfaces and managed levels are converted from their CPU copies; render targets and the
// back buffer are read from GL after flushing and restoring any owed picture. The output is one
// ARGB value per pixel, row by row.
HRESULT Device::readSurface(Surface* s, std::vector<std::uint32_t>& argb) {
  std::vector<std::uint8_t> own;
  const std::vector<std::uint8_t>* raw = &own;
  if (s->m_kind == Surface::Kind::Scratch) {
    raw = &s->m_pixels;
  } else if (s->m_kind == Surface::Kind::Level && !(s->m_container->m_usage & D3DUSAGE_RENDERTARGET)) {
    raw = &s->m_container->m_shadow;
  } else {
    // A render-target level without a framebuffer has nothing to read.
    if (s->m_kind == Surface::Kind::Level && !s->m_container->m_fbo) return D3DERR_INVALIDCALL;
    flush();
    if (s->m_kind == Surface::Kind::BackBuffer) payBackBuffer();
    unsigned fbo = targetFbo(s);
    if (!readFramebuffer(fbo, static_cast<int>(s->m_width), static_cast<int>(s->m_height), s->m_format, own))
      return D3DERR_DRIVERINTERNALERROR;
  }
  const FormatInfo* fi = formatInfo(s->m_format);
  std::size_t n = std::size_t{s->m_width} * s->m_height;
  argb.resize(n);
  for (std::size_t i = 0; i < n; ++i) argb[i] = toArgb(s->m_format, raw->data() + i * fi->bytes);
  return D3D_OK;
}

// The guard lets a surface be read from any thread.
HRESULT Device::readPixels(Surface* surface, std::vector<std::uint32_t>& argb) {
  if (!surface) return D3DERR_INVALIDCALL;
  Context ctx(*this);
  return readSurface(surface, argb);
}

// ---- textures, surfaces, queries -------------------------------------------

Texture::~Texture() {
  if (m_device) m_device->destroyTexture(this);
}

// Counts w*h*bytes for the GL texture while it exists, plus the shadow's allocated capacity.
std::size_t Texture::memoryBytes() const {
  const FormatInfo* fi = formatInfo(m_format);
  const std::size_t storage = m_tex && fi ? std::size_t{m_width} * m_height * static_cast<std::size_t>(fi->bytes) : 0;
  return storage + m_shadow.capacity();
}

HRESULT Texture::GetSurfaceLevel(UINT level, Surface** surface) {
  if (level != 0 || !surface) return refuse("texture level");
  m_level.AddRef();
  *surface = &m_level;
  return D3D_OK;
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (level != 0) return refuse("texture level");
  return m_level.GetDesc(desc);
}

// One lock at a time; pBits points into the shadow, so writes reach GL only at UnlockRect, and the
// pitch is always a full row. With 4-byte texels on a 64-wide texture, rect (2, 3) gives pitch 256
// and offset 3*256 + 2*4 = 776.
HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD) {
  if (level != 0 || !locked) return refuse("texture level");
  if (m_pool != D3DPOOL_MANAGED) return refuse("locking a render-target texture");
  if (m_locked) return D3DERR_INVALIDCALL;
  const FormatInfo* fi = formatInfo(m_format);
  std::int32_t pitch = static_cast<std::int32_t>(m_width) * fi->bytes;
  std::size_t offset = 0;
  if (rect) {
    // The rectangle must be non-empty and inside the texture, with right and bottom exclusive.
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
        static_cast<UINT>(rect->right) > m_width || static_cast<UINT>(rect->bottom) > m_height)
      return D3DERR_INVALIDCALL;
    offset = static_cast<std::size_t>(rect->top) * pitch + static_cast<std::size_t>(rect->left) * fi->bytes;
  }
  locked->Pitch = pitch;
  locked->pBits = m_shadow.data() + offset;
  m_locked = true;
  return D3D_OK;
}

HRESULT Texture::UnlockRect(UINT level) {
  if (level != 0) return refuse("texture level");
  if (!m_locked) return D3DERR_INVALIDCALL;
  m_locked = false;
  // Once the device is released, an unlock only clears the flag.
  if (m_device) m_device->uploadTexture(this);
  return D3D_OK;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = D3DSURFACE_DESC{m_format, D3DRTYPE_SURFACE, m_usage, m_pool, D3DMULTISAMPLE_NONE, 0, m_width, m_height};
  return D3D_OK;
}

// Levels forward to their texture, scratch surfaces lock their own pixels, and the back buffer
// cannot be locked.
HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (m_kind == Kind::Level) return m_container->LockRect(0, locked, rect, flags);
  if (m_kind != Kind::Scratch || !locked) return refuse("locking the back buffer");
  if (m_locked) return D3DERR_INVALIDCALL;
  const FormatInfo* fi = formatInfo(m_format);
  std::int32_t pitch = static_cast<std::int32_t>(m_width) * fi->bytes;
  std::size_t offset = 0;
  if (rect) {
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
        static_cast<UINT>(rect->right) > m_width || static_cast<UINT>(rect->bottom) > m_height)
      return D3DERR_INVALIDCALL;
    offset = static_cast<std::size_t>(rect->top) * pitch + static_cast<std::size_t>(rect->left) * fi->bytes;
  }
  locked->Pitch = pitch;
  locked->pBits = m_pixels.data() + offset;
  m_locked = true;
  return D3D_OK;
}

HRESULT Surface::readPixels(std::vector<std::uint32_t>& argb) {
  // CPU copies need no device (it may be gone by now).
  const std::vector<std::uint8_t>* cpu = nullptr;
  if (m_kind == Kind::Scratch) cpu = &m_pixels;
  if (m_kind == Kind::Level && !(m_usage & D3DUSAGE_RENDERTARGET)) cpu = &m_container->m_shadow;
  if (cpu) {
    const FormatInfo* fi = formatInfo(m_format);
    std::size_t n = std::size_t{m_width} * m_height;
    argb.resize(n);
    for (std::size_t i = 0; i < n; ++i) argb[i] = toArgb(m_format, cpu->data() + i * fi->bytes);
    return D3D_OK;
  }
  // finalRelease clears the device pointer of levels, so a level of a released device reports
  // D3DERR_DEVICELOST.
  Device* d = m_kind == Kind::Level ? m_container->m_device : m_device;
  if (!d) return D3DERR_DEVICELOST;
  return d->readPixels(this, argb);
}

HRESULT Surface::UnlockRect() {
  if (m_kind == Kind::Level) return m_container->UnlockRect(0);
  if (m_kind != Kind::Scratch || !m_locked) return D3DERR_INVALIDCALL;
  m_locked = false;
  return D3D_OK;
}

// Replaces any earlier fence with one placed after all work issued so far, the pending batch
// included.
HRESULT Query::Issue(DWORD flags) {
  if (flags != D3DISSUE_END) return refuse("query issue flags");
  if (!m_device) return D3DERR_DEVICELOST;
  Device::Context ctx(*m_device);
  m_device->flush();
  if (m_sync) glDeleteSync(static_cast<GLsync>(m_sync));
  m_sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  return D3D_OK;
}

HRESULT Query::GetData(void* data, DWORD size, DWORD flags) {
  if (!m_device) return D3DERR_DEVICELOST;
  Device::Context ctx(*m_device);
  if (m_sync) {
    // Polls with a zero timeout and returns S_FALSE while the fence is pending; with
    // D3DGETDATA_FLUSH the wait also submits pending commands so that the fence can complete. A
    // query never issued reports done.
    GLenum r = glClientWaitSync(static_cast<GLsync>(m_sync), (flags & D3DGETDATA_FLUSH) ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, 0);
    if (r == GL_TIMEOUT_EXPIRED) return S_FALSE;
    if (r == GL_WAIT_FAILED) return D3DERR_DEVICELOST;
  }
  if (data && size > 0) {
    BOOL done = 1;
    // The answer is a BOOL of 1, cut to size bytes when the buffer is smaller.
    std::memcpy(data, &done, std::min<DWORD>(size, sizeof done));
  }
  return S_OK;
}

// A query whose device is gone is simply freed.
void Query::finalRelease() {
  if (m_device) m_device->destroyQuery(this);
  delete this;
}

}  // namespace plat::gfx
