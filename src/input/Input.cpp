// Input's devices and its per-turn update: set-up and release of the
// process-wide DirectInput objects, the device reads, and the pressed-frame
// counts of the virtual keys.
#include "input/Input.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/Norvi.h"
#include "core/Window.h"
#include "platform/window.h"

using namespace platform::input;

namespace {

// One set for the process, shared by every Input object. Only the Input
// whose Initialize made them (g_owner) releases them.
IDirectInput8A* g_directInput = nullptr;
IDirectInputDevice8A* g_keyboardDevice = nullptr;
IDirectInputDevice8A* g_mouseDevice = nullptr;
// Null entries are joypads that failed set-up: indices keep enumeration order.
std::vector<IDirectInputDevice8A*> g_joypadDevices;
// EnumJoypadAxesCallback gets no context pointer, so the joypad whose axes it sets is passed
// through this index, which must be set before each EnumObjects call.
int g_enumeratedJoypad = 0;  // the joypad whose axes are being set up
const Input* g_owner = nullptr;

// Acquire calls per device and update while the device answers INPUTLOST;
// the next update tries again.
constexpr int kAcquireRetries = 8;

SDL_Window* MainWindow() {
  platform::NativeWindow* handle = Window::GetWindowHandle();
  return handle ? handle->GetSdlWindow() : nullptr;
}

// Stops at the first result that is not INPUTLOST, whether success or another error, so a device
// that is merely unacquired gets one Acquire per call.
void AcquireWhileLost(IDirectInputDevice8A* device) {
  for (int n = 0; n < kAcquireRetries; ++n)
    if (device->Acquire() != DIERR_INPUTLOST) return;
}

void PollDevice(IDirectInputDevice8A* device) {
  if (FAILED(device->Poll())) AcquireWhileLost(device);
}

// A joypad that fails CreateDevice still gets a null entry, so entry i stays the i-th enumerated
// device and lines up with m_joypadStates[i].
int EnumJoypadsCallback(const DIDEVICEINSTANCEA* instance, void*) {
  IDirectInputDevice8A* device = nullptr;
  if (g_directInput->CreateDevice(instance->guidInstance, &device, nullptr) != DI_OK)
    device = nullptr;
  g_joypadDevices.push_back(device);
  return DIENUM_CONTINUE;
}

// With axes ranged -1000..1000, the default play of 300 is 30% of full deflection. The first axis
// whose range cannot be set stops the enumeration, and later axes keep the device's own range.
int EnumJoypadAxesCallback(const DIDEVICEOBJECTINSTANCEA* object, void*) {
  DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), object->dwType, DIPH_BYID},
                    -1000, 1000};
  if (FAILED(g_joypadDevices[g_enumeratedJoypad]->SetProperty(DIPROP_RANGE, &range.diph)))
    return DIENUM_STOP;
  return DIENUM_CONTINUE;
}

// Drops a set made by an earlier Input that was never destroyed (tests
// make several); nothing is logged for it.
void ReleaseEarlierDevices() {
  // Devices are released before the DirectInput object that created them.
  if (g_mouseDevice) g_mouseDevice->Release();
  for (IDirectInputDevice8A* d : g_joypadDevices)
    if (d) d->Release();
  if (g_keyboardDevice) g_keyboardDevice->Release();
  if (g_directInput) g_directInput->Release();
  g_mouseDevice = g_keyboardDevice = nullptr;
  g_joypadDevices.clear();
  g_directInput = nullptr;
}

}  // namespace

Input::Input() = default;

Input::~Input() {
  Norvi::Log("[Input]\n");
  // A script-made Input shares the devices; only their owner frees them.
  if (g_owner != this) return;
  g_owner = nullptr;
  if (g_mouseDevice) {
    g_mouseDevice->Unacquire();
    g_mouseDevice->Release();
    g_mouseDevice = nullptr;
    Norvi::Log("マウスデバイスを解放\n");
  }
  for (IDirectInputDevice8A*& d : g_joypadDevices) {
    if (!d) continue;
    d->Unacquire();
    d->Release();
    d = nullptr;
    Norvi::Log("ジョイパッドデバイスを解放\n");
  }
  g_joypadDevices.clear();
  // With no states left, HasJoypad is false for every index and ReadDevices reads no joypad.
  m_joypadStates.clear();
  if (g_keyboardDevice) {
    g_keyboardDevice->Unacquire();
    g_keyboardDevice->Release();
    g_keyboardDevice = nullptr;
    Norvi::Log("キーボードデバイスを解放\n");
  }
  if (g_directInput) {
    g_directInput->Release();
    g_directInput = nullptr;
  }
  Norvi::Log("DirectInputオブジェクトを解放\n");
}

int Input::GetJoypadCount() { return int(g_joypadDevices.size()); }

bool Input::HasJoypad(int index) const {
  // A script-made Input has no joypad states even though the devices exist.
  return index >= 0 && size_t(index) < g_joypadDevices.size() &&
         size_t(index) < m_joypadStates.size() && g_joypadDevices[index] != nullptr;
}

bool Input::Initialize() {
  Norvi::Log("[Input]\n");
  // Runs before g_owner changes hands, so the earlier set is released here, and the earlier
  // owner's destructor no longer matches g_owner.
  ReleaseEarlierDevices();
  g_owner = this;
  void* object = nullptr;
  if (DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, &object, nullptr) !=
      DI_OK) {
    Norvi::Log("#DirectInputオブジェクトの作成に失敗\n");
    return false;
  }
  g_directInput = static_cast<IDirectInput8A*>(object);
  Norvi::Log("DirectInputオブジェクトを作成\n");
  // Only the keyboard is required. On failure g_directInput and g_owner stay set, so the
  // destructor still releases them. Joypads and mouse may end up null.
  if (!InitializeKeyboard()) return false;
  InitializeJoypads();
  InitializeMouse();
  // The replay list starts as one block of kReplayGrowth events; BeginReplayEvent grows it by the
  // same step.
  m_replayEvents.assign(kReplayGrowth, NRV_REPLAYDATA{});
  m_randomSeed = Norvi::GetRandomSeed();
  Norvi::Log("DirectInputを初期化\n");
  return true;
}

bool Input::InitializeKeyboard() {
  if (g_directInput->CreateDevice(GUID_SysKeyboard, &g_keyboardDevice, nullptr) != DI_OK) {
    g_keyboardDevice = nullptr;
    Norvi::Log("#キーボードデバイスの作成に失敗\n");
    return false;
  }
  Norvi::Log("キーボードデバイスを作成\n");
  // c_dfDIKeyboard gives one byte per scan code with bit 0x80 set while the key is down, which is
  // what m_keyboardState[256] and IsDown expect.
  if (FAILED(g_keyboardDevice->SetDataFormat(&c_dfDIKeyboard))) {
    Norvi::Log("#キーボードデバイスのフォーマットの設定に失敗\n");
    return false;
  }
  if (FAILED(g_keyboardDevice->SetCooperativeLevel(MainWindow(),
                                                   DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
    Norvi::Log("#キーボードデバイスの協調レベルの設定に失敗\n");
    return false;
  }
  if (FAILED(g_keyboardDevice->Acquire())) {
    Norvi::Log("#キーボードへのアクセス権の取得に失敗\n");
    return false;
  }
  Norvi::Log("キーボードが使用できます\n");
  return true;
}

void Input::InitializeJoypads() {
  g_directInput->EnumDevices(DI8DEVCLASS_GAMECTRL, EnumJoypadsCallback, nullptr,
                             DIEDFL_ATTACHEDONLY);
  if (g_joypadDevices.empty())
    Norvi::Log("ジョイパッドを認識できませんでした\n");
  else
    Norvi::Log("%d個のジョイパッドを認識しました\n", int(g_joypadDevices.size()));
  // Sized before failed devices are nulled below, so states exist for null entries too and indices
  // stay paired.
  m_joypadStates.assign(g_joypadDevices.size(), DIJOYSTATE2{});

  for (size_t i = 0; i < g_joypadDevices.size(); ++i) {
    IDirectInputDevice8A*& device = g_joypadDevices[i];
    // A failed step releases the device and nulls its entry rather than erasing it, keeping joypad
    // numbers stable.
    if (device && FAILED(device->SetDataFormat(&c_dfDIJoystick2))) {
      Norvi::Log("#ジョイパッド%dのフォーマットの設定に失敗\n", int(i));
      device->Release();
      device = nullptr;
    } else if (device && FAILED(device->SetCooperativeLevel(
                             MainWindow(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
      Norvi::Log("#ジョイパッド%dの協調レベルの設定に失敗\n", int(i));
      device->Release();
      device = nullptr;
    } else if (device) {
      g_enumeratedJoypad = int(i);
      device->EnumObjects(EnumJoypadAxesCallback, nullptr, DIDFT_AXIS);
      device->Acquire();
    }
    if (!device)
      Norvi::Log("ジョイパッド%dを使用しません\n", int(i));
    else
      Norvi::Log("ジョイパッド%dが使用できます\n", int(i));
  }
}

void Input::InitializeMouse() {
  if (g_directInput->CreateDevice(GUID_SysMouse, &g_mouseDevice, nullptr) != DI_OK)
    g_mouseDevice = nullptr;
  if (g_mouseDevice && FAILED(g_mouseDevice->SetDataFormat(&c_dfDIMouse2))) {
    Norvi::Log("#マウスのフォーマットの設定に失敗\n");
    g_mouseDevice->Release();
    g_mouseDevice = nullptr;
  } else if (g_mouseDevice && FAILED(g_mouseDevice->SetCooperativeLevel(
                                  MainWindow(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
    Norvi::Log("#マウスデバイスの協調レベルの設定に失敗\n");
    g_mouseDevice->Release();
    g_mouseDevice = nullptr;
  } else if (g_mouseDevice) {
    // Relative axis mode makes each read report movement since the previous read, so lZ is the
    // wheel motion of one update.
    DIPROPDWORD mode{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE},
                     DIPROPAXISMODE_REL};
    if (FAILED(g_mouseDevice->SetProperty(DIPROP_AXISMODE, &mode.diph))) {
      Norvi::Log("#マウスデバイスの軸モードの設定に失敗\n");
      g_mouseDevice->Release();
      g_mouseDevice = nullptr;
    } else {
      g_mouseDevice->Acquire();
    }
  }
  if (!g_mouseDevice)
    Norvi::Log("マウスを使用しません\n");
  else
    Norvi::Log("マウスが使用できます\n");
}

// ---- The update ------------------------------------------------------------

void Input::Update() {
  // Order matters: PlayStep sets forced states that ComputeKeyStates then applies, and RecordStep
  // sees the counts this update produced.
  ReadDevices();
  if (m_playing) PlayStep();
  ComputeKeyStates();
  if (m_recording) RecordStep();
}

void Input::ReadDevices() {
  // Zeroed states make every key read up, so ComputeKeyStates resets their counts to 0 while the
  // window is in the background.
  if (Window::IsActive() == 0) {
    // Another window is in front: everything reads released.
    std::memset(m_keyboardState, 0, sizeof m_keyboardState);
    for (DIJOYSTATE2& state : m_joypadStates) state = DIJOYSTATE2{};
    m_mouseState = DIMOUSESTATE2{};
    return;
  }
  if (g_keyboardDevice) {
    PollDevice(g_keyboardDevice);
    g_keyboardDevice->GetDeviceState(sizeof m_keyboardState, m_keyboardState);
  }
  // A script-made Input has no states of its own for the joypads.
  const size_t joypads = std::min(g_joypadDevices.size(), m_joypadStates.size());
  for (size_t i = 0; i < joypads; ++i) {
    IDirectInputDevice8A* device = g_joypadDevices[i];
    if (!device) continue;
    PollDevice(device);
    const HRESULT r = device->GetDeviceState(sizeof(DIJOYSTATE2), &m_joypadStates[i]);
    if (r == DIERR_INPUTLOST || r == DIERR_NOTACQUIRED) AcquireWhileLost(device);
  }
  if (g_mouseDevice) {
    PollDevice(g_mouseDevice);
    g_mouseDevice->GetDeviceState(sizeof m_mouseState, &m_mouseState);
  }
}

bool Input::IsDown(const NRV_VIRTUALKEY& key) const {
  const int code = key.KeyCode;
  // A key is down if any of its sources is down: keyboard scan code, mouse button (0x200 + n reads
  // rgbButtons[n], n = 0..6) or joypad.
  if (code >= 0 && code <= 255 && (m_keyboardState[code] & 0x80)) return true;
  if (g_mouseDevice && code >= MouseButtonKeyCode && code <= MouseButtonKeyCode + 6 &&
      (m_mouseState.rgbButtons[code - MouseButtonKeyCode] & 0x80))
    return true;
  const int pad = key.TargetJoypad;
  // False for a failed joypad, an index out of range, or an Input that has no joypad states.
  if (!HasJoypad(pad)) return false;
  const DIJOYSTATE2& state = m_joypadStates[pad];
  const int64_t play = m_axisPlay;  // wide: -INT_MIN does not fit an int
  switch (key.JoypadCode) {
    // Strict compare: with play 300, lX = -301 reads left, while -300 does not.
    case JoypadAxisLeft: return state.lX < -play;
    case JoypadAxisUp: return state.lY < -play;
    case JoypadAxisRight: return state.lX > play;
    case JoypadAxisDown: return state.lY > play;
    default:
      // DIJOYSTATE2 has 128 buttons, hence 0..127. The default JoypadCode of -1 never presses.
      return key.JoypadCode >= 0 && key.JoypadCode <= 127 &&
             (state.rgbButtons[key.JoypadCode] & 0x80);
  }
}

void Input::ComputeKeyStates() {
  for (NRV_VIRTUALKEY& key : m_virtualKeys) {
    if (!key.Used) continue;
    bool down = IsDown(key);
    // PressOnce and PressHold read down; every other forced value reads up. Only the two Hold
    // values survive the update, and any other value, Once or otherwise, returns to KeyStateNone
    // here. PlayStep re-forces PressHold each update until the event's release frame.
    if (key.ForcedState != KeyStateNone) {
      down = key.ForcedState == KeyStatePressOnce || key.ForcedState == KeyStatePressHold;
      if (key.ForcedState != KeyStateReleaseHold && key.ForcedState != KeyStatePressHold)
        key.ForcedState = KeyStateNone;
    }
    // A count held for years stops at the top instead of wrapping.
    key.PressedFrames = down ? (key.PressedFrames < INT_MAX ? key.PressedFrames + 1 : INT_MAX) : 0;
  }
}
