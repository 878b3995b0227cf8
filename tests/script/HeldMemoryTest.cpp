// Engine objects that scripts make hold memory outside their script
// blocks (pixels, samples, font state, archive indexes, replays). The
// environment counts it as its own: made and dropped in a loop, such
// objects are freed as their memory mounts up, and a kept manager's count
// follows what it loads and releases. The engine's own objects stay out
// of it.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/Audio.h"
#include "audio/SoundManager.h"
#include "core/ArchiveManager.h"
#include "core/Scramble.h"
#include "graphics/Font.h"
#include "graphics/TextureManager.h"
#include "input/Input.h"
#include "platform/audio/Mixer.h"
#include "script/XtalHost.h"
#include "tests/graphics_engine/GraphicFixture.h"
#include "tests/support/Bitmaps.h"

namespace {

using namespace gtest_graphic;

void Put16(std::string& s, uint32_t v) {
  s += char(v & 0xff);
  s += char((v >> 8) & 0xff);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xffff);
  Put16(s, v >> 16);
}

// 16-bit mono PCM at 8000 Hz.
std::string Wave(uint32_t frames) {
  std::string f = "RIFF";
  Put32(f, 36 + frames * 2);
  f += "WAVEfmt ";
  Put32(f, 16);
  Put16(f, 1);
  Put16(f, 1);
  Put32(f, 8000);
  Put32(f, 16000);
  Put16(f, 2);
  Put16(f, 16);
  f += "data";
  Put32(f, frames * 2);
  for (uint32_t k = 0; k < frames; ++k) Put16(f, (k * 37) & 0xffff);
  return f;
}

// An archive of `count` empty files "f<n>.txt", every byte scrambled.
std::string Archive(uint32_t count) {
  std::string bytes(4 + std::size_t(count) * ArchiveManager::kEntrySize, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = char((count >> (8 * i)) & 0xff);
  for (uint32_t n = 0; n < count; ++n) {
    const std::string name = "f" + std::to_string(n) + ".txt";
    bytes.replace(4 + std::size_t(n) * ArchiveManager::kEntrySize, name.size(), name);
  }
  ScrambleBytes(bytes.data(), bytes.size());
  return bytes;
}

// A replay of `count` events of key 0 (no keys are set, so no key counts
// follow the header).
std::string Replay(uint32_t count) {
  std::string bytes;
  Put32(bytes, 1);
  Put32(bytes, count);
  for (uint32_t n = 0; n < count; ++n) {
    Put32(bytes, 0);
    Put32(bytes, n);
    Put32(bytes, n + 1);
  }
  return bytes;
}

constexpr int kBig = 256;  // side of the big image
constexpr uint32_t kWaveFrames = 150000;
constexpr uint32_t kArchiveEntries = 2000;
constexpr uint32_t kReplayEvents = 25600;

class HeldMemory : public GraphicTest {
 protected:
  std::shared_ptr<platform::audio::Mixer> mixer = platform::audio::Mixer::create(8000);
  TextureManager* textures = nullptr;
  SoundManager* sounds = nullptr;

  void SetUp() override {
    Start();
    graphic->SetBackBufferSize(64, 48);
    ASSERT_TRUE(graphic->Initialize());
    textures = Norvi::GetTextureManager();
    ASSERT_TRUE(textures->Initialize());
    Norvi::GetAudio()->UseMixer(mixer);
    sounds = Norvi::GetSoundManager();
    ASSERT_TRUE(sounds->Initialize());
    script::SetHost(&script::DefaultXtalHost());
    ASSERT_TRUE(script::DefaultXtalHost().Start());
    ASSERT_TRUE(norvitest::WriteBmp("Data/big.bmp", kBig, kBig, [](int x, int y) -> uint32_t { return x * y; }));
    ASSERT_TRUE(norvitest::WriteBmp("Data/small.bmp", 16, 8, [](int, int) -> uint32_t { return 0x204080; }));
    norvitest::WriteBytes("big.wav", Wave(kWaveFrames));
    norvitest::WriteBytes("small.wav", Wave(100));
    norvitest::WriteBytes("many.arc", Archive(kArchiveEntries));
    norvitest::WriteBytes("one.arc", Archive(1));
    norvitest::WriteBytes("long.rpy", Replay(kReplayEvents));
    norvitest::WriteBytes("short.rpy", Replay(100));
  }
  void TearDown() override {
    script::DefaultXtalHost().Shutdown();
    script::SetHost(nullptr);
    GraphicTest::TearDown();
  }

  xtal::Environment& env() { return *script::CurrentEnvironment(); }
  xtal::Context& cx() { return script::CurrentContext(); }
  xtal::Value Run(const std::string& source) {
    xtal::Value code = env().compile_string(platform::ToSjisFromUtf8(source), "test");
    if (code.is_undefined()) return code;
    xtal::Handle keep(cx(), code);
    return env().call(code);
  }
  std::string TakeError() {
    std::optional<std::string> e = script::DefaultXtalHost().TakePendingError();
    return e ? platform::ToUtf8FromSjis(*e) : std::string();
  }
  // A full collection. The collector also marks stack slots left by
  // finished calls, so those are overwritten first.
  void Collect() {
    Run("(fun(){ a, b, c, d, e, f, g, h: 0, 0, 0, 0, 0, 0, 0, 0; })();");
    env().full_gc();
  }
  void* Global(const char* name) { return xtal::object_of(env().member(env().global(), name)); }
  // The count's change since `base`, either way.
  long long Since(std::size_t base) { return static_cast<long long>(cx().bytes_allocated()) - (long long)base; }
};

template <class T> std::size_t Held(void* object) { return static_cast<T*>(object)->heldMemory.bytes(); }

TEST_F(HeldMemory, ObjectsMadeAndDroppedInALoopAreFreedAsTheirMemoryMountsUp) {
  // The engine's own objects hold things in the same slots; scripts never
  // count them and never touch them.
  textures->LoadTexture(0, "Data/small.bmp");
  sounds->LoadWave(0, "small.wav");
  ArchiveManager& archive = *Norvi::GetArchiveManager();
  ASSERT_TRUE(archive.Load("one.arc"));
  Texture* engineTexture = textures->GetTexture(0);
  platform::audio::SoundBuffer* engineWave = sounds->GetWaveBuffer(0);
  ASSERT_NE(engineTexture, nullptr);
  ASSERT_NE(engineWave, nullptr);
  EXPECT_EQ(textures->heldMemory.bytes(), engineTexture->memoryBytes());
  EXPECT_EQ(sounds->heldMemory.bytes(), engineWave->size());

  struct Row {
    const char* what;
    const char* make;  // an expression
    const char* use;   // a statement on the object `o`
    std::size_t (*held)(void*);
    std::size_t block;  // the object's own size
    std::size_t least;  // the least it holds outside its block
  };
  const Row rows[] = {
      {"CTexture with an image", "CTexture()", "o.LoadTexture(0, \"Data/big.bmp\");", &Held<TextureManager>,
       sizeof(TextureManager), std::size_t(kBig) * kBig * 4 * 2},
      {"CSound with a wave", "CSound()", "o.LoadWave(0, \"big.wav\");", &Held<SoundManager>, sizeof(SoundManager),
       std::size_t(kWaveFrames) * 2},
      {"Font", "CreateFont(\"ＭＳ ゴシック\", 40)", "", &Held<NrvFont::Font>, sizeof(NrvFont::Font), 4096},
      {"CArchive with an index", "CArchive()", "o.LoadArchive(\"many.arc\");", &Held<ArchiveManager>,
       sizeof(ArchiveManager), std::size_t(kArchiveEntries) * sizeof(NRV_ARCHIVEDATA)},
      {"CInput with a replay", "CInput()", "o.LoadReplay(\"long.rpy\");", &Held<Input>, sizeof(Input),
       std::size_t(kReplayEvents) * sizeof(NRV_REPLAYDATA)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // One kept: the count holds its memory; dropped, the memory leaves it.
    Collect();
    std::size_t base = cx().bytes_allocated();
    Run(std::string("global::o: ") + row.make + "; " + row.use);
    ASSERT_EQ(TakeError(), "");
    ASSERT_NE(Global("o"), nullptr);
    const std::size_t held = row.held(Global("o"));
    EXPECT_GE(held, row.least);
    Collect();
    EXPECT_GE(Since(base), (long long)(held + row.block));
    Run("global::o: null;");
    Collect();
    EXPECT_LT(Since(base), (long long)held / 2) << "its memory left the count with it";

    // Many made and dropped: a few alive at a time, not all of them. The
    // collector lets old garbage reach about 1 MB before a cycle, hence
    // the margin.
    const std::size_t each = held + row.block;
    const std::size_t bound = 8 * each + (2u << 20);
    const std::size_t times = std::max<std::size_t>(100, (48u << 20) / each);
    const std::string loop = "n: 0; " + std::to_string(times) + ".times{ o: " + row.make + "; " + row.use +
                             " n += 1; } return n;";
    xtal::Value code = env().compile_string(platform::ToSjisFromUtf8(loop), "loop");
    ASSERT_FALSE(code.is_undefined());
    xtal::Handle keep(cx(), code);
    Collect();
    base = cx().bytes_allocated();
    cx().reset_bytes_peak();
    const xtal::Value n = env().call(code);
    ASSERT_EQ(TakeError(), "");
    EXPECT_EQ(n.i(), static_cast<int32_t>(times));
    EXPECT_GT(cx().bytes_peak(), base + each) << "the live object's memory counts";
    EXPECT_LT(cx().bytes_peak(), base + bound) << times << " made, " << each << " bytes each";
    Collect();
    EXPECT_LT(Since(base), (long long)held / 2);
  }

  EXPECT_EQ(textures->GetTexture(0), engineTexture);
  EXPECT_EQ(sounds->GetWaveBuffer(0), engineWave);
  EXPECT_EQ(archive.GetCount(), 1u);
  EXPECT_EQ(archive.GetArchiveName(), "one.arc");
  EXPECT_EQ(textures->heldMemory.bytes(), engineTexture->memoryBytes());
  EXPECT_EQ(sounds->heldMemory.bytes(), engineWave->size());
}

TEST_F(HeldMemory, AKeptManagersCountFollowsWhatItsSlotsHold) {
  Run("global::t: CTexture(); global::font: CreateFont(\"ＭＳ ゴシック\", 96);");
  ASSERT_EQ(TakeError(), "");
  auto* own = static_cast<TextureManager*>(Global("t"));
  ASSERT_NE(own, nullptr);
  struct Row {
    const char* make;     // into slot 1
    const char* release;  // empties slot 1
    std::size_t copies;   // the GPU's; a managed texture keeps one on the CPU too
  };
  const Row rows[] = {
      {"t.LoadTexture(1, \"Data/big.bmp\");", "t.ReleaseTexture(1);", 2},
      {"t.CreateWritableTexture(1, 256, 128);", "t.ReleaseTexture(1);", 1},
      {"t.CreateTextureFromString(1, \"ABCDEFGH\", 96);", "t.ReleaseAllTexture();", 2},
      {"t.CreateStringTexture(1, font, \"ABCDEFGH\");", "t.ReleaseTexture(1);", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.make);
    Collect();
    const std::size_t base = cx().bytes_allocated();
    Run(row.make);
    ASSERT_EQ(TakeError(), "");
    Collect();
    const NRV_TEXTUREDATA& slot = *own->GetSlot(1);
    ASSERT_NE(slot.Texture, nullptr);
    const std::size_t pixels = std::size_t(slot.Width) * slot.Height * 4 * row.copies;
    EXPECT_GE(pixels, 100000u);
    EXPECT_EQ(own->heldMemory.bytes(), pixels);
    // The script's own few bytes aside.
    EXPECT_NEAR(double(Since(base)), double(pixels), 8192.0);
    Run(row.release);
    ASSERT_EQ(TakeError(), "");
    Collect();
    EXPECT_EQ(own->GetTexture(1), nullptr);
    EXPECT_EQ(own->heldMemory.bytes(), 0u);
    EXPECT_LT(Since(base), 8192);
  }
  EXPECT_EQ(textures->GetTexture(1), nullptr);
}

TEST_F(HeldMemory, AKeptObjectsCountFollowsWhatItLoadsAndReleases) {
  struct Step {
    const char* source;  // on the object `o`
    std::size_t held;    // what it holds after
  };
  struct Row {
    const char* make;
    std::size_t (*held)(void*);
    Step steps[3];
  };
  const std::size_t wave = std::size_t(kWaveFrames) * 2, entry = sizeof(NRV_ARCHIVEDATA),
                    event = sizeof(NRV_REPLAYDATA);
  const Row rows[] = {
      {"CSound()",
       &Held<SoundManager>,
       {{"o.LoadWave(3, \"big.wav\"); o.LoadWave(4, \"big.wav\");", 2 * wave},
        {"o.ReleaseWave(3); o.ReleaseWave(3);", wave},
        {"o.ReleaseAllWave();", 0}}},
      {"CArchive()",
       &Held<ArchiveManager>,
       {{"o.LoadArchive(\"many.arc\");", kArchiveEntries * entry},
        {"o.LoadArchive(\"one.arc\");", entry},
        {"o.LoadArchive(\"missing.arc\");", entry}}},
      {"CInput()",
       &Held<Input>,
       {{"o.LoadReplay(\"long.rpy\");", kReplayEvents * event},
        {"o.LoadReplay(\"short.rpy\");", 100 * event},
        {"o.LoadReplay(\"missing.rpy\");", 100 * event}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.make);
    Run(std::string("global::o: ") + row.make + ";");
    ASSERT_EQ(TakeError(), "");
    void* object = Global("o");
    ASSERT_NE(object, nullptr);
    std::size_t before = 0;
    for (const Step& step : row.steps) {
      SCOPED_TRACE(step.source);
      Collect();
      const std::size_t base = cx().bytes_allocated();
      Run(step.source);
      Collect();
      EXPECT_EQ(row.held(object), step.held);
      EXPECT_NEAR(double(Since(base)), double(step.held) - double(before), 8192.0);
      before = step.held;
    }
    TakeError();
  }
}

}  // namespace
