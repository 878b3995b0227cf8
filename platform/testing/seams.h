// Test-only control of the platform base. Each class installs its seam in
// its constructor and removes it in its destructor; make one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hooks.h"

namespace platform::seams {

// Time that moves only when someone sleeps: Sleep(ms) adds ms at once
// (yielding a moment of real time so other threads run).
class VirtualClock {
 public:
  explicit VirtualClock(uint32_t start = 100000);
  ~VirtualClock();
  uint32_t Now() const;
  void Advance(uint32_t ms);
};

// Answers every message box from a queue of answers (then the default) and
// records what was asked. Texts are recorded as UTF-8.
class MessageBoxes {
 public:
  struct Box {
    std::string text;
    std::string caption;
    MessageBoxButtons buttons;
  };
  explicit MessageBoxes(MessageBoxAnswer defaultAnswer = MessageBoxAnswer::Ok);
  ~MessageBoxes();
  void Queue(MessageBoxAnswer answer);
  std::vector<Box> Shown() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<MessageBoxAnswer> m_answers;
  MessageBoxAnswer m_default;
  std::vector<Box> m_shown;
};

// Says whether the window is in front, whatever SDL thinks.
class WindowInFront {
 public:
  explicit WindowInFront(bool inFront) { hooks::windowInFront.store(inFront ? 1 : 0); }
  ~WindowInFront() { hooks::windowInFront.store(-1); }
  void Set(bool inFront) { hooks::windowInFront.store(inFront ? 1 : 0); }
};

// Makes one kind of creation fail while it lives.
class FailWindowCreation {
 public:
  FailWindowCreation() { hooks::failWindowCreation.store(true); }
  ~FailWindowCreation() { hooks::failWindowCreation.store(false); }
};

class FailThreadCreation {
 public:
  FailThreadCreation() { hooks::failThreadCreation.store(true); }
  ~FailThreadCreation() { hooks::failThreadCreation.store(false); }
};

}  // namespace platform::seams
