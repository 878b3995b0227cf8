#include <array>
#include <algorithm>
#include <cstring>

#include "platform/font/FaceCache.h"
#include "platform/font/Font.h"
#include "platform/font/Sjis.h"

#include FT_OUTLINE_H

namespace platform::font {

using detail::FaceCache;

namespace {

// FreeType's 8-bit coverage to GDI's level count, rounded to nearest.
constexpr std::array<BYTE, 256> levelTable(unsigned levels) {
  std::array<BYTE, 256> table{};
  for (unsigned v = 0; v < 256; ++v) table[v] = BYTE((v * levels + 127) / 255);
  return table;
}
constexpr std::array<BYTE, 256> GRAY4_LEVELS = levelTable(16);
constexpr std::array<BYTE, 256> GRAY8_LEVELS = levelTable(64);

// A glyph's bitmap may reach this many cells a side (cell: the font's
// tmHeight, at least 16 pixels). FreeType renders up to 65535 pixels a
// side, and a damaged outline (or em size) gets there: gigabytes for one
// letter. No real glyph comes near.
constexpr long MAX_GLYPH_CELLS = 4;

bool isIdentity(const MAT2& m) {
  auto is = [](FIXED f, int value) { return f.fract == 0 && f.value == value; };
  return is(m.eM11, 1) && is(m.eM12, 0) && is(m.eM21, 0) && is(m.eM22, 1);
}

DWORD fail(DWORD code) {
  detail::setLastError(code);
  return GDI_ERROR;
}

// Coverage of pixel x in one bitmap row, whatever FreeType rendered.
BYTE coverage(const FT_Bitmap& bitmap, const unsigned char* row, unsigned x) {
  if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
  if (bitmap.num_grays != 256 && bitmap.num_grays > 1)
    return BYTE(row[x] * 255 / (bitmap.num_grays - 1));
  return row[x];
}

}  // namespace

DWORD GetGlyphOutlineA(HDC dc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize, void* buffer,
                       const MAT2* matrix) {
  FaceCache& cache = FaceCache::instance();
  std::lock_guard lock(cache.mutex());
  if (!FaceCache::isLive(dc) || !dc->font) return fail(ERROR_INVALID_HANDLE);
  if ((format != GGO_GRAY4_BITMAP && format != GGO_GRAY8_BITMAP) || !metrics || !matrix || !isIdentity(*matrix))
    return fail(ERROR_INVALID_PARAMETER);

  char32_t unicode = 0;
  if (!sjisCodeToUnicode(code, unicode)) return fail(ERROR_NO_UNICODE_TRANSLATION);

  const detail::Size& size = *dc->font->size;
  detail::Face& face = *size.face;
  FT_Face ft = face.ftFace;
  FT_UInt glyph = FT_Get_Char_Index(ft, unicode);
  if (glyph == 0) return fail(ERROR_NOT_FOUND);

  // The size query and the fetch that follows ask for the same glyph;
  // render it once. Embedded bitmaps are skipped as GDI's grey formats do.
  if (face.slotSize != &size || face.slotGlyph != glyph) {
    FaceCache::activate(size);
    face.slotSize = nullptr;
    if (FT_Load_Glyph(ft, glyph, FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_BITMAP) != 0 ||
        ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
      return fail(ERROR_INVALID_DATA);
    FT_BBox box;  // 26.6 pixels
    FT_Outline_Get_CBox(&ft->glyph->outline, &box);
    const long limit = MAX_GLYPH_CELLS * std::max<long>(size.metrics.tmHeight, 16) * 64;
    if (box.xMax - box.xMin > limit || box.yMax - box.yMin > limit ||
        FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) != 0)
      return fail(ERROR_INVALID_DATA);
    face.slotSize = &size;
    face.slotGlyph = glyph;
  }
  const FT_GlyphSlot slot = ft->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  const bool empty = bitmap.width == 0 || bitmap.rows == 0;

  metrics->gmBlackBoxX = empty ? 1 : bitmap.width;
  metrics->gmBlackBoxY = empty ? 1 : bitmap.rows;
  metrics->gmptGlyphOrigin = {slot->bitmap_left, slot->bitmap_top};
  long advance = (slot->advance.x + 32) >> 6;
  metrics->gmCellIncX = std::int16_t(std::clamp(advance, -32768L, 32767L));
  metrics->gmCellIncY = 0;

  if (empty) return 0;
  const DWORD pitch = (bitmap.width + 3) & ~3u;
  const DWORD needed = pitch * bitmap.rows;
  if (!buffer || bufferSize == 0) return needed;
  if (bufferSize < needed) return fail(ERROR_INSUFFICIENT_BUFFER);

  const auto& levels = format == GGO_GRAY4_BITMAP ? GRAY4_LEVELS : GRAY8_LEVELS;
  auto* out = static_cast<BYTE*>(buffer);
  for (unsigned y = 0; y < bitmap.rows; ++y) {
    // A negative pitch stores the rows bottom-up.
    const unsigned char* row = bitmap.pitch >= 0 ? bitmap.buffer + size_t(y) * bitmap.pitch
                                                 : bitmap.buffer + size_t(bitmap.rows - 1 - y) * -bitmap.pitch;
    BYTE* dst = out + size_t(y) * pitch;
    for (unsigned x = 0; x < bitmap.width; ++x) dst[x] = levels[coverage(bitmap, row, x)];
    std::memset(dst + bitmap.width, 0, pitch - bitmap.width);
  }
  return needed;
}

}  // namespace platform::font
