/*
 * Brings SDL up once per test binary through a gtest global environment, and defines the header's
 * helpers. AcquiredDevice builds a DirectInput object with one acquired device, and leaves get()
 * null if any step fails. readKeyboard returns the 256-byte keyboard state.
 */
#include "tests/input/SdlTestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace testsupport {

namespace {

class SdlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // CTest sets these; a direct run of the binary stays headless too.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  }
  void TearDown() override { SDL_Quit(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

}  // namespace

using namespace platform::input;

AcquiredDevice::AcquiredDevice(const GUID& guid, const DIDATAFORMAT& format) {
  void* out = nullptr;
  if (DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, &out, nullptr) != DI_OK)
    return;
  m_di = static_cast<IDirectInput8A*>(out);
  if (m_di->CreateDevice(guid, &m_device, nullptr) != DI_OK) return;
  // When a step fails, the device is released and set to null, while m_di stays for the destructor
  // to release.
  if (m_device->SetDataFormat(&format) != DI_OK ||
      m_device->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND) != DI_OK ||
      FAILED(m_device->Acquire())) {
    m_device->Release();
    m_device = nullptr;
  }
}

AcquiredDevice::~AcquiredDevice() {
  if (m_device) m_device->Release();
  if (m_di) m_di->Release();
}

std::array<uint8_t, 256> readKeyboard(IDirectInputDevice8A* keyboard) {
  // The array is zero-filled, so a failed read still returns every key up.
  std::array<uint8_t, 256> state{};
  EXPECT_EQ(keyboard->GetDeviceState(256, state.data()), DI_OK);
  return state;
}

}  // namespace testsupport
