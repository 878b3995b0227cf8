// Wall-clock limits inside the tests. Each guards against a hang only and
// lies far above the time its wait takes on a busy machine; all are
// multiplied by NORVI_TEST_TIME_SCALE, a whole number (CTest passes the
// CMake cache value of that name; 1 when unset).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace norvitest {

inline int TimeScale() {
  const char* text = std::getenv("NORVI_TEST_TIME_SCALE");
  const int scale = text ? std::atoi(text) : 1;
  return scale > 0 ? scale : 1;
}

inline std::chrono::milliseconds TimeLimit(std::chrono::milliseconds limit) { return limit * TimeScale(); }

inline uint32_t TimeLimitMs(uint32_t ms) { return ms * uint32_t(TimeScale()); }

// Asks `done` every `step` until it says yes or `limit` (scaled) has passed;
// its last answer.
template <class Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + TimeLimit(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace norvitest
