#pragma once

// Channels of a colour held in one integer, 0xAARRGGBB. A negative script
// integer arrives as its 32-bit pattern.

#include <cstdint>

namespace norvi::util {

constexpr uint32_t GetAlpha(uint32_t argb) { return argb >> 24; }
constexpr uint32_t GetRed(uint32_t argb) { return (argb & 0xFF0000u) >> 16; }
constexpr uint32_t GetGreen(uint32_t argb) { return (argb & 0xFF00u) >> 8; }
constexpr uint32_t GetBlue(uint32_t argb) { return argb & 0xFFu; }

// A 16-bit ARGB4444 texel (alpha in bits 12-15) for the string textures:
// each channel keeps its top four bits, truncated, not rounded.
constexpr uint32_t ConvertToARGB4444(uint32_t argb) {
  uint32_t a = (GetAlpha(argb) & 0xF0u) >> 4;
  uint32_t r = (GetRed(argb) & 0xF0u) >> 4;
  uint32_t g = (GetGreen(argb) & 0xF0u) >> 4;
  uint32_t b = (GetBlue(argb) & 0xF0u) >> 4;
  return (a << 12) | (r << 8) | (g << 4) | b;
}

} // namespace norvi::util
