// Ogg Vorbis music through an engine slot, as "LoadOgg" and the streaming
// thread use it: the load (open, the ring's first four seconds), one-second
// refills that run past the end into the loop point, a rewind ("StopOgg")
// and the release. Page checksums are made right first, also of pages
// after bytes that are no page and, for inputs of odd size, of pages
// inside pages, so that the damage reaches vorbisfile instead of being
// dropped by libogg.
#include <mutex>
#include <string>
#include <vector>

#include "audio/Audio.h"
#include "audio/SoundManager.h"
#include "core/Base.h"
#include "core/ThreadManager.h"
#include "fuzz/FuzzSupport.h"
#include "platform/audio/Mixer.h"
#include "tests/support/OggPages.h"

namespace {

// The engine's sound side on a mixer with no device, made once.
struct Engine {
  Audio audio;
  ThreadManager threads;
  SoundManager sounds;
  Engine() {
    fuzz::EnterScratch("ogg");
    audio.UseMixer(platform::audio::Mixer::create(22050));
    Base::audio = &audio;
    Base::threadManager = &threads;
    sounds.Initialize();
    Base::soundManager = &sounds;
  }
};

// Page checksums made right. Pages that follow each other, from each "OggS"
// on (so also after bytes that are no page); or, with `hidden`, every
// whole page wherever it starts, the last first, so that a page inside
// another one is right in the outer one's checksum too.
void RepairPages(std::string& bytes, bool hidden) {
  if (hidden) {
    for (size_t at = bytes.rfind("OggS"); at != std::string::npos; at = at ? bytes.rfind("OggS", at - 1) : std::string::npos)
      norvitest::RepairOggPageAt(bytes, at);
    return;
  }
  size_t at = 0;
  while ((at = bytes.find("OggS", at)) != std::string::npos) {
    const size_t from = at;
    for (size_t size; (size = norvitest::RepairOggPageAt(bytes, at)) != 0;) at += size;
    if (at == from) ++at;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Engine* engine = new Engine;  // lives as long as the process
  std::string bytes(reinterpret_cast<const char*>(data), size);
  RepairPages(bytes, size % 2 == 1);
  norvitest::WriteBytes("in.ogg", bytes);
  // The sample's loop point, none, and the start.
  const float loops[] = {1.6f, -1.0f, 0.0f};
  engine->sounds.LoadOgg(0, "in.ogg", loops[size % 3]);

  platform::audio::SoundBuffer* ring = SoundManager::GetOggBuffer(0);
  const std::string log = fuzz::TakeLog();
  if (!ring) {
    FUZZ_CHECK(fuzz::LogHas(log, "#OGGファイルの読み込みに失敗しました(FileName:in.ogg)\n") ||
                   fuzz::LogHas(log, "#サウンドバッファの作成に失敗しました(FileName:in.ogg)\n"),
               log);
    return 0;
  }
  FUZZ_CHECK(log.empty(), log);
  NRV_OGGDATA* slot = SoundManager::GetOggSlot(0);
  std::vector<uint8_t> second(size_t(slot->info.channels) * 2 * size_t(slot->info.rate));
  for (int refill = 0; refill < 8; ++refill) {
    std::lock_guard<std::mutex> hold(slot->lock);
    bool end = false;
    SoundManager::DecodeOgg(0, second.data(), uint32_t(second.size()), &end);
    if (end) break;
  }
  SoundManager::RewindOgg(0);
  engine->sounds.ReleaseOgg(0);
  FUZZ_CHECK(SoundManager::GetOggBuffer(0) == nullptr, "released");
  return 0;
}
