// Hook point of the drawing device, set only by the test-only library
// (platform/testing). The shipped program never sets it: no fault is
// injected and the emulated display runs on the steady clock.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/gfx/Types.h"

namespace plat::gfx::hooks {

// Faults every Direct3D object and device injects while installed, and a
// clock to drive the emulated display. A default-constructed value injects
// nothing.
struct Faults {
  unsigned failCreateDevice = 0;   // bit 0: HAL+hardware, 1: HAL+software, 2: REF
  bool failCreateQuery = false;
  bool noReadScanline = false;     // caps without D3DCAPS_READ_SCANLINE
  int failResets = 0;              // this many next Reset calls fail
  int failTextureCreations = 0;    // this many next texture creations fail
  HRESULT cooperativeLevel = D3D_OK;
  D3DFORMAT desktopFormat = D3DFMT_UNKNOWN;  // UNKNOWN: the real desktop's
  // Monotonic clock in nanoseconds and a sleep for it; both or neither.
  std::uint64_t (*nowNs)() = nullptr;
  void (*sleepNs)(std::uint64_t) = nullptr;
};
extern std::atomic<Faults*> faults;  // null: none

}  // namespace plat::gfx::hooks
