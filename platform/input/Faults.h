// Fault injection for tests: lets a test hold a device lost, as a device
// whose input was taken away answers. Nothing in the engine calls these.
#pragma once

namespace platform::input::faults {

enum class FaultDevice { Keyboard, Mouse, Joypad };

// While held, Poll and GetDeviceState answer DIERR_INPUTLOST, and so do the
// next `acquires` calls of Acquire; the one after succeeds and ends it.
// joypad is the enumeration index (ignored for keyboard and mouse).
void holdLost(FaultDevice device, int joypad, int acquires);

// Acquire calls still to fail; 0 when the device is not held lost.
int lostAcquiresLeft(FaultDevice device, int joypad);

}  // namespace platform::input::faults
