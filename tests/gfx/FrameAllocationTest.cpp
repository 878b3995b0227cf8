// A steady-state frame allocates nothing: every C++ allocation of this test
// binary is counted, and a frame that reuses what earlier frames made must
// add none.
#include <atomic>
#include <cstdlib>
#include <new>

#include "GfxFixture.h"

// Our own replacements pair malloc with free throughout.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// The counter is atomic, so allocations made on any thread are counted without a data race.
std::atomic<long> g_allocations{0};

void* counted(std::size_t n) {
  ++g_allocations;
  // malloc(0) may return null. Asking for at least one byte keeps a zero-size new returning a
  // usable pointer instead of throwing.
  return std::malloc(n ? n : 1);
}
}  // namespace

// Replacing the global operator new counts every throwing allocation. A null result becomes
// std::bad_alloc, as the throwing form must.
void* operator new(std::size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
// The nothrow forms count the same way but hand a null result straight back.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
// Every new above comes from malloc, so each delete form frees with std::free. The sized and
// nothrow variants ignore their extra argument.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace gfxtest {
namespace {

TEST_F(GfxTest, SteadyFramesAllocateNothing) {
  Texture* t = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device, 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
  Query* q = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &q), D3D_OK);
  SwapChain* chain = nullptr;
  device->GetSwapChain(0, &chain);
  // The context is held across all frames and released only after the count has been checked.
  device->holdContext();
  auto frame = [&] {
    device->BeginScene();
    clear(0xFF000000);
    for (int i = 0; i < 300; ++i) {
      setBlend(D3DBLEND_SRCALPHA, i % 50 == 0 ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA);
      device->SetTexture(0, i % 3 ? t : nullptr);
      // Arrays, not the fixture's vectors: only the device is measured.
      const double x = i % W, y = i % H;
      const TLVertex quad[4] = {at(x, y, 0x80FFFFFF), at(x + 3, y, 0x80FFFFFF), at(x + 3, y + 3, 0x80FFFFFF),
                                at(x, y + 3, 0x80FFFFFF)};
      device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(TLVertex));
      const TLVertex p = at(i % W, (i * 7) % H);
      device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof p);
    }
    device->SetTexture(0, nullptr);
    device->EndScene();
    q->Issue(D3DISSUE_END);
    // Each frame busy-waits until its event query signals.
    while (q->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) {
    }
    D3DRASTER_STATUS rs;
    chain->GetRasterStatus(&rs);
    device->Present(nullptr, nullptr, nullptr, nullptr);
  };
  // Three warm-up frames let the device create whatever it reuses. Only the ten frames after them
  // are counted.
  for (int i = 0; i < 3; ++i) frame();
  long before = g_allocations;
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_EQ(g_allocations - before, 0);
  device->releaseIfOwned();
  chain->Release();
  q->Release();
  t->Release();
}

}  // namespace
}  // namespace gfxtest
