// The texture manager's string textures: text measured glyph by glyph in a
// font, then written into a new managed texture whose colour is the text's
// and whose alpha is each glyph's grey level.
#include <algorithm>
#include <climits>
#include <vector>

#include "core/Norvi.h"
#include "graphics/Font.h"
#include "graphics/Graphic.h"
#include "graphics/TextureManager.h"
#include "platform/gfx/D3DX.h"
#include "script/util/Colour.h"

using namespace plat::gfx;
namespace pf = platform::font;

namespace {

// A glyph with the place of its pen, as the measuring pass found it.
struct PlacedGlyph {
  NrvFont::GlyphRecord glyph;
  unsigned code = 0;
  int index = 0;  // of its first byte in the text
  long long penX = 0, lineTop = 0;
};

// What the measuring pass gives the drawing pass.
struct Layout {
  std::vector<PlacedGlyph> glyphs;
  long long width = 0;   // the largest pen x reached
  long long height = 0;  // the lines' heights
};

// GDI's rules for both renderers; they differ only in whether line breaks
// after the last glyph add lines (`trailingLines`).
Layout Measure(pf::HDC dc, std::string_view text, const pf::TEXTMETRICA& metrics, bool trailingLines) {
  Layout layout;
  layout.height = metrics.tmHeight;
  long long penX = 0, lineTop = 0;
  std::vector<NrvFont::TextCharacter> characters = NrvFont::SplitCharacters(text);
  // Without trailing lines, breaks count only when a glyph follows them.
  std::size_t end = characters.size();
  if (!trailingLines)
    while (end > 0 && characters[end - 1].lineBreak) --end;
  layout.glyphs.reserve(end);
  for (std::size_t i = 0; i < end; ++i) {
    const NrvFont::TextCharacter& c = characters[i];
    if (c.lineBreak) {
      penX = 0;
      lineTop += metrics.tmHeight;
      layout.height += metrics.tmHeight;
      continue;
    }
    PlacedGlyph placed{NrvFont::MeasureGlyph(dc, c.code, metrics), c.code, c.index, penX, lineTop};
    penX += placed.glyph.advance;
    layout.width = std::max(layout.width, penX);
    layout.glyphs.push_back(std::move(placed));
  }
  return layout;
}

// A texture side of n + 2 pixels, or 0 when it cannot be one.
int TextureSide(long long n) { return n >= 0 && n <= INT_MAX - 2 ? static_cast<int>(n + 2) : 0; }

int ClampToInt(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

// The managed image format of the back buffer's: 32-bit under
// X8R8G8B8, else 16-bit. False without a back buffer (a failed reset).
bool ImageFormat(D3DFORMAT* format) {
  Graphic* graphic = Base::graphic;
  D3DSURFACE_DESC desc{};
  if (!graphic || !graphic->GetDevice() || !graphic->GetBackBuffer() ||
      FAILED(graphic->GetBackBuffer()->GetDesc(&desc)))
    return false;
  *format = desc.Format == D3DFMT_X8R8G8B8 ? D3DFMT_A8R8G8B8 : D3DFMT_A4R4G4B4;
  return true;
}

HRESULT CreateTexture(int width, int height, D3DFORMAT* format, Texture** texture) {
  if (width <= 0 || height <= 0 || !ImageFormat(format)) return D3DERR_INVALIDCALL;
  return D3DXCreateTexture(Base::graphic->GetDevice(), static_cast<UINT>(width), static_cast<UINT>(height), 1, 0,
                           *format, D3DPOOL_MANAGED, texture);
}

// Every pixel the colour at alpha 0.
void Fill(const NrvFont::TextureTarget& target, uint32_t colour) {
  const uint32_t clear = target.wide ? (colour & 0xFFFFFF) : (norvi::util::ConvertToARGB4444(colour) & 0x0FFF);
  for (int y = 0; y < target.height; ++y) {
    uint8_t* line = target.bits + static_cast<std::ptrdiff_t>(y) * target.pitch;
    if (target.wide)
      std::fill_n(reinterpret_cast<uint32_t*>(line), target.width, clear);
    else
      std::fill_n(reinterpret_cast<uint16_t*>(line), target.width, static_cast<uint16_t>(clear));
  }
}

// The texel of each level. 17 levels: alpha = level * 255 >> 4 in both
// formats, its top four bits in 16-bit. 65 levels: level * 255 >> 6 in
// 32-bit, level * 15 >> 6 in 16-bit.
std::vector<uint32_t> Texels(bool wide, int maxLevel, uint32_t colour) {
  const uint32_t rgb4 = norvi::util::ConvertToARGB4444(colour) & 0x0FFF;
  std::vector<uint32_t> texels(static_cast<std::size_t>(maxLevel) + 1);
  for (int level = 0; level <= maxLevel; ++level) {
    const uint32_t l = static_cast<uint32_t>(level);
    if (maxLevel == 16) {
      const uint32_t alpha = l * 255 >> 4;
      texels[level] = wide ? (alpha << 24) | colour : ((alpha & 0xF0) >> 4) << 12 | rgb4;
    } else {
      texels[level] = wide ? (l * 255 >> 6) << 24 | colour : (l * 15 >> 6) << 12 | rgb4;
    }
  }
  return texels;
}

}  // namespace

void TextureManager::CreateTextureFromString(int handle, const std::string& text, int Size, const std::string& Font,
                                             int Color) {
  CreateGlyphTexture(handle, text, Size, Font, Color);
}

void TextureManager::CreateGlyphTexture(int handle, const std::string& text, int size, const std::string& face,
                                        int colour) {
  if (handle < 0 || handle >= kSlotCount) return;
  NRV_TEXTUREDATA& slot = slots[handle];
  const std::string sjis(NrvFont::EngineText(text));
  if (slot.Texture) {
    Norvi::Log("#テクスチャハンドルが重複しています(Handle:%d, String:%s)\n", handle, sjis.c_str());
    Norvi::ReportError();
    return;
  }
  FontHandle = pf::CreateFontA(size, 0, 0, 0, 0, 0, 0, 0, pf::SHIFTJIS_CHARSET, pf::OUT_TT_ONLY_PRECIS,
                               pf::CLIP_DEFAULT_PRECIS, pf::PROOF_QUALITY, pf::FIXED_PITCH | pf::FF_MODERN,
                               std::string(NrvFont::EngineText(face)).c_str());
  if (!FontHandle) {
    Norvi::Log("#フォントの作成に失敗\n");
    return;
  }
  DeviceContext = pf::GetDC(nullptr);
  const pf::HGDIOBJ previous = pf::SelectObject(DeviceContext, FontHandle);
  Metrics = pf::TEXTMETRICA{};
  pf::GetTextMetricsA(DeviceContext, &Metrics);

  const Layout layout = Measure(DeviceContext, sjis, Metrics, false);
  const int width = TextureSide(layout.width), height = TextureSide(layout.height);
  D3DFORMAT format = D3DFMT_UNKNOWN;
  Texture* texture = nullptr;
  if (FAILED(CreateTexture(width, height, &format, &texture))) {
    Norvi::Log("#テクスチャデータの作成に失敗(String:%s)\n", sjis.c_str());
  } else {
    // A mark left by a writable texture whose re-creation failed goes:
    // the slot now holds text.
    if (slot.Writable) ReleaseTexture(handle);
    slot.Texture = texture;
    slot.Width = width;
    slot.Height = height;
    D3DLOCKED_RECT locked{};
    if (FAILED(texture->LockRect(0, &locked, nullptr, 0))) {
      Norvi::Log("#テクスチャのロックに失敗\n");
      ReleaseTexture(handle);
    } else {
      const bool wide = format == D3DFMT_A8R8G8B8;
      const std::vector<uint32_t> texels = Texels(wide, 16, static_cast<uint32_t>(colour));
      const NrvFont::TextureTarget target{static_cast<uint8_t*>(locked.pBits), locked.Pitch, width, height, wide,
                                          texels.data(), 16};
      Fill(target, static_cast<uint32_t>(colour));
      std::vector<uint8_t> bitmap;
      for (const PlacedGlyph& g : layout.glyphs) {
        if (g.code == ' ' || g.code == 0x8140) continue;
        if (NrvFont::FetchGlyph(DeviceContext, g.code, pf::GGO_GRAY4_BITMAP, g.glyph, bitmap))
          NrvFont::WriteGlyph(target, g.glyph, bitmap.data(), g.penX + g.glyph.offsetX,
                              g.lineTop + g.glyph.offsetY);
      }
      texture->UnlockRect(0);
      SetCharacter(handle, 0, 0, 0, width, height);
    }
  }
  // Nothing of the call stays behind.
  pf::SelectObject(DeviceContext, previous);
  pf::DeleteObject(FontHandle);
  pf::ReleaseDC(nullptr, DeviceContext);
  FontHandle = nullptr;
  DeviceContext = nullptr;
  CountHeldMemory();
}

std::pair<int, int> TextureManager::CreateStringTexture(int handle, NrvFont::Font& font, const std::string& text,
                                                        int Color, bool Split) {
  if (handle < 0 || handle >= kSlotCount) return {0, 0};
  NRV_TEXTUREDATA& slot = slots[handle];
  const std::string_view sjis = NrvFont::EngineText(text);
  const pf::TEXTMETRICA& metrics = font.Metrics;

  pf::HGDIOBJ previous = pf::SelectObject(font.DeviceContext, font.FontHandle);
  const Layout layout = Measure(font.DeviceContext, sjis, metrics, true);
  pf::SelectObject(font.DeviceContext, previous);

  if (slot.Texture || slot.Surface) {
    Norvi::Log("#すでに存在しているテクスチャを解放しました\n");
    ReleaseTexture(handle);
  } else if (slot.Writable) {
    ReleaseTexture(handle);  // the mark of a failed re-creation
  }
  const int width = TextureSide(layout.width), height = TextureSide(layout.height);
  D3DFORMAT format = D3DFMT_UNKNOWN;
  Texture* texture = nullptr;
  if (HRESULT hr = CreateTexture(width, height, &format, &texture); FAILED(hr)) {
    Norvi::Log("#テクスチャデータの作成に失敗(%s)\n", DXGetErrorString(hr));
    return {0, 0};
  }
  slot.Texture = texture;
  slot.Width = width;
  slot.Height = height;
  D3DLOCKED_RECT locked{};
  if (FAILED(texture->LockRect(0, &locked, nullptr, 0))) {
    Norvi::Log("#テクスチャのロックに失敗\n");
    ReleaseTexture(handle);
    return {0, 0};
  }
  const bool wide = format == D3DFMT_A8R8G8B8;
  const std::vector<uint32_t> texels = Texels(wide, 64, static_cast<uint32_t>(Color));
  const NrvFont::TextureTarget target{static_cast<uint8_t*>(locked.pBits), locked.Pitch, width, height, wide,
                                      texels.data(), 64};
  Fill(target, static_cast<uint32_t>(Color));
  const bool split = Split && layout.glyphs.size() <= 126;
  const int length = static_cast<int>(sjis.size());
  std::vector<uint8_t> bitmap;
  previous = pf::SelectObject(font.DeviceContext, font.FontHandle);
  for (std::size_t g = 0; g < layout.glyphs.size(); ++g) {
    const PlacedGlyph& p = layout.glyphs[g];
    if (!NrvFont::IsSpaceCharacter(sjis.data(), p.index, length) &&
        NrvFont::FetchGlyph(font.DeviceContext, p.code, pf::GGO_GRAY8_BITMAP, p.glyph, bitmap))
      NrvFont::WriteGlyph(target, p.glyph, bitmap.data(), p.penX + p.glyph.offsetX, p.lineTop + p.glyph.offsetY);
    // One pixel narrower than the advance; never a negative width, which
    // a glyph without an outline (no advance) would otherwise get.
    if (split)
      SetCharacter(handle, static_cast<int>(g) + 1, ClampToInt(p.penX), ClampToInt(p.lineTop),
                   std::max(p.glyph.advance - 1, 0), metrics.tmHeight);
  }
  pf::SelectObject(font.DeviceContext, previous);
  texture->UnlockRect(0);
  SetCharacter(handle, 0, 0, 0, width, height);
  CountHeldMemory();
  return {width, height};
}
