#include "InputFixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/Norvi.h"
#include "core/Window.h"
#include "platform/input/Cursor.h"
#include "platform/input/Events.h"
#include "platform/text.h"
#include "platform/window.h"
#include "script/util/Random.h"

namespace inputtest {

namespace {

class WindowEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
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

void PushKey(SDL_Scancode scancode, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = scancode;
  SDL_PushEvent(&e);
}

void PushMouseButton(uint8_t sdlButton, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = sdlButton;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  SDL_PushEvent(&e);
}

void PushWheel(float notches) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.preciseY = notches;
  e.wheel.y = int(notches);
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  SDL_PushEvent(&e);
}

void ReleaseEverything() {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  SDL_PushEvent(&e);
  Pump();
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string LogBytes(const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return platform::ToSjisFromUtf8(crlf);
}

void InputTest::SetUp() {
  char name[] = "/tmp/norvi-input-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  dir = name;
  oldDir = std::filesystem::current_path();
  std::filesystem::current_path(dir);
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
  std::filesystem::current_path(oldDir);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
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

void InputTest::MarkLog() { logMark = ReadFile("Log.txt").size(); }

std::string InputTest::LogSinceMark() const { return ReadFile("Log.txt").substr(logMark); }

}  // namespace inputtest
