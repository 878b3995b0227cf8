/*
 * Maps D3D pixel formats to the GL upload parameters in the table below and converts single pixels
 * between each format's packed memory layout and 0xAARRGGBB. toArgb and fromArgb are inverses
 * except for the low bits fromArgb drops, and allOpaque uses toArgb to test a whole picture's
 * alpha.
 */
#include "platform/gfx/Formats.h"

#include <epoxy/gl.h>

#include <cstring>

namespace plat::gfx {

namespace {

// Each packed type is read in host order (little-endian), which is how D3D
// lays its pixels out in memory.
const FormatInfo FORMATS[] = {
    {D3DFMT_A8R8G8B8, 4, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, true, false},
    {D3DFMT_X8R8G8B8, 4, GL_RGB8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, false, false},
    {D3DFMT_R5G6B5, 2, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, false, false},
    {D3DFMT_A1R5G5B5, 2, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, true, false},
    {D3DFMT_X1R5G5B5, 2, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, false, true},
    {D3DFMT_A4R4G4B4, 2, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, true, false},
    {D3DFMT_X4R4G4B4, 2, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, false, true},
};

// Repeats the top bits in the low ones so the range fills 0..255: 31 gives 248 | 7 = 255, and 0
// stays 0.
std::uint32_t widen5(std::uint32_t v) { return (v << 3) | (v >> 2); }
// The same for six bits: 63 gives 252 | 3 = 255.
std::uint32_t widen6(std::uint32_t v) { return (v << 2) | (v >> 4); }

}  // namespace

// A linear search of the table; any format not listed gives null.
const FormatInfo* formatInfo(D3DFORMAT format) {
  for (const FormatInfo& f : FORMATS)
    if (f.format == format) return &f;
  return nullptr;
}

// The 32-bit formats are already 0xAARRGGBB as a host-order word. The 16-bit ones are widened
// channel by channel, and an unlisted format reads 0.
std::uint32_t toArgb(D3DFORMAT format, const std::uint8_t* p) {
  std::uint32_t v32;
  std::uint16_t v;
  switch (format) {
    case D3DFMT_A8R8G8B8:
      std::memcpy(&v32, p, 4);
      return v32;
    case D3DFMT_X8R8G8B8:
      std::memcpy(&v32, p, 4);
      return v32 | 0xFF000000u;
    default:
      break;
  }
  std::memcpy(&v, p, 2);
  std::uint32_t a = 0xFF, r, g, b;
  switch (format) {
    case D3DFMT_R5G6B5:
      r = widen5(v >> 11);
      g = widen6((v >> 5) & 0x3F);
      b = widen5(v & 0x1F);
      break;
    case D3DFMT_A1R5G5B5:
    case D3DFMT_X1R5G5B5:
      if (format == D3DFMT_A1R5G5B5) a = (v & 0x8000) ? 0xFF : 0;
      r = widen5((v >> 10) & 0x1F);
      g = widen5((v >> 5) & 0x1F);
      b = widen5(v & 0x1F);
      break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
      // Multiplying by 17 maps four bits onto eight exactly: 0xF gives 255 and 0x8 gives 136.
      if (format == D3DFMT_A4R4G4B4) a = (v >> 12) * 17;
      r = ((v >> 8) & 0xF) * 17;
      g = ((v >> 4) & 0xF) * 17;
      b = (v & 0xF) * 17;
      break;
    default:
      return 0;
  }
  return a << 24 | r << 16 | g << 8 | b;
}

// Truncates each channel to its width, so 0xFF red becomes 0x1F in five bits. The X formats keep
// the given alpha's top bits, and an unlisted format writes nothing.
void fromArgb(D3DFORMAT format, std::uint32_t argb, std::uint8_t* p) {
  std::uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  std::uint16_t v;
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      std::memcpy(p, &argb, 4);
      return;
    case D3DFMT_R5G6B5:
      v = static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
      break;
    case D3DFMT_A1R5G5B5:
    case D3DFMT_X1R5G5B5:
      v = static_cast<std::uint16_t>((a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
      break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
      v = static_cast<std::uint16_t>((a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4));
      break;
    default:
      return;
  }
  std::memcpy(p, &v, 2);
}

// An unlisted format is never opaque, a format without alpha always is, and an empty picture is.
bool allOpaque(D3DFORMAT format, const std::vector<std::uint8_t>& pixels) {
  const FormatInfo* fi = formatInfo(format);
  if (!fi) return false;
  if (!fi->hasAlpha) return true;
  const std::size_t n = pixels.size() / static_cast<std::size_t>(fi->bytes);
  // Byte 3 of each little-endian pixel is its alpha, so one AND across all of them replaces the
  // per-pixel conversion.
  if (format == D3DFMT_A8R8G8B8) {
    std::uint8_t all = 0xFF;
    for (std::size_t i = 0; i < n; ++i) all &= pixels[i * 4 + 3];
    return all == 0xFF;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (toArgb(format, pixels.data() + i * fi->bytes) >> 24 != 0xFF) return false;
  return true;
}

}  // namespace plat::gfx
