// The bytes of "save.dat": boost.serialization's binary archive of the game
// map as a 32-bit little-endian program with archive library version 5
// wrote it, and the text-mode form in which it stands on disk.
//
// boost 1.74 on LP64 writes 8-byte sizes, a newer library version and byte
// vectors without their item version, and its reader refuses a 4-byte
// long, so the layout is coded here by hand, byte for byte as boost's own
// reader takes library version 5 (basic_binary_iarchive.hpp). All
// integers are little-endian; u8/u32 = 1/4 bytes:
//
//   header   u32 22, "serialization::archive"     std::string, 32-bit size_t
//            u8 5                                 library version (one byte
//                                                 up to version 5)
//            u8 4, 4, 4, 8                        sizeof int, long, float, double
//            u32 1                                byte order
//   map      u8 0 tracking, u8 0 class version    class info of std::map
//            u32 count, u32 item version 0        collection size and item
//                                                 version, unsigned int in v5
//   entries  in key order:
//            [first entry only] u8 0, u8 0        class info of std::pair
//            u32 length, name bytes               the key
//            [first entry only] u8 0, u8 0        class info of game::info
//            u8 cleared (0 or 1)
//            u32 count, u32 item version 0,       the byte vector: no class
//            count bytes                          info (a collection of a
//                                                 primitive), item version
//                                                 only in library 4 and 5
//
// Nothing is tracked (no object is saved through a pointer), so no object
// ids follow the class info; a file that says otherwise is refused. Class
// versions are written as 0 and, as boost 1.74 does, not checked on read.
//
// Threads: none of its own; pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "launcher/GameInfo.h"

namespace game {

// The most bytes one game may keep: half of the 64 MiB that a script
// string (and so the stream "Load" returns) can hold. "Save" refuses more;
// a file that holds more is refused whole as damaged.
inline constexpr size_t kMaxGameDataBytes = size_t(32) << 20;

// The archive of `map` (before the text-mode expansion).
std::string EncodeInfos(const InfoMap& map);

// The size of ExpandLineFeeds(EncodeInfos(map)), the file as it would
// stand on disk, without building it.
size_t StoredSize(const InfoMap& map);

// Decodes an archive into `out` (replacing its content) and returns true.
// A damaged archive returns false with a short ASCII reason and leaves
// `out` untouched. Every count and length is checked against the bytes
// left before anything is allocated for it, and a game's bytes against
// kMaxGameDataBytes.
bool DecodeInfos(std::string_view bytes, InfoMap& out, std::string& reason);

// Text mode as the original runtime wrote and read the file: every 0x0A is
// stored as 0x0D 0x0A; reading turns each 0x0D 0x0A back into 0x0A,
// scanning from the front, and keeps a lone 0x0D. 0x1A is an ordinary byte.
std::string ExpandLineFeeds(std::string_view bytes);
std::string CollapseLineFeeds(std::string_view bytes);

}  // namespace game
