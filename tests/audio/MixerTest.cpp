/*
 * Checks the mixer's float output against values worked out by hand. Each test makes its own Mixer
 * at 48000 Hz, makes buffers through the test helpers, sets play state, volume, pan or cursor,
 * then pulls interleaved stereo floats with mixFrames or mix. Index 2*i is frame i's left channel
 * and 2*i+1 its right. Expected values are the source samples scaled to [-1, 1], with gains,
 * resampling, wrapping and clamping applied. Cursors are in bytes, so frame counts are multiplied
 * by the frame size.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "SoundTestUtil.h"

using namespace soundtest;

namespace {

constexpr uint32_t RATE = 48000;
// Scales a signed 16-bit sample to the mixer's float range: 16384 * S16 is 0.5 and -32768 * S16 is
// -1.0.
constexpr float S16 = 1.0f / 32768.0f;

// ---- sample formats --------------------------------------------------------

struct FormatCase {
  const char* name;
  uint16_t bits, channels;
  std::vector<uint8_t> frame;  // one frame, repeated
  float left, right;
};

TEST(SoundMixer, SampleFormatsReachBothChannels) {
  // 8-bit samples are unsigned around 0x80: 0xC0 is (192 - 128) / 128 = 0.5 and 0x00 is -1.0. A
  // mono sample must appear on both output channels.
  const FormatCase cases[] = {
      {"8-bit mono", 8, 1, {0xC0}, 0.5f, 0.5f},
      {"8-bit mono silence", 8, 1, {0x80}, 0.0f, 0.0f},
      {"8-bit mono minimum", 8, 1, {0x00}, -1.0f, -1.0f},
      {"8-bit stereo", 8, 2, {0x40, 0xC0}, -0.5f, 0.5f},
      {"16-bit mono", 16, 1, s16({16384}), 0.5f, 0.5f},
      {"16-bit mono minimum", 16, 1, s16({-32768}), -1.0f, -1.0f},
      {"16-bit stereo", 16, 2, s16({-8192, 24576}), -0.25f, 0.75f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mixer = Mixer::create(RATE);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 8; ++i) bytes.insert(bytes.end(), c.frame.begin(), c.frame.end());
    auto b = makeBuffer(*mixer, pcm(c.bits, c.channels, RATE), bytes);
    ASSERT_TRUE(b);
    b->Play(0);
    auto out = mixFrames(*mixer, 8);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(out[2 * i], c.left) << "frame " << i;
      EXPECT_EQ(out[2 * i + 1], c.right) << "frame " << i;
    }
  }
}

TEST(SoundMixer, NewBufferIsSilentInItsOwnFormat) {
  for (uint16_t bits : {8, 16}) {
    auto mixer = Mixer::create(RATE);
    WaveFormat f = pcm(bits, 2, RATE);
    // Only a size is given, with no data. 64 bytes is 16 frames at 16-bit stereo and 32 frames at
    // 8-bit stereo, so 100 mixed frames loop the buffer several times. Zero output at 8 bits shows
    // the buffer was filled with that format's silence.
    BufferDesc desc{ALL_CONTROLS, 64, &f};
    SoundBuffer* b = nullptr;
    ASSERT_EQ(mixer->CreateSoundBuffer(desc, &b), Result::Ok);
    b->Play(PLAY_LOOPING);
    for (float v : mixFrames(*mixer, 100)) EXPECT_EQ(v, 0.0f) << bits << "-bit";
    // The raw pointer from CreateSoundBuffer is not held by a helper handle, so it is released
    // here.
    b->Release();
  }
}

// ---- volume and pan --------------------------------------------------------

struct GainCase {
  int32_t volume, pan;
  // Gain is 10^(hundredths of a dB / 2000). For example, -600 gives 10^-0.3 = 0.501187 and -9999
  // gives 1.00115e-5. Pan attenuates only the far side: pan 2000 leaves the right at 1.0 and the
  // left at 0.1.
  float left, right;  // gains from known decibel values
};

TEST(SoundMixer, VolumeAndPanFollowTheDecibelLaw) {
  const GainCase cases[] = {
      {0, 0, 1.0f, 1.0f},
      {-600, 0, 0.501187f, 0.501187f},  // -6 dB
      {-2000, 0, 0.1f, 0.1f},           // -20 dB
      {-4000, 0, 0.01f, 0.01f},
      {-9999, 0, 1.00115e-5f, 1.00115e-5f},
      {-10000, 0, 0.0f, 0.0f},  // exact silence, not 10^-5
      {0, 2000, 0.1f, 1.0f},    // positive pan attenuates the left channel
      {0, -2000, 1.0f, 0.1f},
      {0, 10000, 0.0f, 1.0f},
      {0, -10000, 1.0f, 0.0f},
      {-600, 600, 0.251189f, 0.501187f},
      {-10000, 5000, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pan " << c.pan);
    auto mixer = Mixer::create(RATE);
    // Stereo 0.5 / 0.5, so a swapped channel shows.
    auto b = makeBuffer(*mixer, pcm(16, 2, RATE), s16({16384, 16384, 16384, 16384}));
    ASSERT_EQ(b->SetVolume(c.volume), Result::Ok);
    ASSERT_EQ(b->SetPan(c.pan), Result::Ok);
    b->Play(PLAY_LOOPING);
    auto out = mixFrames(*mixer, 4);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(out[2 * i], 0.5f * c.left, 1e-6f);
      EXPECT_NEAR(out[2 * i + 1], 0.5f * c.right, 1e-6f);
      // EXPECT_NEAR would pass a tiny leftover within 1e-6, so channels meant to be silent must
      // also be exactly zero.
      if (c.left == 0.0f) {
        EXPECT_EQ(out[2 * i], 0.0f);
      }
      if (c.right == 0.0f) {
        EXPECT_EQ(out[2 * i + 1], 0.0f);
      }
    }
  }
}

TEST(SoundMixer, VolumeAndPanRejectOutOfRangeAndMissingControls) {
  auto mixer = Mixer::create(RATE);
  auto b = makeBuffer(*mixer, pcm(16, 1, RATE), s16({16384, 16384}));
  ASSERT_EQ(b->SetVolume(-600), Result::Ok);
  ASSERT_EQ(b->SetPan(300), Result::Ok);
  EXPECT_EQ(b->SetVolume(1), Result::InvalidParam);
  EXPECT_EQ(b->SetVolume(-10001), Result::InvalidParam);
  EXPECT_EQ(b->SetPan(10001), Result::InvalidParam);
  EXPECT_EQ(b->SetPan(-10001), Result::InvalidParam);
  int32_t v = 0, p = 0;
  b->GetVolume(&v);
  b->GetPan(&p);
  EXPECT_EQ(v, -600);
  EXPECT_EQ(p, 300);

  // A buffer without the volume or pan capability flags refuses those setters with
  // ControlUnavailable. Each flag enables only its own control.
  auto bare = makeBuffer(*mixer, pcm(16, 1, RATE), s16({16384, 16384}), CAPS_GLOBALFOCUS);
  EXPECT_EQ(bare->SetVolume(-600), Result::ControlUnavailable);
  EXPECT_EQ(bare->SetPan(100), Result::ControlUnavailable);
  auto volumeOnly = makeBuffer(*mixer, pcm(16, 1, RATE), s16({16384, 16384}), CAPS_CTRLVOLUME);
  EXPECT_EQ(volumeOnly->SetVolume(-600), Result::Ok);
  EXPECT_EQ(volumeOnly->SetPan(100), Result::ControlUnavailable);
}

TEST(SoundMixer, SumIsClamped) {
  auto mixer = Mixer::create(RATE);
  auto a = makeBuffer(*mixer, pcm(16, 1, RATE), s16({24576, 24576}));
  auto b = makeBuffer(*mixer, pcm(16, 1, RATE), s16({24576, 24576}));
  auto c = makeBuffer(*mixer, pcm(16, 1, RATE), s16({-32768, -32768}));
  a->Play(PLAY_LOOPING);
  b->Play(PLAY_LOOPING);
  // 0.75 + 0.75 = 1.5 clamps to 1.0. Buffer c exists but is not playing yet, so it adds nothing.
  auto out = mixFrames(*mixer, 2);
  for (float v : out) EXPECT_EQ(v, 1.0f);
  a->Stop();
  b->Stop();
  c->Play(PLAY_LOOPING);
  b->Play(PLAY_LOOPING);  // -1 + 0.75
  out = mixFrames(*mixer, 2);
  for (float v : out) EXPECT_EQ(v, -0.25f);
}

// ---- resampling ------------------------------------------------------------

TEST(SoundMixer, ResamplesLinearlyToTheOutputRate) {
  struct Case {
    uint32_t bufferRate;
    int frames;           // output frames mixed
    double sourcePerOut;  // buffer frames per output frame
  };
  // sourcePerOut is bufferRate / 48000. For example, 12000 Hz advances a quarter frame per output
  // frame. 64 output frames never read past 200 source frames at any of these ratios.
  const Case cases[] = {{24000, 64, 0.5}, {96000, 64, 2.0}, {12000, 64, 0.25}, {48000, 64, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bufferRate << " Hz");
    auto mixer = Mixer::create(RATE);
    const int step = 100;  // sample k holds k * step
    auto b = makeBuffer(*mixer, pcm(16, 1, c.bufferRate), ramp16(200, step));
    b->Play(0);
    auto out = mixFrames(*mixer, c.frames);
    for (int i = 0; i < c.frames; ++i) {
      float expected = static_cast<float>(i * c.sourcePerOut * step) * S16;
      EXPECT_NEAR(out[2 * i], expected, 1e-6f) << "frame " << i;
    }
    // The cursor is the whole source frames consumed times 2 bytes. For example, 64 * 0.25 = 16
    // frames gives 32.
    EXPECT_EQ(playCursor(*b), static_cast<uint32_t>(c.frames * c.sourcePerOut) * 2);
  }
}

TEST(SoundMixer, CursorFollowsAnUnevenRateOverOneSecond) {
  auto mixer = Mixer::create(RATE);
  // Two seconds of 44.1 kHz stereo; one second of output consumes one second.
  std::vector<uint8_t> bytes(44100 * 2 * 4, 0);
  auto b = makeBuffer(*mixer, pcm(16, 2, 44100), bytes);
  b->Play(PLAY_LOOPING);
  std::vector<float> block(2 * 1024);
  int left = 48000;
  while (left > 0) {
    int n = std::min(left, 1024);
    mixer->mix(block.data(), n);
    left -= n;
  }
  EXPECT_NEAR(static_cast<double>(playCursor(*b)), 44100.0 * 4, 4.0);
}

// ---- one-shot, looping, stop -----------------------------------------------

TEST(SoundMixer, OneShotPlaysToItsEndThenStopsAtTheStart) {
  auto mixer = Mixer::create(RATE);
  auto b = makeBuffer(*mixer, pcm(16, 1, RATE), ramp16(10, 1000));
  b->Play(0);
  EXPECT_EQ(status(*b), STATUS_PLAYING);
  auto out = mixFrames(*mixer, 16);
  // ramp16(10, 1000) holds i * 1000 in frame i. After frame 9 comes silence, status drops to 0 and
  // the cursor returns to 0.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[2 * i], i * 1000 * S16) << i;
  for (int i = 10; i < 16; ++i) EXPECT_EQ(out[2 * i], 0.0f) << i;
  EXPECT_EQ(status(*b), 0u);
  EXPECT_EQ(playCursor(*b), 0u);
  // Playing again starts over.
  b->Play(0);
  out = mixFrames(*mixer, 3);
  EXPECT_EQ(out[2], 1000 * S16);
}

TEST(SoundMixer, LoopingWrapsSeamlessly) {
  auto mixer = Mixer::create(RATE);
  auto b = makeBuffer(*mixer, pcm(16, 1, RATE), ramp16(10, 1000));
  b->Play(PLAY_LOOPING);
  auto out = mixFrames(*mixer, 25);
  // 25 frames is two and a half loops. That leaves the cursor at frame 5, or 10 bytes.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(out[2 * i], (i % 10) * 1000 * S16) << i;
  EXPECT_EQ(status(*b), STATUS_PLAYING | STATUS_LOOPING);
  EXPECT_EQ(playCursor(*b), 5u * 2);
}

TEST(SoundMixer, LoopingResampledInterpolatesAcrossTheWrap) {
  auto mixer = Mixer::create(RATE);
  // At 24000 Hz each output frame advances half a source frame. Output 7 sits at 3.5, between 6000
  // and the wrapped frame 0, giving 3000. Output 8 is frame 0 itself, and output 9 at 4.5 gives
  // 1000.
  auto b = makeBuffer(*mixer, pcm(16, 1, 24000), s16({0, 2000, 4000, 6000}));
  b->Play(PLAY_LOOPING);
  auto out = mixFrames(*mixer, 10);
  // Halfway between the last frame and the first.
  EXPECT_EQ(out[2 * 7], 3000 * S16);
  EXPECT_EQ(out[2 * 8], 0.0f);
  EXPECT_EQ(out[2 * 9], 1000 * S16);
}

TEST(SoundMixer, PlayWithoutLoopingEndsALoopInPlace) {
  auto mixer = Mixer::create(RATE);
  auto b = makeBuffer(*mixer, pcm(16, 1, RATE), ramp16(10, 1000));
  b->Play(PLAY_LOOPING);
  mixFrames(*mixer, 13);  // once round, then three more
  ASSERT_EQ(playCursor(*b), 3u * 2);
  b->Play(0);
  EXPECT_EQ(status(*b), STATUS_PLAYING);
  EXPECT_EQ(playCursor(*b), 3u * 2);
  auto out = mixFrames(*mixer, 10);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[2 * i], (i + 3) * 1000 * S16) << i;
  for (int i = 7; i < 10; ++i) EXPECT_EQ(out[2 * i], 0.0f) << i;
  EXPECT_EQ(status(*b), 0u);
}

TEST(SoundMixer, PlayLoopingTurnsAPlayingOneShotIntoALoop) {
  auto mixer = Mixer::create(RATE);
  auto b = makeBuffer(*mixer, pcm(16, 1, RATE), ramp16(4, 1000));
  b->Play(0);
  mixFrames(*mixer, 2);
  b->Play(PLAY_LOOPING);
  // The cursor is at frame 2, so the four frames are 2, 3, then 0, 1 after the wrap.
  auto out = mixFrames(*mixer, 4);
  EXPECT_EQ(out[2 * 2], 0.0f);  // wrapped to frame 0
  EXPECT_EQ(out[2 * 3], 1000 * S16);
  EXPECT_EQ(status(*b), STATUS_PLAYING | STATUS_LOOPING);
}

TEST(SoundMixer, StopKeepsThePositionAndPlayResumesThere) {
  auto mixer = Mixer::create(RATE);
  auto b = makeBuffer(*mixer, pcm(16, 1, RATE), ramp16(10, 1000));
  b->Play(PLAY_LOOPING);
  mixFrames(*mixer, 4);
  b->Stop();
  EXPECT_EQ(status(*b), 0u);
  auto out = mixFrames(*mixer, 5);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  // While stopped, mixing leaves the cursor at frame 4 (8 bytes), and the next Play resumes at
  // 4000.
  EXPECT_EQ(playCursor(*b), 4u * 2);
  b->Play(PLAY_LOOPING);
  out = mixFrames(*mixer, 1);
  EXPECT_EQ(out[0], 4000 * S16);
}

TEST(SoundMixer, PlayOnAPlayingOneShotContinuesUnlessRewound) {
  auto mixer = Mixer::create(RATE);
  auto b = makeBuffer(*mixer, pcm(16, 1, RATE), ramp16(10, 1000));
  b->Play(0);
  mixFrames(*mixer, 5);
  b->Play(0);
  // Play on a one-shot that is already playing does not rewind, so frame 5 follows.
  EXPECT_EQ(mixFrames(*mixer, 1)[0], 5000 * S16);
  // The way a wave is restarted: rewind, then play.
  b->SetCurrentPosition(0);
  b->Play(0);
  EXPECT_EQ(mixFrames(*mixer, 1)[0], 0.0f);
  EXPECT_EQ(mixFrames(*mixer, 1)[0], 1000 * S16);
}

TEST(SoundMixer, SetCurrentPositionMovesThePlayCursor) {
  auto mixer = Mixer::create(RATE);
  auto b = makeBuffer(*mixer, pcm(16, 2, RATE), std::vector<uint8_t>(40, 0));  // 10 frames
  struct Case {
    uint32_t offset;
    Result result;
    uint32_t cursor;
  };
  // Offsets are bytes and frames are 4 bytes. 9 rounds down to 8 and 39 to 36. 40 equals the size
  // and is refused.
  const Case cases[] = {
      {8, Result::Ok, 8},         {9, Result::Ok, 8},  // rounded down to a frame
      {36, Result::Ok, 36},       {39, Result::Ok, 36},
      {40, Result::InvalidParam, 36},  // past the end: refused, cursor unchanged
      {0, Result::Ok, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(b->SetCurrentPosition(c.offset), c.result) << c.offset;
    EXPECT_EQ(playCursor(*b), c.cursor) << c.offset;
  }
  // While playing, the next frame mixed is the new one.
  auto ramp = makeBuffer(*mixer, pcm(16, 1, RATE), ramp16(10, 1000));
  ramp->Play(PLAY_LOOPING);
  mixFrames(*mixer, 2);
  // Byte 14 of a mono 16-bit buffer is frame 7, which holds 7000.
  ramp->SetCurrentPosition(14);
  EXPECT_EQ(mixFrames(*mixer, 1)[0], 7000 * S16);
}

TEST(SoundMixer, CursorSetIntoATrailingPartialFrameEndsOrWraps) {
  auto mixer = Mixer::create(RATE);
  // 9 bytes of 16-bit stereo: two whole frames and a partial one.
  std::vector<uint8_t> bytes = s16({1000, 1000, 2000, 2000});
  bytes.push_back(0x7f);
  auto b = makeBuffer(*mixer, pcm(16, 2, RATE), bytes);
  ASSERT_EQ(b->SetCurrentPosition(8), Result::Ok);
  b->Play(PLAY_LOOPING);
  auto out = mixFrames(*mixer, 1);
  EXPECT_EQ(out[0], 1000 * S16);
  b->SetCurrentPosition(8);
  b->Play(0);
  out = mixFrames(*mixer, 1);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(status(*b), 0u);
}

// ---- creation ---------------------------------------------------------------

TEST(SoundMixer, CreationChecksFormatAndSize) {
  struct Case {
    const char* name;
    WaveFormat format;
    uint32_t bytes;
    Result result;
  };
  // Copies the format, applies the lambda's change and returns the copy, so each case varies a
  // single field of good.
  auto with = [](WaveFormat f, auto change) {
    change(f);
    return f;
  };
  const WaveFormat good = pcm(16, 2, 44100);
  // Accepted formats are PCM, 8 or 16 bits, 1 or 2 channels, 100..200000 Hz and a matching
  // blockAlign. Sizes may be odd, 3 bytes is refused, and anything above MAX_BUFFER_BYTES is
  // refused.
  const Case cases[] = {
      {"16-bit stereo", good, 1024, Result::Ok},
      {"8-bit mono", pcm(8, 1, 8000), 4, Result::Ok},
      {"lowest rate", pcm(8, 1, 100), 4, Result::Ok},
      {"highest rate", pcm(16, 1, 200000), 4, Result::Ok},
      {"odd size", good, 1023, Result::Ok},
      {"rate too low", pcm(8, 1, 99), 4, Result::BadFormat},
      {"rate too high", pcm(16, 1, 200001), 4, Result::BadFormat},
      {"float tag", with(good, [](WaveFormat& f) { f.formatTag = 3; }), 1024, Result::BadFormat},
      {"no channels", pcm(16, 0, 44100), 1024, Result::BadFormat},
      {"three channels", pcm(16, 3, 44100), 1024, Result::BadFormat},
      {"24-bit", pcm(24, 2, 44100), 1024, Result::BadFormat},
      {"block alignment", with(good, [](WaveFormat& f) { f.blockAlign = 2; }), 1024,
       Result::BadFormat},
      {"too small", good, 3, Result::InvalidParam},
      {"too large", good, MAX_BUFFER_BYTES + 1, Result::InvalidParam},
  };
  auto mixer = Mixer::create(RATE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BufferDesc desc{ALL_CONTROLS, c.bytes, &c.format};
    // b starts non-null, so the nullptr check after a failure proves CreateSoundBuffer cleared the
    // out-pointer.
    SoundBuffer* b = reinterpret_cast<SoundBuffer*>(1);
    EXPECT_EQ(mixer->CreateSoundBuffer(desc, &b), c.result);
    if (c.result == Result::Ok) {
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->size(), c.bytes);
      b->Release();
    } else {
      EXPECT_EQ(b, nullptr);
    }
  }
  BufferDesc noFormat{ALL_CONTROLS, 1024, nullptr};
  SoundBuffer* b = nullptr;
  EXPECT_EQ(mixer->CreateSoundBuffer(noFormat, &b), Result::InvalidParam);
  // Zero shows that failed creations register nothing and the released buffers are gone.
  EXPECT_EQ(mixer->bufferCount(), 0u);
}

TEST(SoundMixer, ReferencesKeepTheBufferUntilTheLastRelease) {
  auto mixer = Mixer::create(RATE);
  auto b = makeBuffer(*mixer, pcm(16, 1, RATE), ramp16(10, 1000));
  SoundBuffer* b8 = nullptr;
  // QueryInterface hands back the same object with an added reference. So releasing the helper's
  // pointer, taken out with release() so it is not released twice, leaves a count of 1.
  ASSERT_EQ(b->QueryInterface(BufferInterface::Buffer8, &b8), Result::Ok);
  EXPECT_EQ(b8, b.get());
  b8->Play(PLAY_LOOPING);
  EXPECT_EQ(b.release()->Release(), 1u);
  EXPECT_EQ(mixer->bufferCount(), 1u);
  // [2] is frame 1 (1000): the buffer still plays while any reference remains.
  EXPECT_EQ(mixFrames(*mixer, 2)[2], 1000 * S16);  // still heard
  EXPECT_EQ(b8->Release(), 0u);
  EXPECT_EQ(mixer->bufferCount(), 0u);
  for (float v : mixFrames(*mixer, 4)) EXPECT_EQ(v, 0.0f);
}

// ---- threads ----------------------------------------------------------------

// The game and streaming threads change play state, volume and pan and create
// and release buffers while the mixer runs: every frame must come from one
// consistent state (both channels at the same gain: 0 or the full sample).
TEST(SoundMixer, StateChangesFromOtherThreadsNeverTearAFrame) {
  auto mixer = Mixer::create(RATE);
  // Every frame holds 0.5 on both channels. Whatever the game thread does, a consistent frame is
  // therefore (0, 0) or (0.5, 0.5).
  auto b = makeBuffer(*mixer, pcm(16, 2, RATE), s16({16384, 16384, 16384, 16384}));
  b->Play(PLAY_LOOPING);
  std::atomic<bool> done{false};
  std::thread game([&] {
    for (int i = 0; !done; ++i) {
      b->SetVolume(i % 2 ? VOLUME_MIN : 0);
      if (i % 3 == 0) b->Stop();
      if (i % 3 == 1) b->Play(PLAY_LOOPING);
      b->SetCurrentPosition((i % 2) * 4);
    }
  });
  std::thread streamer([&] {
    while (!done) {
      // 0x80 is the 8-bit zero, so these buffers add nothing to a correct frame. Locking 8 bytes
      // at offset 60 of 64 wraps, so it produces two parts.
      auto extra = makeBuffer(*mixer, pcm(8, 1, 22050), std::vector<uint8_t>(64, 0x80));
      uint32_t play = 0, write = 0;
      extra->Play(0);
      extra->GetCurrentPosition(&play, &write);
      void *p1, *p2;
      uint32_t n1, n2;
      if (extra->Lock(60, 8, &p1, &n1, &p2, &n2, 0) == Result::Ok) extra->Unlock(p1, n1, p2, n2);
    }
  });
  std::vector<float> out(2 * 256);
  int torn = 0;
  for (int block = 0; block < 2000; ++block) {
    mixer->mix(out.data(), 256);
    for (int i = 0; i < 256; ++i) {
      float l = out[2 * i], r = out[2 * i + 1];
      // A frame counts as torn if its channels differ or it holds any value other than 0 or 0.5.
      if (l != r || (l != 0.0f && l != 0.5f)) ++torn;
    }
  }
  // done is set only after all 2000 blocks are mixed. Both threads are joined before the count is
  // checked, so they stop touching the buffers first.
  done = true;
  game.join();
  streamer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
