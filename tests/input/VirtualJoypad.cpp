/*
 * Wraps an SDL virtual game-controller joystick. The constructor takes a joystick subsystem
 * reference, then attaches and opens a pad with the given axes, buttons and hats; isAttached stays
 * false if any of this fails. detach, which the destructor also runs, unplugs the pad, closes it
 * and drops the reference.
 */
#include "tests/input/VirtualJoypad.h"

#include <SDL2/SDL.h>

namespace testsupport {

VirtualJoypad::VirtualJoypad(int axes, int buttons, int hats) {
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return;
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, axes, buttons, hats);
  if (index < 0) return;
  // The instance ID is kept because device indices can shift; detach uses it to find the index
  // again.
  m_id = SDL_JoystickGetDeviceInstanceID(index);
  m_joystick = SDL_JoystickOpen(index);
}

VirtualJoypad::~VirtualJoypad() {
  detach();
}

SDL_JoystickID VirtualJoypad::instanceId() const { return m_id; }

void VirtualJoypad::setAxis(int axis, Sint16 value) {
  if (!m_joystick) return;
  SDL_JoystickSetVirtualAxis(m_joystick, axis, value);
  SDL_JoystickUpdate();
}

void VirtualJoypad::setButton(int button, bool down) {
  if (!m_joystick) return;
  SDL_JoystickSetVirtualButton(m_joystick, button, down ? 1 : 0);
  SDL_JoystickUpdate();
}

void VirtualJoypad::detach() {
  if (!m_joystick) return;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == m_id) {
      SDL_JoystickDetachVirtual(i);
      break;
    }
  }
  SDL_JoystickClose(m_joystick);
  m_joystick = nullptr;
  SDL_JoystickUpdate();
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

}  // namespace testsupport
