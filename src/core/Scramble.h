// The one-byte scramble shared by the data files of "SaveFile"/"LoadFile",
// the archive file and the plain form of the OAuth token file: every byte is
// combined by exclusive-or with the same mask (a 32-bit field carries it in
// each of its four bytes). It hides bytes from a casual look, nothing more.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint8_t kScrambleMask = 0x6B;

inline void ScrambleBytes(void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] ^= kScrambleMask;
}

// A little-endian 32-bit field read from four scrambled bytes.
inline std::uint32_t UnscrambleU32(const std::uint8_t* p) {
  return std::uint32_t(p[0] ^ kScrambleMask) | std::uint32_t(p[1] ^ kScrambleMask) << 8 |
         std::uint32_t(p[2] ^ kScrambleMask) << 16 | std::uint32_t(p[3] ^ kScrambleMask) << 24;
}
