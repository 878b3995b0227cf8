/*
 * Provides the DirectInput 8 objects the engine uses, backed by SDL. Keyboard and mouse devices
 * read the keys, motion, wheel and buttons that the event pump stores in the shared state. Each
 * joypad device opens an SDL joystick and reads it directly. A device is used through
 * SetDataFormat, then Acquire, then Poll and GetDeviceState. Acquire, Poll and GetDeviceState
 * check the shared lost-device faults, and a lost or unplugged device drops its acquisition until
 * Acquire succeeds again.
 */
#include "platform/input/DirectInput.h"

#include "platform/input/SharedState.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace platform::input {

using detail::LostDevice;
using detail::LostFault;
using detail::shared;

namespace {

inline constexpr HRESULT DIERR_NOTFOUND = HRESULT(0x80070002u);

// SDL's -32768..32767 onto [min, max], linearly, rounded to nearest.
int32_t scaleAxis(Sint16 value, int32_t min, int32_t max) {
  // The 64-bit arithmetic keeps (value + 32768) * span from overflowing when span is large.
  const int64_t span = int64_t(max) - min;
  const int64_t num = (int64_t(value) + 32768) * span;
  // Adding half the divisor rounds num / 65535 to nearest. For range -1000..1000, -32768 gives
  // -1000 and 32767 gives 1000. For 0, (131072000 + 65535) / 131070 = 1000, which gives min + 1000
  // = 0.
  return int32_t(min + (2 * num + 65535) / (2 * 65535));
}

// Byte offsets of the axes in DIJOYSTATE2, in SDL axis order.
constexpr uint32_t JOY_AXIS_OFFSETS[] = {
    offsetof(DIJOYSTATE2, lX),  offsetof(DIJOYSTATE2, lY),  offsetof(DIJOYSTATE2, lZ),
    offsetof(DIJOYSTATE2, lRx), offsetof(DIJOYSTATE2, lRy), offsetof(DIJOYSTATE2, lRz),
    offsetof(DIJOYSTATE2, rglSlider[0]), offsetof(DIJOYSTATE2, rglSlider[1])};

bool typeMatches(uint32_t type, uint32_t flags) {
  // DIDFT_ALL keeps every object. Otherwise an object is kept when its type shares any bit with
  // the flags within the low byte.
  return flags == DIDFT_ALL || (type & flags & 0xFF) != 0;
}

}  // namespace

namespace detail {

// Both callers hold shared().lock while they read and change the returned record. A joypad index
// that is negative or not below MAX_FAULT_JOYPADS has no record, so such a joypad is never
// reported lost.
LostFault* lostFault(LostDevice device, int joypad) {
  SharedState& s = shared();
  switch (device) {
    case LostDevice::Keyboard: return &s.lostKeyboard;
    case LostDevice::Mouse: return &s.lostMouse;
    case LostDevice::Joypad:
      if (joypad < 0 || joypad >= MAX_FAULT_JOYPADS) return nullptr;
      return &s.lostJoypads[joypad];
  }
  return nullptr;
}

}  // namespace detail

// ---- devices -------------------------------------------------------------

IDirectInputDevice8A::IDirectInputDevice8A(Kind kind, SDL_Joystick* joystick, int joypadIndex)
    : m_kind(kind), m_joystick(joystick), m_joypadIndex(joypadIndex) {}

IDirectInputDevice8A::~IDirectInputDevice8A() {
  if (m_joystick) {
    SDL_JoystickClose(m_joystick);
    // Each joypad holds its own reference on the subsystem, so it outlives
    // the DirectInput object if the engine releases that first.
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  }
}

// The fault stays held until Acquire clears it, so Poll and GetDeviceState keep failing until
// then.
HRESULT IDirectInputDevice8A::lostResult() {
  std::lock_guard guard(shared().lock);
  LostDevice which = m_kind == Kind::Keyboard ? LostDevice::Keyboard
                      : m_kind == Kind::Mouse  ? LostDevice::Mouse
                                               : LostDevice::Joypad;
  const LostFault* f = detail::lostFault(which, m_joypadIndex);
  return f && f->held ? DIERR_INPUTLOST : DI_OK;
}

HRESULT IDirectInputDevice8A::SetDataFormat(const DIDATAFORMAT* format) {
  // The format cannot change while the device is acquired. Each device kind accepts only its one
  // matching format kind.
  if (!format || m_acquired) return DIERR_INVALIDPARAM;
  const bool fits = (m_kind == Kind::Keyboard && format->kind == DIDATAFORMAT::Kind::Keyboard) ||
                    (m_kind == Kind::Mouse && format->kind == DIDATAFORMAT::Kind::Mouse2) ||
                    (m_kind == Kind::Joypad && format->kind == DIDATAFORMAT::Kind::Joystick2);
  if (!fits) return DIERR_INVALIDPARAM;
  // Only the pointer is kept, so the format must outlive the device. Its dwDataSize is the size
  // GetDeviceState requires.
  m_format = format;
  return DI_OK;
}

HRESULT IDirectInputDevice8A::SetCooperativeLevel(SDL_Window*, uint32_t flags) {
  // Each pair must have exactly one flag set. The window argument is ignored.
  const bool oneAccess = ((flags & DISCL_EXCLUSIVE) != 0) != ((flags & DISCL_NONEXCLUSIVE) != 0);
  const bool oneFocus = ((flags & DISCL_FOREGROUND) != 0) != ((flags & DISCL_BACKGROUND) != 0);
  if (!oneAccess || !oneFocus) return DIERR_INVALIDPARAM;
  m_cooperative = true;
  return DI_OK;
}

HRESULT IDirectInputDevice8A::SetProperty(DIPROPID property, const DIPROPHEADER* header) {
  if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;

  if (property == DIPROP_RANGE) {
    if (m_kind != Kind::Joypad) return DIERR_UNSUPPORTED;
    if (header->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
    const auto* range = reinterpret_cast<const DIPROPRANGE*>(header);
    if (range->lMin >= range->lMax) return DIERR_INVALIDPARAM;
    // Only axes the joystick actually has, up to MAX_AXES, can be addressed by ID or offset.
    // DIPH_DEVICE sets every slot, present or not.
    const int axes = std::min(SDL_JoystickNumAxes(m_joystick), MAX_AXES);
    const AxisRange value{range->lMin, range->lMax};
    switch (header->dwHow) {
      case DIPH_DEVICE:
        if (header->dwObj != 0) return DIERR_INVALIDPARAM;
        m_ranges.fill(value);
        return DI_OK;
      case DIPH_BYID: {
        // With DIPH_BYID, dwObj must carry the axis bit, and its instance number picks the axis in
        // SDL order.
        const uint32_t n = DIDFT_GETINSTANCE(header->dwObj);
        if (!(header->dwObj & DIDFT_AXIS) || n >= uint32_t(axes)) return DIERR_NOTFOUND;
        m_ranges[n] = value;
        return DI_OK;
      }
      case DIPH_BYOFFSET:
        for (int n = 0; n < axes; ++n) {
          // With DIPH_BYOFFSET, dwObj is a DIJOYSTATE2 field offset, matched against the axis
          // offset table.
          if (JOY_AXIS_OFFSETS[n] == header->dwObj) {
            m_ranges[n] = value;
            return DI_OK;
          }
        }
        return DIERR_NOTFOUND;
      default:
        return DIERR_INVALIDPARAM;
    }
  }

  if (property == DIPROP_AXISMODE) {
    if (m_kind != Kind::Mouse) return DIERR_UNSUPPORTED;
    if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE ||
        header->dwObj != 0)
      return DIERR_INVALIDPARAM;
    const uint32_t mode = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
    if (mode != DIPROPAXISMODE_REL && mode != DIPROPAXISMODE_ABS) return DIERR_INVALIDPARAM;
    // Relative mode reports the motion since the last read. Absolute mode makes GetDeviceState
    // report running totals.
    m_mouseRelative = mode == DIPROPAXISMODE_REL;
    return DI_OK;
  }

  return DIERR_UNSUPPORTED;
}

HRESULT IDirectInputDevice8A::EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, void* ref,
                                          uint32_t flags) {
  if (!callback) return DIERR_INVALIDPARAM;
  // Matching objects are gathered first, and the callback then runs over the list until it returns
  // DIENUM_STOP.
  std::vector<DIDEVICEOBJECTINSTANCEA> objects;
  auto add = [&](uint32_t offset, uint32_t type, const char* name) {
    DIDEVICEOBJECTINSTANCEA o;
    o.dwOfs = offset;
    o.dwType = type;
    SDL_strlcpy(o.tszName, name, sizeof(o.tszName));
    if (typeMatches(type, flags)) objects.push_back(o);
  };
  char name[32];
  switch (m_kind) {
    case Kind::Keyboard:
      break;  // keys are not objects the engine asks for
    case Kind::Mouse:
      add(offsetof(DIMOUSESTATE2, lX), DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(0), "X Axis");
      add(offsetof(DIMOUSESTATE2, lY), DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(1), "Y Axis");
      add(offsetof(DIMOUSESTATE2, lZ), DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(2), "Wheel");
      // Eight mouse buttons are listed, one per consecutive byte of rgbButtons.
      for (uint32_t b = 0; b < 8; ++b) {
        SDL_snprintf(name, sizeof(name), "Button %u", b);
        add(offsetof(DIMOUSESTATE2, rgbButtons) + b, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(b), name);
      }
      break;
    case Kind::Joypad: {
      const int axes = std::min(SDL_JoystickNumAxes(m_joystick), MAX_AXES);
      for (int n = 0; n < axes; ++n) {
        SDL_snprintf(name, sizeof(name), "Axis %d", n);
        add(JOY_AXIS_OFFSETS[n], DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(n), name);
      }
      // DIJOYSTATE2 holds 128 button bytes, so any further SDL buttons are neither listed nor
      // read.
      const int buttons = std::min(SDL_JoystickNumButtons(m_joystick), 128);
      for (int b = 0; b < buttons; ++b) {
        SDL_snprintf(name, sizeof(name), "Button %d", b);
        add(offsetof(DIJOYSTATE2, rgbButtons) + b, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(b), name);
      }
      break;
    }
  }
  for (const DIDEVICEOBJECTINSTANCEA& o : objects)
    if (callback(&o, ref) == DIENUM_STOP) break;
  return DI_OK;
}

HRESULT IDirectInputDevice8A::Acquire() {
  if (!m_format) return DIERR_INVALIDPARAM;
  {
    std::lock_guard guard(shared().lock);
    LostDevice which = m_kind == Kind::Keyboard ? LostDevice::Keyboard
                        : m_kind == Kind::Mouse  ? LostDevice::Mouse
                                                 : LostDevice::Joypad;
    if (LostFault* f = detail::lostFault(which, m_joypadIndex); f && f->held) {
      // A held fault refuses that many Acquire calls, and the next call clears it and proceeds.
      // With acquires = 2, the first two calls fail and the third succeeds.
      if (f->acquires > 0) {
        --f->acquires;
        return DIERR_INPUTLOST;
      }
      f->held = false;
    }
  }
  // The unplugged check comes before the already-acquired check, so DI_NOEFFECT is returned only
  // for a device that is still present.
  if (m_kind == Kind::Joypad && !SDL_JoystickGetAttached(m_joystick)) return DIERR_UNPLUGGED;
  if (m_acquired) return DI_NOEFFECT;
  m_acquired = true;
  return DI_OK;
}

HRESULT IDirectInputDevice8A::Unacquire() {
  if (!m_acquired) return DI_NOEFFECT;
  m_acquired = false;
  return DI_OK;
}

HRESULT IDirectInputDevice8A::Poll() {
  if (!m_acquired) return DIERR_NOTACQUIRED;
  // Losing the device clears m_acquired, so the engine has to call Acquire again.
  if (FAILED(lostResult()) ||
      (m_kind == Kind::Joypad && !SDL_JoystickGetAttached(m_joystick))) {
    m_acquired = false;
    return DIERR_INPUTLOST;
  }
  // Keyboard and mouse are fed by events and need no polling.
  return m_kind == Kind::Joypad ? DI_OK : DI_NOEFFECT;
}

HRESULT IDirectInputDevice8A::readJoypad(DIJOYSTATE2* state) {
  // Axes and buttons the joystick lacks stay at 0.
  std::memset(state, 0, sizeof(*state));
  // DirectInput reports a centred or absent point-of-view hat as all ones.
  std::fill(std::begin(state->rgdwPOV), std::end(state->rgdwPOV), 0xFFFFFFFFu);
  int32_t* const axes[MAX_AXES] = {&state->lX,  &state->lY,  &state->lZ,
                                   &state->lRx, &state->lRy, &state->lRz,
                                   &state->rglSlider[0], &state->rglSlider[1]};
  // Holding SDL's joystick lock makes the attached check and all the reads come from one state of
  // the device.
  SDL_LockJoysticks();
  const bool attached = SDL_JoystickGetAttached(m_joystick);
  if (attached) {
    const int naxes = std::min(SDL_JoystickNumAxes(m_joystick), MAX_AXES);
    for (int n = 0; n < naxes; ++n)
      *axes[n] = scaleAxis(SDL_JoystickGetAxis(m_joystick, n), m_ranges[n].min, m_ranges[n].max);
    const int buttons = std::min(SDL_JoystickNumButtons(m_joystick), 128);
    for (int b = 0; b < buttons; ++b)
      state->rgbButtons[b] = SDL_JoystickGetButton(m_joystick, b) ? 0x80 : 0;
  }
  SDL_UnlockJoysticks();
  if (!attached) {
    // On detach the whole state is zeroed, including the hat fill, and acquisition is dropped.
    std::memset(state, 0, sizeof(*state));
    m_acquired = false;
    return DIERR_INPUTLOST;
  }
  return DI_OK;
}

HRESULT IDirectInputDevice8A::GetDeviceState(uint32_t size, void* data) {
  if (!data) return DIERR_INVALIDPARAM;
  // A failed read leaves the buffer released rather than stale, so a device
  // that is lost does not hold its keys down.
  std::memset(data, 0, size);
  // The buffer is zeroed before these checks, so a wrong size or an unacquired device still leaves
  // it released.
  if (!m_format || size != m_format->dwDataSize) return DIERR_INVALIDPARAM;
  if (!m_acquired) return DIERR_NOTACQUIRED;
  if (FAILED(lostResult())) {
    m_acquired = false;
    return DIERR_INPUTLOST;
  }

  switch (m_kind) {
    case Kind::Keyboard: {
      std::lock_guard guard(shared().lock);
      // This is the 256-byte key array that the event pump maintains.
      std::memcpy(data, shared().keys.data(), 256);
      return DI_OK;
    }
    case Kind::Mouse: {
      DIMOUSESTATE2 state{};
      {
        std::lock_guard guard(shared().lock);
        detail::SharedState& s = shared();
        state.lX = s.mouseX;
        state.lY = s.mouseY;
        // Only whole wheel steps are reported. The rounded amount is subtracted, so the remainder
        // carries over: a wheel value of 1.6 reports 2 and leaves -0.4.
        state.lZ = int32_t(std::lround(s.wheel));
        s.wheel -= state.lZ;
        // Motion builds up between reads and is consumed here, so two devices reading the mouse
        // share one stream of motion.
        s.mouseX = 0;
        s.mouseY = 0;
        std::copy(s.mouseButtons.begin(), s.mouseButtons.end(), state.rgbButtons);
      }
      // In absolute mode the consumed deltas are added to this device's own totals, and the totals
      // are reported.
      if (!m_mouseRelative) {
        m_mouseAbsolute[0] += state.lX;
        m_mouseAbsolute[1] += state.lY;
        m_mouseAbsolute[2] += state.lZ;
        state.lX = m_mouseAbsolute[0];
        state.lY = m_mouseAbsolute[1];
        state.lZ = m_mouseAbsolute[2];
      }
      std::memcpy(data, &state, sizeof(state));
      return DI_OK;
    }
    case Kind::Joypad:
      return readJoypad(static_cast<DIJOYSTATE2*>(data));
  }
  return DIERR_INVALIDPARAM;
}

uint32_t IDirectInputDevice8A::Release() {
  // Every call deletes the object and returns 0, so any other pointer to it dangles afterwards.
  delete this;
  return 0;
}

// ---- the DirectInput object ----------------------------------------------

IDirectInput8A::IDirectInput8A() {
  // The devices are background devices: joypads keep reporting while another
  // window is in front (the engine decides itself when to ignore them).
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // m_joysticks records whether this object holds a subsystem reference, which the destructor
  // gives back, and whether joypads can be created.
  m_joysticks = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
}

IDirectInput8A::~IDirectInput8A() {
  if (m_joysticks) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

HRESULT IDirectInput8A::CreateDevice(const GUID& guid, IDirectInputDevice8A** device, void* outer) {
  if (!device) return DIERR_INVALIDPARAM;
  *device = nullptr;
  if (outer) return DIERR_NOINTERFACE;
  using Kind = IDirectInputDevice8A::Kind;
  switch (guid.kind) {
    case GUID::Kind::Keyboard: {
      // The layout needs SDL's keymap; without video, keep what the pump learnt.
      if (SDL_WasInit(SDL_INIT_VIDEO)) {
        const LayoutKeys keyboard = readLayoutKeys();
        std::lock_guard guard(shared().lock);
        shared().keyboard = keyboard;
      }
      *device = new IDirectInputDevice8A(Kind::Keyboard, nullptr, 0);
      return DI_OK;
    }
    case GUID::Kind::Mouse:
      *device = new IDirectInputDevice8A(Kind::Mouse, nullptr, 0);
      return DI_OK;
    case GUID::Kind::Joypad: {
      if (!m_joysticks) return DIERR_DEVICENOTREG;
      const int count = SDL_NumJoysticks();
      for (int i = 0; i < count; ++i) {
        // Joypads are matched by SDL instance ID, carried in the GUID by EnumDevices. The loop
        // index becomes the device's joypad index for fault lookup.
        if (SDL_JoystickGetDeviceInstanceID(i) != guid.instance) continue;
        // Each opened joypad takes its own subsystem reference, released in its destructor, or
        // here at once if the open fails.
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return DIERR_DEVICENOTREG;
        SDL_Joystick* joystick = SDL_JoystickOpen(i);
        if (!joystick) {
          SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
          return DIERR_DEVICENOTREG;
        }
        *device = new IDirectInputDevice8A(Kind::Joypad, joystick, i);
        return DI_OK;
      }
      return DIERR_DEVICENOTREG;
    }
    default:
      return DIERR_DEVICENOTREG;
  }
}

HRESULT IDirectInput8A::EnumDevices(uint32_t devType, LPDIENUMDEVICESCALLBACKA callback,
                                    void* ref, uint32_t) {
  if (!callback) return DIERR_INVALIDPARAM;
  if (devType != DI8DEVCLASS_GAMECTRL && devType != DI8DEVCLASS_ALL) return DIERR_INVALIDPARAM;

  // Snapshot first: the callback may open devices.
  std::vector<DIDEVICEINSTANCEA> list;
  // Mouse and keyboard are listed only for DI8DEVCLASS_ALL. Game controllers are listed for both
  // classes.
  if (devType == DI8DEVCLASS_ALL) {
    DIDEVICEINSTANCEA mouse, keyboard;
    mouse.guidInstance = GUID_SysMouse;
    SDL_strlcpy(mouse.tszInstanceName, "Mouse", sizeof(mouse.tszInstanceName));
    keyboard.guidInstance = GUID_SysKeyboard;
    SDL_strlcpy(keyboard.tszInstanceName, "Keyboard", sizeof(keyboard.tszInstanceName));
    list.push_back(mouse);
    list.push_back(keyboard);
  }
  if (m_joysticks) {
    SDL_LockJoysticks();
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
      DIDEVICEINSTANCEA d;
      // The instance ID goes into the GUID so that CreateDevice can find the same joystick again.
      d.guidInstance = {GUID::Kind::Joypad, SDL_JoystickGetDeviceInstanceID(i)};
      const char* name = SDL_JoystickNameForIndex(i);
      SDL_strlcpy(d.tszInstanceName, name ? name : "Joypad", sizeof(d.tszInstanceName));
      SDL_strlcpy(d.tszProductName, d.tszInstanceName, sizeof(d.tszProductName));
      list.push_back(d);
    }
    SDL_UnlockJoysticks();
  }
  for (const DIDEVICEINSTANCEA& d : list)
    if (callback(&d, ref) == DIENUM_STOP) break;
  return DI_OK;
}

uint32_t IDirectInput8A::Release() {
  delete this;
  return 0;
}

HRESULT DirectInput8Create(void*, uint32_t version, const GUID& iid, void** out, void* outer) {
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  // Only the exact DIRECTINPUT_VERSION is accepted, with the A interface and no aggregation.
  if (version != DIRECTINPUT_VERSION) return DIERR_OLDDIRECTINPUTVERSION;
  if (iid != IID_IDirectInput8A || outer) return DIERR_NOINTERFACE;
  *out = new IDirectInput8A();
  return DI_OK;
}

}  // namespace platform::input
