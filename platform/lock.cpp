#include "platform/lock.h"

#include <cassert>
#include <chrono>

namespace platform {

void RecursiveLock::Entered() {
  m_owner.store(std::this_thread::get_id());
  if (++m_depth == 1) m_holdings.fetch_add(1);
}

void RecursiveLock::Enter() {
  m_mutex.lock();
  Entered();
}

void RecursiveLock::Leave() {
  assert(IsHeldByCurrentThread() && m_depth > 0);
  if (--m_depth == 0) m_owner.store(std::thread::id());
  m_mutex.unlock();
}

bool RecursiveLock::TryEnterFor(uint32_t ms) {
  if (!m_mutex.try_lock_for(std::chrono::milliseconds(ms))) return false;
  Entered();
  return true;
}

bool RecursiveLock::IsHeldByCurrentThread() const {
  return m_owner.load() == std::this_thread::get_id();
}

int RecursiveLock::Depth() const { return IsHeldByCurrentThread() ? m_depth : 0; }

}  // namespace platform
