// Hook point of the sound layer, set only by the test-only library
// (platform/testing). The shipped program never sets it, so no fault is
// ever injected there.
#pragma once

#include <atomic>

namespace platform::audio::hooks {

enum class DeviceFault {
  None,
  Create,            // SoundDevice::Create fails, fallback or not
  CooperativeLevel,  // SetCooperativeLevel fails
};
extern std::atomic<DeviceFault> deviceFault;

}  // namespace platform::audio::hooks
