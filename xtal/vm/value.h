// Script values: one 64-bit word. Heap references are the object's address
// (8-aligned, low bit clear); everything else is an immediate whose low byte
// is an odd tag and whose high 32 bits carry an Int or the bits of a Float.
// null < undefined < false sort below every truthy word, so truth is one compare.
#pragma once

#include <cstdint>
#include <cstring>

namespace xtal {

struct Obj;

enum : uint64_t {
  kTagNull = 1,
  kTagUndefined = 3,
  kTagFalse = 5,
  kTagTrue = 7,
  kTagInt = 9,
  kTagFloat = 11,
};

struct Value {
  uint64_t bits = kTagUndefined;

  static constexpr Value from_bits(uint64_t b) { Value v; v.bits = b; return v; }
  static constexpr Value null() { return from_bits(kTagNull); }
  static constexpr Value undefined() { return from_bits(kTagUndefined); }
  static constexpr Value boolean(bool b) { return from_bits(b ? kTagTrue : kTagFalse); }
  static constexpr Value integer(int32_t i) { return from_bits((uint64_t)(uint32_t)i << 32 | kTagInt); }
  static Value real(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return from_bits((uint64_t)u << 32 | kTagFloat);
  }
  static Value object(const Obj* o) { return from_bits((uint64_t)(uintptr_t)o); }

  bool is_obj() const { return (bits & 1) == 0; }
  bool is_null() const { return bits == kTagNull; }
  bool is_undefined() const { return bits == kTagUndefined; }
  bool is_bool() const { return bits == kTagTrue || bits == kTagFalse; }
  bool is_int() const { return (bits & 0xff) == kTagInt; }
  bool is_float() const { return (bits & 0xff) == kTagFloat; }
  bool is_number() const { return is_int() || is_float(); }
  bool truthy() const { return bits > kTagFalse; }

  int32_t i() const { return (int32_t)(uint32_t)(bits >> 32); }
  float f() const {
    uint32_t u = (uint32_t)(bits >> 32);
    float r;
    std::memcpy(&r, &u, 4);
    return r;
  }
  // Numeric value of an Int or Float as a float.
  float num() const { return is_int() ? (float)i() : f(); }
  Obj* o() const { return (Obj*)(uintptr_t)bits; }

  bool operator==(const Value& x) const { return bits == x.bits; }
  bool operator!=(const Value& x) const { return bits != x.bits; }
};

inline Value undef() { return Value::undefined(); }

}  // namespace xtal
