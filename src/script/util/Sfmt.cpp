#include "script/util/Sfmt.h"

namespace norvi::util {

namespace {

// The published SFMT-19937 parameter set
// (SFMT-19937:122-18-1-11-1:dfffffef-ddfecb7f-bffaffff-bffffff6).
constexpr int BLOCKS = 156;   // 128-bit words in the state
constexpr int POS1 = 122;     // distance to the middle term
constexpr int SL1 = 18;       // 32-bit left shift
constexpr int SL2 = 1;        // 128-bit left shift, in bytes
constexpr int SR1 = 11;       // 32-bit right shift
constexpr int SR2 = 1;        // 128-bit right shift, in bytes
constexpr uint32_t MSK[4] = {0xdfffffefu, 0xddfecb7fu, 0xbffaffffu, 0xbffffff6u};
constexpr uint32_t PARITY[4] = {0x00000001u, 0x00000000u, 0x00000000u, 0x13c9e684u};

// One 128-bit block: w[0] is the least significant word.
struct Block {
  uint32_t w[4];
};

Block load(const uint32_t* p) { return {{p[0], p[1], p[2], p[3]}}; }

void store(uint32_t* p, const Block& b) {
  for (int k = 0; k < 4; ++k)
    p[k] = b.w[k];
}

// The whole block as one 128-bit integer shifted left by `bytes` bytes.
Block shiftLeft128(const Block& in, int bytes) {
  uint64_t hi = (uint64_t(in.w[3]) << 32) | in.w[2];
  uint64_t lo = (uint64_t(in.w[1]) << 32) | in.w[0];
  const int s = bytes * 8;
  uint64_t outHi = (hi << s) | (lo >> (64 - s));
  uint64_t outLo = lo << s;
  return {{uint32_t(outLo), uint32_t(outLo >> 32), uint32_t(outHi), uint32_t(outHi >> 32)}};
}

Block shiftRight128(const Block& in, int bytes) {
  uint64_t hi = (uint64_t(in.w[3]) << 32) | in.w[2];
  uint64_t lo = (uint64_t(in.w[1]) << 32) | in.w[0];
  const int s = bytes * 8;
  uint64_t outLo = (lo >> s) | (hi << (64 - s));
  uint64_t outHi = hi >> s;
  return {{uint32_t(outLo), uint32_t(outLo >> 32), uint32_t(outHi), uint32_t(outHi >> 32)}};
}

// r = a ^ (a << SL2 bytes) ^ ((b >> SR1) & MSK) ^ (c >> SR2 bytes) ^ (d << SL1),
// where a is the block being replaced, b the one POS1 ahead, c and d the
// two blocks produced last.
Block recursion(const Block& a, const Block& b, const Block& c, const Block& d) {
  Block x = shiftLeft128(a, SL2);
  Block y = shiftRight128(c, SR2);
  Block r;
  for (int k = 0; k < 4; ++k)
    r.w[k] = a.w[k] ^ x.w[k] ^ ((b.w[k] >> SR1) & MSK[k]) ^ y.w[k] ^ (d.w[k] << SL1);
  return r;
}

} // namespace

void Sfmt19937::seed(uint32_t value) {
  m_state[0] = value;
  for (int i = 1; i < STATE_WORDS; ++i) {
    uint32_t prev = m_state[i - 1];
    m_state[i] = 1812433253u * (prev ^ (prev >> 30)) + uint32_t(i);
  }
  m_index = STATE_WORDS;
  certifyPeriod();
}

// The period is 2^19937 - 1 only if the state's inner product with the
// parity vector is odd; otherwise flip the lowest parity bit to make it so.
void Sfmt19937::certifyPeriod() {
  uint32_t inner = 0;
  for (int i = 0; i < 4; ++i)
    inner ^= m_state[i] & PARITY[i];
  for (int s = 16; s > 0; s >>= 1)
    inner ^= inner >> s;
  if (inner & 1)
    return;
  for (int i = 0; i < 4; ++i) {
    for (int bit = 0; bit < 32; ++bit) {
      uint32_t mask = 1u << bit;
      if (PARITY[i] & mask) {
        m_state[i] ^= mask;
        return;
      }
    }
  }
}

void Sfmt19937::generateAll() {
  uint32_t* s = m_state.data();
  Block c = load(s + 4 * (BLOCKS - 2));
  Block d = load(s + 4 * (BLOCKS - 1));
  for (int i = 0; i < BLOCKS; ++i) {
    // Past BLOCKS - POS1 the middle term wraps to blocks already renewed.
    int j = i + POS1 < BLOCKS ? i + POS1 : i + POS1 - BLOCKS;
    Block r = recursion(load(s + 4 * i), load(s + 4 * j), c, d);
    store(s + 4 * i, r);
    c = d;
    d = r;
  }
}

uint32_t Sfmt19937::next() {
  if (m_index >= STATE_WORDS) {
    generateAll();
    m_index = 0;
  }
  return m_state[m_index++];
}

} // namespace norvi::util
