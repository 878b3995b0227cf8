// GDI-shaped text rendering over fontconfig and FreeType: fonts chosen by
// face name, their text metrics, anti-aliased grey glyph bitmaps and fonts
// added privately from files. Names, values and record layouts follow the
// interface the engine's string textures were written against, so that code
// reads as designed; only what it uses exists.
//
// What carries over from GDI, and what does not:
// - A positive height is the cell height (tmHeight equals it); a negative
//   one is the em height; 0 takes a cell of 16 pixels.
// - Face names are Shift-JIS. The Japanese Windows names ("ＭＳ ゴシック",
//   "ＭＳ 明朝", "MS Gothic", ...) find the IPA faces; fonts added with
//   AddFontResourceExA are searched first, by family name; an unknown name
//   falls back to the Gothic (or, for FF_ROMAN, the Mincho) default.
// - An IPA face found for an original's name or as that default takes the
//   original's metrics: an em as high as the cell (no internal leading),
//   so that text is as wide as the original sets it, and the original's
//   pitch. Asked for by a name of its own, it keeps its own cell.
// - Glyph pixels are FreeType's, quantised to GDI's level counts; black
//   boxes, origins and advances follow GDI's conventions, not its hinting.
//
// Threads: any thread; every call takes the layer's one lock. Handles are
// not tied to the thread that made them. Faces and sizes are kept for the
// run, so making a font of a known face and height again is cheap; free
// every handle before the process's static objects are destroyed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::font {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned;
using LONG = std::int32_t;
using BOOL = int;

struct FontObject;
struct DeviceContext;
using HFONT = FontObject*;
using HGDIOBJ = FontObject*;  // fonts are the only objects there are
using HDC = DeviceContext*;
using HWND = void*;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

// CreateFontA
inline constexpr int FW_DONTCARE = 0;
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
inline constexpr DWORD ANSI_CHARSET = 0;
inline constexpr DWORD DEFAULT_CHARSET = 1;
inline constexpr DWORD SHIFTJIS_CHARSET = 128;
inline constexpr DWORD OUT_DEFAULT_PRECIS = 0;
inline constexpr DWORD OUT_TT_ONLY_PRECIS = 7;
inline constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
inline constexpr DWORD DEFAULT_QUALITY = 0;
inline constexpr DWORD PROOF_QUALITY = 2;
inline constexpr DWORD DEFAULT_PITCH = 0;
inline constexpr DWORD FIXED_PITCH = 1;
inline constexpr DWORD VARIABLE_PITCH = 2;
inline constexpr DWORD FF_DONTCARE = 0x00;
inline constexpr DWORD FF_ROMAN = 0x10;
inline constexpr DWORD FF_SWISS = 0x20;
inline constexpr DWORD FF_MODERN = 0x30;

// Face names longer than this many bytes are cut, as LOGFONTA's field is.
inline constexpr int LF_FACESIZE = 32;
// Larger heights are refused: a glyph bitmap grows with the square.
inline constexpr int MAX_FONT_HEIGHT = 2048;
// The cell height a height of 0 asks for.
inline constexpr int DEFAULT_FONT_HEIGHT = 16;

// GetGlyphOutlineA
inline constexpr UINT GGO_GRAY4_BITMAP = 5;  // levels 0..16
inline constexpr UINT GGO_GRAY8_BITMAP = 6;  // levels 0..64
inline constexpr DWORD GDI_ERROR = 0xFFFFFFFFu;

// AddFontResourceExA. Every added font is private to the process here.
inline constexpr DWORD FR_PRIVATE = 0x10;

// Error codes of GetLastError, with Windows' numbers.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;     // no such file, or no face matched
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_DATA = 13;      // not a font file FreeType reads
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;  // not a CP932 code
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;       // the font has no glyph for the code

struct TEXTMETRICA {
  LONG tmHeight;           // cell height: ascent + descent
  LONG tmAscent;           // baseline's distance from the cell's top
  LONG tmDescent;
  LONG tmInternalLeading;  // cell height minus em height
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};

struct POINT {
  LONG x;
  LONG y;
};

struct GLYPHMETRICS {
  UINT gmBlackBoxX;         // bitmap width; 1 for an empty glyph
  UINT gmBlackBoxY;         // bitmap rows; 1 for an empty glyph
  POINT gmptGlyphOrigin;    // bitmap's top-left from the pen: x right, y up
  std::int16_t gmCellIncX;  // advance in whole pixels
  std::int16_t gmCellIncY;  // 0: text runs horizontally
};

// 16.16 fixed point, as GDI splits it.
struct FIXED {
  WORD fract;
  std::int16_t value;
};

struct MAT2 {
  FIXED eM11;
  FIXED eM12;
  FIXED eM21;
  FIXED eM22;
};

inline constexpr MAT2 IDENTITY_MAT2{{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// Makes a font; null on failure (see GetLastError). Width, escapement,
// orientation, underline, strike-out, out/clip precision and quality are
// accepted and ignored; weight and italic are preferences in the face
// lookup (no faux bold or slant); the charset asks fontconfig for Japanese
// coverage whatever it is.
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, const char* faceName);

// Frees a font. A font still selected into a device context is freed when
// it is deselected or the context is released, so no context ever holds a
// freed font. FALSE for a handle that is not a live font.
BOOL DeleteObject(HGDIOBJ object);

// A device context with no font selected; every window is the desktop here.
HDC GetDC(HWND window);
// Frees the context (deselecting its font). 1 on success, 0 for a handle
// that is not a live context.
int ReleaseDC(HWND window, HDC dc);

// Selects the font (null: none) and returns the one selected before (null
// at first), so that selecting the result back restores the context.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);

// FALSE when no font is selected.
BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);

// Ours: the bytes this layer keeps for the font, its record and its size
// of the face (FreeType's state for that face and height, which the fonts
// of the same face and height share). The face itself is kept for the run
// and not counted. 0 for a handle that is not a live font.
std::size_t GetFontMemory(HFONT font);

// Copies the selected font's family name (Shift-JIS, NUL-terminated, cut
// to the buffer) and returns its length without the NUL; 0 with no font.
// The engine can log which face served a name.
int GetTextFaceA(HDC dc, int count, char* faceName);

// The grey bitmap and metrics of the glyph of `code`: a Shift-JIS code, one
// byte or (lead << 8) | trail, read through CP932. Only the GRAY4 and GRAY8
// formats and the identity matrix are supported.
// - With a null buffer or a size of 0, fills `metrics` and returns the
//   bitmap's size: rows of one byte per pixel padded to 4 bytes, so the
//   same for both formats; 0 for an empty glyph (a space), whose black box
//   is 1x1.
// - With a buffer, writes the bitmap and returns its size; GDI_ERROR when
//   the buffer is smaller.
// GDI_ERROR, too, for a code that is not CP932 or that the font lacks.
DWORD GetGlyphOutlineA(HDC dc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize, void* buffer,
                       const MAT2* matrix);

// Makes the font file at `path` (a path of this file system, already mapped
// by the caller) available to CreateFontA for the rest of the run; returns
// the number of faces it added, 0 for a missing or non-font file.
// `reserved` must be null.
int AddFontResourceExA(const char* path, DWORD flags, void* reserved);

// Takes a file added with AddFontResourceExA back: its faces are no longer
// found by their names, and those no live font uses are closed. FALSE when
// the file was not added. (The engine keeps added fonts for the run; the
// fuzz run of the font reader gives each file back.)
BOOL RemoveFontResourceExA(const char* path, DWORD flags, void* reserved);

// CP932 lead bytes: 0x81..0x9F and 0xE0..0xFC.
BOOL IsDBCSLeadByte(BYTE c);

// The code of the last failure on this thread (never cleared by success).
DWORD GetLastError();
// A short English text for an error code, for the log.
const char* GetErrorText(DWORD code);

}  // namespace platform::font
