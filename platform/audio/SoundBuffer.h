// A secondary sound buffer: PCM bytes in the buffer's own format, a play
// cursor, volume and pan, mixed by the Mixer that created it.
//
// Threads: every method may be called from any thread (the game thread and
// the streaming threads call the same buffer). State changes take the
// mixer's lock for a few instructions; the PCM bytes are not locked: Lock
// hands out pointers into the buffer's own memory and the caller writes
// where the cursor is not, as it would on the system this shape comes from.
//
// Ownership: reference counted. Creation returns one reference; Release of
// the last one detaches the buffer from the mixer (waiting for a mix in
// progress) and frees it. A buffer keeps its mixer alive, so releasing
// buffers after the device is safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/audio/SoundTypes.h"

namespace platform::audio {

class Mixer;
template <int Bits, int Channels>
struct BufferMix;

class SoundBuffer {
 public:
  SoundBuffer(const SoundBuffer&) = delete;
  SoundBuffer& operator=(const SoundBuffer&) = delete;

  uint32_t AddRef();
  // Returns the references left; 0 means the buffer is gone.
  uint32_t Release();
  // Both interfaces are this object; adds a reference.
  Result QueryInterface(BufferInterface iid, SoundBuffer** out);

  // Pointers into the buffer for `bytes` bytes from `offset`; a region
  // that runs past the end continues at the start in the second part
  // (without a second out-pointer it is cut at the end). The buffer may be
  // playing. Offset must be below the size and bytes 1..size, unless a flag
  // chooses the region.
  Result Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1,
              void** part2, uint32_t* bytes2, uint32_t flags);
  // Checks that the parts lie in this buffer; nothing else to do, the
  // bytes were written in place.
  Result Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2);

  // Plays from the cursor: looping with PLAY_LOOPING, else once to the end.
  // On a playing buffer only the looping mode changes, so Play(0) on a
  // looping buffer lets it run on from where it is to the end and stop.
  Result Play(uint32_t flags);
  // Stops; the cursor stays where it is.
  Result Stop();
  // Moves the play cursor (rounded down to a frame); playing or not.
  Result SetCurrentPosition(uint32_t offset);
  // Play cursor: byte offset of the next frame to mix. Write cursor: the
  // first byte the next mix step does not read. Either pointer may be null.
  // A once-played buffer that reaches its end stops with its cursor at 0.
  Result GetCurrentPosition(uint32_t* play, uint32_t* write);
  Result GetStatus(uint32_t* status);

  // Hundredths of a dB, VOLUME_MIN (silent) .. VOLUME_MAX; needs CTRLVOLUME.
  Result SetVolume(int32_t volume);
  Result GetVolume(int32_t* volume);
  // PAN_LEFT .. PAN_RIGHT: a positive pan attenuates the left channel by
  // pan/100 dB, a negative one the right; needs CTRLPAN.
  Result SetPan(int32_t pan);
  Result GetPan(int32_t* pan);

  const WaveFormat& format() const { return m_format; }
  uint32_t size() const { return m_bytes; }

 private:
  friend class Mixer;
  template <int Bits, int Channels>
  friend struct BufferMix;
  SoundBuffer(std::shared_ptr<Mixer> mixer, uint32_t flags, const WaveFormat& format,
              std::unique_ptr<uint8_t[]> data, uint32_t bytes);
  ~SoundBuffer() = default;
  void updateGains();
  uint32_t writeCursorFrame() const;

  const std::shared_ptr<Mixer> m_mixer;
  std::atomic<uint32_t> m_refs{1};
  const uint32_t m_flags;
  const WaveFormat m_format;
  const std::unique_ptr<uint8_t[]> m_data;
  const uint32_t m_bytes;
  const uint32_t m_frames;  // whole frames; a trailing partial frame is never played

  // Guarded by the mixer's lock.
  double m_position = 0;  // in frames of the buffer's own rate, fraction kept for resampling
  bool m_playing = false;
  bool m_looping = false;
  int32_t m_volume = 0;
  int32_t m_pan = 0;
  float m_gainLeft = 1.0f;
  float m_gainRight = 1.0f;
};

// Releases one reference; for unique_ptr holders.
struct SoundBufferRelease {
  void operator()(SoundBuffer* buffer) const { buffer->Release(); }
};
using SoundBufferPtr = std::unique_ptr<SoundBuffer, SoundBufferRelease>;

}  // namespace platform::audio
