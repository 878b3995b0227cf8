// Keyboard, mouse and joypads behind 33 virtual keys. For now: what the
// engine spine calls, with the banner lines.
//
// Threads: Initialize on the main thread; the rest on the game thread
// under the global critical section, except ReleaseCursorClipping, which
// shutdown also calls.
#pragma once

#include "core/Base.h"

class Input : public Base {
 public:
  static constexpr int kReloadKeyHandle = 32;

  Input() = default;
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  bool Initialize();
  static void Destroy(Input* input) { delete input; }
  void Update();
  void EndSystemPhase() { m_systemPhase = false; }
  bool IsSystemPhase() const { return m_systemPhase; }
  void SetVirtualKey(int handle, int keyCode, int joypadCode, int targetJoypad, bool usedByReplay);
  // Frames the key has been down (0 when up).
  int GetKey(int handle) const;
  void ReleaseCursorClipping();

 private:
  bool m_systemPhase = true;
};
