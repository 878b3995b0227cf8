// The one top-level window, over SDL2.
//
// Threads: SDL window management (create, show, hide, size, title, full
// screen, cursor, events) happens only on the thread that created the
// window, the main thread. Other threads hand their changes (title,
// cursor) to it with the Post* calls, which queue and never wait; the
// main thread applies them at its next PollEvent. IsInFront may be read on
// any thread. The GL context calls belong to the drawing code, not here.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace platform {

// A display mode: size in pixels and refresh rate in Hz (0: not known).
struct DisplayMode {
  int width = 0;
  int height = 0;
  int refreshRate = 0;
  bool operator==(const DisplayMode&) const = default;
};

enum class WindowEventType {
  None,
  Quit,       // the application is asked to end
  Close,      // the user closed the window (close button, Alt+F4)
  Activated,  // the window came to the front
  Deactivated,
  AltEnter,   // Alt+Enter went down (no key repeat)
  Other,
};

class NativeWindow {
 public:
  NativeWindow() = default;
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  // Brings up SDL's video subsystem (the "window class"); false on failure.
  static bool InitializeVideo();

  // Creates the window hidden, at the system's default position, with a
  // GL-capable surface of the given client size. False on failure.
  bool Create(std::string_view titleSjis, int clientWidth, int clientHeight);
  bool IsCreated() const { return m_window != nullptr; }
  SDL_Window* GetSdlWindow() const { return m_window; }

  // Main thread only.
  void Show();
  void Hide();
  void SetTitle(std::string_view titleSjis);
  void SetCursorVisible(bool visible);
  // Full screen in the display mode of the window's display nearest to
  // `wanted` (ChooseDisplayMode), which `chosen` receives; false when SDL
  // refuses. Leaving full screen gives the display its desktop mode back.
  bool SetFullScreen(bool fullScreen, const DisplayMode& wanted = {}, DisplayMode* chosen = nullptr);
  // Which of `modes` is nearest to `wanted`: the same size at the rate
  // nearest the wanted one; else the smallest mode holding that size; else
  // the largest. A mode of size 0 takes any size. Ties on the rate go to
  // the faster mode, and a rate that is not known is the farthest. Null
  // when there are no modes; otherwise the chosen mode, its size filled in.
  static std::optional<DisplayMode> ChooseDisplayMode(const std::vector<DisplayMode>& modes,
                                                      const DisplayMode& wanted, std::size_t* index = nullptr);
  void SetPosition(int x, int y);
  void GetPosition(int* x, int* y) const;
  void GetClientSize(int* width, int* height) const;

  // One turn of the pump: applies queued requests, runs the turn hooks,
  // then takes at most one event. False when none was waiting. Every event
  // taken is also shown to the observers (the input layer keeps its state
  // from them). Hooks and observers are added on the main thread.
  bool PollEvent(WindowEventType* type);
  void AddEventObserver(std::function<void(const SDL_Event&)> observer);
  void AddTurnHook(std::function<void()> hook);

  // Any thread: applied at once on the main thread, queued on others.
  void PostTitle(std::string_view titleSjis);
  void PostCursorVisible(bool visible);

  // Any thread: whether the window has keyboard focus (the foreground
  // window), as last seen by the main thread's event pump.
  bool IsInFront() const;

  // While the application is active neither the screen saver nor monitor
  // power-off may start.
  static void SetScreenSaverAllowed(bool allowed);

  // No compositor control exists here: always false, nothing changes
  // (the engine's "library missing" path).
  static bool SetDesktopComposition(bool enabled);

 private:
  struct Request {
    enum class Kind { Title, Cursor } kind;
    std::string text;
    bool flag = false;
  };
  bool OnMainThread() const { return std::this_thread::get_id() == m_mainThread; }
  void ApplyRequests();
  bool MayHaveEvents();

  SDL_Window* m_window = nullptr;
  std::thread::id m_mainThread;
  std::atomic<bool> m_focused{false};
  std::mutex m_requestMutex;
  std::vector<Request> m_requests;
  std::vector<std::function<void(const SDL_Event&)>> m_observers;
  std::vector<std::function<void()>> m_turnHooks;
  void* m_display = nullptr;  // the X connection, where SDL draws through X
  std::uint32_t m_lastPump = 0;  // GetTime of SDL's last full pump
  bool m_neverPumped = true;
};

}  // namespace platform
