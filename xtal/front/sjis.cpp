/*
 * Implements the Shift-JIS helpers on top of char_size: each steps by the one or two bytes a
 * character takes, and next_code walks codes in order.
 */
#include "xtal/front/sjis.h"

namespace xtal::sjis {

size_t length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += char_size(s, i)) ++n;
  return n;
}

bool is_single_char(std::string_view s) { return !s.empty() && char_size(s, 0) == s.size(); }

uint32_t char_code(std::string_view s) {
  if (s.empty()) return 0;
  // Two-byte characters pack lead and trail, so bytes 0x82 0xA0 give 0x82A0.
  if (char_size(s, 0) == 2) return (uint32_t(uint8_t(s[0])) << 8) | uint8_t(s[1]);
  return uint8_t(s[0]);
}

std::string encode(uint32_t code) {
  std::string out;
  // High byte first, so encode(0x82A0) gives 0x82 then 0xA0.
  if (code > 0xFF) out.push_back(char(code >> 8));
  out.push_back(char(code & 0xFF));
  return out;
}

int compare_char(std::string_view a, std::string_view b) {
  // Two empty strings compare equal and sort below any character.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  uint32_t x = char_code(a), y = char_code(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

uint32_t next_code(uint32_t code) {
  if (code < 0xFF) {
    uint32_t c = code + 1;
    while (c <= 0xFF && (is_lead(uint8_t(c)) || c >= 0xFD)) ++c;  // lone lead bytes are not characters
    if (c <= 0xFF) return c;
    return 0x8140;  // after the single bytes come the double-byte ones
  }
  uint32_t lead = code >> 8, trail = (code & 0xFF) + 1;
  for (;;) {
    if (trail > 0xFC) {
      ++lead;
      trail = 0x40;
      // Bytes 0xA0-0xDF never lead, so lead 0x9F is followed by 0xE0.
      if (lead == 0xA0) lead = 0xE0;
      if (lead > 0xFC) return 0;
    }
    // is_trail skips 0x7F, so trail 0x7E is followed by 0x80.
    if (is_trail(uint8_t(trail))) return (lead << 8) | trail;
    ++trail;
  }
}

}  // namespace xtal::sjis
