#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio/OggDecoder.h"
#include "tests/support/Files.h"
#include "tests/support/OggPages.h"
#include "tests/support/OggWriter.h"
#include "tests/support/TempPath.h"

using platform::audio::OggDecoder;

namespace {

// Encodes `frames` of a sine (440 Hz, amplitude 0.5) to an Ogg Vorbis file.
bool encodeSine(const std::string& path, int channels, long rate, long frames) {
  return norvitest::EncodeOgg(path, channels, rate, frames, 0.4f, 1, [&](long k, float* out) {
    float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * k / rate));
    for (int c = 0; c < channels; ++c) out[c] = v;
  });
}

// Reads to the end; every call asks for more than one call may give.
std::vector<int16_t> decodeAll(OggDecoder& d, long* largestRead) {
  std::vector<int16_t> pcm;
  char chunk[8192];
  *largestRead = 0;
  for (;;) {
    long n = d.read(chunk, sizeof chunk);
    if (n == OggDecoder::HOLE) continue;
    if (n <= 0) break;
    *largestRead = std::max(*largestRead, n);
    size_t at = pcm.size();
    pcm.resize(at + n / 2);
    for (long i = 0; i < n / 2; ++i)  // little-endian, signed
      pcm[at + i] = static_cast<int16_t>(static_cast<uint8_t>(chunk[2 * i]) |
                                         (static_cast<uint8_t>(chunk[2 * i + 1]) << 8));
  }
  return pcm;
}

class SoundOggDecoder : public ::testing::Test {
 protected:
  static constexpr long RATE = 22050;
  static constexpr long FRAMES = RATE;  // one second
  static void SetUpTestSuite() {
    s_path = norvitest::UniqueTempPath("norvi_sine.ogg");
    s_encoded = encodeSine(s_path, 2, RATE, FRAMES);
  }
  static void TearDownTestSuite() { std::remove(s_path.c_str()); }
  void SetUp() override { ASSERT_TRUE(s_encoded); }
  static std::string s_path;
  static bool s_encoded;
};
std::string SoundOggDecoder::s_path;
bool SoundOggDecoder::s_encoded = false;

TEST_F(SoundOggDecoder, DecodesTheWholeStreamIn4096ByteReads) {
  OggDecoder d;
  ASSERT_EQ(d.open(s_path.c_str()), 0);
  EXPECT_TRUE(d.isOpen());
  EXPECT_EQ(d.channels(), 2);
  EXPECT_EQ(d.rate(), RATE);
  long largest = 0;
  auto pcm = decodeAll(d, &largest);
  EXPECT_LE(largest, OggDecoder::MAX_READ);
  EXPECT_GT(largest, 0);
  ASSERT_EQ(pcm.size(), static_cast<size_t>(FRAMES * 2));
  // The sine comes back at its level: RMS of 0.5 amplitude is 0.354.
  double sum = 0;
  for (size_t i = 0; i < pcm.size(); i += 2) {
    EXPECT_EQ(pcm[i], pcm[i + 1]);
    sum += (pcm[i] / 32768.0) * (pcm[i] / 32768.0);
  }
  EXPECT_NEAR(std::sqrt(sum / FRAMES), 0.3536, 0.02);
  EXPECT_EQ(d.read(pcm.data(), 100), 0);  // stays at the end
}

TEST_F(SoundOggDecoder, SeeksByTime) {
  OggDecoder d;
  ASSERT_EQ(d.open(s_path.c_str()), 0);
  long largest = 0;
  auto whole = decodeAll(d, &largest);
  struct Case {
    double seconds;
    bool ok;
    long framesLeft;
  };
  const Case cases[] = {{0.0, true, FRAMES}, {0.5, true, FRAMES / 2}, {0.2, true, FRAMES - 4410},
                        {5.0, false, 0},     {-1.0, false, 0},        {NAN, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    int r = d.seekTime(c.seconds);
    EXPECT_EQ(r == 0, c.ok) << r;
    if (!c.ok) continue;
    auto rest = decodeAll(d, &largest);
    ASSERT_EQ(rest.size(), static_cast<size_t>(c.framesLeft * 2));
    // The same samples as the tail of the whole decode, give or take the
    // decoder's overlap at the seek point.
    size_t offset = whole.size() - rest.size();
    int far = 0;
    for (size_t i = 0; i < rest.size(); ++i)
      if (std::abs(rest[i] - whole[offset + i]) > 64) ++far;
    EXPECT_LT(far, 8);
  }
}

TEST_F(SoundOggDecoder, ClearsAndReopens) {
  OggDecoder d;
  ASSERT_EQ(d.open(s_path.c_str()), 0);
  EXPECT_NE(d.open(s_path.c_str()), 0);  // already open
  d.clear();
  EXPECT_FALSE(d.isOpen());
  char buf[16];
  EXPECT_LT(d.read(buf, sizeof buf), 0);
  EXPECT_LT(d.seekTime(0), 0);
  EXPECT_EQ(d.channels(), 0);
  d.clear();  // twice is harmless
  ASSERT_EQ(d.open(s_path.c_str()), 0);
  EXPECT_GT(d.read(buf, sizeof buf), 0);
}

TEST_F(SoundOggDecoder, FilesThatAreNotOggFailToOpen) {
  std::string garbage = norvitest::UniqueTempPath("norvi_not.ogg");
  {
    std::ofstream out(garbage, std::ios::binary);
    out << "RIFF this is no Ogg stream at all, just text long enough to be looked at";
  }
  std::string truncated = norvitest::UniqueTempPath("norvi_truncated.ogg");
  {
    std::ifstream in(s_path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(truncated, std::ios::binary);
    out.write(bytes.data(), 40);  // inside the first header page
  }
  const std::string paths[] = {garbage, truncated, norvitest::UniqueTempPath("norvi_missing.ogg"),
                               ::testing::TempDir()};
  for (const auto& path : paths) {
    OggDecoder d;
    EXPECT_NE(d.open(path.c_str()), 0) << path;
    EXPECT_FALSE(d.isOpen()) << path;
  }
  OggDecoder d;
  EXPECT_NE(d.open(nullptr), 0);
  std::remove(garbage.c_str());
  std::remove(truncated.c_str());
}

// What the reader passes over opens: bytes that are no page are left out
// (the same samples as the whole file, no hole), and a lost page is one
// hole that read() reports, after which decoding goes on.
TEST_F(SoundOggDecoder, LostPagesAreHolesAndBytesThatAreNoPageAreLeftOut) {
  const std::string music = norvitest::ReadBytes(NORVI_SAMPLE_DIR "/Data/Sound/music.ogg");
  const std::vector<size_t> page = norvitest::OggPageOffsets(music);
  ASSERT_EQ(page.size(), 8u);
  const std::string path = norvitest::UniqueTempPath("norvi_damaged.ogg");
  // Decodes to the end: the samples, and the holes met on the way.
  const auto decode = [&](const std::string& bytes, int* holes) {
    norvitest::WriteBytes(path, bytes);
    std::string pcm;
    *holes = -1;
    OggDecoder d;
    if (d.open(path.c_str()) != 0) return pcm;
    *holes = 0;
    char chunk[4096];
    for (long got; (got = d.read(chunk, sizeof chunk)) != 0;) {
      if (got == OggDecoder::HOLE) ++*holes;
      else if (got < 0) break;
      else pcm.append(chunk, size_t(got));
    }
    return pcm;
  };
  int holes = 0;
  const std::string whole = decode(music, &holes);
  ASSERT_EQ(holes, 0);
  ASSERT_EQ(whole.size(), 8u * 22050 * 2);
  const struct {
    const char* what;
    std::string bytes;
    int holes;
  } cases[] = {
      {"junk before the first page", "junk" + music, 0},
      {"bytes between two pages", music.substr(0, page[3]) + std::string(300, '\0') + music.substr(page[3]), 0},
      {"bytes after the last page", music + std::string(27, 'x'), 0},
      {"an audio page missing", music.substr(0, page[4]) + music.substr(page[5]), 1},
      {"two audio pages missing", music.substr(0, page[3]) + music.substr(page[5]), 1},
      {"one page missing, then another", music.substr(0, page[3]) + music.substr(page[4], page[5] - page[4]) +
                                             music.substr(page[6]), 2},
  };
  for (const auto& c : cases) {
    const std::string pcm = decode(c.bytes, &holes);
    EXPECT_EQ(holes, c.holes) << c.what;
    if (c.holes == 0) {
      EXPECT_EQ(pcm, whole) << c.what;
    } else {
      // The music before the first hole, and some after it.
      EXPECT_EQ(pcm.substr(0, 22050), whole.substr(0, 22050)) << c.what;
      EXPECT_LT(pcm.size(), whole.size()) << c.what;
      EXPECT_GT(pcm.size(), whole.size() / 2) << c.what;
    }
  }
  std::remove(path.c_str());
}

// Chained streams, one after the other, each with a serial number of its
// own, are files encoders write: each decodes in turn. A chain that reuses
// a serial number, whose second stream's decoder cannot be set up, or
// whose second stream's headers do not read (vorbisfile's own open leaks
// memory over those), fails to open, as a damaged single stream does.
TEST_F(SoundOggDecoder, ChainedStreamsDecodeInTurnAndADamagedOneFailsTheOpen) {
  const std::string second = norvitest::UniqueTempPath("norvi_second.ogg");
  ASSERT_TRUE(norvitest::EncodeOgg(second, 2, RATE, FRAMES / 2, 0.4f, 2, [](long, float* out) {
    out[0] = out[1] = 0.25f;
  }));
  const std::string first = norvitest::ReadBytes(s_path), other = norvitest::ReadBytes(second);
  std::remove(second.c_str());
  const std::string chain = norvitest::UniqueTempPath("norvi_chain.ogg");
  norvitest::WriteBytes(chain, first + other);
  {
    OggDecoder d;
    ASSERT_EQ(d.open(chain.c_str()), 0);
    long largest;
    EXPECT_EQ(decodeAll(d, &largest).size(), size_t(2 * FRAMES + 2 * FRAMES / 2));
  }
  // Streams of a chain each have a serial number of their own.
  norvitest::WriteBytes(chain, first + first);
  {
    OggDecoder d;
    EXPECT_NE(d.open(chain.c_str()), 0);
  }
  // The sample's music (serial number 1) with a codebook byte changed,
  // after a good stream (serial number 2).
  std::string damaged = norvitest::ReadBytes(NORVI_SAMPLE_DIR "/Data/Sound/music.ogg");
  ASSERT_EQ(damaged.size(), 24946u);
  damaged[787] = char(0x84);
  norvitest::RepairOggPages(damaged);
  norvitest::WriteBytes(chain, other + damaged);
  OggDecoder d;
  EXPECT_NE(d.open(chain.c_str()), 0);
  EXPECT_FALSE(d.isOpen());

  const auto renamed = [&](const char* header) {
    std::string bytes = other;
    bytes[bytes.find(header) + 6] = 'X';  // "vorbis" becomes "vorbiX"
    norvitest::RepairOggPages(bytes);
    return bytes;
  };
  const struct {
    const char* what;
    std::string bytes;
  } unreadable[] = {
      {"its comment header renamed", renamed("\x03vorbis")},
      {"its setup header renamed", renamed("\x05vorbis")},
      {"cut after its first page", other.substr(0, norvitest::OggPageOffsets(other)[1])},
  };
  for (const auto& c : unreadable) {
    norvitest::WriteBytes(chain, first + c.bytes);
    OggDecoder e;
    EXPECT_NE(e.open(chain.c_str()), 0) << c.what;
    EXPECT_FALSE(e.isOpen()) << c.what;
  }
  std::remove(chain.c_str());
}

// A chain whose second stream differs in format reads in the first one's
// throughout: the first stream byte for byte as it decodes alone, the
// second converted and lasting as long as it sounds. The converter's state
// carries over from read to read, so the size of the reads changes
// nothing; a seek starts it afresh wherever it lands. A stream at a rate
// the sound layer does not play fails the open.
TEST_F(SoundOggDecoder, ChainedStreamsOfAnotherFormatComeInTheFirstOnes) {
  const std::string other = norvitest::UniqueTempPath("norvi_mono48k.ogg");
  // Half a second of 48000 Hz mono.
  ASSERT_TRUE(norvitest::EncodeOgg(other, 1, 48000, 24000, 0.4f, 2, [](long k, float* out) {
    out[0] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 660.0 * k / 48000));
  }));
  const std::string first = norvitest::ReadBytes(s_path), second = norvitest::ReadBytes(other);
  std::remove(other.c_str());
  const std::string chain = norvitest::UniqueTempPath("norvi_chain.ogg");
  norvitest::WriteBytes(chain, first + second);

  // Every read asks for `ask` bytes: a frame at a time, a few frames, a
  // size that is no whole number of frames, more than one read gives.
  const auto readAll = [&](OggDecoder& d, int ask) {
    std::string pcm;
    std::vector<char> chunk(size_t(ask) + 16);
    for (;;) {
      const long got = d.read(chunk.data(), ask);
      if (got == OggDecoder::HOLE) continue;
      if (got <= 0) break;
      EXPECT_EQ(got % 4, 0);
      EXPECT_LE(got, std::min(ask, OggDecoder::MAX_READ));
      pcm.append(chunk.data(), size_t(got));
    }
    return pcm;
  };
  OggDecoder alone;
  ASSERT_EQ(alone.open(s_path.c_str()), 0);
  const std::string firstPcm = readAll(alone, 4096);
  ASSERT_EQ(firstPcm.size(), size_t(FRAMES) * 4);

  std::string reference;
  for (int ask : {4096, 4, 12, 1002, 8192}) {
    SCOPED_TRACE(ask);
    OggDecoder d;
    ASSERT_EQ(d.open(chain.c_str()), 0);
    EXPECT_EQ(d.channels(), 2);
    EXPECT_EQ(d.rate(), RATE);
    const std::string pcm = readAll(d, ask);
    // 24000 frames at 48000 Hz are 11025 at 22050.
    ASSERT_EQ(pcm.size(), size_t(FRAMES + 11025) * 4);
    EXPECT_EQ(pcm.substr(0, firstPcm.size()), firstPcm);
    if (reference.empty()) reference = pcm;
    EXPECT_EQ(pcm, reference);
    EXPECT_EQ(d.channels(), 2);  // still the first stream's
  }
  // The second stream on both sides, at its level: the RMS of 0.5 is 0.354.
  double sum = 0;
  for (size_t f = FRAMES + 500; f < size_t(FRAMES + 10500); ++f) {
    const auto at = [&](size_t i) { return int16_t(uint8_t(reference[i]) | (uint8_t(reference[i + 1]) << 8)); };
    EXPECT_EQ(at(4 * f), at(4 * f + 2));
    sum += (at(4 * f) / 32768.0) * (at(4 * f) / 32768.0);
  }
  EXPECT_NEAR(std::sqrt(sum / 10000), 0.3536, 0.02);

  // Seconds count each stream at its own rate. Landing before the second
  // stream, or at its start, it converts as it did read straight through;
  // inside it, its output frames fall between the ones before.
  const struct {
    double seconds;
    size_t frames;  // left after the seek
    bool asBefore;
  } seeks[] = {{0.5, FRAMES / 2 + 11025, true}, {1.25, 5513, false}, {1.0, 11025, true}};
  OggDecoder d;
  ASSERT_EQ(d.open(chain.c_str()), 0);
  readAll(d, 1000);
  for (const auto& s : seeks) {
    SCOPED_TRACE(s.seconds);
    ASSERT_EQ(d.seekTime(s.seconds), 0);
    const std::string rest = readAll(d, 4096);
    EXPECT_EQ(rest.size(), s.frames * 4);
    const size_t converted = 11025 * 4;
    if (s.asBefore) {
      ASSERT_GE(rest.size(), converted);
      EXPECT_EQ(rest.substr(rest.size() - converted), reference.substr(reference.size() - converted));
    }
  }

  // The second stream's rate, as its identification header gives it.
  const size_t header = first.size() + second.find("\x01vorbis");
  const struct {
    uint32_t rate;
    bool opens;
  } rates[] = {{99, false}, {100, true}, {200000, true}, {200001, false}};
  for (const auto& r : rates) {
    SCOPED_TRACE(r.rate);
    std::string bytes = first + second;
    for (int i = 0; i < 4; ++i) bytes[header + 12 + size_t(i)] = char(r.rate >> (8 * i));
    norvitest::RepairOggPages(bytes);
    norvitest::WriteBytes(chain, bytes);
    OggDecoder e;
    EXPECT_EQ(e.open(chain.c_str()) == 0, r.opens);
    EXPECT_EQ(e.isOpen(), r.opens);
  }
  std::remove(chain.c_str());
}

// More channels than the first stream's fold into them by where Vorbis
// puts each: 5.1 (front left, centre, front right, rear left, rear right,
// low frequencies) to stereo takes the front side whole, centre and rear
// at -3 dB, no low frequencies, each side scaled so that it cannot clip.
TEST_F(SoundOggDecoder, SurroundChannelsFoldIntoTheFirstStreamsPair) {
  const float level[6] = {0.4f, 0.2f, -0.3f, 0.1f, -0.2f, 0.5f};
  const std::string surround = norvitest::UniqueTempPath("norvi_surround.ogg");
  ASSERT_TRUE(norvitest::EncodeOgg(surround, 6, RATE, FRAMES / 2, 0.4f, 5, [&](long, float* out) {
    for (int c = 0; c < 6; ++c) out[c] = level[c];
  }));
  const std::string chain = norvitest::UniqueTempPath("norvi_chain.ogg");
  norvitest::WriteBytes(chain, norvitest::ReadBytes(s_path) + norvitest::ReadBytes(surround));
  std::remove(surround.c_str());
  OggDecoder d;
  ASSERT_EQ(d.open(chain.c_str()), 0);
  std::remove(chain.c_str());
  long largest = 0;
  const std::vector<int16_t> pcm = decodeAll(d, &largest);
  ASSERT_EQ(pcm.size(), size_t(FRAMES + FRAMES / 2) * 2);
  const double side = 1 + 2 * 0.70710678;  // what each side adds up to
  const double left = (level[0] + 0.70710678 * (level[1] + level[3])) / side;
  const double right = (level[2] + 0.70710678 * (level[1] + level[4])) / side;
  // The middle of the second stream, away from the encoder's edges.
  double sums[2] = {0, 0};
  const size_t from = FRAMES + FRAMES / 8, to = FRAMES + FRAMES * 3 / 8;
  for (size_t f = from; f < to; ++f)
    for (int c = 0; c < 2; ++c) sums[c] += pcm[2 * f + size_t(c)] / 32768.0;
  EXPECT_NEAR(sums[0] / double(to - from), left, 0.01);
  EXPECT_NEAR(sums[1] / double(to - from), right, 0.01);
}

}  // namespace
