// Every worker thread of the engine, by slot index. Stopping is
// cooperative: a slot's stop flag asks its thread to return, and a release
// waits for it at most 5000 ms, then lets it run on without a slot.
//
// Threads: slots are created and released on the main thread and on the
// game thread; stop flags are read and written by any thread. The table
// has a small mutex of its own so that a slot added by one thread never
// moves a slot another thread is reading.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/thread.h"

struct NRV_THREADDATA {
  std::unique_ptr<platform::Thread> handle;  // null: a free slot
  uint32_t threadId = 0;
  std::atomic<int> stopFlag{0};  // 1 asks the thread to end
};

class ThreadManager {
 public:
  static constexpr uint32_t kReleaseWaitMs = 5000;
  static constexpr size_t kMaxWaitHandles = 64;

  ThreadManager() = default;
  ~ThreadManager();
  ThreadManager(const ThreadManager&) = delete;
  ThreadManager& operator=(const ThreadManager&) = delete;

  bool Initialize();
  // Releases every live thread as the destructor does and deletes the
  // manager, unless a thread was given up on (then the manager is kept, so
  // that thread never reads freed memory). Returns how many were given up.
  static int Destroy(ThreadManager* manager);

  // The slot index, or -1 when no thread was created (nothing is logged).
  int CreateThread(platform::Thread::Proc proc, void* arg);
  void ReleaseThread(int index);
  void ReleaseAllThread();

  // Indices outside the table are ignored (GetStopFlag gives 0).
  void SetStopFlag(int index, int value);
  int GetStopFlag(int index) const;
  void SetStopFlagAll(int value);
  bool IsFinished(int index) const;  // the thread returned 1
  void WaitThread(int index);
  void WaitAllThread();

  size_t GetSlotCount() const;
  bool IsSlotLive(int index) const;
  // Threads given up on after the bounded wait, still running somewhere.
  int GetAbandonedCount() const { return m_abandoned.load(); }

 private:
  int Shutdown();  // the destructor's work: "[Thread]", release all, the last line
  NRV_THREADDATA* Slot(int index) const;

  mutable std::mutex m_tableMutex;
  std::vector<std::unique_ptr<NRV_THREADDATA>> m_slots;  // never shrinks
  std::atomic<int> m_abandoned{0};
  bool m_shutDown = false;
};
