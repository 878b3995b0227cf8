/*
 * Implements a small GDI-like font API over FaceCache. CreateFontA turns LOGFONT-style arguments
 * into a FaceQuery, finds a face and a shared Size, and returns a pooled FontObject as the handle.
 * Device contexts are pooled too and hold at most one selected font. A font is freed only once
 * DeleteObject has marked it and no context still selects it. Every handle call takes the cache's
 * mutex first, and each failure records a code in a thread-local last error that GetLastError
 * reads.
 */
#include <algorithm>
#include <cstring>

#include "platform/font/FaceCache.h"
#include "platform/font/Font.h"
#include "platform/font/Sjis.h"

namespace platform::font {

using detail::FaceCache;

namespace {

// Each thread keeps its own code, and successful calls do not reset it.
thread_local DWORD lastError = ERROR_SUCCESS;

template <typename T>
T fail(DWORD code, T result) {
  lastError = code;
  return result;
}

// LOGFONTA keeps 31 bytes of the name; a lead byte left without its trail
// by the cut is dropped rather than sent to the converter. A name that is
// not CP932 stays empty and the default face answers it.
void faceNameToUtf8(const char* faceName, char (&out)[LF_FACESIZE * 3]) {
  out[0] = '\0';
  if (!faceName) return;
  size_t length = strnlen(faceName, LF_FACESIZE - 1);
  size_t whole = 0;
  // Example: the bytes single, lead, trail, lead with length 4 give whole = 3, which drops the
  // final lone lead byte.
  for (size_t i = 0; i < length;) {
    size_t step = isSjisLeadByte(static_cast<unsigned char>(faceName[i])) ? 2 : 1;
    if (i + step > length) break;
    i += step;
    whole = i;
  }
  if (whole > 0 && !sjisToUtf8(faceName, whole, out, sizeof out)) out[0] = '\0';
}

// Frees a font once it is both deleted and selected nowhere.
void freeIfDone(FaceCache& cache, FontObject* font) {
  if (!font->deletePending || font->selections > 0) return;
  cache.freeFont(*font);
}

}  // namespace

namespace detail {
void setLastError(DWORD code) { lastError = code; }
}  // namespace detail

HFONT CreateFontA(int height, int /*width*/, int /*escapement*/, int /*orientation*/, int weight, DWORD italic,
                  DWORD /*underline*/, DWORD /*strikeOut*/, DWORD /*charSet*/, DWORD /*outPrecision*/,
                  DWORD /*clipPrecision*/, DWORD /*quality*/, DWORD pitchAndFamily, const char* faceName) {
  // Checked before a zero height becomes the default; a weight of 0 is allowed and later means
  // FW_NORMAL.
  if (height < -MAX_FONT_HEIGHT || height > MAX_FONT_HEIGHT || weight < 0 || weight > 1000)
    return fail(ERROR_INVALID_PARAMETER, HFONT(nullptr));
  if (height == 0) height = DEFAULT_FONT_HEIGHT;

  detail::FaceQuery query;
  faceNameToUtf8(faceName, query.face);
  query.weight = weight;
  query.italic = italic != 0;
  // The low two bits carry the pitch and the high nibble the family, as in GDI's pitchAndFamily
  // byte.
  query.mono = (pitchAndFamily & 0x3) == FIXED_PITCH;
  query.roman = (pitchAndFamily & 0xF0) == FF_ROMAN;

  FaceCache& cache = FaceCache::instance();
  // Held across the lookup, the sizing and the pooling, so other threads never see a half-built
  // font.
  std::lock_guard lock(cache.mutex());
  DWORD error = ERROR_SUCCESS;
  detail::Face* face = cache.findFace(query, error);
  if (!face) return fail(error, HFONT(nullptr));
  // standsInFor decides whether the size is measured with the original face's em-as-cell metrics.
  detail::Size* size = cache.acquireSize(*face, height, FaceCache::standsInFor(*face, query), error);
  if (!size) return fail(error, HFONT(nullptr));
  // The FontObject pointer is the HFONT; newFont binds it to the size whose user count acquireSize
  // has already raised.
  return cache.newFont(*size);
}

BOOL DeleteObject(HGDIOBJ object) {
  FaceCache& cache = FaceCache::instance();
  std::lock_guard lock(cache.mutex());
  // A second DeleteObject on the same handle fails, because deletePending is already set.
  if (!FaceCache::isLive(object) || object->deletePending)
    return fail(ERROR_INVALID_HANDLE, FALSE);
  object->deletePending = true;
  // The font is freed at once only if no context selects it; otherwise the last deselection frees
  // it.
  freeIfDone(cache, object);
  return TRUE;
}

std::size_t GetFontMemory(HFONT font) {
  FaceCache& cache = FaceCache::instance();
  std::lock_guard lock(cache.mutex());
  if (!FaceCache::isLive(font)) return 0;
  // Counts the handle plus the whole shared Size, so each font sharing a size reports that size's
  // bytes.
  return sizeof(FontObject) + font->size->bytes;
}

HDC GetDC(HWND /*window*/) {
  FaceCache& cache = FaceCache::instance();
  std::lock_guard lock(cache.mutex());
  return cache.newContext();
}

int ReleaseDC(HWND /*window*/, HDC dc) {
  FaceCache& cache = FaceCache::instance();
  std::lock_guard lock(cache.mutex());
  if (!FaceCache::isLive(dc)) return fail(ERROR_INVALID_HANDLE, 0);
  if (FontObject* font = dc->font) {
    // Releasing a context drops its selection, which may complete a pending delete.
    --font->selections;
    freeIfDone(cache, font);
  }
  cache.freeContext(*dc);
  return 1;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  FaceCache& cache = FaceCache::instance();
  std::lock_guard lock(cache.mutex());
  if (!FaceCache::isLive(dc)) return fail(ERROR_INVALID_HANDLE, HGDIOBJ(nullptr));
  if (object && (!FaceCache::isLive(object) || object->deletePending))
    return fail(ERROR_INVALID_HANDLE, HGDIOBJ(nullptr));
  FontObject* previous = dc->font;
  // Reselecting the current font changes no counts.
  if (object == previous) return previous;
  dc->font = object;
  if (object) ++object->selections;
  if (previous) {
    --previous->selections;
    // The caller cannot select back a font freed here: it was deleted.
    if (previous->deletePending && previous->selections == 0) {
      freeIfDone(cache, previous);
      return nullptr;
    }
  }
  return previous;
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics) {
  FaceCache& cache = FaceCache::instance();
  std::lock_guard lock(cache.mutex());
  if (!FaceCache::isLive(dc)) return fail(ERROR_INVALID_HANDLE, FALSE);
  if (!metrics) return fail(ERROR_INVALID_PARAMETER, FALSE);
  // A context with no font selected has no metrics to report.
  if (!dc->font) return fail(ERROR_INVALID_HANDLE, FALSE);
  *metrics = dc->font->size->metrics;
  return TRUE;
}

int GetTextFaceA(HDC dc, int count, char* faceName) {
  FaceCache& cache = FaceCache::instance();
  std::lock_guard lock(cache.mutex());
  if (!FaceCache::isLive(dc) || !dc->font) return fail(ERROR_INVALID_HANDLE, 0);
  const std::string& family = dc->font->size->face->familySjis;
  // With no buffer, the needed length without the terminator is returned.
  if (!faceName || count <= 0) return int(family.size());
  // Example: a 10-byte family with count 5 copies 4 bytes plus the terminator and returns 4.
  size_t n = std::min(family.size(), size_t(count - 1));
  std::memcpy(faceName, family.data(), n);
  faceName[n] = '\0';
  return int(n);
}

int AddFontResourceExA(const char* path, DWORD /*flags*/, void* reserved) {
  if (!path || !*path || reserved) return fail(ERROR_INVALID_PARAMETER, 0);
  FaceCache& cache = FaceCache::instance();
  std::lock_guard lock(cache.mutex());
  DWORD error = ERROR_SUCCESS;
  int added = cache.addPrivateFont(path, error);
  // addPrivateFont always sets an error when it returns zero faces, so success needs a positive
  // count.
  return added > 0 ? added : fail(error, 0);
}

BOOL RemoveFontResourceExA(const char* path, DWORD /*flags*/, void* reserved) {
  if (!path || !*path || reserved) return fail(ERROR_INVALID_PARAMETER, FALSE);
  FaceCache& cache = FaceCache::instance();
  std::lock_guard lock(cache.mutex());
  DWORD error = ERROR_SUCCESS;
  return cache.removePrivateFont(path, error) ? TRUE : fail(error, FALSE);
}

BOOL IsDBCSLeadByte(BYTE c) { return isSjisLeadByte(c) ? TRUE : FALSE; }

DWORD GetLastError() { return lastError; }

const char* GetErrorText(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The font file or face was not found.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory.";
    case ERROR_INVALID_DATA: return "The file is not a usable font.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER: return "The buffer is too small.";
    case ERROR_NO_UNICODE_TRANSLATION: return "The character code is not in code page 932.";
    case ERROR_NOT_FOUND: return "The font has no glyph for the character.";
    default: return "Unknown error.";
  }
}

}  // namespace platform::font
