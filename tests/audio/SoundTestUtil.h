// Small helpers shared by the sound layer tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/audio/Mixer.h"

namespace soundtest {

using namespace platform::audio;

// Derives the dependent fields from the three given: 16-bit stereo at 22050 Hz gives blockAlign 2
// * 16 / 8 = 4 and avgBytesPerSec 22050 * 4 = 88200.
inline WaveFormat pcm(uint16_t bits, uint16_t channels, uint32_t rate) {
  WaveFormat f;
  f.formatTag = FORMAT_PCM;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = bits;
  f.blockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

constexpr uint32_t ALL_CONTROLS = CAPS_CTRLVOLUME | CAPS_CTRLPAN | CAPS_GLOBALFOCUS;

// A buffer holding `bytes`, written through Lock of the whole buffer.
inline SoundBufferPtr makeBuffer(Mixer& mixer, const WaveFormat& format,
                                 const std::vector<uint8_t>& bytes,
                                 uint32_t flags = ALL_CONTROLS) {
  BufferDesc desc;
  desc.flags = flags;
  desc.bufferBytes = static_cast<uint32_t>(bytes.size());
  desc.format = &format;
  SoundBuffer* raw = nullptr;
  // Creation failure yields nullptr; if Lock fails, the created buffer is still returned,
  // unwritten.
  if (mixer.CreateSoundBuffer(desc, &raw) != Result::Ok) return nullptr;
  void* p1 = nullptr;
  uint32_t n1 = 0;
  if (raw->Lock(0, 0, &p1, &n1, nullptr, nullptr, LOCK_ENTIREBUFFER) == Result::Ok) {
    std::memcpy(p1, bytes.data(), n1);
    raw->Unlock(p1, n1, nullptr, 0);
  }
  return SoundBufferPtr(raw);
}

// Little-endian bytes of 16-bit samples.
inline std::vector<uint8_t> s16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) {
    auto u = static_cast<uint16_t>(s);
    // Low byte first: -2 is 0xFFFE and becomes FE then FF.
    out.push_back(static_cast<uint8_t>(u & 0xff));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

// Mono 16-bit samples k * step, k = 0..frames-1: each frame tells where it came from.
inline std::vector<uint8_t> ramp16(int frames, int step) {
  std::vector<int16_t> s;
  // ramp16(3, 100) gives samples 0, 100 and 200, the bytes 00 00 64 00 C8 00.
  for (int k = 0; k < frames; ++k) s.push_back(static_cast<int16_t>(k * step));
  return s16(s);
}

inline std::vector<float> mixFrames(Mixer& mixer, int frames) {
  // Two floats per frame, prefilled with -99 so any slot that mix leaves unwritten stands out.
  std::vector<float> out(2 * static_cast<size_t>(frames), -99.0f);
  mixer.mix(out.data(), frames);
  return out;
}

inline uint32_t playCursor(SoundBuffer& b) {
  // The all-ones start shows up in a result if GetCurrentPosition does not write the play cursor.
  uint32_t play = 0xffffffff;
  b.GetCurrentPosition(&play, nullptr);
  return play;
}

inline uint32_t status(SoundBuffer& b) {
  // Same sentinel as playCursor, for a status the call leaves unwritten.
  uint32_t s = 0xffffffff;
  b.GetStatus(&s);
  return s;
}

}  // namespace soundtest
