// The output device: an SDL audio device (float stereo at the device's
// rate) whose callback runs the Mixer, and the factory of the buffers it
// plays. One per process in the engine; tests may open several.
//
// Threads: Create, SetCooperativeLevel and Release on the thread that owns
// SDL start-up (the main thread); CreateSoundBuffer from any thread.
//
// When no real output opens (a machine without a sound card), Create falls
// back to SDL's dummy output and says so through the log hook, so the game
// still runs in silence. Create fails only when even that is impossible, or
// when the fallback is switched off.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/Mixer.h"
#include "platform/audio/SoundBuffer.h"
#include "platform/audio/SoundTypes.h"

namespace platform::audio {

struct DeviceOptions {
  // Receives one line (ending in '\n') for the fallback and for a failure.
  std::function<void(const char* line)> log;
  bool dummyFallback = true;
  uint32_t preferredRate = 48000;
  uint16_t blockFrames = 1024;  // frames per callback
};

class SoundDevice {
 public:
  SoundDevice(const SoundDevice&) = delete;
  SoundDevice& operator=(const SoundDevice&) = delete;

  // Opens the default output and starts it. On success *out holds one
  // reference; on failure it is null and the result is NoDevice.
  static Result Create(SoundDevice** out, const DeviceOptions& options = {});

  uint32_t AddRef();
  // The last reference closes the output; buffers still alive stay valid
  // (they keep the mixer) but are no longer heard.
  uint32_t Release();

  // Makes the last Release return without waiting for SDL's close, which
  // plays out two more blocks (40 to 65 ms): nothing is heard from that
  // return on, and the close finishes on a thread of its own. The next
  // Create, finishClosing and the end of the process wait for it.
  void closeInBackground() { m_closeInBackground = true; }
  // Waits for a close that closeInBackground left running, if any.
  static void finishClosing();

  // Everything is mixed in software and never muted on focus loss, so the
  // level changes nothing; the window may be null.
  Result SetCooperativeLevel(void* window, uint32_t level);

  Result CreateSoundBuffer(const BufferDesc& desc, SoundBuffer** out);

  uint32_t outputRate() const { return m_mixer->outputRate(); }
  // True when the device plays into SDL's dummy output after the fallback.
  bool isFallback() const { return m_fallback; }
  Mixer& mixer() { return *m_mixer; }

 private:
  SoundDevice() = default;
  ~SoundDevice();

  std::atomic<uint32_t> m_refs{1};
  std::shared_ptr<Mixer> m_mixer;
  uint32_t m_sdlDevice = 0;
  bool m_subsystem = false;  // this object holds one SDL audio subsystem reference
  bool m_fallback = false;
  bool m_closeInBackground = false;
};

}  // namespace platform::audio
