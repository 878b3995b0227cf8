// The engine up to its texture manager on a headless device, with the
// texels of a slot read back and glyph measures taken from the font layer
// itself, so that expectations follow the faces rather than numbers.
#pragma once

#include <fstream>
#include <iterator>

#include "graphics/Font.h"
#include "graphics/TextureManager.h"
#include "tests/graphics_engine/GraphicFixture.h"

namespace gtest_font_engine {

using namespace gtest_graphic;
namespace pf = platform::font;

// UTF-8 source text as the engine's Shift-JIS.
inline std::string S(const std::string& utf8) { return platform::ToSjisFromUtf8(utf8); }

// The run log's bytes as written, from the first occurrence of `from`.
inline std::string RawLogFrom(const std::string& from) {
  std::ifstream in("Log.txt", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), {});
  std::size_t at = log.find(from);
  return at == std::string::npos ? std::string() : log.substr(at);
}

// The font layer's answers for one face and height, as GDI's would be.
class Reference {
 public:
  Reference(int height, const std::string& faceSjis)
      : m_font(pf::CreateFontA(height, 0, 0, 0, 0, 0, 0, 0, pf::SHIFTJIS_CHARSET, pf::OUT_TT_ONLY_PRECIS,
                               pf::CLIP_DEFAULT_PRECIS, pf::PROOF_QUALITY, pf::FIXED_PITCH | pf::FF_MODERN,
                               faceSjis.c_str())),
        m_dc(pf::GetDC(nullptr)) {
    pf::SelectObject(m_dc, m_font);
    pf::GetTextMetricsA(m_dc, &metrics);
  }
  ~Reference() {
    pf::SelectObject(m_dc, nullptr);
    pf::DeleteObject(m_font);
    pf::ReleaseDC(nullptr, m_dc);
  }
  int Advance(unsigned code) const { return Metrics(code).gmCellIncX; }
  // The size query's answer: GDI_ERROR for a code without an outline.
  pf::DWORD Size(unsigned code) const {
    pf::GLYPHMETRICS gm{};
    return pf::GetGlyphOutlineA(m_dc, code, pf::GGO_GRAY4_BITMAP, &gm, 0, nullptr, &pf::IDENTITY_MAT2);
  }
  pf::GLYPHMETRICS Metrics(unsigned code) const {
    pf::GLYPHMETRICS gm{};
    pf::GetGlyphOutlineA(m_dc, code, pf::GGO_GRAY4_BITMAP, &gm, 0, nullptr, &pf::IDENTITY_MAT2);
    return gm;
  }
  std::vector<std::uint8_t> Bitmap(unsigned code, unsigned format) const {
    pf::GLYPHMETRICS gm{};
    pf::DWORD size = pf::GetGlyphOutlineA(m_dc, code, format, &gm, 0, nullptr, &pf::IDENTITY_MAT2);
    std::vector<std::uint8_t> out(size == pf::GDI_ERROR ? 0 : size);
    if (!out.empty()) pf::GetGlyphOutlineA(m_dc, code, format, &gm, size, out.data(), &pf::IDENTITY_MAT2);
    return out;
  }
  pf::TEXTMETRICA metrics{};

 private:
  pf::HFONT m_font;
  pf::HDC m_dc;
};

class FontEngineTest : public GraphicTest {
 protected:
  TextureManager* textures = nullptr;

  void SetUp() override { StartDevices(); }
  void StartDevices(bool windowed = true, int colorMode = Graphic::ColorMode32Bit) {
    Start();
    Window::SetWindowMode(windowed);
    graphic->SetColorMode(colorMode);
    graphic->SetBackBufferSize(32, 24);
    ASSERT_TRUE(graphic->Initialize());
    textures = Norvi::GetTextureManager();
    ASSERT_TRUE(textures->Initialize());
  }
  const NRV_TEXTUREDATA& Slot(int handle) { return *textures->GetSlot(handle); }
  D3DFORMAT Format(int handle) {
    D3DSURFACE_DESC d{};
    textures->GetTexture(handle)->GetLevelDesc(0, &d);
    return d.Format;
  }
  // Row by row, Width x Height texels of 32 or 16 bits.
  std::vector<std::uint32_t> Texels(int handle) {
    std::vector<std::uint32_t> out;
    Texture* t = textures->GetTexture(handle);
    D3DLOCKED_RECT r{};
    if (!t || FAILED(t->LockRect(0, &r, nullptr, 0))) {
      ADD_FAILURE() << "no texture in slot " << handle;
      return out;
    }
    const bool wide = Format(handle) == D3DFMT_A8R8G8B8;
    for (int y = 0; y < Slot(handle).Height; ++y) {
      const auto* row = static_cast<const std::uint8_t*>(r.pBits) + static_cast<std::ptrdiff_t>(y) * r.Pitch;
      for (int x = 0; x < Slot(handle).Width; ++x)
        out.push_back(wide ? reinterpret_cast<const std::uint32_t*>(row)[x]
                           : reinterpret_cast<const std::uint16_t*>(row)[x]);
    }
    t->UnlockRect(0);
    return out;
  }
};

}  // namespace gtest_font_engine
