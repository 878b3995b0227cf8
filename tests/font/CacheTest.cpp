// Making a font, measuring and fetching a string's glyphs, and dropping the
// font again, the way every string texture does: once the face and size
// are known, only FreeType's rendering of each glyph may allocate.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "tests/font/FontTestSupport.h"

// Test binaries run under AddressSanitizer, which reports every allocation.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));

namespace fonttest {
namespace {

thread_local bool counting = false;
thread_local long allocations = 0;

extern "C" void countAllocation(const volatile void*, size_t) {
  if (counting) ++allocations;
}
extern "C" void ignoreFree(const volatile void*) {}

const UINT STRING[] = {'S', 'c', 'o', 'r', 'e', ' ', 0x8140, 0x835C, 0x955C, 0x82A0, 0xB1, '1', '2'};

// One string drawn with a font made for it; returns the glyphs with ink.
int drawString(const std::string& face, int height, std::vector<BYTE>& buffer) {
  HFONT font = createFont(height, face);
  HDC dc = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, font);
  TEXTMETRICA tm;
  GetTextMetricsA(dc, &tm);
  int inked = 0;
  for (UINT code : STRING) {
    GLYPHMETRICS m;
    DWORD size = GetGlyphOutlineA(dc, code, GGO_GRAY4_BITMAP, &m, 0, nullptr, &IDENTITY_MAT2);
    if (size == 0 || size == GDI_ERROR || size > buffer.size()) continue;
    GetGlyphOutlineA(dc, code, GGO_GRAY4_BITMAP, &m, DWORD(buffer.size()), buffer.data(), &IDENTITY_MAT2);
    ++inked;
  }
  SelectObject(dc, previous);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  return inked;
}

TEST(FaceCache, WarmStringDrawAllocatesOnlyGlyphRenders) {
  const std::string face = sjis("ＭＳ 明朝");
  std::vector<BYTE> buffer(1 << 16);
  drawString(face, 30, buffer);  // the face, its size and the converters are made here
  drawString(face, 30, buffer);

  // Hooks cannot be removed again; the flag switches counting.
  static const int installed = __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreFree);
  ASSERT_EQ(installed, 1);
  allocations = 0;
  counting = true;
  const int inked = drawString(face, 30, buffer);
  counting = false;

  ASSERT_GT(inked, 8);
  // Each rendered glyph may take one bitmap from FreeType; the query and
  // the fetch of a glyph render it once.
  EXPECT_LE(allocations, inked);
}

}  // namespace
}  // namespace fonttest
