// Ogg slots: loading, the streaming threads and their refills, loop points,
// the end of a stream, pause, resume, stop, release and misuse. Time is the
// mixer's: the test mixes blocks and then lets the slot's thread make two
// full passes, so every refill that is due has happened, and none that is
// not; nothing waits on the wall clock to decide a result.
#include <algorithm>
#include <complex>
#include <random>

#include "AudioEngineSupport.h"
#include "OggFixtures.h"
#include "tests/support/OggPages.h"
#include "tests/support/TimeLimit.h"

namespace {

using namespace aeng;

constexpr uint32_t kSecondBytes = kRate * 2;  // mono 16-bit
constexpr int kBlock = 1024;                  // frames per mix call, as the device asks

class OggSlots : public EngineAudio {
 protected:
  static std::string s_dir;
  static std::string s_short, s_long, s_stereo;  // 2.5 s and 6.5 s mono, 1 s stereo
  static std::string s_shortPcm, s_longPcm;

  static void SetUpTestSuite() {
    char name[] = "/tmp/norvi-aeng-ogg-XXXXXX";
    s_dir = mkdtemp(name);
    s_short = s_dir + "/short.ogg";
    s_long = s_dir + "/long.ogg";
    s_stereo = s_dir + "/stereo.ogg";
    ASSERT_TRUE(EncodeSweep(s_short, 1, kRate, kRate * 5 / 2));
    ASSERT_TRUE(EncodeSweep(s_long, 1, kRate, kRate * 13 / 2));
    ASSERT_TRUE(EncodeSweep(s_stereo, 2, 11025, 11025));
    s_shortPcm = DecodeFrom(s_short, 0);
    s_longPcm = DecodeFrom(s_long, 0);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(s_dir, ec);
  }
  void SetUp() override {
    EngineAudio::SetUp();
    ASSERT_EQ(s_shortPcm.size(), size_t(kSecondBytes * 5 / 2));
    ASSERT_EQ(s_longPcm.size(), size_t(kSecondBytes * 13 / 2));
  }

  // Two whole passes of the slot's thread after this point.
  void Settle(int handle) {
    const uint64_t target = SoundManager::GetOggPassCount(handle) + 2;
    const auto guard = std::chrono::steady_clock::now() + norvitest::TimeLimit(std::chrono::seconds(120));
    while (SoundManager::GetOggPassCount(handle) < target) {
      SoundManager::WakeOggThread(handle);
      ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the streaming thread stalled";
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // Mixes `frames` in device-sized blocks, letting the threads of
  // `handles` catch up after each one; returns the left channel.
  std::vector<float> Play(int frames, std::initializer_list<int> handles) {
    std::vector<float> heard;
    for (int done = 0; done < frames; done += kBlock) {
      std::vector<float> part = MixLeft(std::min(kBlock, frames - done));
      heard.insert(heard.end(), part.begin(), part.end());
      for (int h : handles) Settle(h);
    }
    return heard;
  }

  // What a mono stream sounds like: its bytes as floats, `scale` times.
  static std::vector<float> AsHeard(const std::string& pcm, size_t frames, float scale = 1) {
    std::vector<float> v(frames, 0.0f);
    for (size_t i = 0; i < frames && 2 * i + 1 < pcm.size(); ++i) {
      const auto s = int16_t(uint8_t(pcm[2 * i]) | (uint8_t(pcm[2 * i + 1]) << 8));
      v[i] = scale * (float(s) / 32768.0f);
    }
    return v;
  }

  // The first frame where two takes differ, or -1.
  static long FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return long(std::min(a.size(), b.size()));
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return long(i);
    return -1;
  }

  // The stream a slot with this loop point decodes: the file, then from the
  // loop point again and again.
  static std::string Looped(const std::string& path, double loop, size_t bytes) {
    std::string pcm = DecodeFrom(path, 0);
    const std::string again = DecodeFrom(path, loop);
    while (pcm.size() < bytes && !again.empty()) pcm += again;
    pcm.resize(bytes);
    return pcm;
  }
};

std::string OggSlots::s_dir, OggSlots::s_short, OggSlots::s_long, OggSlots::s_stereo;
std::string OggSlots::s_shortPcm, OggSlots::s_longPcm;

// Declared first: slot 29 is never played by an earlier test.
TEST_F(OggSlots, StatesAcrossLoadsPausesAndResumes) {
  ASSERT_EQ(SoundManager::GetOggState(29), OGG_PLAYING);
  sounds->LoadOgg(29, s_short);
  pa::SoundBuffer* b = SoundManager::GetOggBuffer(29);
  ASSERT_NE(b, nullptr);
  // Loaded, never played: Playing, yet silent.
  EXPECT_EQ(SoundManager::GetOggState(29), OGG_PLAYING);
  EXPECT_FALSE(IsPlaying(b));
  audio.PauseOgg(29);
  EXPECT_EQ(SoundManager::GetOggState(29), OGG_PAUSED);

  // A reload keeps the state it had, so "ResumeOgg" starts it.
  sounds->ReleaseOgg(29);
  EXPECT_EQ(SoundManager::GetOggState(29), OGG_PAUSED);
  sounds->LoadOgg(29, s_short);
  b = SoundManager::GetOggBuffer(29);
  EXPECT_EQ(SoundManager::GetOggState(29), OGG_PAUSED);
  audio.ResumeOgg(29);
  EXPECT_EQ(SoundManager::GetOggState(29), OGG_PLAYING);
  EXPECT_TRUE(IsPlaying(b));
  EXPECT_TRUE(IsLooping(b));

  // Resume on Playing and on Stopped, pause on Stopped and Paused: nothing.
  audio.ResumeOgg(29);
  EXPECT_EQ(SoundManager::GetOggState(29), OGG_PLAYING);
  audio.StopOgg(29);
  EXPECT_EQ(SoundManager::GetOggState(29), OGG_STOPPED);
  EXPECT_FALSE(IsPlaying(b));
  audio.ResumeOgg(29);
  audio.PauseOgg(29);
  EXPECT_EQ(SoundManager::GetOggState(29), OGG_STOPPED);
  EXPECT_FALSE(IsPlaying(b));
  audio.PlayOgg(29);
  audio.PauseOgg(29);
  audio.PauseOgg(29);
  EXPECT_EQ(SoundManager::GetOggState(29), OGG_PAUSED);
  // "PlayOgg" does not look at the state.
  EXPECT_EQ(audio.PlayOgg(29), 1);
  EXPECT_EQ(SoundManager::GetOggState(29), OGG_PLAYING);
  EXPECT_EQ(RunLog(), "");
  EXPECT_EQ(ErrorBoxes(), 0u);
}

TEST_F(OggSlots, LoadFillsTheRingWithTheFirstFourSeconds) {
  sounds->LoadOgg(0, s_long);
  pa::SoundBuffer* b = SoundManager::GetOggBuffer(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->size(), 4 * kSecondBytes);
  EXPECT_EQ(b->format().bitsPerSample, 16);
  EXPECT_EQ(CursorOf(b), 0u);
  EXPECT_EQ(VolumeOf(b), 0);
  std::vector<uint8_t> ring = BytesOf(b);
  EXPECT_EQ(std::string(ring.begin(), ring.end()), s_longPcm.substr(0, 4 * kSecondBytes));

  // A stream shorter than the ring leaves the rest silent.
  sounds->LoadOgg(1, s_short);
  ring = BytesOf(SoundManager::GetOggBuffer(1));
  EXPECT_EQ(std::string(ring.begin(), ring.end()),
            s_shortPcm + std::string(4 * kSecondBytes - s_shortPcm.size(), '\0'));

  // The stream's own shape: stereo at 11025 Hz.
  sounds->LoadOgg(2, s_stereo);
  pa::SoundBuffer* s = SoundManager::GetOggBuffer(2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->format().channels, 2);
  EXPECT_EQ(s->format().samplesPerSec, 11025u);
  EXPECT_EQ(s->format().blockAlign, 4);
  EXPECT_EQ(s->format().avgBytesPerSec, 44100u);
  EXPECT_EQ(s->size(), 4u * 44100u);
  EXPECT_EQ(threads.GetSlotCount(), 3u);
  EXPECT_EQ(RunLog(), "");
}

TEST_F(OggSlots, RefillsComeWhenTheCursorLeavesASegment) {
  sounds->LoadOgg(0, s_long, 0);
  pa::SoundBuffer* b = SoundManager::GetOggBuffer(0);
  audio.PlayOgg(0);
  const size_t total = 11 * kSecondBytes;
  const std::string stream = Looped(s_long, 0, total + 4 * kSecondBytes);
  std::vector<uint8_t> before = BytesOf(b);
  int next = 0, refills = 0;
  uint64_t mixed = 0;  // frames
  for (int block = 1; mixed * 2 < total; ++block) {
    Play(kBlock, {0});
    mixed += kBlock;
    const uint32_t cursor = uint32_t((mixed * 2) % (4 * kSecondBytes));
    EXPECT_EQ(CursorOf(b), cursor);
    // The segment the cursor has left, and only it, is due.
    const bool due = next < 3 ? cursor >= uint32_t(next + 1) * kSecondBytes
                              : cursor < 3 * kSecondBytes;
    std::vector<uint8_t> now = BytesOf(b);
    for (int seg = 0; seg < 4; ++seg) {
      const bool changed = !std::equal(now.begin() + seg * kSecondBytes,
                                       now.begin() + (seg + 1) * kSecondBytes,
                                       before.begin() + seg * kSecondBytes);
      EXPECT_EQ(changed, due && seg == next) << "block " << block << ", segment " << seg;
    }
    if (due) {
      const std::string want = stream.substr((4 + size_t(refills)) * kSecondBytes, kSecondBytes);
      EXPECT_TRUE(std::equal(want.begin(), want.end(),
                             reinterpret_cast<const char*>(now.data()) + next * kSecondBytes))
          << "refill " << refills << " into segment " << next;
      next = (next + 1) % 4;
      ++refills;
    }
    before = std::move(now);
  }
  EXPECT_EQ(refills, 11);  // one a second played: seconds 4..15 decoded
  EXPECT_EQ(SoundManager::GetOggState(0), OGG_PLAYING);
}

TEST_F(OggSlots, AStreamWithoutLoopPointIsHeardToItsEndThenStops) {
  struct EndCase {
    const char* what;
    bool longStream;
  };
  for (EndCase c : std::vector<EndCase>{{"last data in segment 2", true},
                                        {"shorter than the ring", false}}) {
    SCOPED_TRACE(c.what);
    const std::string& path = c.longStream ? s_long : s_short;
    const std::string& pcm = c.longStream ? s_longPcm : s_shortPcm;
    sounds->LoadOgg(3, path);
    pa::SoundBuffer* b = SoundManager::GetOggBuffer(3);
    ASSERT_EQ(audio.PlayOgg(3), 1);
    const int frames = 10 * int(kRate);
    const std::vector<float> heard = Play(frames, {3});
    EXPECT_EQ(FirstDifference(heard, AsHeard(pcm, size_t(frames))), -1);
    EXPECT_EQ(SoundManager::GetOggState(3), OGG_STOPPED);
    EXPECT_FALSE(IsPlaying(b));
    sounds->ReleaseOgg(3);
  }
  EXPECT_EQ(RunLog(), "");
}

TEST_F(OggSlots, PlayAfterTheEndPlaysOutOnceMoreAndStopThenPlayStartsAgain) {
  sounds->LoadOgg(4, s_short);
  pa::SoundBuffer* b = SoundManager::GetOggBuffer(4);
  audio.PlayOgg(4);
  Play(9 * int(kRate), {4});
  ASSERT_EQ(SoundManager::GetOggState(4), OGG_STOPPED);
  ASSERT_FALSE(IsPlaying(b));

  // The decoder stands at its end: the first refill finds nothing and the
  // slot goes back to Stopped by itself.
  audio.PlayOgg(4);
  EXPECT_EQ(SoundManager::GetOggState(4), OGG_PLAYING);
  Play(9 * int(kRate), {4});
  EXPECT_EQ(SoundManager::GetOggState(4), OGG_STOPPED);
  EXPECT_FALSE(IsPlaying(b));

  audio.StopOgg(4);
  audio.PlayOgg(4);
  const std::vector<float> heard = Play(4 * int(kRate), {4});
  EXPECT_EQ(FirstDifference(heard, AsHeard(s_shortPcm, 4 * kRate)), -1);
}

TEST_F(OggSlots, LoopPoints) {
  struct LoopCase {
    float loop;
    bool ends;  // the loop point is out of the stream's reach
  };
  for (LoopCase c : std::vector<LoopCase>{{0, false},
                                          {1.25f, false},
                                          {2.4f, false},
                                          {2.5f, true},
                                          {100, true},
                                          {INFINITY, true},
                                          {-0.5f, true},
                                          {NAN, true}}) {
    SCOPED_TRACE(c.loop);
    sounds->LoadOgg(5, s_short, c.loop);
    pa::SoundBuffer* b = SoundManager::GetOggBuffer(5);
    ASSERT_NE(b, nullptr);
    audio.PlayOgg(5);
    const int frames = 12 * int(kRate);
    const std::vector<float> heard = Play(frames, {5});
    const std::string want =
        c.ends ? s_shortPcm : Looped(s_short, double(c.loop), size_t(frames) * 2);
    EXPECT_EQ(FirstDifference(heard, AsHeard(want, size_t(frames))), -1);
    EXPECT_EQ(SoundManager::GetOggState(5), c.ends ? OGG_STOPPED : OGG_PLAYING);
    EXPECT_EQ(IsPlaying(b), !c.ends);
    sounds->ReleaseOgg(5);
  }
}

TEST_F(OggSlots, PauseAndResumeContinueWhereTheMusicWas) {
  sounds->LoadOgg(6, s_long);
  pa::SoundBuffer* b = SoundManager::GetOggBuffer(6);
  audio.PlayOgg(6);
  std::vector<float> heard = Play(int(kRate) + 3 * kBlock, {6});
  audio.PauseOgg(6);
  const uint32_t cursor = CursorOf(b);
  const std::vector<float> paused = Play(3 * int(kRate), {6});
  EXPECT_EQ(std::count(paused.begin(), paused.end(), 0.0f), long(paused.size()));
  EXPECT_EQ(CursorOf(b), cursor);
  EXPECT_EQ(SoundManager::GetOggState(6), OGG_PAUSED);
  audio.ResumeOgg(6);
  const std::vector<float> rest = Play(6 * int(kRate), {6});
  heard.insert(heard.end(), rest.begin(), rest.end());
  EXPECT_EQ(FirstDifference(heard, AsHeard(s_longPcm, heard.size())), -1);
}

TEST_F(OggSlots, StopRewindsAndRefillsTheRing) {
  sounds->LoadOgg(7, s_long);
  pa::SoundBuffer* b = SoundManager::GetOggBuffer(7);
  audio.PlayOgg(7);
  Play(int(kRate) * 5 / 2, {7});
  // Stopped and played again before the thread looks: its refills must
  // start over at segment 0 all the same.
  audio.StopOgg(7);
  EXPECT_EQ(SoundManager::GetOggState(7), OGG_STOPPED);
  EXPECT_FALSE(IsPlaying(b));
  EXPECT_EQ(CursorOf(b), 0u);
  std::vector<uint8_t> ring = BytesOf(b);
  EXPECT_EQ(std::string(ring.begin(), ring.end()), s_longPcm.substr(0, 4 * kSecondBytes));
  audio.PlayOgg(7);
  const std::vector<float> heard = Play(8 * int(kRate), {7});
  EXPECT_EQ(FirstDifference(heard, AsHeard(s_longPcm, heard.size())), -1);

  audio.StopAllOgg();
  EXPECT_EQ(SoundManager::GetOggState(7), OGG_STOPPED);
  EXPECT_EQ(CursorOf(b), 0u);
}

// The game thread stops, pauses and plays while the stream refills; the
// slot's lock keeps every refill whole and the ring consistent with the
// last rewind, whatever the interleaving.
TEST_F(OggSlots, PlayCallsRacingTheRefillsLeaveAConsistentSlot) {
  sounds->LoadOgg(20, s_long, 0.5f);
  pa::SoundBuffer* b = SoundManager::GetOggBuffer(20);
  std::mt19937 random(5103);
  for (int round = 0; round < 300; ++round) {
    switch (random() % 5) {
      case 0: audio.StopOgg(20); break;
      case 1: audio.PauseOgg(20); break;
      case 2: audio.ResumeOgg(20); break;
      default: audio.PlayOgg(20); break;
    }
    MixLeft(int(random() % 4000));
    if (random() % 3 == 0) SoundManager::WakeOggThread(20);
  }
  audio.StopOgg(20);
  std::vector<uint8_t> ring = BytesOf(b);
  EXPECT_EQ(std::string(ring.begin(), ring.end()), s_longPcm.substr(0, 4 * kSecondBytes));
  audio.PlayOgg(20);
  const std::vector<float> heard = Play(8 * int(kRate), {20});
  EXPECT_EQ(FirstDifference(heard, AsHeard(Looped(s_long, 0.5, heard.size() * 2), heard.size())),
            -1);
  EXPECT_EQ(RunLog(), "");
}

// Refills go on while another thread holds the global critical section.
TEST_F(OggSlots, StreamingThreadsNeverWaitForTheGlobalLock) {
  sounds->LoadOgg(21, s_long);
  audio.PlayOgg(21);
  platform::LockHolder hold(Norvi::GetCriticalSection());
  const std::vector<float> heard = Play(6 * int(kRate), {21});
  EXPECT_EQ(FirstDifference(heard, AsHeard(s_longPcm, heard.size())), -1);
}

TEST_F(OggSlots, TwoSlotsPlayAtOnceEachOnItsOwnThread) {
  sounds->LoadOgg(8, s_long);
  sounds->LoadOgg(9, s_long);
  ASSERT_TRUE(threads.IsSlotLive(0));
  ASSERT_TRUE(threads.IsSlotLive(1));
  audio.PlayOgg(8);
  audio.PlayOgg(9);
  const std::vector<float> heard = Play(7 * int(kRate), {8, 9});
  EXPECT_EQ(FirstDifference(heard, AsHeard(s_longPcm, heard.size(), 2)), -1);
}

TEST_F(OggSlots, OggVolumeReachesFilledOggSlotsOnly) {
  sounds->LoadOgg(10, s_short);
  sounds->LoadOgg(31, s_short);
  audio.SetOggVolume(50);
  EXPECT_EQ(VolumeOf(SoundManager::GetOggBuffer(10)), -5000);
  EXPECT_EQ(VolumeOf(SoundManager::GetOggBuffer(31)), -5000);
  sounds->LoadOgg(11, s_short);
  EXPECT_EQ(VolumeOf(SoundManager::GetOggBuffer(11)), 0);
  audio.SetVolume(-3);
  for (int h : {10, 11, 31}) EXPECT_EQ(VolumeOf(SoundManager::GetOggBuffer(h)), -10000);
  audio.SetVolume(250);
  for (int h : {10, 11, 31}) EXPECT_EQ(VolumeOf(SoundManager::GetOggBuffer(h)), 0);
}

TEST_F(OggSlots, ReleaseSilencesTheSlotAndEndsItsThread) {
  sounds->LoadOgg(12, s_long);
  audio.PlayOgg(12);
  Play(int(kRate), {12});
  const int thread = SoundManager::GetOggSlot(12)->thread;
  ASSERT_TRUE(threads.IsSlotLive(thread));
  sounds->ReleaseOgg(12);
  EXPECT_EQ(SoundManager::GetOggBuffer(12), nullptr);
  EXPECT_FALSE(threads.IsSlotLive(thread));
  EXPECT_EQ(threads.GetAbandonedCount(), 0);
  EXPECT_EQ(mixer->bufferCount(), 0u);
  const std::vector<float> after = MixLeft(kBlock);
  EXPECT_EQ(std::count(after.begin(), after.end(), 0.0f), long(after.size()));
  sounds->ReleaseOgg(12);  // empty: nothing

  sounds->LoadOgg(12, s_short);
  EXPECT_NE(SoundManager::GetOggBuffer(12), nullptr);
  EXPECT_EQ(RunLog(), "");
  EXPECT_EQ(ErrorBoxes(), 0u);
}

TEST_F(OggSlots, AllThirtyTwoSlotsStreamAndReleaseWithinTheBoundedWait) {
  for (int h = 0; h < SoundManager::kOggSlots; ++h) sounds->LoadOgg(h, s_long, 1);
  EXPECT_EQ(threads.GetSlotCount(), 32u);
  for (int h = 0; h < SoundManager::kOggSlots; ++h) {
    EXPECT_TRUE(threads.IsSlotLive(SoundManager::GetOggSlot(h)->thread));
    audio.PlayOgg(h);
  }
  MixLeft(int(kRate) + kBlock);
  for (int h = 0; h < SoundManager::kOggSlots; ++h) Settle(h);
  // Every thread refilled its first segment.
  for (int h = 0; h < SoundManager::kOggSlots; ++h) {
    const std::vector<uint8_t> ring = BytesOf(SoundManager::GetOggBuffer(h));
    EXPECT_EQ(std::string(ring.begin(), ring.begin() + kSecondBytes),
              s_longPcm.substr(4 * kSecondBytes, kSecondBytes))
        << "slot " << h;
  }
  sounds->ReleaseAllOgg();
  for (int h = 0; h < SoundManager::kOggSlots; ++h)
    EXPECT_EQ(SoundManager::GetOggBuffer(h), nullptr);
  for (size_t i = 0; i < threads.GetSlotCount(); ++i) EXPECT_FALSE(threads.IsSlotLive(int(i)));
  EXPECT_EQ(threads.GetAbandonedCount(), 0);
  EXPECT_EQ(mixer->bufferCount(), 0u);
  sounds->ReleaseAllOgg();
  EXPECT_EQ(RunLog(), "");  // no release of a thread that was not there
}

TEST_F(OggSlots, OnlyTheEngineSoundManagerReleasesTheOggSlots) {
  sounds->LoadOgg(13, s_short);
  {
    SoundManager scriptMade;
    scriptMade.LoadOgg(14, s_short);  // the same process-wide slots
  }
  EXPECT_NE(SoundManager::GetOggBuffer(13), nullptr);
  EXPECT_NE(SoundManager::GetOggBuffer(14), nullptr);
  EXPECT_EQ(RunLog(), SjisLog("[Sound]\n"));
  const int thread = SoundManager::GetOggSlot(13)->thread;
  sounds.reset();
  EXPECT_EQ(SoundManager::GetOggBuffer(13), nullptr);
  EXPECT_EQ(SoundManager::GetOggBuffer(14), nullptr);
  EXPECT_FALSE(threads.IsSlotLive(thread));
  EXPECT_EQ(RunLog(), SjisLog("[Sound]\n[Sound]\n"));
}

TEST_F(OggSlots, AHandleInUseIsARunTimeErrorAndKeepsTheFirstStream) {
  sounds->LoadOgg(15, s_long);
  pa::SoundBuffer* first = SoundManager::GetOggBuffer(15);
  sounds->LoadOgg(15, s_short, 1);
  EXPECT_EQ(SoundManager::GetOggBuffer(15), first);
  EXPECT_EQ(SoundManager::GetOggSlot(15)->loopPoint, -1.0f);
  EXPECT_EQ(threads.GetSlotCount(), 1u);
  EXPECT_EQ(ErrorBoxes(), 1u);
  const std::string line = "(Handle:15, FileName:" + s_short + ")\r\n";
  // "#OGGハンドルが重複しています", written out byte by byte.
  EXPECT_EQ(RunLog(), "\x23\x4f\x47\x47\x83\x6e\x83\x93\x83\x68\x83\x8b\x82\xaa\x8f\x64\x95\xa1"
                      "\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7" +
                          line);
}

TEST_F(OggSlots, FilesThatDoNotOpenLeaveTheSlotFree) {
  WriteBytes("noise.ogg", std::string(5000, 'x'));
  WriteBytes("truncated.ogg", ReadBytes(s_long).substr(0, 60));
  sounds->LoadOgg(16, "missing.ogg");
  sounds->LoadOgg(16, "noise.ogg");
  sounds->LoadOgg(16, "truncated.ogg");
  EXPECT_EQ(SoundManager::GetOggBuffer(16), nullptr);
  EXPECT_FALSE(SoundManager::GetOggSlot(16)->vorbisFile.isOpen());
  EXPECT_EQ(threads.GetSlotCount(), 0u);
  EXPECT_EQ(ErrorBoxes(), 0u);
  EXPECT_EQ(audio.PlayOgg(16), 0);
  EXPECT_EQ(ErrorBoxes(), 1u);
  // Stop, pause, resume and release of an empty slot say nothing.
  audio.StopOgg(16);
  audio.PauseOgg(16);
  audio.ResumeOgg(16);
  sounds->ReleaseOgg(16);
  EXPECT_EQ(ErrorBoxes(), 1u);
  EXPECT_EQ(RunLog(), SjisLog("#OGGファイルの読み込みに失敗しました(FileName:missing.ogg)\n"
                              "#OGGファイルの読み込みに失敗しました(FileName:noise.ogg)\n"
                              "#OGGファイルの読み込みに失敗しました(FileName:truncated.ogg)\n"
                              "#存在しないOGGデータを再生しようとしました(Handle:16)\n"));
}

// Damaged copies of the sample's music: a few bytes changed and every page
// checksum made right again, as a user meets such files. The first three
// killed the program in libvorbis (a division by zero: a decoder whose
// set-up failed was set up again over half-built tables), the next one
// leaked inside vorbisfile, the file the Ogg fuzzer made moved memory by a
// negative size in libogg; the rest are the page damage that leads
// vorbisfile into that recovery, a page hidden inside another where its
// search would find it, and false page starts that would cost libogg far
// more checksumming than the file's size.
TEST_F(OggSlots, DamagedMusicFailsWithTheLoadLineAndLeavesTheSlotFree) {
  const std::string music = ReadBytes(NORVI_SAMPLE_DIR "/Data/Sound/music.ogg");
  ASSERT_EQ(music.size(), 24946u) << "the damage below is placed for the sample's music as committed";
  const std::vector<size_t> page = norvitest::OggPageOffsets(music);
  ASSERT_EQ(page.size(), 8u);
  const auto changed = [&](size_t at, std::string bytes) { return music.substr(0, at) + bytes + music.substr(at + bytes.size()); };
  const auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  std::string falseStarts;
  for (int i = 0; i < 4096; ++i) falseStarts += "OggS";
  // A page header of version "O" with no segments, page number 2^24, as
  // the Ogg fuzzer made it (the checksum is made right below).
  const std::string stray = std::string("OggSOg") + std::string("gS\0\x02Og!\x08", 8) + le32(0) + le32(1u << 24) +
                            le32(0) + std::string(1, '\0');
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a byte of the codebooks (1)", changed(787, "\x84")},
      {"a byte of the codebooks (2)", changed(1230, "\xF5")},
      {"a byte of the codebooks (3)", changed(572, "\x18")},
      {"the headers, then a page of another version", music.substr(0, page[2]) + stray},
      {"pages out of step (the fuzzer's file)", ReadBytes(NORVI_TEST_DATA_DIR "/pages-out-of-step.ogg")},
      {"a page of another version", changed(page[3] + 4, "\x01")},
      {"page numbers going back (3 numbered 5, then 4)", changed(page[3] + 18, le32(5))},
      {"a page of another stream", changed(page[4] + 14, le32(77))},
      {"a granule position going back", changed(page[5] + 6, le32(1000) + le32(0))},
      {"a continued page after a whole packet", changed(page[2] + 5, "\x01")},
      {"a second beginning of the stream", changed(page[3] + 5, "\x02")},
      {"a page hidden inside another", changed(page[4] + 300, music.substr(0, page[1]))},
      // Each "OggS" claims some 9 KB of the bytes after it.
      {"thousands of false page starts", "x" + falseStarts + music},
  };
  // As it ships, it loads.
  norvitest::WriteBytes("music.ogg", music);
  sounds->LoadOgg(20, "music.ogg", 1.6f);
  ASSERT_NE(SoundManager::GetOggBuffer(20), nullptr) << RunLog();
  sounds->ReleaseOgg(20);
  for (const auto& c : cases) {
    std::string bytes = c.bytes;
    norvitest::RepairOggPages(bytes);
    norvitest::WriteBytes("damaged.ogg", bytes);
    Norvi::OpenLog("Log.txt");
    sounds->LoadOgg(20, "damaged.ogg", 1.6f);
    EXPECT_EQ(SoundManager::GetOggBuffer(20), nullptr) << c.what;
    EXPECT_FALSE(SoundManager::GetOggSlot(20)->vorbisFile.isOpen()) << c.what;
    EXPECT_EQ(RunLog(), SjisLog("#OGGファイルの読み込みに失敗しました(FileName:damaged.ogg)\n")) << c.what;
  }
  EXPECT_EQ(threads.GetSlotCount(), 1u);  // only the good load made a thread
  EXPECT_EQ(ErrorBoxes(), 0u);
}

// Damaged music that the reader passes over: bytes that are no page are
// left out, a lost page is a hole. Each plays through its slot and its
// streaming thread and loops from the loop point; where only bytes came
// in, it sounds exactly as the whole file does.
TEST_F(OggSlots, DamagedButPlayableMusicPlaysAndLoops) {
  ASSERT_TRUE(EncodeBusySweep("whole.ogg", kRate, kRate * 13 / 2));
  const std::string whole = ReadBytes("whole.ogg");
  const std::vector<size_t> page = norvitest::OggPageOffsets(whole);
  ASSERT_GE(page.size(), 8u) << "an audio page a second or so";
  const std::string wholePcm = DecodeFrom("whole.ogg", 0);
  ASSERT_EQ(wholePcm.size(), size_t(kSecondBytes * 13 / 2));
  // An ID3v1 tag, as some taggers append to any file.
  const std::string tag = "TAG" + std::string(125, ' ');
  const struct {
    const char* what;
    std::string bytes;
    bool asWhole;  // only bytes came in: the same samples as the whole file
  } cases[] = {
      {"an audio page missing", whole.substr(0, page[4]) + whole.substr(page[5]), false},
      {"junk before the first page", std::string("\xff\xfb\x90junk") + whole, true},
      {"bytes between two pages", whole.substr(0, page[5]) + std::string(100, 'U') + whole.substr(page[5]), true},
      {"bytes after the last page", whole + tag, true},
      {"cut inside its last page", whole.substr(0, whole.size() - 100), false},
  };
  const float loop = 1.25f;
  const int frames = 15 * int(kRate);  // the end passed twice
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes("damaged.ogg", c.bytes);
    const std::string pcm = DecodeFrom("damaged.ogg", 0);
    const std::string fromLoop = DecodeFrom("damaged.ogg", loop);
    if (c.asWhole) {
      EXPECT_EQ(pcm, wholePcm);
    } else {
      // Music up to the damage, and less of it than the whole file.
      ASSERT_GT(pcm.size(), size_t(2 * kSecondBytes));
      EXPECT_LT(pcm.size(), wholePcm.size());
      EXPECT_EQ(pcm.substr(0, kSecondBytes), wholePcm.substr(0, kSecondBytes));
    }
    ASSERT_FALSE(fromLoop.empty());

    Norvi::OpenLog("Log.txt");
    sounds->LoadOgg(22, "damaged.ogg", loop);
    pa::SoundBuffer* b = SoundManager::GetOggBuffer(22);
    ASSERT_NE(b, nullptr) << RunLog();
    ASSERT_EQ(audio.PlayOgg(22), 1);
    const std::vector<float> heard = Play(frames, {22});
    EXPECT_EQ(FirstDifference(heard, AsHeard(Looped("damaged.ogg", loop, size_t(frames) * 2), size_t(frames))), -1);
    // Past the stream's end the loop goes on: music, from the loop point.
    const size_t end = pcm.size() / 2;
    ASSERT_LT(end + kRate, heard.size());
    const std::vector<float> wrapped(heard.begin() + long(end), heard.begin() + long(end + kRate));
    EXPECT_EQ(FirstDifference(wrapped, AsHeard(fromLoop, kRate)), -1);
    EXPECT_GT(std::count_if(wrapped.begin(), wrapped.end(), [](float v) { return v != 0.0f; }), long(kRate / 2));
    EXPECT_EQ(SoundManager::GetOggState(22), OGG_PLAYING);
    EXPECT_TRUE(IsPlaying(b));
    EXPECT_EQ(RunLog(), "");
    sounds->ReleaseOgg(22);
  }
  EXPECT_EQ(ErrorBoxes(), 0u);
}

// One link of a chained file: a tone a side (mono: the left one) at 0.3 for
// `seconds`.
struct ChainLink {
  int channels;
  long rate;
  double left, right;  // Hz
  double seconds;
};

// The tones heard on each side while a link plays from a ring of
// `channels`: a mono ring is heard on both sides, a stereo link played
// through a mono ring is the mean of its sides, a mono link through a
// stereo ring is heard on both.
std::vector<std::pair<double, double>> TonesHeard(const ChainLink& link, int channels, int side) {
  constexpr double a = 0.3;
  if (link.channels == 1) return {{link.left, a}};
  if (channels == 1) return {{link.left, a / 2}, {link.right, a / 2}};
  return {{side == 0 ? link.left : link.right, a}};
}

// How far one side of `heard` (left and right in turn) over frames
// [from, to) is from the tones (Hz, amplitude): the amplitude measured at
// each tone's frequency, and what is left besides them, relative to the
// tones' level.
struct ToneFit {
  std::vector<double> amplitudes;
  double rest = 0;
};
ToneFit FitTones(const std::vector<float>& heard, int side, long from, long to, double rate,
                 const std::vector<std::pair<double, double>>& tones) {
  const long n = to - from;
  std::vector<double> x(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) x[size_t(i)] = heard[2 * size_t(from + i) + size_t(side)];
  ToneFit fit;
  std::vector<std::complex<double>> found;
  double level = 0;
  for (const auto& [hz, amplitude] : tones) {
    // A Hann-windowed transform at exactly this frequency.
    std::complex<double> sum = 0;
    double weights = 0;
    for (long i = 0; i < n; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
      sum += w * x[size_t(i)] * std::polar(1.0, -2 * M_PI * hz * double(i) / rate);
      weights += w;
    }
    found.push_back(2.0 * sum / weights);
    fit.amplitudes.push_back(std::abs(found.back()));
    level += amplitude * amplitude / 2;
  }
  double rest = 0;
  for (long i = 0; i < n; ++i) {
    double v = x[size_t(i)];
    for (size_t t = 0; t < tones.size(); ++t)
      v -= (found[t] * std::polar(1.0, 2 * M_PI * tones[t].first * double(i) / rate)).real();
    rest += v * v;
  }
  fit.rest = std::sqrt(rest / double(n) / level);
  return fit;
}

// A chained file whose later links differ from the first in channels, rate
// or both plays every link as it sounds: at its pitch and level, on its
// sides, for its length, converted to the ring's format with nothing else
// heard; the ring's refills and a loop point inside a later link change
// nothing of that. Links in the ring's format come byte for byte as they
// decode alone.
TEST_F(OggSlots, ChainedLinksOfOtherFormatsPlayAsTheySound) {
  const struct {
    const char* what;
    std::vector<ChainLink> links;
    float loop;  // seconds of the chain, each link counted at its own rate; negative: none
  } cases[] = {
      // The second link ends after the ring's first refill.
      {"22050 mono, 48000 stereo, 22050 mono",
       {{1, 22050, 440, 0, 0.75}, {2, 48000, 660, 990, 3.5}, {1, 22050, 880, 0, 0.5}}, -1},
      // Looped from inside the mono link; refills fall inside both links.
      {"44100 stereo, 22050 mono, 44100 stereo, looped",
       {{2, 44100, 440, 550, 1}, {1, 22050, 660, 0, 1.25}, {2, 44100, 880, 770, 0.5}}, 1.6f},
      {"channels only: 32000 stereo, 32000 mono", {{2, 32000, 440, 550, 1}, {1, 32000, 660, 0, 0.75}}, -1},
      {"one format: 22050 mono twice", {{1, 22050, 440, 0, 1}, {1, 22050, 660, 0, 0.5}}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string chain;
    std::vector<std::string> alone;  // each link's samples decoded from a file of its own
    for (size_t i = 0; i < c.links.size(); ++i) {
      const ChainLink& l = c.links[i];
      ASSERT_TRUE(norvitest::EncodeOgg("link.ogg", l.channels, l.rate, long(l.seconds * double(l.rate)), 0.4f,
                                       int(100 + i), [&](long k, float* out) {
                                         for (int s = 0; s < l.channels; ++s)
                                           out[s] = float(0.3 * std::sin(2 * M_PI * (s ? l.right : l.left) *
                                                                         double(k) / double(l.rate)));
                                       }));
      chain += ReadBytes("link.ogg");
      alone.push_back(DecodeFrom("link.ogg", 0));
    }
    WriteBytes("chain.ogg", chain);
    const int channels = c.links[0].channels;
    const long rate = c.links[0].rate;
    const size_t frameBytes = 2 * size_t(channels);
    mixer->setOutputRate(uint32_t(rate));

    // Where each link starts in the ring's frames, and the chain's end: a
    // link of n frames at rate r lasts ceil(n * rate / r) of them. The loop
    // point lands in its link by that link's rate.
    std::vector<long> starts;
    long total = 0, loopAt = -1;
    double seconds = 0;
    for (const ChainLink& l : c.links) {
      const long n = long(l.seconds * double(l.rate));
      const auto ringFrames = [&](long in) { return (in * rate + l.rate - 1) / l.rate; };
      starts.push_back(total);
      total += ringFrames(n);
      if (c.loop >= 0 && loopAt < 0 && double(c.loop) < seconds + double(n) / double(l.rate))
        loopAt = total - ringFrames(n - long((double(c.loop) - seconds) * double(l.rate)));
      seconds += double(n) / double(l.rate);
    }
    const long frames = c.loop >= 0 ? total + 3 * (total - loopAt) : total + rate / 2;

    Norvi::OpenLog("Log.txt");
    sounds->LoadOgg(23, "chain.ogg", c.loop);
    pa::SoundBuffer* b = SoundManager::GetOggBuffer(23);
    ASSERT_NE(b, nullptr) << RunLog();
    EXPECT_EQ(b->format().channels, channels);
    EXPECT_EQ(b->format().samplesPerSec, uint32_t(rate));
    ASSERT_EQ(audio.PlayOgg(23), 1);
    std::vector<float> heard;
    std::vector<float> block(2 * kBlock);
    for (long done = 0; done < frames; done += kBlock) {
      const int n = int(std::min<long>(kBlock, frames - done));
      mixer->mix(block.data(), n);
      heard.insert(heard.end(), block.begin(), block.begin() + 2 * n);
      Settle(23);
    }

    // Exactly what the decoder gives read straight through, refills or not.
    const std::string straight = DecodeFrom("chain.ogg", 0);
    EXPECT_EQ(straight.size(), size_t(total) * frameBytes);
    const std::string pcm = c.loop >= 0 ? Looped("chain.ogg", c.loop, size_t(frames) * frameBytes) : straight;
    std::vector<float> want(heard.size(), 0.0f);
    for (size_t f = 0; f < size_t(frames) && (f + 1) * frameBytes <= pcm.size(); ++f)
      for (int side = 0; side < 2; ++side) {
        const size_t at = f * frameBytes + (channels == 2 ? 2 * size_t(side) : 0);
        want[2 * f + size_t(side)] = float(int16_t(uint8_t(pcm[at]) | (uint8_t(pcm[at + 1]) << 8))) / 32768.0f;
      }
    EXPECT_EQ(FirstDifference(heard, want), -1);

    // Links of the ring's format, as they decode alone.
    for (size_t i = 0; i < c.links.size(); ++i) {
      if (c.links[i].channels != channels || c.links[i].rate != rate) continue;
      EXPECT_EQ(pcm.substr(size_t(starts[i]) * frameBytes, alone[i].size()), alone[i]) << "link " << i;
    }

    // What plays when: the chain, then from the loop point again and again.
    struct Heard {
      size_t link;
      long from, to;
    };
    std::vector<Heard> plays;
    for (long at = 0, from = 0; at < frames;) {
      for (size_t i = 0; i < c.links.size(); ++i) {
        const long end = i + 1 < c.links.size() ? starts[i + 1] : total;
        if (end <= from) continue;
        const long begin = std::max(starts[i], from);
        plays.push_back({i, at, std::min(frames, at + end - begin)});
        at += end - begin;
      }
      if (c.loop < 0) break;
      from = loopAt;
    }
    const long margin = rate * 3 / 100;  // 30 ms each side of a change
    for (const Heard& h : plays) {
      if (h.to - h.from < 4 * margin) continue;
      for (int side = 0; side < 2; ++side) {
        const auto tones = TonesHeard(c.links[h.link], channels, side);
        const ToneFit fit = FitTones(heard, side, h.from + margin, h.to - margin, double(rate), tones);
        for (size_t t = 0; t < tones.size(); ++t)
          EXPECT_NEAR(fit.amplitudes[t], tones[t].second, 0.03)
              << "link " << h.link << " at frame " << h.from << ", side " << side << ", " << tones[t].first << " Hz";
        EXPECT_LT(fit.rest, 0.1) << "link " << h.link << " at frame " << h.from << ", side " << side;
      }
    }
    if (c.loop < 0) {
      // The music lasts to the chain's end and not a frame longer.
      long last = -1;
      for (long f = 0; f < frames; ++f)
        if (std::fabs(heard[2 * size_t(f)]) > 0.02f) last = f;
      EXPECT_GE(last, total - rate / 100);
      EXPECT_LT(last, total);
      EXPECT_EQ(std::count(heard.begin() + 2 * total, heard.end(), 0.0f), long(heard.size()) - 2 * total);
    }
    EXPECT_EQ(RunLog(), "");
    sounds->ReleaseOgg(23);
  }
  EXPECT_EQ(ErrorBoxes(), 0u);
}

TEST_F(OggSlots, ScriptPathsGoThroughThePathMapper) {
  std::filesystem::create_directory("BGM");
  std::filesystem::copy_file(s_short, "BGM/Title.ogg");
  sounds->LoadOgg(17, "bgm\\title.OGG");
  EXPECT_NE(SoundManager::GetOggBuffer(17), nullptr);
  EXPECT_EQ(RunLog(), "");
}

TEST_F(OggSlots, HandlesOutsideTheTable) {
  sounds->LoadOgg(32, s_short);
  sounds->LoadOgg(-1, s_short);
  EXPECT_EQ(threads.GetSlotCount(), 0u);
  EXPECT_EQ(mixer->bufferCount(), 0u);
  EXPECT_EQ(audio.PlayOgg(-1), 0);
  audio.StopOgg(32);
  audio.PauseOgg(99);
  audio.ResumeOgg(-7);
  sounds->ReleaseOgg(32);
  EXPECT_EQ(ErrorBoxes(), 3u);
  EXPECT_EQ(RunLog(), SjisLog("#OGGハンドルが範囲外です(Handle:32, FileName:" + s_short + ")\n" +
                              "#OGGハンドルが範囲外です(Handle:-1, FileName:" + s_short + ")\n" +
                              "#存在しないOGGデータを再生しようとしました(Handle:-1)\n"));
}

TEST_F(OggSlots, NoDeviceMeansNoBufferAndTheDecoderIsClosed) {
  Audio silent;  // a script-made Audio: no device, no mixer
  Base::audio = &silent;
  sounds->LoadOgg(18, s_short);
  Base::audio = &audio;
  EXPECT_EQ(SoundManager::GetOggBuffer(18), nullptr);
  EXPECT_FALSE(SoundManager::GetOggSlot(18)->vorbisFile.isOpen());
  EXPECT_EQ(threads.GetSlotCount(), 0u);
  EXPECT_EQ(RunLog(), SjisLog("#サウンドバッファの作成に失敗しました(FileName:" + s_short + ")\n"));
}

TEST_F(OggSlots, AThreadThatCannotStartFailsTheLoad) {
  {
    platform::seams::FailThreadCreation fail;
    sounds->LoadOgg(19, s_short);
  }
  EXPECT_EQ(SoundManager::GetOggBuffer(19), nullptr);
  EXPECT_FALSE(SoundManager::GetOggSlot(19)->vorbisFile.isOpen());
  EXPECT_EQ(mixer->bufferCount(), 0u);
  sounds->ReleaseOgg(19);
  EXPECT_EQ(RunLog(),
            SjisLog("#OGGストリーミングスレッドの作成に失敗しました(FileName:" + s_short + ")\n"));
  // The slot loads normally afterwards.
  sounds->LoadOgg(19, s_short);
  EXPECT_NE(SoundManager::GetOggBuffer(19), nullptr);
}

}  // namespace
