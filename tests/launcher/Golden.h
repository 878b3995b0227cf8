// Expected "save.dat" bytes spelt out from the archive layout of a 32-bit
// program with boost's archive library version 5, independent of the
// encoder under test.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace golden {

inline std::string U8(uint8_t v) { return std::string(1, static_cast<char>(v)); }

inline std::string U32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

inline std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// 0x16 = 22 signature bytes, library version 5, sizeof int/long/float/
// double, then the int 1.
inline const std::string kHeader = std::string("\x16\x00\x00\x00", 4) + "serialization::archive" +
                                   "\x05" + "\x04\x04\x04\x08" + std::string("\x01\x00\x00\x00", 4);

// Class info: tracking off, version 0.
inline const std::string kClassInfo = std::string("\x00\x00", 2);

struct Entry {
  std::string name;
  bool cleared;
  std::vector<uint8_t> data;
};

inline bool operator==(const Entry& a, const Entry& b) {
  return a.name == b.name && a.cleared == b.cleared && a.data == b.data;
}

inline void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{\"" << e.name << "\", " << e.cleared << ", " << e.data.size() << " bytes}";
}

// The archive of a map whose entries are given in key order.
inline std::string Archive(const std::vector<Entry>& entries) {
  std::string s = kHeader + kClassInfo + U32(static_cast<uint32_t>(entries.size())) + U32(0);
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (i == 0) s += kClassInfo;  // the pair
    s += U32(static_cast<uint32_t>(e.name.size())) + e.name;
    if (i == 0) s += kClassInfo;  // the record
    s += U8(e.cleared ? 1 : 0) + U32(static_cast<uint32_t>(e.data.size())) + U32(0) + Bytes(e.data);
  }
  return s;
}

}  // namespace golden
