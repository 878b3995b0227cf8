// The mixing core: the buffers created through it, summed into float stereo
// at the output rate. The device calls mix() from its audio callback; tests
// call it directly as a virtual clock, with no device.
//
// Threads: CreateSoundBuffer and setOutputRate from any thread; mix() from
// one thread at a time (the callback). mix() holds the lock for one block
// and allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/SoundBuffer.h"
#include "platform/audio/SoundTypes.h"

namespace platform::audio {

class Mixer : public std::enable_shared_from_this<Mixer> {
 public:
  static std::shared_ptr<Mixer> create(uint32_t outputRate);

  // Validates the format (integer PCM, 8-bit unsigned or 16-bit signed, 1
  // or 2 channels, MIN_FREQUENCY..MAX_FREQUENCY, block alignment matching)
  // and the size (MIN_BUFFER_BYTES..MAX_BUFFER_BYTES); the bytes start as
  // silence. One reference in *out.
  Result CreateSoundBuffer(const BufferDesc& desc, SoundBuffer** out);

  // Writes `frames` interleaved stereo frames (left, right) to out: the sum
  // of every playing buffer, resampled linearly, clamped to -1..1. Advances
  // the cursors and ends one-shot buffers.
  void mix(float* out, int frames);

  uint32_t outputRate() const;
  void setOutputRate(uint32_t rate);

  // Buffers alive (playing or not).
  size_t bufferCount() const;

 private:
  friend class SoundBuffer;
  explicit Mixer(uint32_t outputRate);
  void detach(SoundBuffer* buffer);

  mutable std::mutex m_lock;  // guards the list and every buffer's play state
  std::vector<SoundBuffer*> m_buffers;
  uint32_t m_outputRate;
};

}  // namespace platform::audio
