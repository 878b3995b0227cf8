// The image decoders of ImageFile.cpp that are not SDL's: PNG over libspng,
// JPEG over libjpeg-turbo, and our own TGA, DDS, Radiance HDR and PFM
// readers. Each reads the
// file at the stream's position, fails on any read past its end, and
// returns an ARGB8888 surface of exactly the size its header claims, or
// null. The caller has read that size (ImageFile.h) and bounded it.
//
// Threads: no shared state; any thread.
#pragma once

#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace plat::gfx {

// Buffered bytes from a stream; every read either gives all it asked for or
// fails, and a failure stays a failure. A header reader wants a small
// buffer, a decoder a larger one.
class ByteSource {
 public:
  explicit ByteSource(SDL_RWops* rw, std::size_t buffer = 16384) : m_rw(rw), m_buffer(buffer) {}

  bool bytes(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      if (m_at == m_end && !refill()) return false;
      const std::size_t take = std::min(n, m_end - m_at);
      std::memcpy(out, m_buffer.data() + m_at, take);
      m_at += take;
      out += take;
      n -= take;
    }
    return true;
  }
  bool byte(std::uint8_t& b) {
    if (m_at == m_end && !refill()) return false;
    b = m_buffer[m_at++];
    return true;
  }
  // Passes over n bytes; false when the stream ends first or cannot seek.
  bool skip(std::uint64_t n) {
    const std::size_t inBuffer = m_end - m_at;
    if (n <= inBuffer) {
      m_at += static_cast<std::size_t>(n);
      return true;
    }
    n -= inBuffer;
    m_at = m_end = 0;
    const Sint64 size = SDL_RWsize(m_rw), here = SDL_RWtell(m_rw);
    if (size < 0 || here < 0 || n > static_cast<std::uint64_t>(size - here)) return false;
    return SDL_RWseek(m_rw, static_cast<Sint64>(n), RW_SEEK_CUR) >= 0;
  }
  // Bytes left in the stream, buffered ones included; -1 when the stream
  // cannot tell.
  std::int64_t remaining() {
    const Sint64 size = SDL_RWsize(m_rw), here = SDL_RWtell(m_rw);
    if (size < 0 || here < 0 || here > size) return -1;
    return (size - here) + static_cast<std::int64_t>(m_end - m_at);
  }

 private:
  bool refill() {
    if (m_failed) return false;
    const std::size_t got = SDL_RWread(m_rw, m_buffer.data(), 1, m_buffer.size());
    if (got == 0) {
      m_failed = true;
      return false;
    }
    m_at = 0;
    m_end = got;
    return true;
  }

  SDL_RWops* m_rw;
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_at = 0, m_end = 0;
  bool m_failed = false;
};

inline std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
inline std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]); }
inline std::uint32_t le32(const std::uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
inline std::uint32_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// ---- Headers: the size each file claims -----------------------------------

// DDS: "DDS ", then the 124-byte header. Only what the decoder can read:
// the uncompressed formats given by channel masks (RGB, luminance, alpha
// alone; 8, 16, 24 or 32 bits a pixel) and DXT1 to DXT5.
struct DdsHeader {
  std::uint32_t width, height;
  enum Kind { Masks, Dxt1, Dxt3, Dxt5 } kind;
  bool premultiplied;  // DXT2, DXT4
  std::uint32_t bytesPerPixel;
  std::uint32_t red, green, blue, alpha;  // masks; luminance in red
  bool luminance;
  std::uint64_t pitch;  // bytes from one row to the next (Masks)
};
bool readDdsHeader(ByteSource& in, DdsHeader& h);

// Radiance RGBE: "#?RADIANCE" or "#?RGBE", lines up to an empty one (a
// FORMAT line, if any, saying 32-bit_rle_rgbe), then "-Y h +X w" or that
// with either sign turned.
struct HdrHeader {
  std::uint32_t width, height;
  bool bottomUp, rightToLeft;
};
bool readHdrHeader(ByteSource& in, HdrHeader& h);

// PFM: "PF" (colour) or "Pf" (grey), width, height and the scale, whose
// sign gives the byte order (negative: little-endian), each after white
// space, and one white-space byte before the floats.
struct PfmHeader {
  std::uint32_t width, height;
  bool colour, littleEndian;
};
bool readPfmHeader(ByteSource& in, PfmHeader& h);

// TGA has no signature: an 18-byte header of a kind we read (colour-mapped
// with 8-bit indices, true-colour, 8-bit grey; raw or run-length coded),
// with 16-bit sides.
struct TgaHeader {
  std::uint32_t width, height;
  enum Kind { Mapped, TrueColour, Grey } kind;
  bool rle, topDown, rightToLeft;
  std::uint32_t bytes;  // a stored pixel (or index)
  std::uint32_t idLength, mapFirst, mapLength, mapBytes;
};
bool readTgaHeader(ByteSource& in, TgaHeader& h);

// ---- Decoders ---------------------------------------------------------------

// `maxSide` bounds both sides again inside libspng. `hadAlpha`: an alpha
// channel or a tRNS chunk.
SDL_Surface* decodePng(SDL_RWops* rw, std::uint32_t maxSide, bool& hadAlpha);
SDL_Surface* decodeJpeg(SDL_RWops* rw, std::uint32_t maxSide);
SDL_Surface* decodeTga(SDL_RWops* rw, bool& hadAlpha);
SDL_Surface* decodeDds(SDL_RWops* rw, bool& hadAlpha);
SDL_Surface* decodeHdr(SDL_RWops* rw);
SDL_Surface* decodePfm(SDL_RWops* rw);

// An empty ARGB8888 surface, or null when SDL cannot make one.
inline SDL_Surface* newArgbSurface(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > 0x7FFFFFFF / 4 || height > 0x7FFFFFFF) return nullptr;
  return SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(width), static_cast<int>(height), 32,
                                        SDL_PIXELFORMAT_ARGB8888);
}

// Row y of such a surface.
inline std::uint32_t* argbRow(SDL_Surface* s, std::uint32_t y) {
  return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s->pixels) + std::size_t{y} * s->pitch);
}

}  // namespace plat::gfx
