// Image files for textures: the kinds the helper library reads (BMP and
// DIB, JPEG, TGA, PNG, the PNM family, DDS, Radiance HDR and PFM), told
// apart by their first bytes, their size read from the header alone, and
// each decoded by the decoder of that kind only: PNG over libspng, JPEG
// over libjpeg-turbo, TGA, DDS, HDR and PFM by our own readers
// (ImageDecoders.h), BMP and PNM by SDL's and SDL2_image's.
//
// A damaged header can claim any size, and a decoder allocates (and
// touches) what the header claims before it finds the data missing. So the
// size is read here first, the way the decoder of that kind reads it, and
// nothing larger than the caller's limit reaches a decoder. The header
// readers are strict: a header they cannot follow is refused, not handed
// to a decoder to guess. Every decoder fails at the end of the file; none
// reads on past it.
//
// Threads: no shared state; any thread.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>

#include "platform/gfx/Types.h"

namespace plat::gfx {

struct SurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

struct ImageHeader {
  D3DXIMAGE_FILEFORMAT format;  // BMP (a DIB too), JPG, TGA, PNG, PPM (the PNM family), DDS, HDR or PFM
  std::uint32_t width;
  std::uint32_t height;
};

// Reads what the bytes at the stream's position claim to be, leaving the
// position where it was. False for any other kind, a header cut short, or
// a size of 0.
bool readImageHeader(SDL_RWops* rw, ImageHeader& header);

// Decodes the image at the stream's position to ARGB8888 when its header
// says both sides are at most `maxSide`; null otherwise, when the decoder
// fails, or when it does not give the size the header claimed. `header`
// is filled whenever it could be read; `hadAlpha` tells whether the file
// had alpha (an alpha channel or a colour key).
SDL_Surface* loadImage(SDL_RWops* rw, std::uint32_t maxSide, ImageHeader& header, bool& hadAlpha);

}  // namespace plat::gfx
