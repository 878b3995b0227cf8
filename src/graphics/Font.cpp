/*
 * Creates fonts through the platform font layer and turns text into glyph bitmaps written into a
 * texture. A Font owns a font handle and a device context for its whole life and hands them over
 * on a move by nulling the source. EngineText cuts script text at its first zero byte,
 * SplitCharacters splits it into single- or double-byte codes, and MeasureGlyph yields the record
 * that FetchGlyph and WriteGlyph take. FetchGlyph fills a reusable buffer, and WriteGlyph copies
 * it into the target, clipping and reporting the pixels it drops.
 */
#include "graphics/Font.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/Norvi.h"
#include "platform/text.h"

namespace pf = platform::font;

namespace NrvFont {

Font::~Font() {
  // Null handles make both calls harmless.
  pf::DeleteObject(FontHandle);
  pf::ReleaseDC(nullptr, DeviceContext);
}

Font::Font(Font&& other) noexcept
    : FontHandle(std::exchange(other.FontHandle, nullptr)),
      DeviceContext(std::exchange(other.DeviceContext, nullptr)),
      Metrics(std::exchange(other.Metrics, {})),
      heldMemory(other.heldMemory) {
  // Cleared on the source so that only the new owner still reports the font's memory.
  other.heldMemory.set(0);
}

Font& Font::operator=(Font&& other) noexcept {
  // A self-move is skipped: releasing first would destroy the very handles about to be taken.
  if (this != &other) {
    // The current handles are released before the other's are taken, so none of them is lost.
    pf::DeleteObject(FontHandle);
    pf::ReleaseDC(nullptr, DeviceContext);
    FontHandle = std::exchange(other.FontHandle, nullptr);
    DeviceContext = std::exchange(other.DeviceContext, nullptr);
    Metrics = std::exchange(other.Metrics, {});
    heldMemory = other.heldMemory;
    other.heldMemory.set(0);
  }
  return *this;
}

std::unique_ptr<Font> CreateSystemFont(const std::string& face, int height) {
  auto font = std::make_unique<Font>();
  // The face name is cut at its first zero byte by EngineText before it is passed on.
  font->FontHandle = pf::CreateFontA(height, 0, 0, 0, 0, 0, 0, 0, pf::DEFAULT_CHARSET, pf::OUT_TT_ONLY_PRECIS,
                                     pf::CLIP_DEFAULT_PRECIS, pf::PROOF_QUALITY, pf::FIXED_PITCH | pf::FF_MODERN,
                                     std::string(EngineText(face)).c_str());
  if (!font->FontHandle) {
    Norvi::Log("[CreateSystemFont] フォントの作成に失敗(%s)\n", pf::GetErrorText(pf::GetLastError()));
    return nullptr;
  }
  // The screen's context is kept for the font's lifetime and released by the destructor.
  font->DeviceContext = pf::GetDC(nullptr);
  // The font is selected only long enough to read its metrics, then the previous object is put
  // back.
  pf::HGDIOBJ previous = pf::SelectObject(font->DeviceContext, font->FontHandle);
  pf::GetTextMetricsA(font->DeviceContext, &font->Metrics);
  pf::SelectObject(font->DeviceContext, previous);
  font->heldMemory.set(pf::GetFontMemory(font->FontHandle));
  return font;
}

bool AddFont(const std::string& path) {
  const std::string_view given = EngineText(path);
  // A path that is empty up to its first zero byte fails without a log line.
  if (given.empty()) return false;
  // The script's path is opened as it stands, mapped to this file system.
  const std::string mapped = platform::MapPath(given);
  // A return of zero is failure; the log shows the path as the script gave it, not the mapped one.
  if (pf::AddFontResourceExA(mapped.c_str(), pf::FR_PRIVATE, nullptr) == 0) {
    Norvi::Log("AddFont : \"%s\"からのフォントの追加に失敗しました。\n", std::string(given).c_str());
    return false;
  }
  return true;
}

bool IsSpaceCharacter(const char* text, int index, int length) {
  const auto byte = [&](int i) { return static_cast<unsigned char>(text[i]); };
  if (byte(index) == ' ') return true;
  // The index < length - 1 test keeps the second byte of the pair inside the text, so 0x81 as the
  // last byte is no space.
  return index < length - 1 && byte(index) == 0x81 && byte(index + 1) == 0x40;
}

std::string_view EngineText(const std::string& text) {
  const std::size_t end = text.find('\0');
  // find gives npos when there is no zero byte, and substr with npos keeps the whole string.
  return std::string_view(text).substr(0, end);
}

std::vector<TextCharacter> SplitCharacters(std::string_view text) {
  std::vector<TextCharacter> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    TextCharacter ch;
    ch.index = static_cast<int>(i);
    // A lead byte pairs with the next byte only when one exists; a lead byte at the very end
    // stands alone as its own code.
    if (pf::IsDBCSLeadByte(c) && i + 1 < text.size()) {
      // Bytes 0x88 0x9F give code 0x889F; index keeps the byte offset of the lead byte, so the
      // indexes after a pair advance by two.
      ch.code = (c << 8) | static_cast<unsigned char>(text[i + 1]);
      i += 2;
    } else {
      // Only single-byte characters can be line breaks.
      ch.lineBreak = c == '\n';
      ch.code = c;
      i += 1;
    }
    out.push_back(ch);
  }
  return out;
}

GlyphRecord MeasureGlyph(pf::HDC dc, unsigned code, const pf::TEXTMETRICA& metrics) {
  GlyphRecord g;
  g.lineHeight = metrics.tmHeight;
  pf::GLYPHMETRICS gm{};
  // A zero size and a null buffer ask only for the metrics and the byte count of the bitmap.
  const pf::DWORD size = pf::GetGlyphOutlineA(dc, code, pf::GGO_GRAY4_BITMAP, &gm, 0, nullptr, &pf::IDENTITY_MAT2);
  // No outline: nothing to measure or draw (the metrics were not filled).
  if (size == pf::GDI_ERROR) return g;
  g.advance = gm.gmCellIncX;
  g.width = static_cast<int>(gm.gmBlackBoxX);
  g.height = static_cast<int>(gm.gmBlackBoxY);
  // The width is rounded up to a multiple of 4: a glyph 5 pixels wide has a pitch of 8.
  g.pitch = (g.width + 3) & ~3;
  g.offsetX = gm.gmptGlyphOrigin.x;
  // The origin's y counts up from the baseline, so ascent 14 and origin 11 place the top row 3
  // rows below the line's top.
  g.offsetY = metrics.tmAscent - gm.gmptGlyphOrigin.y;
  // Rows of one byte a pixel, padded to 4: a size that cannot hold them
  // is no bitmap this code could read whole.
  if (size != 0 && static_cast<unsigned long long>(g.pitch) * static_cast<unsigned>(g.height) <= size) g.size = size;
  return g;
}

bool FetchGlyph(pf::HDC dc, unsigned code, unsigned format, const GlyphRecord& glyph,
                std::vector<std::uint8_t>& buffer) {
  if (glyph.size == 0) return false;
  // The buffer only grows, so one buffer can serve glyph after glyph.
  if (buffer.size() < glyph.size) buffer.resize(glyph.size);
  pf::GLYPHMETRICS gm{};
  const pf::DWORD got = pf::GetGlyphOutlineA(dc, code, format, &gm, glyph.size, buffer.data(), &pf::IDENTITY_MAT2);
  // The box must be the one measured, or the rows would be misread.
  return got != pf::GDI_ERROR && got == glyph.size && static_cast<int>(gm.gmBlackBoxX) == glyph.width &&
         static_cast<int>(gm.gmBlackBoxY) == glyph.height;
}

void WriteGlyph(const TextureTarget& target, const GlyphRecord& glyph, const std::uint8_t* bitmap, long long x,
                long long y) {
  bool dropped = false;
  for (int row = 0; row < glyph.height; ++row) {
    const long long ty = y + row;
    const std::uint8_t* src = bitmap + static_cast<std::size_t>(row) * glyph.pitch;
    // A row above or below the target gets no line, and its glyph columns count as dropped.
    std::uint8_t* line = ty >= 0 && ty < target.height ? target.bits + ty * target.pitch : nullptr;
    // The padded row is written whole: a later glyph's zero padding
    // clears what an earlier one left there, as it always has.
    for (int col = 0; col < glyph.pitch; ++col) {
      const long long tx = x + col;
      if (!line || tx < 0 || tx >= target.width) {
        if (col < glyph.width) dropped = true;  // padding is no glyph pixel
        continue;
      }
      // The gray level picks a texel from the target's table, clamped so that any level past
      // maxLevel uses that top entry.
      const std::uint32_t texel = target.texels[std::min<int>(src[col], target.maxLevel)];
      // Wide targets take 32-bit texels; the others take the low 16 bits.
      if (target.wide)
        reinterpret_cast<std::uint32_t*>(line)[tx] = texel;
      else
        reinterpret_cast<std::uint16_t*>(line)[tx] = static_cast<std::uint16_t>(texel);
    }
  }
  // Reported once per glyph, however many of its pixels fell outside.
  if (dropped) ReportOutOfRangeWrite();
}

void ReportOutOfRangeWrite() {
#if NORVI_DEBUG
  std::fputs("テクスチャへの書き込みで範囲外アクセスしました\n", stderr);
  Norvi::Log("テクスチャへの書き込みで範囲外アクセスしました\n");
#endif
}

}  // namespace NrvFont
