#include "script/util/Random.h"

#include "script/util/Sfmt.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace norvi::util {

namespace {

// Process-wide on purpose: one sequence across environments and games is
// what makes a replay's seed reproduce its draws.
Sfmt19937 g_generator;
RandomLogFn g_log = nullptr;

constexpr double TWO_POW_MINUS_32 = 2.3283064365386963e-10;

void logBadCount() {
  if (g_log)
    g_log(RAND_COUNT_MESSAGE);
}

// u * count truncated: 0 .. count-1. u * count stays below count in double
// for every 32-bit count, so the truncation never reaches count itself.
uint32_t drawBelow(uint32_t count) {
  return uint32_t(NextUniform() * double(count));
}

// S = 10^digits, digits clamped so that S stays a positive 32-bit power.
double decimalScale(int digits) {
  if (digits < 0)
    digits = 0;
  if (digits > 9)
    digits = 9;
  double s = 1.0;
  for (int i = 0; i < digits; ++i)
    s *= 10.0;
  return s;
}

// trunc(x) as an int count, bounded instead of wrapping: huge spans draw over
// the largest count, and NaN or negatives end as a count of 0 or less.
int boundedCount(double x) {
  if (std::isnan(x))
    return 0;
  if (x >= 2147483647.0)
    return std::numeric_limits<int>::max();
  if (x <= -2147483648.0)
    return std::numeric_limits<int>::min();
  return int(x);
}

} // namespace

void SetRandomLog(RandomLogFn log) { g_log = log; }

void SeedRandomGenerator(uint32_t seed) { g_generator.seed(seed); }

double NextUniform() { return double(g_generator.next()) * TWO_POW_MINUS_32; }

int Rand(int n) {
  if (n <= 0) {
    logBadCount();
    n = 1; // still draws, so a bad argument consumes one output too
  }
  return int(drawBelow(uint32_t(n)));
}

int RandRange(int low, int high) {
  if (low > high) {
    int t = low;
    low = high;
    high = t;
  }
  uint32_t count = uint32_t(high) - uint32_t(low) + 1u;
  if (count == 0) { // the whole int range: 2^32 values do not fit the count
    logBadCount();
    count = 1;
  }
  return int(uint32_t(low) + drawBelow(count));
}

double RandDec(double max, int digits) {
  double scale = decimalScale(digits);
  int count = boundedCount(scale * max + 1.0);
  return Rand(count) / scale;
}

double RandDecRange(double min, double max, int digits) {
  if (max < min) {
    double t = min;
    min = max;
    max = t;
  }
  return RandDec(max - min, digits) + min;
}

} // namespace norvi::util
