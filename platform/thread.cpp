#include "platform/thread.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "platform/clock.h"
#include "platform/hooks.h"
#include "platform/lock.h"

namespace platform {

struct Thread::State {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  unsigned exitCode = 0;
};

namespace {
std::atomic<uint32_t> g_nextId{1};
}

bool Thread::Start(Proc proc, void* arg) {
  Close();
  if (hooks::failThreadCreation.load()) return false;
  auto state = std::make_shared<State>();
  try {
    m_thread = std::thread([state, proc, arg] {
      unsigned code = proc(arg);
      LetGo();
      // SDL keeps per-thread data (its error text, set for instance when a
      // message box fails) for threads it did not start, too, and frees it
      // only when asked: the debug build would report it as a leak.
      SDL_TLSCleanup();
      std::lock_guard<std::mutex> lock(state->mutex);
      state->exitCode = code;
      state->done = true;
      state->ended.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  m_state = std::move(state);
  m_id = g_nextId.fetch_add(1);
  return true;
}

bool Thread::Wait(uint32_t ms) {
  if (!m_state) return true;
  const uint32_t start = GetTime();
  std::unique_lock<std::mutex> lock(m_state->mutex);
  for (;;) {
    if (m_state->done) return true;
    uint32_t spent = GetTime() - start;
    if (spent >= ms) return false;
    if (IsClockVirtual()) {
      // A test clock only moves when someone sleeps: give the thread a
      // moment of real time, then let one virtual millisecond pass.
      m_state->ended.wait_for(lock, std::chrono::microseconds(100));
      if (m_state->done) return true;
      lock.unlock();
      Sleep(1);
      lock.lock();
    } else {
      m_state->ended.wait_for(lock, std::chrono::milliseconds(ms - spent));
    }
  }
}

bool Thread::HasEnded() const {
  if (!m_state) return false;
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->done;
}

bool Thread::GetExitCode(unsigned* code) const {
  if (!m_state) return false;
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (!m_state->done) return false;
  *code = m_state->exitCode;
  return true;
}

void Thread::Close() {
  if (m_thread.joinable()) {
    if (HasEnded())
      m_thread.join();
    else
      m_thread.detach();
  }
  m_state.reset();
  m_id = 0;
}

}  // namespace platform
