// Test-only control of the input layer: devices held lost.
#pragma once

namespace platform::seams {

enum class InputDevice { Keyboard, Mouse, Joypad };

// Holds a device lost, as a device whose input was taken away answers:
// Poll and GetDeviceState give DIERR_INPUTLOST, and so do the next
// `acquires` calls of Acquire; the one after succeeds and ends the hold.
// joypad is the enumeration index (ignored for keyboard and mouse). The
// destructor ends a hold still in place.
class InputDeviceLost {
 public:
  InputDeviceLost(InputDevice device, int joypad, int acquires);
  ~InputDeviceLost();
  InputDeviceLost(const InputDeviceLost&) = delete;
  InputDeviceLost& operator=(const InputDeviceLost&) = delete;

  // Holds the device lost again, for this many failing Acquire calls.
  void Hold(int acquires);
  // Acquire calls still to fail; 0 once the hold has ended.
  int AcquiresLeft() const;

 private:
  InputDevice m_device;
  int m_joypad;
};

}  // namespace platform::seams
