// Device life: creation attempts, resets, the event query, the emulated
// display, the context hand-over between threads.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "GfxFixture.h"
#include "platform/lock.h"
#include "platform/thread.h"
#include "tests/support/TimeLimit.h"

namespace gfxtest {
namespace {

// Attempt pairs a device type with behaviour flags. ATTEMPTS gives three of them, and the loop
// below reads them by index.
struct Attempt {
  D3DDEVTYPE type;
  DWORD behaviour;
};
// The order matters: index i also selects the bit 1u << i in failCreateDevice. Attempt 0 is
// hardware vertex processing on HAL, 1 is software vertex processing on HAL, and 2 is the
// reference device.
const Attempt ATTEMPTS[] = {{D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING},
                            {D3DDEVTYPE_HAL, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
                            {D3DDEVTYPE_REF, D3DCREATE_SOFTWARE_VERTEXPROCESSING}};

TEST_F(GfxTest, EveryCreationAttemptGivesAWorkingDeviceUnlessItIsMadeToFail) {
  // The fixture's device is released first, so each attempt creates its own device on the same
  // window. TearDown skips the nulled pointer.
  device->Release();
  device = nullptr;
  // The bound of 3 must match the size of ATTEMPTS.
  for (int i = 0; i < 3; ++i) {
    // An 8x8 back buffer has 64 pixels, so p8[63] below is the bottom-right pixel, at x 7, y 7.
    D3DPRESENT_PARAMETERS p = presentParameters(8, 8);
    Device* d = nullptr;
    ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, ATTEMPTS[i].type, window, ATTEMPTS[i].behaviour, &p, &d), D3D_OK)
        << "attempt " << i;
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF445566, 0.0f, 0);
    Surface* bb = nullptr;
    d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    std::vector<std::uint32_t> p8;
    ASSERT_EQ(bb->readPixels(p8), D3D_OK);
    EXPECT_EQ(p8[63], 0xFF445566u) << "attempt " << i;
    bb->Release();
    d->Release();

    GfxFaults faults;
    // Setting only bit i aims the fault at the current attempt. For example, i = 2 sets 4, which
    // targets the reference device.
    faults->failCreateDevice = 1u << i;
    // d is preset to a non-null dummy, so the check below proves that a failed CreateDevice writes
    // nullptr rather than leaving the output untouched.
    d = reinterpret_cast<Device*>(1);
    EXPECT_TRUE(FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, ATTEMPTS[i].type, window, ATTEMPTS[i].behaviour, &p, &d)));
    EXPECT_EQ(d, nullptr);
  }
}

TEST_F(GfxTest, CreationFillsInWhatThePresentParametersLeaveOpen) {
  device->Release();
  device = nullptr;
  D3DPRESENT_PARAMETERS p{};  // zeroed: window size, desktop format, interval DEFAULT
  p.Windowed = 1;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  // With the fields left zeroed, creation writes its chosen size and format back into p, and the
  // checks below read them there.
  ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p,
                              &device),
            D3D_OK);
  int w, h;
  // The expected back-buffer size is the GL drawable size in pixels.
  SDL_GL_GetDrawableSize(window, &w, &h);
  EXPECT_EQ(p.BackBufferWidth, static_cast<UINT>(w));
  EXPECT_EQ(p.BackBufferHeight, static_cast<UINT>(h));
  D3DDISPLAYMODE mode;
  d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
  EXPECT_EQ(p.BackBufferFormat, mode.Format);
}

TEST_F(GfxTest, DirectCreateNeedsVideoAndOurVersion) {
  // A version argument of 31 is refused with nullptr. D3D_SDK_VERSION gives a second object next
  // to the fixture's d3d.
  EXPECT_EQ(Direct3DCreate9(31), nullptr);
  Direct3D* other = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(other, nullptr);
  other->Release();
}

// A live D3DPOOL_DEFAULT texture, a back-buffer reference and a query each make Reset fail on
// their own. Each case is checked with only that one object alive.
TEST_F(GfxTest, ResetRefusesWhileDefaultPoolObjectsLive) {
  Texture* rt = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device, 4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &rt), D3D_OK);
  D3DPRESENT_PARAMETERS p = presentParameters(W, H);
  // The refused reset also leaves the device in the not-reset state, so the next two checks see it
  // lost.
  EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL);
  // Unusable until a reset succeeds: nothing drawn, Present fails.
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  rt->Release();

  Surface* bb = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL) << "a back-buffer reference is alive";
  bb->Release();

  Query* q = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &q), D3D_OK);
  EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL) << "a query is alive";
  q->Release();

  // Once all three objects are released, the same parameters reset successfully and clear the lost
  // state.
  EXPECT_EQ(device->Reset(&p), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

TEST_F(GfxTest, ResetResizesKeepsManagedTexturesAndRestoresDefaults) {
  Texture* t = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device, 1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
  D3DLOCKED_RECT r;
  // The 1x1 managed texture gets a known colour before the reset. Reading that colour back
  // afterwards proves the texture content survived.
  t->LockRect(0, &r, nullptr, 0);
  *static_cast<std::uint32_t*>(r.pBits) = 0xFF00C0FF;
  t->UnlockRect(0);
  // A non-default blend is set before the reset, so the check after it can see the reset restore
  // D3DBLEND_ZERO and disable blending.
  setBlend(D3DBLEND_SRCALPHA, D3DBLEND_ONE);

  D3DPRESENT_PARAMETERS p = presentParameters(20, 10);
  ASSERT_EQ(device->Reset(&p), D3D_OK);
  Surface* bb = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  D3DSURFACE_DESC desc;
  bb->GetDesc(&desc);
  bb->Release();
  EXPECT_EQ(desc.Width, 20u);
  EXPECT_EQ(desc.Height, 10u);
  D3DVIEWPORT9 vp;
  device->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 20u);
  DWORD v = 0;
  device->GetRenderState(D3DRS_DESTBLEND, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DBLEND_ZERO)) << "states are back to the device defaults";
  device->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
  EXPECT_EQ(v, 0u);

  // The reset dropped the engine's states, so they are applied again, as the engine does after
  // every reset.
  engineStates();
  clear();
  device->SetTexture(0, t);
  // A 1x1 box at 19,9 covers only the bottom-right pixel of the 20x10 target. That is index 9 * 20
  // + 19 = 199 in the read-back.
  box(19, 9, 1, 1, 0xFFFFFFFF);
  device->SetTexture(0, nullptr);
  auto pix = backBuffer();
  EXPECT_EQ(pix[9 * 20 + 19], 0xFF00C0FFu) << "the managed texture survived";
  t->Release();
}

TEST_F(GfxTest, AFailedResetLeavesTheDeviceUnusableUntilTheNextOne) {
  GfxFaults faults;
  // failResets = 1 makes the Reset below fail. The second Reset with the same parameters is
  // expected to succeed.
  faults->failResets = 1;
  D3DPRESENT_PARAMETERS p = presentParameters(W, H);
  EXPECT_TRUE(FAILED(device->Reset(&p)));
  clear(0xFFFFFFFF);  // ignored while unusable
  box(0, 0, 4, 4, 0xFFFFFFFF);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  // No pixel differs from the black background, so neither the white clear nor the white box
  // reached the back buffer.
  EXPECT_TRUE(lit(backBuffer()).empty());
  ASSERT_EQ(device->Reset(&p), D3D_OK);
  engineStates();
  clear(0xFFFFFFFF);
  EXPECT_EQ(px(backBuffer(), 0, 0), 0xFFFFFFFFu);
}

TEST_F(GfxTest, EventQuerySignalsOnceTheFrameIsDone) {
  Query* q = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &q), D3D_OK);
  // Fifty full-screen translucent boxes give the event query real work to wait for.
  for (int i = 0; i < 50; ++i) box(0, 0, W, H, 0x80FFFFFF);
  ASSERT_EQ(q->Issue(D3DISSUE_END), D3D_OK);
  HRESULT hr;
  int polls = 0;
  unsigned char data = 0;
  while ((hr = q->GetData(&data, 1, D3DGETDATA_FLUSH)) == S_FALSE && polls < 10000000) ++polls;
  EXPECT_EQ(hr, S_OK);
  // A signalled event query writes a one-byte value of 1 into data.
  EXPECT_EQ(data, 1);
  q->Release();

  GfxFaults faults;
  // failCreateQuery makes CreateQuery fail, and q must come back null.
  faults->failCreateQuery = true;
  q = nullptr;
  EXPECT_TRUE(FAILED(device->CreateQuery(D3DQUERYTYPE_EVENT, &q)));
  EXPECT_EQ(q, nullptr);
}

// A clock the test moves by hand.
std::atomic<std::uint64_t> g_now{0};
// These hooks replace the device's clock and sleep. A sleep only advances g_now, so waits cost no
// real time and end at exact, computable instants.
std::uint64_t virtualNow() { return g_now; }
void virtualSleep(std::uint64_t ns) { g_now += ns; }

TEST_F(GfxTest, RasterStatusFollowsTheEmulatedDisplay) {
  GfxFaults faults;
  faults->nowNs = virtualNow;
  faults->sleepNs = virtualSleep;
  // frame is 1000000000 / 60 = 16666666 ns after integer division. base is the start of frame
  // 1000, so every case falls inside one frame.
  const std::uint64_t frame = 1000000000ull / 60, base = frame * 1000;
  struct Case {
    std::uint64_t at;
    bool vblank;
    UINT line;
  } cases[] = {
      {base, false, 0},
      {base + frame * 100 / 525 + 1, false, 100},
      {base + frame * 479 / 525 + 1, false, 479},
      {base + frame * 480 / 525 + 1, true, 0},
      {base + frame - 1, true, 0},
  };
  SwapChain* chain = nullptr;
  ASSERT_EQ(device->GetSwapChain(0, &chain), D3D_OK);
  for (const Case& c : cases) {
    g_now = c.at;
    D3DRASTER_STATUS rs{};
    ASSERT_EQ(chain->GetRasterStatus(&rs), D3D_OK);
    EXPECT_EQ(rs.InVBlank != 0, c.vblank) << c.at - base;
    EXPECT_EQ(rs.ScanLine, c.line) << c.at - base;
  }
  chain->Release();
  D3DCAPS9 caps;
  device->GetDeviceCaps(&caps);
  EXPECT_TRUE(caps.Caps & D3DCAPS_READ_SCANLINE);
  // noReadScanline removes D3DCAPS_READ_SCANLINE from the caps reported by a later GetDeviceCaps.
  faults->noReadScanline = true;
  device->GetDeviceCaps(&caps);
  EXPECT_FALSE(caps.Caps & D3DCAPS_READ_SCANLINE);
}

TEST_F(GfxTest, PresentWithTheDefaultIntervalWaitsForTheNextBlank) {
  GfxFaults faults;
  faults->nowNs = virtualNow;
  faults->sleepNs = virtualSleep;
  // blank is the offset of the blank inside a frame: 16666666 * 480 / 525 = 15238094 ns.
  const std::uint64_t frame = 1000000000ull / 60, blank = frame * 480 / 525;
  D3DPRESENT_PARAMETERS p = presentParameters(W, H, D3DFMT_X8R8G8B8, D3DPRESENT_INTERVAL_DEFAULT);
  ASSERT_EQ(device->Reset(&p), D3D_OK);
  // The clock starts 1234 ns into frame 500, before its blank. Each default-interval present
  // sleeps to the next blank start: the first ends at frame * 500 + blank, the second at 501, the
  // third at 502.
  g_now = frame * 500 + 1234;
  std::uint64_t start = g_now;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // Three presents end at the start of the third blank from here.
  EXPECT_EQ(g_now.load(), frame * 502 + blank);
  EXPECT_GT(g_now.load(), start);

  // With IMMEDIATE, Present does not touch the virtual clock at all.
  p = presentParameters(W, H, D3DFMT_X8R8G8B8, D3DPRESENT_INTERVAL_IMMEDIATE);
  ASSERT_EQ(device->Reset(&p), D3D_OK);
  std::uint64_t before = g_now;
  device->Present(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(g_now.load(), before) << "immediate presents do not wait";
}

TEST_F(GfxTest, CooperativeLevelCanBeInjected) {
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  GfxFaults faults;
  // cooperativeLevel overrides what TestCooperativeLevel returns while the fault is set.
  faults->cooperativeLevel = D3DERR_DEVICELOST;
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
}

TEST_F(GfxTest, ContextMovesBetweenThreads) {
  // The game thread holds the context for its frame and lets go; the main
  // thread then works without holding it.
  std::thread game([&] {
    // holdContext takes the GL context for this thread, and releaseIfOwned gives it back. After
    // the join, the main thread's read-back works without holding it.
    device->holdContext();
    clear(0xFF0000FF);
    box(2, 2, 4, 4, 0xFFFF0000);
    device->Present(nullptr, nullptr, nullptr, nullptr);
    device->releaseIfOwned();
    // This frees SDL's thread-local data for this thread before it exits.
    SDL_TLSCleanup();
  });
  game.join();
  auto p = backBuffer();
  EXPECT_EQ(px(p, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(px(p, 3, 3), 0xFFFF0000u);

  // A waiting thread gets the context as soon as the holder lets go.
  device->holdContext();
  std::atomic<bool> done{false};
  std::thread other([&] {
    clear(0xFF00FF00);
    done = true;
    SDL_TLSCleanup();
  });
  // The other thread gets 50 ms of real time to reach its clear. If done is still false after
  // that, the thread is blocked behind the holder.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done) << "the other thread must wait for the holder";
  device->releaseIfOwned();
  other.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(px(backBuffer(), 0, 0), 0xFF00FF00u);
}

// Runs f on a thread of its own; false when it is still waiting after two
// minutes (a hand-over that never comes), which leaves it behind.
bool finishes(std::function<void()> f) {
  // The promise is shared with the detached thread, so it stays alive after finishes has returned
  // false and dropped its future.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([f = std::move(f), done] {
    f();
    SDL_TLSCleanup();
    done->set_value();
  }).detach();
  // Only a future that is ready within the TimeLimit-scaled 120 s counts as finished.
  return ended.wait_for(norvitest::TimeLimit(std::chrono::seconds(120))) == std::future_status::ready;
}

TEST_F(GfxTest, AKeptContextStaysCurrentUntilAnotherThreadAsks) {
  // The game thread keeps the context between frames. The main thread, which
  // takes the engine's lock before it touches the device, gets it once the
  // game thread waits for that lock.
  platform::RecursiveLock engine;
  // The main thread takes the lock first, so the game thread's TryEnterFor below must wait until
  // the main thread calls Leave.
  engine.Enter();
  std::promise<void> kept;
  std::atomic<bool> currentAfterKeep{false}, gotLock{false};
  std::thread game([&] {
    device->holdContext();
    clear(0xFF0000FF);
    device->Present(nullptr, nullptr, nullptr, nullptr);
    device->keepContext();
    currentAfterKeep = SDL_GL_GetCurrentContext() != nullptr;
    // kept is set only after keepContext, so the main thread's clear always asks for a kept
    // context, never a held one.
    kept.set_value();
    // The game thread waits on the lock while the main thread needs the kept context. If the
    // context is never handed over, this wait times out after 120000 ms, the release below lets
    // the main clear proceed, and gotLock false reports the failure.
    gotLock = engine.TryEnterFor(norvitest::TimeLimitMs(120000));
    if (gotLock) engine.Leave();
    device->releaseIfOwned();
    SDL_TLSCleanup();
  });
  kept.get_future().wait();
  clear(0xFF00FF00);
  // Leave comes only after the clear, so the game thread's wait overlaps the main thread's request
  // for the context.
  engine.Leave();
  game.join();
  EXPECT_TRUE(currentAfterKeep) << "keeping leaves the context current on its thread";
  EXPECT_TRUE(gotLock) << "the main thread waited for the context the game thread kept while waiting for the lock";
  EXPECT_EQ(px(backBuffer(), 0, 0), 0xFF00FF00u);
}

TEST_F(GfxTest, AKeptContextGoesToAWaitingThreadAtTheKeepersNextStep) {
  // Steps of the keeper that give a waiting thread its turn: the end of its
  // next hold, its next single call, its end. The keeper repeats its step
  // until the other thread is done (or twenty seconds have passed), so the
  // other thread need not be waiting yet at the first one.
  struct Keeper {
    // The keeper thread and the test share this record. step is what the keeper repeats, and
    // otherDone is set by the other thread to stop it.
    Device* device;
    // The fixture's clear is wrapped because the keeper's thread function cannot capture this.
    std::function<void(D3DCOLOR)> clear;
    void (*step)(Keeper&);
    std::promise<void> kept;
    std::atomic<bool> otherDone{false};
  };
  struct Step {
    const char* name;
    void (*step)(Keeper&);
  };
  // A null step means the keeper returns right after keeping. The end of its thread is then the
  // only step that can hand the context over.
  const Step steps[] = {
      {"the end of the next hold",
       [](Keeper& k) {
         k.device->holdContext();
         k.clear(0xFF0000FF);
         k.device->keepContext();
       }},
      {"the next single call", [](Keeper& k) { k.clear(0xFF0000FF); }},
      {"its end", nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // A fresh Keeper is built per step, because the promise is single-use and otherDone must start
    // false.
    Keeper k{device, [this](D3DCOLOR c) { clear(c); }, s.step, {}, {}};
    platform::Thread keeper;
    ASSERT_TRUE(keeper.Start(
        [](void* p) -> unsigned {
          auto& k = *static_cast<Keeper*>(p);
          k.device->holdContext();
          k.clear(0xFFFF0000);
          k.device->keepContext();
          k.kept.set_value();
          // This return skips releaseIfOwned, so only the thread's end can let the other thread
          // in.
          if (!k.step) return 0;
          auto until = std::chrono::steady_clock::now() + norvitest::TimeLimit(std::chrono::seconds(240));
          while (!k.otherDone && std::chrono::steady_clock::now() < until) k.step(k);
          k.device->releaseIfOwned();
          return 0;
        },
        &k));
    // The other thread starts only once the keeper keeps the context.
    k.kept.get_future().wait();
    bool handedOver = finishes([&] {
      clear(0xFF00FF00);
      k.otherDone = true;
    });
    EXPECT_TRUE(handedOver);
    // This is a bounded wait for the keeper, which has stopped looping once otherDone is set,
    // followed by Close.
    keeper.Wait(60000);
    keeper.Close();
    if (!handedOver) return;  // the other thread is stuck: the device is of no more use
  }
}

// The device is released while a managed texture, a query and a scratch surface are still alive.
TEST_F(GfxTest, ObjectsMayOutliveTheirDevice) {
  Texture* t = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device, 2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
  Query* q = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &q), D3D_OK);
  Surface* scratch = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &scratch, nullptr), D3D_OK);
  device->Release();
  device = nullptr;
  // The orphaned query answers DEVICELOST. The scratch surface still reads back, and the managed
  // texture still locks.
  EXPECT_EQ(q->Issue(D3DISSUE_END), D3DERR_DEVICELOST);
  std::vector<std::uint32_t> p;
  EXPECT_EQ(scratch->readPixels(p), D3D_OK);
  D3DLOCKED_RECT r;
  EXPECT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
  EXPECT_EQ(t->UnlockRect(0), D3D_OK);
  q->Release();
  t->Release();
  scratch->Release();
}

// D3D_OK maps to "S_OK" because the two codes are equal. A code absent from the layer's table maps
// to "Unknown".
TEST(GfxErrors, ErrorNamesForTheCodesTheLayerReturns) {
  const std::pair<HRESULT, const char*> cases[] = {
      {D3D_OK, "S_OK"},
      {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL"},
      {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE"},
      {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY"},
      {D3DERR_DEVICELOST, "D3DERR_DEVICELOST"},
      {D3DXERR_INVALIDDATA, "D3DXERR_INVALIDDATA"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {static_cast<HRESULT>(0x80001234u), "Unknown"},
  };
  for (auto [hr, name] : cases) EXPECT_STREQ(DXGetErrorString(hr), name);
}

TEST_F(GfxTest, TextureCreationFailuresAreReported) {
  GfxFaults faults;
  // failTextureCreations = 1 makes the first creation report D3DERR_OUTOFVIDEOMEMORY. The final
  // call repeats the same request and succeeds, so the fault no longer applies by then.
  faults->failTextureCreations = 1;
  Texture* t = nullptr;
  EXPECT_EQ(D3DXCreateTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(t, nullptr);
  // A zero width is refused.
  EXPECT_EQ(D3DXCreateTexture(device, 0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3DERR_INVALIDCALL);
  // One past maxTextureSize is refused for a render target.
  UINT huge = static_cast<UINT>(device->maxTextureSize()) + 1;
  EXPECT_EQ(D3DXCreateTexture(device, huge, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &t),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateTexture(device, 4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t),
            D3DERR_INVALIDCALL)
      << "render targets live in the default pool";
  ASSERT_EQ(D3DXCreateTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
  t->Release();
}

TEST_F(GfxTest, UnsupportedValuesAssertInDebugBuilds) {
  // The threadsafe style runs each death statement in a freshly started copy of the test binary
  // rather than a plain fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The value 2 for D3DRS_BLENDOP and a point list with null data must each abort with a message
  // containing "unsupported".
  EXPECT_DEATH(device->SetRenderState(D3DRS_BLENDOP, 2), "unsupported");
  EXPECT_DEATH(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, nullptr, 32), "unsupported");
}

}  // namespace
}  // namespace gfxtest
