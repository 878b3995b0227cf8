// Fonts for text drawn into textures: the "Font" objects that scripts make
// with "CreateFont", private font files added with "AddFont", and the glyph
// walk that both string-texture renderers of the texture manager share.
// Text is Shift-JIS throughout; a byte that leads a double-byte character
// takes the next byte with it, also when that byte is 0x5C or 0x0A.
//
// Threads: the game thread under the global critical section ("Data/Init.xtal"
// may call them on the main thread before the game thread exists).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/font/Font.h"
#include "xtal/vm/held_memory.h"

namespace NrvFont {

// A font made once by a script and used for every "CreateStringTexture".
// The desktop context is held for the font's life; the font is selected
// into it only while a texture is measured.
class Font {
 public:
  Font() = default;
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  // Script holders may move a font into place; the source is left as a
  // default-made font, which measures nothing.
  Font(Font&& other) noexcept;
  Font& operator=(Font&& other) noexcept;

  platform::font::HFONT FontHandle = nullptr;
  platform::font::HDC DeviceContext = nullptr;
  platform::font::TEXTMETRICA Metrics{};  // tmHeight: line height; tmAscent: baseline from a line's top
  // What the font layer keeps for it, told to the script environment that
  // owns it; a move takes the figure along.
  xtal::HeldMemory heldMemory;
};

// "CreateFont": a font of the face (Shift-JIS) whose cells are `height`
// pixels high. Null on failure, with the reason in the log.
std::unique_ptr<Font> CreateSystemFont(const std::string& face, int height);

// "AddFont": makes the font file at the script's path available to every
// font made afterwards, for the rest of the run. False for an empty path
// (silently) or a file that holds no font (logged).
bool AddFont(const std::string& path);

// ' ' at index, or the full-width space 0x8140 starting there.
bool IsSpaceCharacter(const char* text, int index, int length);

// The text as the engine's 8-bit text: up to its first NUL byte.
std::string_view EngineText(const std::string& text);

// One character of the text: a line break, or a glyph's code.
struct TextCharacter {
  bool lineBreak = false;
  unsigned code = 0;  // (lead << 8) | trail, or the single byte
  int index = 0;      // of its first byte
};

// The characters in order. A lead byte at the very end stands alone: its
// code then has no glyph.
std::vector<TextCharacter> SplitCharacters(std::string_view text);

// One glyph as both renderers keep it between their two passes.
struct GlyphRecord {
  int advance = 0;  // gmCellIncX, signed
  int lineHeight = 0;
  int width = 0, height = 0;     // black box
  int pitch = 0;                 // width raised to a multiple of 4
  int offsetX = 0, offsetY = 0;  // from the pen and the line's top
  std::uint32_t size = 0;        // of its bitmap; 0: nothing to write
};

// Measures the glyph of `code` in the font selected into `dc` with
// GGO_GRAY4_BITMAP's size query. A code whose query fails has no outline:
// no advance and no bitmap, rather than a fetch into a buffer the size of
// the error value.
GlyphRecord MeasureGlyph(platform::font::HDC dc, unsigned code, const platform::font::TEXTMETRICA& metrics);

// Fetches the measured glyph's bitmap in `format` (GGO_GRAY4_BITMAP or
// GGO_GRAY8_BITMAP: the same size, one byte a pixel, rows padded to 4)
// into `buffer`. False, with nothing to write, when it cannot. Bitmaps are
// fetched one at a time while drawing, so a long text in a large font
// never holds more than one glyph's bitmap.
bool FetchGlyph(platform::font::HDC dc, unsigned code, unsigned format, const GlyphRecord& glyph,
                std::vector<std::uint8_t>& buffer);

// A locked texture of width x height pixels (the requested size; the rows
// are `pitch` bytes apart) and the texel each grey level becomes in it.
struct TextureTarget {
  std::uint8_t* bits = nullptr;
  int pitch = 0;
  int width = 0, height = 0;
  bool wide = true;  // 32-bit texels, else 16-bit
  const std::uint32_t* texels = nullptr;  // by level, 0..maxLevel
  int maxLevel = 0;  // 16 or 64; a higher level counts as this one
};

// Writes the glyph's whole padded bitmap rectangle with its top-left at
// (x, y), replacing what is there. Pixels outside the texture are dropped;
// when one of them belongs to the black box, debug builds report it.
void WriteGlyph(const TextureTarget& target, const GlyphRecord& glyph, const std::uint8_t* bitmap, long long x,
                long long y);

// The debug assertion of a glyph pixel outside its texture: a report on
// stderr and in the run log, not fatal, since FreeType's glyph boxes are not GDI's and can
// reach past a texture sized by GDI's rules.
void ReportOutOfRangeWrite();

}  // namespace NrvFont
