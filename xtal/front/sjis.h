// Shift-JIS character model, shared by the lexer and the runtime's String.
//
// A byte in 0x81-0x9F or 0xE0-0xFC leads a two-byte character when the next
// byte is a trail byte (0x40-0x7E, 0x80-0xFC); every other byte, including
// half-width kana 0xA1-0xDF, is one character. A lead byte without a valid
// trail (or at the end) counts as one character, so malformed text never
// swallows a following quote or reads past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xtal::sjis {

inline bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool is_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Bytes taken by the character starting at p (1 or 2); p < end.
inline size_t char_size(const char* p, const char* end) {
  if (is_lead(static_cast<uint8_t>(*p)) && p + 1 < end && is_trail(static_cast<uint8_t>(p[1]))) return 2;
  return 1;
}
inline size_t char_size(std::string_view s, size_t pos) {
  return char_size(s.data() + pos, s.data() + s.size());
}

// Number of characters.
size_t length(std::string_view s);

// True if s is exactly one character.
bool is_single_char(std::string_view s);

// Code of the first character: the byte, or lead<<8 | trail. 0 for "".
uint32_t char_code(std::string_view s);

// Bytes of a character code (inverse of char_code).
std::string encode(uint32_t code);

// Compares the first characters by code (-1, 0, 1); "" sorts first.
int compare_char(std::string_view a, std::string_view b);

// The code after `code` in Shift-JIS order, skipping codes that are not
// characters (0x7F trail, 0xFD-0xFF, lone lead bytes); 0 past the last one.
uint32_t next_code(uint32_t code);

// Walks a string character by character:
//   for (CharIter it(s); !it.done(); it.next()) use(it.current());
class CharIter {
public:
  explicit CharIter(std::string_view s) : s_(s) { size_ = s_.empty() ? 0 : char_size(s_, 0); }
  bool done() const { return pos_ >= s_.size(); }
  std::string_view current() const { return s_.substr(pos_, size_); }
  size_t position() const { return pos_; }
  void next() {
    pos_ += size_;
    size_ = done() ? 0 : char_size(s_, pos_);
  }

private:
  std::string_view s_;
  size_t pos_ = 0;
  size_t size_ = 0;
};

}  // namespace xtal::sjis
