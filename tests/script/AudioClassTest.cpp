// "CAudio" and "CSound" as scripts see them: their members with kinds, names
// and defaults, and the engine's sound side driven through "Audio" and
// "Sound" and through objects scripts make, mixing into a mixer the test
// steps instead of an output device.
#include <string>
#include <vector>

#include "Members.h"
#include "ScriptFixture.h"
#include "tests/audio_engine/AudioEngineSupport.h"
#include "tests/audio_engine/OggFixtures.h"

namespace {

using scripttest::MembersOf;
using scripttest::ScriptFixture;
namespace pa = platform::audio;

// Counts matches that do not overlap: the search resumes past each match, so "aa" occurs once in
// "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// Little-endian, low byte first, as the RIFF format stores numbers.
void Put16(std::string& s, uint16_t v) {
  s += char(v & 0xff);
  s += char(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, uint16_t(v & 0xffff));
  Put16(s, uint16_t(v >> 16));
}

// A short 16-bit mono wave at the mixer's rate.
std::string MakeWave(int frames) {
  std::string f = "RIFF";
  Put32(f, 0);
  f += "WAVEfmt ";
  Put32(f, 16);
  Put16(f, pa::FORMAT_PCM);
  Put16(f, 1);
  // Mono 16-bit: byte rate is the rate × 2, and each block is 2 bytes of 16 bits.
  Put32(f, aeng::kRate);
  Put32(f, aeng::kRate * 2);
  Put16(f, 2);
  Put16(f, 16);
  f += "data";
  Put32(f, uint32_t(frames * 2));
  // Samples rise by 37 per frame from 1000, so none is zero and a mix of them can be told from
  // silence; 400 frames end at 1000 + 399 × 37 = 15763, inside int16.
  for (int k = 0; k < frames; ++k) Put16(f, uint16_t(int16_t(1000 + k * 37)));
  return f;
}

class AudioClass : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    // The engine's sound side as start-up leaves it, on a mixer we step.
    Norvi::GetAudio()->UseMixer(mixer);
    ASSERT_TRUE(Norvi::GetSoundManager()->Initialize());
    norvitest::WriteBytes("se.wav", MakeWave(400));
    // Writes music.ogg for LoadOgg to read in every test.
    ASSERT_TRUE(aeng::EncodeSweep("music.ogg", 1, aeng::kRate, aeng::kRate * 3 / 2));
  }

  Audio& EngineAudio() { return *Norvi::GetAudio(); }
  SoundManager& EngineSounds() { return *Norvi::GetSoundManager(); }
  pa::SoundBuffer* Wave(int handle) { return EngineSounds().GetWaveBuffer(handle); }
  size_t BoxesShown() const { return boxes.Shown().size(); }

  void ExpectNoError(const std::string& source) {
    Run(source);
    EXPECT_EQ(TakeError(), "") << source;
  }
  // A full collection. The collector also marks stack slots left by
  // finished calls, so those are overwritten first.
  void Collect() {
    // Calls a function with eight locals so its frame overwrites the slots older calls left, which
    // would otherwise keep their objects alive; full_gc then collects.
    Run("(fun(){ a, b, c, d, e, f, g, h: 0, 0, 0, 0, 0, 0, 0, 0; })();");
    env().full_gc();
  }
  // The loudest sample of the next `frames` mixed.
  float Loudest(int frames) {
    // Two floats per frame for the stereo output the mixer writes.
    std::vector<float> out(2 * size_t(frames));
    mixer->mix(out.data(), frames);
    float peak = 0;
    for (float s : out) peak = std::max(peak, std::abs(s));
    return peak;
  }

  // Made during the fixture's construction, before SetUp hands it to the engine.
  std::shared_ptr<pa::Mixer> mixer = pa::Mixer::create(aeng::kRate);
  // Counts message boxes without showing them; BoxesShown reads how many appeared.
  platform::seams::MessageBoxes boxes;
};

TEST_F(AudioClass, MembersInOrderWithKindsNamesAndDefaults) {
  const std::vector<std::string> audio = {
      "CAudio.SetVolume(Float)",
      "CAudio.SetWaveVolume(Float)",
      "CAudio.SetOggVolume(Float)",
      "CAudio.PlayWave(Int, Float Pan = Int(0))",
      "CAudio.StopWave(Int)",
      "CAudio.StopAllWave()",
      "CAudio.PlayOgg(Int)",
      "CAudio.StopOgg(Int)",
      "CAudio.StopAllOgg()",
      "CAudio.PauseOgg(Int)",
      "CAudio.ResumeOgg(Int)",
  };
  const std::vector<std::string> sound = {
      "CSound.LoadWave(Int, String)",
      "CSound.ReleaseWave(Int)",
      "CSound.ReleaseAllWave()",
      "CSound.LoadOgg(Int, String, Float LoopPoint = Int(-1))",
      "CSound.ReleaseOgg(Int)",
      "CSound.ReleaseAllOgg()",
  };
  // A default is listed with its own kind, so "Pan = Int(0)" is an integer default on a Float
  // parameter.
  EXPECT_EQ(MembersOf(cx(), Eval("CAudio")), audio);
  EXPECT_EQ(MembersOf(cx(), Eval("CSound")), sound);
  EXPECT_EQ(TakeError(), "");
}

TEST_F(AudioClass, VolumesReachEveryFilledSlotAsFloats) {
  ExpectNoError("Sound.LoadWave(3, \"se.wav\"); Sound.LoadWave(100, \"se.wav\"); "
                "Sound.LoadOgg(0, \"music.ogg\");");
  ASSERT_TRUE(Wave(3) && Wave(100) && SoundManager::GetOggBuffer(0));
  struct Row {
    const char* call;
    float waveStored, oggStored;
    int32_t waveLevel, oggLevel;
  } rows[] = {
      {"Audio.SetVolume(50)", 50.0f, 50.0f, -5000, -5000},
      {"Audio.SetVolume(-3)", 0.0f, 0.0f, -10000, -10000},
      {"Audio.SetVolume(250)", 100.0f, 100.0f, 0, 0},
      {"Audio.SetWaveVolume(20.5)", 20.5f, 100.0f, -7950, 0},
      {"Audio.SetOggVolume(75.25)", 100.0f, 75.25f, 0, -2475},
      // A script-made Audio keeps the values in its own fields but sets
      // the engine's buffers.
      {"CAudio().SetVolume(50)", 100.0f, 100.0f, -5000, -5000},
      {"CAudio().SetOggVolume(0.5)", 100.0f, 100.0f, 0, -9950},
  };
  // Volumes are clamped to 0..100; a buffer's level is (volume − 100) × 100, so 50 gives −5000,
  // 20.5 gives −7950, 75.25 gives −2475 and 0.5 gives −9950.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.call);
    // Each row starts from full volume, so no row depends on the one before.
    EngineAudio().SetVolume(100);
    ExpectNoError(std::string(r.call) + ";");
    EXPECT_EQ(EngineAudio().GetWaveVolume(), r.waveStored);
    EXPECT_EQ(EngineAudio().GetOggVolume(), r.oggStored);
    EXPECT_EQ(aeng::VolumeOf(Wave(3)), r.waveLevel);
    EXPECT_EQ(aeng::VolumeOf(Wave(100)), r.waveLevel);
    EXPECT_EQ(aeng::VolumeOf(SoundManager::GetOggBuffer(0)), r.oggLevel);
  }
}

TEST_F(AudioClass, PlayWavePansAndReportsEmptySlots) {
  ExpectNoError("Sound.LoadWave(3, \"se.wav\");");
  struct Row {
    const char* call;
    int32_t pan;
  } rows[] = {
      {"Audio.PlayWave(3)", 0},
      {"Audio.PlayWave(3, 100)", 10000},
      {"Audio.PlayWave(3, -150)", -10000},
      {"Audio.PlayWave(3, Pan: 25)", 2500},
      {"Audio.PlayWave(3, 0.5)", 50},
      {"CAudio().PlayWave(3, -40)", -4000},
  };
  // Pan is the argument × 100, clamped to ±10000: 25 gives 2500, 0.5 gives 50 and −150 gives
  // −10000.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.call);
    EXPECT_EQ(EvalText(r.call), "1");
    EXPECT_EQ(aeng::PanOf(Wave(3)), r.pan);
    EXPECT_TRUE(aeng::IsPlaying(Wave(3)));
    ExpectNoError("Audio.StopWave(3);");
    EXPECT_FALSE(aeng::IsPlaying(Wave(3)));
  }
  EXPECT_EQ(BoxesShown(), 0u);
  // An empty slot answers 0 without a script error; it only logs and shows a single box.
  EXPECT_EQ(EvalText("Audio.PlayWave(7)"), "0");
  EXPECT_EQ(TakeError(), "");
  EXPECT_NE(Log().find("#存在しないWAVEデータを再生しようとしました(Handle:7)\r\n"), std::string::npos);
  EXPECT_EQ(BoxesShown(), 1u);
}

TEST_F(AudioClass, LoadOggTakesItsLoopPointAsAFloat) {
  struct Row {
    const char* call;
    int handle;
    float loopPoint;
  } rows[] = {
      {"Sound.LoadOgg(0, \"music.ogg\")", 0, -1.0f},
      {"Sound.LoadOgg(1, \"music.ogg\", 2.5)", 1, 2.5f},
      {"Sound.LoadOgg(2, \"music.ogg\", LoopPoint: 0)", 2, 0.0f},
      {"Sound.LoadOgg(3, \"music.ogg\", 0.1)", 3, 0.1f},
      // The slots are the process's: a script-made object fills them too.
      {"CSound().LoadOgg(4, \"music.ogg\", 1)", 4, 1.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.call);
    ExpectNoError(std::string(r.call) + ";");
    // The slot record holds the loop point as the float given, −1 when it is left out.
    NRV_OGGDATA* slot = SoundManager::GetOggSlot(r.handle);
    EXPECT_NE(slot->buffer, nullptr);
    EXPECT_EQ(slot->loopPoint, r.loopPoint);
  }
  ExpectNoError("CSound().ReleaseOgg(4); Sound.ReleaseOgg(0);");
  EXPECT_EQ(SoundManager::GetOggBuffer(4), nullptr);
  EXPECT_EQ(SoundManager::GetOggBuffer(0), nullptr);
  ExpectNoError("Sound.ReleaseAllOgg();");
  for (int handle = 0; handle < SoundManager::kOggSlots; ++handle)
    EXPECT_EQ(SoundManager::GetOggBuffer(handle), nullptr) << handle;
}

TEST_F(AudioClass, ACollectedScriptMadeSoundLeavesTheMusicPlaying) {
  ExpectNoError("Sound.LoadOgg(0, \"music.ogg\"); Sound.LoadWave(3, \"se.wav\"); Audio.PlayOgg(0);");
  ASSERT_GT(Loudest(1024), 0.01f);
  // The mixer's count before the script-made sound, used to show what that sound adds and frees.
  const size_t buffers = mixer->bufferCount();
  // A CSound made by a script has wave slots of its own: loading 3 and 5 adds two mixer buffers,
  // while the engine's slot 5 stays empty.
  ExpectNoError("(fun(){ s: CSound(); s.LoadWave(3, \"se.wav\"); s.LoadWave(5, \"se.wav\"); })();");
  EXPECT_EQ(mixer->bufferCount(), buffers + 2) << "its own wave slots";
  EXPECT_EQ(Wave(5), nullptr);
  // The unreachable CSound is released once; its two buffers go, while the process-wide ogg slot 0
  // keeps playing.
  Collect();
  EXPECT_EQ(Count(Log(), "[Sound]\r\n"), 1u);
  EXPECT_EQ(mixer->bufferCount(), buffers) << "its waves went with it, the engine's stay";
  ASSERT_NE(SoundManager::GetOggBuffer(0), nullptr);
  EXPECT_TRUE(aeng::IsPlaying(SoundManager::GetOggBuffer(0)));
  EXPECT_EQ(SoundManager::GetOggState(0), OGG_PLAYING);
  EXPECT_NE(Wave(3), nullptr);
  EXPECT_GT(Loudest(1024), 0.01f) << "the music goes on";
}

TEST_F(AudioClass, AScriptMadeAudioDrivesTheEnginesSounds) {
  ExpectNoError("Sound.LoadOgg(0, \"music.ogg\"); Sound.LoadWave(3, \"se.wav\");");
  // Held across rows so every state change is checked on the same buffer.
  pa::SoundBuffer* music = SoundManager::GetOggBuffer(0);
  struct Row {
    const char* statement;
    int state;
    bool playing;
  } rows[] = {
      {"(fun(){ a: CAudio(); a.PlayOgg(0); })();", OGG_PLAYING, true},
      {"(fun(){ a: CAudio(); a.PauseOgg(0); })();", OGG_PAUSED, false},
      {"CAudio().ResumeOgg(0);", OGG_PLAYING, true},
      {"CAudio().StopAllOgg();", OGG_STOPPED, false},
      {"Audio.PlayOgg(0); CAudio().StopOgg(0);", OGG_STOPPED, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.statement);
    ExpectNoError(r.statement);
    EXPECT_EQ(SoundManager::GetOggState(0), r.state);
    EXPECT_EQ(aeng::IsPlaying(music), r.playing);
  }
  ExpectNoError("CAudio().PlayWave(3); CAudio().StopAllWave();");
  EXPECT_FALSE(aeng::IsPlaying(Wave(3)));

  Collect();
  // Each of the seven objects made above goes as an Audio without a device.
  EXPECT_EQ(Count(Log(), "[Audio]\r\nDirectSoundを解放\r\n"), 7u);
  // No other "[Audio]" entry appears, so the engine's own Audio was not released.
  EXPECT_EQ(Count(Log(), "[Audio]"), 7u);
  EXPECT_EQ(EvalText("Audio.PlayWave(3)"), "1") << "the engine's Audio still plays";
  EXPECT_GT(Loudest(64), 0.0f);
}

TEST_F(AudioClass, ShutdownFreesEveryOggSlotBeforeTheThreadManagerGoes) {
  ExpectNoError("Sound.LoadOgg(0, \"music.ogg\"); Sound.LoadOgg(5, \"music.ogg\", 0);"
                "Sound.LoadOgg(31, \"music.ogg\"); Audio.PlayOgg(0); Audio.PlayOgg(5);");
  script::DefaultXtalHost().Shutdown();
  // A slot released after the thread manager went would stop its thread
  // through freed memory, which the sanitizers report; a thread left
  // running would make shutdown leave the process at once.
  Norvi::Release();
  // Release must empty every ogg slot, including 5 and 31, which were filled or playing.
  for (int handle = 0; handle < SoundManager::kOggSlots; ++handle)
    EXPECT_EQ(SoundManager::GetOggBuffer(handle), nullptr) << handle;
  const std::string log = Log();
  const size_t threads = log.find("[Thread]\r\nスレッドを解放\r\n");
  ASSERT_NE(threads, std::string::npos) << log;
  // A "[Sound]" entry must follow the thread release entry, and the log must hold no "#" error
  // line anywhere.
  EXPECT_NE(log.find("[Sound]\r\n", threads), std::string::npos) << log;
  EXPECT_EQ(log.find("#"), std::string::npos) << log;
  // With every slot freed, no buffer is left in the mixer.
  EXPECT_EQ(mixer->bufferCount(), 0u);
  // The fixture ends its own engine.
  Norvi::Initialize();
  script::DefaultXtalHost().Start();
}

}  // namespace
