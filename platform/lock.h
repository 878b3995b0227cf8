// The re-entrant lock that stands in for a Windows critical section: the
// owning thread may enter again and must leave as often. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace platform {

class RecursiveLock {
 public:
  RecursiveLock() = default;
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void Enter();
  void Leave();
  // Waits at most ms milliseconds of real time; false when it was not taken.
  bool TryEnterFor(uint32_t ms);

  bool IsHeldByCurrentThread() const;
  int Depth() const;  // meaningful to the owner only
  // Counts the periods the lock has been held (one more each time a
  // thread takes it while free): the same count means the same holding.
  uint64_t Holdings() const { return m_holdings.load(); }

 private:
  void Entered();

  std::recursive_timed_mutex m_mutex;
  std::atomic<std::thread::id> m_owner{};
  int m_depth = 0;  // written by the owner only
  std::atomic<uint64_t> m_holdings{0};
};

// Something a thread may keep between calls (a GL context left current on
// it between frames) and must give up before it waits for a lock, whose
// holder may be waiting for that very thing, and before it ends. Each hook
// runs on the thread that lets go and gives up what that thread keeps.
void AddLetGoHook(void (*hook)(void*), void* arg);
void RemoveLetGoHook(void (*hook)(void*), void* arg);  // waits for a running hook
void LetGo();

// Scoped hold of a RecursiveLock.
class LockHolder {
 public:
  explicit LockHolder(RecursiveLock& lock) : m_lock(lock) { m_lock.Enter(); }
  ~LockHolder() { m_lock.Leave(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  RecursiveLock& m_lock;
};

}  // namespace platform
