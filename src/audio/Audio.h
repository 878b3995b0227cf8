// The sound device and the playing side of sound: the wave and Ogg volumes,
// and play, stop, pause and resume of what the sound manager's slots hold.
// Slots are found through the engine's sound manager (Base::soundManager)
// and the process-wide Ogg slots, never through an object of our own, so a
// script-made Audio (which has no device) drives the engine's sounds too.
//
// Threads: Initialize and the destructor on the main thread; everything
// else on the game thread under the global critical section. The Ogg play
// calls take the slot's own lock, which the slot's streaming thread shares.
#pragma once

#include <memory>

#include "core/Base.h"
#include "platform/audio/SoundDevice.h"

class Audio : public Base {
 public:
  Audio() = default;
  ~Audio();
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;

  bool Initialize();
  static void Destroy(Audio* audio) { delete audio; }

  // Buffers are made here: on the device, or on the mixer given to
  // UseMixer. Fails (NoDevice) on an object with neither.
  platform::audio::Result CreateSoundBuffer(const platform::audio::BufferDesc& desc,
                                            platform::audio::SoundBuffer** out);
  // Mixes into a mixer the caller drives, with no output device (offline
  // rendering, and tests that step the mix block by block).
  void UseMixer(std::shared_ptr<platform::audio::Mixer> mixer) { m_mixer = std::move(mixer); }

  // The script methods of "CAudio".
  void SetVolume(float volume);
  void SetWaveVolume(float volume);
  void SetOggVolume(float volume);
  int PlayWave(int handle, float pan = 0);
  void StopWave(int handle);
  void StopAllWave();
  int PlayOgg(int handle);
  void StopOgg(int handle);
  void StopAllOgg();
  void PauseOgg(int handle);
  void ResumeOgg(int handle);

  float GetWaveVolume() const { return waveVolume; }
  float GetOggVolume() const { return oggVolume; }

  // Script volume 0..100 (clamped; NaN is 0) to hundredths of a dB.
  static float ClampVolume(float volume);
  static int32_t ToBufferVolume(float clamped);
  // Script pan -100..100 to -10000..10000 (NaN is the centre).
  static int32_t ToBufferPan(float pan);

  platform::audio::SoundDevice* device = nullptr;  // null until Initialize succeeds

 private:
  // The last values set; a sound loaded later plays at 0 dB until the
  // next call.
  float waveVolume = 100;
  float oggVolume = 100;
  std::shared_ptr<platform::audio::Mixer> m_mixer;
};
