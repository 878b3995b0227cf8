/*
 * Reads monotonic milliseconds and sleeps, through the test clock from hooks::GetClock when one is
 * set, otherwise through clock_gettime and nanosleep.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

#include "platform/hooks.h"

namespace platform {

uint32_t GetTime() {
  if (const hooks::Clock* c = hooks::GetClock()) return c->now();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  // Truncation keeps the low 32 bits, so the value wraps about every 49.7 days.
  return uint32_t(ms);
}

void Sleep(uint32_t ms) {
  if (const hooks::Clock* c = hooks::GetClock()) {
    c->sleep(ms);
    return;
  }
  timespec req{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

bool IsClockVirtual() { return hooks::GetClock() != nullptr; }

}  // namespace platform
