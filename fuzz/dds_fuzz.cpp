// A DDS file as a texture load reads it (ImageFile.h, DdsFile.cpp): the
// header's size bounded first, then the first surface alone, whose data
// must all be in the file. Inputs that are no DDS file are passed over, so
// that every run spends its time on DDS headers and pixels.
#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "platform/gfx/ImageFile.h"

namespace {
constexpr uint32_t kMaxSide = 1024;
constexpr size_t kHeader = 128;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || std::memcmp(data, "DDS ", 4) != 0) return 0;
  SDL_RWops* rw = SDL_RWFromConstMem(data, static_cast<int>(size));
  if (!rw) return 0;
  plat::gfx::ImageHeader header{};
  bool alpha = false;
  SDL_Surface* image = plat::gfx::loadImage(rw, kMaxSide, header, alpha);
  SDL_RWclose(rw);
  if (!image) return 0;
  FUZZ_CHECK(header.format == plat::gfx::D3DXIFF_DDS, "a DDS file");
  const uint64_t w = header.width, h = header.height;
  FUZZ_CHECK(uint64_t(image->w) == w && uint64_t(image->h) == h, "the header's size");
  FUZZ_CHECK(w <= kMaxSide && h <= kMaxSide, "within the limit");
  FUZZ_CHECK(image->format->format == SDL_PIXELFORMAT_ARGB8888, "ARGB");
  // The smallest a first surface can be: a byte a pixel, or DXT1's eight
  // bytes a block of 4 x 4. A picture made of less was made of nothing.
  const uint64_t least = std::min(w * h, (w + 3) / 4 * ((h + 3) / 4) * 8);
  FUZZ_CHECK(size >= kHeader + least, "every pixel came from the file");
  SDL_FreeSurface(image);
  return 0;
}
