/*
 * Implements the Windows cursor calls over the shared input state. Each call takes the shared lock
 * and converts between screen and client coordinates using the cached window position. Moves and
 * clips update the cache and queue a warp or clip change. After the lock is released,
 * detail::applyCursorQueue runs only when the caller is the main thread; other threads leave the
 * queue for the main thread's pump.
 */
#include "platform/input/Cursor.h"

#include "platform/input/SharedState.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <utility>

namespace platform::input {

using detail::shared;

namespace {

// Compares the caller's SDL thread ID with the main thread's ID recorded in the shared state.
bool onMainThread(const detail::SharedState& s) { return SDL_ThreadID() == s.mainThread; }

// Caller holds the lock.
SDL_Point clampIntoClip(const detail::SharedState& s, SDL_Point p) {
  if (!s.clipped) return p;
  // The upper bound is one less than x + w because right and bottom are exclusive. For example,
  // with clip {10, 20, 100, 50}, x = 200 becomes 109 and y = 5 becomes 20.
  p.x = std::clamp(p.x, s.clip.x, s.clip.x + s.clip.w - 1);
  p.y = std::clamp(p.y, s.clip.y, s.clip.y + s.clip.h - 1);
  return p;
}

}  // namespace

bool GetCursorPos(POINT* point) {
  if (!point) return false;
  detail::SharedState& s = shared();
  std::lock_guard guard(s.lock);
  if (!s.window) return false;
  point->x = s.cursor.x + s.windowPos.x;
  point->y = s.cursor.y + s.windowPos.y;
  return true;
}

bool ScreenToClient(SDL_Window* window, POINT* point) {
  if (!point) return false;
  detail::SharedState& s = shared();
  std::lock_guard guard(s.lock);
  if (!window || window != s.window) return false;
  point->x -= s.windowPos.x;
  point->y -= s.windowPos.y;
  return true;
}

bool ClientToScreen(SDL_Window* window, POINT* point) {
  if (!point) return false;
  detail::SharedState& s = shared();
  std::lock_guard guard(s.lock);
  if (!window || window != s.window) return false;
  point->x += s.windowPos.x;
  point->y += s.windowPos.y;
  return true;
}

bool SetCursorPos(int x, int y) {
  detail::SharedState& s = shared();
  bool apply;
  {
    std::lock_guard guard(s.lock);
    if (!s.window) return false;
    // The target is converted to client coordinates and clamped before it is cached, so
    // GetCursorPos reads back the confined position even before the warp reaches SDL.
    const SDL_Point target = clampIntoClip(s, {x - s.windowPos.x, y - s.windowPos.y});
    s.cursor = target;
    s.warp = target;
    s.warpQueued = true;
    apply = onMainThread(s);
  }
  if (apply) detail::applyCursorQueue();
  return true;
}

bool ClipCursor(const RECT* rect) {
  detail::SharedState& s = shared();
  bool apply;
  {
    std::lock_guard guard(s.lock);
    if (!s.window) return false;
    if (!rect) {
      // The engine frees the cursor every frame the window is behind; only
      // a change reaches SDL.
      if (s.clipped) {
        s.clipped = false;
        s.clipQueued = true;
      }
    } else {
      int left = rect->left - s.windowPos.x, right = rect->right - s.windowPos.x;
      int top = rect->top - s.windowPos.y, bottom = rect->bottom - s.windowPos.y;
      if (left > right) std::swap(left, right);
      if (top > bottom) std::swap(top, bottom);
      // SDL confines only inside the window: cut the rectangle to the client
      // area, keeping at least one pixel.
      const int width = std::max(s.windowSize.x, 1), height = std::max(s.windowSize.y, 1);
      // For a 640x480 window, a rectangle from -50 to 700 across becomes 0..640. One lying wholly
      // to the right, with left 900, becomes left 639 and right 640, one pixel wide.
      left = std::clamp(left, 0, width - 1);
      top = std::clamp(top, 0, height - 1);
      right = std::clamp(right, left + 1, width);
      bottom = std::clamp(bottom, top + 1, height);
      s.clip = {left, top, right - left, bottom - top};
      s.clipped = true;
      s.clipQueued = true;
      // Windows moves a cursor outside the new rectangle into it.
      const SDL_Point inside = clampIntoClip(s, s.cursor);
      if (inside.x != s.cursor.x || inside.y != s.cursor.y) {
        s.cursor = inside;
        s.warp = inside;
        s.warpQueued = true;
      }
    }
    // A null clip that changes nothing queues nothing, so repeated calls do no SDL work.
    apply = onMainThread(s) && (s.clipQueued || s.warpQueued);
  }
  if (apply) detail::applyCursorQueue();
  return true;
}

}  // namespace platform::input
