// Inside the font layer: the faces fontconfig chose and FreeType opened,
// their sizes, the private font files, and the live handles. Only the
// layer's own sources include this.
//
// Threads: everything here is used under FaceCache::mutex().
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fontconfig/fontconfig.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/font/Font.h"

namespace platform::font {

namespace detail {

struct Face;

// One pixel size of a face; fonts of the same face and height share it, so
// making a font for every string costs no FreeType set-up after the first.
struct Size {
  Face* face = nullptr;
  int height = 0;          // lfHeight it was made for (0 already replaced)
  bool emIsCell = false;   // metrics of the original face it stands in for
  FT_Size ftSize = nullptr;
  int users = 0;           // fonts holding it; only unused sizes are dropped
  TEXTMETRICA metrics{};
  std::size_t bytes = 0;   // FreeType's memory for it, hinting state included
};

// One face of one file, opened once for the run.
struct Face {
  std::string file;
  long index = 0;
  FT_Face ftFace = nullptr;
  std::string familySjis;  // for GetTextFaceA
  std::vector<std::string> families;  // UTF-8, every language's
  // One of the faces the Windows names lead to: the original it stands in
  // for has an em as high as its cell, and fixed pitch unless a P face.
  enum class StandIn { None, FixedPitch, Proportional } standIn = StandIn::None;
  std::vector<std::unique_ptr<Size>> sizes;
  // What the glyph slot holds, so that the bitmap fetch after the size
  // query does not render the glyph a second time.
  const Size* slotSize = nullptr;
  FT_UInt slotGlyph = 0;

  ~Face();
};

// What a CreateFontA call asks of the lookup. Held inline, so that making
// a font per string allocates nothing.
struct FaceQuery {
  char face[LF_FACESIZE * 3] = {};  // UTF-8 of at most 31 Shift-JIS bytes
  int weight = 0;
  bool italic = false;
  bool mono = false;
  bool roman = false;
  bool operator==(const FaceQuery&) const = default;
};

}  // namespace detail

// Fonts and contexts are pooled for the run: a handle, even a stale one,
// always points at one of them, and `live` tells whether it is in use.
struct FontObject {
  bool live = false;
  detail::Size* size = nullptr;
  int selections = 0;          // device contexts it is selected into
  bool deletePending = false;  // DeleteObject came while selected
};

struct DeviceContext {
  bool live = false;
  FontObject* font = nullptr;
};

namespace detail {

class FaceCache {
 public:
  // The process's one cache, made on first use.
  static FaceCache& instance();

  std::mutex& mutex() { return m_mutex; }

  // Private fonts first, then fontconfig; null with `error` set on failure.
  Face* findFace(const FaceQuery& query, DWORD& error);
  // Whether the face answers the query in place of an original Japanese
  // system face: it is a stand-in, found by an original's name or as GDI's
  // default, not asked for by a name of its own.
  static bool standsInFor(const Face& face, const FaceQuery& query);
  // A size of the face for lfHeight `height`, counted as used once more;
  // with `emIsCell`, sized and measured as the original face would be.
  Size* acquireSize(Face& face, int height, bool emIsCell, DWORD& error);
  void releaseSize(Size& size);
  // Makes the size current in its face; FreeType loads glyphs at the
  // face's current size.
  static void activate(const Size& size);

  // Number of faces in the file; 0 with `error` set.
  int addPrivateFont(const char* path, DWORD& error);
  // False with `error` set when the file was not added.
  bool removePrivateFont(const char* path, DWORD& error);

  FontObject* newFont(Size& size);
  void freeFont(FontObject& font);
  DeviceContext* newContext();
  void freeContext(DeviceContext& dc);
  static bool isLive(const FontObject* font) { return font && font->live; }
  static bool isLive(const DeviceContext* dc) { return dc && dc->live; }

  ~FaceCache();
  FaceCache(const FaceCache&) = delete;
  FaceCache& operator=(const FaceCache&) = delete;

 private:
  FaceCache();
  Face* openFace(const std::string& file, long index, DWORD& error);
  Face* matchWithFontconfig(const FaceQuery& query, DWORD& error);

  struct PrivateFont {
    std::string file;
    long index;
    std::vector<std::string> families;  // UTF-8, every language's
  };
  struct Lookup {
    FaceQuery query;
    Face* face;
  };

  std::mutex m_mutex;
  // FreeType allocates through this, which counts its bytes.
  FT_MemoryRec_ m_memory{};
  std::size_t m_freeTypeBytes = 0;
  FT_Library m_library = nullptr;
  FcConfig* m_config = nullptr;
  std::vector<std::unique_ptr<Face>> m_faces;
  std::vector<PrivateFont> m_private;
  std::vector<Lookup> m_lookups;  // fontconfig's answers, reused
  std::vector<std::unique_ptr<FontObject>> m_fonts;
  std::vector<FontObject*> m_freeFonts;
  std::vector<std::unique_ptr<DeviceContext>> m_contexts;
  std::vector<DeviceContext*> m_freeContexts;
};

void setLastError(DWORD code);

}  // namespace detail

}  // namespace platform::font
