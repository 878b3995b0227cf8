// Images of floating-point colour, Radiance RGBE (.hdr) and the portable
// float map (.pfm), brought to 8 bits a channel: each value clamped to 0..1
// (anything not a number is 0) and rounded, with no exposure or gamma. They
// have no alpha.
#include <charconv>
#include <cmath>
#include <string>

#include "platform/gfx/ImageDecoders.h"

namespace plat::gfx {

namespace {

std::uint32_t toByte(float v) {
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 1.0f) return 255;
  return static_cast<std::uint32_t>(v * 255.0f + 0.5f);
}

// One header line, without its "\n"; no line is longer than a header needs.
bool line(ByteSource& in, std::string& out) {
  out.clear();
  for (std::uint8_t c; in.byte(c);) {
    if (c == '\n') return true;
    if (out.size() >= 4096) return false;
    out += static_cast<char>(c);
  }
  return false;
}

// A decimal side of at most nine digits, at `at` in `text`.
bool side(const std::string& text, std::size_t& at, std::uint32_t& value) {
  const std::size_t start = at;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    if (at - start >= 9) return false;
    value = value * 10 + static_cast<std::uint32_t>(text[at++] - '0');
  }
  return at > start;
}

// An RGBE pixel: an 8-bit mantissa per colour and one shared exponent.
std::uint32_t rgbe(const std::uint8_t p[4]) {
  if (p[3] == 0) return 0xFF000000u;
  const float scale = std::ldexp(1.0f, int(p[3]) - (128 + 8));
  return 0xFF000000u | toByte(p[0] * scale) << 16 | toByte(p[1] * scale) << 8 | toByte(p[2] * scale);
}

// One scanline of RGBE pixels, in either encoding: flat, or run-length
// coded one component after the other (lines 8 to 32767 pixels wide, which
// start with 2, 2 and the width).
bool scanline(ByteSource& in, std::uint32_t width, std::vector<std::uint8_t>& rgbeRow) {
  rgbeRow.assign(std::size_t{width} * 4, 0);
  std::uint8_t first[4];
  if (!in.bytes(first, 4)) return false;
  const bool coded = width >= 8 && width < 32768 && first[0] == 2 && first[1] == 2 && first[2] < 128;
  if (!coded) {
    std::memcpy(rgbeRow.data(), first, 4);
    return in.bytes(rgbeRow.data() + 4, rgbeRow.size() - 4);
  }
  if ((std::uint32_t(first[2]) << 8 | first[3]) != width) return false;
  for (int component = 0; component < 4; ++component) {
    for (std::uint32_t x = 0; x < width;) {
      std::uint8_t count, value;
      if (!in.byte(count)) return false;
      if (count > 128) {  // a run
        count = static_cast<std::uint8_t>(count - 128);
        if (count > width - x || !in.byte(value)) return false;
        for (; count > 0; --count) rgbeRow[std::size_t{x++} * 4 + component] = value;
      } else {  // that many bytes as they are
        if (count == 0 || count > width - x) return false;
        for (; count > 0; --count) {
          if (!in.byte(value)) return false;
          rgbeRow[std::size_t{x++} * 4 + component] = value;
        }
      }
    }
  }
  return true;
}

}  // namespace

bool readHdrHeader(ByteSource& in, HdrHeader& h) {
  std::string text;
  if (!line(in, text) || (text != "#?RADIANCE" && text != "#?RGBE")) return false;
  for (int lines = 0;; ++lines) {
    if (lines > 256 || !line(in, text)) return false;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) break;
    if (text.rfind("FORMAT=", 0) == 0 && text != "FORMAT=32-bit_rle_rgbe") return false;  // XYZE
  }
  // The resolution line: rows first (Y), each side with its direction.
  if (!line(in, text)) return false;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.size() < 9 || (text[0] != '-' && text[0] != '+') || text[1] != 'Y' || text[2] != ' ') return false;
  std::size_t at = 3;
  if (!side(text, at, h.height) || at + 4 > text.size() || text[at] != ' ' ||
      (text[at + 1] != '-' && text[at + 1] != '+') || text[at + 2] != 'X' || text[at + 3] != ' ')
    return false;
  h.bottomUp = text[0] == '+';
  h.rightToLeft = text[at + 1] == '-';
  at += 4;
  return side(text, at, h.width) && at == text.size();
}

SDL_Surface* decodeHdr(SDL_RWops* rw) {
  ByteSource in(rw);
  HdrHeader h;
  if (!readHdrHeader(in, h)) return nullptr;
  // Rows are kept as they decode, so a header that claims more rows than
  // the file holds costs only what the file holds.
  std::vector<std::uint32_t> pixels;
  std::vector<std::uint8_t> rgbeRow;
  for (std::uint32_t y = 0; y < h.height; ++y) {
    if (!scanline(in, h.width, rgbeRow)) return nullptr;
    for (std::uint32_t x = 0; x < h.width; ++x) pixels.push_back(rgbe(&rgbeRow[std::size_t{x} * 4]));
  }
  SDL_Surface* out = newArgbSurface(h.width, h.height);
  if (!out) return nullptr;
  for (std::uint32_t y = 0; y < h.height; ++y) {
    const std::uint32_t* src = pixels.data() + std::size_t{h.bottomUp ? h.height - 1 - y : y} * h.width;
    std::uint32_t* dst = argbRow(out, y);
    for (std::uint32_t x = 0; x < h.width; ++x) dst[x] = src[h.rightToLeft ? h.width - 1 - x : x];
  }
  return out;
}

bool readPfmHeader(ByteSource& in, PfmHeader& h) {
  std::uint8_t b[3];
  if (!in.bytes(b, 3) || b[0] != 'P' || (b[1] != 'F' && b[1] != 'f')) return false;
  h.colour = b[1] == 'F';
  // Three tokens after white space; the last one ends with one white-space
  // byte, after which the floats start.
  auto space = [](std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  if (!space(b[2])) return false;
  std::string tokens[3];
  std::uint8_t c = b[2];
  for (std::string& token : tokens) {
    while (space(c))
      if (!in.byte(c)) return false;
    while (!space(c)) {
      if (token.size() >= 32) return false;
      token += static_cast<char>(c);
      if (!in.byte(c)) return false;
    }
  }
  std::size_t at = 0;
  if (!side(tokens[0], at, h.width) || at != tokens[0].size()) return false;
  at = 0;
  if (!side(tokens[1], at, h.height) || at != tokens[1].size()) return false;
  double scale = 0;
  const char* end = tokens[2].data() + tokens[2].size();
  const auto [stop, error] = std::from_chars(tokens[2].data(), end, scale);
  if (error != std::errc() || stop != end || !std::isfinite(scale) || scale == 0) return false;
  h.littleEndian = scale < 0;
  return true;
}

SDL_Surface* decodePfm(SDL_RWops* rw) {
  ByteSource in(rw);
  PfmHeader h;
  if (!readPfmHeader(in, h) || h.width == 0 || h.height == 0) return nullptr;
  const std::uint64_t perPixel = h.colour ? 12 : 4, rowBytes = perPixel * h.width;
  const std::int64_t left = in.remaining();
  if (left < 0 || rowBytes * h.height > static_cast<std::uint64_t>(left)) return nullptr;
  SDL_Surface* out = newArgbSurface(h.width, h.height);
  if (!out) return nullptr;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rowBytes));
  // Rows run from the bottom of the picture to its top.
  for (std::uint32_t y = h.height; y-- > 0;) {
    if (!in.bytes(bytes.data(), bytes.size())) {
      SDL_FreeSurface(out);
      return nullptr;
    }
    std::uint32_t* dst = argbRow(out, y);
    for (std::uint32_t x = 0; x < h.width; ++x) {
      std::uint32_t v[3];
      for (std::uint32_t k = 0; k < perPixel / 4; ++k) {
        const std::uint8_t* p = bytes.data() + x * perPixel + 4 * k;
        const std::uint32_t bits = h.littleEndian ? le32(p) : be32(p);
        float f;
        std::memcpy(&f, &bits, 4);
        v[k] = toByte(f);
      }
      dst[x] = h.colour ? 0xFF000000u | v[0] << 16 | v[1] << 8 | v[2] : 0xFF000000u | v[0] * 0x010101u;
    }
  }
  return out;
}

}  // namespace plat::gfx
