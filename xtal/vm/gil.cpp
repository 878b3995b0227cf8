// The interpreter lock of script threads. Tickets make hand-overs fair: a
// thread that gives the lock up lines up behind every thread already
// waiting. The running thread's state lives in the Context itself; a
// thread that gives the lock up parks it (cur, run level, native roots,
// pending error) where the collector still sees it.
#include <algorithm>

#include "xtal/vm/context.h"

namespace xtal {

namespace {
// Safe points a thread runs before it hands over to waiting ones.
constexpr int kSlice = 2000;
}  // namespace

void Context::gil_release(ParkedState& s) {
  // The one step that needs memory comes first: if it fails nothing moved.
  parked_.push_back(&s);
  s.cur = cur;
  s.run_level = run_level;
  s.roots.swap(roots);
  roots.clear();
  s.except = except_;
  except_ = Value::undefined();
  s.in_hook = in_hook;
  {
    std::lock_guard<std::mutex> g(gil_mu_);
    ++gil_serving_;
  }
  gil_cv_.notify_all();
}

void Context::gil_acquire(ParkedState& s) {
  {
    std::unique_lock<std::mutex> g(gil_mu_);
    uint64_t ticket = gil_next_++;
    if (gil_serving_ != ticket) {
      ++gil_waiting_;
      attention_.fetch_or(kAttnGil);
      gil_cv_.wait(g, [&] { return gil_serving_ == ticket; });
      if (--gil_waiting_ == 0) attention_.fetch_and((uint8_t)~kAttnGil);
    }
  }
  parked_.erase(std::remove(parked_.begin(), parked_.end(), &s), parked_.end());
  cur = s.cur;
  run_level = s.run_level;
  roots.swap(s.roots);
  s.roots.clear();
  except_ = s.except;
  in_hook = s.in_hook;
  update_hooks();
  gil_slice_ = kSlice;
}

void Context::gil_pause() {
  ParkedState s;
  gil_release(s);
  gil_acquire(s);
}

void Context::gil_exit() {
  roots.clear();
  except_ = Value::undefined();
  cur = &main_thread;
  {
    std::lock_guard<std::mutex> g(gil_mu_);
    ++gil_serving_;
  }
  gil_cv_.notify_all();
}

void Context::safe_point() {
  fresh_ = 0;
  if ((attention_.load(std::memory_order_relaxed) & kAttnGil) && !in_gc_ && --gil_slice_ <= 0) gil_pause();
  if (debt_ > 0 || gc_stress_) gc_paced_step();
}

void Context::stop_threads() {
  if (script_threads.empty()) return;
  // Running threads stop at their next call, loop step or blocking wait:
  // nothing runs any more and every step is over budget.
  shutting_down = true;
  step_budget = 0;
  while (!script_threads.empty()) {
    std::vector<std::unique_ptr<ScriptThread>> all;
    all.swap(script_threads);
    ParkedState s;
    gil_release(s);
    for (auto& t : all)
      if (t->os.joinable()) t->os.join();
    gil_acquire(s);
  }
}

}  // namespace xtal
