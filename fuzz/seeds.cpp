// make_fuzz_seeds SAMPLE OUT: the seed corpus of every entry point, one
// folder each under OUT, from the sample game (SAMPLE is its folder):
// its own files where it has them (music, waves, pictures, scripts), the
// engine's writers where it has none (save file, archive, replay, data and
// token files, precompiled scripts), and for images the sample's pictures
// in the other kinds a texture can be, and for fonts a small TrueType file
// made here.
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Norvi.h"
#include "core/Scramble.h"
#include "core/TokenFile.h"
#include "fuzz/FuzzSupport.h"
#include "input/Input.h"
#include "launcher/GameInfo.h"
#include "launcher/SaveArchive.h"
#include "xtal/api/xtal.h"
#include "xtal/lib/serialize.h"

namespace fs = std::filesystem;

namespace {

fs::path g_out;

void Put(const std::string& corpus, const std::string& name, const std::string& bytes) {
  fs::create_directories(g_out / corpus);
  norvitest::WriteBytes(g_out / corpus / name, bytes);
}

void Copy(const std::string& corpus, const fs::path& file) {
  Put(corpus, file.filename().string(), norvitest::ReadBytes(file));
}

std::vector<fs::path> Files(const fs::path& dir, const std::string& extension) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().extension() == extension) found.push_back(entry.path());
  return found;
}

void U16le(std::string& out, uint32_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char((v >> 8) & 0xFF));
}
void U32le(std::string& out, uint32_t v) {
  U16le(out, v & 0xFFFF);
  U16le(out, v >> 16);
}
void U16be(std::string& out, uint32_t v) {
  out.push_back(char((v >> 8) & 0xFF));
  out.push_back(char(v & 0xFF));
}
void U32be(std::string& out, uint32_t v) {
  U16be(out, v >> 16);
  U16be(out, v & 0xFFFF);
}

// ---- Images ------------------------------------------------------------------

// The sample's pictures as PNG (their own files), BMP, JPEG, TGA (raw and
// run-length) and PPM.
void Images(const fs::path& sample) {
  for (const fs::path& png : Files(sample / "Data/Image", ".png")) {
    Copy("image", png);
    SDL_Surface* loaded = IMG_Load(png.string().c_str());
    if (!loaded) fuzz::Fail("cannot read", png.string());
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    const std::string stem = png.stem().string();
    SDL_SaveBMP(rgba, (g_out / "image" / (stem + ".bmp")).string().c_str());
    IMG_SaveJPG(rgba, (g_out / "image" / (stem + ".jpg")).string().c_str(), 90);
    const auto pixel = [&](int x, int y) {
      return static_cast<const uint32_t*>(rgba->pixels)[y * (rgba->pitch / 4) + x];
    };
    for (bool rle : {false, true}) {
      std::string tga{0, 0, char(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
      U16le(tga, uint32_t(rgba->w));
      U16le(tga, uint32_t(rgba->h));
      tga += char(32);
      tga += char(0x28);  // top-down, 8 bits of alpha
      for (int y = 0; y < rgba->h; ++y)
        for (int x = 0; x < rgba->w; ++x) {
          if (rle) tga += char(0);  // a raw packet of one pixel
          U32le(tga, pixel(x, y));  // B, G, R, A
        }
      Put("image", stem + (rle ? "_rle.tga" : ".tga"), tga);
    }
    std::string ppm = "P6\n# " + stem + "\n" + std::to_string(rgba->w) + " " + std::to_string(rgba->h) + "\n255\n";
    for (int y = 0; y < rgba->h; ++y)
      for (int x = 0; x < rgba->w; ++x) {
        const uint32_t p = pixel(x, y);
        ppm += {char(p >> 16), char(p >> 8), char(p)};
      }
    Put("image", stem + ".ppm", ppm);
    SDL_FreeSurface(rgba);
  }
}

// ---- Font --------------------------------------------------------------------

// A TrueType font of three outline glyphs ("A", "g" and "あ") with the
// tables FreeType and fontconfig read: family "NorviSeed".
std::string Font() {
  struct Glyph {
    std::vector<std::vector<std::pair<int, int>>> contours;
    int advance;
  };
  const std::vector<Glyph> glyphs = {
      {{}, 500},                                                      // .notdef
      {{{{50, 0}, {250, 700}, {450, 0}}, {{200, 200}, {300, 200}, {250, 350}}}, 500},  // A
      {{{{50, -200}, {50, 500}, {450, 500}, {450, -200}}}, 500},      // g
      {{{{100, -50}, {100, 750}, {900, 750}, {900, -50}}}, 1000},     // あ
  };
  std::string glyf, loca, hmtx;
  for (const Glyph& g : glyphs) {
    U16be(loca, uint32_t(glyf.size() / 2));
    U16be(hmtx, uint32_t(g.advance));
    U16be(hmtx, 50);
    if (g.contours.empty()) continue;
    std::string body;
    U16be(body, uint32_t(g.contours.size()));
    for (int v : {0, -200, 1000, 800}) U16be(body, uint32_t(int16_t(v)));
    int points = 0;
    for (const auto& c : g.contours) U16be(body, uint32_t(points += int(c.size())) - 1);
    U16be(body, 0);  // no instructions
    body.append(size_t(points), char(0x01));  // on the curve, 16-bit deltas
    for (int axis = 0; axis < 2; ++axis) {
      int at = 0;
      for (const auto& c : g.contours)
        for (const auto& p : c) {
          const int v = axis == 0 ? p.first : p.second;
          U16be(body, uint32_t(int16_t(v - at)));
          at = v;
        }
    }
    if (body.size() % 2) body += char(0);
    glyf += body;
  }
  U16be(loca, uint32_t(glyf.size() / 2));
  const uint32_t count = uint32_t(glyphs.size());

  std::string head;
  U32be(head, 0x00010000);
  U32be(head, 0x00010000);
  U32be(head, 0);  // checksum adjustment
  U32be(head, 0x5F0F3CF5);
  U16be(head, 0x000B);
  U16be(head, 1000);  // units per em
  head.append(16, '\0');
  for (int v : {0, -200, 1000, 800}) U16be(head, uint32_t(int16_t(v)));
  for (int v : {0, 8, 2, 0, 0}) U16be(head, uint32_t(v));  // style, smallest size, direction, short loca, format

  std::string hhea;
  U32be(hhea, 0x00010000);
  for (int v : {800, -200, 90, 1000, 0, 0, 1000, 1, 0, 0, 0, 0, 0, 0, 0}) U16be(hhea, uint32_t(int16_t(v)));
  U16be(hhea, count);

  std::string maxp;
  U32be(maxp, 0x00010000);
  U16be(maxp, count);
  for (int v : {8, 2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}) U16be(maxp, uint32_t(v));

  std::string cmap;
  U16be(cmap, 0);
  U16be(cmap, 1);
  U16be(cmap, 3);
  U16be(cmap, 1);
  U32be(cmap, 12);
  const uint32_t codes[] = {0x41, 0x67, 0x3042, 0xFFFF};
  const uint32_t ids[] = {1, 2, 3, 0};
  std::string sub;
  U16be(sub, 4);
  U16be(sub, 16 + 4 * 2 * 4);
  U16be(sub, 0);
  for (int v : {8, 8, 2, 0}) U16be(sub, uint32_t(v));  // 4 segments
  for (uint32_t c : codes) U16be(sub, c);
  U16be(sub, 0);
  for (uint32_t c : codes) U16be(sub, c);
  for (int i = 0; i < 4; ++i) U16be(sub, (ids[i] - codes[i] + (i == 3 ? 1 : 0)) & 0xFFFF);
  for (int i = 0; i < 4; ++i) U16be(sub, 0);
  cmap += sub;

  std::string name, strings;
  const std::pair<int, std::string> names[] = {{1, "NorviSeed"}, {2, "Regular"}, {4, "NorviSeed"}, {6, "NorviSeed"}};
  U16be(name, 0);
  U16be(name, 4);
  U16be(name, 6 + 12 * 4);
  for (const auto& [id, text] : names) {
    for (int v : {3, 1, 0x409, id}) U16be(name, uint32_t(v));
    U16be(name, uint32_t(text.size() * 2));
    U16be(name, uint32_t(strings.size()));
    for (char c : text) U16be(strings, uint32_t(c));
  }
  name += strings;

  std::string os2;
  for (int v : {0, 500, 400, 5, 0, 650, 700, 0, 140, 650, 700, 0, 480, 50, 250, 0}) U16be(os2, uint32_t(int16_t(v)));
  os2.append(10, '\0');  // panose
  os2.append(16, '\0');  // unicode ranges
  os2 += "NRVI";
  for (int v : {0x40, 0x41, 0x3042, 800, -200, 90, 800, 200}) U16be(os2, uint32_t(int16_t(v)));

  std::string post;
  U32be(post, 0x00030000);
  post.append(28, '\0');

  const std::pair<const char*, std::string*> tables[] = {{"OS/2", &os2}, {"cmap", &cmap}, {"glyf", &glyf},
                                                         {"head", &head}, {"hhea", &hhea}, {"hmtx", &hmtx},
                                                         {"loca", &loca}, {"maxp", &maxp}, {"name", &name},
                                                         {"post", &post}};
  const uint32_t n = sizeof tables / sizeof tables[0];
  std::string font;
  U32be(font, 0x00010000);
  U16be(font, n);
  for (int v : {128, 3, int(n) * 16 - 128}) U16be(font, uint32_t(v));
  uint32_t offset = 12 + 16 * n;
  std::string data;
  for (const auto& [tag, table] : tables) {
    std::string padded = *table;
    padded.append((4 - padded.size() % 4) % 4, '\0');
    uint32_t sum = 0;
    for (size_t i = 0; i < padded.size(); i += 4)
      sum += uint32_t(uint8_t(padded[i])) << 24 | uint32_t(uint8_t(padded[i + 1])) << 16 |
             uint32_t(uint8_t(padded[i + 2])) << 8 | uint32_t(uint8_t(padded[i + 3]));
    font.append(tag, 4);
    U32be(font, sum);
    U32be(font, offset);
    U32be(font, uint32_t(table->size()));
    offset += uint32_t(padded.size());
    data += padded;
  }
  return font + data;
}

// ---- The engine's own files ----------------------------------------------------

// What a session with the two sample games leaves: one cleared with a
// best score, one with bytes that the text-mode form changes.
void SaveData() {
  game::InfoMap map;
  map["Catch"].cleared = true;
  const std::string best = "12";
  map["Catch"].data.assign(best.begin(), best.end());
  map["Timing"].data = {0x0A, 0x1A, 0x0D, 0x05};
  Put("savedata", "two-games.dat", game::ExpandLineFeeds(game::EncodeInfos(map)));
  Put("savedata", "empty.dat", game::ExpandLineFeeds(game::EncodeInfos({})));
}

// The sample's pictures and sounds packed as an archive.
void Archive(const fs::path& sample) {
  std::vector<std::pair<std::string, std::string>> packed;
  for (const char* path : {"Data/Image/sprites_a.png", "Data/Sound/pick.wav", "Data/Init.xtal"}) {
    std::string name(path);
    for (char& c : name)
      if (c == '/') c = '\\';
    packed.emplace_back(name, norvitest::ReadBytes(sample / path));
  }
  std::string index, body;
  U32le(index, uint32_t(packed.size()));
  for (const auto& [name, bytes] : packed) {
    std::string field = name;
    field.resize(256, '\0');
    index += field;
    U32le(index, uint32_t(body.size()));
    U32le(index, uint32_t(bytes.size()));
    body += bytes;
  }
  std::string archive = index + body;
  ScrambleBytes(archive.data(), archive.size());
  Put("archive", "sample.arc", archive);
}

// A recording of the sample's keys (0 to 6) by the engine's recorder:
// presses of different lengths, two at once, one held from the start.
void Replay() {
  Input input;
  const int codes[] = {0x26, 0x28, 0x25, 0x27, 0x5A, 0x58, 0x1B};
  for (int k = 0; k < 7; ++k) input.SetVirtualKey(k, codes[k]);
  input.SetKeyState(4, KeyStatePressHold);
  input.Update();
  input.StartRecordingReplay();
  for (int frame = 0; frame < 40; ++frame) {
    if (frame == 3) input.SetKeyState(4, KeyStateNone);
    if (frame % 5 == 0) input.SetKeyState(frame / 5 % 4, KeyStatePressHold);
    if (frame % 5 == 3) input.SetKeyState(frame / 5 % 4, KeyStateNone);
    if (frame == 20) input.SetKeyState(5, KeyStatePressHold);
    input.Update();
  }
  input.StopRecordingReplay();
  input.WriteReplay("replay.rep");
  Copy("replay", "replay.rep");
}

// A script stream saved by "SaveFile": the sample's launcher script.
void DataFile(const fs::path& sample) {
  Norvi::SaveFile("stream.dat", norvitest::ReadBytes(sample / "Data/Main.xtal"));
  Copy("datafile", "stream.dat");
}

// Both forms of the token file.
void TokenFile() {
  fuzz::UseFuzzTokenKey();
  const tokenfile::Token token{"1234567-tokenTOKENtoken", "secretSECRETsecret0123456789", "4321987"};
  std::string record;
  tokenfile::MakeRecord(token, record);
  ScrambleBytes(record.data(), record.size());
  Put("tokenfile", "plain.token", record);
  if (tokenfile::Save("protected.token", token) != tokenfile::Result::Ok) fuzz::Fail("token");
  Copy("tokenfile", "protected.token");
}

// The sample's scripts, as source and in their precompiled form.
void Scripts(const fs::path& sample) {
  xtal::Environment env;
  for (const fs::path& source : Files(sample, ".xtal")) {
    // GameInfos/Catch.xtal and Data/Scripts/Catch.xtal: the folder too.
    const std::string name = source.parent_path().filename().string() + "-" + source.stem().string();
    Put("xtal_source", name + ".xtal", norvitest::ReadBytes(source));
    const std::string out = name + ".xtalc";
    const std::string error = xtal::compile_to_file(env.context(), source.string(), out);
    if (!error.empty()) fuzz::Fail("cannot compile", error);
    Copy("xtal_code", out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SAMPLE_FOLDER OUT_FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path sample = fs::absolute(argv[1]);
  g_out = fs::absolute(argv[2]);
  fs::create_directories(g_out);
  fuzz::EnterScratch("seeds");
  for (const fs::path& ogg : Files(sample / "Data/Sound", ".ogg")) Copy("ogg", ogg);
  for (const fs::path& wav : Files(sample / "Data/Sound", ".wav")) Copy("wave", wav);
  Images(sample);
  Put("font", "seed.ttf", Font());
  SaveData();
  Archive(sample);
  Replay();
  DataFile(sample);
  TokenFile();
  Scripts(sample);
  return 0;
}
