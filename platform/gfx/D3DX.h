// The helper-library functions the engine uses next to the device: textures
// from image files, empty textures, saving a surface as an image file, and
// the names of result codes. Paths are opened exactly as given.
#pragma once

#include "platform/gfx/Device.h"

namespace plat::gfx {

// Decodes a BMP (or DIB), JPEG, TGA, PNG, PNM, DDS, HDR or PFM file
// (ImageFile.h: the size in its header is checked first, and one larger
// than the device's largest texture is refused undecoded) at the image's
// exact size (width and height must be D3DX_DEFAULT or
// D3DX_DEFAULT_NONPOW2), then converts to the format; 16-bit formats are
// truncated, not dithered. A DDS gives its first surface only; HDR and PFM
// are clamped to 8 bits a channel. Only one level, usage 0, the managed
// pool and no colour key. A file that is not a readable image of those
// kinds, or too large, fails with D3DXERR_INVALIDDATA.
HRESULT D3DXCreateTextureFromFileExA(Device* device, const char* file, UINT width, UINT height, UINT mipLevels,
                                     DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                     D3DCOLOR colorKey, D3DXIMAGE_INFO* info, void* palette, Texture** texture);

HRESULT D3DXCreateTexture(Device* device, UINT width, UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                          D3DPOOL pool, Texture** texture);

// BMP (through SDL), PNG (IMG_SavePNG) or JPEG (IMG_SaveJPG, else
// stb_image_write), cut to rect (null: the whole surface). A rectangle
// outside the surface writes nothing and fails.
HRESULT D3DXSaveSurfaceToFileA(const char* file, D3DXIMAGE_FILEFORMAT format, Surface* surface, const void* palette,
                               const RECT* rect);

// "D3DERR_INVALIDCALL" and so on; "Unknown" for a code of no one's.
const char* DXGetErrorString(HRESULT hr);

}  // namespace plat::gfx
