#include <gtest/gtest.h>

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SoundTestUtil.h"
#include "platform/audio/SoundDevice.h"
#include "platform/testing/seams_audio.h"
#include "tests/support/Files.h"
#include "tests/support/TempPath.h"
#include "tests/support/TimeLimit.h"

using namespace soundtest;

namespace {

using norvitest::ScopedEnv;

struct LogLines {
  std::vector<std::string> lines;
  DeviceOptions options(bool fallback = true) {
    DeviceOptions o;
    o.log = [this](const char* line) { lines.emplace_back(line); };
    o.dummyFallback = fallback;
    return o;
  }
};

// A two-second looping buffer, playing; returns once its cursor has moved
// (or after a minute).
SoundBuffer* playLooping(SoundDevice* device) {
  WaveFormat f = pcm(16, 1, device->outputRate());
  SoundBuffer* b = nullptr;
  BufferDesc desc{ALL_CONTROLS, 2 * device->outputRate(), &f};
  if (device->CreateSoundBuffer(desc, &b) != Result::Ok) return nullptr;
  b->Play(PLAY_LOOPING);
  norvitest::WaitUntil([&] { return playCursor(*b) != 0; }, std::chrono::seconds(60));
  return b;
}

TEST(SoundDevice, OpensOnTheDummyDriver) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  LogLines log;
  SoundDevice* device = nullptr;
  ASSERT_EQ(SoundDevice::Create(&device, log.options()), Result::Ok);
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->isFallback());
  EXPECT_TRUE(log.lines.empty());
  EXPECT_GT(device->outputRate(), 0u);
  EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
  EXPECT_EQ(device->SetCooperativeLevel(nullptr, COOP_PRIORITY), Result::Ok);

  WaveFormat f = pcm(16, 2, 22050);
  BufferDesc desc{ALL_CONTROLS | CAPS_CTRLFREQUENCY, 4 * f.avgBytesPerSec, &f};
  SoundBuffer* b = nullptr;
  ASSERT_EQ(device->CreateSoundBuffer(desc, &b), Result::Ok);
  b->Play(PLAY_LOOPING);
  EXPECT_EQ(device->Release(), 0u);
  // The buffer outlives the device without harm.
  uint32_t play = 0;
  EXPECT_EQ(b->GetCurrentPosition(&play, nullptr), Result::Ok);
  b->Stop();
  EXPECT_EQ(b->Release(), 0u);
}

TEST(SoundDevice, FallsBackToSilentOutputWhenNoDeviceOpens) {
  ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  LogLines log;
  SoundDevice* device = nullptr;
  ASSERT_EQ(SoundDevice::Create(&device, log.options()), Result::Ok);
  EXPECT_TRUE(device->isFallback());
  EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].back(), '\n');
  device->Release();
  // The hint is back to the environment's say: without the fallback the
  // same environment fails.
  SoundDevice* strict = reinterpret_cast<SoundDevice*>(1);
  EXPECT_EQ(SoundDevice::Create(&strict, log.options(false)), Result::NoDevice);
  EXPECT_EQ(strict, nullptr);
  EXPECT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

// ALSA prints its errors on the terminal itself; an output it cannot open
// (here a device name it does not know) is told by the fallback's log line
// only.
TEST(SoundDevice, AnAlsaDeviceThatCannotOpenLeavesTheTerminalQuiet) {
  if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL))
    dlclose(alsa);
  else
    GTEST_SKIP() << "no libasound here: SDL has no ALSA driver to try";
  ScopedEnv driver("SDL_AUDIODRIVER", "alsa");
  ScopedEnv name("AUDIODEV", "norvi-no-such-device");
  const std::string errPath = norvitest::UniqueTempPath("stderr.txt");
  std::fflush(stderr);
  const int saved = dup(2);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(err, 0);
  dup2(err, 2);
  close(err);
  LogLines log;
  SoundDevice* device = nullptr;
  const Result result = SoundDevice::Create(&device, log.options());
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  const std::string printed = norvitest::ReadBytes(errPath);
  std::remove(errPath.c_str());
  ASSERT_EQ(result, Result::Ok);
  EXPECT_TRUE(device->isFallback());
  device->Release();
  EXPECT_EQ(printed, "");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("ALSA"), std::string::npos) << log.lines[0];
}

// A driver that starts but cannot open (the disk driver without a writable
// file), with and without another holder of SDL's audio subsystem.
TEST(SoundDevice, FallsBackWhenTheDriverStartsButCannotOpen) {
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", "/nonexistent-norvi-dir/out.raw");
  for (bool otherHolder : {false, true}) {
    SCOPED_TRACE(otherHolder ? "subsystem held elsewhere" : "sole holder");
    if (otherHolder) {
      ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
    }
    LogLines log;
    SoundDevice* device = nullptr;
    ASSERT_EQ(SoundDevice::Create(&device, log.options()), Result::Ok);
    EXPECT_TRUE(device->isFallback());
    EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
    EXPECT_EQ(log.lines.size(), 1u);
    // It runs: a looping buffer's cursor moves.
    SoundBuffer* b = playLooping(device);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(playCursor(*b), 0u);
    b->Release();
    device->Release();
    if (otherHolder) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  }
}

// A close left to run in the background: silent from the release on, and
// finished before the next device opens or when asked to finish.
TEST(SoundDevice, ClosingInBackgroundSilencesAtOnceAndFinishesBeforeTheNextOpen) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  for (bool reopen : {true, false}) {
    SCOPED_TRACE(reopen ? "another device opens" : "finishClosing");
    SoundDevice* device = nullptr;
    ASSERT_EQ(SoundDevice::Create(&device), Result::Ok);
    SoundBuffer* b = playLooping(device);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(playCursor(*b), 0u);
    device->closeInBackground();
    EXPECT_EQ(device->Release(), 0u);
    // Longer than a few blocks: the mixer is no longer called.
    const uint32_t at = playCursor(*b);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(playCursor(*b), at);
    if (reopen) {
      SoundDevice* next = nullptr;
      ASSERT_EQ(SoundDevice::Create(&next), Result::Ok);
      EXPECT_EQ(next->Release(), 0u);
    } else {
      SoundDevice::finishClosing();
    }
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    b->Stop();
    EXPECT_EQ(b->Release(), 0u);
  }
}

TEST(SoundDevice, InjectedFaultsFailCreationAndCooperativeLevel) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  LogLines log;
  SoundDevice* device = reinterpret_cast<SoundDevice*>(1);
  platform::seams::AudioDeviceFault fault(platform::seams::AudioFault::Create);
  EXPECT_EQ(SoundDevice::Create(&device, log.options()), Result::NoDevice);
  EXPECT_EQ(device, nullptr);

  fault.Set(platform::seams::AudioFault::CooperativeLevel);
  ASSERT_EQ(SoundDevice::Create(&device, log.options()), Result::Ok);
  EXPECT_NE(device->SetCooperativeLevel(nullptr, COOP_PRIORITY), Result::Ok);
  fault.Set(platform::seams::AudioFault::None);
  EXPECT_EQ(device->SetCooperativeLevel(nullptr, COOP_PRIORITY), Result::Ok);
  device->Release();
}

// SDL's disk driver writes the mix to a file: a one-shot is heard for
// exactly its length, at its level.
TEST(SoundDevice, DiskOutputCarriesTheMix) {
  std::string path = norvitest::UniqueTempPath("norvi_sound_disk.raw");
  std::remove(path.c_str());
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", path.c_str());
  ScopedEnv delay("SDL_DISKAUDIODELAY", "2");
  SoundDevice* device = nullptr;
  ASSERT_EQ(SoundDevice::Create(&device), Result::Ok);
  ASSERT_FALSE(device->isFallback());
  const uint32_t rate = device->outputRate();

  const uint32_t frames = 3000;
  WaveFormat f = pcm(16, 1, rate);
  std::vector<int16_t> samples(frames, 16384);
  auto b = SoundBufferPtr();
  {
    SoundBuffer* raw = nullptr;
    BufferDesc desc{ALL_CONTROLS, frames * 2, &f};
    ASSERT_EQ(device->CreateSoundBuffer(desc, &raw), Result::Ok);
    b.reset(raw);
    void* p1;
    uint32_t n1;
    ASSERT_EQ(b->Lock(0, 0, &p1, &n1, nullptr, nullptr, LOCK_ENTIREBUFFER), Result::Ok);
    auto bytes = s16(samples);
    std::memcpy(p1, bytes.data(), n1);
    b->Unlock(p1, n1, nullptr, 0);
  }
  b->SetPan(-600);
  b->Play(0);
  // Bounded wait for the one-shot to finish (well under a second of audio).
  norvitest::WaitUntil([&] { return !(status(*b) & STATUS_PLAYING); }, std::chrono::seconds(60));
  ASSERT_EQ(status(*b), 0u);
  b.reset();
  device->Release();

  std::vector<float> out;
  {
    std::ifstream again(path, std::ios::binary);
    again.seekg(0, std::ios::end);
    size_t size = static_cast<size_t>(again.tellg());
    again.seekg(0);
    out.resize(size / sizeof(float));
    again.read(reinterpret_cast<char*>(out.data()), out.size() * sizeof(float));
  }
  std::remove(path.c_str());
  size_t total = out.size() / 2;
  ASSERT_GE(total, frames);
  size_t first = total, last = 0, heard = 0;
  for (size_t i = 0; i < total; ++i) {
    if (out[2 * i] == 0.0f && out[2 * i + 1] == 0.0f) continue;
    first = std::min(first, i);
    last = i;
    ++heard;
    EXPECT_FLOAT_EQ(out[2 * i], 0.5f);
    EXPECT_NEAR(out[2 * i + 1], 0.5f * 0.501187f, 1e-6f);
  }
  EXPECT_EQ(heard, frames);
  EXPECT_EQ(last - first + 1, frames);
}

}  // namespace
