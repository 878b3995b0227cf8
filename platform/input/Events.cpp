#include "platform/input/Events.h"

#include "platform/input/KeyCodes.h"
#include "platform/input/SharedState.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <algorithm>

namespace platform::input {

namespace detail {

SharedState& shared() {
  static SharedState state;
  return state;
}

void applyCursorQueue() {
  SharedState& s = shared();
  SDL_Window* window;
  bool clipQueued, clipped, warpQueued;
  SDL_Rect clip;
  SDL_Point warp;
  {
    std::lock_guard guard(s.lock);
    window = s.window;
    clipQueued = s.clipQueued;
    clipped = s.clipped;
    clip = s.clip;
    warpQueued = s.warpQueued;
    warp = s.warp;
    s.clipQueued = false;
    s.warpQueued = false;
  }
  if (!window) return;
  // Clip before warping: the warp was already moved inside the rectangle.
  if (clipQueued) SDL_SetWindowMouseRect(window, clipped ? &clip : nullptr);
  if (warpQueued) SDL_WarpMouseInWindow(window, warp.x, warp.y);
}

}  // namespace detail

using detail::shared;

namespace {

// Where the pointer is, in client coordinates, also outside the window.
// Only X11 tells; elsewhere the cache keeps the last in-window position.
// SDL_GetGlobalMouseState is no help: on X11 it returns a cached value that
// only XInput2 raw motion refreshes, and synthetic (XTest) motion has none.
bool pointerInClient(SDL_Window* window, SDL_Point* client) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  ::Window root, child;
  int rootX, rootY, winX, winY;
  unsigned mask;
  // False: the pointer is on another screen, where no client position exists.
  if (!XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &rootX, &rootY,
                     &winX, &winY, &mask))
    return false;
  *client = {winX, winY};
  return true;
#else
  (void)window;
  (void)client;
  return false;
#endif
}

// SDL 1 left, 2 middle, 3 right, 4/5 X1/X2, 6.. further -> DirectInput's
// left, right, middle, X1, X2, further.
int diButton(uint8_t sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return sdlButton >= 6 && sdlButton <= 8 ? sdlButton - 1 : -1;
  }
}

bool isOurWindow(const detail::SharedState& s, Uint32 windowId) {
  return s.window && SDL_GetWindowID(s.window) == windowId;
}

}  // namespace

void attachWindow(SDL_Window* window) {
  const LayoutKeys keyboard = readLayoutKeys();
  SDL_Point pos{}, size{}, cursor{};
  if (window) {
    // SDL starts text input by default; an input method would then take key
    // presses that DirectInput reports.
    SDL_StopTextInput();
    SDL_GetWindowPosition(window, &pos.x, &pos.y);
    SDL_GetWindowSize(window, &size.x, &size.y);
    if (!pointerInClient(window, &cursor)) SDL_GetMouseState(&cursor.x, &cursor.y);
  }
  detail::SharedState& s = shared();
  std::lock_guard guard(s.lock);
  s.window = window;
  s.mainThread = SDL_ThreadID();
  s.keyboard = keyboard;
  s.windowPos = pos;
  s.windowSize = size;
  s.cursor = cursor;
  s.clipped = false;
  s.clipQueued = false;
  s.warpQueued = false;
}

void handleEvent(const SDL_Event& event) {
  detail::SharedState& s = shared();
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      if (event.key.repeat) return;
      std::lock_guard guard(s.lock);
      const uint8_t dik = dikFromScancode(event.key.keysym.scancode, s.keyboard.layout);
      if (dik) s.keys[dik] = event.type == SDL_KEYDOWN ? 0x80 : 0;
      return;
    }
    case SDL_KEYMAPCHANGED: {
      const LayoutKeys keyboard = readLayoutKeys();
      std::lock_guard guard(s.lock);
      // Keys held across the change keep their old codes until released;
      // clearing avoids a code that no key-up will ever clear.
      if (keyboard.layout != s.keyboard.layout) s.keys.fill(0);
      s.keyboard = keyboard;
      return;
    }
    case SDL_MOUSEMOTION: {
      std::lock_guard guard(s.lock);
      s.mouseX += event.motion.xrel;
      s.mouseY += event.motion.yrel;
      // A queued warp already set where the cursor will be.
      if (isOurWindow(s, event.motion.windowID) && !s.warpQueued)
        s.cursor = {event.motion.x, event.motion.y};
      return;
    }
    case SDL_MOUSEWHEEL: {
      float notches = event.wheel.preciseY;
      if (notches == 0 && event.wheel.y != 0) notches = float(event.wheel.y);
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      std::lock_guard guard(s.lock);
      s.wheel += double(notches) * 120.0;
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const int b = diButton(event.button.button);
      if (b < 0) return;
      std::lock_guard guard(s.lock);
      s.mouseButtons[b] = event.type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0;
      return;
    }
    case SDL_WINDOWEVENT: {
      std::lock_guard guard(s.lock);
      switch (event.window.event) {
        case SDL_WINDOWEVENT_FOCUS_LOST:
          // Releases made while another window has focus never reach us.
          s.keys.fill(0);
          s.mouseButtons.fill(0);
          break;
        case SDL_WINDOWEVENT_MOVED:
          if (isOurWindow(s, event.window.windowID))
            s.windowPos = {event.window.data1, event.window.data2};
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          if (isOurWindow(s, event.window.windowID))
            s.windowSize = {event.window.data1, event.window.data2};
          break;
        default:
          break;
      }
      return;
    }
    default:
      return;
  }
}

void pumpCursor() {
  detail::SharedState& s = shared();
  SDL_Window* window;
  {
    std::lock_guard guard(s.lock);
    window = s.window;
  }
  if (!window) return;
  detail::applyCursorQueue();

  SDL_Point pos, size, pointer;
  SDL_GetWindowPosition(window, &pos.x, &pos.y);
  SDL_GetWindowSize(window, &size.x, &size.y);
  // Inside the window motion events keep the position; the server is asked
  // (a round trip) only when the pointer is elsewhere.
  const bool known = SDL_GetMouseFocus() != window && pointerInClient(window, &pointer);

  std::lock_guard guard(s.lock);
  s.windowPos = pos;
  s.windowSize = size;
  if (known && !s.warpQueued) {
    // X11 barriers stop relative motion only; a pointer warped out by
    // another program still reads inside, as a clipped cursor does on Windows.
    if (s.clipped) {
      pointer.x = std::clamp(pointer.x, s.clip.x, s.clip.x + s.clip.w - 1);
      pointer.y = std::clamp(pointer.y, s.clip.y, s.clip.y + s.clip.h - 1);
    }
    s.cursor = pointer;
  }
}

}  // namespace platform::input
