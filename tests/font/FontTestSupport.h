// Helpers for the font layer's tests: Shift-JIS literals, a font selected
// into a context for the length of a test, and font files made at test time.
#pragma once

#include <string>
#include <vector>

#include "platform/font/Font.h"

namespace fonttest {

using namespace platform::font;

// Set-up installs the IPA faces; the tests need them.
inline constexpr const char* IPA_GOTHIC_FILE = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// UTF-8 source text to the Shift-JIS bytes the layer takes.
std::string sjis(const std::string& utf8);

// CreateFontA as the engine calls it, with the given charset.
HFONT createFont(int height, const std::string& faceSjis, DWORD charSet = SHIFTJIS_CHARSET,
                 DWORD pitchAndFamily = FIXED_PITCH | FF_MODERN);

// A font selected into a desktop context; both freed at the end.
class SelectedFont {
 public:
  SelectedFont(int height, const std::string& faceSjis, DWORD pitchAndFamily = FIXED_PITCH | FF_MODERN);
  ~SelectedFont();
  SelectedFont(const SelectedFont&) = delete;
  SelectedFont& operator=(const SelectedFont&) = delete;

  bool ok() const { return m_font != nullptr; }
  HDC dc() const { return m_dc; }
  TEXTMETRICA metrics() const;
  std::string face() const;  // GetTextFaceA, as Shift-JIS

 private:
  HFONT m_font;
  HDC m_dc;
};

struct Glyph {
  DWORD size = GDI_ERROR;  // the size query's answer
  GLYPHMETRICS metrics{};
  std::vector<BYTE> bitmap;  // fetched when size is neither 0 nor GDI_ERROR
  DWORD fetched = GDI_ERROR; // the fetch's answer
};

Glyph getGlyph(HDC dc, UINT code, UINT format);

// A fresh folder under the system's temporary one.
std::string makeTempDir();

// Copies the TrueType file `source` to `dest` with a name table of its own
// whose family is `family`, so that it is a font no one has installed.
bool writeRenamedFont(const std::string& source, const std::string& dest, const std::string& family);

}  // namespace fonttest
