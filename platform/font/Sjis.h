// Shift-JIS character codes as the glyph functions take them: one byte, or
// (lead << 8) | trail for a double-byte character, read through CP932 (not
// iconv's "SHIFT_JIS", which turns 0x5C into the yen sign and misses the NEC
// and IBM extensions).
//
// Threads: any; each thread keeps its own converter.
#pragma once

#include <cstddef>

namespace platform::font {

// CP932 lead byte: the byte after it is a trail byte, also when it is 0x5C.
inline bool isSjisLeadByte(unsigned c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// The Unicode scalar of a code; false for a lone lead byte, a code above
// 0xFFFF, a lead that is not one or a pair CP932 does not map.
bool sjisCodeToUnicode(unsigned code, char32_t& out);

// Converts `length` bytes of Shift-JIS text to NUL-terminated UTF-8 in
// `out`; false when the text is not CP932 or does not fit. Allocates
// nothing once the thread has converted before.
bool sjisToUtf8(const char* sjis, size_t length, char* out, size_t size);

}  // namespace platform::font
