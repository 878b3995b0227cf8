/*
 * Stores the test hooks. The clock pointer and the flags are atomics, read without a lock. The
 * message-box policy is a std::function, so a mutex guards it and callers get a copy they can call
 * after the lock is released.
 */
#include "platform/hooks.h"

#include <mutex>

namespace platform::hooks {

namespace {
std::atomic<const Clock*> g_clock{nullptr};
std::mutex g_policyMutex;
MessageBoxPolicy g_policy;
}  // namespace

std::atomic<int> windowInFront{-1};
std::atomic<bool> failWindowCreation{false};
std::atomic<bool> failThreadCreation{false};

void SetClock(const Clock* clock) { g_clock.store(clock); }
const Clock* GetClock() { return g_clock.load(); }

void SetMessageBoxPolicy(MessageBoxPolicy policy) {
  std::lock_guard<std::mutex> lock(g_policyMutex);
  g_policy = std::move(policy);
}

MessageBoxPolicy GetMessageBoxPolicy() {
  std::lock_guard<std::mutex> lock(g_policyMutex);
  return g_policy;
}

}  // namespace platform::hooks
