/*
 * Tests the script random functions against a private Sfmt19937 seeded the same way. Each of Rand,
 * RandRange, RandDec and RandDecRange is expected to take exactly one generator output per call
 * and map it to floor(out * count / 2^32). A count of zero or less returns 0 and sends one line to
 * the sink set through SetRandomLog, which the fixture points at g_logged for each test. The
 * Shift-JIS message is compared byte for byte after conversion through iconv.
 */
#include "script/util/Random.h"
#include "script/util/Sfmt.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace nu = norvi::util;

namespace {

// Log lines in call order; SetUp empties it, and some tests clear it between steps.
std::vector<std::string> g_logged;

// Sink handed to SetRandomLog; it copies each line into g_logged.
void captureLog(const char* line) { g_logged.push_back(line); }

// Each test seeds the process generator and keeps a private twin with the
// same seed to predict the outputs.
class Random : public testing::Test {
protected:
  void SetUp() override {
    g_logged.clear();
    nu::SetRandomLog(captureLog);
  }
  void TearDown() override { nu::SetRandomLog(nullptr); }

  // Aligns the two output streams; from here each twin.next() stands for one output the library
  // consumed.
  void seedBoth(uint32_t seed) {
    nu::SeedRandomGenerator(seed);
    twin.seed(seed);
  }
  // floor(out * n / 2^32) in integers; equals the double draw for the
  // moderate counts used here.
  uint32_t twinDraw(uint64_t n) { return uint32_t((uint64_t(twin.next()) * n) >> 32); }

  // Predicts expected values. It must be stepped once for every output the code under test draws,
  // including on failing calls, or every later comparison shifts.
  nu::Sfmt19937 twin;
};

// Returns an empty string when the converter cannot be opened or the text fails to convert. A
// Shift-JIS character takes at most two bytes and a UTF-8 character at least one, so twice the
// input size is always enough.
std::string toShiftJis(const std::string& utf8) {
  iconv_t cd = iconv_open("SHIFT_JIS", "UTF-8");
  if (cd == iconv_t(-1))
    return "";
  std::string in = utf8, out(in.size() * 2, '\0');
  char* src = in.data();
  char* dst = out.data();
  size_t inLeft = in.size(), outLeft = out.size();
  size_t rc = iconv(cd, &src, &inLeft, &dst, &outLeft);
  iconv_close(cd);
  if (rc == size_t(-1))
    return "";
  // outLeft is the unused tail of the buffer; cutting it off leaves only the converted bytes.
  out.resize(out.size() - outLeft);
  return out;
}

// Each result must equal the twin's mapping, lie in [0, n) and log nothing; 50 rounds over six
// counts check that every call takes one output.
TEST_F(Random, RandDrawsOneOutputPerCall) {
  const int counts[] = {1, 2, 6, 100, 1000000, INT_MAX};
  seedBoth(42);
  for (int round = 0; round < 50; ++round) {
    for (int n : counts) {
      int got = nu::Rand(n);
      uint32_t want = twinDraw(uint32_t(n));
      if (n == INT_MAX) // the double and integer forms may differ by one near the top
        EXPECT_LE(std::abs(double(got) - double(want)), 1.0);
      else
        EXPECT_EQ(int(want), got) << "n " << n;
      EXPECT_GE(got, 0);
      EXPECT_LT(got, n);
    }
  }
  EXPECT_TRUE(g_logged.empty());
}

// Counts 0, -5 and INT_MIN must each return 0, log exactly one line and still take one output,
// which the twin mirrors with a bare next().
TEST_F(Random, CountOfZeroOrLessLogsOnceAndStillConsumes) {
  const int bad[] = {0, -5, INT_MIN};
  seedBoth(7);
  for (int n : bad) {
    g_logged.clear();
    EXPECT_EQ(0, nu::Rand(n)) << "n " << n;
    ASSERT_EQ(1u, g_logged.size()) << "n " << n;
    twin.next();
  }
  // The next draw matches the twin only if each bad call took one output.
  EXPECT_EQ(int(twinDraw(1000)), nu::Rand(1000));
}

// The logged line must equal the converted text, newline included; without a converter the test
// stops instead of comparing an empty string.
TEST_F(Random, MessageIsTheShiftJisLine) {
  std::string want = toShiftJis("#Randの引数に0以下の数値を指定しました\n");
  ASSERT_FALSE(want.empty()) << "no Shift-JIS converter";
  nu::Rand(0);
  ASSERT_EQ(1u, g_logged.size());
  EXPECT_EQ(want, g_logged[0]);
}

// With the sink removed, a bad count still returns 0 and nothing is recorded.
TEST_F(Random, WithoutLogSinkBadCountIsSilentAndSafe) {
  nu::SetRandomLog(nullptr);
  seedBoth(3);
  EXPECT_EQ(0, nu::Rand(-1));
  EXPECT_TRUE(g_logged.empty());
}

// Expected is low + draw(high - low + 1), computed in 64 bits so spans near the int limits cannot
// overflow here; a span of 1, as in {5, 5}, always gives low.
TEST_F(Random, RandRangeRows) {
  struct Row {
    int low, high;
  } const rows[] = {
      {5, 5}, {3, 7}, {-10, 10}, {-3, -1}, {0, 1000}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN},
  };
  seedBoth(1001);
  for (const Row& r : rows) {
    for (int i = 0; i < 20; ++i) {
      int64_t span = int64_t(r.high) - r.low + 1;
      int64_t want = r.low + int64_t(twinDraw(uint64_t(span)));
      EXPECT_EQ(want, nu::RandRange(r.low, r.high)) << r.low << ".." << r.high;
    }
  }
  EXPECT_TRUE(g_logged.empty());
}

// Bounds given as (7, 3) must replay the (3, 7) sequence under the same seed, and 300 draws must
// reach all five values, so both ends are included.
TEST_F(Random, RandRangeSwappedBoundsBehaveAlikeAndReachBothEnds) {
  std::vector<int> forward, backward;
  nu::SeedRandomGenerator(55);
  for (int i = 0; i < 300; ++i)
    forward.push_back(nu::RandRange(3, 7));
  nu::SeedRandomGenerator(55);
  for (int i = 0; i < 300; ++i)
    backward.push_back(nu::RandRange(7, 3));
  EXPECT_EQ(forward, backward);
  bool seen[5] = {};
  for (int v : forward) {
    ASSERT_GE(v, 3);
    ASSERT_LE(v, 7);
    seen[v - 3] = true;
  }
  for (bool s : seen)
    EXPECT_TRUE(s);
}

TEST_F(Random, RandRangeWideSpans) {
  seedBoth(99);
  // The whole int range wraps the count to 0: logged, counted as 1.
  EXPECT_EQ(INT_MIN, nu::RandRange(INT_MIN, INT_MAX));
  EXPECT_EQ(INT_MIN, nu::RandRange(INT_MAX, INT_MIN));
  EXPECT_EQ(2u, g_logged.size());
  // The two logged calls each took one output; step the twin to stay aligned.
  twin.next();
  twin.next();

  // One value short of the whole range: out * (2^32 - 1) / 2^32 truncates
  // to out - 1 (and 0 for out 0), so the result is INT_MIN + out - 1.
  g_logged.clear();
  for (int i = 0; i < 200; ++i) {
    uint32_t out = twin.next();
    // For out = 5: 5 * (2^32 - 1) / 2^32 floors to 4, giving INT_MIN + 4.
    int64_t want = int64_t(INT_MIN) + (out == 0 ? 0 : int64_t(out) - 1);
    EXPECT_EQ(want, nu::RandRange(INT_MIN, INT_MAX - 1));
  }
  EXPECT_TRUE(g_logged.empty());

  // Spans wider than INT_MAX give results on both sides of zero.
  bool negative = false, positive = false;
  for (int i = 0; i < 100; ++i) {
    // This span, 4000000001, is above INT_MAX but still fits in 32 unsigned bits.
    int v = nu::RandRange(-2000000000, 2000000000);
    negative |= v < 0;
    positive |= v > 0;
  }
  EXPECT_TRUE(negative && positive);
}

// Expected is draw(scale * max + 1) / scale. For max 1.0 and 2 digits the count is 101, giving
// 0.00 to 1.00 in steps of 0.01; rows with -4 and 12 digits show the clamp to 1 and 1e9.
TEST_F(Random, RandDecUsesPowersOfTenScale) {
  struct Row {
    double max;
    int digits;
    double scale; // 10^digits, digits taken in 0..9
  } const rows[] = {
      {1.0, 2, 100.0}, {1.0, 0, 1.0}, {5.0, 1, 10.0}, {3.0, 3, 1000.0},
      {1.0, -4, 1.0},  {0.5, 9, 1e9}, {0.5, 12, 1e9}, {2.5, 1, 10.0},
  };
  seedBoth(2024);
  for (const Row& r : rows) {
    for (int i = 0; i < 20; ++i) {
      // The + 1 makes max itself reachable, and the cast truncates: 2.5 at one digit gives count
      // 26.
      uint64_t count = uint64_t(r.scale * r.max + 1.0);
      double want = double(twinDraw(count)) / r.scale;
      EXPECT_EQ(want, nu::RandDec(r.max, r.digits)) << r.max << " digits " << r.digits;
    }
  }
  EXPECT_TRUE(g_logged.empty());
}

// One digit gives whole tenths in [0, 1]; 400 draws from 11 values are expected to include both
// ends.
TEST_F(Random, RandDecResultsAreStepsUpToMaxIncluded) {
  nu::SeedRandomGenerator(8);
  bool sawZero = false, sawMax = false;
  for (int i = 0; i < 400; ++i) {
    double v = nu::RandDec(1.0, 1);
    double tenths = v * 10.0;
    ASSERT_EQ(std::round(tenths), tenths) << v;
    ASSERT_GE(v, 0.0);
    ASSERT_LE(v, 1.0);
    sawZero |= v == 0.0;
    sawMax |= v == 1.0;
  }
  EXPECT_TRUE(sawZero);
  EXPECT_TRUE(sawMax);
}

// A max of 0 gives count 1, so 0 comes back without a log line; counts that come out zero or less,
// from a negative, tiny negative or NaN max, log once and also return 0.
TEST_F(Random, RandDecEdgeCases) {
  struct Row {
    double max;
    int digits;
    bool logs;
  } const rows[] = {
      {0.0, 0, false},
      {0.0, 5, false},
      {0.0, 10, false}, // digits past 9 keep a positive scale
      {-1.0, 2, true},    // count 100 * -1 + 1 = -99
      {-0.001, 2, true},  // count trunc(0.9) = 0
      {std::numeric_limits<double>::quiet_NaN(), 2, true},
      {-1e300, 2, true},
  };
  seedBoth(5);
  for (const Row& r : rows) {
    g_logged.clear();
    double v = nu::RandDec(r.max, r.digits);
    twin.next();
    EXPECT_EQ(0.0, v) << r.max << " digits " << r.digits;
    EXPECT_EQ(r.logs ? 1u : 0u, g_logged.size()) << r.max << " digits " << r.digits;
  }
  // Every row above consumed exactly one output.
  EXPECT_EQ(int(twinDraw(77)), nu::Rand(77));
}

// scale * max here is 1e14, far past 32 bits; the bound requires results no higher than a count of
// INT_MAX allows, not a value from a wrapped count.
TEST_F(Random, RandDecHugeMaxIsBoundedNotWrapped) {
  nu::SeedRandomGenerator(6);
  for (int i = 0; i < 100; ++i) {
    double v = nu::RandDec(1e12, 2);
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 2147483646.0 / 100.0);
  }
  EXPECT_TRUE(g_logged.empty());
}

// The RandDec mapping over the width max - min, shifted by min: for -5..5 at one digit the count
// is 101, giving -5.0 to 5.0 in tenths.
TEST_F(Random, RandDecRangeRows) {
  struct Row {
    double min, max;
    int digits;
  } const rows[] = {{1.0, 2.0, 2}, {-5.0, 5.0, 1}, {10.0, 10.5, 3}};
  seedBoth(31337);
  for (const Row& r : rows) {
    for (int i = 0; i < 20; ++i) {
      double scale = std::pow(10.0, r.digits);
      uint64_t count = uint64_t(scale * (r.max - r.min) + 1.0);
      double want = double(twinDraw(count)) / scale + r.min;
      EXPECT_EQ(want, nu::RandDecRange(r.min, r.max, r.digits));
    }
  }
}

// Swapped bounds must replay the same sequence, and equal bounds must return that bound for every
// digit count.
TEST_F(Random, RandDecRangeSwappedAndEqualBounds) {
  std::vector<double> forward, backward;
  nu::SeedRandomGenerator(77);
  for (int i = 0; i < 50; ++i)
    forward.push_back(nu::RandDecRange(1.0, 2.0, 2));
  nu::SeedRandomGenerator(77);
  for (int i = 0; i < 50; ++i)
    backward.push_back(nu::RandDecRange(2.0, 1.0, 2));
  EXPECT_EQ(forward, backward);

  const double sames[] = {0.0, 3.25, -7.5};
  for (double m : sames)
    for (int d = 0; d < 4; ++d)
      EXPECT_EQ(m, nu::RandDecRange(m, m, d)) << m << " digits " << d;
  EXPECT_TRUE(g_logged.empty());
}

// The same seed must reproduce 2800 mixed draws exactly, and the next seed must change them.
TEST_F(Random, SameSeedReplaysMixedSequence) {
  auto run = [] {
    std::vector<double> v;
    for (int i = 0; i < 700; ++i) { // crosses a state refill
      v.push_back(nu::Rand(10));
      v.push_back(nu::RandRange(-50, 50));
      v.push_back(nu::RandDec(3.0, 2));
      v.push_back(nu::RandDecRange(-1.0, 1.0, 3));
    }
    return v;
  };
  nu::SeedRandomGenerator(123456789u);
  std::vector<double> first = run();
  nu::SeedRandomGenerator(123456789u);
  EXPECT_EQ(first, run());
  nu::SeedRandomGenerator(123456790u);
  EXPECT_NE(first, run());
}

// Each result must be the twin's next output times 2^-32, so it lies in [0, 1); the listed words
// are the first outputs expected for seed 1234.
TEST_F(Random, UniformIsOutputTimesTwoToMinus32) {
  seedBoth(1234);
  const uint32_t published[] = {3440181298u, 1564997079u, 1510669302u, 2930277156u};
  for (uint32_t out : published)
    EXPECT_EQ(std::ldexp(double(out), -32), nu::NextUniform());
}

} // namespace
