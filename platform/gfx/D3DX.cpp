/*
 * Implements the helper calls over the device and SDL. A file load opens a regular-file stream,
 * hands it to SDL, and has loadImage decode it into an ARGB surface no larger than the device's
 * largest texture. It then converts each pixel into a locked, managed, single-level texture. A
 * save reads the surface's pixels as 32-bit ARGB and repacks the chosen rectangle as RGB or RGBA
 * bytes. SDL writes those bytes as BMP or PNG, and JPEG tries SDL_image first, then
 * stb_image_write. Arguments outside the supported set go through refuse instead of being
 * approximated.
 */
#include "platform/gfx/D3DX.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/files/RegularFile.h"
#include "platform/gfx/Formats.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "platform/gfx/ImageFile.h"

namespace plat::gfx {

namespace {

// Logs the call, stops a debug build through assert, and in a release build (NDEBUG) returns
// D3DERR_INVALIDCALL so that the call fails.
HRESULT refuse(const char* what) {
  std::fprintf(stderr, "gfx: unsupported call or value: %s\n", what);
  assert(!"unsupported helper call or value");
  return D3DERR_INVALIDCALL;
}

}  // namespace

HRESULT D3DXCreateTexture(Device* device, UINT width, UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                          D3DPOOL pool, Texture** texture) {
  if (!device || !texture) return D3DERR_INVALIDCALL;
  // Only a single level is made: 0, which in Direct3D asks for a full chain, is refused too.
  if (mipLevels != 1) return refuse("texture with a mip chain");
  return device->CreateTexture(width, height, 1, usage, format, pool, texture, nullptr);
}

HRESULT D3DXCreateTextureFromFileExA(Device* device, const char* file, UINT width, UINT height, UINT mipLevels,
                                     DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD, DWORD,
                                     D3DCOLOR colorKey, D3DXIMAGE_INFO* info, void* palette, Texture** texture) {
  if (!device || !file || !texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  // Only exact-size, one-level, usage-0, managed, unkeyed, unpaletted loads pass.
  if ((width != D3DX_DEFAULT && width != D3DX_DEFAULT_NONPOW2) ||
      (height != D3DX_DEFAULT && height != D3DX_DEFAULT_NONPOW2) || mipLevels != 1 || usage != 0 ||
      pool != D3DPOOL_MANAGED || colorKey != 0 || palette)
    return refuse("image texture arguments");
  // Checked here because the copy loop below uses formatInfo's result without testing it.
  if (!formatInfo(format)) return refuse("image texture format");

  // Opened once, and only as a regular file: a FIFO or a device must not
  // stop the caller in open() or read().
  std::FILE* opened = platform::files::OpenRegularStream(file, "rb");
  if (!opened) return D3DXERR_INVALIDDATA;
  // SDL_TRUE gives the stream to rw, so closing rw closes it; only when rw could not be made is
  // the stream still ours to fclose.
  SDL_RWops* rw = SDL_RWFromFP(opened, SDL_TRUE);
  if (!rw) {
    std::fclose(opened);
    return D3DXERR_INVALIDDATA;
  }
  // The header's size is checked before anything decodes (ImageFile.h):
  // nothing larger than a texture can be is worth decoding.
  ImageHeader header{};
  bool hadAlpha = false;
  // The max with 0 keeps a negative maximum from turning into a huge unsigned limit. loadImage
  // also fills header and hadAlpha for the info record.
  SurfacePtr argb(loadImage(rw, static_cast<std::uint32_t>(std::max(device->maxTextureSize(), 0)), header, hadAlpha));
  SDL_RWclose(rw);
  if (!argb) return D3DXERR_INVALIDDATA;
  UINT w = static_cast<UINT>(argb->w), h = static_cast<UINT>(argb->h);

  Texture* t = nullptr;
  HRESULT hr = device->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, &t, nullptr);
  // On any failure from here on, *texture stays null.
  if (FAILED(hr)) return hr;
  D3DLOCKED_RECT locked;
  hr = t->LockRect(0, &locked, nullptr, 0);
  if (FAILED(hr)) {
    t->Release();
    return hr;
  }
  const FormatInfo* fi = formatInfo(format);
  // Surfaces that SDL_MUSTLOCK must be locked before their pixels are read.
  if (SDL_MUSTLOCK(argb.get())) SDL_LockSurface(argb.get());
  for (UINT y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(argb->pixels) +
                                                             static_cast<std::size_t>(y) * argb->pitch);
    std::uint8_t* dst = static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch;
    // Each pixel takes fi->bytes bytes: with a 2-byte format, x = 3 writes at offset 6 of the row.
    for (UINT x = 0; x < w; ++x) fromArgb(format, src[x], dst + std::size_t{x} * fi->bytes);
  }
  if (SDL_MUSTLOCK(argb.get())) SDL_UnlockSurface(argb.get());
  t->UnlockRect(0);

  // Reports A8R8G8B8 or X8R8G8B8 by the image's own alpha, whatever format the texture was made
  // in.
  if (info) {
    *info = D3DXIMAGE_INFO{w, h, 1, 1, hadAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, D3DRTYPE_TEXTURE, header.format};
  }
  *texture = t;
  return D3D_OK;
}

HRESULT D3DXSaveSurfaceToFileA(const char* file, D3DXIMAGE_FILEFORMAT format, Surface* surface, const void* palette,
                               const RECT* rect) {
  if (!file || !surface) return D3DERR_INVALIDCALL;
  if (palette) return refuse("saving with a palette");
  if (format != D3DXIFF_BMP && format != D3DXIFF_PNG && format != D3DXIFF_JPG) return refuse("image file format");
  D3DSURFACE_DESC desc;
  surface->GetDesc(&desc);
  RECT r{0, 0, static_cast<std::int32_t>(desc.Width), static_cast<std::int32_t>(desc.Height)};
  if (rect) r = *rect;
  // The rectangle must be non-empty and inside the surface: on a 640-wide surface, right = 641
  // fails before anything is written.
  if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom ||
      r.right > static_cast<std::int32_t>(desc.Width) || r.bottom > static_cast<std::int32_t>(desc.Height))
    return D3DERR_INVALIDCALL;
  std::vector<std::uint32_t> pixels;
  // The pixels come back row-major with desc.Width pixels a row, which the indexing below relies
  // on.
  HRESULT hr = surface->readPixels(pixels);
  if (FAILED(hr)) return hr;

  int w = r.right - r.left, h = r.bottom - r.top;
  const FormatInfo* fi = formatInfo(desc.Format);
  // Alpha is kept only for PNG from a format that has it; BMP and JPEG get RGB.
  bool alpha = fi && fi->hasAlpha && format == D3DXIFF_PNG;
  // Tightly packed rows of the cut: RGBA or RGB bytes in file order.
  int channels = alpha ? 4 : 3;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * channels);
  std::uint8_t* out = bytes.data();
  for (int y = 0; y < h; ++y) {
    // With r.left 10, r.top 5 and a width of 640, row 0 of the cut starts at pixel 5 * 640 + 10 =
    // 3210.
    const std::uint32_t* row = pixels.data() + static_cast<std::size_t>(r.top + y) * desc.Width + r.left;
    for (int x = 0; x < w; ++x) {
      std::uint32_t v = row[x];
      *out++ = static_cast<std::uint8_t>(v >> 16);
      *out++ = static_cast<std::uint8_t>(v >> 8);
      *out++ = static_cast<std::uint8_t>(v);
      if (alpha) *out++ = static_cast<std::uint8_t>(v >> 24);
    }
  }
  // The surface borrows bytes without copying; bytes is declared first, so it outlives image. On a
  // little-endian host, ABGR8888 lays out memory as R, G, B, A, as written above.
  SurfacePtr image(SDL_CreateRGBSurfaceWithFormatFrom(bytes.data(), w, h, channels * 8, w * channels,
                                                      alpha ? SDL_PIXELFORMAT_ABGR8888 : SDL_PIXELFORMAT_RGB24));
  if (!image) return E_OUTOFMEMORY;
  int rc = -1;
  switch (format) {
    case D3DXIFF_BMP: rc = SDL_SaveBMP(image.get(), file); break;
    case D3DXIFF_PNG: rc = IMG_SavePNG(image.get(), file); break;
    default:
      rc = IMG_SaveJPG(image.get(), file, 90);
      // When SDL_image's JPEG writer fails, stb_image_write gets the same packed bytes at the same
      // quality.
      if (rc != 0) rc = stbi_write_jpg(file, w, h, channels, bytes.data(), 90) ? 0 : -1;
      break;
  }
  return rc == 0 ? D3D_OK : E_FAIL;
}

const char* DXGetErrorString(HRESULT hr) {
  switch (hr) {
    case D3D_OK: return "S_OK";
    case S_FALSE: return "S_FALSE";
    case E_FAIL: return "E_FAIL";
    case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
    case D3DERR_DRIVERINTERNALERROR: return "D3DERR_DRIVERINTERNALERROR";
    case D3DERR_DEVICELOST: return "D3DERR_DEVICELOST";
    case D3DERR_DEVICENOTRESET: return "D3DERR_DEVICENOTRESET";
    case D3DERR_NOTAVAILABLE: return "D3DERR_NOTAVAILABLE";
    case D3DERR_INVALIDCALL: return "D3DERR_INVALIDCALL";
    case D3DERR_OUTOFVIDEOMEMORY: return "D3DERR_OUTOFVIDEOMEMORY";
    case D3DXERR_INVALIDDATA: return "D3DXERR_INVALIDDATA";
    default: return "Unknown";
  }
}

}  // namespace plat::gfx
