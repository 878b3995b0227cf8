#include "platform/x11.h"

#include <SDL_syswm.h>
#include <poll.h>

namespace platform::x11 {

void* DisplayOf(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) return info.info.x11.display;
#else
  (void)window;
#endif
  return nullptr;
}

bool EventsWaiting(void* display) {
#if defined(SDL_VIDEO_DRIVER_X11)
  auto* d = static_cast<Display*>(display);
  // The queue's length without the display's lock (XEventsQueued takes it):
  // the game thread's round trips hold that lock, and waiting for it a
  // thousand times a second costs both threads. A count read as it changes
  // only moves the pump to the next turn.
  if (__atomic_load_n(&QLength(d), __ATOMIC_RELAXED) > 0) return true;
  pollfd fd{ConnectionNumber(d), POLLIN, 0};
  return poll(&fd, 1, 0) != 0;
#else
  (void)display;
  return true;
#endif
}

}  // namespace platform::x11
