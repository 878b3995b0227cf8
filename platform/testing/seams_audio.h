// Test-only control of the sound layer: device faults.
#pragma once

#include "platform/audio/Hooks.h"

namespace platform::seams {

using AudioFault = audio::hooks::DeviceFault;

// Makes the sound device fail as the fault says while it lives; Set changes
// the fault, None lets the device work again.
class AudioDeviceFault {
 public:
  explicit AudioDeviceFault(AudioFault fault) { Set(fault); }
  ~AudioDeviceFault() { Set(AudioFault::None); }
  AudioDeviceFault(const AudioDeviceFault&) = delete;
  AudioDeviceFault& operator=(const AudioDeviceFault&) = delete;
  void Set(AudioFault fault) { audio::hooks::deviceFault.store(fault); }
};

}  // namespace platform::seams
