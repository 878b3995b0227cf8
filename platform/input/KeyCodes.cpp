/*
 * Turns SDL scancodes into DirectInput key codes and answers MapVirtualKeyA-style queries between
 * virtual-key codes and scan codes, for a default or a Japanese layout. The fixed tables are built
 * at compile time: SCANCODE_TABLE is folded into two flat arrays indexed by scancode, and
 * VK_TO_SCAN and SCAN_TO_VK into two 256-entry arrays. For the punctuation keys, layoutKeysOf
 * picks a virtual-key code per key from what the current layout types on it and records the choice
 * both ways in a LayoutKeys. The event pump stores that LayoutKeys in shared state; MapVirtualKeyA
 * reads it under the shared lock and mapVirtualKey tries it before the fixed tables.
 */
#include "platform/input/KeyCodes.h"

#include <SDL2/SDL_keyboard.h>

#include <array>
#include <mutex>

#include "platform/input/SharedState.h"

namespace platform::input {

namespace {

// ORDER SDL scancode. DIK codes are set-1 scan codes with the E0 prefix
// folded into bit 0x80. `jis` is the code under a Japanese layout where it
// differs (0 = the same).
struct ScancodeEntry {
  SDL_Scancode scancode;
  // This is an index into the keyboard's 256-byte key state; handleEvent skips a 0 code, so
  // scancodes without an entry never change the key state.
  uint8_t dik;
  // 0 means the same code as dik, and makeDikTables substitutes dik for it.
  uint8_t jis;
};

// Two scancodes may carry the same code (BACKSLASH and NONUSHASH, PRINTSCREEN and SYSREQ), so
// either key of such a pair sets and clears the same key-state byte.
constexpr ScancodeEntry SCANCODE_TABLE[] = {
    {SDL_SCANCODE_A, 0x1E, 0},
    {SDL_SCANCODE_B, 0x30, 0},
    {SDL_SCANCODE_C, 0x2E, 0},
    {SDL_SCANCODE_D, 0x20, 0},
    {SDL_SCANCODE_E, 0x12, 0},
    {SDL_SCANCODE_F, 0x21, 0},
    {SDL_SCANCODE_G, 0x22, 0},
    {SDL_SCANCODE_H, 0x23, 0},
    {SDL_SCANCODE_I, 0x17, 0},
    {SDL_SCANCODE_J, 0x24, 0},
    {SDL_SCANCODE_K, 0x25, 0},
    {SDL_SCANCODE_L, 0x26, 0},
    {SDL_SCANCODE_M, 0x32, 0},
    {SDL_SCANCODE_N, 0x31, 0},
    {SDL_SCANCODE_O, 0x18, 0},
    {SDL_SCANCODE_P, 0x19, 0},
    {SDL_SCANCODE_Q, 0x10, 0},
    {SDL_SCANCODE_R, 0x13, 0},
    {SDL_SCANCODE_S, 0x1F, 0},
    {SDL_SCANCODE_T, 0x14, 0},
    {SDL_SCANCODE_U, 0x16, 0},
    {SDL_SCANCODE_V, 0x2F, 0},
    {SDL_SCANCODE_W, 0x11, 0},
    {SDL_SCANCODE_X, 0x2D, 0},
    {SDL_SCANCODE_Y, 0x15, 0},
    {SDL_SCANCODE_Z, 0x2C, 0},
    {SDL_SCANCODE_1, 0x02, 0},
    {SDL_SCANCODE_2, 0x03, 0},
    {SDL_SCANCODE_3, 0x04, 0},
    {SDL_SCANCODE_4, 0x05, 0},
    {SDL_SCANCODE_5, 0x06, 0},
    {SDL_SCANCODE_6, 0x07, 0},
    {SDL_SCANCODE_7, 0x08, 0},
    {SDL_SCANCODE_8, 0x09, 0},
    {SDL_SCANCODE_9, 0x0A, 0},
    {SDL_SCANCODE_0, 0x0B, 0},
    {SDL_SCANCODE_RETURN, 0x1C, 0},
    {SDL_SCANCODE_ESCAPE, 0x01, 0},
    {SDL_SCANCODE_BACKSPACE, 0x0E, 0},
    {SDL_SCANCODE_TAB, 0x0F, 0},
    {SDL_SCANCODE_SPACE, 0x39, 0},
    {SDL_SCANCODE_MINUS, 0x0C, 0},
    {SDL_SCANCODE_EQUALS, 0x0D, 0x90},        // JIS '^'
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, 0x91},   // JIS '@'
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, 0x1A},  // JIS '['
    {SDL_SCANCODE_BACKSLASH, 0x2B, 0x1B},     // JIS ']' (evdev reports it here)
    {SDL_SCANCODE_NONUSHASH, 0x2B, 0x1B},     // the same key by its USB name
    {SDL_SCANCODE_SEMICOLON, 0x27, 0},
    {SDL_SCANCODE_APOSTROPHE, 0x28, 0x92},    // JIS ':'
    {SDL_SCANCODE_GRAVE, 0x29, 0x94},         // JIS hankaku/zenkaku (Kanji)
    {SDL_SCANCODE_COMMA, 0x33, 0},
    {SDL_SCANCODE_PERIOD, 0x34, 0},
    {SDL_SCANCODE_SLASH, 0x35, 0},
    {SDL_SCANCODE_CAPSLOCK, 0x3A, 0},
    {SDL_SCANCODE_F1, 0x3B, 0},
    {SDL_SCANCODE_F2, 0x3C, 0},
    {SDL_SCANCODE_F3, 0x3D, 0},
    {SDL_SCANCODE_F4, 0x3E, 0},
    {SDL_SCANCODE_F5, 0x3F, 0},
    {SDL_SCANCODE_F6, 0x40, 0},
    {SDL_SCANCODE_F7, 0x41, 0},
    {SDL_SCANCODE_F8, 0x42, 0},
    {SDL_SCANCODE_F9, 0x43, 0},
    {SDL_SCANCODE_F10, 0x44, 0},
    {SDL_SCANCODE_F11, 0x57, 0},
    {SDL_SCANCODE_F12, 0x58, 0},
    {SDL_SCANCODE_PRINTSCREEN, 0xB7, 0},
    {SDL_SCANCODE_SCROLLLOCK, 0x46, 0},
    {SDL_SCANCODE_PAUSE, 0xC5, 0},
    {SDL_SCANCODE_INSERT, 0xD2, 0},
    {SDL_SCANCODE_HOME, 0xC7, 0},
    {SDL_SCANCODE_PAGEUP, 0xC9, 0},
    {SDL_SCANCODE_DELETE, 0xD3, 0},
    {SDL_SCANCODE_END, 0xCF, 0},
    {SDL_SCANCODE_PAGEDOWN, 0xD1, 0},
    {SDL_SCANCODE_RIGHT, 0xCD, 0},
    {SDL_SCANCODE_LEFT, 0xCB, 0},
    {SDL_SCANCODE_DOWN, 0xD0, 0},
    {SDL_SCANCODE_UP, 0xC8, 0},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45, 0},
    {SDL_SCANCODE_KP_DIVIDE, 0xB5, 0},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, 0},
    {SDL_SCANCODE_KP_MINUS, 0x4A, 0},
    {SDL_SCANCODE_KP_PLUS, 0x4E, 0},
    {SDL_SCANCODE_KP_ENTER, 0x9C, 0},
    {SDL_SCANCODE_KP_1, 0x4F, 0},
    {SDL_SCANCODE_KP_2, 0x50, 0},
    {SDL_SCANCODE_KP_3, 0x51, 0},
    {SDL_SCANCODE_KP_4, 0x4B, 0},
    {SDL_SCANCODE_KP_5, 0x4C, 0},
    {SDL_SCANCODE_KP_6, 0x4D, 0},
    {SDL_SCANCODE_KP_7, 0x47, 0},
    {SDL_SCANCODE_KP_8, 0x48, 0},
    {SDL_SCANCODE_KP_9, 0x49, 0},
    {SDL_SCANCODE_KP_0, 0x52, 0},
    {SDL_SCANCODE_KP_PERIOD, 0x53, 0},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56, 0},
    {SDL_SCANCODE_APPLICATION, 0xDD, 0},
    {SDL_SCANCODE_POWER, 0xDE, 0},
    {SDL_SCANCODE_KP_EQUALS, 0x8D, 0},
    {SDL_SCANCODE_F13, 0x64, 0},
    {SDL_SCANCODE_F14, 0x65, 0},
    {SDL_SCANCODE_F15, 0x66, 0},
    {SDL_SCANCODE_F16, 0x67, 0},
    {SDL_SCANCODE_F17, 0x68, 0},
    {SDL_SCANCODE_F18, 0x69, 0},
    {SDL_SCANCODE_F19, 0x6A, 0},
    {SDL_SCANCODE_F20, 0x6B, 0},
    {SDL_SCANCODE_F21, 0x6C, 0},
    {SDL_SCANCODE_F22, 0x6D, 0},
    {SDL_SCANCODE_F23, 0x6E, 0},
    {SDL_SCANCODE_F24, 0x76, 0},
    {SDL_SCANCODE_MUTE, 0xA0, 0},
    {SDL_SCANCODE_VOLUMEUP, 0xB0, 0},
    {SDL_SCANCODE_VOLUMEDOWN, 0xAE, 0},
    {SDL_SCANCODE_KP_COMMA, 0xB3, 0},
    {SDL_SCANCODE_INTERNATIONAL1, 0x73, 0x2B},  // ro; a JIS layout names it backslash
    {SDL_SCANCODE_INTERNATIONAL2, 0x70, 0},     // katakana/hiragana
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D, 0},     // yen
    {SDL_SCANCODE_INTERNATIONAL4, 0x79, 0},     // henkan
    {SDL_SCANCODE_INTERNATIONAL5, 0x7B, 0},     // muhenkan
    {SDL_SCANCODE_SYSREQ, 0xB7, 0},
    {SDL_SCANCODE_LCTRL, 0x1D, 0},
    {SDL_SCANCODE_LSHIFT, 0x2A, 0},
    {SDL_SCANCODE_LALT, 0x38, 0},
    {SDL_SCANCODE_LGUI, 0xDB, 0},
    {SDL_SCANCODE_RCTRL, 0x9D, 0},
    {SDL_SCANCODE_RSHIFT, 0x36, 0},
    {SDL_SCANCODE_RALT, 0xB8, 0},
    {SDL_SCANCODE_RGUI, 0xDC, 0},
    {SDL_SCANCODE_AUDIONEXT, 0x99, 0},
    {SDL_SCANCODE_AUDIOSTOP, 0xA4, 0},
    {SDL_SCANCODE_AUDIOPLAY, 0xA2, 0},
    {SDL_SCANCODE_MEDIASELECT, 0xED, 0},
    {SDL_SCANCODE_MAIL, 0xEC, 0},
    {SDL_SCANCODE_CALCULATOR, 0xA1, 0},
    {SDL_SCANCODE_COMPUTER, 0xEB, 0},
    {SDL_SCANCODE_AC_SEARCH, 0xE5, 0},
    {SDL_SCANCODE_AC_HOME, 0xB2, 0},
    {SDL_SCANCODE_AC_BACK, 0xEA, 0},
    {SDL_SCANCODE_AC_FORWARD, 0xE9, 0},
    {SDL_SCANCODE_AC_STOP, 0xE8, 0},
    {SDL_SCANCODE_AC_REFRESH, 0xE7, 0},
    {SDL_SCANCODE_AC_BOOKMARKS, 0xE6, 0},
    {SDL_SCANCODE_SLEEP, 0xDF, 0},
};

// Each array is SDL_NUM_SCANCODES long, so any in-range scancode indexes it directly; scancodes
// with no table entry read 0.
struct DikTables {
  std::array<uint8_t, SDL_NUM_SCANCODES> normal{};
  std::array<uint8_t, SDL_NUM_SCANCODES> jis{};
};

// Runs at compile time. Where an entry has no Japanese code, jis falls back to dik, so the jis
// table has a nonzero code wherever the normal table does.
constexpr DikTables makeDikTables() {
  DikTables t;
  for (const ScancodeEntry& e : SCANCODE_TABLE) {
    t.normal[e.scancode] = e.dik;
    t.jis[e.scancode] = e.jis ? e.jis : e.dik;
  }
  return t;
}

// Being constexpr, the tables need no start-up work and no lock when read from any thread.
constexpr DikTables DIK_TABLES = makeDikTables();

// Japanese 106-key layout: virtual key -> scan code. Several virtual keys
// share a scan code (sided and neutral modifiers, the keypad's two meanings,
// the JIS toggles' two names).
struct VkEntry {
  uint8_t vk;
  uint8_t scan;
};

// The reverse direction is a separate table because several keys here share a scan code, and
// inverting this table could not choose which of them to report.
constexpr VkEntry VK_TO_SCAN[] = {
    {0x08, 0x0E}, {0x09, 0x0F}, {0x0C, 0x4C}, {0x0D, 0x1C},  // Back Tab Clear Return
    {0x10, 0x2A}, {0x11, 0x1D}, {0x12, 0x38}, {0x13, 0x45},  // Shift Ctrl Alt Pause
    {0x14, 0x3A}, {0x15, 0x70}, {0x19, 0x29}, {0x1B, 0x01},  // Caps Kana Kanji Esc
    {0x1C, 0x79}, {0x1D, 0x7B}, {0x20, 0x39},                // Convert NonConvert Space
    {0x21, 0x49}, {0x22, 0x51}, {0x23, 0x4F}, {0x24, 0x47},  // PgUp PgDn End Home
    {0x25, 0x4B}, {0x26, 0x48}, {0x27, 0x4D}, {0x28, 0x50},  // arrows
    {0x2C, 0x54}, {0x2D, 0x52}, {0x2E, 0x53},                // PrintScreen Insert Delete
    {0x30, 0x0B}, {0x31, 0x02}, {0x32, 0x03}, {0x33, 0x04}, {0x34, 0x05},
    {0x35, 0x06}, {0x36, 0x07}, {0x37, 0x08}, {0x38, 0x09}, {0x39, 0x0A},
    {0x41, 0x1E}, {0x42, 0x30}, {0x43, 0x2E}, {0x44, 0x20}, {0x45, 0x12},
    {0x46, 0x21}, {0x47, 0x22}, {0x48, 0x23}, {0x49, 0x17}, {0x4A, 0x24},
    {0x4B, 0x25}, {0x4C, 0x26}, {0x4D, 0x32}, {0x4E, 0x31}, {0x4F, 0x18},
    {0x50, 0x19}, {0x51, 0x10}, {0x52, 0x13}, {0x53, 0x1F}, {0x54, 0x14},
    {0x55, 0x16}, {0x56, 0x2F}, {0x57, 0x11}, {0x58, 0x2D}, {0x59, 0x15},
    {0x5A, 0x2C},
    {0x5B, 0x5B}, {0x5C, 0x5C}, {0x5D, 0x5D},                // Windows keys, Apps (E0 dropped)
    {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50}, {0x63, 0x51}, {0x64, 0x4B},
    {0x65, 0x4C}, {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49},
    {0x6A, 0x37}, {0x6B, 0x4E}, {0x6D, 0x4A}, {0x6E, 0x53}, {0x6F, 0x35},
    {0x70, 0x3B}, {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F},
    {0x75, 0x40}, {0x76, 0x41}, {0x77, 0x42}, {0x78, 0x43}, {0x79, 0x44},
    {0x7A, 0x57}, {0x7B, 0x58},                              // F1..F12
    {0x7C, 0x64}, {0x7D, 0x65}, {0x7E, 0x66}, {0x7F, 0x67}, {0x80, 0x68},
    {0x81, 0x69}, {0x82, 0x6A}, {0x83, 0x6B}, {0x84, 0x6C}, {0x85, 0x6D},
    {0x86, 0x6E}, {0x87, 0x76},                              // F13..F24
    {0x90, 0x45}, {0x91, 0x46},                              // NumLock ScrollLock
    {0xA0, 0x2A}, {0xA1, 0x36}, {0xA2, 0x1D}, {0xA3, 0x1D}, {0xA4, 0x38}, {0xA5, 0x38},
    {0xBA, 0x28},  // ':'
    {0xBB, 0x27},  // ';' (JIS: '+' is its shifted symbol)
    {0xBC, 0x33}, {0xBD, 0x0C}, {0xBE, 0x34}, {0xBF, 0x35},
    {0xC0, 0x1A},  // '@'
    {0xDB, 0x1B},  // '['
    {0xDC, 0x7D},  // yen
    {0xDD, 0x2B},  // ']'
    {0xDE, 0x0D},  // '^'
    {0xE2, 0x73},  // ro (backslash, '_')
    {0xF0, 0x3A}, {0xF2, 0x70}, {0xF3, 0x29}, {0xF4, 0x29},  // JIS toggles' own names
};

// Scan code -> virtual key. Where several keys share a scan code this is the
// one the layout reports: neutral modifiers, navigation for the keypad,
// the JIS toggles' own codes.
struct ScanEntry {
  uint8_t scan;
  uint8_t vk;
};

// Scan codes with no entry map to 0 in scanToVk, and mapVirtualKey passes that 0 on.
constexpr ScanEntry SCAN_TO_VK[] = {
    {0x01, 0x1B}, {0x02, 0x31}, {0x03, 0x32}, {0x04, 0x33}, {0x05, 0x34},
    {0x06, 0x35}, {0x07, 0x36}, {0x08, 0x37}, {0x09, 0x38}, {0x0A, 0x39},
    {0x0B, 0x30}, {0x0C, 0xBD}, {0x0D, 0xDE}, {0x0E, 0x08}, {0x0F, 0x09},
    {0x10, 0x51}, {0x11, 0x57}, {0x12, 0x45}, {0x13, 0x52}, {0x14, 0x54},
    {0x15, 0x59}, {0x16, 0x55}, {0x17, 0x49}, {0x18, 0x4F}, {0x19, 0x50},
    {0x1A, 0xC0}, {0x1B, 0xDB}, {0x1C, 0x0D}, {0x1D, 0x11}, {0x1E, 0x41},
    {0x1F, 0x53}, {0x20, 0x44}, {0x21, 0x46}, {0x22, 0x47}, {0x23, 0x48},
    {0x24, 0x4A}, {0x25, 0x4B}, {0x26, 0x4C}, {0x27, 0xBB}, {0x28, 0xBA},
    {0x29, 0xF3}, {0x2A, 0x10}, {0x2B, 0xDD}, {0x2C, 0x5A}, {0x2D, 0x58},
    {0x2E, 0x43}, {0x2F, 0x56}, {0x30, 0x42}, {0x31, 0x4E}, {0x32, 0x4D},
    {0x33, 0xBC}, {0x34, 0xBE}, {0x35, 0xBF}, {0x36, 0x10}, {0x37, 0x6A},
    {0x38, 0x12}, {0x39, 0x20}, {0x3A, 0xF0}, {0x3B, 0x70}, {0x3C, 0x71},
    {0x3D, 0x72}, {0x3E, 0x73}, {0x3F, 0x74}, {0x40, 0x75}, {0x41, 0x76},
    {0x42, 0x77}, {0x43, 0x78}, {0x44, 0x79}, {0x45, 0x90}, {0x46, 0x91},
    {0x47, 0x24}, {0x48, 0x26}, {0x49, 0x21}, {0x4A, 0x6D}, {0x4B, 0x25},
    {0x4C, 0x0C}, {0x4D, 0x27}, {0x4E, 0x6B}, {0x4F, 0x23}, {0x50, 0x28},
    {0x51, 0x22}, {0x52, 0x2D}, {0x53, 0x2E}, {0x54, 0x2C}, {0x57, 0x7A},
    {0x58, 0x7B}, {0x5B, 0x5B}, {0x5C, 0x5C}, {0x5D, 0x5D},
    {0x64, 0x7C}, {0x65, 0x7D}, {0x66, 0x7E}, {0x67, 0x7F}, {0x68, 0x80},
    {0x69, 0x81}, {0x6A, 0x82}, {0x6B, 0x83}, {0x6C, 0x84}, {0x6D, 0x85},
    {0x6E, 0x86}, {0x70, 0xF2}, {0x73, 0xE2}, {0x76, 0x87}, {0x79, 0x1C},
    {0x7B, 0x1D}, {0x7D, 0xDC},
};

// Both arrays are indexed by a full byte, so every code up to 0xFF that mapVirtualKey lets through
// is in range; unset entries read 0.
struct VkTables {
  std::array<uint8_t, 256> vkToScan{};
  std::array<uint8_t, 256> scanToVk{};
};

// If two entries named the same index, the later one would overwrite the earlier.
constexpr VkTables makeVkTables() {
  VkTables t;
  for (const VkEntry& e : VK_TO_SCAN) t.vkToScan[e.vk] = e.scan;
  for (const ScanEntry& e : SCAN_TO_VK) t.scanToVk[e.scan] = e.vk;
  return t;
}

constexpr VkTables VK_TABLES = makeVkTables();

// The punctuation keys whose code a layout other than the Japanese one
// decides, with the code of their US position. ORDER: earlier keys win a
// code two keys could take.
struct OemKey {
  SDL_Scancode scancode;
  // This is the fallback code, used when what the key types yields no code or a code another key
  // already took.
  uint8_t usVk;
};

// There are fourteen keys against the fifteen codes of OEM_CODES, and every usVk here is one of
// those codes.
constexpr OemKey OEM_KEYS[] = {
    {SDL_SCANCODE_MINUS, 0xBD},        {SDL_SCANCODE_EQUALS, 0xBB},
    {SDL_SCANCODE_LEFTBRACKET, 0xDB},  {SDL_SCANCODE_RIGHTBRACKET, 0xDD},
    {SDL_SCANCODE_BACKSLASH, 0xDC},    {SDL_SCANCODE_SEMICOLON, 0xBA},
    {SDL_SCANCODE_APOSTROPHE, 0xDE},   {SDL_SCANCODE_GRAVE, 0xC0},
    {SDL_SCANCODE_COMMA, 0xBC},        {SDL_SCANCODE_PERIOD, 0xBE},
    {SDL_SCANCODE_SLASH, 0xBF},        {SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
    // Ro and yen of a JIS keyboard: a US layout types nothing on them, and
    // Windows' US layout calls them ABNT_C1 and ABNT_C2.
    {SDL_SCANCODE_INTERNATIONAL1, 0xC1},
    {SDL_SCANCODE_INTERNATIONAL3, 0xC2},
};

// Every code a punctuation key may take, in the order free ones are given.
constexpr uint8_t OEM_CODES[] = {0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1,
                                 0xC2, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE2};

// This is a linear search over the fifteen codes; mapVirtualKey uses it to route a VK_TO_VSC query
// to the layout's own assignment.
bool isOemCode(unsigned vk) {
  for (uint8_t c : OEM_CODES)
    if (c == vk) return true;
  return false;
}

// The code Windows gives a key by what it types; 0 for anything else.
uint8_t oemCodeOfCharacter(SDL_Keycode key) {
  // Some characters share a code ('=' with '+', '/' with '#'), so two keys typing them compete for
  // it. Letters, digits and any character not listed give 0, which sends the key on to the later
  // passes.
  switch (key) {
    case ';': return 0xBA;
    case '=':
    case '+': return 0xBB;
    case ',': return 0xBC;
    case '-': return 0xBD;
    case '.': return 0xBE;
    case '/':
    case '#': return 0xBF;
    case '`': return 0xC0;
    case '[': return 0xDB;
    case '\\': return 0xDC;
    case ']': return 0xDD;
    case '\'': return 0xDE;
    case '<': return 0xE2;
    default: return 0;
  }
}

// The sided codes VSC_TO_VK_EX gives instead of the neutral ones.
unsigned sidedVk(unsigned scan, unsigned neutral) {
  // Only four scan codes get a sided code. Every other scan code keeps the neutral code passed in,
  // including the 0 of a scan code that VK_TABLES does not know.
  switch (scan) {
    case 0x2A: return 0xA0;
    case 0x36: return 0xA1;
    case 0x1D: return 0xA2;
    case 0x38: return 0xA4;
    default: return neutral;
  }
}

}  // namespace

uint8_t dikFromScancode(SDL_Scancode scancode, KeyboardLayout layout) {
  // Example: a negative scancode, or one equal to SDL_NUM_SCANCODES, returns 0 here before any
  // indexing. A 0 from the tables likewise means there is no key.
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return 0;
  return layout == KeyboardLayout::Jis ? DIK_TABLES.jis[scancode] : DIK_TABLES.normal[scancode];
}

// keyOf is called once for LEFTBRACKET and once per OEM_KEYS entry; the layout counts as Jis when
// LEFTBRACKET types '@'. The punctuation codes are computed for a Jis layout as well, but
// mapVirtualKey ignores them there.
LayoutKeys layoutKeysOf(const std::function<SDL_Keycode(SDL_Scancode)>& keyOf) {
  LayoutKeys keys;
  keys.layout = keyOf(SDL_SCANCODE_LEFTBRACKET) == SDLK_AT ? KeyboardLayout::Jis : KeyboardLayout::Default;
  constexpr size_t count = sizeof OEM_KEYS / sizeof OEM_KEYS[0];
  // A given value of 0 means the key has no code yet; taken is indexed by code, so no code goes to
  // two keys.
  std::array<uint8_t, count> given{};
  std::array<bool, 256> taken{};
  auto give = [&](size_t i, uint8_t vk) {
    given[i] = vk;
    taken[vk] = true;
  };
  // What the key types first, then its US position, then any free code.
  for (size_t i = 0; i < count; ++i) {
    const uint8_t vk = oemCodeOfCharacter(keyOf(OEM_KEYS[i].scancode));
    if (vk && !taken[vk]) give(i, vk);
  }
  for (size_t i = 0; i < count; ++i)
    if (!given[i] && !taken[OEM_KEYS[i].usVk]) give(i, OEM_KEYS[i].usVk);
  // The first two passes only ever give codes from OEM_CODES, so before the last key is served at
  // most thirteen of the fifteen are taken. This pass therefore leaves every key with a nonzero
  // code.
  for (size_t i = 0; i < count; ++i) {
    for (uint8_t vk : OEM_CODES) {
      if (given[i]) break;
      if (!taken[vk]) give(i, vk);
    }
  }
  // The fourteen keys have distinct normal DIK codes and now distinct given codes, so vkOfDik and
  // dikOfVk are exact inverses over these entries. The normal table is used even under Jis, where
  // mapVirtualKey skips these maps.
  for (size_t i = 0; i < count; ++i) {
    const uint8_t dik = DIK_TABLES.normal[OEM_KEYS[i].scancode];
    keys.vkOfDik[dik] = given[i];
    keys.dikOfVk[given[i]] = dik;
  }
  return keys;
}

// This reads SDL's current keymap. attachWindow and the SDL_KEYMAPCHANGED handler call it before
// taking the shared lock, so the keyOf calls run unlocked.
LayoutKeys readLayoutKeys() { return layoutKeysOf(SDL_GetKeyFromScancode); }

// Returns a copy taken under the shared lock, so a caller on any thread never sees a layout
// half-replaced by the event pump.
LayoutKeys activeLayoutKeys() {
  detail::SharedState& s = detail::shared();
  std::lock_guard guard(s.lock);
  return s.keyboard;
}

// Each call copies the whole LayoutKeys under the lock before mapping, so a long series of calls
// may straddle a layout change.
unsigned MapVirtualKeyA(unsigned code, unsigned mapType) { return mapVirtualKey(activeLayoutKeys(), code, mapType); }

unsigned mapVirtualKey(const LayoutKeys& keys, unsigned code, unsigned mapType) {
  // Codes above 0xFF give 0, which keeps every 256-entry lookup below in range.
  if (code > 0xFF) return 0;
  // Outside the Japanese layout, the punctuation keys follow the layout's assignment. A VK_TO_VSC
  // query for any OEM code returns dikOfVk and never reaches VK_TABLES. A scan-code query falls
  // through to the fixed tables only when the layout gave that DIK no code.
  if (keys.layout != KeyboardLayout::Jis) {
    if (mapType == MAPVK_VK_TO_VSC && isOemCode(code)) return keys.dikOfVk[code];
    if ((mapType == MAPVK_VSC_TO_VK || mapType == MAPVK_VSC_TO_VK_EX) && keys.vkOfDik[code])
      return keys.vkOfDik[code];
  }
  // The Japanese layout, and every code the layout assignment did not answer, use the fixed
  // tables; an unknown mapType gives 0.
  switch (mapType) {
    case MAPVK_VK_TO_VSC:
      return VK_TABLES.vkToScan[code];
    case MAPVK_VSC_TO_VK:
      return VK_TABLES.scanToVk[code];
    case MAPVK_VSC_TO_VK_EX:
      return sidedVk(code, VK_TABLES.scanToVk[code]);
    default:
      return 0;
  }
}

}  // namespace platform::input
