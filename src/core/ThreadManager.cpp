/*
 * Keeps a growing table of worker-thread slots, each owning a platform thread handle and an atomic
 * stop flag, and hands out slot indices that every other call takes. Lookups go through Slot,
 * which holds the table mutex only for the bounds check and pointer fetch; each slot is a separate
 * heap object, so it stays put when the vector grows. A release sets the stop flag, waits a
 * bounded time, and counts a thread that did not end as abandoned before dropping its handle.
 * Shutdown releases everything once, and Destroy deletes the manager only when nothing was
 * abandoned.
 */
#include "core/ThreadManager.h"

#include "core/Norvi.h"
#include "platform/clock.h"

ThreadManager::~ThreadManager() {
  // Destroy has already run Shutdown and set m_shutDown, so the destructor does not release a
  // second time.
  if (!m_shutDown) Shutdown();
}

int ThreadManager::Shutdown() {
  m_shutDown = true;
  Norvi::Log("[Thread]\n");
  ReleaseAllThread();
  Norvi::Log("スレッドを解放\n");
  // The count covers every release over the manager's life, not only the ones made by this call.
  return m_abandoned.load();
}

int ThreadManager::Destroy(ThreadManager* manager) {
  if (!manager) return 0;
  const int abandoned = manager->Shutdown();
  // A thread given up on may still read its stop flag: then the table
  // stays allocated for the rest of the process.
  if (abandoned == 0) delete manager;
  return abandoned;
}

bool ThreadManager::Initialize() {
  Norvi::Log("[Thread]\n");
  return true;
}

NRV_THREADDATA* ThreadManager::Slot(int index) const {
  std::lock_guard<std::mutex> lock(m_tableMutex);
  // Negative and past-the-end indices give null, which every caller treats as no slot.
  if (index < 0 || size_t(index) >= m_slots.size()) return nullptr;
  return m_slots[size_t(index)].get();
}

int ThreadManager::CreateThread(platform::Thread::Proc proc, void* arg) {
  NRV_THREADDATA* slot = nullptr;
  int index = -1;
  {
    std::lock_guard<std::mutex> lock(m_tableMutex);
    for (size_t i = 0; i < m_slots.size(); ++i) {
      // A slot with a null handle is free and reused before the table grows: with slots 0 and 2
      // live and 1 released, the next thread gets index 1.
      if (!m_slots[i]->handle) {
        slot = m_slots[i].get();
        index = int(i);
        break;
      }
    }
    if (!slot) {
      m_slots.push_back(std::make_unique<NRV_THREADDATA>());
      slot = m_slots.back().get();
      index = int(m_slots.size() - 1);
    }
  }
  // Cleared before the start so that a reused slot does not hand its new thread the previous
  // thread's stop request.
  slot->stopFlag.store(0);
  auto thread = std::make_unique<platform::Thread>();
  // On a failed start the slot keeps a null handle and stays free; a slot appended for this call
  // remains in the table.
  if (!thread->Start(proc, arg)) return -1;
  slot->threadId = thread->GetId();
  slot->handle = std::move(thread);
  return index;
}

void ThreadManager::ReleaseThread(int index) {
  NRV_THREADDATA* slot = Slot(index);
  if (!slot || !slot->handle) {
    Norvi::Log("#存在しないスレッドを解放しようとしました\n");
    return;
  }
  slot->stopFlag.store(1);
  // A false Wait means the thread had not ended within kReleaseWaitMs; it is only counted here,
  // never stopped.
  if (!slot->handle->Wait(kReleaseWaitMs)) m_abandoned.fetch_add(1);
  slot->handle.reset();  // a thread still running keeps running
}

void ThreadManager::ReleaseAllThread() {
  // The size is read again on each pass under the table lock, and only live slots are released, so
  // free slots log nothing.
  for (size_t i = 0; i < GetSlotCount(); ++i) {
    if (IsSlotLive(int(i))) ReleaseThread(int(i));
  }
}

void ThreadManager::SetStopFlag(int index, int value) {
  if (NRV_THREADDATA* slot = Slot(index)) slot->stopFlag.store(value);
}

int ThreadManager::GetStopFlag(int index) const {
  NRV_THREADDATA* slot = Slot(index);
  // Out-of-range indices read as 0, the same as no stop request.
  return slot ? slot->stopFlag.load() : 0;
}

void ThreadManager::SetStopFlagAll(int value) {
  std::lock_guard<std::mutex> lock(m_tableMutex);
  for (auto& slot : m_slots)
    if (slot->handle) slot->stopFlag.store(value);
}

bool ThreadManager::IsFinished(int index) const {
  NRV_THREADDATA* slot = Slot(index);
  unsigned code = 0;
  // True only for a live slot whose exit code could be read and is 1; a failed GetExitCode or any
  // other code gives false.
  return slot && slot->handle && slot->handle->GetExitCode(&code) && code == 1;
}

void ThreadManager::WaitThread(int index) {
  NRV_THREADDATA* slot = Slot(index);
  if (slot && slot->handle) slot->handle->Wait(kReleaseWaitMs);
}

void ThreadManager::WaitAllThread() {
  // One bound for all of them together, as a single wait on many handles.
  std::vector<platform::Thread*> threads;
  {
    std::lock_guard<std::mutex> lock(m_tableMutex);
    // At most kMaxWaitHandles threads are gathered, and any beyond them are not waited for.
    for (auto& slot : m_slots)
      if (slot->handle && threads.size() < kMaxWaitHandles) threads.push_back(slot->handle.get());
  }
  const uint32_t start = platform::GetTime();
  for (platform::Thread* t : threads) {
    // Each wait gets what is left of the shared bound: if the first thread took 3000 ms, the next
    // may wait at most 2000 ms. Unsigned subtraction keeps the difference right across a wrap of
    // the clock value.
    uint32_t spent = platform::GetTime() - start;
    // The first timeout ends the whole call, so the threads after it are not waited on.
    if (spent >= kReleaseWaitMs || !t->Wait(kReleaseWaitMs - spent)) return;
  }
}

size_t ThreadManager::GetSlotCount() const {
  std::lock_guard<std::mutex> lock(m_tableMutex);
  return m_slots.size();
}

bool ThreadManager::IsSlotLive(int index) const {
  NRV_THREADDATA* slot = Slot(index);
  return slot && slot->handle;
}
