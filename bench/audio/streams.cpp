// What the Ogg streaming threads cost while they wait: 32 slots loaded, so
// 32 threads looking at their rings every 100 ms, against 32 bare threads
// that only wait 100 ms at a time; then two of them streaming while the
// mixer runs in real time. Prints the process CPU time of each phase as a
// share of one core; exits 1 when the waiting phase takes more than 10%
// (one thread that spins instead of sleeping takes a whole core).
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/Audio.h"
#include "audio/SoundManager.h"
#include "core/Base.h"
#include "core/ThreadManager.h"
#include "platform/audio/Mixer.h"
#include "tests/support/OggWriter.h"

namespace {

constexpr uint32_t kOutputRate = 48000;
constexpr int kBlock = 1024;

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU share of `seconds` of wall time spent sleeping on this thread.
double ShareWhileSleeping(double seconds) {
  const double t0 = ProcessSeconds();
  const auto w0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  return 100.0 * (ProcessSeconds() - t0) / wall;
}

// The floor: 32 threads that do nothing but wait 100 ms at a time.
double BareWaitingThreads(double seconds) {
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable wake;
  std::vector<std::thread> threads;
  for (int i = 0; i < SoundManager::kOggSlots; ++i)
    threads.emplace_back([&] {
      std::unique_lock<std::mutex> hold(lock);
      while (!stop.load()) wake.wait_for(hold, std::chrono::milliseconds(SoundManager::kStreamSleepMs));
    });
  const double share = ShareWhileSleeping(seconds);
  {
    std::lock_guard<std::mutex> hold(lock);
    stop.store(true);
  }
  wake.notify_all();
  for (std::thread& t : threads) t.join();
  return share;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  char dir[] = "/tmp/norvi-bench-streams-XXXXXX";
  if (!mkdtemp(dir)) return 2;
  const std::string music = std::string(dir) + "/music.ogg";
  double phase = 0;
  if (!norvitest::EncodeOgg(music, 2, 44100, 44100 * 6, 0.3f, 1, [&](long, float* out) {
        phase += 2 * M_PI * 440.0 / 44100.0;
        out[0] = out[1] = float(0.3 * std::sin(phase));
      })) {
    std::fprintf(stderr, "encoding failed\n");
    return 2;
  }

  std::shared_ptr<platform::audio::Mixer> mixer = platform::audio::Mixer::create(kOutputRate);
  auto threads = std::make_unique<ThreadManager>();
  auto audio = std::make_unique<Audio>();
  audio->UseMixer(mixer);
  auto sounds = std::make_unique<SoundManager>();
  sounds->Initialize();
  Base::threadManager = threads.get();
  Base::audio = audio.get();
  Base::soundManager = sounds.get();
  for (int handle = 0; handle < SoundManager::kOggSlots; ++handle)
    sounds->LoadOgg(handle, music, 0);
  for (int handle = 0; handle < SoundManager::kOggSlots; ++handle)
    if (!SoundManager::GetOggBuffer(handle)) {
      std::fprintf(stderr, "slot %d did not load\n", handle);
      return 2;
    }

  const double bare = BareWaitingThreads(seconds);
  // Waiting: nothing plays, every thread only looks and sleeps.
  const double waiting = ShareWhileSleeping(seconds);

  // Streaming: two slots play while the mixer takes device-sized blocks on
  // the device's schedule, so the threads refill one second at a time.
  audio->PlayOgg(0);
  audio->PlayOgg(1);
  std::vector<float> out(2 * kBlock);
  const double t0 = ProcessSeconds();
  const auto w0 = std::chrono::steady_clock::now();
  auto next = w0;
  const auto block = std::chrono::duration<double>(double(kBlock) / kOutputRate);
  while (std::chrono::steady_clock::now() - w0 < std::chrono::duration<double>(seconds)) {
    mixer->mix(out.data(), kBlock);
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(block);
    std::this_thread::sleep_until(next);
  }
  const double playWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  const double streaming = 100.0 * (ProcessSeconds() - t0) / playWall;

  sounds->ReleaseAllOgg();
  sounds.reset();
  audio.reset();
  threads.reset();
  Base::threadManager = nullptr;
  Base::audio = nullptr;
  Base::soundManager = nullptr;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  std::printf("32 bare threads waiting 100 ms at a time: %.3f%% of one core\n", bare);
  std::printf("32 streaming threads waiting: %.3f%% of one core (limit 10%%)\n", waiting);
  std::printf("2 of them streaming with the mixer in real time: %.3f%% of one core\n", streaming);
  return waiting <= 10.0 ? 0 : 1;
}
