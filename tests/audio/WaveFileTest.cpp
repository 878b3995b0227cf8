/*
 * Checks a wave reader through two sources, bytes in memory via parseWave and a temporary file via
 * readWaveFile, and expects both to give the same status and samples for each case. wave() builds
 * each file byte by byte from a WaveSpec. Its defaults give 36 bytes of header and format chunk,
 * then "data", its size and six sample bytes, and each case changes one field. A table of good and
 * broken files, a test of which format fields reach WaveData, open failures and a seeded mutation
 * loop use these builders.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/audio/WaveFile.h"
#include "tests/support/TempPath.h"

using namespace platform::audio;

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian: put32(b, 0x12345678) appends 78 56 34 12, and put16 does the same with two bytes.
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Appends the characters without the terminating zero.
void putText(Bytes& b, const char* s) {
  while (*s) b.push_back(static_cast<uint8_t>(*s++));
}
Bytes text(const char* s) {
  Bytes b;
  putText(b, s);
  return b;
}

struct WaveSpec {
  uint16_t tag = 1, channels = 1;
  uint32_t rate = 22050;
  uint16_t bits = 16;
  Bytes fmtTail;         // bytes after the 16 of the format chunk
  Bytes beforeData;      // whole chunks between the format and the data
  Bytes samples = {1, 2, 3, 4, 5, 6};
  // The announced size is written as given, but all of samples is still appended, so 7 makes the
  // file one byte shorter than it claims.
  int64_t dataSize = -1;  // announced size; -1 = the real one
  const char* riff = "RIFF";
  // One string covers both the form tag and the format chunk id, so either can be altered in a
  // single edit.
  const char* wave = "WAVEfmt ";
};

Bytes wave(const WaveSpec& s) {
  Bytes b;
  putText(b, s.riff);
  put32(b, 0);  // RIFF size, never read
  putText(b, s.wave);
  // The format chunk's size counts the tail: fmtTail {0, 0} announces 18.
  put32(b, static_cast<uint32_t>(16 + s.fmtTail.size()));
  put16(b, s.tag);
  put16(b, s.channels);
  put32(b, s.rate);
  // Derived like pcm(): 8-bit stereo gives align 2 and 22050 * 2 bytes a second.
  uint16_t align = static_cast<uint16_t>(s.channels * s.bits / 8);
  put32(b, s.rate * align);
  put16(b, align);
  put16(b, s.bits);
  b.insert(b.end(), s.fmtTail.begin(), s.fmtTail.end());
  b.insert(b.end(), s.beforeData.begin(), s.beforeData.end());
  putText(b, "data");
  put32(b, s.dataSize < 0 ? static_cast<uint32_t>(s.samples.size())
                          : static_cast<uint32_t>(s.dataSize));
  b.insert(b.end(), s.samples.begin(), s.samples.end());
  return b;
}

// The size covers "INFO" plus info: listChunk("ISFTtest") has a 12-byte body and is 20 bytes long.
Bytes listChunk(const char* info) {
  Bytes body = text("INFO");
  putText(body, info);
  Bytes b = text("LIST");
  put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

std::string writeTemp(const Bytes& bytes) {
  std::string path = norvitest::UniqueTempPath("norvi_wave_test.wav");
  // The stream closes when out is destroyed on return, so the bytes are flushed before the caller
  // reads the path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

struct WaveCase {
  const char* name;
  Bytes file;
  WaveStatus status;
  Bytes samples;  // when Ok
};

// Each case runs through memory and through a file: both sources must agree.
void check(const WaveCase& c) {
  SCOPED_TRACE(c.name);
  WaveData mem;
  EXPECT_EQ(parseWave(c.file.data(), c.file.size(), mem), c.status);
  WaveData file;
  std::string path = writeTemp(c.file);
  EXPECT_EQ(readWaveFile(path.c_str(), file), c.status);
  // The file is removed before the samples are compared, so a failing expectation leaves no file
  // behind.
  std::remove(path.c_str());
  if (c.status == WaveStatus::Ok) {
    EXPECT_EQ(mem.samples, c.samples);
    EXPECT_EQ(file.samples, c.samples);
  }
}

TEST(SoundWaveFile, LoadsAndFailsAsTheSlotLoaderDoes) {
  Bytes six = {1, 2, 3, 4, 5, 6};
  auto with = [](auto change) {
    WaveSpec s;
    change(s);
    return wave(s);
  };
  Bytes noData = wave(WaveSpec{});
  // The default file has 4 + 4 + 8 + 4 + 16 = 36 bytes before "data", so this keeps the format and
  // drops "data", its size and the samples.
  noData.resize(44 - 8);  // cut before "data"
  // Twenty zero bytes stop right where the format fields would begin.
  Bytes header(20, 0);

  const WaveCase cases[] = {
      {"16-bit mono", wave(WaveSpec{}), WaveStatus::Ok, six},
      {"8-bit stereo", with([](WaveSpec& s) { s.bits = 8, s.channels = 2; }), WaveStatus::Ok, six},
      {"format chunk of 18", with([](WaveSpec& s) { s.fmtTail = {0, 0}; }), WaveStatus::Ok, six},
      {"format chunk of 40",
       with([](WaveSpec& s) { s.fmtTail = Bytes(24, 0x11); }), WaveStatus::Ok, six},
      {"LIST before data",
       with([](WaveSpec& s) { s.beforeData = listChunk("ISFTLavf58.76.100"); }), WaveStatus::Ok,
       six},
      {"'d' bytes in a LIST are passed over",
       with([](WaveSpec& s) { s.beforeData = listChunk("INAMdd ad dat xy"); }), WaveStatus::Ok,
       six},
      {"tags are not checked",
       with([](WaveSpec& s) { s.riff = "RIFX", s.wave = "XXXXfmtX"; }), WaveStatus::Ok, six},
      {"empty data", with([](WaveSpec& s) { s.samples.clear(); }), WaveStatus::Ok, {}},
      {"bytes after the data are ignored",
       [] {
         Bytes b = wave(WaveSpec{});
         putText(b, "LISTjunk");
         return b;
       }(),
       WaveStatus::Ok, six},
      // A "data" straight after a lone 'd' is missed; the scan then runs on
      // through size and samples and finds nothing.
      {"data after a lone d is missed",
       with([](WaveSpec& s) { s.beforeData = listChunk("ISFTodd"); }), WaveStatus::ReadFailed,
       {}},
      {"no data chunk", noData, WaveStatus::ReadFailed, {}},
      {"shorter than announced", with([](WaveSpec& s) { s.dataSize = 7; }), WaveStatus::ReadFailed,
       {}},
      {"huge announced size", with([](WaveSpec& s) { s.dataSize = 0xFFFFFFFF; }),
       WaveStatus::ReadFailed, {}},
      {"ends inside the size",
       [] {
         Bytes b = wave(WaveSpec{});
         // Removes the six samples and two of the four size bytes, ending the file inside the data
         // size.
         b.resize(b.size() - 6 - 2);
         return b;
       }(),
       WaveStatus::ReadFailed, {}},
      {"ends inside the format", header, WaveStatus::ReadFailed, {}},
      {"'d' in the last bytes",
       [] {
         Bytes b = wave(WaveSpec{});
         b.resize(36);
         // A 'd' near the end with too few bytes after it to spell "data".
         putText(b, "xxda");
         return b;
       }(),
       WaveStatus::ReadFailed, {}},
      {"empty file", {}, WaveStatus::ReadFailed, {}},
  };
  for (const auto& c : cases) check(c);
}

TEST(SoundWaveFile, FormatIsTheSixteenBytesAtOffsetTwenty) {
  WaveSpec s;
  s.tag = 0xFFFE;  // read through unchecked; buffer creation decides
  s.channels = 2;
  s.rate = 44100;
  s.bits = 16;
  // The tail starts with 22 as a little-endian cbSize, followed by extra bytes.
  s.fmtTail = {22, 0, 1, 2, 3, 4};
  Bytes file = wave(s);
  WaveData out;
  ASSERT_EQ(parseWave(file.data(), file.size(), out), WaveStatus::Ok);
  EXPECT_EQ(out.format.formatTag, 0xFFFE);
  EXPECT_EQ(out.format.channels, 2);
  EXPECT_EQ(out.format.samplesPerSec, 44100u);
  // 44100 * 4, because wave() writes channels * bits / 8 = 4 as the alignment.
  EXPECT_EQ(out.format.avgBytesPerSec, 44100u * 4);
  EXPECT_EQ(out.format.blockAlign, 4);
  EXPECT_EQ(out.format.bitsPerSample, 16);
  EXPECT_EQ(out.format.cbSize, 0);  // the chunk's own cbSize is not taken
}

TEST(SoundWaveFile, MissingFileFailsToOpen) {
  WaveData out;
  EXPECT_EQ(readWaveFile((norvitest::UniqueTempPath("norvi_no_such.wav")).c_str(), out),
            WaveStatus::OpenFailed);
  // A null path is also reported as OpenFailed, not as a crash or ReadFailed.
  EXPECT_EQ(readWaveFile(nullptr, out), WaveStatus::OpenFailed);
  // A folder is refused when it is opened, like every other name that is
  // not a regular file.
  EXPECT_EQ(readWaveFile(::testing::TempDir().c_str(), out), WaveStatus::OpenFailed);
}

// Bounded fuzz: mutated, truncated and extended files either load with
// samples that fit inside the file or fail; nothing else.
TEST(SoundWaveFile, FuzzedFilesLoadOrFailCleanly) {
  WaveSpec base;
  base.beforeData = listChunk("ISFTtest");
  base.samples = Bytes(64, 0x40);
  const Bytes seed = wave(base);
  // A fixed seed makes every round repeatable, and the round number in each message locates it.
  std::mt19937 rng(12345);
  int ok = 0, failed = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes b = seed;
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0:  // flip a byte
          if (!b.empty()) b[rng() % b.size()] = static_cast<uint8_t>(rng());
          break;
        case 1:  // truncate
          // Any length from empty to the whole file, inclusive.
          b.resize(rng() % (b.size() + 1));
          break;
        case 2:  // a random 32-bit value anywhere
          if (b.size() >= 4) {
            // at runs from 0 to size - 4, so all four bytes land inside the file.
            size_t at = rng() % (b.size() - 3);
            uint32_t v = rng();
            for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
          }
          break;
        case 3:  // stray 'd's
          if (!b.empty()) b[rng() % b.size()] = 'd';
          break;
      }
    }
    WaveData out;
    WaveStatus st = parseWave(b.data(), b.size(), out);
    if (st == WaveStatus::Ok) {
      ++ok;
      ASSERT_GE(b.size(), 44u);
      // The 44-byte minimum is the default header through the data size; samples can never exceed
      // the bytes after it.
      ASSERT_LE(out.samples.size(), b.size() - 44) << "round " << round;
    } else {
      ++failed;
      // Any failure from memory has to be ReadFailed.
      ASSERT_EQ(st, WaveStatus::ReadFailed) << "round " << round;
    }
  }
  // The mutations must exercise both outcomes to mean anything.
  EXPECT_GT(ok, 0);
  EXPECT_GT(failed, 0);
}

}  // namespace
