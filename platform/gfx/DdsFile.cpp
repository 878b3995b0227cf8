// DDS files as Direct3D 9's helper reads them into a texture of one level:
// the first surface only (level 0 of the first face or slice; further
// levels, faces and slices are never read). The data that surface needs is
// checked against the file's length before anything is allocated, so a
// header that lies about its size, pitch or block count costs nothing.
#include <bit>

#include "platform/gfx/ImageDecoders.h"

namespace plat::gfx {

namespace {

constexpr std::uint32_t kPitchFlag = 0x8;  // DDSD_PITCH
constexpr std::uint32_t kAlphaPixels = 0x1, kAlphaOnly = 0x2, kFourCC = 0x4, kRgb = 0x40, kLuminance = 0x20000;

constexpr std::uint32_t fourCC(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
         std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// A channel mask must be one run of bits inside the pixel.
bool goodMask(std::uint32_t mask, std::uint32_t bits) {
  if (mask == 0) return true;
  if (bits < 32 && mask >> bits) return false;
  const std::uint32_t run = mask >> std::countr_zero(mask);
  return (run & (run + 1)) == 0;
}

// The channel's bits widened to 8 by replication, or narrowed to their top 8.
std::uint32_t channel(std::uint32_t pixel, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int width = std::popcount(mask);
  const std::uint32_t v = (pixel & mask) >> std::countr_zero(mask);
  if (width >= 8) return v >> (width - 8);
  std::uint32_t out = 0;
  int filled = 0;
  while (filled < 8) {
    out = out << width | v;
    filled += width;
  }
  return out >> (filled - 8);
}

std::uint32_t argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return a << 24 | r << 16 | g << 8 | b;
}

// The four colours of a DXT colour block; DXT1's second mode (first colour
// not above the second) has a half-way colour and transparent black.
void colourPalette(const std::uint8_t* block, bool dxt1, std::uint32_t palette[4]) {
  const std::uint32_t c0 = le16(block), c1 = le16(block + 2);
  std::uint32_t ch[2][3];
  for (int i = 0; i < 2; ++i) {
    const std::uint32_t c = i ? c1 : c0;
    ch[i][0] = channel(c, 0xF800);
    ch[i][1] = channel(c, 0x07E0);
    ch[i][2] = channel(c, 0x001F);
  }
  palette[0] = argb(255, ch[0][0], ch[0][1], ch[0][2]);
  palette[1] = argb(255, ch[1][0], ch[1][1], ch[1][2]);
  std::uint32_t m[2][3];
  for (int k = 0; k < 3; ++k) {
    if (!dxt1 || c0 > c1) {
      m[0][k] = (2 * ch[0][k] + ch[1][k] + 1) / 3;
      m[1][k] = (ch[0][k] + 2 * ch[1][k] + 1) / 3;
    } else {
      m[0][k] = (ch[0][k] + ch[1][k] + 1) / 2;
      m[1][k] = 0;
    }
  }
  palette[2] = argb(255, m[0][0], m[0][1], m[0][2]);
  palette[3] = (!dxt1 || c0 > c1) ? argb(255, m[1][0], m[1][1], m[1][2]) : 0;
}

// DXT5's alpha block: two alphas and six between them, or four between
// them with 0 and 255.
void alphaPalette(const std::uint8_t* block, std::uint32_t palette[8]) {
  const std::uint32_t a0 = block[0], a1 = block[1];
  palette[0] = a0;
  palette[1] = a1;
  if (a0 > a1) {
    for (std::uint32_t k = 1; k < 7; ++k) palette[k + 1] = ((7 - k) * a0 + k * a1 + 3) / 7;
  } else {
    for (std::uint32_t k = 1; k < 5; ++k) palette[k + 1] = ((5 - k) * a0 + k * a1 + 2) / 5;
    palette[6] = 0;
    palette[7] = 255;
  }
}

// Colours that were multiplied by their alpha (DXT2, DXT4) divided back,
// as a texture of straight alpha wants them.
std::uint32_t unpremultiply(std::uint32_t p) {
  const std::uint32_t a = p >> 24;
  if (a == 255) return p;
  if (a == 0) return 0;
  std::uint32_t out = a << 24;
  for (int shift : {16, 8, 0}) out |= std::min<std::uint32_t>(255, (((p >> shift) & 0xFF) * 255 + a / 2) / a) << shift;
  return out;
}

// One 4 x 4 block into the 16 pixels of `out` (row by row).
void decodeBlock(const DdsHeader& h, const std::uint8_t* block, std::uint32_t out[16]) {
  std::uint32_t colours[4];
  if (h.kind == DdsHeader::Dxt1) {
    colourPalette(block, true, colours);
    const std::uint32_t indices = le32(block + 4);
    for (int i = 0; i < 16; ++i) out[i] = colours[(indices >> (2 * i)) & 3];
    return;
  }
  colourPalette(block + 8, false, colours);
  const std::uint32_t indices = le32(block + 12);
  std::uint32_t alphas[16];
  if (h.kind == DdsHeader::Dxt3) {
    for (int i = 0; i < 16; ++i) alphas[i] = ((block[i / 2] >> (4 * (i & 1))) & 0xF) * 17;
  } else {
    std::uint32_t palette[8];
    alphaPalette(block, palette);
    std::uint64_t bits = 0;
    for (int k = 7; k >= 2; --k) bits = bits << 8 | block[k];
    for (int i = 0; i < 16; ++i) alphas[i] = palette[(bits >> (3 * i)) & 7];
  }
  for (int i = 0; i < 16; ++i) {
    out[i] = (colours[(indices >> (2 * i)) & 3] & 0xFFFFFF) | alphas[i] << 24;
    if (h.premultiplied) out[i] = unpremultiply(out[i]);
  }
}

}  // namespace

bool readDdsHeader(ByteSource& in, DdsHeader& h) {
  std::uint8_t b[128];
  if (!in.bytes(b, sizeof b) || std::memcmp(b, "DDS ", 4) != 0 || le32(b + 4) != 124 || le32(b + 76) != 32)
    return false;
  h = {};
  h.height = le32(b + 12);
  h.width = le32(b + 16);
  const std::uint32_t flags = le32(b + 80), bits = le32(b + 88);
  if (flags & kFourCC) {
    switch (le32(b + 84)) {
      case fourCC("DXT1"): h.kind = DdsHeader::Dxt1; break;
      case fourCC("DXT2"): h.premultiplied = true; [[fallthrough]];
      case fourCC("DXT3"): h.kind = DdsHeader::Dxt3; break;
      case fourCC("DXT4"): h.premultiplied = true; [[fallthrough]];
      case fourCC("DXT5"): h.kind = DdsHeader::Dxt5; break;
      default: return false;  // DX10 headers and the other codes
    }
    return true;
  }
  h.kind = DdsHeader::Masks;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  h.bytesPerPixel = bits / 8;
  if (flags & (kRgb | kLuminance)) {
    h.luminance = (flags & kRgb) == 0;
    h.red = le32(b + 92);
    if (!h.luminance) {
      h.green = le32(b + 96);
      h.blue = le32(b + 100);
    }
    if (flags & kAlphaPixels) h.alpha = le32(b + 104);
  } else if (flags & kAlphaOnly) {
    h.alpha = le32(b + 104);
  } else {
    return false;  // palettes, YUV, bump maps
  }
  const std::uint32_t masks[] = {h.red, h.green, h.blue, h.alpha};
  std::uint32_t seen = 0;
  for (std::uint32_t m : masks) {
    if (!goodMask(m, bits) || (seen & m)) return false;
    seen |= m;
  }
  if (seen == 0) return false;
  // Rows are packed unless the header gives a longer step.
  h.pitch = std::uint64_t{h.width} * h.bytesPerPixel;
  if ((le32(b + 8) & kPitchFlag) && le32(b + 20) > h.pitch) h.pitch = le32(b + 20);
  return true;
}

SDL_Surface* decodeDds(SDL_RWops* rw, bool& hadAlpha) {
  ByteSource in(rw);
  DdsHeader h;
  if (!readDdsHeader(in, h) || h.width == 0 || h.height == 0) return nullptr;
  // What the first surface takes, from the header alone; more than the
  // file holds (or than 64 bits count) is a lie.
  const std::uint64_t w = h.width, rows = h.height;
  std::uint64_t need;
  bool wrapped;
  if (h.kind == DdsHeader::Masks) {
    wrapped = __builtin_mul_overflow(h.pitch, rows - 1, &need) ||
              __builtin_add_overflow(need, w * h.bytesPerPixel, &need);
  } else {
    wrapped = __builtin_mul_overflow((w + 3) / 4 * ((rows + 3) / 4), h.kind == DdsHeader::Dxt1 ? 8u : 16u, &need);
  }
  const std::int64_t left = in.remaining();
  if (wrapped || left < 0 || need > static_cast<std::uint64_t>(left)) return nullptr;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(need));
  if (!in.bytes(data.data(), data.size())) return nullptr;

  SDL_Surface* out = newArgbSurface(h.width, h.height);
  if (!out) return nullptr;
  if (h.kind == DdsHeader::Masks) {
    hadAlpha = h.alpha != 0;
    const bool alphaOnly = h.red == 0 && h.green == 0 && h.blue == 0;
    for (std::uint32_t y = 0; y < h.height; ++y) {
      const std::uint8_t* p = data.data() + h.pitch * y;
      std::uint32_t* dst = argbRow(out, y);
      for (std::uint32_t x = 0; x < h.width; ++x, p += h.bytesPerPixel) {
        std::uint32_t v = 0;
        for (std::uint32_t k = 0; k < h.bytesPerPixel; ++k) v |= std::uint32_t(p[k]) << (8 * k);
        const std::uint32_t a = h.alpha ? channel(v, h.alpha) : 255;
        if (alphaOnly) {
          dst[x] = argb(a, 0, 0, 0);
        } else if (h.luminance) {
          const std::uint32_t l = channel(v, h.red);
          dst[x] = argb(a, l, l, l);
        } else {
          dst[x] = argb(a, channel(v, h.red), channel(v, h.green), channel(v, h.blue));
        }
      }
    }
    return out;
  }
  hadAlpha = true;
  const std::size_t blockBytes = h.kind == DdsHeader::Dxt1 ? 8 : 16;
  const std::uint32_t across = (h.width + 3) / 4;
  for (std::uint32_t by = 0; by < (h.height + 3) / 4; ++by)
    for (std::uint32_t bx = 0; bx < across; ++bx) {
      std::uint32_t pixels[16];
      decodeBlock(h, data.data() + (std::size_t{by} * across + bx) * blockBytes, pixels);
      for (std::uint32_t i = 0; i < 16; ++i) {
        const std::uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        if (x < h.width && y < h.height) argbRow(out, y)[x] = pixels[i];
      }
    }
  return out;
}

}  // namespace plat::gfx
