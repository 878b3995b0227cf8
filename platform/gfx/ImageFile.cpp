#include "platform/gfx/ImageFile.h"

#include <SDL_image.h>

#include <cstring>
#include <memory>

#include "platform/gfx/ImageDecoders.h"

namespace plat::gfx {

namespace {

// PNG: the signature, then IHDR as the first chunk (as a decoder insists),
// width and height big-endian.
bool pngSize(ByteSource& in, ImageHeader& h) {
  std::uint8_t b[24];
  if (!in.bytes(b, sizeof b) || std::memcmp(b, "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) != 0) return false;
  h = {D3DXIFF_PNG, be32(b + 16), be32(b + 20)};
  return true;
}

// JPEG: the size of the first SOF segment, found the way libjpeg's marker
// reader finds it: after SOI, bytes up to an FF are passed over, FF runs
// are padding, FF 00 is no marker; RSTn and TEM stand alone, every other
// marker before SOS carries a length.
bool jpegSize(ByteSource& in, ImageHeader& h) {
  std::uint8_t b[2];
  if (!in.bytes(b, 2) || b[0] != 0xFF || b[1] != 0xD8) return false;
  for (;;) {
    std::uint8_t c;
    do
      if (!in.byte(c)) return false;
    while (c != 0xFF);
    do
      if (!in.byte(c)) return false;
    while (c == 0xFF);
    if (c == 0x00 || c == 0x01 || (c >= 0xD0 && c <= 0xD7)) continue;
    if (c == 0xD8 || c == 0xD9 || c == 0xDA) return false;  // SOI again, EOI or SOS before any SOF
    std::uint8_t length[2];
    if (!in.bytes(length, 2) || be16(length) < 2) return false;
    const bool sof = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
    if (sof) {
      std::uint8_t f[5];  // precision, height, width
      if (be16(length) < 2 + sizeof f || !in.bytes(f, sizeof f)) return false;
      h = {D3DXIFF_JPG, be16(f + 3), be16(f + 1)};
      return true;
    }
    if (!in.skip(be16(length) - 2)) return false;
  }
}

// BMP: the 14-byte file header, then the info header's size: 12 is the old
// core header with 16-bit sides, 40 or more a BITMAPINFOHEADER (or a later
// one) with 32-bit sides, the height negative for top-down rows. SDL reads
// no other kind.
bool bmpSize(ByteSource& in, ImageHeader& h) {
  std::uint8_t b[26];
  if (!in.bytes(b, sizeof b) || b[0] != 'B' || b[1] != 'M') return false;
  const std::uint32_t infoSize = le32(b + 14);
  if (infoSize == 12) {
    h = {D3DXIFF_BMP, le16(b + 18), le16(b + 20)};
    return true;
  }
  if (infoSize < 40) return false;
  const auto width = static_cast<std::int32_t>(le32(b + 18));
  const auto height = static_cast<std::int64_t>(static_cast<std::int32_t>(le32(b + 22)));
  if (width < 0) return false;
  h = {D3DXIFF_BMP, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height < 0 ? -height : height)};
  return true;
}

// PNM: "P1" to "P6" and a space, then width and height as SDL2_image reads
// them: decimal digits after white space, "#" starting a comment that runs
// to the end of its line.
bool pnmNumber(ByteSource& in, std::uint32_t& value) {
  std::uint8_t c;
  do {
    if (!in.byte(c)) return false;
    if (c == '#') {
      do
        if (!in.byte(c)) return false;
      while (c != '\r' && c != '\n');
    }
  } while (c == ' ' || (c >= '\t' && c <= '\r'));
  if (c < '0' || c > '9') return false;
  value = 0;
  do {
    if (value >= 100000000) return false;  // no texture is that large
    value = value * 10 + (c - '0');
    if (!in.byte(c)) return false;
  } while (c >= '0' && c <= '9');
  return true;
}

bool pnmSize(ByteSource& in, ImageHeader& h) {
  std::uint8_t b[3];
  if (!in.bytes(b, 3) || b[0] != 'P' || b[1] < '1' || b[1] > '6' ||
      !(b[2] == ' ' || (b[2] >= '\t' && b[2] <= '\r')))
    return false;
  h.format = D3DXIFF_PPM;
  return pnmNumber(in, h.width) && pnmNumber(in, h.height);
}

// TGA, DDS, Radiance HDR and PFM: their decoders' own header readers.
bool tgaSize(ByteSource& in, ImageHeader& h) {
  TgaHeader tga;
  if (!readTgaHeader(in, tga)) return false;
  h = {D3DXIFF_TGA, tga.width, tga.height};
  return true;
}

bool ddsSize(ByteSource& in, ImageHeader& h) {
  DdsHeader dds;
  if (!readDdsHeader(in, dds)) return false;
  h = {D3DXIFF_DDS, dds.width, dds.height};
  return true;
}

bool hdrSize(ByteSource& in, ImageHeader& h) {
  HdrHeader hdr;
  if (!readHdrHeader(in, hdr)) return false;
  h = {D3DXIFF_HDR, hdr.width, hdr.height};
  return true;
}

bool pfmSize(ByteSource& in, ImageHeader& h) {
  PfmHeader pfm;
  if (!readPfmHeader(in, pfm)) return false;
  h = {D3DXIFF_PFM, pfm.width, pfm.height};
  return true;
}

}  // namespace

bool readImageHeader(SDL_RWops* rw, ImageHeader& header) {
  if (!rw) return false;
  const Sint64 start = SDL_RWtell(rw);
  if (start < 0) return false;
  // TGA, which has no signature, last.
  bool (*const readers[])(ByteSource&, ImageHeader&) = {pngSize, jpegSize, bmpSize, ddsSize,
                                                         hdrSize, pfmSize, pnmSize, tgaSize};
  bool found = false;
  for (auto read : readers) {
    if (SDL_RWseek(rw, start, RW_SEEK_SET) < 0) return false;
    ByteSource in(rw, 256);
    ImageHeader h{};
    if (read(in, h)) {
      header = h;
      found = true;
      break;
    }
  }
  SDL_RWseek(rw, start, RW_SEEK_SET);
  return found && header.width > 0 && header.height > 0;
}

SDL_Surface* loadImage(SDL_RWops* rw, std::uint32_t maxSide, ImageHeader& header, bool& hadAlpha) {
  hadAlpha = false;
  if (!readImageHeader(rw, header) || header.width > maxSide || header.height > maxSide) return nullptr;
  SurfacePtr loaded;
  bool ours = true;  // our decoders give ARGB8888 and say whether there was alpha
  switch (header.format) {
    case D3DXIFF_PNG: loaded.reset(decodePng(rw, maxSide, hadAlpha)); break;
    case D3DXIFF_DDS: loaded.reset(decodeDds(rw, hadAlpha)); break;
    case D3DXIFF_HDR: loaded.reset(decodeHdr(rw)); break;
    case D3DXIFF_PFM: loaded.reset(decodePfm(rw)); break;
    case D3DXIFF_JPG: loaded.reset(decodeJpeg(rw, maxSide)); break;
    case D3DXIFF_TGA: loaded.reset(decodeTga(rw, hadAlpha)); break;
    case D3DXIFF_BMP: ours = false, loaded.reset(IMG_LoadBMP_RW(rw)); break;
    case D3DXIFF_PPM: ours = false, loaded.reset(IMG_LoadPNM_RW(rw)); break;
    default: return nullptr;
  }
  // A decoder that read another size than the header reader did would
  // have been allocating past the check: refuse what it made.
  if (!loaded || static_cast<std::uint32_t>(loaded->w) != header.width ||
      static_cast<std::uint32_t>(loaded->h) != header.height)
    return nullptr;
  if (ours) return loaded.release();
  // ARGB8888 is D3D's A8R8G8B8 byte for byte; colour-keyed and paletted
  // images come out with their transparency as alpha.
  hadAlpha = loaded->format->Amask != 0 || SDL_HasColorKey(loaded.get());
  return SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_ARGB8888, 0);
}

}  // namespace plat::gfx
