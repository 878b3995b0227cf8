#include "platform/audio/SoundDevice.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/audio/Hooks.h"

namespace platform::audio {

namespace {

void SDLCALL audioCallback(void* userdata, Uint8* stream, int len) {
  // Opened without format or channel changes: always float stereo.
  static_cast<Mixer*>(userdata)->mix(reinterpret_cast<float*>(stream),
                                     len / static_cast<int>(2 * sizeof(float)));
}

void logLine(const DeviceOptions& options, const char* format, const char* detail) {
  if (!options.log) return;
  char line[512];
  std::snprintf(line, sizeof line, format, detail);
  options.log(line);
}

// ALSA prints its own errors on the terminal (nine lines when SDL asks a
// machine without a sound card for the default device) before SDL reports
// the failure that the log line of the fallback carries: they are dropped.
// libasound is the one SDL loads, if present; nothing is linked for it.
extern "C" void dropAlsaError(const char*, int, const char*, int, const char*, ...) {}

void quietAlsa() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(&dropAlsaError);
    // Kept loaded: the handler must stay in place for SDL's calls.
  });
}

// A close left running by closeInBackground. Whoever opens next, and the
// end of the process, waits for it first, so that SDL never sees two of
// our audio calls at once.
class PendingClose {
 public:
  ~PendingClose() { finish(); }
  void start(uint32_t sdlDevice, std::shared_ptr<Mixer> mixer, bool subsystem) {
    finish();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_subsystem = subsystem;
    // The mixer lives until the device that calls it is closed.
    m_thread = std::thread([sdlDevice, mixer = std::move(mixer)] { SDL_CloseAudioDevice(sdlDevice); });
  }
  void finish() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_thread.joinable()) return;
    m_thread.join();
    if (m_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m_subsystem = false;
  }

 private:
  std::mutex m_mutex;
  std::thread m_thread;
  bool m_subsystem = false;
};

PendingClose& pendingClose() {
  static PendingClose pending;
  return pending;
}

}  // namespace

namespace hooks {
std::atomic<DeviceFault> deviceFault{DeviceFault::None};
}  // namespace hooks

Result SoundDevice::Create(SoundDevice** out, const DeviceOptions& options) {
  if (!out) return Result::InvalidParam;
  *out = nullptr;
  if (hooks::deviceFault.load() == hooks::DeviceFault::Create) {
    logLine(options, "オーディオデバイスを開けませんでした(%s)\n", "injected fault");
    return Result::NoDevice;
  }

  pendingClose().finish();
  std::unique_ptr<SoundDevice, void (*)(SoundDevice*)> device(new SoundDevice,
                                                              [](SoundDevice* d) { delete d; });
  device->m_mixer = Mixer::create(options.preferredRate);

  SDL_AudioSpec want{};
  want.freq = static_cast<int>(options.preferredRate);
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = options.blockFrames;
  want.callback = audioCallback;
  want.userdata = device->m_mixer.get();

  // The device is the callback's only owner of the mixer pointer; it is
  // closed before the mixer can go (see the destructor).
  auto open = [&](SDL_AudioSpec* have) -> bool {
    quietAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    device->m_subsystem = true;
    device->m_sdlDevice =
        SDL_OpenAudioDevice(nullptr, 0, &want, have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device->m_sdlDevice != 0) return true;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device->m_subsystem = false;
    return false;
  };

  SDL_AudioSpec have{};
  if (!open(&have)) {
    std::string reason = SDL_GetError();
    if (!options.dummyFallback) {
      logLine(options, "オーディオデバイスを開けませんでした(%s)\n", reason.c_str());
      return Result::NoDevice;
    }
    bool opened;
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) {
      // Someone else keeps the subsystem up on the driver that failed:
      // switch it to the dummy driver in place.
      opened = SDL_AudioInit("dummy") == 0 && open(&have);
    } else {
      // SDL's dummy driver answers only when named; name it for this one
      // start, then give SDL_AUDIODRIVER back its say.
      SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
      opened = open(&have);
      SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    }
    if (!opened) {
      reason += "; ";
      reason += SDL_GetError();
      logLine(options, "オーディオデバイスを開けませんでした(%s)\n", reason.c_str());
      return Result::NoDevice;
    }
    device->m_fallback = true;
    logLine(options, "オーディオデバイスを開けないため無音の出力で続けます(%s)\n",
            reason.c_str());
  }

  device->m_mixer->setOutputRate(static_cast<uint32_t>(have.freq));
  SDL_PauseAudioDevice(device->m_sdlDevice, 0);
  *out = device.release();
  return Result::Ok;
}

SoundDevice::~SoundDevice() {
  if (m_sdlDevice != 0 && m_closeInBackground) {
    // Pausing waits for a callback in progress and keeps the mixer from
    // being called again: from here on nothing is heard.
    SDL_PauseAudioDevice(m_sdlDevice, 1);
    pendingClose().start(m_sdlDevice, m_mixer, m_subsystem);
    return;
  }
  // Closing waits for a callback in progress, so the mixer is unused after.
  if (m_sdlDevice != 0) SDL_CloseAudioDevice(m_sdlDevice);
  if (m_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SoundDevice::finishClosing() { pendingClose().finish(); }

uint32_t SoundDevice::AddRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t SoundDevice::Release() {
  uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

Result SoundDevice::SetCooperativeLevel(void* /*window*/, uint32_t level) {
  if (hooks::deviceFault.load() == hooks::DeviceFault::CooperativeLevel) return Result::InvalidParam;
  if (level != COOP_NORMAL && level != COOP_PRIORITY) return Result::InvalidParam;
  return Result::Ok;
}

Result SoundDevice::CreateSoundBuffer(const BufferDesc& desc, SoundBuffer** out) {
  return m_mixer->CreateSoundBuffer(desc, out);
}

}  // namespace platform::audio
