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
  if (XEventsQueued(d, QueuedAlready) > 0) return true;
  pollfd fd{ConnectionNumber(d), POLLIN, 0};
  return poll(&fd, 1, 0) != 0;
#else
  (void)display;
  return true;
#endif
}

}  // namespace platform::x11
