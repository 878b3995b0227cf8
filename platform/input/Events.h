// The main thread's side of the input layer: the window's event pump feeds
// every SDL event here, and once per turn lets the layer do the SDL window
// calls that other threads queued. Main thread only.
//
// The pump's turn, in order:
//   while (SDL_PollEvent(&e)) { ...; platform::input::handleEvent(e); }
//   platform::input::pumpCursor();
#pragma once

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_video.h>

namespace platform::input {

// Makes window the one the cursor functions work in, after it is created
// (null detaches). Stops SDL's text input, which it starts by default, so an
// input method cannot swallow key presses; learns the keyboard layout; and
// takes the calling thread as the main thread.
void attachWindow(SDL_Window* window);

// Keeps the keyboard state (key down/up, repeats ignored, cleared when the
// window loses focus), the mouse's motion, wheel and buttons, the cursor
// position and the window's place. Events pushed with SDL_PushEvent count
// like real ones.
void handleEvent(const SDL_Event& event);

// Applies queued cursor warps and clipping, then refreshes the cached
// window place and cursor position. Motion events keep the position while
// the pointer is inside the window; outside it, X11 is asked, so the position
// stays right there too (negative or beyond the client size). Other video
// drivers cannot tell: the last position inside stays.
void pumpCursor();

}  // namespace platform::input
