// Keyboard and mouse devices driven by pushed SDL events, and the device
// protocol (acquire, lost, state sizes).

#include "platform/input/DirectInput.h"
#include "platform/input/Events.h"
#include "platform/input/KeyCodes.h"
#include "platform/testing/seams_input.h"
#include "tests/input/SdlTestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace platform::input;
using namespace testsupport;

namespace {

// Counts the bytes whose top bit is set, which is how DirectInput marks a pressed key; for
// example, bytes 0x80, 0x81 and 0x7F give 2.
int countDown(const std::array<uint8_t, 256>& keys) {
  return int(std::count_if(keys.begin(), keys.end(), [](uint8_t b) { return b & 0x80; }));
}

// The state is filled with 0xCD first, so any field GetDeviceState leaves unwritten reads as
// nonzero and fails the zero checks. A failed call is recorded by EXPECT_EQ, but the filled state
// is still returned.
DIMOUSESTATE2 readMouse(IDirectInputDevice8A* mouse) {
  DIMOUSESTATE2 state;
  std::memset(&state, 0xCD, sizeof(state));
  EXPECT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
  return state;
}

void pushMotion(int xrel, int yrel) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.xrel = xrel;
  e.motion.yrel = yrel;
  SDL_PushEvent(&e);
}

// Each test gets its own acquired keyboard. SetUp stops the test if acquisition failed, then
// handles any events already queued so they do not land inside the test's own reads.
class PlatformInputKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(keyboard.get(), nullptr);
    pumpEvents();
  }
  AcquiredDevice keyboard{GUID_SysKeyboard, c_dfDIKeyboard};
};

// Every key the table knows, typed through the event queue, sets exactly its
// own byte and clears it again; keys without a code change nothing.
TEST_F(PlatformInputKeyboard, EveryMappedScancodeSetsItsOwnByte) {
  int typed = 0;
  for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) {
    // A result of 0 marks a scancode that the Default layout does not map.
    const uint8_t dik = dikFromScancode(SDL_Scancode(sc), KeyboardLayout::Default);
    // Each key is pressed, read and released on its own, so a count of exactly one down byte
    // proves the event reached only its mapped byte.
    pushKey(SDL_Scancode(sc), true);
    pumpEvents();
    const auto down = readKeyboard(keyboard.get());
    if (dik) {
      EXPECT_EQ(down[dik], 0x80) << "scancode " << sc;
      EXPECT_EQ(countDown(down), 1) << "scancode " << sc;
      ++typed;
    } else {
      EXPECT_EQ(countDown(down), 0) << "unmapped scancode " << sc;
    }
    // Releasing before the next scancode keeps the next iteration's count at one; without it, held
    // keys would pile up.
    pushKey(SDL_Scancode(sc), false);
    pumpEvents();
    EXPECT_EQ(countDown(readKeyboard(keyboard.get())), 0) << "scancode " << sc;
  }
  // The loop alone would pass if nothing were mapped, so at least 110 scancodes must have produced
  // a byte.
  EXPECT_GE(typed, 110);
}

TEST_F(PlatformInputKeyboard, KeysStayDownUntilReleasedAndRepeatsChangeNothing) {
  pushKey(SDL_SCANCODE_A, true);
  pushKey(SDL_SCANCODE_S, true);
  pumpEvents();
  auto keys = readKeyboard(keyboard.get());
  // 0x1E and 0x1F are the DirectInput codes for A and S.
  EXPECT_EQ(keys[0x1E], 0x80);
  EXPECT_EQ(keys[0x1F], 0x80);
  // Reading does not consume key state.
  EXPECT_EQ(readKeyboard(keyboard.get()), keys);

  pushKey(SDL_SCANCODE_A, false);
  // A repeat flagged as down after the release must not press A again; the expected state shows
  // only S held.
  pushKey(SDL_SCANCODE_A, true, /*repeat=*/true);  // a stale repeat after the release
  pumpEvents();
  keys = readKeyboard(keyboard.get());
  EXPECT_EQ(keys[0x1E], 0);
  EXPECT_EQ(keys[0x1F], 0x80);
  pushKey(SDL_SCANCODE_S, false);
  pumpEvents();
}

TEST_F(PlatformInputKeyboard, FocusLossReleasesEverything) {
  AcquiredDevice mouse(GUID_SysMouse, c_dfDIMouse2);
  ASSERT_NE(mouse.get(), nullptr);
  pushKey(SDL_SCANCODE_LEFT, true);
  pushKey(SDL_SCANCODE_LSHIFT, true);
  pushMouseButton(SDL_BUTTON_LEFT, true);
  pumpEvents();
  ASSERT_EQ(countDown(readKeyboard(keyboard.get())), 2);
  ASSERT_EQ(readMouse(mouse.get()).rgbButtons[0], 0x80);

  // Losing focus clears both held keys and also the held mouse button, which belongs to a separate
  // device.
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  pumpEvents();
  EXPECT_EQ(countDown(readKeyboard(keyboard.get())), 0);
  EXPECT_EQ(readMouse(mouse.get()).rgbButtons[0], 0);

  // Other window events leave keys alone.
  pushKey(SDL_SCANCODE_LEFT, true);
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  pushWindowEvent(SDL_WINDOWEVENT_MOVED, 0, 5, 5);
  pumpEvents();
  // 0xCB is the DirectInput code of the left arrow; it stays down through the focus-gained and
  // moved events.
  EXPECT_EQ(readKeyboard(keyboard.get())[0xCB], 0x80);
  pushKey(SDL_SCANCODE_LEFT, false);
  pumpEvents();
}

class PlatformInputMouse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(mouse.get(), nullptr);
    pumpEvents();
    // This read discards any relative motion and wheel left pending, because every read clears
    // them, as the wheel and motion tests check.
    readMouse(mouse.get());  // start from nothing pending
  }
  AcquiredDevice mouse{GUID_SysMouse, c_dfDIMouse2};
};

TEST_F(PlatformInputMouse, WheelIsSummedIn120thsAndClearedByEachRead) {
  struct Row {
    std::vector<float> notches;
    Uint32 direction;
    int32_t lZ;
  };
  // Each whole notch counts as 120, so {1, 1, -0.5} sums to 120 + 120 - 60 = 180. A flipped
  // direction negates the sum, and a row with no events reads 0.
  const Row rows[] = {
      {{1.0f}, SDL_MOUSEWHEEL_NORMAL, 120},
      {{1.0f, 1.0f, -0.5f}, SDL_MOUSEWHEEL_NORMAL, 180},
      {{-1.0f, -2.0f}, SDL_MOUSEWHEEL_NORMAL, -360},
      {{0.5f}, SDL_MOUSEWHEEL_NORMAL, 60},  // a fine-grained wheel
      {{1.0f}, SDL_MOUSEWHEEL_FLIPPED, -120},
      {{}, SDL_MOUSEWHEEL_NORMAL, 0},
  };
  for (const Row& row : rows) {
    for (float n : row.notches) pushWheel(n, row.direction);
    pumpEvents();
    EXPECT_EQ(readMouse(mouse.get()).lZ, row.lZ) << "first of " << row.notches.size();
    EXPECT_EQ(readMouse(mouse.get()).lZ, 0) << "the read must clear it";
  }
}

// Motion too small for one 120th in one event is not lost.
TEST_F(PlatformInputMouse, WheelFractionsCarryOverReads) {
  // One event gives 0.004 × 120 = 0.48 and reads as 0. The remainder is kept, so two more events
  // bring the total to 1.44 and the read gives 1.
  pushWheel(0.004f);  // 0.48 of a 120th
  pumpEvents();
  EXPECT_EQ(readMouse(mouse.get()).lZ, 0);
  pushWheel(0.004f);
  pushWheel(0.004f);
  pumpEvents();
  EXPECT_EQ(readMouse(mouse.get()).lZ, 1);
}

TEST_F(PlatformInputMouse, MotionIsRelativeSinceTheLastRead) {
  pushMotion(3, -2);
  pushMotion(4, 0);
  pumpEvents();
  DIMOUSESTATE2 s = readMouse(mouse.get());
  // Both events are summed: 3 + 4 = 7 on x, and -2 + 0 = -2 on y.
  EXPECT_EQ(s.lX, 7);
  EXPECT_EQ(s.lY, -2);
  s = readMouse(mouse.get());
  EXPECT_EQ(s.lX, 0);
  EXPECT_EQ(s.lY, 0);
}

TEST_F(PlatformInputMouse, ButtonsComeInDirectInputOrder) {
  struct Row {
    uint8_t sdlButton;
    int diButton;
  };
  // The DirectInput index is the SDL button number minus one, from left (1 → 0) up to SDL button 8
  // (→ 7).
  const Row rows[] = {
      {SDL_BUTTON_LEFT, 0}, {SDL_BUTTON_RIGHT, 1}, {SDL_BUTTON_MIDDLE, 2},
      {SDL_BUTTON_X1, 3},   {SDL_BUTTON_X2, 4},    {6, 5}, {7, 6}, {8, 7},
  };
  for (const Row& row : rows) {
    pushMouseButton(row.sdlButton, true);
    pumpEvents();
    DIMOUSESTATE2 s = readMouse(mouse.get());
    for (int b = 0; b < 8; ++b)
      EXPECT_EQ(s.rgbButtons[b], b == row.diButton ? 0x80 : 0)
          << "SDL button " << int(row.sdlButton) << ", DI button " << b;
    // Held buttons survive reads.
    EXPECT_EQ(readMouse(mouse.get()).rgbButtons[row.diButton], 0x80);
    pushMouseButton(row.sdlButton, false);
    pumpEvents();
    EXPECT_EQ(readMouse(mouse.get()).rgbButtons[row.diButton], 0);
  }
  // SDL button 9 has no DirectInput byte, so all eight rgbButtons entries must stay zero.
  pushMouseButton(9, true);  // beyond what DirectInput has
  pumpEvents();
  DIMOUSESTATE2 s = readMouse(mouse.get());
  EXPECT_EQ(std::count(std::begin(s.rgbButtons), std::end(s.rgbButtons), 0), 8);
}

TEST_F(PlatformInputMouse, AbsoluteModeKeepsRunningTotals) {
  // The header gives the struct size, the header size, object 0 and DIPH_DEVICE, so the property
  // applies to the whole device.
  DIPROPDWORD mode{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE},
                   DIPROPAXISMODE_ABS};
  ASSERT_EQ(mouse->SetProperty(DIPROP_AXISMODE, &mode.diph), DI_OK);
  pushMotion(5, 1);
  pumpEvents();
  // In absolute mode a read keeps running totals instead of clearing them: x goes 5, then 5 + 2 =
  // 7, and y goes 1 + 1 = 2.
  EXPECT_EQ(readMouse(mouse.get()).lX, 5);
  pushMotion(2, 1);
  pumpEvents();
  DIMOUSESTATE2 s = readMouse(mouse.get());
  EXPECT_EQ(s.lX, 7);
  EXPECT_EQ(s.lY, 2);
}

// ---- the device protocol ---------------------------------------------------

class PlatformInputDirectInputObject : public ::testing::Test {
 protected:
  // Uses a bare DirectInput object so tests can drive each protocol step themselves; TearDown
  // releases it only if SetUp got that far.
  void SetUp() override {
    void* out = nullptr;
    ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, &out, nullptr),
              DI_OK);
    di = static_cast<IDirectInput8A*>(out);
  }
  void TearDown() override {
    if (di) di->Release();
  }
  IDirectInput8A* di = nullptr;
};

TEST(PlatformInputDirectInputCreate, RefusesOtherVersionsAndInterfaces) {
  // out is preset to a nonzero value so the check below can show that a failed create writes null
  // into it.
  void* out = reinterpret_cast<void*>(1);
  // 0x0700 is a version other than DIRECTINPUT_VERSION, and GUID_SysKeyboard is not an interface
  // id; a null out pointer is refused too.
  EXPECT_TRUE(FAILED(DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8A, &out, nullptr)));
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(FAILED(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, GUID_SysKeyboard, &out,
                                        nullptr)));
  EXPECT_TRUE(FAILED(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                        nullptr, nullptr)));
}

TEST_F(PlatformInputDirectInputObject, ReadsNeedTheRightFormatAndAnAcquiredDevice) {
  IDirectInputDevice8A* keyboard = nullptr;
  ASSERT_EQ(di->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
  uint8_t buffer[256];

  // Acquire fails before SetDataFormat. After that, the keyboard refuses the mouse format, and it
  // refuses exclusive and non-exclusive together.
  EXPECT_TRUE(FAILED(keyboard->Acquire())) << "no data format yet";
  EXPECT_EQ(keyboard->SetDataFormat(&c_dfDIMouse2), DIERR_INVALIDPARAM);
  ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
  EXPECT_EQ(keyboard->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_EXCLUSIVE |
                                                       DISCL_BACKGROUND),
            DIERR_INVALIDPARAM);
  EXPECT_EQ(keyboard->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);

  pushKey(SDL_SCANCODE_Q, true);
  pumpEvents();
  // The buffer is filled with 0xFF so the next check can show that an unacquired read zero-fills
  // it; 0x10 is the code of Q.
  std::memset(buffer, 0xFF, sizeof(buffer));
  EXPECT_EQ(keyboard->GetDeviceState(256, buffer), DIERR_NOTACQUIRED);
  EXPECT_EQ(buffer[0x10], 0) << "a failed read must not leave stale keys";
  EXPECT_EQ(keyboard->Poll(), DIERR_NOTACQUIRED);

  ASSERT_EQ(keyboard->Acquire(), DI_OK);
  EXPECT_TRUE(SUCCEEDED(keyboard->Poll()));
  // 128 bytes is not the keyboard format's 256, so the read is refused.
  EXPECT_EQ(keyboard->GetDeviceState(128, buffer), DIERR_INVALIDPARAM);
  EXPECT_EQ(keyboard->GetDeviceState(256, buffer), DI_OK);
  EXPECT_EQ(buffer[0x10], 0x80);

  EXPECT_EQ(keyboard->Unacquire(), DI_OK);
  EXPECT_EQ(keyboard->GetDeviceState(256, buffer), DIERR_NOTACQUIRED);
  pushKey(SDL_SCANCODE_Q, false);
  pumpEvents();
  keyboard->Release();
}

// A lost device answers DIERR_INPUTLOST to Poll, reads and Acquire until an
// Acquire gets it back; the engine bounds its retries on that.
TEST_F(PlatformInputDirectInputObject, LostDeviceRecoversThroughAcquire) {
  AcquiredDevice keyboard(GUID_SysKeyboard, c_dfDIKeyboard);
  ASSERT_NE(keyboard.get(), nullptr);
  pushKey(SDL_SCANCODE_W, true);
  pumpEvents();

  // The last argument is how many Acquire calls answer DIERR_INPUTLOST, as the three failing tries
  // and AcquiresLeft reaching 0 show.
  platform::seams::InputDeviceLost lostKeyboard(platform::seams::InputDevice::Keyboard, 0, 3);
  uint8_t buffer[256];
  std::memset(buffer, 0xFF, sizeof(buffer));
  EXPECT_EQ(keyboard->GetDeviceState(256, buffer), DIERR_INPUTLOST);
  EXPECT_EQ(countDown(std::to_array(buffer)), 0) << "a lost device reads released";
  EXPECT_EQ(keyboard->Poll(), DIERR_NOTACQUIRED) << "losing it unacquired it";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(keyboard->Acquire(), DIERR_INPUTLOST) << "try " << i;
  EXPECT_EQ(lostKeyboard.AcquiresLeft(), 0);
  // The fourth Acquire succeeds, and the W that was held before the loss reads down at 0x11.
  EXPECT_EQ(keyboard->Acquire(), DI_OK);
  EXPECT_TRUE(SUCCEEDED(keyboard->Poll()));
  EXPECT_EQ(keyboard->GetDeviceState(256, buffer), DI_OK);
  EXPECT_EQ(buffer[0x11], 0x80);

  // The mouse is held separately.
  platform::seams::InputDeviceLost lostMouse(platform::seams::InputDevice::Mouse, 0, 1);
  // Losses are kept per device, so the lost mouse does not affect the keyboard.
  EXPECT_TRUE(SUCCEEDED(keyboard->Poll()));
  AcquiredDevice mouse(GUID_SysMouse, c_dfDIMouse2);
  // AcquiredDevice releases its device and leaves get() null when Acquire fails. That single
  // failure is then used up, so the second attempt succeeds.
  EXPECT_EQ(mouse.get(), nullptr) << "its first Acquire must fail";
  EXPECT_EQ(lostMouse.AcquiresLeft(), 0);
  AcquiredDevice mouse2(GUID_SysMouse, c_dfDIMouse2);
  EXPECT_NE(mouse2.get(), nullptr);

  pushKey(SDL_SCANCODE_W, false);
  pumpEvents();
}

TEST_F(PlatformInputDirectInputObject, PropertiesBelongToTheirDevices) {
  IDirectInputDevice8A* keyboard = nullptr;
  IDirectInputDevice8A* mouse = nullptr;
  ASSERT_EQ(di->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
  ASSERT_EQ(di->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
  DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, -1000, 1000};
  // The keyboard has no range property to set, while the mouse accepts an axis mode.
  EXPECT_TRUE(FAILED(keyboard->SetProperty(DIPROP_RANGE, &range.diph)));
  DIPROPDWORD mode{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE},
                   DIPROPAXISMODE_REL};
  EXPECT_EQ(mouse->SetProperty(DIPROP_AXISMODE, &mode.diph), DI_OK);
  // A dwSize other than sizeof(DIPROPDWORD) is refused, and so is a null header.
  mode.diph.dwSize = 24;
  EXPECT_EQ(mouse->SetProperty(DIPROP_AXISMODE, &mode.diph), DIERR_INVALIDPARAM);
  EXPECT_TRUE(FAILED(mouse->SetProperty(DIPROP_AXISMODE, nullptr)));
  keyboard->Release();
  mouse->Release();
}

}  // namespace
