// DirectInput-shaped devices over SDL2: the system keyboard, the system mouse
// and the joypads attached when the DirectInput object is created. Only what
// the engine's Input uses is here, with DirectInput's names, result codes
// and state layouts, so that its set-up and per-frame reads follow the
// DirectInput steps one for one.
//
// Threads: DirectInput8Create, CreateDevice, EnumDevices and Release run on
// the main thread (they open and close SDL joysticks). The per-frame calls
// (Poll, Acquire, GetDeviceState) may run on any one thread; they read the
// state the main thread's event pump keeps (see platform/input/Events.h).
#pragma once

#include <SDL2/SDL_joystick.h>
#include <SDL2/SDL_video.h>

#include <array>
#include <cstdint>

namespace platform::input {

using HRESULT = int32_t;

inline constexpr HRESULT DI_OK = 0;
inline constexpr HRESULT DI_NOEFFECT = 1;  // success that did nothing (S_FALSE)
inline constexpr HRESULT DIERR_INPUTLOST = HRESULT(0x8007001Eu);
inline constexpr HRESULT DIERR_NOTACQUIRED = HRESULT(0x8007000Cu);
inline constexpr HRESULT DIERR_INVALIDPARAM = HRESULT(0x80070057u);
inline constexpr HRESULT DIERR_NOINTERFACE = HRESULT(0x80004002u);
inline constexpr HRESULT DIERR_OLDDIRECTINPUTVERSION = HRESULT(0x8007047Eu);
inline constexpr HRESULT DIERR_DEVICENOTREG = HRESULT(0x80040154u);
inline constexpr HRESULT DIERR_UNPLUGGED = HRESULT(0x80040209u);
inline constexpr HRESULT DIERR_UNSUPPORTED = HRESULT(0x80004001u);

constexpr bool SUCCEEDED(HRESULT r) { return r >= 0; }
constexpr bool FAILED(HRESULT r) { return r < 0; }

inline constexpr uint32_t DIRECTINPUT_VERSION = 0x0800;

// Interface and device identifiers. A joypad's identity is its SDL instance
// id, taken when EnumDevices reports it.
struct GUID {
  enum class Kind : uint8_t { None, Interface, Keyboard, Mouse, Joypad } kind = Kind::None;
  int32_t instance = -1;
  friend bool operator==(const GUID&, const GUID&) = default;
};

inline constexpr GUID IID_IDirectInput8A{GUID::Kind::Interface, 0x0800};
inline constexpr GUID GUID_SysKeyboard{GUID::Kind::Keyboard, 0};
inline constexpr GUID GUID_SysMouse{GUID::Kind::Mouse, 0};

// EnumDevices
inline constexpr uint32_t DI8DEVCLASS_ALL = 0;
inline constexpr uint32_t DI8DEVCLASS_GAMECTRL = 4;
inline constexpr uint32_t DIEDFL_ALLDEVICES = 0;
inline constexpr uint32_t DIEDFL_ATTACHEDONLY = 1;
inline constexpr int DIENUM_STOP = 0;
inline constexpr int DIENUM_CONTINUE = 1;

struct DIDEVICEINSTANCEA {
  uint32_t dwSize = sizeof(DIDEVICEINSTANCEA);
  GUID guidInstance;
  char tszInstanceName[260] = {};
  char tszProductName[260] = {};
};
using LPDIENUMDEVICESCALLBACKA = int (*)(const DIDEVICEINSTANCEA*, void*);

// EnumObjects
inline constexpr uint32_t DIDFT_ALL = 0;
inline constexpr uint32_t DIDFT_RELAXIS = 0x01;
inline constexpr uint32_t DIDFT_ABSAXIS = 0x02;
inline constexpr uint32_t DIDFT_AXIS = 0x03;
inline constexpr uint32_t DIDFT_PSHBUTTON = 0x04;
inline constexpr uint32_t DIDFT_BUTTON = 0x0C;
constexpr uint32_t DIDFT_MAKEINSTANCE(uint32_t n) { return (n & 0xFFFF) << 8; }
constexpr uint32_t DIDFT_GETINSTANCE(uint32_t type) { return (type >> 8) & 0xFFFF; }

struct DIDEVICEOBJECTINSTANCEA {
  uint32_t dwSize = sizeof(DIDEVICEOBJECTINSTANCEA);
  uint32_t dwOfs = 0;   // byte offset of the object in the device state
  uint32_t dwType = 0;  // DIDFT_* kind | DIDFT_MAKEINSTANCE(n)
  char tszName[260] = {};
};
using LPDIENUMDEVICEOBJECTSCALLBACKA = int (*)(const DIDEVICEOBJECTINSTANCEA*, void*);

// SetCooperativeLevel
inline constexpr uint32_t DISCL_EXCLUSIVE = 0x01;
inline constexpr uint32_t DISCL_NONEXCLUSIVE = 0x02;
inline constexpr uint32_t DISCL_FOREGROUND = 0x04;
inline constexpr uint32_t DISCL_BACKGROUND = 0x08;
inline constexpr uint32_t DISCL_NOWINKEY = 0x10;

// SetProperty
struct DIPROPID {
  uint32_t id;
  friend bool operator==(const DIPROPID&, const DIPROPID&) = default;
};
inline constexpr DIPROPID DIPROP_AXISMODE{2};
inline constexpr DIPROPID DIPROP_RANGE{4};
inline constexpr uint32_t DIPH_DEVICE = 0;
inline constexpr uint32_t DIPH_BYOFFSET = 1;
inline constexpr uint32_t DIPH_BYID = 2;
inline constexpr uint32_t DIPROPAXISMODE_ABS = 0;
inline constexpr uint32_t DIPROPAXISMODE_REL = 1;

struct DIPROPHEADER {
  uint32_t dwSize;
  uint32_t dwHeaderSize;
  uint32_t dwObj;
  uint32_t dwHow;
};
struct DIPROPDWORD {
  DIPROPHEADER diph;
  uint32_t dwData;
};
struct DIPROPRANGE {
  DIPROPHEADER diph;
  int32_t lMin;
  int32_t lMax;
};
static_assert(sizeof(DIPROPHEADER) == 16 && sizeof(DIPROPDWORD) == 20 && sizeof(DIPROPRANGE) == 24);

// Device states, in DirectInput's byte layout. Buttons and keys: bit 0x80 =
// down.
struct DIMOUSESTATE2 {
  int32_t lX, lY;  // motion since the last read (relative mode)
  int32_t lZ;      // wheel, 120 per notch, positive away from the user
  uint8_t rgbButtons[8];  // left, right, middle, X1, X2, then further buttons
};
static_assert(sizeof(DIMOUSESTATE2) == 20);

struct DIJOYSTATE2 {
  int32_t lX, lY, lZ, lRx, lRy, lRz;  // SDL axes 0..5, in the range set
  int32_t rglSlider[2];               // SDL axes 6 and 7
  uint32_t rgdwPOV[4];                // hats are not mapped: always centred
  uint8_t rgbButtons[128];
  int32_t lVX, lVY, lVZ, lVRx, lVRy, lVRz;  // velocities, forces: never reported
  int32_t rglVSlider[2];
  int32_t lAX, lAY, lAZ, lARx, lARy, lARz;
  int32_t rglASlider[2];
  int32_t lFX, lFY, lFZ, lFRx, lFRy, lFRz;
  int32_t rglFSlider[2];
};
static_assert(sizeof(DIJOYSTATE2) == 272);

// Data formats: which state a device returns.
struct DIDATAFORMAT {
  enum class Kind : uint8_t { Keyboard, Mouse2, Joystick2 } kind;
  uint32_t dwDataSize;
};
inline constexpr DIDATAFORMAT c_dfDIKeyboard{DIDATAFORMAT::Kind::Keyboard, 256};
inline constexpr DIDATAFORMAT c_dfDIMouse2{DIDATAFORMAT::Kind::Mouse2, sizeof(DIMOUSESTATE2)};
inline constexpr DIDATAFORMAT c_dfDIJoystick2{DIDATAFORMAT::Kind::Joystick2, sizeof(DIJOYSTATE2)};

class IDirectInput8A;

// One device. Created by IDirectInput8A::CreateDevice, ended by Release.
class IDirectInputDevice8A {
 public:
  IDirectInputDevice8A(const IDirectInputDevice8A&) = delete;
  IDirectInputDevice8A& operator=(const IDirectInputDevice8A&) = delete;

  HRESULT SetDataFormat(const DIDATAFORMAT* format);
  // window may be null; any valid flag pair is accepted (SDL gives every
  // window the same devices).
  HRESULT SetCooperativeLevel(SDL_Window* window, uint32_t flags);
  // DIPROP_RANGE on a joypad axis (DIPH_BYID with an EnumObjects dwType, or
  // DIPH_DEVICE for all); DIPROP_AXISMODE on the mouse (DIPH_DEVICE).
  HRESULT SetProperty(DIPROPID property, const DIPROPHEADER* header);
  HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, void* ref, uint32_t flags);
  HRESULT Acquire();
  HRESULT Unacquire();
  // Keyboard and mouse: DI_NOEFFECT. A joypad whose SDL device has gone:
  // DIERR_INPUTLOST, and it stays unacquired.
  HRESULT Poll();
  // size must be the data format's. The keyboard copies the state the event
  // pump keeps; the mouse returns the motion and wheel summed since its last
  // read and clears them; a joypad reads SDL's current axes and buttons.
  // On failure the buffer is zeroed, so a lost device reads released.
  HRESULT GetDeviceState(uint32_t size, void* data);
  // Closes the device and deletes the object. Returns the remaining count (0).
  uint32_t Release();

 private:
  friend class IDirectInput8A;
  enum class Kind : uint8_t { Keyboard, Mouse, Joypad };
  struct AxisRange {
    int32_t min = 0;
    int32_t max = 65535;
  };
  static constexpr int MAX_AXES = 8;

  IDirectInputDevice8A(Kind kind, SDL_Joystick* joystick, int joypadIndex);
  ~IDirectInputDevice8A();
  HRESULT lostResult();  // DIERR_INPUTLOST while a test holds the device lost
  HRESULT readJoypad(DIJOYSTATE2* state);

  Kind m_kind;
  SDL_Joystick* m_joystick;  // owned (one reference), joypads only
  int m_joypadIndex;         // enumeration index, for fault injection
  const DIDATAFORMAT* m_format = nullptr;
  bool m_cooperative = false;
  bool m_acquired = false;
  bool m_mouseRelative = true;  // DirectInput's default for a mouse
  std::array<int32_t, 3> m_mouseAbsolute{};  // running totals in absolute mode
  std::array<AxisRange, MAX_AXES> m_ranges{};
};

// The DirectInput object: enumerates and creates devices. One at a time in
// the process; it keeps SDL's joystick subsystem open while it lives.
class IDirectInput8A {
 public:
  IDirectInput8A(const IDirectInput8A&) = delete;
  IDirectInput8A& operator=(const IDirectInput8A&) = delete;

  // GUID_SysKeyboard, GUID_SysMouse, or a joypad's guidInstance from
  // EnumDevices. A joypad that has gone since: DIERR_DEVICENOTREG.
  HRESULT CreateDevice(const GUID& guid, IDirectInputDevice8A** device, void* outer);
  // DI8DEVCLASS_GAMECTRL: the SDL joysticks attached now, in SDL's order.
  // Devices attached later are never reported (no hot-plugging).
  HRESULT EnumDevices(uint32_t devType, LPDIENUMDEVICESCALLBACKA callback, void* ref,
                      uint32_t flags);
  uint32_t Release();

 private:
  friend HRESULT DirectInput8Create(void*, uint32_t, const GUID&, void**, void*);
  IDirectInput8A();
  ~IDirectInput8A();
  bool m_joysticks;  // SDL's joystick subsystem was opened for us
};

// instance is unused (kept for the call's shape). version must be 0x0800 and
// iid IID_IDirectInput8A. Main thread. Fails only on bad arguments; without
// joystick support in SDL it still succeeds and enumerates no joypads.
HRESULT DirectInput8Create(void* instance, uint32_t version, const GUID& iid, void** out,
                           void* outer);

}  // namespace platform::input
