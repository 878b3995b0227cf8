// A wave file as "LoadWave" reads it (SoundManager::LoadWaveFromFile on a
// mixer with no device): a filled slot whose buffer holds the file's
// samples, or an empty slot and one of the two failure lines.
#include <cstring>

#include "audio/Audio.h"
#include "audio/SoundManager.h"
#include "core/Base.h"
#include "fuzz/FuzzSupport.h"
#include "platform/audio/Mixer.h"
#include "platform/audio/WaveFile.h"

namespace {

struct Engine {
  Audio audio;
  SoundManager sounds;
  Engine() {
    fuzz::EnterScratch("wave");
    audio.UseMixer(platform::audio::Mixer::create(22050));
    Base::audio = &audio;
    sounds.Initialize();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Engine* engine = new Engine;  // lives as long as the process
  fuzz::WriteInput("in.wav", data, size);
  engine->sounds.LoadWave(0, "in.wav");
  platform::audio::SoundBuffer* buffer = engine->sounds.GetWaveBuffer(0);
  const std::string log = fuzz::TakeLog();
  if (!buffer) {
    FUZZ_CHECK(fuzz::LogHas(log, "#WAVEファイルの読み込みに失敗しました(FileName:in.wav)\n") ||
                   fuzz::LogHas(log, "#サウンドバッファの作成に失敗しました(FileName:in.wav)\n"),
               log);
    return 0;
  }
  FUZZ_CHECK(log.empty(), log);
  platform::audio::WaveData wave;
  FUZZ_CHECK(platform::audio::parseWave(data, size, wave) == platform::audio::WaveStatus::Ok, "parses");
  void* part = nullptr;
  uint32_t bytes = 0;
  FUZZ_CHECK(buffer->Lock(0, 0, &part, &bytes, nullptr, nullptr, platform::audio::LOCK_ENTIREBUFFER) ==
                 platform::audio::Result::Ok,
             "lock");
  FUZZ_CHECK(bytes == wave.samples.size() && std::memcmp(part, wave.samples.data(), bytes) == 0, "samples");
  buffer->Unlock(part, bytes, nullptr, 0);
  engine->sounds.ReleaseWave(0);
  return 0;
}
