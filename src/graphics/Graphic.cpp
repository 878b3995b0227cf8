#include "graphics/Graphic.h"

#include "core/Norvi.h"
#include "core/Window.h"
#include "platform/clock.h"

Graphic::Graphic() : m_nextFrameTime(platform::GetTime()), m_lastFPSTime(platform::GetTime()) {}

Graphic::~Graphic() {
  Norvi::Log("[Graphic]\n");
  // Written even when there was nothing to release.
  Norvi::Log("Direct3Dデバイスを解放\n");
  Norvi::Log("Direct3Dオブジェクトを解放\n");
}

bool Graphic::Initialize() {
  Norvi::Log("[Graphic]\n");
  const bool windowed = Window::GetWindowMode();
  Norvi::SetCursorVisible(Norvi::GetCursorShowMode() == 0 ||
                          (Norvi::GetCursorShowMode() == 1 && windowed));
  if (platform::NativeWindow* handle = Window::GetWindowHandle()) {
    if (!windowed) handle->SetFullScreen(true);
    handle->Show();
  }
  return true;
}

void Graphic::ChangeScreenMode() {
  const bool windowed = Window::GetWindowMode();
  if (platform::NativeWindow* handle = Window::GetWindowHandle()) handle->SetFullScreen(!windowed);
  Norvi::SetCursorVisible(Norvi::GetCursorShowMode() == 0 ||
                          (Norvi::GetCursorShowMode() == 1 && windowed));
}

void Graphic::WaitNextFrame() {
  // The timer schedule: 17, 17, 16 ms steps, 60 turns a second.
  while (int32_t(platform::GetTime() - m_nextFrameTime) < 0) platform::Sleep(1);
  m_nextFrameTime += 16;
  if (Norvi::GetFrameCount() % 3 != 0) m_nextFrameTime += 1;
}

bool Graphic::BeginFrame() {
  uint32_t now = platform::GetTime();
  if (m_skippingFrame && int32_t(now - (m_nextFrameTime + 17)) >= 0) return false;
  m_fpsElapsed += now - m_lastFPSTime;
  ++m_frameCount;
  if (m_fpsElapsed >= 1000) {
    m_fps = m_frameCount;
    m_frameCount = 0;
    m_fpsElapsed -= 1000;
  }
  m_lastFPSTime = platform::GetTime();
  return true;
}

void Graphic::EndFrame() {}
