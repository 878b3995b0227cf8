// The few things the window layer asks of X directly, kept apart from X's
// headers (their macros clash with ordinary names).
#pragma once

#include <SDL.h>

namespace platform::x11 {

// The window's X connection, or null where SDL does not draw through X.
void* DisplayOf(SDL_Window* window);

// Whether the connection has events read and not yet taken, or bytes on
// its socket: all that SDL's pump could find from X.
bool EventsWaiting(void* display);

}  // namespace platform::x11
