#pragma once

// SFMT-19937, the SIMD-oriented Fast Mersenne Twister (period 2^19937 - 1),
// in plain 32-bit arithmetic. Only the two operations the random-number
// library needs: seeding with one 32-bit integer and taking the next 32-bit
// output. Not thread-safe; the caller owns the thread discipline.

#include <array>
#include <cstdint>

namespace norvi::util {

class Sfmt19937 {
public:
  static constexpr int STATE_WORDS = 624; // 156 blocks of 128 bits

  explicit Sfmt19937(uint32_t value = 5489) { seed(value); }

  // The standard single-seed initialisation followed by the period
  // certification; the next output is the first of a fresh block.
  void seed(uint32_t value);

  uint32_t next();

  // The raw state, as little-endian 32-bit words; for tests.
  const std::array<uint32_t, STATE_WORDS>& state() const { return m_state; }

private:
  void certifyPeriod();
  void generateAll();

  std::array<uint32_t, STATE_WORDS> m_state;
  int m_index = STATE_WORDS; // next word to hand out; STATE_WORDS = refill first
};

} // namespace norvi::util
