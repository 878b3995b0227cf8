// Ogg Vorbis files made by the tests themselves, and reference decodes of
// them read straight through the decoder, against which the engine's ring
// and what the mixer plays are compared byte for byte.
#pragma once

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "platform/audio/OggDecoder.h"
#include "tests/support/OggWriter.h"

namespace aeng {

// A tone sweeping from 200 Hz upwards (amplitude 0.3), so that every
// second of it differs from every other.
inline bool EncodeSweep(const std::string& path, int channels, long rate, long frames) {
  double phase = 0;
  return norvitest::EncodeOgg(path, channels, rate, frames, 0.3f, 7, [&](long k, float* out) {
    const double hz = 200.0 + 300.0 * double(k) / double(rate);
    phase += 2 * M_PI * hz / double(rate);
    for (int c = 0; c < channels; ++c) out[c] = float(0.3 * std::sin(phase + c));
  });
}

// The sweep with noise over it, at a high quality: about one Ogg page a
// second, where the plain sweep fits a few seconds into one.
inline bool EncodeBusySweep(const std::string& path, long rate, long frames) {
  double phase = 0;
  std::mt19937 noise(7);
  return norvitest::EncodeOgg(path, 1, rate, frames, 1.0f, 9, [&](long k, float* out) {
    const double hz = 200.0 + 300.0 * double(k) / double(rate);
    phase += 2 * M_PI * hz / double(rate);
    out[0] = float(0.3 * std::sin(phase) + 0.2 * (double(noise()) / 4294967296.0 - 0.5));
  });
}

// Every byte the decoder gives from `from` seconds (0: the start) on.
inline std::string DecodeFrom(const std::string& path, double from) {
  platform::audio::OggDecoder d;
  if (d.open(path.c_str()) != 0) return {};
  if (from > 0 && d.seekTime(from) != 0) return {};
  std::string pcm;
  char chunk[4096];
  for (;;) {
    long got = d.read(chunk, sizeof chunk);
    if (got == platform::audio::OggDecoder::HOLE) continue;
    if (got <= 0) break;
    pcm.append(chunk, size_t(got));
  }
  return pcm;
}

}  // namespace aeng
