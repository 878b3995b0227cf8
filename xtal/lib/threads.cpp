// Thread and Mutex. A started Thread runs its function on its own OS thread;
// one interpreter lock lets one thread at a time run scripts, handed over at
// safe points (calls and loop steps, where the collector may run as well)
// and in every blocking call: join, sleep, yield and a Mutex wait.
#include <chrono>
#include <system_error>
#include <thread>

#include "xtal/lib/parts.h"

namespace xtal {

namespace {

struct ThreadState {
  ScriptThread* running = nullptr;  // owned by the Context until joined
  bool started = false;
  Value result = Value::undefined();
  Value error = Value::undefined();
};
void trace_thread(void* p, Context& cx) {
  cx.mark_value(static_cast<ThreadState*>(p)->result);
  cx.mark_value(static_cast<ThreadState*>(p)->error);
}
const HolderOps kThreadOps{&destroy_holder<ThreadState>, &trace_thread, sizeof(ThreadState)};

struct MutexState {
  const void* owner = nullptr;  // the VM stack of the holding thread's base
  int32_t depth = 0;
};
const HolderOps kMutexOps{&destroy_holder<MutexState>, nullptr, sizeof(MutexState)};

#define N(name) void name(CallInfo& ci)
#define CX (ci.ctx)

ClassObj* named_class(Context& cx, const char* n) {
  Member* m = cx.find_own(cx.builtin, cx.intern(n));
  return m ? as<ClassObj>(m->value) : cx.cls.Any;
}

// Which script thread is running: the base of its chain of VM stacks.
const void* running_thread(Context& cx) {
  Thread* t = cx.cur;
  while (t->resumer) t = t->resumer;
  return t;
}

void worker_main(Context* cx, ScriptThread* st) {
  ParkedState s;
  s.cur = &st->vm;
  cx->gil_acquire(s);
  Array* a = as<Array>(st->args);
  st->result = cx->call(st->fn, Value::undefined(), a->items, a->size);
  if (cx->has_error()) st->error = cx->take_error();
  cx->gil_exit();
}

N(thread_new) {
  Value v;
  new_holder<ThreadState>(CX, named_class(CX, "Thread"), &kThreadOps, &v);
  ci.result = v;
}
N(thread_start) {
  ThreadState* t = holder_of<ThreadState>(ci.self, &kThreadOps);
  if (!t) return;
  if (t->started || CX.shutting_down) {
    CX.raise(CX.make_exception(CX.cls.RuntimeError, t->started ? "thread already started" : "environment is shutting down"));
    return;
  }
  t->started = true;
  auto st = std::make_unique<ScriptThread>();
  st->self = ci.self;
  st->fn = ci.arg(0);
  Array* args = CX.new_array();
  st->args = Value::object(args);
  for (uint32_t i = 1; i < ci.nargs; ++i) array_push(CX, args, ci.args[i]);
  // Room in the list first: a started thread must never be dropped.
  auto& all = CX.script_threads;
  if (all.size() == all.capacity()) all.reserve(all.size() < 4 ? 4 : all.size() * 2);
  ScriptThread* raw = st.get();
  try {
    raw->os = std::thread(worker_main, &CX, raw);
  } catch (const std::system_error&) {
    CX.raise(CX.make_exception(CX.cls.RuntimeError, "no thread could be started"));
    return;
  }
  t->running = raw;
  CX.script_threads.push_back(std::move(st));
  ci.result = ci.self;
}
// Waits for the thread to end; its result, or its error raised here.
N(thread_join) {
  ThreadState* t = holder_of<ThreadState>(ci.self, &kThreadOps);
  if (!t) return;
  if (ScriptThread* st = t->running) {
    if (running_thread(CX) == &st->vm) {
      CX.raise(CX.make_exception(CX.cls.RuntimeError, "a thread cannot join itself"));
      return;
    }
    ParkedState s;
    CX.gil_release(s);
    st->os.join();
    CX.gil_acquire(s);
    t->result = st->result;
    t->error = st->error;
    CX.barrier(ci.self.o(), t->result);
    CX.barrier(ci.self.o(), t->error);
    t->running = nullptr;
    auto& all = CX.script_threads;
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].get() == st) {
        all.erase(all.begin() + (long)i);
        break;
      }
  }
  if (!t->error.is_undefined()) CX.raise(t->error);
  else ci.result = t->result;
}
N(thread_yield) {
  (void)ci;
  CX.gil_pause();
}
N(thread_sleep) {
  float secs = ci.arg(0).num();
  ParkedState p;
  CX.gil_release(p);
  if (secs > 0) std::this_thread::sleep_for(std::chrono::microseconds((long long)(secs * 1e6f)));
  CX.gil_acquire(p);
}

N(mutex_new) {
  Value v;
  new_holder<MutexState>(CX, named_class(CX, "Mutex"), &kMutexOps, &v);
  ci.result = v;
}
// Locks may nest in one thread; another thread waits, letting others run.
N(mutex_lock) {
  MutexState* m = holder_of<MutexState>(ci.self, &kMutexOps);
  if (!m) return;
  const void* me = running_thread(CX);
  while (m->depth > 0 && m->owner != me) {
    if (CX.shutting_down) {
      CX.raise(CX.make_exception(CX.cls.RuntimeError, "environment is shutting down"));
      return;
    }
    ParkedState p;
    CX.gil_release(p);
    std::this_thread::yield();
    CX.gil_acquire(p);
    // The mutex object stays alive: it is this call's receiver.
  }
  m->owner = me;
  ++m->depth;
}
N(mutex_unlock) {
  MutexState* m = holder_of<MutexState>(ci.self, &kMutexOps);
  if (!m || m->depth == 0) return;
  if (m->owner != running_thread(CX)) {
    CX.raise(CX.make_exception(CX.cls.RuntimeError, "mutex is held by another thread"));
    return;
  }
  if (--m->depth == 0) m->owner = nullptr;
}
N(mutex_locked) {
  MutexState* m = holder_of<MutexState>(ci.self, &kMutexOps);
  ci.result = Value::boolean(m && m->depth > 0);
}
// m{ ... } holds the lock during the block.
N(mutex_block_first) {
  // Made before the lock is taken: a lock taken for a block that then
  // never starts (no memory for this) would never be let go.
  Value r = values(CX, {ci.self, ci.self});
  Root keep(CX, r);
  mutex_lock(ci);
  if (!CX.has_error()) ci.result = r;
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
  static constexpr LibParam kSeconds[] = {{&kSymAny}, {&kSymFloat}};
  def_method(cx, t, "sleep", thread_sleep, 1, 1, kSeconds);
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
