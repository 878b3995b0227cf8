// Windows the device draws into. A window's GL buffer format is fixed when
// the window is made, before any device exists: one with an alpha channel
// (which the device keeps at one) is read back as a plain copy at every
// present. Where the display offers none, the window comes without.
#pragma once

#include <SDL.h>

namespace plat::gfx {

inline SDL_Window* CreateDeviceWindow(const char* title, int x, int y, int w, int h, Uint32 flags) {
  for (int alpha : {8, 0}) {
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, alpha);
    if (SDL_Window* window = SDL_CreateWindow(title, x, y, w, h, flags | SDL_WINDOW_OPENGL)) return window;
  }
  return nullptr;
}

}  // namespace plat::gfx
