// Joypads over SDL virtual joysticks: enumeration order, axis scaling,
// buttons, and a pad that goes away.

#include "platform/input/DirectInput.h"
#include "tests/input/SdlTestEnvironment.h"
#include "tests/input/VirtualJoypad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace platform::input;
using namespace testsupport;

namespace {

// EnumDevices callback: appends each reported instance GUID to the vector passed as `ref`, in the
// order reported, and keeps going so every attached game controller is collected.
int collectInstance(const DIDEVICEINSTANCEA* instance, void* ref) {
  static_cast<std::vector<GUID>*>(ref)->push_back(instance->guidInstance);
  return DIENUM_CONTINUE;
}

// Carries the device being set up into setAxisRange through the callback's void pointer; `axes`
// counts the ranges that were set successfully.
struct AxisSetup {
  IDirectInputDevice8A* device;
  int axes = 0;
};

// What the engine does for each axis: the range -1000..1000 by id.
int setAxisRange(const DIDEVICEOBJECTINSTANCEA* object, void* ref) {
  auto* setup = static_cast<AxisSetup*>(ref);
  // The header names the axis by the enumerated object's `dwType` with DIPH_BYID; its two size
  // fields must describe DIPROPRANGE and DIPROPHEADER.
  DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), object->dwType, DIPH_BYID},
                    -1000, 1000};
  // Stops the enumeration at the first refused range, so `axes` counts only the axes set before
  // the failure.
  if (FAILED(setup->device->SetProperty(DIPROP_RANGE, &range.diph))) return DIENUM_STOP;
  ++setup->axes;
  return DIENUM_CONTINUE;
}

class PlatformInputJoypads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Joysticks already present come first in `found`, so our pads sit at `before` and `before +
    // 1`.
    before = SDL_NumJoysticks();
    pads.push_back(std::make_unique<VirtualJoypad>(2, 4));
    pads.push_back(std::make_unique<VirtualJoypad>(6, 20, 1));
    for (auto& pad : pads) ASSERT_TRUE(pad->isAttached()) << SDL_GetError();
    void* out = nullptr;
    ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, &out, nullptr),
              DI_OK);
    di = static_cast<IDirectInput8A*>(out);
    ASSERT_EQ(di->EnumDevices(DI8DEVCLASS_GAMECTRL, collectInstance, &found, DIEDFL_ATTACHEDONLY),
              DI_OK);
  }
  void TearDown() override {
    // Releases every device that open() kept, then the DirectInput object.
    for (IDirectInputDevice8A* d : devices) d->Release();
    if (di) di->Release();
  }

  // Creates, formats and acquires the device of our pad `pad`; with
  // `engineRanges` its axes get -1000..1000 as the engine sets them.
  IDirectInputDevice8A* open(size_t pad, bool engineRanges = true) {
    IDirectInputDevice8A* d = nullptr;
    // at() throws instead of reading past `found` if enumeration missed our pad.
    EXPECT_EQ(di->CreateDevice(found.at(before + pad), &d, nullptr), DI_OK);
    if (!d) return nullptr;
    // Kept before the later expectations run, so TearDown releases it even when they fail.
    devices.push_back(d);
    EXPECT_EQ(d->SetDataFormat(&c_dfDIJoystick2), DI_OK);
    EXPECT_EQ(d->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
    if (engineRanges) {
      AxisSetup setup{d};
      EXPECT_EQ(d->EnumObjects(setAxisRange, &setup, DIDFT_AXIS), DI_OK);
    }
    EXPECT_EQ(d->Acquire(), DI_OK);
    return d;
  }

  static DIJOYSTATE2 read(IDirectInputDevice8A* d, HRESULT expected = DI_OK) {
    DIJOYSTATE2 s;
    // Filling with 0x7F makes any field GetDeviceState leaves unwritten show up, e.g. an untouched
    // lZ would read 0x7F7F7F7F instead of 0.
    std::memset(&s, 0x7F, sizeof(s));
    EXPECT_EQ(d->Poll(), expected);
    EXPECT_EQ(d->GetDeviceState(sizeof(s), &s), expected);
    return s;
  }

  int before = 0;
  std::vector<std::unique_ptr<VirtualJoypad>> pads;
  IDirectInput8A* di = nullptr;
  std::vector<GUID> found;
  std::vector<IDirectInputDevice8A*> devices;
};

TEST_F(PlatformInputJoypads, AreEnumeratedInAttachOrder) {
  // Exactly our two pads must have been added to what was already attached.
  ASSERT_EQ(found.size(), size_t(before + 2));
  EXPECT_EQ(found[before].instance, pads[0]->instanceId());
  EXPECT_EQ(found[before + 1].instance, pads[1]->instanceId());
  EXPECT_NE(found[before], found[before + 1]);
}

TEST_F(PlatformInputJoypads, EnumObjectsReportsEachAxisAndHonoursStop) {
  IDirectInputDevice8A* d = open(1, false);
  ASSERT_NE(d, nullptr);
  AxisSetup setup{d};
  EXPECT_EQ(d->EnumObjects(setAxisRange, &setup, DIDFT_AXIS), DI_OK);
  // Pad 1 has six axes, and each of them must reach the callback once.
  EXPECT_EQ(setup.axes, 6);
  int seen = 0;
  auto stopAtFirst = [](const DIDEVICEOBJECTINSTANCEA*, void* ref) {
    ++*static_cast<int*>(ref);
    return DIENUM_STOP;
  };
  // The callback stops after one call, yet EnumObjects itself still reports success.
  EXPECT_EQ(d->EnumObjects(stopAtFirst, &seen, DIDFT_AXIS), DI_OK);
  EXPECT_EQ(seen, 1);
}

// The engine's dead zone compares the scaled value strictly, so both ends
// and the centre must land exactly.
TEST_F(PlatformInputJoypads, AxesScaleLinearlyOntoTheRange) {
  IDirectInputDevice8A* d = open(0);
  ASSERT_NE(d, nullptr);
  struct Row {
    Sint16 raw;
    int32_t scaled;
  };
  // Worked examples: 16384 gives 500, -9830 gives -300, -9864 gives -301, and a raw value of 1 or
  // -1 gives 0.
  const Row rows[] = {
      {-32768, -1000}, {32767, 1000}, {0, 0}, {-1, 0}, {1, 0},
      {16384, 500},    {-16384, -500}, {-9830, -300}, {-9864, -301},
  };
  for (const Row& row : rows) {
    pads[0]->setAxis(0, row.raw);
    // -32768 cannot be negated in a Sint16, so Y gets 32767 for that row, which scales to 1000 as
    // checked below.
    pads[0]->setAxis(1, Sint16(row.raw == -32768 ? 32767 : -row.raw));
    DIJOYSTATE2 s = read(d);
    EXPECT_EQ(s.lX, row.scaled) << "raw " << row.raw;
    EXPECT_EQ(s.lY, row.raw == -32768 ? 1000 : -row.scaled) << "raw " << -row.raw;
    EXPECT_EQ(s.lZ, 0) << "an axis the pad lacks reads 0";
  }
}

TEST_F(PlatformInputJoypads, RangesAreSetPerAxis) {
  IDirectInputDevice8A* d = open(1, false);
  ASSERT_NE(d, nullptr);
  DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER),
                     DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(2), DIPH_BYID},
                    -100, 100};
  // The range properties are set between Unacquire and Acquire.
  ASSERT_EQ(d->Unacquire(), DI_OK);
  ASSERT_EQ(d->SetProperty(DIPROP_RANGE, &range.diph), DI_OK);
  // Instances 0 to 5 exist, so instance 6 is refused.
  range.diph.dwObj = DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(6);  // the pad has six
  EXPECT_TRUE(FAILED(d->SetProperty(DIPROP_RANGE, &range.diph)));
  range.diph.dwObj = DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(3);
  range.lMin = range.lMax = 5;
  // A range whose minimum equals its maximum is rejected as an invalid parameter.
  EXPECT_EQ(d->SetProperty(DIPROP_RANGE, &range.diph), DIERR_INVALIDPARAM);
  ASSERT_EQ(d->Acquire(), DI_OK);

  pads[1]->setAxis(0, 32767);
  pads[1]->setAxis(2, 32767);
  pads[1]->setAxis(5, -32768);
  DIJOYSTATE2 s = read(d);
  // Axis 0 kept the default range, axis 2 has -100..100, and axis 5 (lRz) sits at the low end of
  // the default range.
  EXPECT_EQ(s.lX, 65535) << "DirectInput's default range is 0..65535";
  EXPECT_EQ(s.lZ, 100);
  EXPECT_EQ(s.lRz, 0);
  EXPECT_EQ(s.rgdwPOV[0], 0xFFFFFFFFu) << "hats are not mapped: centred";
}

TEST_F(PlatformInputJoypads, ButtonsReadTheirOwnPad) {
  IDirectInputDevice8A* first = open(0);
  IDirectInputDevice8A* second = open(1);
  ASSERT_TRUE(first && second);
  // Presses on one pad must appear only in that pad's device state; 0x80 marks a pressed button.
  pads[1]->setButton(0, true);
  pads[1]->setButton(19, true);
  pads[0]->setButton(3, true);
  DIJOYSTATE2 s = read(second);
  for (int b = 0; b < 128; ++b)
    EXPECT_EQ(s.rgbButtons[b], (b == 0 || b == 19) ? 0x80 : 0) << "button " << b;
  s = read(first);
  for (int b = 0; b < 128; ++b) EXPECT_EQ(s.rgbButtons[b], b == 3 ? 0x80 : 0) << "button " << b;

  pads[1]->setButton(19, false);
  // Releasing a button clears it on the next read.
  EXPECT_EQ(read(second).rgbButtons[19], 0);
}

// An unplugged pad reads released and cannot be acquired again, so the
// engine's Acquire loop ends at once.
TEST_F(PlatformInputJoypads, AnUnpluggedPadReadsLostAndReleased) {
  IDirectInputDevice8A* d = open(0);
  ASSERT_NE(d, nullptr);
  pads[0]->setButton(1, true);
  pads[0]->setAxis(0, 32767);
  ASSERT_EQ(read(d).rgbButtons[1], 0x80);

  pads[0]->detach();
  DIJOYSTATE2 s;
  // Prefilled so the checks below show that the failed read still writes released buttons and a
  // zero axis.
  std::memset(&s, 0x7F, sizeof(s));
  EXPECT_EQ(d->Poll(), DIERR_INPUTLOST);
  EXPECT_EQ(d->Acquire(), DIERR_UNPLUGGED);
  EXPECT_TRUE(FAILED(d->GetDeviceState(sizeof(s), &s)));
  EXPECT_EQ(s.rgbButtons[1], 0);
  EXPECT_EQ(s.lX, 0);

  // A pad plugged in now is not the lost one's replacement.
  VirtualJoypad late(2, 2);
  ASSERT_TRUE(late.isAttached());
  late.setButton(1, true);
  EXPECT_EQ(d->Acquire(), DIERR_UNPLUGGED);
}

TEST_F(PlatformInputJoypads, AGoneOrUnknownPadCannotBeCreated) {
  // A non-null value set beforehand, so the next check proves a failed CreateDevice writes null.
  IDirectInputDevice8A* d = reinterpret_cast<IDirectInputDevice8A*>(1);
  EXPECT_EQ(di->CreateDevice(GUID{GUID::Kind::Joypad, -5}, &d, nullptr), DIERR_DEVICENOTREG);
  EXPECT_EQ(d, nullptr);
  // The GUID is copied before the pad goes away; CreateDevice must then refuse it like an unknown
  // one.
  const GUID gone = found.at(before);
  pads[0]->detach();
  EXPECT_EQ(di->CreateDevice(gone, &d, nullptr), DIERR_DEVICENOTREG);
}

}  // namespace
