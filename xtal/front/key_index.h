// Open-addressing index from 64-bit keys (interned symbols, constant bits)
// to 32-bit positions. One flat array, no node per entry: a compile of a
// generated file with hundreds of thousands of names stays a few probes and
// no allocation per name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xtal::front {

class KeyIndex {
public:
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  const uint32_t* find(uint64_t key) const {
    if (count_ == 0) return nullptr;
    size_t mask = slots_.size() - 1;
    for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.used == 0) return nullptr;
      if (s.key == key) return &s.value;
    }
  }

  // Adds key -> value unless the key is there already; returns the value
  // the key maps to afterwards.
  uint32_t insert(uint64_t key, uint32_t value) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    size_t mask = slots_.size() - 1;
    for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.used == 0) {
        s = Slot{key, value, 1};
        ++count_;
        return value;
      }
      if (s.key == key) return s.value;
    }
  }

  void reserve(size_t n) {
    size_t want = 16;
    while (want * 3 < n * 4) want *= 2;
    if (want > slots_.size()) rehash(want);
  }

private:
  struct Slot {
    uint64_t key;
    uint32_t value;
    uint32_t used;
  };

  static size_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return (size_t)x;
  }

  void grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }

  void rehash(size_t cap) {
    std::vector<Slot> old(cap, Slot{0, 0, 0});
    old.swap(slots_);
    size_t mask = cap - 1;
    for (const Slot& s : old) {
      if (s.used == 0) continue;
      size_t i = mix(s.key) & mask;
      while (slots_[i].used != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace xtal::front

namespace xtal::front {

// The same for keys that already sit in an array of the caller's: a slot
// holds only a position in that array (4 bytes instead of 16), and
// `key_of(position)` gives the key back when probing.
class PosIndex {
public:
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  template <class KeyOf> const uint32_t* find(uint64_t key, KeyOf key_of) const {
    if (count_ == 0) return nullptr;
    size_t mask = slots_.size() - 1;
    for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
      uint32_t s = slots_[i];
      if (s == 0) return nullptr;
      if (key_of(s - 1) == key) return &slots_[i];
    }
  }
  // Position of `key`, or UINT32_MAX.
  template <class KeyOf> uint32_t position(uint64_t key, KeyOf key_of) const {
    const uint32_t* s = find(key, key_of);
    return s ? *s - 1 : UINT32_MAX;
  }

  // Adds the entry at `pos` unless its key is there already; returns the
  // position the key maps to afterwards.
  template <class KeyOf> uint32_t insert(uint32_t pos, KeyOf key_of) {
    if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2, key_of);
    uint64_t key = key_of(pos);
    size_t mask = slots_.size() - 1;
    for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
      uint32_t s = slots_[i];
      if (s == 0) {
        slots_[i] = pos + 1;
        ++count_;
        return pos;
      }
      if (key_of(s - 1) == key) return s - 1;
    }
  }

  template <class KeyOf> void reserve(size_t n, KeyOf key_of) {
    size_t want = 16;
    while (want < n * 2) want *= 2;
    if (want > slots_.size()) rehash(want, key_of);
  }

private:
  static size_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return (size_t)x;
  }

  template <class KeyOf> void rehash(size_t cap, KeyOf key_of) {
    std::vector<uint32_t> old(cap, 0);
    old.swap(slots_);
    size_t mask = cap - 1;
    for (uint32_t s : old) {
      if (s == 0) continue;
      size_t i = mix(key_of(s - 1)) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<uint32_t> slots_;
  size_t count_ = 0;
};

}  // namespace xtal::front
