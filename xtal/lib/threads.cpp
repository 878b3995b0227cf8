// Thread and Mutex. One environment's VM is not safe to enter from two OS
// threads at once, so a started thread runs its function to completion on
// its own std::thread while the starter waits: scripts get a fresh native
// stack and the documented interface, never a data race. A Mutex therefore
// only counts its holders; its block protocol still pairs lock and unlock.
#include <chrono>
#include <thread>

#include "xtal/lib/parts.h"

namespace xtal {

namespace {

struct ThreadState {
  bool started = false;
  Value result = Value::undefined();
};
void trace_thread(void* p, Context& cx) { cx.mark_value(static_cast<ThreadState*>(p)->result); }
const HolderOps kThreadOps{&destroy_holder<ThreadState>, &trace_thread, sizeof(ThreadState)};

struct MutexState {
  int32_t depth = 0;
};
const HolderOps kMutexOps{&destroy_holder<MutexState>, nullptr, sizeof(MutexState)};

#define N(name) void name(CallInfo& ci)
#define CX (ci.ctx)

ClassObj* named_class(Context& cx, const char* n) {
  Member* m = cx.find_own(cx.builtin, cx.intern(n));
  return m ? as<ClassObj>(m->value) : cx.cls.Any;
}

N(thread_new) {
  Value v;
  new_holder<ThreadState>(CX, named_class(CX, "Thread"), &kThreadOps, &v);
  ci.result = v;
}
N(thread_start) {
  ThreadState* t = holder_of<ThreadState>(ci.self, &kThreadOps);
  if (!t) return;
  if (t->started) {
    CX.raise(CX.make_exception(CX.cls.RuntimeError, "thread already started"));
    return;
  }
  t->started = true;
  Value f = ci.arg(0);
  Value r = Value::undefined();
  Context& cx = CX;
  std::thread worker([&] { r = cx.call(f, Value::undefined(), ci.args + 1, ci.nargs ? ci.nargs - 1 : 0); });
  worker.join();
  if (CX.has_error()) return;
  t->result = r;
  CX.barrier(ci.self.o(), r);
  ci.result = ci.self;
}
N(thread_join) {
  if (ThreadState* t = holder_of<ThreadState>(ci.self, &kThreadOps)) ci.result = t->result;
}
N(thread_yield) {
  (void)ci;
  std::this_thread::yield();
}
N(thread_sleep) {
  Value s = ci.arg(0);
  if (!check_arg(ci, 1, CX.cls.Float)) return;
  float secs = s.num();
  if (secs > 0) std::this_thread::sleep_for(std::chrono::microseconds((long long)(secs * 1e6f)));
}

N(mutex_new) {
  Value v;
  new_holder<MutexState>(CX, named_class(CX, "Mutex"), &kMutexOps, &v);
  ci.result = v;
}
N(mutex_lock) {
  if (MutexState* m = holder_of<MutexState>(ci.self, &kMutexOps)) ++m->depth;
}
N(mutex_unlock) {
  MutexState* m = holder_of<MutexState>(ci.self, &kMutexOps);
  if (m && m->depth > 0) --m->depth;
}
N(mutex_locked) {
  MutexState* m = holder_of<MutexState>(ci.self, &kMutexOps);
  ci.result = Value::boolean(m && m->depth > 0);
}
// m{ ... } holds the lock during the block.
N(mutex_block_first) {
  mutex_lock(ci);
  ci.result = values(CX, {ci.self, ci.self});
}
N(mutex_block_next) {
  mutex_unlock(ci);
  ci.result = Value::null();
}

#undef N
#undef CX
}  // namespace

void init_threads(Context& cx) {
  ClassObj* t = def_class(cx, "Thread", nullptr);
  t->ctor = Value::object(cx.new_native(cx.intern("Thread"), thread_new, 0, 0));
  def_method(cx, t, "start", thread_start, 1, -1);
  def_method(cx, t, "join", thread_join, 0, 0);
  def_method(cx, t, "yield", thread_yield, 0, 0);
  def_method(cx, t, "sleep", thread_sleep, 1, 1);
  ClassObj* m = def_class(cx, "Mutex", nullptr);
  m->ctor = Value::object(cx.new_native(cx.intern("Mutex"), mutex_new, 0, 0));
  def_method(cx, m, "lock", mutex_lock, 0, 0);
  def_method(cx, m, "unlock", mutex_unlock, 0, 0);
  def_method(cx, m, "is_locked", mutex_locked, 0, 0);
  def_method(cx, m, "block_first", mutex_block_first, 0, 0);
  def_method(cx, m, "block_next", mutex_block_next, 0, 0);
  def_method(cx, m, "block_break", mutex_block_next, 0, 0);
}

}  // namespace xtal
