// make_fuzz_seeds SAMPLE OUT: the seed corpus of every entry point, one
// folder each under OUT, from the sample game (SAMPLE is its folder):
// its own files where it has them (music, waves, pictures, scripts; the
// music also chained with short tones of other formats), the
// engine's writers where it has none (save file, archive, replay, data and
// token files, precompiled scripts), and for images the sample's pictures
// in the other kinds a texture can be (with the tests' image files and the
// damaged PNGs that once hung the loader); the sample has no font, so the
// fonts start from a small TrueType file of the tests' own.
#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
#include "tests/support/ImageFiles.h"
#include "tests/support/OggPages.h"
#include "tests/support/OggWriter.h"
#include "tests/support/TrueTypeFont.h"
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

using norvitest::PutLe16;
using norvitest::PutLe32;

// ---- Music -------------------------------------------------------------------

// A short tone (440 Hz, and 550 Hz on the right) as a stream to chain.
std::string ToneLink(int channels, long rate, long frames, int serial) {
  fs::create_directories(g_out);
  const fs::path path = g_out / "link.ogg";
  norvitest::EncodeOgg(path.string(), channels, rate, frames, 0.1f, serial, [&](long k, float* out) {
    for (int c = 0; c < channels; ++c) out[c] = float(0.3 * std::sin(2 * M_PI * (440 + 110 * c) * double(k) / double(rate)));
  });
  std::string bytes = norvitest::ReadBytes(path);
  fs::remove(path);
  return bytes;
}

// The sample's music as it ships, and damaged the ways the reader passes
// over: an audio page lost, bytes before the first page, between two and
// after the last. Chained with streams of other formats, which play
// converted to the first one's.
void Music(const fs::path& sample) {
  for (const fs::path& ogg : Files(sample / "Data/Sound", ".ogg")) {
    Copy("ogg", ogg);
    const std::string music = norvitest::ReadBytes(ogg);
    const std::vector<size_t> page = norvitest::OggPageOffsets(music);
    if (page.size() < 5) continue;
    const std::string stem = ogg.stem().string();
    Put("ogg", stem + "-page-lost.ogg", music.substr(0, page[3]) + music.substr(page[4]));
    Put("ogg", stem + "-junk.ogg", "ID3junk" + music.substr(0, page[4]) + std::string(64, 'U') +
                                       music.substr(page[4]) + "TAG" + std::string(125, ' '));
    Put("ogg", stem + "-chained.ogg", music + ToneLink(2, 44100, 11025, 1001));
  }
  Put("ogg", "chained-stereo-mono.ogg", ToneLink(2, 32000, 16000, 1002) + ToneLink(1, 48000, 12000, 1003));
}

// ---- Images ------------------------------------------------------------------

using norvitest::DdsPixelFormat;

// One 0xAARRGGBB pixel in a DDS format of channel masks (luminance from
// green).
uint32_t Packed(uint32_t argb, const DdsPixelFormat& f) {
  auto put = [](uint32_t value8, uint32_t mask) -> uint32_t {
    if (mask == 0) return 0;
    const int shift = __builtin_ctz(mask), bits = __builtin_popcount(mask);
    return (bits >= 8 ? value8 << (bits - 8) : value8 >> (8 - bits)) << shift;
  };
  const uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  if (f.flags & 0x20000) return put(g, f.red) | put(a, f.alpha);
  return put(r, f.red) | put(g, f.green) | put(b, f.blue) | put(a, f.alpha);
}

uint32_t To565(uint32_t argb) { return (argb >> 8 & 0xF800) | (argb >> 5 & 0x07E0) | (argb >> 3 & 0x001F); }
uint32_t From565(uint32_t c) {
  const uint32_t r = c >> 11, g = c >> 5 & 63, b = c & 31;
  return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}
int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift : {16, 8, 0}) {
    const int x = int(a >> shift & 0xFF) - int(b >> shift & 0xFF);
    d += x * x;
  }
  return d;
}

// A plain DXT encoding: each block between its brightest and darkest
// pixel, every pixel the nearest of the four colours; alpha as DXT3's four
// bits or DXT5's nearest of eight.
std::string Dxt(const std::vector<uint32_t>& argb, int w, int h, int kind) {
  std::string out;
  for (int by = 0; by < h; by += 4)
    for (int bx = 0; bx < w; bx += 4) {
      uint32_t block[16];
      for (int i = 0; i < 16; ++i) {
        const int x = std::min(bx + i % 4, w - 1), y = std::min(by + i / 4, h - 1);
        block[i] = argb[size_t(y) * w + x];
      }
      auto luma = [](uint32_t p) { return (p >> 16 & 0xFF) * 3 + (p >> 8 & 0xFF) * 6 + (p & 0xFF); };
      uint32_t hi = block[0], lo = block[0], amax = 0, amin = 255;
      for (uint32_t p : block) {
        if (luma(p) > luma(hi)) hi = p;
        if (luma(p) < luma(lo)) lo = p;
        amax = std::max(amax, p >> 24);
        amin = std::min(amin, p >> 24);
      }
      uint32_t c0 = To565(hi), c1 = To565(lo);
      if (c0 < c1) std::swap(c0, c1);
      const uint32_t e0 = From565(c0), e1 = From565(c1);
      uint32_t palette[4] = {e0, e1, 0, 0};
      for (int shift : {16, 8, 0}) {
        const uint32_t a = e0 >> shift & 0xFF, b = e1 >> shift & 0xFF;
        palette[2] |= (2 * a + b) / 3 << shift;
        palette[3] |= (a + 2 * b) / 3 << shift;
      }
      int indices[16];
      for (int i = 0; i < 16; ++i) {
        int best = 0;
        for (int k = 1; k < 4; ++k)
          if (Distance(block[i], palette[k]) < Distance(block[i], palette[best])) best = k;
        indices[i] = c0 == c1 ? 0 : best;
      }
      if (kind == 3) {
        int alphas[16];
        for (int i = 0; i < 16; ++i) alphas[i] = int(block[i] >> 28);
        out += norvitest::DxtExplicitAlpha(alphas);
      } else if (kind == 5) {
        int alphas[16];
        for (int i = 0; i < 16; ++i) {
          const uint32_t a = block[i] >> 24;
          int best = 0, bestError = 1 << 30;
          for (int k = 0; k < 8; ++k) {
            const uint32_t v = k == 0 ? amax : k == 1 ? amin : ((8 - k) * amax + (k - 1) * amin) / 7;
            const int error = std::abs(int(v) - int(a));
            if (error < bestError) best = k, bestError = error;
          }
          alphas[i] = best;
        }
        out += norvitest::DxtInterpolatedAlpha(amax, amin, alphas);
      }
      out += norvitest::DxtColours(c0, c1, indices);
    }
  return out;
}

// The sample's pictures as DDS files: every uncompressed format, DXT1,
// DXT3 and DXT5, with mip levels and as a cube map's first face.
void DdsFiles(const std::string& stem, const std::vector<uint32_t>& argb, int w, int h) {
  const std::pair<const char*, DdsPixelFormat> formats[] = {
      {"a8r8g8b8", norvitest::kDdsA8R8G8B8}, {"x8r8g8b8", norvitest::kDdsX8R8G8B8},
      {"r8g8b8", norvitest::kDdsR8G8B8},     {"r5g6b5", norvitest::kDdsR5G6B5},
      {"x1r5g5b5", norvitest::kDdsX1R5G5B5}, {"a1r5g5b5", norvitest::kDdsA1R5G5B5},
      {"a4r4g4b4", norvitest::kDdsA4R4G4B4}, {"l8", norvitest::kDdsL8},
      {"a8l8", norvitest::kDdsA8L8},         {"a8", norvitest::kDdsA8},
  };
  for (const auto& [name, format] : formats) {
    std::vector<uint32_t> values;
    for (uint32_t p : argb) values.push_back(Packed(p, format));
    Put("dds", stem + "-" + name + ".dds",
        norvitest::Dds(uint32_t(w), uint32_t(h), format, norvitest::DdsPixels(values, int(format.bits / 8))));
  }
  for (int kind : {1, 3, 5}) {
    const char code[5] = {'D', 'X', 'T', char('0' + kind), 0};
    Put("dds", stem + "-dxt" + std::to_string(kind) + ".dds",
        norvitest::Dds(uint32_t(w), uint32_t(h), norvitest::DdsCompressed(code), Dxt(argb, w, h, kind)));
  }
  // Level 0, then a half-size level cut from it; a cube map of six copies.
  std::vector<uint32_t> half;
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) half.push_back(argb[size_t(2 * y) * w + 2 * x]);
  norvitest::DdsLayout mips;
  mips.mipLevels = 2;
  Put("dds", stem + "-mips.dds",
      norvitest::Dds(uint32_t(w), uint32_t(h), norvitest::kDdsA8R8G8B8,
                     norvitest::DdsPixels(argb, 4) + norvitest::DdsPixels(half, 4), mips));
  norvitest::DdsLayout cube;
  cube.caps2 = 0xFE00;
  std::string faces;
  for (int face = 0; face < 6; ++face) faces += Dxt(argb, w, h, 5);
  Put("dds", stem + "-cube.dds", norvitest::Dds(uint32_t(w), uint32_t(h), norvitest::DdsCompressed("DXT5"), faces, cube));
}

// The sample's pictures as PNG (their own files), BMP, JPEG, TGA (raw and
// run-length), PPM, DDS (for both entry points), flat HDR and PFM; the
// tests' files of every kind, and the damaged PNGs that hung.
void Images(const fs::path& sample) {
  const fs::path tests = NORVI_IMAGES_DIR;
  for (const auto& entry : fs::directory_iterator(tests)) {
    Copy("image", entry.path());
    if (entry.path().extension() == ".dds") Copy("dds", entry.path());
  }
  for (const norvitest::DamagedPng& damaged :
       norvitest::DamagedPngs(norvitest::ReadBytes(tests / "quadrants.png"), norvitest::ReadBytes(tests / "interlaced.png")))
    Put("image", damaged.name, damaged.bytes);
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
      PutLe16(tga, uint32_t(rgba->w));
      PutLe16(tga, uint32_t(rgba->h));
      tga += char(32);
      tga += char(0x28);  // top-down, 8 bits of alpha
      for (int y = 0; y < rgba->h; ++y)
        for (int x = 0; x < rgba->w; ++x) {
          if (rle) tga += char(0);  // a raw packet of one pixel
          PutLe32(tga, pixel(x, y));  // B, G, R, A
        }
      Put("image", stem + (rle ? "_rle.tga" : ".tga"), tga);
    }
    std::string ppm = "P6\n# " + stem + "\n" + std::to_string(rgba->w) + " " + std::to_string(rgba->h) + "\n255\n";
    std::vector<uint32_t> argb;
    std::vector<float> floats;
    std::vector<std::string> rgbe;
    for (int y = 0; y < rgba->h; ++y)
      for (int x = 0; x < rgba->w; ++x) {
        const uint32_t p = pixel(x, y);
        ppm += {char(p >> 16), char(p >> 8), char(p)};
        argb.push_back(p);
        const float r = float(p >> 16 & 0xFF) / 255, g = float(p >> 8 & 0xFF) / 255, b = float(p & 0xFF) / 255;
        floats.insert(floats.end(), {r, g, b});
        rgbe.push_back(norvitest::Rgbe(r, g, b));
      }
    Put("image", stem + ".ppm", ppm);
    const uint32_t w = uint32_t(rgba->w), h = uint32_t(rgba->h);
    Put("image", stem + ".pfm", norvitest::Pfm(w, h, true, true, floats));
    Put("image", stem + ".hdr",
        norvitest::FlatHdr("-Y " + std::to_string(h) + " +X " + std::to_string(w), rgbe));
    DdsFiles(stem, argb, rgba->w, rgba->h);
    for (const char* kind : {"-a8r8g8b8.dds", "-dxt1.dds", "-dxt5.dds"})
      Put("image", stem + kind, norvitest::ReadBytes(g_out / "dds" / (stem + kind)));
    SDL_FreeSurface(rgba);
  }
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
  PutLe32(index, uint32_t(packed.size()));
  for (const auto& [name, bytes] : packed) {
    std::string field = name;
    field.resize(256, '\0');
    index += field;
    PutLe32(index, uint32_t(body.size()));
    PutLe32(index, uint32_t(bytes.size()));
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
  Music(sample);
  for (const fs::path& wav : Files(sample / "Data/Sound", ".wav")) Copy("wave", wav);
  Images(sample);
  Put("font", "seed.ttf", norvitest::TrueTypeFont({}));
  SaveData();
  Archive(sample);
  Replay();
  DataFile(sample);
  TokenFile();
  Scripts(sample);
  return 0;
}
