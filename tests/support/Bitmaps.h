// Test pictures written as 24-bit BMP files, pixels given as 0xRRGGBB.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace norvitest {

// `texel`(x, y) for each pixel; creates the folder. False when SDL fails.
inline bool WriteBmp(const std::string& path, int w, int h, const std::function<uint32_t(int, int)>& texel) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24);
  if (!s) return false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 3;
      const uint32_t v = texel(x, y);
      p[0] = uint8_t(v >> 16), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v);
    }
  const bool saved = SDL_SaveBMP(s, path.c_str()) == 0;
  SDL_FreeSurface(s);
  return saved;
}

// Pixels row by row.
inline bool WriteBmp(const std::string& path, int w, int h, const std::vector<uint32_t>& rgb) {
  return WriteBmp(path, w, h, [&](int x, int y) { return rgb[size_t(y) * w + x]; });
}

}  // namespace norvitest
