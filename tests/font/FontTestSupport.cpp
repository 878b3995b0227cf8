/*
 * Helpers shared by the font tests. sjis converts UTF-8 literals to CP932 with iconv, and
 * createFont builds fonts with CreateFontA. SelectedFont keeps a font selected in a desktop
 * context for its lifetime. getGlyph asks a glyph's size and then fetches it. writeRenamedFont
 * copies a TrueType file, appends a new name table and points the table directory's record at it.
 */
#include "tests/font/FontTestSupport.h"

#include <iconv.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>

namespace fonttest {

// The output is sized at twice the input plus one, which is ample because CP932 never needs more
// bytes than UTF-8 for the same text. It is trimmed afterwards by the space iconv left unused.
std::string sjis(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  std::string in = utf8;
  std::string out(in.size() * 2 + 1, '\0');
  char* src = in.data();
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  out.resize(out.size() - dstLeft);
  return out;
}

HFONT createFont(int height, const std::string& faceSjis, DWORD charSet, DWORD pitchAndFamily) {
  return CreateFontA(height, 0, 0, 0, 0, 0, 0, 0, charSet, OUT_TT_ONLY_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY,
                     pitchAndFamily, faceSjis.c_str());
}

// The context is taken even when CreateFontA fails; ok() reports whether the font exists.
SelectedFont::SelectedFont(int height, const std::string& faceSjis, DWORD pitchAndFamily)
    : m_font(createFont(height, faceSjis, SHIFTJIS_CHARSET, pitchAndFamily)), m_dc(GetDC(nullptr)) {
  if (m_font) SelectObject(m_dc, m_font);
}

SelectedFont::~SelectedFont() {
  SelectObject(m_dc, nullptr);
  if (m_font) DeleteObject(m_font);
  ReleaseDC(nullptr, m_dc);
}

TEXTMETRICA SelectedFont::metrics() const {
  TEXTMETRICA tm{};
  GetTextMetricsA(m_dc, &tm);
  return tm;
}

std::string SelectedFont::face() const {
  char name[64] = {};
  GetTextFaceA(m_dc, sizeof name, name);
  return name;
}

// The metrics of the second call go to a scratch struct, so g.metrics holds the size query's
// answer. For white space (size 0) or GDI_ERROR, bitmap stays empty and fetched stays GDI_ERROR.
Glyph getGlyph(HDC dc, UINT code, UINT format) {
  Glyph g;
  g.size = GetGlyphOutlineA(dc, code, format, &g.metrics, 0, nullptr, &IDENTITY_MAT2);
  if (g.size != 0 && g.size != GDI_ERROR) {
    g.bitmap.assign(g.size, 0xEE);  // a value no level has, to see untouched bytes
    GLYPHMETRICS again{};
    g.fetched = GetGlyphOutlineA(dc, code, format, &again, g.size, g.bitmap.data(), &IDENTITY_MAT2);
  }
  return g;
}

// mkdtemp fills in the six X's in place, and uniqueFamily reuses those six characters. Failure
// gives an empty string.
std::string makeTempDir() {
  std::string pattern = "/tmp/norvi-font-XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

namespace {

// TrueType stores integers big-endian.
uint16_t read16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1])); }
void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (24 - 8 * i));
}
void append16(std::string& b, uint16_t v) {
  b += char(v >> 8);
  b += char(v & 0xFF);
}

}  // namespace

// The table count is at byte 4, and 16-byte directory records start at byte 12, with the offset at
// +8 and the length at +12.
bool writeRenamedFont(const std::string& source, const std::string& dest, const std::string& family) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (font.size() < 12) return false;

  // Find the name table's record in the table directory.
  const uint16_t tables = read16(font, 4);
  size_t record = 0;
  for (uint16_t i = 0; i < tables; ++i) {
    size_t at = 12 + size_t(i) * 16;
    if (at + 16 > font.size()) return false;
    if (font.compare(at, 4, "name") == 0) record = at;
  }
  if (record == 0) return false;

  // A format-0 name table with Windows Unicode records only, sorted by
  // name id as the format asks: family, subfamily, full name, PostScript.
  const std::string names[] = {family, "Regular", family, family};
  const uint16_t ids[] = {1, 2, 4, 6};
  std::string strings;
  std::string table;
  append16(table, 0);
  append16(table, 4);
  // String storage starts after the 6-byte header and four 12-byte records, at 54.
  append16(table, uint16_t(6 + 4 * 12));
  for (int i = 0; i < 4; ++i) {
    std::string utf16;
    // Each byte becomes one UTF-16BE unit: "Ab" gives 00 41 00 62, length 4.
    for (char c : names[i]) append16(utf16, uint8_t(c));  // ASCII names only
    append16(table, 3);       // Windows
    append16(table, 1);       // Unicode BMP
    append16(table, 0x0409);  // English
    append16(table, ids[i]);
    append16(table, uint16_t(utf16.size()));
    append16(table, uint16_t(strings.size()));
    strings += utf16;
  }
  table += strings;

  // Appended at the end; the old table stays unreferenced. FreeType and
  // fontconfig do not check table checksums.
  while (font.size() % 4) font += '\0';
  put32(font, record + 8, uint32_t(font.size()));
  put32(font, record + 12, uint32_t(table.size()));
  font += table;

  std::ofstream out(dest, std::ios::binary);
  out.write(font.data(), std::streamsize(font.size()));
  return bool(out);
}

}  // namespace fonttest
