// SDL scancode -> DIK table and the virtual-key conversions under several layouts.

#include "platform/input/KeyCodes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace platform::input;

namespace {

const char* layoutName(KeyboardLayout l) { return l == KeyboardLayout::Jis ? "JIS" : "default"; }

// What SDL's keymap gives the punctuation keys under four X layouts (read
// with SDL_GetKeyFromScancode after setxkbmap us, jp, de, fr); every other
// key as SDL's default keymap has it. 0x40000000 is a dead key.
using Keymap = std::map<SDL_Scancode, SDL_Keycode>;
const Keymap US_KEYS = {
    {SDL_SCANCODE_MINUS, '-'},  {SDL_SCANCODE_EQUALS, '='},    {SDL_SCANCODE_LEFTBRACKET, '['},
    {SDL_SCANCODE_RIGHTBRACKET, ']'}, {SDL_SCANCODE_BACKSLASH, '\\'}, {SDL_SCANCODE_SEMICOLON, ';'},
    {SDL_SCANCODE_APOSTROPHE, '\''}, {SDL_SCANCODE_GRAVE, '`'},  {SDL_SCANCODE_COMMA, ','},
    {SDL_SCANCODE_PERIOD, '.'}, {SDL_SCANCODE_SLASH, '/'},     {SDL_SCANCODE_NONUSBACKSLASH, '<'},
    {SDL_SCANCODE_INTERNATIONAL1, 0x40000000}, {SDL_SCANCODE_INTERNATIONAL3, 0x40000000},
};
const Keymap JP_KEYS = {
    {SDL_SCANCODE_MINUS, '-'},  {SDL_SCANCODE_EQUALS, '^'},    {SDL_SCANCODE_LEFTBRACKET, '@'},
    {SDL_SCANCODE_RIGHTBRACKET, '['}, {SDL_SCANCODE_BACKSLASH, ']'}, {SDL_SCANCODE_SEMICOLON, ';'},
    {SDL_SCANCODE_APOSTROPHE, ':'}, {SDL_SCANCODE_GRAVE, 0x40000000}, {SDL_SCANCODE_COMMA, ','},
    {SDL_SCANCODE_PERIOD, '.'}, {SDL_SCANCODE_SLASH, '/'},     {SDL_SCANCODE_NONUSBACKSLASH, '<'},
    {SDL_SCANCODE_INTERNATIONAL1, '\\'}, {SDL_SCANCODE_INTERNATIONAL3, '\\'},
};
const Keymap DE_KEYS = {
    {SDL_SCANCODE_MINUS, 0xDF}, {SDL_SCANCODE_EQUALS, 0x40000000}, {SDL_SCANCODE_LEFTBRACKET, 0xFC},
    {SDL_SCANCODE_RIGHTBRACKET, '+'}, {SDL_SCANCODE_BACKSLASH, '#'}, {SDL_SCANCODE_SEMICOLON, 0xF6},
    {SDL_SCANCODE_APOSTROPHE, 0xE4}, {SDL_SCANCODE_GRAVE, 0x40000000}, {SDL_SCANCODE_COMMA, ','},
    {SDL_SCANCODE_PERIOD, '.'}, {SDL_SCANCODE_SLASH, '-'},     {SDL_SCANCODE_NONUSBACKSLASH, '<'},
    {SDL_SCANCODE_INTERNATIONAL1, 0x40000000}, {SDL_SCANCODE_INTERNATIONAL3, 0x40000000},
};
const Keymap FR_KEYS = {
    {SDL_SCANCODE_MINUS, ')'},  {SDL_SCANCODE_EQUALS, '='},    {SDL_SCANCODE_LEFTBRACKET, 0x40000000},
    {SDL_SCANCODE_RIGHTBRACKET, '$'}, {SDL_SCANCODE_BACKSLASH, '*'}, {SDL_SCANCODE_SEMICOLON, 'm'},
    {SDL_SCANCODE_APOSTROPHE, 0xF9}, {SDL_SCANCODE_GRAVE, 0xB2}, {SDL_SCANCODE_COMMA, ';'},
    {SDL_SCANCODE_PERIOD, ':'}, {SDL_SCANCODE_SLASH, '!'},     {SDL_SCANCODE_NONUSBACKSLASH, '<'},
    {SDL_SCANCODE_INTERNATIONAL1, 0x40000000}, {SDL_SCANCODE_INTERNATIONAL3, 0x40000000},
};

LayoutKeys keysOf(const Keymap& keymap) {
  return layoutKeysOf([&](SDL_Scancode sc) -> SDL_Keycode {
    const auto it = keymap.find(sc);
    if (it != keymap.end()) return it->second;
    // Letters and digits type themselves, as in SDL's default keymap.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return SDL_Keycode('a' + (sc - SDL_SCANCODE_A));
    return SDLK_UNKNOWN;
  });
}

struct NamedLayout {
  const char* name;
  LayoutKeys keys;
};
const NamedLayout LAYOUTS[] = {
    {"us", keysOf(US_KEYS)}, {"jp", keysOf(JP_KEYS)}, {"de", keysOf(DE_KEYS)}, {"fr", keysOf(FR_KEYS)},
};

struct DikRow {
  SDL_Scancode scancode;
  KeyboardLayout layout;
  uint8_t dik;
};

// Codes DirectInput reports for these keys, the JIS keys among them.
const DikRow DIK_ROWS[] = {
    {SDL_SCANCODE_A, KeyboardLayout::Default, 0x1E},
    {SDL_SCANCODE_F5, KeyboardLayout::Default, 0x3F},
    {SDL_SCANCODE_LEFT, KeyboardLayout::Default, 0xCB},
    {SDL_SCANCODE_KP_4, KeyboardLayout::Default, 0x4B},
    {SDL_SCANCODE_RCTRL, KeyboardLayout::Default, 0x9D},
    {SDL_SCANCODE_RALT, KeyboardLayout::Default, 0xB8},
    {SDL_SCANCODE_KP_ENTER, KeyboardLayout::Default, 0x9C},
    {SDL_SCANCODE_KP_DIVIDE, KeyboardLayout::Default, 0xB5},
    {SDL_SCANCODE_LGUI, KeyboardLayout::Default, 0xDB},
    {SDL_SCANCODE_APPLICATION, KeyboardLayout::Default, 0xDD},
    {SDL_SCANCODE_CAPSLOCK, KeyboardLayout::Default, 0x3A},
    {SDL_SCANCODE_LEFTBRACKET, KeyboardLayout::Default, 0x1A},
    {SDL_SCANCODE_INTERNATIONAL1, KeyboardLayout::Default, 0x73},
    {SDL_SCANCODE_INTERNATIONAL2, KeyboardLayout::Default, 0x70},
    {SDL_SCANCODE_INTERNATIONAL3, KeyboardLayout::Default, 0x7D},
    {SDL_SCANCODE_INTERNATIONAL4, KeyboardLayout::Default, 0x79},
    {SDL_SCANCODE_INTERNATIONAL5, KeyboardLayout::Default, 0x7B},
    // A Japanese layout names the symbol keys by their own symbols.
    {SDL_SCANCODE_LEFTBRACKET, KeyboardLayout::Jis, 0x91},   // '@'
    {SDL_SCANCODE_APOSTROPHE, KeyboardLayout::Jis, 0x92},    // ':'
    {SDL_SCANCODE_EQUALS, KeyboardLayout::Jis, 0x90},        // '^'
    {SDL_SCANCODE_RIGHTBRACKET, KeyboardLayout::Jis, 0x1A},  // '['
    {SDL_SCANCODE_BACKSLASH, KeyboardLayout::Jis, 0x1B},     // ']'
    {SDL_SCANCODE_INTERNATIONAL1, KeyboardLayout::Jis, 0x2B},
    {SDL_SCANCODE_GRAVE, KeyboardLayout::Jis, 0x94},         // Kanji
    {SDL_SCANCODE_INTERNATIONAL2, KeyboardLayout::Jis, 0x70},
    {SDL_SCANCODE_INTERNATIONAL3, KeyboardLayout::Jis, 0x7D},
    {SDL_SCANCODE_A, KeyboardLayout::Jis, 0x1E},
    {SDL_SCANCODE_SEMICOLON, KeyboardLayout::Jis, 0x27},
    // No DirectInput code.
    {SDL_SCANCODE_UNKNOWN, KeyboardLayout::Default, 0},
    {SDL_SCANCODE_LANG1, KeyboardLayout::Default, 0},
    {SDL_NUM_SCANCODES, KeyboardLayout::Default, 0},
};

TEST(PlatformInputKeyCodes, KnownKeysGiveTheirDirectInputCodes) {
  for (const DikRow& row : DIK_ROWS) {
    EXPECT_EQ(dikFromScancode(row.scancode, row.layout), row.dik)
        << "scancode " << row.scancode << " (" << layoutName(row.layout) << ")";
  }
}

// Two physical keys with one code could not be told apart; only the keys
// that are one key under two names may share.
TEST(PlatformInputKeyCodes, NoTwoKeysShareACode) {
  const std::set<std::set<int>> aliases = {
      {SDL_SCANCODE_BACKSLASH, SDL_SCANCODE_NONUSHASH},
      {SDL_SCANCODE_PRINTSCREEN, SDL_SCANCODE_SYSREQ},
  };
  for (KeyboardLayout layout : {KeyboardLayout::Default, KeyboardLayout::Jis}) {
    std::map<int, std::set<int>> byDik;
    int mapped = 0;
    for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) {
      if (uint8_t dik = dikFromScancode(SDL_Scancode(sc), layout)) {
        byDik[dik].insert(sc);
        ++mapped;
      }
    }
    EXPECT_GE(mapped, 110) << layoutName(layout);
    for (const auto& [dik, keys] : byDik) {
      if (keys.size() > 1) {
        EXPECT_TRUE(aliases.count(keys)) << layoutName(layout) << ": DIK 0x" << std::hex << dik
                                         << " shared by " << keys.size() << " scancodes";
      }
    }
  }
}

// The virtual-key table and the scancode table are written independently;
// a script's virtual key must land on the code its physical key reports.
TEST(PlatformInputKeyCodes, VirtualKeysReachThePhysicalKeysCode) {
  struct Row {
    unsigned vk;
    SDL_Scancode scancode;
  };
  std::vector<Row> rows;
  for (int i = 0; i < 26; ++i) rows.push_back({0x41u + i, SDL_Scancode(SDL_SCANCODE_A + i)});
  rows.push_back({0x30, SDL_SCANCODE_0});
  for (int i = 0; i < 9; ++i) rows.push_back({0x31u + i, SDL_Scancode(SDL_SCANCODE_1 + i)});
  for (int i = 0; i < 12; ++i) rows.push_back({0x70u + i, SDL_Scancode(SDL_SCANCODE_F1 + i)});
  for (int i = 0; i < 12; ++i) rows.push_back({0x7Cu + i, SDL_Scancode(SDL_SCANCODE_F13 + i)});
  const Row fixed[] = {
      {0x08, SDL_SCANCODE_BACKSPACE},   {0x09, SDL_SCANCODE_TAB},
      {0x0D, SDL_SCANCODE_RETURN},      {0x1B, SDL_SCANCODE_ESCAPE},
      {0x20, SDL_SCANCODE_SPACE},       {0x10, SDL_SCANCODE_LSHIFT},
      {0xA1, SDL_SCANCODE_RSHIFT},      {0xA2, SDL_SCANCODE_LCTRL},
      {0xA4, SDL_SCANCODE_LALT},        {0x14, SDL_SCANCODE_CAPSLOCK},
      {0x90, SDL_SCANCODE_NUMLOCKCLEAR}, {0x91, SDL_SCANCODE_SCROLLLOCK},
      {0x6A, SDL_SCANCODE_KP_MULTIPLY}, {0x6B, SDL_SCANCODE_KP_PLUS},
      {0x6D, SDL_SCANCODE_KP_MINUS},    {0x60, SDL_SCANCODE_KP_0},
      {0x64, SDL_SCANCODE_KP_4},        {0x69, SDL_SCANCODE_KP_9},
      {0x6E, SDL_SCANCODE_KP_PERIOD},   {0xBC, SDL_SCANCODE_COMMA},
      {0xBD, SDL_SCANCODE_MINUS},       {0xBE, SDL_SCANCODE_PERIOD},
      {0xBF, SDL_SCANCODE_SLASH},
      {0x15, SDL_SCANCODE_INTERNATIONAL2},  // kana
      {0x1C, SDL_SCANCODE_INTERNATIONAL4},  // henkan
      {0x1D, SDL_SCANCODE_INTERNATIONAL5},  // muhenkan
      {0x19, SDL_SCANCODE_GRAVE},           // hankaku/zenkaku
  };
  rows.insert(rows.end(), std::begin(fixed), std::end(fixed));
  for (const NamedLayout& layout : LAYOUTS) {
    for (const Row& row : rows) {
      // On other layouts some of these keys type other characters.
      if (layout.keys.layout != KeyboardLayout::Jis && row.vk >= 0xBA) continue;
      EXPECT_EQ(mapVirtualKey(layout.keys, row.vk, MAPVK_VK_TO_VSC),
                dikFromScancode(row.scancode, KeyboardLayout::Default))
          << layout.name << " VK 0x" << std::hex << row.vk;
    }
  }
  // The punctuation keys of each layout, by where they sit on the keyboard.
  struct LayoutRow {
    const char* layout;
    unsigned vk;
    SDL_Scancode scancode;
  };
  const LayoutRow oem[] = {
      {"jp", 0xC0, SDL_SCANCODE_LEFTBRACKET},     // '@'
      {"jp", 0xDB, SDL_SCANCODE_RIGHTBRACKET},    // '['
      {"jp", 0xDD, SDL_SCANCODE_BACKSLASH},       // ']'
      {"jp", 0xBB, SDL_SCANCODE_SEMICOLON},       // ';'
      {"jp", 0xBA, SDL_SCANCODE_APOSTROPHE},      // ':'
      {"jp", 0xDE, SDL_SCANCODE_EQUALS},          // '^'
      {"jp", 0xDC, SDL_SCANCODE_INTERNATIONAL3},  // yen
      {"jp", 0xE2, SDL_SCANCODE_INTERNATIONAL1},  // ro
      {"us", 0xBA, SDL_SCANCODE_SEMICOLON},       {"us", 0xBB, SDL_SCANCODE_EQUALS},
      {"us", 0xBC, SDL_SCANCODE_COMMA},           {"us", 0xBD, SDL_SCANCODE_MINUS},
      {"us", 0xBE, SDL_SCANCODE_PERIOD},          {"us", 0xBF, SDL_SCANCODE_SLASH},
      {"us", 0xC0, SDL_SCANCODE_GRAVE},           {"us", 0xDB, SDL_SCANCODE_LEFTBRACKET},
      {"us", 0xDC, SDL_SCANCODE_BACKSLASH},       {"us", 0xDD, SDL_SCANCODE_RIGHTBRACKET},
      {"us", 0xDE, SDL_SCANCODE_APOSTROPHE},      {"us", 0xE2, SDL_SCANCODE_NONUSBACKSLASH},
      // Keys typing a character that names a code take it; others keep
      // their US position when it is free.
      {"de", 0xBB, SDL_SCANCODE_RIGHTBRACKET},    // '+'
      {"de", 0xBF, SDL_SCANCODE_BACKSLASH},       // '#'
      {"de", 0xBD, SDL_SCANCODE_SLASH},           // '-'
      {"de", 0xBA, SDL_SCANCODE_SEMICOLON},       // o umlaut, at ';'
      {"de", 0xE2, SDL_SCANCODE_NONUSBACKSLASH},  // '<'
      {"fr", 0xBA, SDL_SCANCODE_COMMA},           // ';'
      {"fr", 0xBB, SDL_SCANCODE_EQUALS},          // '='
      {"fr", 0xDC, SDL_SCANCODE_BACKSLASH},       // '*', at '\\'
  };
  for (const LayoutRow& row : oem) {
    for (const NamedLayout& layout : LAYOUTS) {
      if (std::string(layout.name) != row.layout) continue;
      EXPECT_EQ(mapVirtualKey(layout.keys, row.vk, MAPVK_VK_TO_VSC),
                dikFromScancode(row.scancode, KeyboardLayout::Default))
          << row.layout << " VK 0x" << std::hex << row.vk;
    }
  }
}

TEST(PlatformInputKeyCodes, LayoutsAreJapaneseWhenTheKeyRightOfPTypesAt) {
  for (const NamedLayout& layout : LAYOUTS) {
    EXPECT_EQ(layout.keys.layout == KeyboardLayout::Jis, std::string(layout.name) == "jp") << layout.name;
  }
  // An empty keymap (no video yet) gives the US codes.
  const LayoutKeys empty = layoutKeysOf([](SDL_Scancode) { return SDL_Keycode(SDLK_UNKNOWN); });
  EXPECT_EQ(empty.vkOfDik, keysOf(US_KEYS).vkOfDik);
  EXPECT_EQ(empty.layout, KeyboardLayout::Default);
}

// On every layout each punctuation key has a code of its own, that code
// leads back to the key, and no other code reaches it.
TEST(PlatformInputKeyCodes, EveryPunctuationKeyHasItsOwnCode) {
  const SDL_Scancode punctuation[] = {
      SDL_SCANCODE_MINUS,     SDL_SCANCODE_EQUALS,         SDL_SCANCODE_LEFTBRACKET, SDL_SCANCODE_RIGHTBRACKET,
      SDL_SCANCODE_BACKSLASH, SDL_SCANCODE_SEMICOLON,      SDL_SCANCODE_APOSTROPHE,  SDL_SCANCODE_GRAVE,
      SDL_SCANCODE_COMMA,     SDL_SCANCODE_PERIOD,         SDL_SCANCODE_SLASH,       SDL_SCANCODE_NONUSBACKSLASH,
      SDL_SCANCODE_INTERNATIONAL1, SDL_SCANCODE_INTERNATIONAL3,
  };
  for (const NamedLayout& layout : LAYOUTS) {
    if (layout.keys.layout == KeyboardLayout::Jis) continue;  // the fixed table's
    std::set<unsigned> codes;
    for (SDL_Scancode sc : punctuation) {
      const unsigned dik = dikFromScancode(sc, KeyboardLayout::Default);
      const unsigned vk = mapVirtualKey(layout.keys, dik, MAPVK_VSC_TO_VK);
      EXPECT_GE(vk, 0xBAu) << layout.name << " scancode " << sc;
      EXPECT_TRUE(codes.insert(vk).second) << layout.name << " VK 0x" << std::hex << vk << " twice";
      EXPECT_EQ(mapVirtualKey(layout.keys, vk, MAPVK_VK_TO_VSC), dik) << layout.name << " scancode " << sc;
      EXPECT_EQ(mapVirtualKey(layout.keys, dik, MAPVK_VSC_TO_VK_EX), vk) << layout.name;
    }
  }
}

TEST(PlatformInputKeyCodes, MapVirtualKeyModes) {
  struct Row {
    unsigned code;
    unsigned mode;
    unsigned expected;
  };
  const Row rows[] = {
      {0x41, MAPVK_VK_TO_VSC, 0x1E},
      {0x74, MAPVK_VK_TO_VSC, 0x3F},  // F5
      {0x25, MAPVK_VK_TO_VSC, 0x4B},  // arrows share the keypad's scan codes
      {0x64, MAPVK_VK_TO_VSC, 0x4B},
      {0xA0, MAPVK_VK_TO_VSC, 0x2A},
      {0xA1, MAPVK_VK_TO_VSC, 0x36},
      {0xA3, MAPVK_VK_TO_VSC, 0x1D},
      {0xA5, MAPVK_VK_TO_VSC, 0x38},
      {0x2A, MAPVK_VSC_TO_VK, 0x10},  // neutral Shift, Ctrl, Alt
      {0x36, MAPVK_VSC_TO_VK, 0x10},
      {0x1D, MAPVK_VSC_TO_VK, 0x11},
      {0x38, MAPVK_VSC_TO_VK, 0x12},
      {0x1E, MAPVK_VSC_TO_VK, 0x41},
      {0x4B, MAPVK_VSC_TO_VK, 0x25},
      {0x2A, MAPVK_VSC_TO_VK_EX, 0xA0},  // sided
      {0x36, MAPVK_VSC_TO_VK_EX, 0xA1},
      {0x1D, MAPVK_VSC_TO_VK_EX, 0xA2},
      {0x38, MAPVK_VSC_TO_VK_EX, 0xA4},
      {0x1E, MAPVK_VSC_TO_VK_EX, 0x41},
      // Codes without a counterpart give 0.
      {0x00, MAPVK_VK_TO_VSC, 0},
      {0x07, MAPVK_VK_TO_VSC, 0},
      {0x6C, MAPVK_VK_TO_VSC, 0},   // separator: no key on this layout
      {0xFF, MAPVK_VK_TO_VSC, 0},
      {0x100, MAPVK_VK_TO_VSC, 0},
      {0xFFFFFFFFu, MAPVK_VK_TO_VSC, 0},  // the scripts' default -1
      {0x00, MAPVK_VSC_TO_VK, 0},
      {0x55, MAPVK_VSC_TO_VK, 0},
      {0x9D, MAPVK_VSC_TO_VK, 0},
      {0xCB, MAPVK_VSC_TO_VK, 0},
      {0x1E, MAPVK_VK_TO_CHAR, 0},
      {0x41, 7, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MapVirtualKeyA(row.code, row.mode), row.expected)
        << "code 0x" << std::hex << row.code << " mode " << row.mode;
  }
}

// A key found pressed by its scan code and turned into a virtual key must
// bind back to the same scan code, in either layout, for every key whose
// code has a virtual key. Right Shift cannot: its neutral code is Shift,
// which binds the left one (as on Windows).
TEST(PlatformInputKeyCodes, ScanCodesRoundTripThroughVirtualKeys) {
  EXPECT_EQ(MapVirtualKeyA(MapVirtualKeyA(0x36, MAPVK_VSC_TO_VK), MAPVK_VK_TO_VSC), 0x2Au);
  for (const NamedLayout& layout : LAYOUTS) {
    auto map = [&](unsigned code, unsigned mode) { return mapVirtualKey(layout.keys, code, mode); };
    for (unsigned sc = 1; sc < 256; ++sc) {
      const unsigned vk = map(sc, MAPVK_VSC_TO_VK);
      if (vk == 0 || sc == 0x36) continue;
      EXPECT_EQ(map(vk, MAPVK_VK_TO_VSC), sc) << layout.name << " scan 0x" << std::hex << sc << " -> VK 0x" << vk;
      const unsigned sided = map(sc, MAPVK_VSC_TO_VK_EX);
      EXPECT_EQ(map(sided, MAPVK_VK_TO_VSC), sc) << layout.name << " scan 0x" << std::hex << sc;
    }
    for (unsigned vk = 0; vk < 256; ++vk) {
      const unsigned sc = map(vk, MAPVK_VK_TO_VSC);
      if (sc == 0) continue;
      const unsigned back = map(sc, MAPVK_VSC_TO_VK);
      if (sc == 0x36) continue;
      EXPECT_NE(back, 0u) << layout.name << " VK 0x" << std::hex << vk << " -> scan 0x" << sc << " has no VK";
      EXPECT_EQ(map(back, MAPVK_VK_TO_VSC), sc) << layout.name << " VK 0x" << std::hex << vk;
    }
    // Every code below 0x80 a physical key reports has a virtual key,
    // except the ISO key left of Z, which a Japanese keyboard does not have.
    for (int s = 0; s < SDL_NUM_SCANCODES; ++s) {
      const unsigned dik = dikFromScancode(SDL_Scancode(s), layout.keys.layout);
      if (dik == 0 || dik >= 0x80) continue;
      if (dik == 0x56 && layout.keys.layout == KeyboardLayout::Jis) continue;
      EXPECT_NE(map(dik, MAPVK_VSC_TO_VK), 0u) << layout.name << " scancode " << s << " DIK 0x" << std::hex << dik;
    }
  }
}

}  // namespace
