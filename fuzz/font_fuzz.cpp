// A font file as "AddFont" makes it available (AddFontResourceExA), then a
// font of its own family in a few heights as "CreateFont" and the string
// textures use it: metrics and the grey bitmaps of a few glyphs, whose
// sizes must agree with their black boxes. Each file is given back at the
// end, so that the run does not gather faces.
#include <fontconfig/fontconfig.h>
#include <fontconfig/fcfreetype.h>

#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/font/Font.h"
#include "platform/text.h"

namespace pf = platform::font;

namespace {

// The first family name fontconfig reads from the file, in Shift-JIS.
std::string FamilyOf(const char* path) {
  int count = 0;
  FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path), 0, nullptr, &count);
  if (!pattern) return {};
  FcChar8* family = nullptr;
  std::string name;
  if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch)
    name = platform::ToSjisFromUtf8(reinterpret_cast<const char*>(family));
  FcPatternDestroy(pattern);
  return name;
}

void DrawGlyphs(pf::HDC dc) {
  const pf::UINT codes[] = {'A', 'g', 0x20, 0x82A0, 0x8140, 0x88A4};
  const pf::MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  for (pf::UINT format : {pf::GGO_GRAY4_BITMAP, pf::GGO_GRAY8_BITMAP}) {
    for (pf::UINT code : codes) {
      pf::GLYPHMETRICS metrics{};
      const pf::DWORD size = pf::GetGlyphOutlineA(dc, code, format, &metrics, 0, nullptr, &identity);
      if (size == pf::GDI_ERROR || size == 0) continue;
      const uint64_t pitch = (uint64_t(metrics.gmBlackBoxX) + 3) & ~uint64_t(3);
      FUZZ_CHECK(size == pitch * metrics.gmBlackBoxY, "the bitmap is its black box");
      std::vector<uint8_t> bitmap(size);
      FUZZ_CHECK(pf::GetGlyphOutlineA(dc, code, format, &metrics, size, bitmap.data(), &identity) == size,
                 "the fetch gives what the query said");
      const uint8_t top = format == pf::GGO_GRAY4_BITMAP ? 16 : 64;
      for (uint8_t level : bitmap) FUZZ_CHECK(level <= top, "grey levels");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnterScratch("font");
  fuzz::WriteInput("in.ttf", data, size);
  if (pf::AddFontResourceExA("in.ttf", pf::FR_PRIVATE, nullptr) == 0) return 0;
  const std::string family = FamilyOf("in.ttf");
  for (int height : {16, -24, 64}) {
    pf::HFONT font = pf::CreateFontA(height, 0, 0, 0, 0, 0, 0, 0, pf::SHIFTJIS_CHARSET, pf::OUT_TT_ONLY_PRECIS,
                                     pf::CLIP_DEFAULT_PRECIS, pf::PROOF_QUALITY, pf::FIXED_PITCH | pf::FF_MODERN,
                                     family.c_str());
    if (!font) continue;
    pf::HDC dc = pf::GetDC(nullptr);
    pf::HGDIOBJ old = pf::SelectObject(dc, font);
    pf::TEXTMETRICA tm{};
    FUZZ_CHECK(pf::GetTextMetricsA(dc, &tm), "metrics");
    FUZZ_CHECK(tm.tmHeight == tm.tmAscent + tm.tmDescent, "the cell is ascent and descent");
    if (height > 0) FUZZ_CHECK(tm.tmHeight == height, "a positive height is the cell");
    DrawGlyphs(dc);
    pf::SelectObject(dc, old);
    pf::DeleteObject(font);
    pf::ReleaseDC(nullptr, dc);
  }
  FUZZ_CHECK(pf::RemoveFontResourceExA("in.ttf", pf::FR_PRIVATE, nullptr), "given back");
  return 0;
}
