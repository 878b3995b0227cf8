// The drawing device and the frame schedule. For now this holds what the
// engine spine calls: initialisation (which shows the window), the
// 60-per-second schedule, the frame's begin and end, the screen-mode
// change, and the banner lines. The device itself comes with the graphics
// layer.
//
// Threads: Initialize and ChangeScreenMode on the main thread (the latter
// under the global critical section); the frame operations on the game
// thread under the same lock.
#pragma once

#include <cstdint>

#include "core/Base.h"

class Graphic : public Base {
 public:
  Graphic();
  ~Graphic();
  Graphic(const Graphic&) = delete;
  Graphic& operator=(const Graphic&) = delete;

  bool Initialize();
  static void Destroy(Graphic* graphic) { delete graphic; }
  void ChangeScreenMode();

  void SetNextFrameTime(uint32_t time) { m_nextFrameTime = time; }
  uint32_t GetNextFrameTime() const { return m_nextFrameTime; }
  void WaitNextFrame();
  bool BeginFrame();
  void EndFrame();
  void SetSkippingFrame(bool skipping) { m_skippingFrame = skipping; }
  int GetFPS() const { return m_fps; }

 private:
  uint32_t m_nextFrameTime;
  bool m_skippingFrame = false;
  int m_fps = 0;
  int m_frameCount = 0;
  uint32_t m_lastFPSTime;
  uint32_t m_fpsElapsed = 0;
};
