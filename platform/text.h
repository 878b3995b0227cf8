// The Shift-JIS edge. Engine and script text is Shift-JIS (code page 932);
// the system around us speaks UTF-8, and so do the names of files that a
// game's folder holds once unpacked. Any thread may call these.
#pragma once

#include <optional>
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
// file system. Every file the engine opens or creates goes through it.
// '\' becomes '/' at single-byte positions only; then, component by
// component, the first of these that exists is taken: the name as UTF-8,
// the name's own bytes (a folder unpacked without conversion), and a name
// in the folder that equals it ignoring letter case (compared as text, so
// a raw Shift-JIS entry matches too; the first match in directory order
// wins). A component found by none of them is given as UTF-8, so new files
// get UTF-8 names; a component that is not Shift-JIS keeps its bytes.
std::string MapPath(std::string_view path);

// The name that scripts and the log see for a name a folder listing gives:
// a UTF-8 name in Shift-JIS, a name already in Shift-JIS as it stands.
// Nothing for a name that cannot be written in Shift-JIS, or whose Shift-JIS
// form reads back as another name ("¥", which CP932 writes as a backslash).
// A name holding a backslash itself is given as it is: the game list
// refuses it as a game name.
std::optional<std::string> SjisNameOf(std::string_view diskName);

}  // namespace platform
