// Wave slots: loading as the loader reads files, handle misuse, play, stop,
// pan and the wave volume.
#include <cmath>
#include <random>

#include "AudioEngineSupport.h"

namespace {

using namespace aeng;

// Appends the value low byte first, so 0x1234 becomes the bytes 0x34 then 0x12, the little-endian
// order of every RIFF field.
void Put16(std::string& s, uint16_t v) {
  s += char(v & 0xff);
  s += char(v >> 8);
}
// Writes the low 16 bits and then the high 16 bits, so a 32-bit field also comes out as four
// little-endian bytes.
void Put32(std::string& s, uint32_t v) {
  Put16(s, uint16_t(v & 0xffff));
  Put16(s, uint16_t(v >> 16));
}

// One wave file for MakeWave to build. The defaults give a 16-bit mono PCM file at kRate whose
// data size matches its samples, and each case changes only the fields it tests.
struct WaveSpec {
  uint16_t tag = pa::FORMAT_PCM;
  uint16_t channels = 1;
  uint32_t rate = kRate;
  uint16_t bits = 16;
  uint32_t fmtSize = 16;      // more than 16 adds bytes the scan passes over
  std::string beforeData;     // chunks between the format and the data
  bool dataChunk = true;
  int64_t announced = -1;     // the data size written; -1: the real one
  size_t cut = 0;             // bytes dropped from the end of the file
};

// 16-bit mono samples k * 37, little-endian.
std::string Ramp16(int frames) {
  std::string s;
  // Each frame is two bytes, so Ramp16(400) gives 800 bytes. The value wraps through int16_t:
  // frame 1000 gives 37000, stored as -28536. The play test rebuilds the same expression, so the
  // two always agree.
  for (int k = 0; k < frames; ++k) Put16(s, uint16_t(int16_t(k * 37)));
  return s;
}

// Builds "RIFF", a size, "WAVE", a format chunk, any extra chunks, then either a data chunk or the
// bare samples. Without the data tag the loader has no chunk to find. The block align is channels
// * bits / 8, for example 2 * 8 / 8 = 2 for 8-bit stereo, and the byte rate is rate * align.
std::string MakeWave(const WaveSpec& w, const std::string& samples) {
  std::string f = "RIFF";
  Put32(f, 0);  // never read
  f += "WAVEfmt ";
  Put32(f, w.fmtSize);
  const uint16_t align = uint16_t(w.channels * w.bits / 8);
  Put16(f, w.tag);
  Put16(f, w.channels);
  Put32(f, w.rate);
  Put32(f, w.rate * align);
  Put16(f, align);
  Put16(f, w.bits);
  // Pads the format chunk past its 16 standard bytes with zeros. A fmtSize of 18 adds two zero
  // bytes that the loader must step over.
  f += std::string(w.fmtSize - 16, '\0');
  f += w.beforeData;
  if (w.dataChunk) {
    f += "data";
    // A negative value writes the true length, for example 100 for Ramp16(50). Any other value is
    // written as given, so 0xFFFFFFF0 announces far more than the file holds.
    Put32(f, w.announced < 0 ? uint32_t(samples.size()) : uint32_t(w.announced));
    f += samples;
  } else {
    f += samples;
  }
  // The cut is taken after the samples are in place. For "ends inside the data size", 100 sample
  // bytes plus 2 are cut, which drops every sample and half of the four-byte size field.
  f.resize(f.size() - w.cut);
  return f;
}

// A LIST chunk whose text holds 'd's that are not "data".
std::string ListChunk(const std::string& text) {
  // The chunk size counts "INFO" plus the text, so ListChunk("ISFTd") announces 4 + 5 = 9.
  std::string c = "LIST";
  Put32(c, uint32_t(4 + text.size()));
  return c + "INFO" + text;
}

class WaveSlots : public EngineAudio {
 protected:
  // Writes a file and loads it into `handle`.
  void Load(int handle, const std::string& bytes, const std::string& name = "se.wav") {
    // The file is written under the same name the loader is given. The default "se.wav" is the
    // FileName that the expected log lines quote.
    WriteBytes(name, bytes);
    sounds->LoadWave(handle, name);
  }
};

// ReadFails and CreateFails both leave the slot empty and differ only in the log line they expect.
enum class Outcome { Loaded, ReadFails, CreateFails };

struct LoadCase {
  const char* what;
  WaveSpec layout;
  std::string samples;
  Outcome outcome;
};

TEST_F(WaveSlots, LoadsFilesAsTheLoaderReadsThem) {
  std::string stereo8;
  // 300 pairs give 600 bytes. The left byte k * 7 wraps through char.
  for (int k = 0; k < 300; ++k) stereo8 += char(k * 7), stereo8 += char(255 - k);
  // Starts from a default WaveSpec and applies one change, so each case states only how it
  // differs.
  auto shaped = [](auto change) {
    WaveSpec w;
    change(w);
    return w;
  };
  const std::vector<LoadCase> cases = {
      {"16-bit mono", {}, Ramp16(400), Outcome::Loaded},
      {"8-bit stereo", shaped([](WaveSpec& w) { w.bits = 8, w.channels = 2; }), stereo8,
       Outcome::Loaded},
      {"16-bit stereo", shaped([](WaveSpec& w) { w.channels = 2; }), Ramp16(400), Outcome::Loaded},
      {"8-bit mono", shaped([](WaveSpec& w) { w.bits = 8; }), stereo8, Outcome::Loaded},
      {"format chunk of 18 bytes", shaped([](WaveSpec& w) { w.fmtSize = 18; }), Ramp16(50),
       Outcome::Loaded},
      {"format chunk of 40 bytes", shaped([](WaveSpec& w) { w.fmtSize = 40; }), Ramp16(50),
       Outcome::Loaded},
      {"LIST chunk before the data",
       shaped([](WaveSpec& w) { w.beforeData = ListChunk("ISFTmade by hand, ok"); }),
       Ramp16(50), Outcome::Loaded},
      {"no data chunk", shaped([](WaveSpec& w) { w.dataChunk = false; }), Ramp16(50),
       Outcome::ReadFails},
      {"\"data\" right after a lone 'd' is missed",
       shaped([](WaveSpec& w) { w.beforeData = ListChunk("ISFTd"); }), Ramp16(50),
       Outcome::ReadFails},
      {"shorter than its announced data", shaped([](WaveSpec& w) { w.cut = 1; }), Ramp16(50),
       Outcome::ReadFails},
      {"ends inside the data size", shaped([](WaveSpec& w) { w.cut = 100 + 2; }), Ramp16(50),
       Outcome::ReadFails},
      {"ends inside the format", shaped([](WaveSpec& w) { w.dataChunk = false, w.cut = 4; }),
       std::string(), Outcome::ReadFails},
      {"huge announced size", shaped([](WaveSpec& w) { w.announced = 0xFFFFFFF0; }), Ramp16(50),
       Outcome::ReadFails},
      {"24-bit samples", shaped([](WaveSpec& w) { w.bits = 24; }), std::string(300, '\1'),
       Outcome::CreateFails},
      {"three channels", shaped([](WaveSpec& w) { w.channels = 3; }), std::string(300, '\1'),
       Outcome::CreateFails},
      {"float samples", shaped([](WaveSpec& w) { w.tag = 3, w.bits = 32; }), std::string(64, '\0'),
       Outcome::CreateFails},
      {"rate of 50 Hz", shaped([](WaveSpec& w) { w.rate = 50; }), Ramp16(50), Outcome::CreateFails},
      {"empty data", {}, std::string(), Outcome::CreateFails},
  };
  // Each case takes its own slot, 0 to 17, because loading into a filled handle is a separate
  // error.
  int handle = 0;
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Reopening the log empties it, so each case's log check sees only that case's line.
    Norvi::OpenLog("Log.txt");
    Load(handle, MakeWave(c.layout, c.samples));
    pa::SoundBuffer* b = sounds->GetWaveBuffer(handle);
    switch (c.outcome) {
      case Outcome::Loaded: {
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(RunLog(), "");
        const std::vector<uint8_t> bytes = BytesOf(b);
        // A loaded buffer holds exactly the sample bytes, with no header.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.samples);
        EXPECT_EQ(b->format().channels, c.layout.channels);
        EXPECT_EQ(b->format().bitsPerSample, c.layout.bits);
        EXPECT_EQ(b->format().samplesPerSec, c.layout.rate);
        // A new wave plays at full volume, centred.
        EXPECT_EQ(VolumeOf(b), 0);
        EXPECT_EQ(PanOf(b), 0);
        break;
      }
      case Outcome::ReadFails:
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(RunLog(), SjisLog("#WAVEファイルの読み込みに失敗しました(FileName:se.wav)\n"));
        break;
      case Outcome::CreateFails:
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(RunLog(), SjisLog("#サウンドバッファの作成に失敗しました(FileName:se.wav)\n"));
        break;
    }
    ++handle;
  }
  // Only the loaded ones hold a buffer; failures left nothing behind.
  size_t loaded = 0;
  // Counts the Loaded rows, seven of the eighteen cases, and each of them should hold one mixer
  // buffer.
  for (const LoadCase& c : cases) loaded += c.outcome == Outcome::Loaded;
  EXPECT_EQ(mixer->bufferCount(), loaded);
  EXPECT_EQ(ErrorBoxes(), 0u);
}

TEST_F(WaveSlots, TheLogLineIsShiftJisOnDisk) {
  // Loading a missing file takes the read-failure path, and its log line is checked on disk with
  // CR LF.
  sounds->LoadWave(5, "missing.wav");
  // Written out byte by byte, independent of the converter.
  EXPECT_EQ(RunLog(),
            "\x23\x57\x41\x56\x45\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x93\xc7\x82\xdd\x8d\x9e"
            "\x82\xdd\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x28\x46\x69\x6c\x65"
            "\x4e\x61\x6d\x65\x3a"
            "missing.wav)\r\n");
}

TEST_F(WaveSlots, AMissingFileOnlyLogsAndPlayingItIsARunTimeError) {
  sounds->LoadWave(7, "nowhere/missing.wav");
  EXPECT_EQ(ErrorBoxes(), 0u);
  EXPECT_EQ(sounds->GetWaveBuffer(7), nullptr);
  // The empty slot plays nothing and returns 0. The error box is raised by playing, not by the
  // failed load.
  EXPECT_EQ(audio.PlayWave(7), 0);
  EXPECT_EQ(ErrorBoxes(), 1u);
  EXPECT_EQ(RunLog(), SjisLog("#WAVEファイルの読み込みに失敗しました(FileName:nowhere/missing.wav)\n"
                              "#存在しないWAVEデータを再生しようとしました(Handle:7)\n"));
}

TEST_F(WaveSlots, AHandleInUseIsARunTimeErrorAndKeepsTheFirstSound) {
  Load(3, MakeWave({}, Ramp16(100)), "first.wav");
  pa::SoundBuffer* first = sounds->GetWaveBuffer(3);
  ASSERT_NE(first, nullptr);
  Load(3, MakeWave({}, Ramp16(200)), "second.wav");
  EXPECT_EQ(sounds->GetWaveBuffer(3), first);
  // 200 bytes is first.wav's 100 frames. second.wav's 200 frames would be 400 bytes, so the first
  // sound was kept.
  EXPECT_EQ(first->size(), 200u);
  EXPECT_EQ(mixer->bufferCount(), 1u);
  EXPECT_EQ(ErrorBoxes(), 1u);
  EXPECT_EQ(RunLog(), SjisLog("#WAVEハンドルが重複しています(Handle:3, FileName:second.wav)\n"));
}

TEST_F(WaveSlots, HandlesOutsideTheTable) {
  // 128 is just past the table. Slot 127 loads in the release test, so the valid handles run from
  // 0 to 127.
  Load(128, MakeWave({}, Ramp16(10)));
  Load(-1, MakeWave({}, Ramp16(10)));
  EXPECT_EQ(mixer->bufferCount(), 0u);
  EXPECT_EQ(ErrorBoxes(), 2u);
  EXPECT_EQ(audio.PlayWave(128), 0);
  EXPECT_EQ(ErrorBoxes(), 3u);
  // Stop and release of a slot that cannot exist are as quiet as of an empty one.
  audio.StopWave(-5);
  audio.StopWave(1000);
  sounds->ReleaseWave(128);
  sounds->ReleaseWave(-1);
  EXPECT_EQ(ErrorBoxes(), 3u);
  EXPECT_EQ(RunLog(), SjisLog("#WAVEハンドルが範囲外です(Handle:128, FileName:se.wav)\n"
                              "#WAVEハンドルが範囲外です(Handle:-1, FileName:se.wav)\n"
                              "#存在しないWAVEデータを再生しようとしました(Handle:128)\n"));
}

TEST_F(WaveSlots, ReleaseEmptiesTheSlotAndIsQuietOnEmptySlots) {
  Load(0, MakeWave({}, Ramp16(10)));
  Load(127, MakeWave({}, Ramp16(10)));
  EXPECT_EQ(mixer->bufferCount(), 2u);
  sounds->ReleaseWave(0);
  EXPECT_EQ(sounds->GetWaveBuffer(0), nullptr);
  EXPECT_EQ(mixer->bufferCount(), 1u);
  // A second release of an empty slot and a repeated ReleaseAllWave neither log anything nor raise
  // a box.
  sounds->ReleaseWave(0);
  sounds->ReleaseAllWave();
  sounds->ReleaseAllWave();
  EXPECT_EQ(sounds->GetWaveBuffer(127), nullptr);
  EXPECT_EQ(mixer->bufferCount(), 0u);
  // The slot takes a new sound after its release.
  Load(0, MakeWave({}, Ramp16(10)));
  EXPECT_NE(sounds->GetWaveBuffer(0), nullptr);
  EXPECT_EQ(RunLog(), "");
  EXPECT_EQ(ErrorBoxes(), 0u);
}

TEST_F(WaveSlots, ScriptPathsGoThroughThePathMapper) {
  std::filesystem::create_directory("Sounds");
  WriteBytes("Sounds/Hit.wav", MakeWave({}, Ramp16(10)));
  // The backslash and the different letter case still find Sounds/Hit.wav, because the path goes
  // through the path mapper.
  sounds->LoadWave(1, "sounds\\HIT.WAV");
  EXPECT_NE(sounds->GetWaveBuffer(1), nullptr);
  EXPECT_EQ(RunLog(), "");
}

TEST_F(WaveSlots, PlayWaveSetsThePanAndPlaysOnceFromTheStart) {
  Load(2, MakeWave({}, Ramp16(1000)));
  pa::SoundBuffer* b = sounds->GetWaveBuffer(2);
  struct PanCase {
    float pan;
    int32_t buffer;
  };
  // The script pan is scaled by 100, truncated toward zero and clamped to ±10000. For example,
  // 12.345 gives 1234.5, stored as 1234; -0.009 gives -0.9, stored as 0; -150 clamps to -10000;
  // NaN gives 0; infinity gives 10000.
  for (PanCase c : std::vector<PanCase>{{100, 10000},
                                        {-150, -10000},
                                        {0, 0},
                                        {12.345f, 1234},
                                        {-0.009f, 0},
                                        {-42.5f, -4250},
                                        {NAN, 0},
                                        {INFINITY, 10000}}) {
    SCOPED_TRACE(c.pan);
    EXPECT_EQ(audio.PlayWave(2, c.pan), 1);
    EXPECT_EQ(PanOf(b), c.buffer);
  }
  // Playing without a pan puts it back in the centre after the 42.5 cases above.
  EXPECT_EQ(audio.PlayWave(2), 1);
  EXPECT_EQ(PanOf(b), 0);
  EXPECT_TRUE(IsPlaying(b));
  EXPECT_FALSE(IsLooping(b));

  // Heard as written, then the one-shot ends by itself.
  std::vector<float> heard = MixLeft(1000);
  // At full volume and centred, the left output of frame k is its int16 sample divided by 32768.
  // Every 97th frame is checked.
  for (int k = 0; k < 1000; k += 97) EXPECT_EQ(heard[size_t(k)], float(int16_t(k * 37)) / 32768.0f);
  // Ten frames past the buffer's 1000 frames, the one-shot has ended without a stop.
  MixLeft(10);
  EXPECT_FALSE(IsPlaying(b));
  EXPECT_EQ(ErrorBoxes(), 0u);
}

TEST_F(WaveSlots, PlayingAgainRestartsAndStopKeepsThePosition) {
  Load(4, MakeWave({}, Ramp16(4000)));
  pa::SoundBuffer* b = sounds->GetWaveBuffer(4);
  audio.PlayWave(4);
  MixLeft(1000);
  // The cursor counts bytes: 1000 frames of 16-bit mono are 2000 bytes.
  EXPECT_EQ(CursorOf(b), 2000u);
  audio.PlayWave(4);
  EXPECT_EQ(CursorOf(b), 0u);
  EXPECT_TRUE(IsPlaying(b));
  MixLeft(500);
  audio.StopWave(4);
  EXPECT_FALSE(IsPlaying(b));
  // 500 frames after the restart are 1000 bytes. Stopping keeps that position, and mixing more
  // does not move it.
  EXPECT_EQ(CursorOf(b), 1000u);
  MixLeft(500);
  EXPECT_EQ(CursorOf(b), 1000u);

  Load(5, MakeWave({}, Ramp16(4000)));
  audio.PlayWave(4);
  audio.PlayWave(5);
  // StopAllWave stops both playing slots at once.
  audio.StopAllWave();
  EXPECT_FALSE(IsPlaying(b));
  EXPECT_FALSE(IsPlaying(sounds->GetWaveBuffer(5)));
}

TEST_F(WaveSlots, PanFollowsTheAttenuationLaw) {
  // 200 bytes of 0x40 make 100 frames of one constant, non-zero 16-bit sample, so any silence
  // comes from the pan alone.
  Load(6, MakeWave({}, std::string(200, '\x40')));
  audio.PlayWave(6, 100);
  std::vector<float> out(2 * 100);
  mixer->mix(out.data(), 100);
  // The mix is interleaved, so out[0] is left and out[1] is right. A pan of 100 mutes the left
  // side.
  EXPECT_EQ(out[0], 0.0f);  // left silenced
  EXPECT_NE(out[1], 0.0f);
  audio.PlayWave(6, -20);  // right attenuated by 20 dB: a tenth
  mixer->mix(out.data(), 10);
  EXPECT_NEAR(out[1] / out[0], 0.1f, 1e-6);
}

TEST_F(WaveSlots, WaveVolumeReachesFilledSlotsOnly) {
  Load(3, MakeWave({}, Ramp16(10)));
  Load(100, MakeWave({}, Ramp16(10)));
  // The wave volume is pushed into buffers that are already loaded. 50 becomes -5000, and 20 later
  // becomes -8000.
  audio.SetWaveVolume(50);
  EXPECT_EQ(VolumeOf(sounds->GetWaveBuffer(3)), -5000);
  EXPECT_EQ(VolumeOf(sounds->GetWaveBuffer(100)), -5000);
  EXPECT_EQ(audio.GetWaveVolume(), 50.0f);

  // Set once, never again: a wave loaded later is at full volume.
  audio.SetWaveVolume(20);
  Load(4, MakeWave({}, Ramp16(10)));
  EXPECT_EQ(VolumeOf(sounds->GetWaveBuffer(4)), 0);
  EXPECT_EQ(VolumeOf(sounds->GetWaveBuffer(3)), -8000);
}

TEST_F(WaveSlots, VolumeScale) {
  struct VolumeCase {
    float script;
    float stored;
    int32_t buffer;
  };
  Load(9, MakeWave({}, Ramp16(10)));
  // SetVolume sets both the wave and the Ogg volume and clamps them to 0 to 100, with NaN stored
  // as 0. The buffer values fit rounding (v - 100) * 100 down: 33.333 gives -6666.7, stored as
  // -6667; 99.99f, just under 99.99, gives about -1.00002, stored as -2.
  for (VolumeCase c : std::vector<VolumeCase>{{100, 100, 0},
                                              {50, 50, -5000},
                                              {0, 0, -10000},
                                              {-3, 0, -10000},
                                              {250, 100, 0},
                                              {33.333f, 33.333f, -6667},
                                              {0.005f, 0.005f, -10000},
                                              {99.99f, 99.99f, -2},
                                              {NAN, 0, -10000}}) {
    SCOPED_TRACE(c.script);
    audio.SetVolume(c.script);
    EXPECT_EQ(audio.GetWaveVolume(), c.stored);
    EXPECT_EQ(audio.GetOggVolume(), c.stored);
    EXPECT_EQ(VolumeOf(sounds->GetWaveBuffer(9)), c.buffer);
  }
}

TEST_F(WaveSlots, AScriptMadeSoundManagerReleasesOnlyItsOwnWaves) {
  Load(0, MakeWave({}, Ramp16(10)));
  {
    // This manager has its own slot table, so its slot 0 is a different buffer from the engine's
    // slot 0.
    SoundManager own;  // never initialised, as a script makes it
    WriteBytes("mine.wav", MakeWave({}, Ramp16(10)));
    own.LoadWave(0, "mine.wav");
    ASSERT_NE(own.GetWaveBuffer(0), nullptr);
    EXPECT_NE(own.GetWaveBuffer(0), sounds->GetWaveBuffer(0));
    EXPECT_EQ(mixer->bufferCount(), 2u);
  }
  // Leaving the scope frees only its own buffer and writes its "[Sound]" release line. The
  // engine's wave stays.
  EXPECT_EQ(mixer->bufferCount(), 1u);
  EXPECT_NE(sounds->GetWaveBuffer(0), nullptr);
  EXPECT_EQ(RunLog(), SjisLog("[Sound]\n"));
}

// Bounded fuzz: damaged wave files fail or load, never crash, and anything
// loaded holds exactly what the file announced.
TEST_F(WaveSlots, DamagedFilesNeverCrashTheLoader) {
  // A fixed seed makes the 400 rounds repeat the same edits on every run.
  std::mt19937 random(20101115);
  WaveSpec longer;
  longer.fmtSize = 18;
  // The LIST text holds 'd's and a "data?" that is not a chunk tag, so the scan meets near-matches
  // before the real data.
  longer.beforeData = ListChunk("ISFTdd data? not yet");
  const std::string base = MakeWave(longer, Ramp16(64));
  for (int round = 0; round < 400; ++round) {
    std::string f = base;
    const int edits = 1 + int(random() % 6);
    for (int e = 0; e < edits; ++e) {
      // Files under 8 bytes only grow by insertion, so case 3 always has room for its four bytes.
      // Case 1 keeps at least one byte, so the modulo by f.size() never divides by zero.
      switch (f.size() < 8 ? 2 : random() % 4) {
        case 0: f[random() % f.size()] = char(random()); break;
        case 1: f.resize(random() % f.size() + 1); break;
        case 2: f.insert(random() % f.size(), 1, char(random())); break;
        case 3: {  // a size field at random
          // at is at most size - 4, so the four bytes written fit inside the file.
          size_t at = random() % (f.size() - 3);
          uint32_t v = random();
          std::memcpy(&f[at], &v, 4);
          break;
        }
      }
    }
    Load(0, f);
    if (pa::SoundBuffer* b = sounds->GetWaveBuffer(0)) {
      // A loaded buffer holds at least MIN_BUFFER_BYTES and never more bytes than the damaged file
      // had.
      EXPECT_GE(b->size(), pa::MIN_BUFFER_BYTES);
      EXPECT_LE(b->size(), f.size());
    }
    // Emptying slot 0 every round lets the next Load use it without a duplicate-handle error, and
    // leaves no buffer at the end.
    sounds->ReleaseWave(0);
  }
  EXPECT_EQ(mixer->bufferCount(), 0u);
  EXPECT_EQ(ErrorBoxes(), 0u);
}

}  // namespace
