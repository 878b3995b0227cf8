#include "platform/audio/PcmConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::audio {

namespace {

// The filter: a sinc cut at kCutoff of the lower rate's Nyquist frequency,
// reaching kZeroCrossings of its zero crossings each side under a Kaiser
// window (about 80 dB down outside the passband). Going down by more than
// kMaxSpan / kZeroCrossings times, it reaches only kMaxSpan input frames
// each side and cuts higher: no music goes there, and the work per frame
// stays bounded.
constexpr int kZeroCrossings = 32;
constexpr double kCutoff = 0.92;
constexpr double kBeta = 8.0;
constexpr double kMaxSpan = 512;
constexpr int kStepsPerCrossing = 256;  // table resolution, linearly interpolated
constexpr int kTableSteps = kZeroCrossings * kStepsPerCrossing;
// History room beyond what the filter reaches, so input is taken in runs.
constexpr long kRun = 512;

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// The windowed sinc at u = distance / reach, for u in 0..1, and a zero
// after the end for the interpolation.
const std::vector<float>& Kernel() {
  static const std::vector<float> table = [] {
    std::vector<float> t(kTableSteps + 2, 0.0f);
    for (int i = 0; i <= kTableSteps; ++i) {
      const double u = double(i) / kTableSteps;
      const double x = M_PI * kCutoff * kZeroCrossings * u;
      const double sinc = i == 0 ? 1.0 : std::sin(x) / x;
      t[size_t(i)] = float(sinc * BesselI0(kBeta * std::sqrt(std::max(0.0, 1 - u * u))) / BesselI0(kBeta));
    }
    return t;
  }();
  return table;
}

inline float Weight(const std::vector<float>& kernel, double u) {
  if (u >= 1) return 0;
  const double at = u * kTableSteps;
  const auto i = size_t(at);
  const float f = float(at - double(i));
  return kernel[i] + (kernel[i + 1] - kernel[i]) * f;
}

// Where each channel of a Vorbis stream sits, in the order Vorbis fixes up
// to eight channels: M mono; L, C, R front; l, r side or rear; c rear
// centre; E low frequencies. Beyond eight the order is the application's:
// even channels are taken as left, odd ones as right.
char RoleOf(int channels, int i) {
  static const char* const kLayouts[] = {"", "M", "LR", "LCR", "LRlr", "LCRlr", "LCRlrE", "LCRlrcE", "LCRlrlrE"};
  return channels <= 8 ? kLayouts[channels][i] : (i % 2 ? 'R' : 'L');
}

// How much of a channel goes to the left and right of a stereo pair, by
// where it sits: centre and side channels at -3 dB, the low frequencies
// not at all.
struct Fold {
  float left = 0, right = 0;
};
Fold FoldOf(char role) {
  constexpr float kHalfPower = 0.70710678f;
  switch (role) {
    case 'M': return {1, 1};
    case 'L': return {1, 0};
    case 'R': return {0, 1};
    case 'C': return {kHalfPower, kHalfPower};
    case 'l': return {kHalfPower, 0};
    case 'r': return {0, kHalfPower};
    case 'c': return {0.5f, 0.5f};
    default: return {};  // 'E'
  }
}

// Any count to any other goes through a stereo pair: the input channels
// fold into it, each side scaled down so that full scale in every channel
// cannot clip. A mono output then takes the pair's mean, left and right
// ones their side, a centre the mean, and any other stays silent. So
// stereo to mono averages, and mono to stereo copies.
void ChannelMix(int in, int out, std::vector<float>& mix) {
  float leftTotal = 0, rightTotal = 0;
  for (int i = 0; i < in; ++i) {
    const Fold f = FoldOf(RoleOf(in, i));
    leftTotal += f.left;
    rightTotal += f.right;
  }
  const float leftScale = leftTotal > 1 ? 1 / leftTotal : 1;
  const float rightScale = rightTotal > 1 ? 1 / rightTotal : 1;
  mix.assign(size_t(out) * size_t(in), 0.0f);
  for (int o = 0; o < out; ++o) {
    const char role = RoleOf(out, o);
    const Fold to = role == 'M' || role == 'C' ? Fold{0.5f, 0.5f} : role == 'L' ? Fold{1, 0} : role == 'R' ? Fold{0, 1} : Fold{};
    for (int i = 0; i < in; ++i) {
      const Fold f = FoldOf(RoleOf(in, i));
      mix[size_t(o) * size_t(in) + size_t(i)] = to.left * f.left * leftScale + to.right * f.right * rightScale;
    }
  }
}

inline float SampleAt(const uint8_t* p) {
  return float(int16_t(uint16_t(p[0] | (p[1] << 8))));
}

inline void PutSample(uint8_t* p, float v) {
  const auto s = uint16_t(int16_t(std::lrint(std::clamp(v, -32768.0f, 32767.0f))));
  p[0] = uint8_t(s);
  p[1] = uint8_t(s >> 8);
}

}  // namespace

void PcmConverter::start(int inChannels, long inRate, int outChannels, long outRate) {
  m_inChannels = inChannels;
  m_channels = outChannels;
  m_inRate = inRate;
  m_rate = outRate;
  m_copy = inChannels == outChannels && inRate == outRate;
  m_resample = inRate != outRate;
  if (inChannels != outChannels) ChannelMix(inChannels, outChannels, m_mix);
  else m_mix.clear();
  m_first = m_held = 0;
  m_ended = false;
  m_at = m_phase = 0;
  if (!m_resample) return;
  const double down = std::min(1.0, double(outRate) / double(inRate));
  m_span = std::min(kZeroCrossings / down, kMaxSpan);
  m_capacity = 2 * long(std::ceil(m_span)) + 2 + kRun;
  // assign() keeps the vectors' memory when it is large enough.
  m_history.assign(size_t(m_capacity) * size_t(m_channels), 0.0f);
  m_sum.assign(size_t(m_channels), 0.0f);
}

long PcmConverter::push(const uint8_t* in, long inFrames, long* used, uint8_t* out, long outFrames) {
  const size_t inBytes = 2 * size_t(m_inChannels), outBytes = 2 * size_t(m_channels);
  if (!m_resample) {
    const long n = std::min(inFrames, outFrames);
    if (m_copy) {
      std::memcpy(out, in, size_t(n) * outBytes);
    } else {
      for (long f = 0; f < n; ++f) {
        const uint8_t* from = in + size_t(f) * inBytes;
        for (int o = 0; o < m_channels; ++o) {
          const float* row = &m_mix[size_t(o) * size_t(m_inChannels)];
          float v = 0;
          for (int i = 0; i < m_inChannels; ++i) v += row[i] * SampleAt(from + 2 * size_t(i));
          PutSample(out + size_t(f) * outBytes + 2 * size_t(o), v);
        }
      }
    }
    *used = n;
    return n;
  }
  long made = 0, taken = 0;
  while (made < outFrames) {
    if (ready()) {
      emit(out + size_t(made++) * outBytes);
      continue;
    }
    if (taken == inFrames) break;
    // Frames before the reach of the next output are no longer needed (the
    // first frame stays while the output is near the start: it stands in
    // for the frames before it).
    const double t = double(m_at) + double(m_phase) / double(m_rate);
    const int64_t keep = std::max<int64_t>(0, int64_t(std::floor(t - m_span)) + 1);
    const int64_t drop = std::min(keep - m_first, m_held);
    if (drop > 0) {
      std::memmove(m_history.data(), m_history.data() + size_t(drop) * size_t(m_channels),
                   size_t(m_held - drop) * size_t(m_channels) * sizeof(float));
      m_first += drop;
      m_held -= drop;
    }
    const long n = std::min(inFrames - taken, long(m_capacity - m_held));
    take(in + size_t(taken) * inBytes, n);
    taken += n;
  }
  *used = taken;
  return made;
}

long PcmConverter::drain(uint8_t* out, long outFrames) {
  if (!m_resample) return 0;
  m_ended = true;
  long made = 0;
  while (made < outFrames && ready()) emit(out + size_t(made++) * 2 * size_t(m_channels));
  return made;
}

bool PcmConverter::ready() const {
  if (m_ended) return m_at < m_first + m_held;  // as long as the stream lasts
  const double t = double(m_at) + double(m_phase) / double(m_rate);
  return int64_t(std::floor(t + m_span)) < m_first + m_held;
}

void PcmConverter::take(const uint8_t* in, long frames) {
  float* to = &m_history[size_t(m_held) * size_t(m_channels)];
  for (long f = 0; f < frames; ++f, to += m_channels) {
    const uint8_t* from = in + size_t(f) * 2 * size_t(m_inChannels);
    if (m_mix.empty()) {
      for (int c = 0; c < m_channels; ++c) to[c] = SampleAt(from + 2 * size_t(c));
      continue;
    }
    for (int o = 0; o < m_channels; ++o) {
      const float* row = &m_mix[size_t(o) * size_t(m_inChannels)];
      float v = 0;
      for (int i = 0; i < m_inChannels; ++i) v += row[i] * SampleAt(from + 2 * size_t(i));
      to[o] = v;
    }
  }
  m_held += frames;
}

void PcmConverter::emit(uint8_t* out) {
  const std::vector<float>& kernel = Kernel();
  const double t = double(m_at) + double(m_phase) / double(m_rate);
  const int64_t from = int64_t(std::floor(t - m_span)) + 1, to = int64_t(std::floor(t + m_span));
  const int64_t last = m_first + m_held - 1;
  const double perFrame = 1 / m_span;
  std::fill(m_sum.begin(), m_sum.end(), 0.0f);
  float total = 0;
  for (int64_t k = from; k <= to; ++k) {
    const float w = Weight(kernel, std::fabs(double(k) - t) * perFrame);
    if (w == 0) continue;
    // Before the stream's start its first frame stands in, after its end
    // its last one.
    const float* frame = &m_history[size_t(std::clamp<int64_t>(k, 0, last) - m_first) * size_t(m_channels)];
    for (int c = 0; c < m_channels; ++c) m_sum[size_t(c)] += w * frame[c];
    total += w;
  }
  for (int c = 0; c < m_channels; ++c) PutSample(out + 2 * size_t(c), m_sum[size_t(c)] / total);
  m_phase += m_inRate;
  m_at += m_phase / m_rate;
  m_phase %= m_rate;
}

}  // namespace platform::audio
