/*
 * Owns the sound device and turns script calls into buffer operations. Initialize makes the device
 * and sets its cooperative level; the destructor closes it. Volume setters clamp the script value,
 * convert it to hundredths of a dB and push it to every buffer already loaded in the sound
 * manager's wave slots and the process-wide Ogg slots. Wave calls look buffers up through the
 * sound manager on each call, and Ogg calls change a slot's state under its lock, where the slot's
 * streaming thread reads it to decide when to refill.
 */
#include "audio/Audio.h"

#include <cmath>

#include "audio/SoundManager.h"
#include "core/Norvi.h"
#include "core/Window.h"
#include "platform/text.h"

namespace pa = platform::audio;

Audio::~Audio() {
  Norvi::Log("[Audio]\n");
  if (device) {
    // Shutdown goes on while SDL lets the output play out; the process's
    // end waits for it.
    device->closeInBackground();
    device->Release();
    device = nullptr;
  }
  Norvi::Log("DirectSoundを解放\n");
}

bool Audio::Initialize() {
  Norvi::Log("[Audio]\n");
  pa::DeviceOptions options;
  // The layer says when it falls back to silent output (no sound card).
  options.log = [](const char* line) {
    Norvi::Log("%s", platform::ToSjisFromUtf8(line).c_str());
  };
  if (pa::SoundDevice::Create(&device, options) != pa::Result::Ok) {
    device = nullptr;
    Norvi::Log("#DirectSoundオブジェクトの作成に失敗しました\n");
    return false;
  }
  Norvi::Log("DirectSoundオブジェクトを作成\n");
  // A device made before a failed level stays for the destructor.
  if (device->SetCooperativeLevel(Window::GetWindowHandle(), pa::COOP_PRIORITY) !=
      pa::Result::Ok) {
    Norvi::Log("#協調レベルの設定に失敗しました\n");
    return false;
  }
  Norvi::Log("DirectSoundを初期化\n");
  return true;
}

// The device is preferred; the mixer is used only when no device exists, and the result is
// NoDevice with *out cleared when neither does.
pa::Result Audio::CreateSoundBuffer(const pa::BufferDesc& desc, pa::SoundBuffer** out) {
  if (device) return device->CreateSoundBuffer(desc, out);
  if (m_mixer) return m_mixer->CreateSoundBuffer(desc, out);
  if (out) *out = nullptr;
  return pa::Result::NoDevice;
}

// {==== Scales ==============================================================

float Audio::ClampVolume(float volume) {
  if (!(volume > 0)) return 0;  // NaN too: a volume nobody can hear is the safe reading
  return volume > 100 ? 100 : volume;
}

int32_t Audio::ToBufferVolume(float clamped) {
  // Maps 0..100 linearly onto -10000..0: 100 gives 0, 50 gives 5000 - 10000 = -5000, and 0 gives
  // -10000.
  return static_cast<int32_t>(std::trunc(static_cast<double>(clamped) * 100.0)) - 10000;
}

int32_t Audio::ToBufferPan(float pan) {
  // Scales by 100 before clamping, so a script pan of 30 gives 3000; anything past ±100 lands on
  // the ends.
  float p = pan * 100.0f;
  if (std::isnan(p)) return pa::PAN_CENTER;
  if (p < pa::PAN_LEFT) p = pa::PAN_LEFT;
  if (p > pa::PAN_RIGHT) p = pa::PAN_RIGHT;
  return static_cast<int32_t>(std::trunc(p));
}

// {==== Volumes =============================================================

void Audio::SetVolume(float volume) {
  SetWaveVolume(volume);
  SetOggVolume(volume);
}

void Audio::SetWaveVolume(float volume) {
  waveVolume = ClampVolume(volume);
  // Without a sound manager only the stored level changes; it still reaches buffers at their next
  // SetVolume call.
  SoundManager* sounds = Base::soundManager;
  if (!sounds) return;
  const int32_t level = ToBufferVolume(waveVolume);
  for (pa::SoundBuffer* buffer : sounds->waveBuffers)
    if (buffer) buffer->SetVolume(level);
}

void Audio::SetOggVolume(float volume) {
  oggVolume = ClampVolume(volume);
  const int32_t level = ToBufferVolume(oggVolume);
  for (int handle = 0; handle < SoundManager::kOggSlots; ++handle)
    if (pa::SoundBuffer* buffer = SoundManager::GetOggBuffer(handle)) buffer->SetVolume(level);
}

// {==== Waves ===============================================================

int Audio::PlayWave(int handle, float pan) {
  SoundManager* sounds = Base::soundManager;
  pa::SoundBuffer* buffer = sounds ? sounds->GetWaveBuffer(handle) : nullptr;
  if (!buffer) {
    Norvi::Log("#存在しないWAVEデータを再生しようとしました(Handle:%d)\n", handle);
    Norvi::ReportError();
    return 0;
  }
  // Rewinding before Play restarts a wave that is already playing from its start rather than
  // letting it run on.
  buffer->SetPan(ToBufferPan(pan));
  buffer->SetCurrentPosition(0);
  buffer->Play(0);
  return 1;
}

void Audio::StopWave(int handle) {
  SoundManager* sounds = Base::soundManager;
  if (pa::SoundBuffer* buffer = sounds ? sounds->GetWaveBuffer(handle) : nullptr) buffer->Stop();
}

void Audio::StopAllWave() {
  for (int handle = 0; handle < SoundManager::kWaveSlots; ++handle) StopWave(handle);
}

// {==== Ogg streams =========================================================

int Audio::PlayOgg(int handle) {
  NRV_OGGDATA* slot = SoundManager::GetOggSlot(handle);
  if (!slot || !slot->buffer) {
    Norvi::Log("#存在しないOGGデータを再生しようとしました(Handle:%d)\n", handle);
    Norvi::ReportError();
    return 0;
  }
  std::lock_guard<std::mutex> hold(slot->lock);
  // Looping, because the buffer is a ring the streaming thread refills; the PLAYING state is what
  // makes its passes refill at all.
  slot->buffer->Play(pa::PLAY_LOOPING);
  slot->state.store(OGG_PLAYING);
  return 1;
}

void Audio::StopOgg(int handle) {
  NRV_OGGDATA* slot = SoundManager::GetOggSlot(handle);
  if (!slot || !slot->buffer) return;
  // One hold for stop and rewind: a refill waiting for the lock finds the
  // slot Stopped and the ring already refilled.
  std::lock_guard<std::mutex> hold(slot->lock);
  slot->buffer->Stop();
  slot->state.store(OGG_STOPPED);
  SoundManager::RewindOggLocked(*slot, handle);
}

void Audio::StopAllOgg() {
  for (int handle = 0; handle < SoundManager::kOggSlots; ++handle) StopOgg(handle);
}

void Audio::PauseOgg(int handle) {
  NRV_OGGDATA* slot = SoundManager::GetOggSlot(handle);
  if (!slot || !slot->buffer) return;
  std::lock_guard<std::mutex> hold(slot->lock);
  // Pause only stops the buffer and leaves the play cursor where it is, so Resume continues from
  // the same point in the ring.
  if (slot->state.load() != OGG_PLAYING) return;
  slot->buffer->Stop();
  slot->state.store(OGG_PAUSED);
}

void Audio::ResumeOgg(int handle) {
  NRV_OGGDATA* slot = SoundManager::GetOggSlot(handle);
  // Only a paused slot resumes; a stopped one stays stopped, and PlayOgg takes the slot's lock for
  // the restart.
  if (!slot || !slot->buffer || slot->state.load() != OGG_PAUSED) return;
  PlayOgg(handle);
}
