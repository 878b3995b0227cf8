// Truevision TGA: colour-mapped (8-bit indices), true-colour (15, 16, 24
// or 32 bits) and grey (8 bits) pictures, raw or run-length coded, in any
// of the four corner orders. Every read is checked (a cut file fails where
// a reader that went on would have used bytes it never read), and the
// least the pixels can take is checked against the file before anything
// is allocated.
#include "platform/gfx/ImageDecoders.h"

namespace plat::gfx {

namespace {

std::uint32_t widen5(std::uint32_t v) { return (v << 3) | (v >> 2); }

// One stored value as 0xAARRGGBB: 15 and 16 bits hold 5 a colour (their top
// bit is no alpha), 24 bits B G R, 32 bits B G R A.
std::uint32_t colour(const std::uint8_t* p, std::uint32_t bytes) {
  switch (bytes) {
    case 2: {
      const std::uint32_t v = le16(p);
      return 0xFF000000u | widen5((v >> 10) & 31) << 16 | widen5((v >> 5) & 31) << 8 | widen5(v & 31);
    }
    case 3: return 0xFF000000u | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    default: return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
  }
}

}  // namespace

bool readTgaHeader(ByteSource& in, TgaHeader& h) {
  std::uint8_t b[18];
  if (!in.bytes(b, sizeof b)) return false;
  h = {};
  h.idLength = b[0];
  const std::uint32_t mapType = b[1], type = b[2];
  h.mapFirst = le16(b + 3);
  h.mapLength = le16(b + 5);
  h.mapBytes = (b[7] + 7u) / 8;
  h.width = le16(b + 12);
  h.height = le16(b + 14);
  const std::uint32_t depth = b[16], descriptor = b[17];
  h.rle = type >= 9;
  h.topDown = descriptor & 0x20;
  h.rightToLeft = descriptor & 0x10;
  h.bytes = (depth + 7) / 8;
  if (descriptor & 0xC0) return false;  // interleaved rows
  switch (type & 7) {
    case 1:  // colour-mapped: 8-bit indices into 15- to 32-bit entries
      if (mapType != 1 || depth != 8 || (b[7] != 15 && b[7] != 16 && b[7] != 24 && b[7] != 32)) return false;
      h.kind = TgaHeader::Mapped;
      break;
    case 2:
      if (mapType > 1 || (depth != 15 && depth != 16 && depth != 24 && depth != 32)) return false;
      h.kind = TgaHeader::TrueColour;
      break;
    case 3:
      if (mapType > 1 || depth != 8) return false;
      h.kind = TgaHeader::Grey;
      break;
    default: return false;
  }
  if ((type & ~8u) > 3) return false;
  // A map that a true-colour or grey picture does not use is passed over.
  if (mapType == 1 && h.kind != TgaHeader::Mapped && b[7] != 15 && b[7] != 16 && b[7] != 24 && b[7] != 32)
    return false;
  if (mapType == 0) h.mapLength = 0;
  return true;
}

SDL_Surface* decodeTga(SDL_RWops* rw, bool& hadAlpha) {
  ByteSource in(rw);
  TgaHeader h;
  if (!readTgaHeader(in, h) || h.width == 0 || h.height == 0 || !in.skip(h.idLength)) return nullptr;
  std::vector<std::uint32_t> palette;
  if (h.mapLength) {
    std::vector<std::uint8_t> entries(std::size_t{h.mapLength} * h.mapBytes);
    if (!in.bytes(entries.data(), entries.size())) return nullptr;
    if (h.kind == TgaHeader::Mapped)
      for (std::uint32_t i = 0; i < h.mapLength; ++i) palette.push_back(colour(&entries[std::size_t{i} * h.mapBytes], h.mapBytes));
  }
  // The least the pixels take: all of them raw, or one packet of at most
  // 128 pixels for every 128.
  const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
  const std::uint64_t least = h.rle ? (pixels + 127) / 128 * (1 + h.bytes) : pixels * h.bytes;
  const std::int64_t left = in.remaining();
  if (left < 0 || least > static_cast<std::uint64_t>(left)) return nullptr;

  SDL_Surface* out = newArgbSurface(h.width, h.height);
  if (!out) return nullptr;
  auto value = [&](const std::uint8_t* p, std::uint32_t& argb) {
    if (h.kind == TgaHeader::Grey) {
      argb = 0xFF000000u | p[0] * 0x010101u;
    } else if (h.kind == TgaHeader::TrueColour) {
      argb = colour(p, h.bytes);
    } else {
      if (p[0] < h.mapFirst || p[0] - h.mapFirst >= palette.size()) return false;
      argb = palette[p[0] - h.mapFirst];
    }
    return true;
  };
  std::uint32_t runLeft = 0, rawLeft = 0, runValue = 0;
  bool good = true;
  for (std::uint32_t i = 0; good && i < pixels; ++i) {
    std::uint8_t p[4];
    std::uint32_t argb = 0;
    if (!h.rle) {
      good = in.bytes(p, h.bytes) && value(p, argb);
    } else {
      if (runLeft == 0 && rawLeft == 0) {
        std::uint8_t packet;
        good = in.byte(packet);
        if (!good) break;
        if (packet & 0x80) {
          runLeft = (packet & 0x7F) + 1u;
          good = in.bytes(p, h.bytes) && value(p, runValue);
        } else {
          rawLeft = packet + 1u;
        }
      }
      if (runLeft) {
        --runLeft;
        argb = runValue;
      } else if (good) {
        --rawLeft;
        good = in.bytes(p, h.bytes) && value(p, argb);
      }
    }
    const std::uint32_t x = i % h.width, y = i / h.width;
    const std::uint32_t column = h.rightToLeft ? h.width - 1 - x : x, row = h.topDown ? y : h.height - 1 - y;
    argbRow(out, row)[column] = argb;
  }
  if (!good) {
    SDL_FreeSurface(out);
    return nullptr;
  }
  hadAlpha = (h.kind == TgaHeader::TrueColour && h.bytes == 4) || (h.kind == TgaHeader::Mapped && h.mapBytes == 4);
  return out;
}

}  // namespace plat::gfx
