#include "core/Window.h"

#include <vector>

#include "core/Norvi.h"
#include "graphics/Graphic.h"
#include "platform/input/Events.h"
#include "platform/msgbox.h"
#include "platform/signals.h"

platform::NativeWindow* Window::s_handle = nullptr;
std::atomic<bool> Window::s_windowed{true};
std::atomic<int> Window::s_active{-1};
std::atomic<int> Window::s_compositionMode{2};
bool Window::s_quitPosted = false;
bool Window::s_activationSeen = false;
int Window::s_screenSaverState = -1;

namespace {
// The window manager draws the frame outside the client area, so the
// outer size adds nothing to it here.
constexpr int kFrameWidth = 0;
constexpr int kFrameHeight = 0;

// Carries out a screen-mode change under the global critical section. A
// game thread that keeps the lock past the bounded wait (stuck in a script
// or a box) must not stop the pump, or the window could never be closed:
// the change is then dropped (false).
bool ChangeScreenModeLocked() {
  if (!Norvi::EnterCriticalSectionBounded()) return false;
  if (Base::graphic) Base::graphic->ChangeScreenMode();
  Norvi::GetCriticalSection().Leave();
  return true;
}
}  // namespace

void Window::SetClientSize(int width, int height) {
  m_clientWidth = width;
  m_clientHeight = height;
}

bool Window::Create() {
  Norvi::Log("[Window]\n");
  m_windowWidth = m_clientWidth + kFrameWidth;
  m_windowHeight = m_clientHeight + kFrameHeight;

  if (!platform::NativeWindow::InitializeVideo()) {
    Norvi::Log("#ウィンドウクラスの登録に失敗しました\n");
    return false;
  }
  Norvi::Log("ウィンドウクラスを登録\n");

  auto* handle = new platform::NativeWindow();
  if (!handle->Create(m_title, m_clientWidth, m_clientHeight)) {
    delete handle;
    Norvi::Log("#ウィンドウの作成に失敗しました\n");
    return false;
  }
  if (s_handle) {
    // A second window (tests make one per case): the first one stays,
    // hidden, for the rest of the process like every window made here.
    static auto* const earlier = new std::vector<platform::NativeWindow*>;
    s_handle->Hide();
    earlier->push_back(s_handle);
  }
  s_handle = handle;
  s_quitPosted = false;
  s_activationSeen = false;
  // The input devices learn of keys and the mouse from this window's pump,
  // and the game thread's cursor moves and clips are carried out there.
  platform::input::attachWindow(handle->GetSdlWindow());
  handle->AddEventObserver([](const SDL_Event& event) { platform::input::handleEvent(event); });
  handle->AddTurnHook([] { platform::input::pumpCursor(); });
  handle->GetPosition(&m_positionX, &m_positionY);

  const int mode = s_compositionMode.load();
  if (mode == 0 || (mode == 2 && !s_windowed.load())) DisableDesktopComposition();

  Norvi::Log("ウィンドウを作成\n");
  return true;
}

bool Window::ProcessMessage() {
  if (s_quitPosted) return false;
  // The screen saver and monitor power-off stay off while the application
  // is active (and before its first activation).
  const int blocked = s_active.load() != 0 ? 1 : 0;
  if (s_handle && blocked != s_screenSaverState) {
    platform::NativeWindow::SetScreenSaverAllowed(blocked == 0);
    s_screenSaverState = blocked;
  }
  if (!s_handle) return true;
  // SIGINT, SIGTERM and SIGHUP (platform/signals.h), like SDL's quit event
  // (closing the last window), close the window like its close button, also
  // while the game thread waits in a box or never leaves its frame.
  if (platform::CloseRequested()) {
    WindowProc(platform::WindowEventType::Close);
    return false;
  }
  platform::WindowEventType event;
  if (!s_handle->PollEvent(&event)) return true;
  if (event == platform::WindowEventType::Quit) event = platform::WindowEventType::Close;
  WindowProc(event);
  return !s_quitPosted;
}

void Window::WindowProc(platform::WindowEventType event) {
  using Type = platform::WindowEventType;
  switch (event) {
    case Type::Close:
      // The window is gone for the user; the quit message ends the pump.
      s_handle->Hide();
      s_quitPosted = true;
      break;
    case Type::Activated:
    case Type::Deactivated:
      // The first activation message only reads whether the window is in
      // front. X gives a mapped window its focus some frames later, when
      // the game thread has already set the active static, so the window
      // procedure keeps its own note: taking that first message for a
      // return from the background would reset a full-screen device.
      if (!s_activationSeen) {
        s_activationSeen = true;
        s_active.store(s_handle->IsInFront() ? 1 : 0);
      } else if (event == Type::Activated && !s_windowed.load()) {
        platform::DebugOutput("Reset Activate\n");
        ChangeScreenModeLocked();
      }
      break;
    case Type::AltEnter: {
      const auto setMode = [](bool windowed) {
        s_windowed.store(windowed);
        if (s_compositionMode.load() == 2) {
          if (windowed)
            EnableDesktopComposition();
          else
            DisableDesktopComposition();
        }
      };
      const bool windowed = !s_windowed.load();
      setMode(windowed);
      // Dropped: the mode stays as it was, and so do the flag and the
      // composition that go with it.
      if (!ChangeScreenModeLocked()) setMode(!windowed);
      break;
    }
    default:
      break;
  }
}

void Window::GetCurrentPosition(int* x, int* y) const {
  *x = *y = 0;
  if (s_handle) s_handle->GetPosition(x, y);
}

void Window::EnableDesktopComposition() { platform::NativeWindow::SetDesktopComposition(true); }

void Window::DisableDesktopComposition() { platform::NativeWindow::SetDesktopComposition(false); }

void Window::Hide() {
  if (s_handle) s_handle->Hide();
}
