// The engine's one top-level window: the settings scripts make before it
// exists, its creation, its message pump and window procedure, and what
// other components ask about it.
//
// Threads: Create, ProcessMessage and the window procedure run on the main
// thread. The statics (handle, windowed, active, composition mode) are
// shared by every Window object and read by both threads.
#pragma once

#include <atomic>
#include <string>

#include "core/Base.h"
#include "platform/window.h"

class Window : public Base {
 public:
  Window() = default;
  ~Window() = default;  // the window itself is never destroyed here
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool Create();
  static void Destroy(Window* window) { delete window; }
  // One turn of the pump; false once the quit message arrived.
  bool ProcessMessage();

  // Script settings; they take effect at creation (the mode at the next
  // screen-mode change).
  int GetClientWidth() const { return m_clientWidth; }
  int GetClientHeight() const { return m_clientHeight; }
  void SetClientSize(int width, int height);
  void SetWindowName(const std::string& titleSjis) { m_title = titleSjis; }
  const std::string& GetWindowName() const { return m_title; }
  static void SetWindowMode(bool windowed) { s_windowed.store(windowed); }
  void SetWindowIconType(int type) { m_iconType = type; }
  static void SetDesktopCompositionMode(int mode) { s_compositionMode.store(mode); }
  static int GetDesktopCompositionMode() { return s_compositionMode.load(); }

  static platform::NativeWindow* GetWindowHandle() { return s_handle; }
  int GetWindowWidth() const { return m_windowWidth; }
  int GetWindowHeight() const { return m_windowHeight; }
  static bool GetWindowMode() { return s_windowed.load(); }
  void GetCurrentPosition(int* x, int* y) const;
  void GetPosition(int* x, int* y) const {
    *x = m_positionX;
    *y = m_positionY;
  }
  void SetPosition(int x, int y) {
    m_positionX = x;
    m_positionY = y;
  }
  static void SetActive(int active) { s_active.store(active); }
  static int IsActive() { return s_active.load(); }

  static void EnableDesktopComposition();
  static void DisableDesktopComposition();

  // Hides the window (shutdown); main thread.
  static void Hide();

 private:
  void WindowProc(platform::WindowEventType event);

  int m_windowWidth = 0;
  int m_windowHeight = 0;
  int m_clientWidth = 640;
  int m_clientHeight = 480;
  std::string m_title = "Norvi";
  int m_positionX = 0;
  int m_positionY = 0;
  int m_iconType = 0;  // no icon resource here: the system's icon either way

  static platform::NativeWindow* s_handle;  // goes with the process
  static std::atomic<bool> s_windowed;
  static std::atomic<int> s_active;  // -1 before the first activation
  static std::atomic<int> s_compositionMode;
  static bool s_quitPosted;
  static bool s_activationSeen;  // main thread: the first activation message came
  static int s_screenSaverState;  // last applied: -1 unknown, 0 allowed, 1 blocked
};
