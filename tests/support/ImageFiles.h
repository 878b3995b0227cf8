// Image files as tests and fuzz seeds write them byte by byte: PNG chunks
// (and PNG files damaged the ways that once hung the loader), DDS files of
// any pixel format, PFM and flat Radiance HDR files.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace norvitest {

inline void PutLe16(std::string& out, uint32_t v) { out += {char(v), char(v >> 8)}; }
inline void PutBe16(std::string& out, uint32_t v) { out += {char(v >> 8), char(v)}; }
inline void PutLe32(std::string& out, uint32_t v) { out += {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
inline void PutBe32(std::string& out, uint32_t v) { out += {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// ---- PNG ----------------------------------------------------------------------

inline uint32_t PngCrc(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A whole chunk: length, type, data, checksum.
inline std::string PngChunk(const std::string& type, const std::string& data) {
  std::string out;
  PutBe32(out, uint32_t(data.size()));
  out += type + data;
  PutBe32(out, PngCrc(type + data));
  return out;
}

// Where the first chunk of `type` starts (its length field), or npos.
inline size_t FindPngChunk(const std::string& png, const std::string& type) {
  for (size_t at = 8; at + 8 <= png.size();) {
    const auto length = uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                         uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
    if (png.compare(at + 4, 4, type) == 0) return at;
    at += 12 + size_t{length};
  }
  return std::string::npos;
}

// The signature and the header chunk of a PNG (the first 33 bytes).
inline std::string PngHead(const std::string& png) { return png.substr(0, 33); }

// Damaged copies of a real PNG (one with gAMA, cHRM, bKGD and tIME chunks
// before its data), each of a kind that once kept libpng reading the end
// of the file for ever: an ancillary chunk ending at the end of the file,
// or one whose length runs past it.
struct DamagedPng {
  const char* name;
  std::string bytes;
};
inline std::vector<DamagedPng> DamagedPngs(const std::string& png, const std::string& interlaced) {
  std::vector<DamagedPng> out;
  const size_t chrm = FindPngChunk(png, "cHRM");
  out.push_back({"cut-chrm.png", png.substr(0, chrm + 20)});
  const std::string text = PngChunk("tEXt", std::string("Comment\0a note on the picture", 29));
  out.push_back({"cut-text.png", PngHead(png) + text.substr(0, 20)});
  std::string longer = png.substr(0, chrm + 8 + 32 + 4);
  longer[chrm + 1] = '\x10';  // 1 MiB and 32 bytes
  out.push_back({"long-chrm.png", longer});
  out.push_back({"cut-interlaced.png", interlaced.substr(0, FindPngChunk(interlaced, "bKGD") + 10)});
  std::string changed = interlaced;
  changed[FindPngChunk(interlaced, "tIME") + 3] = '\xFF';  // 255 bytes, past the end
  out.push_back({"changed-interlaced.png", changed});
  return out;
}

// ---- DDS ----------------------------------------------------------------------

// The header's pixel format: flags (0x40 RGB, 0x1 alpha pixels, 0x2 alpha
// only, 0x20000 luminance, 0x4 four-character code), the code, bits a
// pixel and the channel masks.
struct DdsPixelFormat {
  uint32_t flags, fourCC, bits, red, green, blue, alpha;
};

inline constexpr DdsPixelFormat kDdsA8R8G8B8{0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
inline constexpr DdsPixelFormat kDdsX8R8G8B8{0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
inline constexpr DdsPixelFormat kDdsR8G8B8{0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0};
inline constexpr DdsPixelFormat kDdsR5G6B5{0x40, 0, 16, 0xF800, 0x07E0, 0x001F, 0};
inline constexpr DdsPixelFormat kDdsX1R5G5B5{0x40, 0, 16, 0x7C00, 0x03E0, 0x001F, 0};
inline constexpr DdsPixelFormat kDdsA1R5G5B5{0x41, 0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000};
inline constexpr DdsPixelFormat kDdsA4R4G4B4{0x41, 0, 16, 0x0F00, 0x00F0, 0x000F, 0xF000};
inline constexpr DdsPixelFormat kDdsL8{0x20000, 0, 8, 0xFF, 0, 0, 0};
inline constexpr DdsPixelFormat kDdsA8L8{0x20001, 0, 16, 0xFF, 0, 0, 0xFF00};
inline constexpr DdsPixelFormat kDdsA8{0x2, 0, 8, 0, 0, 0, 0xFF};

inline constexpr uint32_t DdsFourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}
inline DdsPixelFormat DdsCompressed(const char (&code)[5]) { return {0x4, DdsFourCC(code), 0, 0, 0, 0, 0}; }

struct DdsLayout {
  uint32_t flags = 0x1007;  // caps, height, width, pixel format
  uint32_t pitchOrLinearSize = 0;
  uint32_t mipLevels = 0;
  uint32_t caps2 = 0;  // 0xFE00 a full cube map, 0x200000 a volume
  uint32_t depth = 0;
  uint32_t headerSize = 124, formatSize = 32;
};

// "DDS ", the header, then `data` as it is.
inline std::string Dds(uint32_t width, uint32_t height, const DdsPixelFormat& f, const std::string& data,
                       const DdsLayout& layout = {}) {
  std::string out = "DDS ";
  PutLe32(out, layout.headerSize);
  PutLe32(out, layout.flags);
  PutLe32(out, height);
  PutLe32(out, width);
  PutLe32(out, layout.pitchOrLinearSize);
  PutLe32(out, layout.depth);
  PutLe32(out, layout.mipLevels);
  out.append(44, '\0');
  PutLe32(out, layout.formatSize);
  for (uint32_t v : {f.flags, f.fourCC, f.bits, f.red, f.green, f.blue, f.alpha}) PutLe32(out, v);
  PutLe32(out, 0x1000 | (layout.mipLevels > 1 ? 0x400008u : 0u) | (layout.caps2 ? 0x8u : 0u));
  PutLe32(out, layout.caps2);
  out.append(12, '\0');
  return out + data;
}

// Pixels of `bytes` bytes each, little-endian, row by row.
inline std::string DdsPixels(const std::vector<uint32_t>& values, int bytes) {
  std::string out;
  for (uint32_t v : values)
    for (int k = 0; k < bytes; ++k) out += char(v >> (8 * k));
  return out;
}

// A DXT colour block: two R5G6B5 colours and the 16 two-bit indices, row
// by row.
inline std::string DxtColours(uint32_t c0, uint32_t c1, const int (&indices)[16]) {
  std::string out;
  PutLe16(out, c0);
  PutLe16(out, c1);
  uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= uint32_t(indices[i] & 3) << (2 * i);
  PutLe32(out, bits);
  return out;
}

// DXT3's alpha: 16 four-bit values, row by row.
inline std::string DxtExplicitAlpha(const int (&alphas)[16]) {
  std::string out(8, '\0');
  for (int i = 0; i < 16; ++i) out[i / 2] = char(uint8_t(out[i / 2]) | (alphas[i] & 15) << (4 * (i & 1)));
  return out;
}

// DXT5's alpha: two alphas and 16 three-bit indices, row by row.
inline std::string DxtInterpolatedAlpha(uint32_t a0, uint32_t a1, const int (&indices)[16]) {
  std::string out{char(a0), char(a1)};
  uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= uint64_t(indices[i] & 7) << (3 * i);
  for (int k = 0; k < 6; ++k) out += char(bits >> (8 * k));
  return out;
}

// ---- Floating-point pictures ------------------------------------------------------

// A PFM: values row by row from the top (written bottom row first, as the
// format has them), one a pixel for grey, three for colour.
inline std::string Pfm(uint32_t width, uint32_t height, bool colour, bool littleEndian,
                       const std::vector<float>& values) {
  std::string out = std::string(colour ? "PF" : "Pf") + "\n" + std::to_string(width) + " " +
                    std::to_string(height) + "\n" + (littleEndian ? "-1.0" : "1.0") + "\n";
  const size_t perRow = size_t{width} * (colour ? 3 : 1);
  for (uint32_t y = height; y-- > 0;)
    for (size_t i = 0; i < perRow; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &values[y * perRow + i], 4);
      if (littleEndian)
        PutLe32(out, bits);
      else
        PutBe32(out, bits);
    }
  return out;
}

// A Radiance RGBE pixel of three linear values, as Radiance's writer
// makes it.
inline std::string Rgbe(float r, float g, float b) {
  const float most = std::fmax(r, std::fmax(g, b));
  if (most < 1e-32f) return std::string(4, '\0');
  int exponent;
  const float scale = std::frexp(most, &exponent) * 256.0f / most;
  return {char(uint8_t(r * scale)), char(uint8_t(g * scale)), char(uint8_t(b * scale)), char(exponent + 128)};
}

// A flat (not run-length coded) Radiance file; `resolution` as "-Y h +X w".
inline std::string FlatHdr(const std::string& resolution, const std::vector<std::string>& pixels) {
  std::string out = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\n\n" + resolution + "\n";
  for (const std::string& p : pixels) out += p;
  return out;
}

}  // namespace norvitest
