// make_fuzz_seeds SAMPLE OUT: the seed corpus of every entry point, one
// folder each under OUT, from the sample game (SAMPLE is its folder):
// its own files where it has them (music, waves, pictures, scripts), the
// engine's writers where it has none (save file, archive, replay, data and
// token files, precompiled scripts), and for images the sample's pictures
// in the other kinds a texture can be; the sample has no font, so the
// fonts start from a small TrueType file of the tests' own.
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
#include "tests/support/OggPages.h"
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

void U16le(std::string& out, uint32_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char((v >> 8) & 0xFF));
}
void U32le(std::string& out, uint32_t v) {
  U16le(out, v & 0xFFFF);
  U16le(out, v >> 16);
}

// ---- Music -------------------------------------------------------------------

// The sample's music as it ships, and damaged the ways the reader passes
// over: an audio page lost, bytes before the first page, between two and
// after the last.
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
  }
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
