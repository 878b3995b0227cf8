// Turns little-endian 16-bit PCM of one channel count and rate into
// another: the streams of a chained Ogg file whose format differs from the
// first one's, which the whole ring plays in.
//
// Channels go through a fixed mix (stereo to mono averages, mono to stereo
// copies; see ChannelMix in the .cpp for the rest). Rates go through a
// windowed-sinc filter cut below the lower rate's Nyquist frequency. Its
// history and position carry over from call to call, so how input and
// output are cut into calls changes nothing; a stream of n frames at rate
// r gives ceil(n * outRate / r) frames, as long as it lasts.
//
// start() begins a stream (the next link of a chain, or the data after a
// seek): nothing of the one before is kept. Memory is allocated by start()
// only, and reused from one stream to the next.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::audio {

class PcmConverter {
 public:
  // Channels 1..255, rates from 1 up.
  void start(int inChannels, long inRate, int outChannels, long outRate);

  // Converts frames of `in`: takes some (*used), writes at most outFrames
  // to `out` and returns how many. Takes input only while it cannot write.
  long push(const uint8_t* in, long inFrames, long* used, uint8_t* out, long outFrames);

  // The stream gave its last frame: writes what is left of its output, at
  // most outFrames; fewer means nothing is left.
  long drain(uint8_t* out, long outFrames);

 private:
  bool ready() const;    // the next output frame has every frame it needs
  void emit(uint8_t* out);  // writes it and steps on
  void take(const uint8_t* in, long frames);  // mixes frames into the history

  int m_inChannels = 0, m_channels = 0;
  long m_inRate = 0, m_rate = 0;
  bool m_copy = false;      // same format: the bytes as they are
  bool m_resample = false;  // rates differ
  std::vector<float> m_mix;  // m_channels x m_inChannels; empty when the counts agree

  // Resampling. Input frames are counted from the stream's start; the
  // history holds frames [m_first, m_first + m_held), mixed to m_channels.
  double m_span = 0;  // the filter reaches this many input frames each side
  long m_capacity = 0;
  std::vector<float> m_history;
  std::vector<float> m_sum;
  int64_t m_first = 0, m_held = 0;
  bool m_ended = false;  // the stream gave its last frame
  // The next output frame stands at input frame m_at + m_phase / m_rate.
  int64_t m_at = 0, m_phase = 0;
};

}  // namespace platform::audio
