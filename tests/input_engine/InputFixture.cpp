/*
 * Builds the shared world of the Input tests: a global environment, registered at static
 * initialisation, selects SDL's offscreen and dummy drivers unless they are already set, starts
 * events and joysticks, makes one engine Window that is never deleted, and attaches it to the
 * input layer. Pushed events reach Input only when Pump drains SDL's queue, and Input::Update then
 * reads the layer. Each test opens its log in a fresh scratch directory and starts and ends with
 * every key released.
 */
#include "InputFixture.h"

#include <cstdlib>

#include "core/Norvi.h"
#include "core/Window.h"
#include "platform/input/Cursor.h"
#include "platform/input/Events.h"
#include "platform/window.h"
#include "script/util/Random.h"
#include "tests/input/SdlTestEnvironment.h"

namespace inputtest {

namespace {

class WindowEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The last argument 0 keeps a driver that the environment has already chosen.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS | SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    // The engine's window, which stays for the process as it does in norvi.
    static Window* const window = new Window();
    ASSERT_TRUE(window->Create());
    platform::input::attachWindow(MainSdlWindow());
  }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

}  // namespace

SDL_Window* MainSdlWindow() {
  platform::NativeWindow* handle = Window::GetWindowHandle();
  return handle ? handle->GetSdlWindow() : nullptr;
}

void SeedingHost::SeedRandom(uint32_t seed) { norvi::util::SeedRandomGenerator(seed); }

void Pump() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) platform::input::handleEvent(e);
  platform::input::pumpCursor();
}

// The input layer's tests push the same events.
void PushKey(SDL_Scancode scancode, bool down) { testsupport::pushKey(scancode, down); }
void PushMouseButton(uint8_t sdlButton, bool down) {
  testsupport::pushMouseButton(sdlButton, down);
}
void PushWheel(float notches) { testsupport::pushWheel(notches); }

void ReleaseEverything() {
  testsupport::pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  Pump();
}

void InputTest::SetUp() {
  dir.emplace("input");
  ASSERT_FALSE(dir->Path().empty());
  Norvi::OpenLog("Log.txt");
  script::SetHost(&host);
  Window::SetActive(1);
  ReleaseEverything();
}

void InputTest::TearDown() {
  DropInput();
  ReleaseEverything();
  platform::input::ClipCursor(nullptr);
  script::SetHost(nullptr);
  dir.reset();
}

Input& InputTest::MakeInput(bool initialize) {
  DropInput();
  input = std::make_unique<Input>();
  if (initialize) {
    EXPECT_TRUE(input->Initialize());
  }
  // Motion and wheel left over from earlier tests are read away.
  Frame();
  return *input;
}

void InputTest::DropInput() { input.reset(); }

void InputTest::Frame() {
  Pump();
  input->Update();
}

// The mark is a byte offset into the log, so LogSinceMark returns only what was written after it;
// this assumes the log only grows.
void InputTest::MarkLog() { logMark = ReadFile("Log.txt").size(); }

std::string InputTest::LogSinceMark() const { return ReadFile("Log.txt").substr(logMark); }

}  // namespace inputtest
