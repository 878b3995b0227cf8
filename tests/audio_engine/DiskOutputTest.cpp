// One whole run through SDL's disk driver: the engine's device, a stream on
// its real streaming thread, and the mix as it reaches the output file.
#include "AudioEngineSupport.h"
#include "OggFixtures.h"
#include "tests/support/TimeLimit.h"

namespace {

using namespace aeng;

TEST(DiskOutput, AStreamIsHeardForItsLengthThenTheSlotStops) {
  ScratchDir dir;
  platform::seams::MessageBoxes boxes;
  Norvi::OpenLog("Log.txt");
  const long kFrames = kRate * 5 / 2;
  ASSERT_TRUE(EncodeSweep("music.ogg", 1, kRate, kFrames));
  const std::string out = (dir.Path() / "mix.raw").string();
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", out);
  // A few times faster than real time, still slow enough that a thread
  // polling every 100 ms stays seconds ahead of the cursor.
  ScopedEnv delay("SDL_DISKAUDIODELAY", "5");

  uint32_t rate = 0;
  {
    Audio audio;
    ThreadManager threads;
    ASSERT_TRUE(audio.Initialize());
    ASSERT_FALSE(audio.device->isFallback());
    rate = audio.device->outputRate();
    Base::audio = &audio;
    Base::threadManager = &threads;
    {
      SoundManager sounds;
      sounds.Initialize();
      Base::soundManager = &sounds;
      sounds.LoadOgg(0, "music.ogg");
      ASSERT_EQ(audio.PlayOgg(0), 1);
      // The slot stops by itself and its ring plays out: bounded wait.
      pa::SoundBuffer* b = SoundManager::GetOggBuffer(0);
      norvitest::WaitUntil([&] { return SoundManager::GetOggState(0) == OGG_STOPPED && !IsPlaying(b); },
                           std::chrono::seconds(120), std::chrono::milliseconds(5));
      EXPECT_EQ(SoundManager::GetOggState(0), OGG_STOPPED);
      EXPECT_FALSE(IsPlaying(b));
      Base::soundManager = nullptr;
    }
    Base::threadManager = nullptr;
    Base::audio = nullptr;
    EXPECT_EQ(threads.GetAbandonedCount(), 0);
  }

  const std::string raw = ReadBytes(out);
  std::vector<float> mix(raw.size() / sizeof(float));
  std::memcpy(mix.data(), raw.data(), mix.size() * sizeof(float));
  const size_t total = mix.size() / 2;
  size_t first = total, last = 0;
  for (size_t i = 0; i < total; ++i) {
    if (mix[2 * i] == 0.0f) continue;
    first = std::min(first, i);
    last = i;
  }
  ASSERT_LT(first, total) << "nothing was heard";
  // The stream's 2.5 s at the output rate, to within a few frames of
  // resampling at its edges, and the whole of it: nothing cut at the end.
  const double heard = double(last - first + 1) / rate;
  EXPECT_NEAR(heard, double(kFrames) / kRate, 0.01);
}

}  // namespace
