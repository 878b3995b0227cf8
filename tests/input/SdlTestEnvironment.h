// Shared by the input layer's tests: SDL brought up headless once per test
// binary, and the main thread's event pump as the window would run it.
#pragma once

#include "platform/input/DirectInput.h"
#include "platform/input/Events.h"

#include <SDL2/SDL.h>

#include <array>
#include <cstdint>

namespace testsupport {

// What the window's pump does with each event it takes.
inline void pumpEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) platform::input::handleEvent(e);
}

inline void pushKey(SDL_Scancode scancode, bool down, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.scancode = scancode;
  SDL_PushEvent(&e);
}

inline void pushMouseButton(uint8_t button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  SDL_PushEvent(&e);
}

inline void pushWheel(float preciseY, Uint32 direction = SDL_MOUSEWHEEL_NORMAL) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.preciseY = preciseY;
  e.wheel.y = int(preciseY);
  e.wheel.direction = direction;
  SDL_PushEvent(&e);
}

inline void pushWindowEvent(Uint8 which, Uint32 windowId = 0, int data1 = 0, int data2 = 0) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = which;
  e.window.windowID = windowId;
  e.window.data1 = data1;
  e.window.data2 = data2;
  SDL_PushEvent(&e);
}

// A DirectInput object with one device set up and acquired, released at the
// end of the scope.
class AcquiredDevice {
 public:
  AcquiredDevice(const platform::input::GUID& guid, const platform::input::DIDATAFORMAT& format);
  ~AcquiredDevice();
  platform::input::IDirectInputDevice8A* operator->() const { return m_device; }
  platform::input::IDirectInputDevice8A* get() const { return m_device; }

 private:
  platform::input::IDirectInput8A* m_di = nullptr;
  platform::input::IDirectInputDevice8A* m_device = nullptr;
};

std::array<uint8_t, 256> readKeyboard(platform::input::IDirectInputDevice8A* keyboard);

}  // namespace testsupport
