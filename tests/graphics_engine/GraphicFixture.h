// The engine brought up as far as the window and the drawing device, in a
// scratch working directory, with faults and a clock for the device chosen
// per test, and the run log read back as UTF-8.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/Norvi.h"
#include "core/Window.h"
#include "graphics/Graphic.h"
#include "platform/clock.h"
#include "platform/testing/seams.h"
#include "platform/testing/seams_gfx.h"
#include "platform/text.h"
#include "tests/support/Files.h"

namespace gtest_graphic {

using namespace plat::gfx;

// The device's display on the engine's (virtual) clock. Every reading also
// moves it on a little, as a spinning processor would see real time pass.
inline std::uint64_t g_spinNs = 0;
inline std::uint64_t VirtualNowNs() {
  g_spinNs += 20000;
  if (g_spinNs >= 1000000) {  // a whole millisecond spun away
    g_spinNs -= 1000000;
    platform::Sleep(1);
  }
  return std::uint64_t{platform::GetTime()} * 1000000 + g_spinNs;
}
inline void VirtualSleepNs(std::uint64_t ns) {
  platform::Sleep(static_cast<uint32_t>((ns + 999999) / 1000000));
}

using norvitest::ReadLog;
using norvitest::ScratchDir;

// The log from the first line that starts with `from`.
inline std::string LogFrom(const std::string& from) {
  std::string log = ReadLog();
  std::size_t at = log.find(from);
  return at == std::string::npos ? std::string() : log.substr(at);
}

class GraphicTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  platform::seams::MessageBoxes boxes;
  std::optional<platform::seams::VirtualClock> clock;
  // Faults and clock of every Direct3D object the engine makes.
  platform::seams::GfxFaults faults;
  Graphic* graphic = nullptr;

  // Before Norvi starts: the virtual clock must be in place when the
  // engine's Graphic reads the time at construction.
  void UseVirtualClock() {
    clock.emplace();
    g_spinNs = 0;
    faults->nowNs = VirtualNowNs;
    faults->sleepNs = VirtualSleepNs;
  }

  void Start(int clientWidth = 64, int clientHeight = 48) {
    Norvi::Initialize();
    Window::SetWindowMode(true);
    Norvi::GetWindow()->SetClientSize(clientWidth, clientHeight);
    ASSERT_TRUE(Norvi::GetWindow()->Create());
    graphic = Norvi::GetGraphic();
  }

  void TearDown() override {
    if (graphic) Norvi::Release();
    Window::SetWindowMode(true);
  }

  Device* device() { return graphic->GetDevice(); }

  std::vector<std::uint32_t> Pixels() {
    std::vector<std::uint32_t> out;
    EXPECT_EQ(device()->readPixels(graphic->GetBackBuffer(), out), D3D_OK);
    return out;
  }
  std::uint32_t Pixel(const std::vector<std::uint32_t>& p, int x, int y) {
    return p[static_cast<std::size_t>(y) * graphic->GetBackBufferWidth() + x];
  }
  // References to the back buffer besides the engine's own.
  unsigned BackBufferReferences() {
    Surface* bb = graphic->GetBackBuffer();
    if (!bb) return 0;
    unsigned n = bb->AddRef();
    bb->Release();
    return n - 1;
  }
  SDL_Window* Sdl() { return Window::GetWindowHandle()->GetSdlWindow(); }
};

}  // namespace gtest_graphic
