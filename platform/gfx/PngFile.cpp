// PNG over libspng, a decoder written for untrusted files. Its reads come
// from the stream through a callback that reports the end of the file as
// such: a chunk cut short or a length past the end ends the decode (a
// reader that ignored short reads once fed libpng the same bytes forever).
#include <spng.h>

#include <memory>

#include "platform/gfx/ImageDecoders.h"
#include "platform/gfx/ImageFile.h"

namespace plat::gfx {

namespace {

int readStream(spng_ctx*, void* user, void* dest, std::size_t length) {
  auto* rw = static_cast<SDL_RWops*>(user);
  auto* out = static_cast<std::uint8_t*>(dest);
  while (length > 0) {
    const std::size_t got = SDL_RWread(rw, out, 1, length);
    if (got == 0) return SPNG_IO_EOF;
    out += got;
    length -= got;
  }
  return 0;
}

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// Text, ICC profiles and other chunks the picture does not need are kept
// in memory by the decoder until it ends; no file of a game needs more.
constexpr std::size_t kChunkLimit = std::size_t{16} << 20;

}  // namespace

SDL_Surface* decodePng(SDL_RWops* rw, std::uint32_t maxSide, bool& hadAlpha) {
  std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(0));
  if (!ctx || maxSide == 0) return nullptr;
  const std::uint32_t limit = std::min<std::uint32_t>(maxSide, 0x7FFFFFFF);
  // As libpng does by default: a damaged critical chunk is an error, a
  // damaged ancillary one is passed over.
  if (spng_set_png_stream(ctx.get(), readStream, rw) || spng_set_image_limits(ctx.get(), limit, limit) ||
      spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkLimit) ||
      spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD))
    return nullptr;
  spng_ihdr ihdr{};
  std::size_t size = 0;
  if (spng_get_ihdr(ctx.get(), &ihdr) || spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return nullptr;
  // RGBA bytes in memory order are ABGR8888 on a little-endian machine.
  SurfacePtr rgba(SDL_CreateRGBSurfaceWithFormat(
      0, static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), 32, SDL_PIXELFORMAT_RGBA32));
  if (!rgba || static_cast<std::size_t>(rgba->pitch) * ihdr.height != size) return nullptr;
  if (spng_decode_image(ctx.get(), rgba->pixels, size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) return nullptr;
  spng_trns trns{};
  hadAlpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
             spng_get_trns(ctx.get(), &trns) == 0;
  return SDL_ConvertSurfaceFormat(rgba.get(), SDL_PIXELFORMAT_ARGB8888, 0);
}

}  // namespace plat::gfx
