/*
 * Implements the buffer's reference count, the Lock and Unlock handout of pointers into its own
 * PCM bytes, and the play, cursor, volume and pan controls. Every read or change of playback state
 * takes the mixer's m_lock, so position, playing, looping and the two gains are seen together; the
 * PCM bytes themselves are not locked. Volume and pan are kept in centibels and turned into left
 * and right gains by updateGains whenever either changes.
 */
#include "platform/audio/SoundBuffer.h"

#include <cmath>

#include "platform/audio/Mixer.h"

namespace platform::audio {

namespace {

// Amplitude of an attenuation in hundredths of a dB; the floor is exact
// silence rather than 10^-5.
float attenuationGain(int32_t centibels) {
  if (centibels <= VOLUME_MIN) return 0.0f;
  // Centibels over 2000 is decibels over 20, so -600 gives 10^-0.3, about 0.501: -6 dB halves the
  // amplitude.
  return static_cast<float>(std::pow(10.0, centibels / 2000.0));
}

}  // namespace

SoundBuffer::SoundBuffer(std::shared_ptr<Mixer> mixer, uint32_t flags, const WaveFormat& format,
                         std::unique_ptr<uint8_t[]> data, uint32_t bytes)
    : m_mixer(std::move(mixer)),
      m_flags(flags),
      m_format(format),
      m_data(std::move(data)),
      m_bytes(bytes),
      m_frames(bytes / format.blockAlign) {}

uint32_t SoundBuffer::AddRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t SoundBuffer::Release() {
  // fetch_sub returns the count before the decrement, hence the minus one; acq_rel makes earlier
  // writes from other threads visible to whichever thread deletes.
  uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    // Off the mixer's list first: a mix in progress finishes before the
    // bytes go.
    m_mixer->detach(this);
    delete this;
  }
  return left;
}

Result SoundBuffer::QueryInterface(BufferInterface iid, SoundBuffer** out) {
  if (!out) return Result::InvalidParam;
  if (iid != BufferInterface::Buffer && iid != BufferInterface::Buffer8) {
    *out = nullptr;
    return Result::InvalidParam;
  }
  AddRef();
  *out = this;
  return Result::Ok;
}

uint32_t SoundBuffer::writeCursorFrame() const {
  uint32_t frame = static_cast<uint32_t>(m_position);
  // A stopped buffer's write cursor equals its play cursor; a playing one is a frame ahead,
  // wrapping at the last frame: with 100 frames and position 99.4 it is 0.
  if (!m_playing) return frame;
  // The next step interpolates towards the following frame.
  return frame + 1 < m_frames ? frame + 1 : 0;
}

Result SoundBuffer::Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1,
                         void** part2, uint32_t* bytes2, uint32_t flags) {
  if (!part1 || !bytes1) return Result::InvalidParam;
  *part1 = nullptr;
  *bytes1 = 0;
  if (part2) *part2 = nullptr;
  if (bytes2) *bytes2 = 0;
  // ENTIREBUFFER is tested first, so it wins when both flags are set, and it replaces both offset
  // and size.
  if (flags & LOCK_ENTIREBUFFER) {
    offset = 0;
    bytes = m_bytes;
  } else if (flags & LOCK_FROMWRITECURSOR) {
    // The cursor is read under the mixer's lock; the frame becomes a byte offset through
    // blockAlign.
    std::lock_guard<std::mutex> guard(m_mixer->m_lock);
    offset = writeCursorFrame() * m_format.blockAlign;
  }
  // Whatever chose the region, it must start inside the buffer and be 1..m_bytes long.
  if (offset >= m_bytes || bytes == 0 || bytes > m_bytes) return Result::InvalidParam;

  // With 1000 bytes, offset 800 and 500 asked, part one is 200 bytes and part two the first 300;
  // since bytes is at most m_bytes, the wrapped part never reaches offset.
  uint32_t first = std::min(bytes, m_bytes - offset);
  *part1 = m_data.get() + offset;
  *bytes1 = first;
  if (first < bytes && part2 && bytes2) {
    *part2 = m_data.get();
    *bytes2 = bytes - first;
  }
  return Result::Ok;
}

Result SoundBuffer::Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2) {
  const uint8_t* begin = m_data.get();
  const uint8_t* end = begin + m_bytes;
  auto* p1 = static_cast<const uint8_t*>(part1);
  // After the range check end - p1 is positive, so the cast only changes the type for comparing
  // with bytes1.
  if (!p1 || p1 < begin || p1 >= end || bytes1 > static_cast<size_t>(end - p1))
    return Result::InvalidParam;
  // A second part can only be the buffer's start, as Lock hands it out.
  if (part2 && (part2 != begin || bytes2 > m_bytes)) return Result::InvalidParam;
  return Result::Ok;
}

Result SoundBuffer::Play(uint32_t flags) {
  std::lock_guard<std::mutex> guard(m_mixer->m_lock);
  m_playing = true;
  m_looping = (flags & PLAY_LOOPING) != 0;
  return Result::Ok;
}

Result SoundBuffer::Stop() {
  std::lock_guard<std::mutex> guard(m_mixer->m_lock);
  m_playing = false;
  return Result::Ok;
}

Result SoundBuffer::SetCurrentPosition(uint32_t offset) {
  if (offset >= m_bytes) return Result::InvalidParam;
  // Division truncates: blockAlign 4 and offset 1003 give frame 250.
  uint32_t frame = offset / m_format.blockAlign;
  std::lock_guard<std::mutex> guard(m_mixer->m_lock);
  // An offset inside a trailing partial frame stands at the end; the next
  // mix step wraps or ends there.
  m_position = frame;
  return Result::Ok;
}

Result SoundBuffer::GetCurrentPosition(uint32_t* play, uint32_t* write) {
  std::lock_guard<std::mutex> guard(m_mixer->m_lock);
  if (play) *play = static_cast<uint32_t>(m_position) * m_format.blockAlign;
  if (write) *write = writeCursorFrame() * m_format.blockAlign;
  return Result::Ok;
}

Result SoundBuffer::GetStatus(uint32_t* status) {
  if (!status) return Result::InvalidParam;
  std::lock_guard<std::mutex> guard(m_mixer->m_lock);
  *status = (m_playing ? STATUS_PLAYING : 0u) | (m_playing && m_looping ? STATUS_LOOPING : 0u);
  return Result::Ok;
}

void SoundBuffer::updateGains() {
  float gain = attenuationGain(m_volume);
  // Pan +2000 leaves the right gain at gain and scales the left by 10^-1; at PAN_RIGHT the left
  // becomes exactly 0 through the floor.
  m_gainLeft = m_pan > 0 ? gain * attenuationGain(-m_pan) : gain;
  m_gainRight = m_pan < 0 ? gain * attenuationGain(m_pan) : gain;
}

Result SoundBuffer::SetVolume(int32_t volume) {
  // The capability is checked before the range, so an unsupported control answers
  // ControlUnavailable even for an out-of-range value.
  if (!(m_flags & CAPS_CTRLVOLUME)) return Result::ControlUnavailable;
  if (volume < VOLUME_MIN || volume > VOLUME_MAX) return Result::InvalidParam;
  std::lock_guard<std::mutex> guard(m_mixer->m_lock);
  m_volume = volume;
  updateGains();
  return Result::Ok;
}

Result SoundBuffer::GetVolume(int32_t* volume) {
  if (!(m_flags & CAPS_CTRLVOLUME)) return Result::ControlUnavailable;
  if (!volume) return Result::InvalidParam;
  std::lock_guard<std::mutex> guard(m_mixer->m_lock);
  *volume = m_volume;
  return Result::Ok;
}

Result SoundBuffer::SetPan(int32_t pan) {
  if (!(m_flags & CAPS_CTRLPAN)) return Result::ControlUnavailable;
  if (pan < PAN_LEFT || pan > PAN_RIGHT) return Result::InvalidParam;
  std::lock_guard<std::mutex> guard(m_mixer->m_lock);
  m_pan = pan;
  updateGains();
  return Result::Ok;
}

Result SoundBuffer::GetPan(int32_t* pan) {
  if (!(m_flags & CAPS_CTRLPAN)) return Result::ControlUnavailable;
  if (!pan) return Result::InvalidParam;
  std::lock_guard<std::mutex> guard(m_mixer->m_lock);
  *pan = m_pan;
  return Result::Ok;
}

}  // namespace platform::audio
