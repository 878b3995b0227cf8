#include "platform/font/FaceCache.h"

#include FT_MODULE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fcfreetype.h>

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/files/RegularFile.h"

namespace platform::font::detail {

namespace {

// FreeType and fontconfig open font files by name themselves. Each name is
// first opened here, without blocking, and given to them only when it is a
// regular file: a FIFO or a device would stop them in open() or read().
// (The name could still be swapped between the two opens; nothing here
// guards against that.)
bool isRegularFile(const std::string& file) {
  const int fd = files::OpenRegular(file, O_RDONLY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The Windows face names games ask for, mapped onto the IPA faces that
// set-up installs. Fontconfig compares families ignoring case and blanks.
// ORDER ALIASES: names that are not the original Japanese system faces'
// are listed in OTHER_FACES too.
const char ALIASES[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias binding="same"><family>ＭＳ ゴシック</family><prefer><family>IPAGothic</family></prefer></alias>
  <alias binding="same"><family>MS Gothic</family><prefer><family>IPAGothic</family></prefer></alias>
  <alias binding="same"><family>ＭＳ Ｐゴシック</family><prefer><family>IPAPGothic</family></prefer></alias>
  <alias binding="same"><family>MS PGothic</family><prefer><family>IPAPGothic</family></prefer></alias>
  <alias binding="same"><family>MS UI Gothic</family><prefer><family>IPAPGothic</family></prefer></alias>
  <alias binding="same"><family>ＭＳ 明朝</family><prefer><family>IPAMincho</family></prefer></alias>
  <alias binding="same"><family>MS Mincho</family><prefer><family>IPAMincho</family></prefer></alias>
  <alias binding="same"><family>ＭＳ Ｐ明朝</family><prefer><family>IPAPMincho</family></prefer></alias>
  <alias binding="same"><family>MS PMincho</family><prefer><family>IPAPMincho</family></prefer></alias>
  <alias binding="same"><family>メイリオ</family>
    <prefer><family>IPAexGothic</family><family>Noto Sans CJK JP</family><family>IPAPGothic</family></prefer></alias>
  <alias binding="same"><family>Meiryo</family>
    <prefer><family>IPAexGothic</family><family>Noto Sans CJK JP</family><family>IPAPGothic</family></prefer></alias>
</fontconfig>
)";

// The faces the aliases lead to, with the pitch of the original each
// stands in for. The originals' ascent and descent fill their em, so their
// em is the cell; the IPA faces' cell is taller than their em, and sized
// by GDI's rule for a cell they would set text about 8 % narrower.
const struct {
  const char* family;  // FreeType's (English) family name
  Face::StandIn standIn;
} STAND_INS[] = {
    {"IPAGothic", Face::StandIn::FixedPitch},
    {"IPAMincho", Face::StandIn::FixedPitch},
    {"IPAPGothic", Face::StandIn::Proportional},
    {"IPAPMincho", Face::StandIn::Proportional},
};

// ORDER ALIASES: the aliased names of faces other than the originals; their
// cells are not their ems, so a stand-in found for them keeps its own.
const char* const OTHER_FACES[] = {"メイリオ", "Meiryo"};

// GDI's fallbacks for a face it does not know: the Japanese system faces.
const char GOTHIC_DEFAULT[] = "ＭＳ ゴシック";
const char MINCHO_DEFAULT[] = "ＭＳ 明朝";

// Sizes kept per face beyond those in use; a script drawing text in many
// sizes must not grow the cache without end.
constexpr size_t MAX_IDLE_SIZES = 16;
// Face names remembered with fontconfig's answer.
constexpr size_t MAX_LOOKUPS = 256;

bool equalIgnoringAsciiCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

// Family names as fontconfig compares them: blanks and ASCII case aside.
bool equalIgnoringBlanksAndAsciiCase(const std::string& a, const char* b) {
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  size_t i = 0, j = 0;
  const size_t bLength = std::strlen(b);
  for (;;) {
    while (i < a.size() && a[i] == ' ') ++i;
    while (j < bLength && b[j] == ' ') ++j;
    if (i == a.size() || j == bLength) return i == a.size() && j == bLength;
    if (fold(a[i]) != fold(b[j])) return false;
    ++i;
    ++j;
  }
}

std::string toSjis(const char* utf8) {
  std::string in(utf8 ? utf8 : "");
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == iconv_t(-1)) return in;
  std::string out(in.size() * 2 + 1, '\0');
  char* src = in.data();
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (r == size_t(-1)) return in;  // a name CP932 lacks stays as it is
  out.resize(out.size() - dstLeft);
  return out;
}

long roundToLong(double v) { return std::lround(v); }

// FreeType's allocator: malloc with the block's size in front, so that
// the cache knows how much FreeType holds (it frees without a size).
constexpr std::size_t HEADER = alignof(std::max_align_t);
std::size_t& counted(FT_Memory memory) { return *static_cast<std::size_t*>(memory->user); }
void* countedAlloc(FT_Memory memory, long size) {
  auto* block = static_cast<unsigned char*>(std::malloc(HEADER + std::size_t(size)));
  if (!block) return nullptr;
  *reinterpret_cast<std::size_t*>(block) = std::size_t(size);
  counted(memory) += std::size_t(size);
  return block + HEADER;
}
void countedFree(FT_Memory memory, void* p) {
  if (!p) return;
  auto* block = static_cast<unsigned char*>(p) - HEADER;
  counted(memory) -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}
void* countedRealloc(FT_Memory memory, long /*oldSize*/, long newSize, void* p) {
  if (!p) return countedAlloc(memory, newSize);
  auto* old = static_cast<unsigned char*>(p) - HEADER;
  const std::size_t had = *reinterpret_cast<std::size_t*>(old);
  auto* block = static_cast<unsigned char*>(std::realloc(old, HEADER + std::size_t(newSize)));
  if (!block) return nullptr;
  *reinterpret_cast<std::size_t*>(block) = std::size_t(newSize);
  counted(memory) += std::size_t(newSize) - had;
  return block + HEADER;
}

}  // namespace

Face::~Face() {
  // FT_Done_Face frees the face's sizes too.
  if (ftFace) FT_Done_Face(ftFace);
}

FaceCache& FaceCache::instance() {
  // Destroyed at exit so that fontconfig's and FreeType's memory is given
  // back (LeakSanitizer cannot follow fontconfig's caches); handles must
  // be gone before static destruction.
  static FaceCache cache;
  return cache;
}

FaceCache::FaceCache() {
  m_memory = {&m_freeTypeBytes, countedAlloc, countedFree, countedRealloc};
  if (FT_New_Library(&m_memory, &m_library) == 0) {
    FT_Add_Default_Modules(m_library);
    FT_Set_Default_Properties(m_library);
  } else {
    m_library = nullptr;
  }
  // A configuration of our own, so that the aliases and the private fonts
  // change nothing for other users of fontconfig in the process.
  m_config = FcInitLoadConfigAndFonts();
  if (m_config)
    FcConfigParseAndLoadFromMemory(m_config, reinterpret_cast<const FcChar8*>(ALIASES), FcFalse);
}

FontObject* FaceCache::newFont(Size& size) {
  FontObject* font;
  if (m_freeFonts.empty()) {
    m_fonts.push_back(std::make_unique<FontObject>());
    font = m_fonts.back().get();
    m_freeFonts.reserve(m_fonts.size());
  } else {
    font = m_freeFonts.back();
    m_freeFonts.pop_back();
  }
  *font = FontObject{};
  font->live = true;
  font->size = &size;
  return font;
}

void FaceCache::freeFont(FontObject& font) {
  releaseSize(*font.size);
  font = FontObject{};
  m_freeFonts.push_back(&font);  // capacity reserved in newFont
}

DeviceContext* FaceCache::newContext() {
  DeviceContext* dc;
  if (m_freeContexts.empty()) {
    m_contexts.push_back(std::make_unique<DeviceContext>());
    dc = m_contexts.back().get();
    m_freeContexts.reserve(m_contexts.size());
  } else {
    dc = m_freeContexts.back();
    m_freeContexts.pop_back();
  }
  *dc = DeviceContext{};
  dc->live = true;
  return dc;
}

void FaceCache::freeContext(DeviceContext& dc) {
  dc = DeviceContext{};
  m_freeContexts.push_back(&dc);
}

FaceCache::~FaceCache() {
  m_lookups.clear();
  m_faces.clear();
  if (m_library) FT_Done_Library(m_library);
  if (m_config) FcConfigDestroy(m_config);
}

Face* FaceCache::openFace(const std::string& file, long index, DWORD& error) {
  for (auto& face : m_faces)
    if (face->file == file && face->index == index) return face.get();
  if (!m_library) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  FT_Face ftFace = nullptr;
  if (!isRegularFile(file) || FT_New_Face(m_library, file.c_str(), index, &ftFace) != 0) {
    error = ERROR_INVALID_DATA;
    return nullptr;
  }
  // Heights are cell heights in font units: a bitmap-only face has none.
  if (!FT_IS_SCALABLE(ftFace) || ftFace->units_per_EM == 0) {
    FT_Done_Face(ftFace);
    error = ERROR_INVALID_DATA;
    return nullptr;
  }
  auto face = std::make_unique<Face>();
  face->file = file;
  face->index = index;
  face->ftFace = ftFace;
  face->familySjis = toSjis(ftFace->family_name);
  if (FcPattern* names = FcFreeTypeQueryFace(ftFace, reinterpret_cast<const FcChar8*>(file.c_str()), index, nullptr)) {
    FcChar8* family = nullptr;
    for (int n = 0; FcPatternGetString(names, FC_FAMILY, n, &family) == FcResultMatch; ++n)
      face->families.emplace_back(reinterpret_cast<const char*>(family));
    FcPatternDestroy(names);
  }
  if (ftFace->family_name)
    for (const auto& standIn : STAND_INS)
      if (std::strcmp(ftFace->family_name, standIn.family) == 0) face->standIn = standIn.standIn;
  m_faces.push_back(std::move(face));
  return m_faces.back().get();
}

Face* FaceCache::findFace(const FaceQuery& query, DWORD& error) {
  if (query.face[0]) {
    for (const PrivateFont& font : m_private)
      for (const std::string& family : font.families)
        if (equalIgnoringAsciiCase(family, query.face)) return openFace(font.file, font.index, error);
  }
  for (const Lookup& lookup : m_lookups)
    if (lookup.query == query) return lookup.face;
  Face* face = matchWithFontconfig(query, error);
  if (face) {
    if (m_lookups.size() >= MAX_LOOKUPS) m_lookups.clear();
    m_lookups.push_back({query, face});
  }
  return face;
}

Face* FaceCache::matchWithFontconfig(const FaceQuery& query, DWORD& error) {
  error = ERROR_FILE_NOT_FOUND;
  if (!m_config) return nullptr;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  auto text = [](const char* s) { return reinterpret_cast<const FcChar8*>(s); };
  if (query.face[0]) FcPatternAddString(pattern, FC_FAMILY, text(query.face));
  // Listed after the asked face, the default wins only when that is missing.
  FcPatternAddString(pattern, FC_FAMILY, text(query.roman ? MINCHO_DEFAULT : GOTHIC_DEFAULT));
  FcPatternAddString(pattern, FC_LANG, text("ja"));
  FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  if (query.mono) FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(query.weight > 0 ? query.weight : FW_NORMAL));
  FcPatternAddInteger(pattern, FC_SLANT, query.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(m_config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(m_config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return nullptr;
  Face* face = nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    face = openFace(reinterpret_cast<const char*>(file), index, error);
  }
  FcPatternDestroy(match);
  return face;
}

bool FaceCache::standsInFor(const Face& face, const FaceQuery& query) {
  if (face.standIn == Face::StandIn::None) return false;
  // Not asked for by a name of its own, nor as a last choice for another
  // face: so by an original's name, or by a name GDI would not know and
  // answer with its default, which is an original.
  for (const std::string& family : face.families)
    if (equalIgnoringBlanksAndAsciiCase(family, query.face)) return false;
  for (const char* other : OTHER_FACES)
    if (equalIgnoringBlanksAndAsciiCase(other, query.face)) return false;
  return true;
}

Size* FaceCache::acquireSize(Face& face, int height, bool emIsCell, DWORD& error) {
  for (auto& size : face.sizes)
    if (size->height == height && size->emIsCell == emIsCell) {
      ++size->users;
      return size.get();
    }

  // Drop idle sizes before making another.
  size_t idle = 0;
  for (auto& size : face.sizes) idle += size->users == 0;
  if (idle >= MAX_IDLE_SIZES) {
    std::erase_if(face.sizes, [&](const std::unique_ptr<Size>& size) {
      if (size->users != 0) return false;
      if (face.slotSize == size.get()) face.slotSize = nullptr;
      FT_Done_Size(size->ftSize);
      return true;
    });
  }

  FT_Face ft = face.ftFace;
  // GDI's cell is usWinAscent + usWinDescent; faces without an OS/2 table
  // use the horizontal header's extent.
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA));
  double winAscent = os2 ? os2->usWinAscent : ft->ascender;
  double winDescent = os2 ? os2->usWinDescent : -ft->descender;
  if (winAscent + winDescent <= 0) {
    winAscent = ft->ascender;
    winDescent = -ft->descender;
  }
  if (winAscent + winDescent <= 0) {
    winAscent = ft->units_per_EM;
    winDescent = 0;
  }
  const double unitsPerEm = ft->units_per_EM;

  TEXTMETRICA tm{};
  double scale;
  if (emIsCell) {
    // The original's em is its cell, whichever way the height is given;
    // the face's own em box (its typographic ascent and descent, which
    // fill the em) places the baseline in it.
    const int cell = height > 0 ? height : -height;
    scale = cell / unitsPerEm;
    double ascent = ft->ascender, descent = -ft->descender;
    if (os2 && os2->sTypoAscender > 0 && os2->sTypoAscender - os2->sTypoDescender == ft->units_per_EM) {
      ascent = os2->sTypoAscender;
      descent = -os2->sTypoDescender;
    }
    if (ascent <= 0 || ascent + descent <= 0) {
      ascent = unitsPerEm;
      descent = 0;
    }
    tm.tmAscent = roundToLong(cell * ascent / (ascent + descent));
    tm.tmDescent = cell - tm.tmAscent;
  } else if (height > 0) {
    // A cell height: the em shrinks so that ascent + descent fill it, and
    // rounding goes to the ascent so that tmHeight is exactly the height.
    scale = height / (winAscent + winDescent);
    tm.tmAscent = roundToLong(winAscent * scale);
    tm.tmDescent = height - tm.tmAscent;
  } else {
    scale = -height / unitsPerEm;
    tm.tmAscent = roundToLong(winAscent * scale);
    tm.tmDescent = roundToLong(winDescent * scale);
  }
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  const double emPixels = unitsPerEm * scale;
  tm.tmInternalLeading = tm.tmHeight - roundToLong(emPixels);
  if (hhea && !emIsCell) {
    double gap = hhea->Line_Gap - ((winAscent + winDescent) - (hhea->Ascender - hhea->Descender));
    tm.tmExternalLeading = gap > 0 ? roundToLong(gap * scale) : 0;
  }
  tm.tmAveCharWidth = os2 && os2->xAvgCharWidth > 0 ? roundToLong(os2->xAvgCharWidth * scale)
                                                     : roundToLong(emPixels / 2);
  tm.tmMaxCharWidth = roundToLong(ft->max_advance_width * scale);
  tm.tmWeight = os2 ? os2->usWeightClass : FW_NORMAL;
  tm.tmDigitizedAspectX = 96;
  tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFF;
  tm.tmDefaultChar = 0x1F;
  tm.tmBreakChar = 0x20;
  tm.tmItalic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) ? 1 : 0;
  // GDI's TMPF_FIXED_PITCH bit (0x01) means the opposite of its name. The
  // IPA faces carry proportional glyphs beside their fixed-pitch ones, so
  // FreeType calls none of them fixed; their originals' pitch stands.
  const bool fixedPitch = emIsCell ? face.standIn == Face::StandIn::FixedPitch : FT_IS_FIXED_WIDTH(ft) != 0;
  tm.tmPitchAndFamily = BYTE((fixedPitch ? 0 : 0x01) | 0x02 | 0x04);
  tm.tmCharSet = BYTE(SHIFTJIS_CHARSET);

  const std::size_t before = m_freeTypeBytes;
  FT_Size ftSize = nullptr;
  if (FT_New_Size(ft, &ftSize) != 0) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  FT_Activate_Size(ftSize);
  FT_Size_RequestRec request{};
  request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
  request.height = std::max(1L, roundToLong(emPixels * 64));  // 26.6 pixels
  if (FT_Request_Size(ft, &request) != 0) {
    FT_Done_Size(ftSize);
    error = ERROR_INVALID_DATA;
    return nullptr;
  }

  // The hinting state is made at a size's first glyph: one glyph now
  // lets its bytes be counted. The glyph slot no longer holds what it did.
  FT_Load_Glyph(ft, 0, FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_BITMAP);
  face.slotSize = nullptr;

  auto size = std::make_unique<Size>();
  size->face = &face;
  size->height = height;
  size->emIsCell = emIsCell;
  size->ftSize = ftSize;
  size->users = 1;
  size->metrics = tm;
  size->bytes = m_freeTypeBytes - before + sizeof(Size);
  face.sizes.push_back(std::move(size));
  return face.sizes.back().get();
}

void FaceCache::releaseSize(Size& size) {
  if (size.users > 0) --size.users;
}

void FaceCache::activate(const Size& size) {
  if (size.face->ftFace->size != size.ftSize) FT_Activate_Size(size.ftSize);
}

int FaceCache::addPrivateFont(const char* path, DWORD& error) {
  // Fonts are opened again later, maybe after the working folder changed.
  char* resolved = realpath(path, nullptr);
  if (!resolved) {
    error = ERROR_FILE_NOT_FOUND;
    return 0;
  }
  std::string file(resolved);
  std::free(resolved);
  if (!isRegularFile(file)) {
    error = ERROR_FILE_NOT_FOUND;
    return 0;
  }

  int count = 0;
  std::vector<PrivateFont> found;
  for (int index = 0; index == 0 || index < count; ++index) {
    FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), index, nullptr, &count);
    if (!pattern) break;
    PrivateFont font{file, index, {}};
    FcChar8* family = nullptr;
    for (int n = 0; FcPatternGetString(pattern, FC_FAMILY, n, &family) == FcResultMatch; ++n)
      font.families.emplace_back(reinterpret_cast<const char*>(family));
    FcPatternDestroy(pattern);
    found.push_back(std::move(font));
  }
  if (found.empty()) {
    error = ERROR_INVALID_DATA;
    return 0;
  }
  // Fontconfig learns of it too, so that an alias can lead to it.
  if (m_config) FcConfigAppFontAddFile(m_config, reinterpret_cast<const FcChar8*>(file.c_str()));
  for (PrivateFont& font : found) {
    bool known = false;
    for (const PrivateFont& old : m_private) known = known || (old.file == font.file && old.index == font.index);
    if (!known) m_private.push_back(std::move(font));
  }
  // Earlier answers may now be wrong.
  m_lookups.clear();
  return int(found.size());
}

bool FaceCache::removePrivateFont(const char* path, DWORD& error) {
  char* resolved = realpath(path, nullptr);
  if (!resolved) {
    error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  const std::string file(resolved);
  std::free(resolved);
  if (std::erase_if(m_private, [&](const PrivateFont& font) { return font.file == file; }) == 0) {
    error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  // Fontconfig forgets application fonts only all at once: the others are
  // added again.
  if (m_config) {
    FcConfigAppFontClear(m_config);
    std::vector<std::string> added;
    for (const PrivateFont& font : m_private)
      if (std::find(added.begin(), added.end(), font.file) == added.end()) {
        FcConfigAppFontAddFile(m_config, reinterpret_cast<const FcChar8*>(font.file.c_str()));
        added.push_back(font.file);
      }
  }
  m_lookups.clear();
  // A face some live font still uses stays until the run ends.
  std::erase_if(m_faces, [&](const std::unique_ptr<Face>& face) {
    return face->file == file &&
           std::all_of(face->sizes.begin(), face->sizes.end(), [](const auto& size) { return size->users == 0; });
  });
  return true;
}

}  // namespace platform::font::detail
