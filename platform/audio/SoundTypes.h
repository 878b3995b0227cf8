// Shared vocabulary of the sound layer: results, the PCM format of a buffer,
// the creation record and the flag bits of buffer calls. The shapes follow
// what the engine's audio code was written against (a DirectSound-like
// device), so its calls read the same way.
#pragma once

#include <cstdint>

namespace platform::audio {

// Every call of the layer answers with one of these; only Ok is success.
enum class Result : int32_t {
  Ok = 0,
  InvalidParam,        // an argument out of range (offset, size, volume, pan)
  BadFormat,           // a format a buffer cannot hold
  OutOfMemory,
  ControlUnavailable,  // volume or pan on a buffer created without the control
  NoDevice,            // the output device could not be opened
};

inline bool succeeded(Result r) { return r == Result::Ok; }

// Format tag of integer PCM, the only one buffers take.
constexpr uint16_t FORMAT_PCM = 1;

// Format of a buffer's bytes, field for field as a wave file's format chunk
// stores it (cbSize is always 0 for PCM).
struct WaveFormat {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t cbSize = 0;
};

// Limits a buffer's format and size must respect.
constexpr uint32_t MIN_FREQUENCY = 100;
constexpr uint32_t MAX_FREQUENCY = 200000;
constexpr uint32_t MIN_BUFFER_BYTES = 4;
constexpr uint32_t MAX_BUFFER_BYTES = 0x0FFFFFFF;

// Volume and pan in hundredths of a decibel.
constexpr int32_t VOLUME_MIN = -10000;  // silence
constexpr int32_t VOLUME_MAX = 0;
constexpr int32_t PAN_LEFT = -10000;    // right channel silent
constexpr int32_t PAN_CENTER = 0;
constexpr int32_t PAN_RIGHT = 10000;    // left channel silent

// Buffer capabilities (BufferDesc::flags). Everything is mixed in software
// and never muted on focus loss, so LOCSOFTWARE and GLOBALFOCUS are accepted
// and change nothing; CTRLFREQUENCY is accepted too.
enum : uint32_t {
  CAPS_LOCSOFTWARE = 0x0008,
  CAPS_CTRLFREQUENCY = 0x0020,
  CAPS_CTRLPAN = 0x0040,
  CAPS_CTRLVOLUME = 0x0080,
  CAPS_GLOBALFOCUS = 0x8000,
};

// Play flags.
enum : uint32_t { PLAY_LOOPING = 0x1 };

// Lock flags: lock from the write cursor (the offset is ignored), or the
// whole buffer (offset and size are ignored).
enum : uint32_t { LOCK_FROMWRITECURSOR = 0x1, LOCK_ENTIREBUFFER = 0x2 };

// Status bits of SoundBuffer::GetStatus.
enum : uint32_t { STATUS_PLAYING = 0x1, STATUS_LOOPING = 0x4 };

// Cooperative levels; the device accepts them and changes nothing.
enum : uint32_t { COOP_NORMAL = 1, COOP_PRIORITY = 2 };

// What a secondary buffer is created from.
struct BufferDesc {
  uint32_t flags = 0;
  uint32_t bufferBytes = 0;
  const WaveFormat* format = nullptr;
};

// Interfaces a buffer answers to in SoundBuffer::QueryInterface; both are
// the same object.
enum class BufferInterface { Buffer, Buffer8 };

}  // namespace platform::audio
