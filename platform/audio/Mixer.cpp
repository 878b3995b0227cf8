/*
 * Implements the mixer. CreateSoundBuffer checks a buffer's format and size, fills new bytes with
 * silence and adds the SoundBuffer to m_buffers. detach takes it out again. mix zeroes the output
 * and, holding m_lock, runs the BufferMix variant that matches each playing buffer's bit depth and
 * channel count. That variant adds linearly interpolated, gain-scaled samples and moves the
 * buffer's cursor. The buffer list and every buffer's m_playing and m_position are shared with the
 * buffers themselves and are guarded by m_lock.
 */
#include "platform/audio/Mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace platform::audio {

namespace {

// One sample of the buffer's format as a float in -1..1.
template <int Bits>
inline float sampleAt(const uint8_t* p);

template <>
inline float sampleAt<8>(const uint8_t* p) {
  // Unsigned 8-bit: 0 becomes -1.0, 128 becomes 0 and 255 becomes 127/128.
  return (static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
}

template <>
inline float sampleAt<16>(const uint8_t* p) {
  // Little-endian signed: bytes {0x00, 0x80} give 0x8000, which is -32768, which is -1.0.
  auto v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
  return v * (1.0f / 32768.0f);
}

bool formatAccepted(const WaveFormat& f) {
  if (f.formatTag != FORMAT_PCM) return false;
  if (f.channels != 1 && f.channels != 2) return false;
  if (f.bitsPerSample != 8 && f.bitsPerSample != 16) return false;
  if (f.samplesPerSec < MIN_FREQUENCY || f.samplesPerSec > MAX_FREQUENCY) return false;
  // The mixer steps through frames by blockAlign; a mismatch would read
  // samples out of phase.
  return f.blockAlign == f.channels * f.bitsPerSample / 8;
}

}  // namespace

// Mixes one buffer into out. Kept per format so the inner loop has no
// format branches.
template <int Bits, int Channels>
struct BufferMix {
  // pos is a fractional frame index. For a 22050 Hz buffer at a 44100 Hz output, step is 0.5, so
  // pos 3.5 blends frames 3 and 4 half and half.
  static void run(SoundBuffer& b, float* out, int frames, double step) {
    constexpr int sampleBytes = Bits / 8;
    constexpr int frameBytes = sampleBytes * Channels;
    const uint8_t* data = b.m_data.get();
    const uint32_t count = b.m_frames;
    const float gl = b.m_gainLeft;
    const float gr = b.m_gainRight;
    double pos = b.m_position;

    for (int i = 0; i < frames; ++i) {
      auto index = static_cast<uint32_t>(pos);
      if (index >= count) {
        // Only reachable from a cursor set into a trailing partial frame.
        if (!b.m_looping) {
          b.m_playing = false;
          pos = 0;
          break;
        }
        pos = 0;
        index = 0;
      }
      float frac = static_cast<float>(pos - index);
      uint32_t next = index + 1;
      // On the last frame a looping buffer blends toward frame 0, while a one-shot blends the
      // frame with itself.
      if (next >= count) next = b.m_looping ? 0 : index;
      const uint8_t* p0 = data + static_cast<size_t>(index) * frameBytes;
      const uint8_t* p1 = data + static_cast<size_t>(next) * frameBytes;

      float l0 = sampleAt<Bits>(p0);
      float l1 = sampleAt<Bits>(p1);
      float left = l0 + (l1 - l0) * frac;
      float right = left;
      if constexpr (Channels == 2) {
        float r0 = sampleAt<Bits>(p0 + sampleBytes);
        float r1 = sampleAt<Bits>(p1 + sampleBytes);
        right = r0 + (r1 - r0) * frac;
      }
      out[2 * i] += left * gl;
      out[2 * i + 1] += right * gr;

      pos += step;
      // Example with count 100 and step 1.5: pos 99.0 becomes 100.5, and looping folds it to 0.5.
      if (pos >= count) {
        if (b.m_looping) {
          pos = std::fmod(pos, static_cast<double>(count));
        } else {
          // A one-shot that reaches its end stops with its cursor at the
          // start, so a later Play starts it over.
          b.m_playing = false;
          pos = 0;
          break;
        }
      }
    }
    // The cursor is written back so the next mix call continues from where this one stopped.
    b.m_position = pos;
  }
};

std::shared_ptr<Mixer> Mixer::create(uint32_t outputRate) {
  return std::shared_ptr<Mixer>(new Mixer(outputRate));
}

// Zero falls back to 48000 because mix divides by this rate.
Mixer::Mixer(uint32_t outputRate) : m_outputRate(outputRate ? outputRate : 48000) {
  // 128 wave slots and 32 streams fit without growing.
  m_buffers.reserve(256);
}

Result Mixer::CreateSoundBuffer(const BufferDesc& desc, SoundBuffer** out) {
  if (!out) return Result::InvalidParam;
  *out = nullptr;
  if (!desc.format) return Result::InvalidParam;
  if (!formatAccepted(*desc.format)) return Result::BadFormat;
  if (desc.bufferBytes < MIN_BUFFER_BYTES || desc.bufferBytes > MAX_BUFFER_BYTES)
    return Result::InvalidParam;

  // nothrow turns an allocation failure into OutOfMemory instead of an exception.
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[desc.bufferBytes]);
  if (!data) return Result::OutOfMemory;
  // Silence is the midpoint for 8-bit unsigned, zero for 16-bit signed.
  std::memset(data.get(), desc.format->bitsPerSample == 8 ? 0x80 : 0, desc.bufferBytes);

  WaveFormat format = *desc.format;
  format.cbSize = 0;
  // shared_from_this needs the Mixer to be owned by a shared_ptr, which create guarantees because
  // the constructor is private.
  auto* buffer =
      new (std::nothrow) SoundBuffer(shared_from_this(), desc.flags, format, std::move(data),
                                     desc.bufferBytes);
  if (!buffer) return Result::OutOfMemory;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_buffers.push_back(buffer);
  }
  *out = buffer;
  return Result::Ok;
}

void Mixer::detach(SoundBuffer* buffer) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = std::find(m_buffers.begin(), m_buffers.end(), buffer);
  if (it != m_buffers.end()) {
    *it = m_buffers.back();
    m_buffers.pop_back();
  }
}

void Mixer::mix(float* out, int frames) {
  if (!out || frames <= 0) return;
  // Buffers add into out with +=, so the block must start at zero.
  std::fill(out, out + 2 * static_cast<size_t>(frames), 0.0f);

  std::lock_guard<std::mutex> guard(m_lock);
  for (SoundBuffer* b : m_buffers) {
    if (!b->m_playing || b->m_frames == 0) continue;
    // Each buffer has its own step, its sample rate over the output rate, so buffers of different
    // rates mix together.
    double step = static_cast<double>(b->m_format.samplesPerSec) / m_outputRate;
    bool stereo = b->m_format.channels == 2;
    if (b->m_format.bitsPerSample == 16) {
      if (stereo)
        BufferMix<16, 2>::run(*b, out, frames, step);
      else
        BufferMix<16, 1>::run(*b, out, frames, step);
    } else {
      if (stereo)
        BufferMix<8, 2>::run(*b, out, frames, step);
      else
        BufferMix<8, 1>::run(*b, out, frames, step);
    }
  }
  // Clamping happens after the sum, so loud overlapping buffers saturate at ±1 rather than going
  // past it.
  for (size_t i = 0; i < 2 * static_cast<size_t>(frames); ++i)
    out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

uint32_t Mixer::outputRate() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_outputRate;
}

void Mixer::setOutputRate(uint32_t rate) {
  if (rate == 0) return;
  std::lock_guard<std::mutex> guard(m_lock);
  m_outputRate = rate;
}

size_t Mixer::bufferCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_buffers.size();
}

}  // namespace platform::audio
