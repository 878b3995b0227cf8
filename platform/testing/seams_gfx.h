// Test-only control of the drawing device: faults and the display's clock.
#pragma once

#include "platform/gfx/Hooks.h"

namespace platform::seams {

using GfxFaultSet = plat::gfx::hooks::Faults;

// Installs a set of faults that every Direct3D object and device reads while
// this lives; its fields may change at any time (counters run down as the
// faults fire).
class GfxFaults {
 public:
  explicit GfxFaults(const GfxFaultSet& faults = {}) : m_faults(faults) {
    plat::gfx::hooks::faults.store(&m_faults);
  }
  ~GfxFaults() { plat::gfx::hooks::faults.store(nullptr); }
  GfxFaults(const GfxFaults&) = delete;
  GfxFaults& operator=(const GfxFaults&) = delete;

  GfxFaultSet* operator->() { return &m_faults; }
  GfxFaultSet& operator*() { return m_faults; }

 private:
  GfxFaultSet m_faults;
};

}  // namespace platform::seams
