// The Shift-JIS edge. Engine and script text is Shift-JIS (code page 932);
// the system around us speaks UTF-8. Any thread may call these.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// CP932 lead byte: the byte after it is a trail byte, never a character of
// its own (0x5C after 0x83 is half of "ソ", not a backslash).
inline bool IsSjisLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Converts with iconv's "CP932" (not "SHIFT_JIS", which turns 0x5C into
// the yen sign). A byte that cannot be converted becomes U+FFFD.
std::string ToUtf8FromSjis(std::string_view sjis);
// The way back; a character CP932 lacks becomes "?".
std::string ToSjisFromUtf8(std::string_view utf8);

// Turns a Windows-style path from a script or the engine into one for this
// file system: '\' becomes '/' at single-byte positions only; when the
// result does not exist, each component is looked up case-insensitively
// (the first match in directory order wins). Names stay in the bytes they
// were given; the result is returned unchanged where no match is found.
std::string MapPath(std::string_view path);

}  // namespace platform
