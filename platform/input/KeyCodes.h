// Keyboard code spaces the engine works in: DirectInput key codes (DIK,
// the index of the 256-byte keyboard state) and Windows virtual-key codes,
// with their conversions. The functions that take a layout are pure; the
// others read the active layout, which the main thread's event pump keeps
// (Events.h). Any thread may call them.
#pragma once

#include <SDL2/SDL_keycode.h>
#include <SDL2/SDL_scancode.h>

#include <array>
#include <cstdint>
#include <functional>

namespace platform::input {

// Which meaning the JIS-only key positions have. Physical keys are the same
// on both; on a Japanese layout DirectInput names '@', ':', '^' and the keys
// around them by their Japanese symbols.
enum class KeyboardLayout { Default, Jis };

// The DIK code of an SDL scancode, or 0 for a key DirectInput never reports.
uint8_t dikFromScancode(SDL_Scancode scancode, KeyboardLayout layout);

// A keyboard layout as the virtual-key conversions need it. On a Japanese
// layout the fixed Japanese table holds; on any other, the punctuation keys
// (Windows' OEM codes 0xBA..0xE2) take the code of what the layout types
// on them: ';' 0xBA, '=' and '+' 0xBB, ',' 0xBC, '-' 0xBD, '.' 0xBE, '/'
// and '#' 0xBF, '`' 0xC0, '[' 0xDB, backslash 0xDC, ']' 0xDD, the
// apostrophe 0xDE, '<' 0xE2. A key typing none of these (a letter, a dead
// key) keeps the code of its US position, or takes a free OEM code, so that
// no two keys share one.
struct LayoutKeys {
  KeyboardLayout layout = KeyboardLayout::Default;
  std::array<uint8_t, 256> vkOfDik{};  // by DIK code: the OEM code, 0 = not a punctuation key
  std::array<uint8_t, 256> dikOfVk{};  // by OEM code: the key's DIK code, 0 = no key has it
};

// The layout of a keymap: `keyOf` answers what SDL_GetKeyFromScancode would.
// Japanese when the key right of P types '@'.
LayoutKeys layoutKeysOf(const std::function<SDL_Keycode(SDL_Scancode)>& keyOf);

// The layout of SDL's current keymap. Main thread, with SDL's video
// subsystem up (the keymap); without it, that of an empty keymap (US codes).
LayoutKeys readLayoutKeys();

// The layout the event pump last read; US codes before it has read one.
LayoutKeys activeLayoutKeys();

// MapVirtualKeyA modes.
inline constexpr unsigned MAPVK_VK_TO_VSC = 0;
inline constexpr unsigned MAPVK_VSC_TO_VK = 1;
inline constexpr unsigned MAPVK_VK_TO_CHAR = 2;
inline constexpr unsigned MAPVK_VSC_TO_VK_EX = 3;

// Virtual-key code <-> scan code under a layout: the Japanese 106-key table
// (values of the US layout where the two agree), with the punctuation keys
// of `keys` on any other layout. VK_TO_VSC gives 0 for a code without a
// scan code; VSC_TO_VK gives left/right-neutral codes for Shift, Ctrl and
// Alt, VSC_TO_VK_EX the sided ones; unknown codes and other modes give 0.
unsigned mapVirtualKey(const LayoutKeys& keys, unsigned code, unsigned mapType);
// The same under the active layout, as Windows answers for the thread's
// active layout.
unsigned MapVirtualKeyA(unsigned code, unsigned mapType);

}  // namespace platform::input
