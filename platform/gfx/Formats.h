// Pixel formats: their D3D byte layouts, the GL formats that hold them
// unchanged, and conversion to and from 0xAARRGGBB.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gfx/Types.h"

namespace plat::gfx {

struct FormatInfo {
  D3DFORMAT format;
  int bytes;             // per pixel
  unsigned internal;     // GL internal format
  unsigned glFormat;     // upload and read-back format ...
  unsigned glType;       // ... and type, giving the D3D layout byte for byte
  bool hasAlpha;         // false: alpha samples as 1
  bool needsSwizzle;     // GL stores an alpha that must read as 1
};

// Null for a format the device does not handle.
const FormatInfo* formatInfo(D3DFORMAT format);

// One pixel of the format (at p) as 0xAARRGGBB, and back. Formats without
// alpha read 0xFF; narrow channels are widened by bit replication and
// narrowed by truncation.
std::uint32_t toArgb(D3DFORMAT format, const std::uint8_t* p);
void fromArgb(D3DFORMAT format, std::uint32_t argb, std::uint8_t* p);

// Whether every pixel of a picture in format's layout has alpha 0xFF.
bool allOpaque(D3DFORMAT format, const std::vector<std::uint8_t>& pixels);

}  // namespace plat::gfx
