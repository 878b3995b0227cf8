// An image file as a texture load reads it (ImageFile.h, under
// D3DXCreateTextureFromFileExA): its header's kind and size, then the
// decoder of that kind alone, which must give exactly the size the header
// claimed and never run past a side of kMaxSide. JPEG seeds matter here:
// the header reader stb_image had before wrote out of bounds within
// seconds of a run from one.
#include <SDL.h>

#include "fuzz/FuzzSupport.h"
#include "platform/gfx/ImageFile.h"

namespace {
// Small, so that what the decoders allocate for a size within it stays
// below the run's allocation limit.
constexpr uint32_t kMaxSide = 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SDL_RWops* rw = SDL_RWFromConstMem(data, static_cast<int>(size));
  if (!rw) return 0;
  plat::gfx::ImageHeader header{};
  const bool known = plat::gfx::readImageHeader(rw, header);
  FUZZ_CHECK(SDL_RWtell(rw) == 0, "the header reader leaves the stream where it was");
  plat::gfx::ImageHeader seen{};
  bool alpha = false;
  SDL_Surface* image = plat::gfx::loadImage(rw, kMaxSide, seen, alpha);
  SDL_RWclose(rw);
  if (!image) return 0;
  FUZZ_CHECK(known && seen.format == header.format, "only a known kind decodes");
  FUZZ_CHECK(uint32_t(image->w) == header.width && uint32_t(image->h) == header.height, "the header's size");
  FUZZ_CHECK(header.width <= kMaxSide && header.height <= kMaxSide, "within the limit");
  FUZZ_CHECK(image->format->format == SDL_PIXELFORMAT_ARGB8888, "ARGB");
  SDL_FreeSurface(image);
  return 0;
}
