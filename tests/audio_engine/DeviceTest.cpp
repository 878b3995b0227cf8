// The device side of Audio: start-up on SDL's output (the dummy driver in
// tests), the fatal path through injected faults, and release.
#include "AudioEngineSupport.h"
#include "platform/testing/seams_audio.h"

namespace {

using namespace aeng;

// Four frames of 16-bit mono at 8000 Hz.
std::string TinyWave() {
  return std::string("RIFF\0\0\0\0WAVEfmt \x10\0\0\0", 20) +
         std::string("\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0", 16) +
         std::string("data\x08\0\0\0\x01\x02\x03\x04\x05\x06\x07\x08", 16);
}

class AudioDevice : public ::testing::Test {
 protected:
  // A machine without a sound card would add the fallback line.
  ScopedEnv driver{"SDL_AUDIODRIVER", "dummy"};
  ScratchDir dir;
  platform::seams::MessageBoxes boxes;
  void SetUp() override { Norvi::OpenLog("Log.txt"); }
};

TEST_F(AudioDevice, StartsAndReleasesTheDevice) {
  {
    Audio audio;
    ASSERT_TRUE(audio.Initialize());
    ASSERT_NE(audio.device, nullptr);
    EXPECT_EQ(RunLog(), SjisLog("[Audio]\nDirectSoundオブジェクトを作成\nDirectSoundを初期化\n"));

    // Buffers come from the device; a wave plays on it.
    Base::audio = &audio;
    {
      SoundManager sounds;
      sounds.Initialize();
      Base::soundManager = &sounds;
      WriteBytes("a.wav", TinyWave());
      sounds.LoadWave(0, "a.wav");
      ASSERT_NE(sounds.GetWaveBuffer(0), nullptr);
      EXPECT_EQ(audio.PlayWave(0), 1);
      EXPECT_EQ(audio.device->mixer().bufferCount(), 1u);
      Base::soundManager = nullptr;
    }
    Base::audio = nullptr;
    EXPECT_EQ(audio.device->mixer().bufferCount(), 0u);
    Norvi::OpenLog("Log.txt");
  }
  EXPECT_EQ(RunLog(), SjisLog("[Audio]\nDirectSoundを解放\n"));
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(AudioDevice, ADeviceThatCannotBeCreatedFailsStartUp) {
  platform::seams::AudioDeviceFault fault(platform::seams::AudioFault::Create);
  {
    Audio audio;
    EXPECT_FALSE(audio.Initialize());
    EXPECT_EQ(audio.device, nullptr);
  }
  // The layer's own reason comes first, then ours.
  EXPECT_EQ(RunLog(), SjisLog("[Audio]\n"
                              "オーディオデバイスを開けませんでした(injected fault)\n"
                              "#DirectSoundオブジェクトの作成に失敗しました\n"
                              "[Audio]\nDirectSoundを解放\n"));
}

TEST_F(AudioDevice, AFailedCooperativeLevelKeepsTheDeviceForTheDestructor) {
  platform::seams::AudioDeviceFault fault(platform::seams::AudioFault::CooperativeLevel);
  {
    Audio audio;
    EXPECT_FALSE(audio.Initialize());
    EXPECT_NE(audio.device, nullptr);
  }
  EXPECT_EQ(RunLog(), SjisLog("[Audio]\nDirectSoundオブジェクトを作成\n#協調レベルの設定に失敗しました\n"
                              "[Audio]\nDirectSoundを解放\n"));
}

// A script-made Audio has no device but plays the engine's sounds.
class ScriptMadeAudio : public EngineAudio {};

TEST_F(ScriptMadeAudio, PlaysAndStopsTheEngineSounds) {
  WriteBytes("a.wav", TinyWave());
  sounds->LoadWave(1, "a.wav");
  {
    Audio scriptMade;
    EXPECT_EQ(scriptMade.device, nullptr);
    EXPECT_EQ(scriptMade.PlayWave(1, 100), 1);
    EXPECT_TRUE(IsPlaying(sounds->GetWaveBuffer(1)));
    EXPECT_EQ(PanOf(sounds->GetWaveBuffer(1)), 10000);
    scriptMade.SetWaveVolume(50);
    EXPECT_EQ(VolumeOf(sounds->GetWaveBuffer(1)), -5000);
    scriptMade.StopAllWave();
    EXPECT_FALSE(IsPlaying(sounds->GetWaveBuffer(1)));
  }
  EXPECT_NE(sounds->GetWaveBuffer(1), nullptr);
  EXPECT_EQ(RunLog(), SjisLog("[Audio]\nDirectSoundを解放\n"));
}

}  // namespace
