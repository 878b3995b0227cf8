// Joypads for tests: SDL virtual joysticks that the input layer enumerates
// like real ones. Attach them before the DirectInput object enumerates.
// Setting a value does what the main thread's event pump does with a real
// pad: SDL_JoystickUpdate, so the next device read sees it. Main thread.
#pragma once

#include <SDL2/SDL_joystick.h>

namespace testsupport {

class VirtualJoypad {
 public:
  VirtualJoypad(int axes, int buttons, int hats = 0);
  ~VirtualJoypad();
  VirtualJoypad(const VirtualJoypad&) = delete;
  VirtualJoypad& operator=(const VirtualJoypad&) = delete;

  bool isAttached() const { return m_joystick != nullptr; }
  SDL_JoystickID instanceId() const;

  void setAxis(int axis, Sint16 value);
  void setButton(int button, bool down);
  // Unplugs the pad; the layer's device for it then reads as lost.
  void detach();

 private:
  SDL_Joystick* m_joystick = nullptr;
  SDL_JoystickID m_id = -1;
};

}  // namespace testsupport
