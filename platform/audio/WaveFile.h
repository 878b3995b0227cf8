// Reads a RIFF WAVE file the way the engine's wave slots load it: the
// header and format-chunk sizes are skipped unchecked, the 16 bytes at
// offset 20 are the format, and the data chunk is found by a byte scan.
//
// The scan's quirk is kept on purpose, since existing game files load (or
// fail) by it: on a byte 'd' the next three bytes are read at once and
// compared with "ata"; on a mismatch scanning resumes after them, so a
// "data" right after a lone 'd' is missed.
//
// A file that ends early, or whose announced data size is larger than what
// is left of it, fails before anything is allocated.
//
// Threads: no shared state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audio/SoundTypes.h"

namespace platform::audio {

enum class WaveStatus {
  Ok,
  OpenFailed,  // the file could not be opened
  ReadFailed,  // it ended before the format, "data", the size or the samples
};

struct WaveData {
  WaveFormat format;             // as read, cbSize 0; not validated here
  std::vector<uint8_t> samples;  // exactly the announced data size
};

// Opens `path` exactly as given (callers map script paths first); only a
// regular file, so a FIFO or a device fails at once with OpenFailed.
WaveStatus readWaveFile(const char* path, WaveData& out);

// The same rules over bytes in memory.
WaveStatus parseWave(const uint8_t* bytes, size_t size, WaveData& out);

}  // namespace platform::audio
