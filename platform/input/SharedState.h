// Internal to the input layer: the state the main thread's event pump writes
// and the device reads and cursor functions use from other threads. SDL's
// event queue is process-wide, so is this. Every field is guarded by `lock`.
#pragma once

#include "platform/input/KeyCodes.h"

#include <SDL2/SDL_rect.h>
#include <SDL2/SDL_thread.h>
#include <SDL2/SDL_video.h>

#include <array>
#include <cstdint>
#include <mutex>

namespace platform::input::detail {

// Hook point: a device held lost, set only by the test-only library
// (platform/testing); the shipped program never holds one. While held, Poll
// and GetDeviceState answer DIERR_INPUTLOST, and so do the next `acquires`
// calls of Acquire; the one after succeeds and ends it.
struct LostFault {
  bool held = false;
  int acquires = 0;  // Acquire calls still to fail
};

enum class LostDevice { Keyboard, Mouse, Joypad };

inline constexpr int MAX_FAULT_JOYPADS = 16;

struct SharedState {
  std::mutex lock;

  std::array<uint8_t, 256> keys{};  // by DIK code, 0x80 = down
  LayoutKeys keyboard = layoutKeysOf([](SDL_Scancode) { return SDLK_UNKNOWN; });  // the active layout

  int32_t mouseX = 0;  // motion summed since the mouse's last read
  int32_t mouseY = 0;
  double wheel = 0;    // in 120ths of a notch; the fraction carries over reads
  std::array<uint8_t, 8> mouseButtons{};  // DirectInput's order

  SDL_Window* window = nullptr;
  SDL_threadID mainThread = 0;
  SDL_Point windowPos{};
  SDL_Point windowSize{};
  SDL_Point cursor{};  // client coordinates
  bool clipped = false;      // the confinement wanted (queued or applied)
  SDL_Rect clip{};           // client coordinates, inside the window
  bool clipQueued = false;
  bool warpQueued = false;
  SDL_Point warp{};          // client coordinates

  LostFault lostKeyboard;
  LostFault lostMouse;
  std::array<LostFault, MAX_FAULT_JOYPADS> lostJoypads{};
};

SharedState& shared();

// The hold of a device (joypad: its enumeration index, ignored for the
// others); null for a joypad out of range. Caller holds shared().lock.
LostFault* lostFault(LostDevice device, int joypad);

// Main thread: performs the queued warp and clipping.
void applyCursorQueue();

}  // namespace platform::input::detail
