// The Windows cursor functions, over a cursor position the main thread
// caches (platform/input/Events.h). Any thread may call them: reads come
// from the cache, and moving or clipping the cursor is queued for the main
// thread's next pumpCursor (done at once when called on the main thread).
//
// Screen coordinates are the window's client coordinates plus the window's
// position as SDL last reported it. Each function fails (false) when window
// is not the attached one, or when no window is attached.
#pragma once

#include <SDL2/SDL_video.h>

#include <cstdint>

namespace platform::input {

struct POINT {
  int32_t x;
  int32_t y;
};

// right and bottom are exclusive, as on Windows.
struct RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

bool GetCursorPos(POINT* point);
bool ScreenToClient(SDL_Window* window, POINT* point);
bool ClientToScreen(SDL_Window* window, POINT* point);

// Moves the cursor (screen coordinates); a clip rectangle in force holds it
// inside, as on Windows. The cached position changes at once.
bool SetCursorPos(int x, int y);

// Confines the cursor to rect (screen coordinates), or frees it (null).
// SDL confines only within the window: the rectangle is cut to the client
// area, and corners given backwards are swapped. A cursor outside the new
// rectangle is moved to its nearest point inside.
bool ClipCursor(const RECT* rect);

}  // namespace platform::input
