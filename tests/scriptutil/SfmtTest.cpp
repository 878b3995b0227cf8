#include "script/util/Sfmt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using norvi::util::Sfmt19937;

namespace {

struct OutputRow {
  uint32_t seed;
  std::vector<uint32_t> first; // the first outputs after seeding
};

// The first rows are SFMT-19937's published reference outputs; seed 2 is one
// whose initial state fails the period check (its state is corrected).
const OutputRow FIRST_OUTPUTS[] = {
    {1234, {3440181298u, 1564997079u, 1510669302u, 2930277156u}},
    {4321,
     {4079384732u, 3940604218u, 1973847306u, 1909546248u, 2527854230u, 527428995u, 159886376u,
      4283446961u}},
    {2, {1198893606u, 2248571057u, 25443231u}},
};

TEST(Sfmt, FirstOutputsMatchReference) {
  for (const OutputRow& row : FIRST_OUTPUTS) {
    SCOPED_TRACE(testing::Message() << "seed " << row.seed);
    Sfmt19937 gen(row.seed);
    for (size_t i = 0; i < row.first.size(); ++i)
      EXPECT_EQ(row.first[i], gen.next()) << "output " << i;
  }
}

// Outputs across the refill of the 624-word state, from a separate model of
// the algorithm written with 128-bit integers.
TEST(Sfmt, OutputsAcrossStateRefills) {
  struct {
    int index;
    uint32_t value;
  } const rows[] = {
      {622, 1214133513u}, {623, 2570786021u}, {624, 3899704621u}, {625, 1633861986u},
      {1247, 2107554388u}, {1248, 3886048969u}, {5000, 503510432u},
  };
  Sfmt19937 gen(1234);
  int index = 0;
  for (const auto& row : rows) {
    uint32_t v = 0;
    while (index <= row.index) {
      v = gen.next();
      ++index;
    }
    EXPECT_EQ(row.value, v) << "output " << row.index;
  }
}

// Parity of the state's first four words against SFMT-19937's parity
// vector: odd means the state already lies on the full period.
int parityOf(const uint32_t w[4]) {
  const uint32_t parity[4] = {0x00000001u, 0, 0, 0x13c9e684u};
  uint32_t x = 0;
  for (int i = 0; i < 4; ++i)
    x ^= w[i] & parity[i];
  return __builtin_popcount(x) & 1;
}

TEST(Sfmt, PeriodCertificationFlipsLowestParityBitOnlyWhenNeeded) {
  int corrected = 0, untouched = 0;
  for (uint32_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // The plain initialisation, computed here from its recurrence.
    uint32_t init[4] = {seed};
    for (uint32_t i = 1; i < 4; ++i)
      init[i] = 1812433253u * (init[i - 1] ^ (init[i - 1] >> 30)) + i;
    bool needsFix = parityOf(init) == 0;

    Sfmt19937 gen(seed);
    const auto& st = gen.state();
    EXPECT_EQ(needsFix ? (seed ^ 1u) : seed, st[0]); // bit 0 is the first parity bit
    EXPECT_EQ(init[1], st[1]);
    EXPECT_EQ(init[2], st[2]);
    EXPECT_EQ(init[3], st[3]);
    uint32_t now[4] = {st[0], st[1], st[2], st[3]};
    EXPECT_EQ(1, parityOf(now));
    (needsFix ? corrected : untouched)++;
  }
  // The seeds cover both branches.
  EXPECT_GT(corrected, 0);
  EXPECT_GT(untouched, 0);
}

TEST(Sfmt, SameSeedReplaysAndReseedRestarts) {
  Sfmt19937 a(987654321u);
  std::vector<uint32_t> first;
  for (int i = 0; i < 1500; ++i)
    first.push_back(a.next());

  // Re-seeding in the middle of a block starts over, not where it was.
  Sfmt19937 b(987654321u);
  for (int i = 0; i < 17; ++i)
    b.next();
  b.seed(987654321u);
  for (int i = 0; i < 1500; ++i)
    ASSERT_EQ(first[i], b.next()) << "output " << i;

  Sfmt19937 c(987654322u);
  int same = 0;
  for (int i = 0; i < 1500; ++i)
    same += c.next() == first[i];
  EXPECT_LT(same, 3);
}

} // namespace
