#include <gtest/gtest.h>

#include "SoundTestUtil.h"

using namespace soundtest;

namespace {

constexpr uint32_t RATE = 48000;
constexpr float S16 = 1.0f / 32768.0f;

struct Locked {
  Result result;
  uint8_t* p1 = nullptr;
  uint32_t n1 = 0;
  uint8_t* p2 = nullptr;
  uint32_t n2 = 0;
};

Locked lock(SoundBuffer& b, uint32_t offset, uint32_t bytes, uint32_t flags = 0) {
  Locked l;
  void *p1 = reinterpret_cast<void*>(1), *p2 = reinterpret_cast<void*>(1);
  l.result = b.Lock(offset, bytes, &p1, &l.n1, &p2, &l.n2, flags);
  l.p1 = static_cast<uint8_t*>(p1);
  l.p2 = static_cast<uint8_t*>(p2);
  return l;
}

TEST(SoundBufferLock, RegionsAndTheWrap) {
  auto mixer = Mixer::create(RATE);
  auto b = makeBuffer(*mixer, pcm(16, 1, RATE), std::vector<uint8_t>(40, 0));
  auto whole = lock(*b, 0, 0, LOCK_ENTIREBUFFER);
  ASSERT_EQ(whole.result, Result::Ok);
  uint8_t* base = whole.p1;
  struct Case {
    uint32_t offset, bytes;
    Result result;
    ptrdiff_t at1;  // offset of part 1 in the buffer
    uint32_t n1, n2;
  };
  const Case cases[] = {
      {0, 40, Result::Ok, 0, 40, 0},
      {10, 20, Result::Ok, 10, 20, 0},
      {30, 10, Result::Ok, 30, 10, 0},   // up to the end exactly
      {30, 20, Result::Ok, 30, 10, 10},  // wraps: second part at the start
      {39, 40, Result::Ok, 39, 1, 39},
      {40, 4, Result::InvalidParam, 0, 0, 0},
      {0, 0, Result::InvalidParam, 0, 0, 0},
      {0, 41, Result::InvalidParam, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.bytes);
    auto l = lock(*b, c.offset, c.bytes);
    EXPECT_EQ(l.result, c.result);
    if (c.result != Result::Ok) {
      EXPECT_EQ(l.p1, nullptr);
      EXPECT_EQ(l.p2, nullptr);
      continue;
    }
    EXPECT_EQ(l.p1, base + c.at1);
    EXPECT_EQ(l.n1, c.n1);
    EXPECT_EQ(l.p2, c.n2 ? base : nullptr);
    EXPECT_EQ(l.n2, c.n2);
    EXPECT_EQ(b->Unlock(l.p1, l.n1, l.p2, l.n2), Result::Ok);
  }
}

TEST(SoundBufferLock, WithoutASecondPartTheRegionIsCutAtTheEnd) {
  auto mixer = Mixer::create(RATE);
  auto b = makeBuffer(*mixer, pcm(16, 1, RATE), std::vector<uint8_t>(40, 0));
  void* p1 = nullptr;
  uint32_t n1 = 0;
  ASSERT_EQ(b->Lock(30, 20, &p1, &n1, nullptr, nullptr, 0), Result::Ok);
  EXPECT_EQ(n1, 10u);
  EXPECT_EQ(b->Lock(0, 4, nullptr, &n1, nullptr, nullptr, 0), Result::InvalidParam);
}

TEST(SoundBufferLock, UnlockRefusesForeignRegions) {
  auto mixer = Mixer::create(RATE);
  auto b = makeBuffer(*mixer, pcm(16, 1, RATE), std::vector<uint8_t>(40, 0));
  auto l = lock(*b, 8, 8);
  uint8_t outside[8];
  EXPECT_EQ(b->Unlock(outside, 8, nullptr, 0), Result::InvalidParam);
  EXPECT_EQ(b->Unlock(l.p1, 33, nullptr, 0), Result::InvalidParam);  // runs past the end
  EXPECT_EQ(b->Unlock(l.p1, 8, l.p1, 8), Result::InvalidParam);      // part 2 not at the start
  EXPECT_EQ(b->Unlock(nullptr, 0, nullptr, 0), Result::InvalidParam);
  EXPECT_EQ(b->Unlock(l.p1, 32, nullptr, 0), Result::Ok);
}

// Writes across the wrap while the buffer loops land where the mixer reads:
// the streaming pattern, a segment at a time ahead of the cursor.
TEST(SoundBufferLock, WritesWhilePlayingAreHeardAcrossTheWrap) {
  auto mixer = Mixer::create(RATE);
  auto b = makeBuffer(*mixer, pcm(16, 1, RATE), std::vector<uint8_t>(16, 0));  // 8 frames
  b->Play(PLAY_LOOPING);
  mixFrames(*mixer, 5);
  ASSERT_EQ(playCursor(*b), 10u);
  // Frames 6, 7, 0, 1 get 1..4 (x1000).
  auto l = lock(*b, 12, 8);
  ASSERT_EQ(l.result, Result::Ok);
  ASSERT_EQ(l.n1, 4u);
  ASSERT_EQ(l.n2, 4u);
  auto bytes = s16({1000, 2000, 3000, 4000});
  std::memcpy(l.p1, bytes.data(), 4);
  std::memcpy(l.p2, bytes.data() + 4, 4);
  b->Unlock(l.p1, l.n1, l.p2, l.n2);
  auto out = mixFrames(*mixer, 6);  // frames 5, 6, 7, 0, 1, 2
  const float expected[] = {0, 1000, 2000, 3000, 4000, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[2 * i], expected[i] * S16) << i;
}

TEST(SoundBufferLock, FromTheWriteCursor) {
  auto mixer = Mixer::create(RATE);
  auto b = makeBuffer(*mixer, pcm(16, 1, RATE), std::vector<uint8_t>(40, 0));  // 20 frames
  b->SetCurrentPosition(6);
  uint32_t play = 0, write = 0;
  b->GetCurrentPosition(&play, &write);
  EXPECT_EQ(write, play);  // stopped: nothing is read ahead
  b->Play(PLAY_LOOPING);
  b->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 6u);
  EXPECT_EQ(write, 8u);  // the next step may read one frame ahead
  auto l = lock(*b, 0, 4, LOCK_FROMWRITECURSOR);
  ASSERT_EQ(l.result, Result::Ok);
  auto whole = lock(*b, 0, 0, LOCK_ENTIREBUFFER);
  EXPECT_EQ(l.p1, whole.p1 + 8);
  // At the last frame the write cursor wraps.
  b->SetCurrentPosition(38);
  b->GetCurrentPosition(&play, &write);
  EXPECT_EQ(write, 0u);
}

}  // namespace

namespace {

// The streaming pattern on a virtual clock: a looping ring of four segments,
// each refilled (Lock, write, Unlock) once the play cursor has left it, one
// refill per pass between mixes. The output must be the stream, unbroken;
// then Play(0) lets the ring play out to its end and stop at the start.
TEST(SoundBufferLock, FourSegmentRingStreamsWithoutAGap) {
  constexpr uint32_t SEG = 100;  // frames per segment
  constexpr int BLOCK = 32;      // frames mixed per pass
  auto stream = [](uint32_t k) { return static_cast<int16_t>(k % 30000); };
  auto mixer = Mixer::create(RATE);
  std::vector<int16_t> first;
  for (uint32_t k = 0; k < 4 * SEG; ++k) first.push_back(stream(k));
  auto b = makeBuffer(*mixer, pcm(16, 1, RATE), s16(first));
  uint32_t written = 4 * SEG;  // stream frames in the ring so far
  int next = 0;
  b->Play(PLAY_LOOPING);

  std::vector<float> heard;
  for (int pass = 0; pass < 210; ++pass) {
    uint32_t cursor = playCursor(*b) / 2;
    bool due = next < 3 ? cursor >= (next + 1) * SEG : cursor < 3 * SEG;
    if (due) {
      auto l = lock(*b, next * SEG * 2, SEG * 2);
      ASSERT_EQ(l.result, Result::Ok);
      ASSERT_EQ(l.n2, 0u);  // segments never wrap
      std::vector<int16_t> seg;
      for (uint32_t k = 0; k < SEG; ++k) seg.push_back(stream(written + k));
      auto bytes = s16(seg);
      std::memcpy(l.p1, bytes.data(), bytes.size());
      b->Unlock(l.p1, l.n1, nullptr, 0);
      written += SEG;
      next = (next + 1) % 4;
    }
    auto out = mixFrames(*mixer, BLOCK);
    for (int i = 0; i < BLOCK; ++i) heard.push_back(out[2 * i]);
  }
  ASSERT_GT(written, 16 * SEG);  // the ring went round several times
  for (size_t i = 0; i < heard.size(); ++i)
    ASSERT_EQ(heard[i], stream(static_cast<uint32_t>(i)) * S16) << "frame " << i;

  // End of the stream: whatever the ring holds from the cursor to its end
  // is heard, then silence.
  uint32_t cursor = playCursor(*b) / 2;
  ASSERT_GT(cursor, 0u);
  auto ring = lock(*b, 0, 0, LOCK_ENTIREBUFFER);
  std::vector<int16_t> held(4 * SEG);
  std::memcpy(held.data(), ring.p1, ring.n1);
  b->Play(0);
  auto out = mixFrames(*mixer, 4 * SEG);
  for (uint32_t i = 0; i < 4 * SEG; ++i) {
    float expected = cursor + i < 4 * SEG ? held[cursor + i] * S16 : 0.0f;
    EXPECT_EQ(out[2 * i], expected) << i;
  }
  EXPECT_EQ(status(*b), 0u);
  EXPECT_EQ(playCursor(*b), 0u);
}

}  // namespace
