// A worker thread with an exit code and bounded waits, shaped like a
// Windows thread handle: closing the handle of a running thread leaves the
// thread running on its own. One owner thread drives a Thread object.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

namespace platform {

class Thread {
 public:
  using Proc = unsigned (*)(void* arg);

  Thread() = default;
  ~Thread() { Close(); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts proc(arg) at once. False when no thread could be created.
  bool Start(Proc proc, void* arg);

  // Waits up to ms milliseconds (on the platform clock); true once ended.
  bool Wait(uint32_t ms);

  bool IsStarted() const { return m_state != nullptr; }
  bool HasEnded() const;
  // The procedure's result; false while the thread runs (or never ran).
  bool GetExitCode(unsigned* code) const;
  uint32_t GetId() const { return m_id; }

  // Releases the handle: joins an ended thread, detaches a running one.
  void Close();

 private:
  struct State;
  std::shared_ptr<State> m_state;  // shared with the thread itself
  std::thread m_thread;
  uint32_t m_id = 0;
};

}  // namespace platform
