// Cost of the mixer as the engine loads it at its busiest: 16 waves playing
// at once and 2 Ogg rings looping, mixed at 48 kHz in the blocks the device
// asks for. Prints the CPU time of the mixing thread per second of audio as
// a share of one core; exits 1 above 1%.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/audio/Mixer.h"

namespace pa = platform::audio;

namespace {

constexpr uint32_t kOutputRate = 48000;
constexpr int kBlock = 1024;

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A buffer of `seconds` of a 16-bit tone, playing (looping or not).
pa::SoundBuffer* MakeBuffer(pa::Mixer& mixer, uint16_t channels, uint32_t rate, double seconds,
                            double hz, uint32_t flags) {
  pa::WaveFormat format;
  format.formatTag = pa::FORMAT_PCM;
  format.channels = channels;
  format.samplesPerSec = rate;
  format.bitsPerSample = 16;
  format.blockAlign = uint16_t(channels * 2);
  format.avgBytesPerSec = rate * format.blockAlign;
  pa::BufferDesc desc;
  desc.flags = pa::CAPS_CTRLVOLUME | pa::CAPS_CTRLPAN;
  desc.bufferBytes = uint32_t(seconds * rate) * format.blockAlign;
  desc.format = &format;
  pa::SoundBuffer* buffer = nullptr;
  if (mixer.CreateSoundBuffer(desc, &buffer) != pa::Result::Ok) {
    std::fprintf(stderr, "buffer creation failed\n");
    std::exit(2);
  }
  void* p = nullptr;
  uint32_t n = 0;
  buffer->Lock(0, 0, &p, &n, nullptr, nullptr, pa::LOCK_ENTIREBUFFER);
  auto* s = static_cast<int16_t*>(p);
  for (uint32_t i = 0; i < n / 2; ++i)
    s[i] = int16_t(8000 * std::sin(2 * M_PI * hz * double(i / channels) / rate));
  buffer->Unlock(p, n, nullptr, 0);
  buffer->Play(flags);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  const int audioSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
  std::shared_ptr<pa::Mixer> mixer = pa::Mixer::create(kOutputRate);
  std::vector<pa::SoundBuffer*> buffers;
  // Waves of the usual shapes, at rates that need resampling, with volumes
  // and pans set; they loop so that all 16 play for the whole run.
  for (int i = 0; i < 16; ++i) {
    const uint32_t rate = i % 3 == 0 ? 22050 : i % 3 == 1 ? 44100 : 48000;
    pa::SoundBuffer* b = MakeBuffer(*mixer, uint16_t(1 + i % 2), rate, 0.5 + 0.1 * i, 220 + 30 * i,
                                    pa::PLAY_LOOPING);
    b->SetVolume(-100 * i);
    b->SetPan(i * 1000 - 8000);
    buffers.push_back(b);
  }
  // Two music rings: four seconds of 44.1 kHz stereo each, looping.
  for (int i = 0; i < 2; ++i)
    buffers.push_back(MakeBuffer(*mixer, 2, 44100, 4.0, 330 + 110 * i, pa::PLAY_LOOPING));

  std::vector<float> out(2 * kBlock);
  const long blocks = long(audioSeconds) * kOutputRate / kBlock;
  double best = 1e9;
  float peak = 0;
  for (int round = 0; round < 3; ++round) {
    const double t0 = ThreadSeconds();
    for (long b = 0; b < blocks; ++b) {
      mixer->mix(out.data(), kBlock);
      peak = std::max(peak, std::abs(out[0]));
    }
    best = std::min(best, ThreadSeconds() - t0);
  }
  for (pa::SoundBuffer* b : buffers) b->Release();
  if (!(peak > 0)) {
    std::fprintf(stderr, "the mix was silent\n");
    return 2;
  }
  const double audio = double(blocks * kBlock) / kOutputRate;
  const double share = 100.0 * best / audio;
  std::printf("16 waves + 2 streams at %u Hz: %.3f s of CPU for %.1f s of audio = %.3f%% of one core "
              "(limit 1%%)\n",
              kOutputRate, best, audio, share);
  return share <= 1.0 ? 0 : 1;
}
