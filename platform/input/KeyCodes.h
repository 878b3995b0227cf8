// Keyboard code spaces the engine works in: DirectInput key codes (DIK,
// the index of the 256-byte keyboard state) and Windows virtual-key codes,
// with their conversions. All functions are pure and may be called from any
// thread.
#pragma once

#include <SDL2/SDL_scancode.h>

#include <cstdint>

namespace platform::input {

// Which meaning the JIS-only key positions have. Physical keys are the same
// on both; on a Japanese layout DirectInput names '@', ':', '^' and the keys
// around them by their Japanese symbols.
enum class KeyboardLayout { Default, Jis };

// The DIK code of an SDL scancode, or 0 for a key DirectInput never reports.
uint8_t dikFromScancode(SDL_Scancode scancode, KeyboardLayout layout);

// Japanese when the key right of P types '@'. Needs SDL's video subsystem
// (the keymap); without it the answer is Default.
KeyboardLayout detectKeyboardLayout();

// MapVirtualKeyA modes.
inline constexpr unsigned MAPVK_VK_TO_VSC = 0;
inline constexpr unsigned MAPVK_VSC_TO_VK = 1;
inline constexpr unsigned MAPVK_VK_TO_CHAR = 2;
inline constexpr unsigned MAPVK_VSC_TO_VK_EX = 3;

// Virtual-key code <-> scan code on a Japanese 106-key keyboard (values of
// the US layout where the two agree). VK_TO_VSC gives 0 for a code without a
// scan code; VSC_TO_VK gives left/right-neutral codes for Shift, Ctrl and
// Alt, VSC_TO_VK_EX the sided ones; unknown codes and other modes give 0.
unsigned MapVirtualKeyA(unsigned code, unsigned mapType);

}  // namespace platform::input
