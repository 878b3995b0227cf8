// Input's virtual keys: defining, removing, reading and forcing them, the
// keyboard codes they are bound by, finding a pushed key or button, key
// names, and the cursor.
#include <array>

#include "core/Norvi.h"
#include "core/Window.h"
#include "input/Input.h"
#include "platform/input/Cursor.h"
#include "platform/input/KeyCodes.h"
#include "platform/window.h"

using namespace platform::input;

namespace {

// Keys MapVirtualKeyA gets wrong for DirectInput: the extended keys (which
// it maps to their numeric-pad twins), the sided modifiers and the
// Japanese-layout keys. ORDER VK->DIK. The Japanese-layout pairs (codes
// 0xBA and up) hold on that layout only: on any other, DirectInput reports
// those keys under their US codes and the layout gives them other virtual
// keys, so a code found pushed would bind a key that never presses.
struct KeyPair {
  int vk;
  int dik;
};
// Both lookups scan this table linearly. Each vk and each dik appears in only one pair, so either
// direction finds at most one match.
constexpr KeyPair kKeyPairs[] = {
    {0x19, 0x94}, {0x21, 0xC9}, {0x22, 0xD1}, {0x23, 0xCF}, {0x24, 0xC7}, {0x25, 0xCB},
    {0x26, 0xC8}, {0x27, 0xCD}, {0x28, 0xD0}, {0x2D, 0xD2}, {0x2E, 0xD3}, {0x5B, 0xDB},
    {0x5C, 0xDC}, {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50}, {0x63, 0x51}, {0x64, 0x4B},
    {0x65, 0x4C}, {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49}, {0x6C, 0x9C},
    {0x6E, 0x53}, {0x6F, 0xB5}, {0xA2, 0x1D}, {0xA3, 0x9D}, {0xA4, 0x38}, {0xA5, 0xB8},
    {0xBA, 0x92}, {0xC0, 0x91}, {0xDB, 0x1A}, {0xDD, 0x1B}, {0xDE, 0x90}, {0xE2, 0x2B},
};

// Example: {0xC0, 0x91} is used only under Jis. On any other layout, code 0xC0 falls through to
// mapVirtualKey instead.
bool HoldsOn(const KeyPair& p, const LayoutKeys& keys) {
  return p.vk < 0xBA || keys.layout == KeyboardLayout::Jis;
}

// Turns a bound keyboard code into the byte that indexes m_keyboardState. The pair table is
// checked first, then the layout's own mapping. Example: 0x25 matches {0x25, 0xCB} and returns
// 0xCB without calling mapVirtualKey.
int ScanCodeFromVirtualKey(int code) {
  // The layout is read on every call, and SetVirtualKey stores the result, so a binding follows
  // the layout that was active when the key was defined.
  const LayoutKeys keys = activeLayoutKeys();
  for (const KeyPair& p : kKeyPairs)
    if (p.vk == code && HoldsOn(p, keys)) return p.dik;
  const unsigned scan = mapVirtualKey(keys, unsigned(code), MAPVK_VK_TO_VSC);
  // Only a byte indexes the keyboard state; anything wider names no key.
  return scan <= 0xFF ? int(scan) : 0;
}

// The reverse of ScanCodeFromVirtualKey: a table pair wins over the layout's mapping, so scan 0xCB
// gives 0x25. Passing that result back to SetVirtualKey stores 0xCB again.
int VirtualKeyFromScanCode(int scan) {
  const LayoutKeys keys = activeLayoutKeys();
  for (const KeyPair& p : kKeyPairs)
    if (p.dik == scan && HoldsOn(p, keys)) return p.vk;
  // Unlike the forward lookup, the mapped value is returned as it is, with no width check.
  return int(mapVirtualKey(keys, unsigned(scan), MAPVK_VSC_TO_VK));
}

// Locks and mode keys stay down on some keyboards; a key-configuration
// screen must not take them.
bool IsSkippedWhenPushed(int scan) { return scan == 0x3A || scan == 0x70 || scan == 0x94; }

using NameTable = std::array<const char*, 256>;

// Fills a 256-slot table that starts all null. The four ranges and the named list write disjoint
// slots, and any slot none of them writes stays null. Example: 0x41 + 25 = 0x5A holds "Z".
NameTable MakeNameTable() {
  NameTable t{};
  static const char* const kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  static const char* const kLetters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                         "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                         "S", "T", "U", "V", "W", "X", "Y", "Z"};
  static const char* const kPad[] = {"Num0", "Num1", "Num2", "Num3", "Num4",
                                     "Num5", "Num6", "Num7", "Num8", "Num9"};
  static const char* const kFunction[] = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",
                                          "F7",  "F8",  "F9",  "F10", "F11", "F12",
                                          "F13", "F14", "F15", "F16", "F17", "F18",
                                          "F19", "F20", "F21", "F22", "F23", "F24"};
  for (int i = 0; i < 10; ++i) t[0x30 + i] = kDigits[i];
  for (int i = 0; i < 26; ++i) t[0x41 + i] = kLetters[i];
  for (int i = 0; i < 10; ++i) t[0x60 + i] = kPad[i];
  // 0x70 + 23 = 0x87 gets "F24", so the function keys end before the named entries resume at 0x90.
  for (int i = 0; i < 24; ++i) t[0x70 + i] = kFunction[i];
  const struct {
    int code;
    const char* name;
  } named[] = {
      {0x01, "LButton"},      {0x02, "RButton"},        {0x03, "Break"},
      {0x04, "MButton"},      {0x05, "XButton1"},       {0x06, "XButton2"},
      {0x08, "BackSpace"},    {0x09, "Tab"},            {0x0C, "Clear"},
      {0x0D, "Enter"},        {0x10, "Shift"},          {0x11, "Ctrl"},
      {0x12, "Alt"},          {0x13, "Pause"},          {0x14, "CapsLock"},
      {0x15, "Kana"},         {0x17, "Junja"},          {0x18, "Final"},
      {0x19, "KANJI"},        {0x1B, "Esc"},            {0x1C, "Convert"},
      {0x1D, "NonConvert"},   {0x1E, "Accept"},         {0x1F, "ModeChange"},
      {0x20, "Space"},        {0x21, "PgUp"},           {0x22, "PgDn"},
      {0x23, "End"},          {0x24, "Home"},           {0x25, "Left"},
      {0x26, "Up"},           {0x27, "Right"},          {0x28, "Down"},
      {0x29, "Select"},       {0x2A, "Print"},          {0x2B, "Execute"},
      {0x2C, "PrintScreen"},  {0x2D, "Insert"},         {0x2E, "Delete"},
      {0x2F, "Help"},         {0x5B, "LWin"},           {0x5C, "RWin"},
      {0x5D, "Application"},  {0x5F, "Sleep"},          {0x6A, "Num*"},
      {0x6B, "Num+"},         {0x6C, "NumEnter"},       {0x6D, "Num-"},
      {0x6E, "Num."},         {0x6F, "Num/"},           {0x90, "NumLock"},
      {0x91, "ScrollLock"},   {0xA0, "L Shift"},        {0xA1, "R Shift"},
      {0xA2, "L Ctrl"},       {0xA3, "R Ctrl"},         {0xA4, "L Alt"},
      {0xA5, "R Alt"},        {0xA6, "BrowserBack"},    {0xA7, "BrowserForward"},
      {0xA8, "BrowserRefresh"}, {0xA9, "BrowserStop"},  {0xAA, "BrowserSearch"},
      {0xAB, "BrowserFavorites"}, {0xAC, "BrowserHome"}, {0xAD, "VolumeMute"},
      {0xAE, "VolumeDown"},   {0xAF, "VolumeUp"},       {0xB0, "MediaNextTrack"},
      {0xB1, "MediaPrevTrack"}, {0xB2, "MediaStop"},    {0xB3, "MediaPlayPause"},
      {0xB4, "LaunchMail"},   {0xB5, "LaunchMediaSelect"}, {0xB6, "LaunchApp1"},
      {0xB7, "LaunchApp2"},   {0xBA, ":"},              {0xBB, ";"},
      {0xBC, ","},            {0xBD, "-"},              {0xBE, "."},
      {0xBF, "/"},            {0xC0, "@"},              {0xDB, "["},
      {0xDC, "\\"},           {0xDD, "]"},              {0xDE, "^"},
      {0xDF, " "},            {0xE1, "OEM AX"},         {0xE2, "BackSlash"},
      {0xE3, "ICO Help"},     {0xE4, "ICO 00"},         {0xE5, "ProcessKey"},
      {0xE6, "ICO Clear"},    {0xE7, "Packet"},         {0xE9, "OEM Reset"},
      {0xEA, "OEM Jump"},     {0xEB, "OEM PA1"},        {0xEC, "OEM PA2"},
      {0xED, "OEM PA3"},      {0xEF, "OEM Cusel"},      {0xF0, "CapsLock"},
      {0xF1, "OEM Finish"},   {0xF2, "Kana"},           {0xF3, "OEM Auto"},
      {0xF4, "OEM ENLW"},     {0xF5, "OEM BackTab"},    {0xF6, "Attn"},
      {0xF7, "CrSel"},        {0xF8, "ExSel"},          {0xF9, "EraseEOF"},
      {0xFA, "Play"},         {0xFB, "Zoom"},           {0xFC, "NONAME"},
      {0xFD, "PA1"},          {0xFE, "Clear"},
  };
  // Several codes share a name: 0x14 and 0xF0 are both "CapsLock", and 0x0C and 0xFE are both
  // "Clear". A name therefore does not identify a single code.
  for (const auto& n : named) t[n.code] = n.name;
  return t;
}

// Null when Window has no handle; the cursor functions pass the result on as it is.
SDL_Window* MainWindow() {
  platform::NativeWindow* handle = Window::GetWindowHandle();
  return handle ? handle->GetSdlWindow() : nullptr;
}

}  // namespace

// The table is built on the first call and kept. Codes outside 1 to 254, and codes with no entry,
// give "?". The range check keeps negative and oversized codes from indexing the array; for
// example, 0x07 has no entry and gives "?".
const char* KeyCodeToName(int code) {
  static const NameTable table = MakeNameTable();
  if (code < 1 || code > 254 || !table[code]) return "?";
  return table[code];
}

// ---- Virtual keys ----------------------------------------------------------

void Input::ReportMissingKey(int handle) {
  // Logs the handle and raises the engine's error report. Every handle check below shares this
  // path.
  Norvi::Log("#存在しない仮想キーを使用しようとしました(Handle:%d)\n", handle);
  Norvi::ReportError();
}

void Input::SetVirtualKey(int handle, int keyCode, int joypadCode, int targetJoypad,
                          bool usedByReplay) {
  // Handles below kSystemKeys may be set only while m_systemPhase is on. Outside that phase the
  // call is logged and ignored, without the error report that a bad handle gets.
  if (!m_systemPhase && handle < kSystemKeys) {
    Norvi::Log("[Input::SetVirtualKey] Handleには10以上を指定してください\n");
    return;
  }
  // The table has 33 entries: a handle past it is as missing as an unused one.
  if (!IsHandle(handle)) {
    ReportMissingKey(handle);
    return;
  }
  NRV_VIRTUALKEY& key = m_virtualKeys[handle];
  // A handle must be removed before it is defined again. A second definition is reported and
  // leaves the first intact.
  if (key.Used) {
    Norvi::Log("#仮想キーハンドルが重複しています(Handle:%d)\n", handle);
    Norvi::ReportError();
    return;
  }
  // The record is built whole and assigned at the end. Every field, including the press count,
  // forced state and replay bookkeeping, starts fresh instead of keeping what a removed key left.
  NRV_VIRTUALKEY defined;
  defined.Used = true;
  // Keyboard codes below MouseButtonKeyCode are stored as scan codes so they index the keyboard
  // state directly; codes from MouseButtonKeyCode up are kept unchanged. Example: 0x25 is stored
  // as 0xCB.
  defined.KeyCode = keyCode < MouseButtonKeyCode ? ScanCodeFromVirtualKey(keyCode) : keyCode;
  defined.JoypadCode = joypadCode;
  defined.TargetJoypad = targetJoypad;
  defined.UsedByReplay = usedByReplay;
  defined.PressedFrames = 0;
  defined.ForcedState = KeyStateNone;
  defined.ReplayEvent = -1;
  defined.FramesAtRecordStart = 0;
  key = defined;
}

// Uses the same phase and range checks as SetVirtualKey. Removing a handle that is not defined
// just clears its two flags.
void Input::RemoveVirtualKey(int handle) {
  if (!m_systemPhase && handle < kSystemKeys) {
    Norvi::Log("[Input::RemoveVirtualKey] Handleには10以上を指定してください\n");
    return;
  }
  if (!IsHandle(handle)) {
    ReportMissingKey(handle);
    return;
  }
  NRV_VIRTUALKEY& key = m_virtualKeys[handle];
  // The recorder skips undefined keys: an event left open here would
  // never get its end.
  if (m_recording && !m_playing && key.Used && key.UsedByReplay && key.ReplayEvent != -1)
    EndReplayEvent(handle);
  // Only the two flags are cleared; the other fields stay until the next SetVirtualKey overwrites
  // them.
  key.Used = false;
  key.UsedByReplay = false;
}

// Reads PressedFrames. An undefined or out-of-range handle is reported and reads as 0.
int Input::GetKey(int handle) {
  if (!IsHandle(handle) || !m_virtualKeys[handle].Used) {
    ReportMissingKey(handle);
    return 0;
  }
  return m_virtualKeys[handle].PressedFrames;
}

// Only the range is checked, not Used, and the state is stored exactly as given.
void Input::SetKeyState(int handle, int state) {
  if (!IsHandle(handle)) {
    ReportMissingKey(handle);
    return;
  }
  m_virtualKeys[handle].ForcedState = state;
}

// Null only for a handle out of range. An undefined key's record is still returned, and its Used
// flag tells whether it is defined.
const NRV_VIRTUALKEY* Input::GetVirtualKeyData(int handle) const {
  return IsHandle(handle) ? &m_virtualKeys[handle] : nullptr;
}

// Scans scan codes upward and returns the first whose high bit is set, converted to a virtual-key
// code, or -1 when none is down. With two keys held, the lower scan code wins.
int Input::GetPushedKey() const {
  for (int scan = 0; scan < 256; ++scan) {
    if (IsSkippedWhenPushed(scan) || !(m_keyboardState[scan] & 0x80)) continue;
    return VirtualKeyFromScanCode(scan);
  }
  return -1;
}

// Returns the lowest pressed button index of the 128, or -1 when the pad is absent or no button is
// down.
int Input::GetPushedButton(int targetJoypad) const {
  if (!HasJoypad(targetJoypad)) return -1;
  const platform::input::DIJOYSTATE2& state = m_joypadStates[targetJoypad];
  for (int b = 0; b < 128; ++b)
    if (state.rgbButtons[b] & 0x80) return b;
  return -1;
}

// Copies all kVirtualKeys records. ResumeKey copies them back, so any keys defined, removed or
// forced between the two calls are undone by the resume.
void Input::PauseKey() {
  for (int i = 0; i < kVirtualKeys; ++i) m_savedVirtualKeys[i] = m_virtualKeys[i];
}

void Input::ResumeKey() {
  for (int i = 0; i < kVirtualKeys; ++i) m_virtualKeys[i] = m_savedVirtualKeys[i];
}

// ---- The cursor ------------------------------------------------------------

int Input::GetCursorX() const {
  // p starts at 0,0, so its value is defined even if GetCursorPos does not write it. The result is
  // in the main window's client coordinates.
  POINT p{0, 0};
  GetCursorPos(&p);
  ScreenToClient(MainWindow(), &p);
  return p.x;
}

// Reads the cursor separately from GetCursorX, so X and Y taken in two calls can come from
// different moments.
int Input::GetCursorY() const {
  POINT p{0, 0};
  GetCursorPos(&p);
  ScreenToClient(MainWindow(), &p);
  return p.y;
}

void Input::SetCursorPosition(int x, int y) {
  // Only acts while the window is active, meaning IsActive() is 1 or more. The client position is
  // converted, and the cursor moves only if ClientToScreen succeeds.
  if (Window::IsActive() < 1) return;
  POINT p{x, y};
  if (ClientToScreen(MainWindow(), &p)) SetCursorPos(p.x, p.y);
}

void Input::SetCursorClipping(int x1, int y1, int x2, int y2) {
  if (Window::IsActive() < 1) return;
  POINT a{x1, y1}, b{x2, y2};
  SDL_Window* window = MainWindow();
  // If either corner fails to convert, the call returns and the current clipping is left in place.
  if (!ClientToScreen(window, &a) || !ClientToScreen(window, &b)) return;
  // Corners given backwards are put in order by the layer, which also cuts
  // the rectangle to the window: the cursor cannot be held outside it.
  const RECT rect{a.x, a.y, b.x, b.y};
  ClipCursor(&rect);
}

// Not gated on window activity, so the clipping is released even while the window is inactive.
void Input::ReleaseCursorClipping() { ClipCursor(nullptr); }
