/*
 * Implements the re-entrant lock over a recursive timed mutex, with its owner and depth kept
 * beside it, and the process-wide let-go hook list. Enter and TryEnterFor first try without
 * waiting, and run LetGo only when the lock is busy, before they block.
 */
#include "platform/lock.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <utility>
#include <vector>

namespace platform {

namespace {
struct LetGoHooks {
  std::mutex mutex;
  std::vector<std::pair<void (*)(void*), void*>> hooks;
};
LetGoHooks& letGoHooks() {
  static LetGoHooks h;
  return h;
}
}  // namespace

void AddLetGoHook(void (*hook)(void*), void* arg) {
  LetGoHooks& h = letGoHooks();
  std::lock_guard guard(h.mutex);
  h.hooks.emplace_back(hook, arg);
}

void RemoveLetGoHook(void (*hook)(void*), void* arg) {
  LetGoHooks& h = letGoHooks();
  std::lock_guard guard(h.mutex);
  h.hooks.erase(std::remove(h.hooks.begin(), h.hooks.end(), std::make_pair(hook, arg)), h.hooks.end());
}

void LetGo() {
  // Hooks run under the list's lock, so that what they touch cannot be
  // removed (and destroyed) while they run.
  LetGoHooks& h = letGoHooks();
  std::lock_guard guard(h.mutex);
  for (auto& [hook, arg] : h.hooks) hook(arg);
}

void RecursiveLock::Entered() {
  m_owner.store(std::this_thread::get_id());
  // A holding is counted only on the way in from depth 0: Enter, Enter, Leave, Leave adds 1.
  if (++m_depth == 1) m_holdings.fetch_add(1);
}

void RecursiveLock::Enter() {
  if (!m_mutex.try_lock()) {
    LetGo();
    m_mutex.lock();
  }
  Entered();
}

void RecursiveLock::Leave() {
  assert(IsHeldByCurrentThread() && m_depth > 0);
  // The owner is cleared before the unlock, because after it another thread may already have
  // stored its own id.
  if (--m_depth == 0) m_owner.store(std::thread::id());
  m_mutex.unlock();
}

bool RecursiveLock::TryEnterFor(uint32_t ms) {
  if (!m_mutex.try_lock()) {
    LetGo();
    // The ms wait starts only after LetGo returns.
    if (!m_mutex.try_lock_for(std::chrono::milliseconds(ms))) return false;
  }
  Entered();
  return true;
}

bool RecursiveLock::IsHeldByCurrentThread() const {
  return m_owner.load() == std::this_thread::get_id();
}

int RecursiveLock::Depth() const { return IsHeldByCurrentThread() ? m_depth : 0; }

}  // namespace platform
