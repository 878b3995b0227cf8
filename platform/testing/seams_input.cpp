/*
 * Sets and clears the input layer's lost-device holds under the shared state's lock. Each method
 * looks up its hold with lostFault, which gives null for a joypad out of range, so such an object
 * does nothing and AcquiresLeft answers 0.
 */
#include "platform/testing/seams_input.h"

#include <algorithm>
#include <mutex>

#include "platform/input/SharedState.h"

namespace platform::seams {

namespace {

namespace detail = input::detail;

detail::LostDevice Kind(InputDevice device) {
  switch (device) {
    case InputDevice::Keyboard: return detail::LostDevice::Keyboard;
    case InputDevice::Mouse: return detail::LostDevice::Mouse;
    case InputDevice::Joypad: break;
  }
  return detail::LostDevice::Joypad;
}

}  // namespace

InputDeviceLost::InputDeviceLost(InputDevice device, int joypad, int acquires)
    : m_device(device), m_joypad(joypad) {
  Hold(acquires);
}

InputDeviceLost::~InputDeviceLost() {
  std::lock_guard guard(detail::shared().lock);
  if (detail::LostFault* f = detail::lostFault(Kind(m_device), m_joypad)) *f = {};
}

void InputDeviceLost::Hold(int acquires) {
  std::lock_guard guard(detail::shared().lock);
  if (detail::LostFault* f = detail::lostFault(Kind(m_device), m_joypad))
    *f = {true, std::max(acquires, 0)};
}

int InputDeviceLost::AcquiresLeft() const {
  std::lock_guard guard(detail::shared().lock);
  const detail::LostFault* f = detail::lostFault(Kind(m_device), m_joypad);
  // An ended hold answers 0 whatever its count.
  return f && f->held ? f->acquires : 0;
}

}  // namespace platform::seams
