// Shared pieces of the engine audio tests: a scratch working directory with
// its run log, the engine's Audio, ThreadManager and SoundManager wired
// through Base as start-up wires them, but mixing into a Mixer that the
// test steps block by block instead of an output device.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/Audio.h"
#include "audio/SoundManager.h"
#include "core/Base.h"
#include "core/Norvi.h"
#include "core/ThreadManager.h"
#include "platform/audio/Mixer.h"
#include "platform/testing/seams.h"
#include "platform/text.h"
#include "tests/support/Files.h"

namespace aeng {

namespace pa = platform::audio;

// Streams and waves in these tests run at the mixer's rate, so one mixed
// frame moves the play cursor by exactly one frame.
constexpr uint32_t kRate = 8000;

using norvitest::ReadBytes;
using norvitest::ScopedEnv;
using norvitest::ScratchDir;
using norvitest::SjisLog;
using norvitest::WriteBytes;

inline std::string RunLog() { return ReadBytes("Log.txt"); }

const char kErrorBoxText[] = "エラーが発生しました。\n動作ログを参照してください。";

// The engine's sound side on a mixer with no device.
class EngineAudio : public ::testing::Test {
 protected:
  ScratchDir dir;
  platform::seams::MessageBoxes boxes;
  std::shared_ptr<pa::Mixer> mixer = pa::Mixer::create(kRate);
  Audio audio;
  ThreadManager threads;
  std::unique_ptr<SoundManager> sounds;

  void SetUp() override {
    Norvi::OpenLog("Log.txt");
    audio.UseMixer(mixer);
    Base::audio = &audio;
    Base::threadManager = &threads;
    sounds = std::make_unique<SoundManager>();
    sounds->Initialize();
    Base::soundManager = sounds.get();
  }
  void TearDown() override {
    // Slots first, while the thread manager can still stop their threads.
    sounds.reset();
    Base::soundManager = nullptr;
    Base::threadManager = nullptr;
    Base::audio = nullptr;
  }

  // Error boxes shown so far, each checked to be the run-time error box.
  size_t ErrorBoxes() const {
    auto shown = boxes.Shown();
    for (auto& box : shown) {
      EXPECT_EQ(box.text, kErrorBoxText);
      EXPECT_EQ(box.caption, "Error");
    }
    return shown.size();
  }

  // Mixes `frames` and returns the left channel.
  std::vector<float> MixLeft(int frames) {
    std::vector<float> out(2 * size_t(frames));
    mixer->mix(out.data(), frames);
    std::vector<float> left(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) left[size_t(i)] = out[2 * size_t(i)];
    return left;
  }
};

inline int32_t VolumeOf(pa::SoundBuffer* b) {
  int32_t v = 12345;
  b->GetVolume(&v);
  return v;
}

inline int32_t PanOf(pa::SoundBuffer* b) {
  int32_t v = 12345;
  b->GetPan(&v);
  return v;
}

inline uint32_t CursorOf(pa::SoundBuffer* b) {
  uint32_t play = 0xffffffff;
  b->GetCurrentPosition(&play, nullptr);
  return play;
}

inline bool IsPlaying(pa::SoundBuffer* b) {
  uint32_t s = 0;
  b->GetStatus(&s);
  return (s & pa::STATUS_PLAYING) != 0;
}

inline bool IsLooping(pa::SoundBuffer* b) {
  uint32_t s = 0;
  b->GetStatus(&s);
  return (s & pa::STATUS_LOOPING) != 0;
}

// A copy of a buffer's bytes.
inline std::vector<uint8_t> BytesOf(pa::SoundBuffer* b) {
  void* p = nullptr;
  uint32_t n = 0;
  if (b->Lock(0, 0, &p, &n, nullptr, nullptr, pa::LOCK_ENTIREBUFFER) != pa::Result::Ok) return {};
  std::vector<uint8_t> copy(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
  b->Unlock(p, n, nullptr, 0);
  return copy;
}

}  // namespace aeng
