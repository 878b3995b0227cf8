#include "platform/window.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "platform/clock.h"
#include "platform/gfx/DeviceWindow.h"
#include "platform/hooks.h"
#include "platform/x11.h"
#include "platform/text.h"

namespace platform {

NativeWindow::~NativeWindow() {
  if (m_window) SDL_DestroyWindow(m_window);
}

bool NativeWindow::InitializeVideo() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

bool NativeWindow::Create(std::string_view titleSjis, int clientWidth, int clientHeight) {
  if (m_window || hooks::failWindowCreation.load()) return false;
  if (!InitializeVideo()) return false;
  const std::string title = ToUtf8FromSjis(titleSjis);
  m_window = plat::gfx::CreateDeviceWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                           clientWidth, clientHeight, SDL_WINDOW_HIDDEN);
  if (!m_window) return false;
  m_mainThread = std::this_thread::get_id();
  m_display = x11::DisplayOf(m_window);
  m_focused.store((SDL_GetWindowFlags(m_window) & SDL_WINDOW_INPUT_FOCUS) != 0);
  return true;
}

void NativeWindow::Show() {
  if (m_window) SDL_ShowWindow(m_window);
}

void NativeWindow::Hide() {
  if (m_window) SDL_HideWindow(m_window);
}

void NativeWindow::SetTitle(std::string_view titleSjis) {
  if (m_window) SDL_SetWindowTitle(m_window, ToUtf8FromSjis(titleSjis).c_str());
}

void NativeWindow::SetCursorVisible(bool visible) {
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

bool NativeWindow::SetFullScreen(bool fullScreen, const DisplayMode& wanted, DisplayMode* chosen) {
  if (!m_window) return false;
  if (!fullScreen) return SDL_SetWindowFullscreen(m_window, 0) == 0;
  // Without a mode of its own SDL takes the closest mode at least as large
  // as the window, at the desktop's rate, and refuses full screen where no
  // mode is that large.
  const int display = std::max(SDL_GetWindowDisplayIndex(m_window), 0);
  std::vector<SDL_DisplayMode> sdlModes;
  std::vector<DisplayMode> modes;
  for (int i = 0, n = SDL_GetNumDisplayModes(display); i < n; ++i) {
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(display, i, &mode) != 0) continue;
    sdlModes.push_back(mode);
    modes.push_back({mode.w, mode.h, mode.refresh_rate});
  }
  SDL_DisplayMode request{};
  std::size_t index = 0;
  if (std::optional<DisplayMode> mode = ChooseDisplayMode(modes, wanted, &index)) {
    request = sdlModes[index];
    request.w = mode->width;
    request.h = mode->height;
  } else {
    SDL_GetDesktopDisplayMode(display, &request);
  }
  if (chosen) *chosen = {request.w, request.h, request.refresh_rate};
  // Without a window manager nothing puts a full-screen window over the
  // display: it stays where and as large as it was, and SDL moves and
  // sizes a window only while it is not full screen.
  SDL_Rect bounds;
  if (!(SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN) && SDL_GetDisplayBounds(display, &bounds) == 0) {
    SDL_SetWindowPosition(m_window, bounds.x, bounds.y);
    SDL_SetWindowSize(m_window, request.w, request.h);
  }
  SDL_SetWindowDisplayMode(m_window, &request);
  return SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN) == 0;
}

std::optional<DisplayMode> NativeWindow::ChooseDisplayMode(const std::vector<DisplayMode>& modes,
                                                           const DisplayMode& wanted, std::size_t* index) {
  // Smaller keys are nearer: how the size fits, then a size order within
  // that fit, then the distance of the rate, then the faster rate.
  using Key = std::array<long long, 4>;
  auto key = [&](const DisplayMode& m) -> Key {
    const long long area = static_cast<long long>(m.width) * m.height;
    const long long rateDistance =
        m.refreshRate > 0 ? std::abs(m.refreshRate - wanted.refreshRate) : std::numeric_limits<int>::max();
    if (m.width == wanted.width && m.height == wanted.height) return {0, 0, rateDistance, -m.refreshRate};
    if (m.width >= wanted.width && m.height >= wanted.height) return {1, area, rateDistance, -m.refreshRate};
    return {2, -area, rateDistance, -m.refreshRate};
  };
  std::optional<DisplayMode> best;
  Key bestKey{};
  for (std::size_t i = 0; i < modes.size(); ++i) {
    DisplayMode m = modes[i];
    if (m.width <= 0 || m.height <= 0) {
      m.width = wanted.width;
      m.height = wanted.height;
    }
    const Key k = key(m);
    if (!best || k < bestKey) {
      best = m;
      bestKey = k;
      if (index) *index = i;
    }
  }
  return best;
}

void NativeWindow::SetPosition(int x, int y) {
  if (m_window) SDL_SetWindowPosition(m_window, x, y);
}

void NativeWindow::GetPosition(int* x, int* y) const {
  *x = *y = 0;
  if (m_window) SDL_GetWindowPosition(m_window, x, y);
}

void NativeWindow::GetClientSize(int* width, int* height) const {
  *width = *height = 0;
  if (m_window) SDL_GetWindowSize(m_window, width, height);
}

void NativeWindow::ApplyRequests() {
  std::vector<Request> requests;
  {
    std::lock_guard<std::mutex> lock(m_requestMutex);
    requests.swap(m_requests);
  }
  for (const Request& r : requests) {
    if (r.kind == Request::Kind::Title)
      SetTitle(r.text);
    else
      SetCursorVisible(r.flag);
  }
}

// The message loop looks a thousand times a second; SDL's pump costs a
// handful of system calls each time, also when nothing came. On X it runs
// when the server sent something (read or still on the socket), when SDL
// queued events of its own, while joysticks are attached (their state
// moves only in the pump) and otherwise every few dozen milliseconds.
bool NativeWindow::MayHaveEvents() {
  constexpr std::uint32_t kQuietPumpMs = 50;
  if (!m_display) return true;
  const std::uint32_t now = GetTime();
  const bool pump = m_neverPumped || now - m_lastPump >= kQuietPumpMs || SDL_NumJoysticks() > 0 ||
                    SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) || x11::EventsWaiting(m_display);
  if (pump) {
    m_lastPump = now;
    m_neverPumped = false;
  }
  return pump;
}

bool NativeWindow::PollEvent(WindowEventType* type) {
  *type = WindowEventType::None;
  if (!m_window) return false;
  ApplyRequests();
  for (auto& hook : m_turnHooks) hook();
  if (!MayHaveEvents()) return false;
  SDL_Event e;
  if (!SDL_PollEvent(&e)) return false;
  for (auto& observer : m_observers) observer(e);
  *type = WindowEventType::Other;
  switch (e.type) {
    case SDL_QUIT:
      *type = WindowEventType::Quit;
      break;
    case SDL_WINDOWEVENT:
      if (e.window.windowID != SDL_GetWindowID(m_window)) break;
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        *type = WindowEventType::Close;
      } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
        m_focused.store(true);
        *type = WindowEventType::Activated;
      } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        m_focused.store(false);
        *type = WindowEventType::Deactivated;
      }
      break;
    case SDL_KEYDOWN:
      if ((e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) &&
          (e.key.keysym.mod & KMOD_ALT) && !e.key.repeat)
        *type = WindowEventType::AltEnter;
      break;
    default:
      break;
  }
  return true;
}

void NativeWindow::AddEventObserver(std::function<void(const SDL_Event&)> observer) {
  m_observers.push_back(std::move(observer));
}

void NativeWindow::AddTurnHook(std::function<void()> hook) { m_turnHooks.push_back(std::move(hook)); }

void NativeWindow::PostTitle(std::string_view titleSjis) {
  if (OnMainThread()) {
    SetTitle(titleSjis);
    return;
  }
  std::lock_guard<std::mutex> lock(m_requestMutex);
  m_requests.push_back({Request::Kind::Title, std::string(titleSjis), false});
}

void NativeWindow::PostCursorVisible(bool visible) {
  if (OnMainThread()) {
    SetCursorVisible(visible);
    return;
  }
  std::lock_guard<std::mutex> lock(m_requestMutex);
  m_requests.push_back({Request::Kind::Cursor, std::string(), visible});
}

bool NativeWindow::IsInFront() const {
  int forced = hooks::windowInFront.load();
  if (forced >= 0) return forced != 0;
  return m_focused.load();
}

void NativeWindow::SetScreenSaverAllowed(bool allowed) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  if (allowed)
    SDL_EnableScreenSaver();
  else
    SDL_DisableScreenSaver();
}

bool NativeWindow::SetDesktopComposition(bool) { return false; }

}  // namespace platform
