// A small TrueType font made from nothing: three outline glyphs ("A", "g"
// and "あ") and the tables FreeType and fontconfig read. Its shape can be
// bent the way a damaged file bends it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace norvitest {

// `family` feeds the name table and the other fields feed head, OS/2 and the glyph data.
// `unitsPerEm` is never multiplied by `glyphScale`, so a scale above 1 makes every outline larger
// than the em.
struct TrueTypeShape {
  std::string family = "NorviSeed";
  int unitsPerEm = 1000;
  // Only OS/2 takes these two; the hhea and typo metrics stay fixed at 800, -200 and 90.
  int winAscent = 800;   // OS/2: the cell GDI sizes a font by
  int winDescent = 200;
  // Scaled coordinates are cut to `int16_t`, so they wrap once they pass 32767: 1000 × 40 gives
  // 40000, which is stored as -25536.
  int glyphScale = 1;    // every glyph's coordinates times this
};

namespace detail {
// Big-endian, high byte first, keeping only the low 16 bits; `Be32` writes its high half first.
inline void Be16(std::string& out, uint32_t v) { out += {char((v >> 8) & 0xFF), char(v & 0xFF)}; }
inline void Be32(std::string& out, uint32_t v) {
  Be16(out, v >> 16);
  Be16(out, v & 0xFFFF);
}
}  // namespace detail

inline std::string TrueTypeFont(const TrueTypeShape& shape) {
  using detail::Be16;
  using detail::Be32;
  // Each contour is a list of on-curve (x, y) points in font units; `advance` is the horizontal
  // advance width.
  struct Glyph {
    std::vector<std::vector<std::pair<int, int>>> contours;
    int advance;
  };
  const std::vector<Glyph> glyphs = {
      {{}, 500},                                                                       // .notdef
      {{{{50, 0}, {250, 700}, {450, 0}}, {{200, 200}, {300, 200}, {250, 350}}}, 500},  // A
      {{{{50, -200}, {50, 500}, {450, 500}, {450, -200}}}, 500},                      // g
      {{{{100, -50}, {100, 750}, {900, 750}, {900, -50}}}, 1000},                     // あ
  };
  const int k = shape.glyphScale;
  std::string glyf, loca, hmtx;
  for (const Glyph& g : glyphs) {
    // Short loca stores offset / 2, and every body is padded to even length below, so the division
    // is exact. The contourless .notdef shares its offset with the next glyph, so it comes out
    // empty.
    Be16(loca, uint32_t(glyf.size() / 2));
    Be16(hmtx, uint32_t(g.advance * k));
    // The left side bearing is 50 × k for every glyph, whatever its points are.
    Be16(hmtx, uint32_t(50 * k));
    if (g.contours.empty()) continue;
    std::string body;
    Be16(body, uint32_t(g.contours.size()));
    // Every glyph gets the same bounding box (0, -200, 1000, 800 times k); it is not worked out
    // from the points.
    for (int v : {0, -200, 1000, 800}) Be16(body, uint32_t(int16_t(v * k)));
    int points = 0;
    // endPtsOfContours holds running point counts minus one: the two three-point contours of "A"
    // give 2 and 5.
    for (const auto& c : g.contours) Be16(body, uint32_t(points += int(c.size())) - 1);
    Be16(body, 0);                            // no instructions
    // Flag 0x01 marks a point on the curve without the short or same bits, so every coordinate is
    // a full 16-bit delta.
    body.append(size_t(points), char(0x01));  // on the curve, 16-bit deltas
    // All x deltas come first, then all y deltas, each relative to the previous point across
    // contour boundaries and starting from 0. For "A" the x deltas are 50, 200, 200, -250, 100,
    // -50.
    for (int axis = 0; axis < 2; ++axis) {
      int at = 0;
      for (const auto& c : g.contours)
        for (const auto& p : c) {
          const int v = (axis == 0 ? p.first : p.second) * k;
          Be16(body, uint32_t(int16_t(v - at)));
          at = v;
        }
    }
    if (body.size() % 2) body += char(0);
    glyf += body;
  }
  // A closing entry marks where the last glyph ends, giving loca count + 1 entries.
  Be16(loca, uint32_t(glyf.size() / 2));
  const uint32_t count = uint32_t(glyphs.size());

  std::string head;
  Be32(head, 0x00010000);
  Be32(head, 0x00010000);
  Be32(head, 0);  // checksum adjustment
  Be32(head, 0x5F0F3CF5);
  Be16(head, 0x000B);
  Be16(head, uint32_t(shape.unitsPerEm));
  // The created and modified timestamps, eight zero bytes each.
  head.append(16, '\0');
  for (int v : {0, -200, 1000, 800}) Be16(head, uint32_t(int16_t(v * k)));
  for (int v : {0, 8, 2, 0, 0}) Be16(head, uint32_t(v));  // style, smallest size, direction, short loca, format

  std::string hhea;
  Be32(hhea, 0x00010000);
  // The fields run ascender, descender, lineGap, advanceWidthMax, minLSB, minRSB, xMaxExtent,
  // caret rise/run/offset, four reserved and metricDataFormat. Only the two width extents are
  // scaled.
  for (int v : {800, -200, 90, 1000 * k, 0, 0, 1000 * k, 1, 0, 0, 0, 0, 0, 0, 0}) Be16(hhea, uint32_t(int16_t(v)));
  // numberOfHMetrics equals the glyph count, so hmtx holds one full advance/bearing pair per
  // glyph.
  Be16(hhea, count);

  std::string maxp;
  Be32(maxp, 0x00010000);
  Be16(maxp, count);
  for (int v : {8, 2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}) Be16(maxp, uint32_t(v));

  std::string cmap;
  // cmap version 0 with one encoding record, platform 3 encoding 1, whose subtable starts at byte
  // 12, right after the 4-byte header and the 8-byte record.
  for (int v : {0, 1, 3, 1}) Be16(cmap, uint32_t(v));
  Be32(cmap, 12);
  const uint32_t codes[] = {0x41, 0x67, 0x3042, 0xFFFF};
  const uint32_t ids[] = {1, 2, 3, 0};
  Be16(cmap, 4);
  // Format 4 length: 16 fixed bytes plus four arrays of 2 bytes × 4 segments, so 48.
  Be16(cmap, 16 + 4 * 2 * 4);
  Be16(cmap, 0);
  // For 4 segments: segCountX2 8, searchRange 2 × 4 = 8, entrySelector log2 4 = 2, rangeShift 8 -
  // 8 = 0.
  for (int v : {8, 8, 2, 0}) Be16(cmap, uint32_t(v));  // 4 segments
  // Start and end codes are the same list, so each segment covers exactly one code, and 0xFFFF
  // closes the table.
  for (uint32_t c : codes) Be16(cmap, c);
  Be16(cmap, 0);
  for (uint32_t c : codes) Be16(cmap, c);
  // idDelta is chosen so that code + delta wraps to the glyph id: for "g", (2 - 0x67) & 0xFFFF =
  // 0xFF9B, and 0x67 + 0xFF9B = 0x10002, which wraps to 2.
  for (int i = 0; i < 4; ++i) Be16(cmap, (ids[i] - codes[i] + (i == 3 ? 1 : 0)) & 0xFFFF);
  // Zero idRangeOffsets make the glyph id depend on idDelta alone.
  for (int i = 0; i < 4; ++i) Be16(cmap, 0);

  std::string name, strings;
  // Name IDs 1 (family), 2 (subfamily), 4 (full name) and 6 (PostScript name); the family string
  // fills IDs 1, 4 and 6.
  const std::pair<int, std::string> names[] = {{1, shape.family}, {2, "Regular"}, {4, shape.family}, {6, shape.family}};
  Be16(name, 0);
  Be16(name, 4);
  // Strings start after the 6-byte header and four 12-byte records, at byte 54.
  Be16(name, 6 + 12 * 4);
  for (const auto& [id, text] : names) {
    for (int v : {3, 1, 0x409, id}) Be16(name, uint32_t(v));
    Be16(name, uint32_t(text.size() * 2));
    Be16(name, uint32_t(strings.size()));
    // Each byte is widened to one UTF-16BE unit, so a byte above 0x7F becomes the Latin-1
    // character of that value rather than decoded UTF-8.
    for (char c : text) Be16(strings, uint32_t(uint8_t(c)));
  }
  name += strings;

  std::string os2;
  for (int v : {0, 500, 400, 5, 0, 650, 700, 0, 140, 650, 700, 0, 480, 50, 250, 0}) Be16(os2, uint32_t(int16_t(v)));
  os2.append(10, '\0');  // panose
  os2.append(16, '\0');  // unicode ranges
  os2 += "NRVI";
  // fsSelection, then the first and last character codes ("A" and あ), then typo ascender,
  // descender and line gap.
  for (int v : {0x40, 0x41, 0x3042, 800, -200, 90}) Be16(os2, uint32_t(int16_t(v)));
  Be16(os2, uint32_t(shape.winAscent));
  Be16(os2, uint32_t(shape.winDescent));

  std::string post;
  // post version 3.0 carries no glyph names; the 28 zero bytes cover italic angle, underline
  // position and thickness, fixed pitch and the four memory fields.
  Be32(post, 0x00030000);
  post.append(28, '\0');

  // Tags are sorted by byte value ("OS/2" sorts before the lowercase tags), since the table
  // directory must be in ascending tag order.
  const std::pair<const char*, const std::string*> tables[] = {
      {"OS/2", &os2}, {"cmap", &cmap}, {"glyf", &glyf}, {"head", &head}, {"hhea", &hhea},
      {"hmtx", &hmtx}, {"loca", &loca}, {"maxp", &maxp}, {"name", &name}, {"post", &post}};
  const uint32_t n = sizeof tables / sizeof tables[0];
  std::string font;
  Be32(font, 0x00010000);
  Be16(font, n);
  // searchRange is 16 × 8 for the largest power of two not above 10, entrySelector is 3, and
  // rangeShift is 10 × 16 - 128 = 32.
  for (int v : {128, 3, int(n) * 16 - 128}) Be16(font, uint32_t(v));
  // Table data begins after the 12-byte offset table and ten 16-byte directory entries, at byte
  // 172.
  uint32_t offset = 12 + 16 * n;
  std::string data;
  for (const auto& [tag, table] : tables) {
    std::string padded = *table;
    // Each table is padded to a 4-byte boundary so the next offset stays aligned; the checksum
    // covers the padding, while the recorded length does not.
    padded.append((4 - padded.size() % 4) % 4, '\0');
    uint32_t sum = 0;
    // The checksum is the sum of big-endian 32-bit words, wrapping modulo 2^32.
    for (size_t i = 0; i < padded.size(); i += 4)
      sum += uint32_t(uint8_t(padded[i])) << 24 | uint32_t(uint8_t(padded[i + 1])) << 16 |
             uint32_t(uint8_t(padded[i + 2])) << 8 | uint32_t(uint8_t(padded[i + 3]));
    font.append(tag, 4);
    Be32(font, sum);
    Be32(font, offset);
    Be32(font, uint32_t(table->size()));
    offset += uint32_t(padded.size());
    data += padded;
  }
  // The directory comes first, then the padded tables in the same order as their offsets.
  return font + data;
}

}  // namespace norvitest
