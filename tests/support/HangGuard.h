// Ends the test binary with a message when a step has not returned within
// a limit far above its normal time: a step that never returns then fails
// as itself, not as the whole suite's time-out. One guard can watch many
// steps in turn (Step), each with the whole limit (scaled as every test
// limit is).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/TimeLimit.h"

namespace norvitest {

class HangGuard {
 public:
  explicit HangGuard(std::string what, std::chrono::seconds limit = std::chrono::seconds(120))
      : m_what(std::move(what)), m_limit(TimeLimit(limit)), m_deadline(std::chrono::steady_clock::now() + m_limit),
        m_thread([this] { Watch(); }) {}
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_done = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

  // The next step starts: its own name and the whole limit again.
  void Step(std::string what) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_what = std::move(what);
    m_deadline = std::chrono::steady_clock::now() + m_limit;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_done) {
      if (m_wake.wait_until(hold, m_deadline) == std::cv_status::timeout && !m_done &&
          std::chrono::steady_clock::now() >= m_deadline) {
        std::fprintf(stderr, "never returned: %s\n", m_what.c_str());
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
  }

  std::string m_what;
  const std::chrono::milliseconds m_limit;
  std::chrono::steady_clock::time_point m_deadline;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_done = false;
  std::thread m_thread;
};

}  // namespace norvitest
