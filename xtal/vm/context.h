// One script environment: heap, collector, interned strings, the standard
// classes, lib/builtin/global, the running threads and the pending
// exception. Nothing of it is global: several environments may exist one
// after the other, on any thread, and each frees everything it made.
#pragma once

#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xtal/vm/bytecode.h"
#include "xtal/vm/held_memory.h"
#include "xtal/vm/object.h"

namespace xtal {

// A call frame of one thread. `base` indexes the thread's stack so that the
// stack may grow.
struct Frame {
  const Ins* pc;
  Closure* fn;
  Value self;
  Env* env;
  uint32_t base;
  uint32_t dst;       // absolute stack index of the caller's result register
  uint8_t ret_mode;   // RetMode
  uint8_t pad[3];
  int32_t hook_line;  // last line given to the line hook; kHookUnseen before
};

// A frame the debug hooks have not looked at yet.
inline constexpr int32_t kHookUnseen = INT32_MIN;

// Debug hook slots, in HookInfo kind order where they have one.
enum HookSlot : uint8_t { kHookLine, kHookCall, kHookReturn, kHookThrow, kHookAssert, kHookCount };

enum RetMode : uint8_t {
  kRetNormal, kRetTruth, kRetNotTruth, kRetDiscard, kRetSelf, kRetExit,
  // kRetSpread + n: spread the value over n registers (iteration steps).
  kRetSpread = 16,
};

struct Handler {
  uint32_t frame;     // frames.size() when pushed
  const Ins* pc;
  uint32_t reg;       // absolute stack index receiving the exception
};

// The frames of one thread. A plain array with the push inlined: a script
// call is mostly this push.
class FrameStack {
public:
  FrameStack() = default;
  FrameStack(const FrameStack&) = delete;
  FrameStack& operator=(const FrameStack&) = delete;
  ~FrameStack() { std::free(data_); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Frame& back() { return data_[size_ - 1]; }
  const Frame& back() const { return data_[size_ - 1]; }
  Frame& operator[](size_t i) { return data_[i]; }
  Frame* begin() { return data_; }
  Frame* end() { return data_ + size_; }
  void pop_back() { --size_; }
  void clear() { size_ = 0; }
  __attribute__((always_inline)) void push_back(const Frame& f) { *push() = f; }
  // Room for one more frame, filled in by the caller.
  __attribute__((always_inline)) Frame* push() {
    if (__builtin_expect(size_ == cap_, 0)) grow();
    return &data_[size_++];
  }
private:
  __attribute__((noinline)) void grow() {
    size_t n = cap_ ? cap_ * 2 : 16;
    Frame* d = static_cast<Frame*>(std::realloc(data_, n * sizeof(Frame)));
    if (!d) throw std::bad_alloc();
    data_ = d;
    cap_ = n;
  }
  Frame* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// A VM stack: the main one, or one per fiber.
struct Thread {
  std::vector<Value> stack;
  FrameStack frames;
  std::vector<Handler> handlers;
  Thread* resumer = nullptr;   // thread that resumed this fiber
  uint32_t resume_dst = 0;     // where the resumer wants the result
  Fiber* fiber = nullptr;
  int run_level = 0;           // C++ run loop that resumed it
  uint32_t ntop_ = 0;          // stack in use by running native calls
  uint32_t yield_dst = 0;      // register receiving the resume arguments
  uint8_t resume_mode = 0;     // RetMode of the resuming call
  bool resume_iter = false;    // resumed by block_first/block_next
  Value halt_with;             // resume by throwing this (halt/reset)
};

// What an OS thread running scripts keeps aside while another one holds
// the interpreter lock.
struct ParkedState {
  Thread* cur = nullptr;
  int run_level = 0;
  std::vector<Value> roots;
  Value except = Value::undefined();
  bool in_hook = false;
};

// A started script Thread: its OS thread, its VM stack and what it runs
// (lib/threads.cpp). Owned by the Context until joined or shut down.
struct ScriptThread {
  std::thread os;
  Thread vm;
  Value self = Value::undefined();    // the script's Thread object
  Value fn = Value::undefined();
  Value args = Value::undefined();    // Array of the arguments
  Value result = Value::undefined();
  Value error = Value::undefined();
};

// Everything a native function sees of one call.
struct CallInfo {
  Context& ctx;
  Value self;
  const Value* args;
  uint32_t nargs;
  const Value* named_names;    // interned String names
  const Value* named_values;
  uint32_t nnamed;
  Value fun;                   // the NativeFun being called
  Value result = Value::undefined();

  Value arg(uint32_t i) const { return i < nargs ? args[i] : Value::undefined(); }
  // Value of the named argument `name` (interned), or undefined.
  Value named(String* name) const;
  // Positional argument i, else the named one, else `def`.
  Value arg_or(uint32_t i, String* name, Value def) const;
};

enum class GcPhase : uint8_t { Idle, Mark, Sweep };

// Names interned once per environment and used by the VM itself.
struct Names {
#define XTAL_NAMES(X)                                                                  \
  X(op_call) X(op_inc) X(op_dec) X(op_pos) X(op_neg) X(op_com) X(op_at) X(op_set_at)   \
  X(op_range) X(op_add) X(op_sub) X(op_cat) X(op_mul) X(op_div) X(op_mod) X(op_and)    \
  X(op_or) X(op_xor) X(op_shl) X(op_shr) X(op_ushr) X(op_add_assign) X(op_sub_assign)  \
  X(op_cat_assign) X(op_mul_assign) X(op_div_assign) X(op_mod_assign) X(op_and_assign) \
  X(op_or_assign) X(op_xor_assign) X(op_shl_assign) X(op_shr_assign) X(op_ushr_assign) \
  X(op_eq) X(op_lt) X(op_in) X(op_to_array) X(op_to_map) X(to_s) X(to_i) X(to_f)       \
  X(initialize) X(block_first) X(block_next) X(block_break) X(block_catch) X(each)     \
  X(message) X(backtrace) X(serial_save) X(serial_load) X(reloaded) X(filelocal)       \
  X(toplevel) X(arg) X(lib) X(builtin) X(global) X(p) X(object_name) X(size) X(it)     \
  X(iterator) X(e) X(first_step) X(inherit) X(Test) X(Before) X(After)
#define XTAL_NAME_FIELD(n) String* n;
  XTAL_NAMES(XTAL_NAME_FIELD)
#undef XTAL_NAME_FIELD
};

// The standard classes.
struct Classes {
  ClassObj *Any, *Null, *Undefined, *Bool, *Int, *Float, *String, *Array, *Map, *Set,
      *Values, *Arguments, *Iterable, *Iterator, *Range, *IntRange, *FloatRange, *ChRange,
      *Method, *Fun, *Lambda, *Fiber, *Class, *Code, *NativeMethod, *NativeFun, *Text,
      *Exception, *StandardError, *RuntimeError, *IOError, *EOSError, *LogicError,
      *CastError, *ArgumentError, *YieldError, *InstanceVariableError, *UnsupportedError,
      *RedefinedError, *AccessibilityError, *CompileError, *AssertionFailed, *Stream,
      *NativeRef;
};

class Context {
public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // ---- allocation (gc.cpp)
  Obj* alloc_raw(size_t bytes, Kind kind, ClassObj* cls);
  template <class T> T* alloc(Kind kind, ClassObj* cls, size_t extra = 0) {
    // A kept block of the right size, here; anything else in alloc_raw.
    const size_t bytes = sizeof(T) + extra;
    if (Obj* b = take_kept(bytes)) {
      std::memset(static_cast<void*>(b), 0, bytes);
      link_young(b, kind, cls, bytes);
      return static_cast<T*>(b);
    }
    return static_cast<T*>(alloc_raw(bytes, kind, cls));
  }
  String* new_string(std::string_view bytes);
  String* intern(std::string_view bytes);
  String* intern(String* s);
  // `loose` (not interned) has the contents of the interned `t`.
  void link_twin(String* loose, String* t);
  Array* new_array(uint32_t size = 0);
  Map* new_map(ClassObj* cls = nullptr);
  Values* new_values(const Value* items, uint32_t n);
  Instance* new_instance(ClassObj* cls);
  // Gives an instance `n` ivars, all null (class reloading).
  void resize_instance(Instance* in, uint32_t n);
  // Every object on the heap, after a full collection: all of them live.
  std::vector<Obj*> live_objects();
  ClassObj* new_class(String* name, uint16_t flags, ClassObj* meta = nullptr);
  Env* new_env(Env* parent, uint32_t n);
  NativeFun* new_native(String* name, NativeFn fn, int min_args = -1, int max_args = -1,
                        Value data = Value::undefined());
  Range* new_range(ClassObj* cls, Value l, Value r, int kind);
  // A library fiber counting first, first+step, ... while below end (for
  // ever when endless).
  Fiber* new_counter(int32_t first, int32_t end, int32_t step, bool endless);
  Arguments* new_arguments();

  // ---- running out of memory (gc.cpp)
  // malloc, calloc and realloc for the storage heap objects own: when the
  // system refuses, an emergency collection runs and the call is tried
  // once more; std::bad_alloc when it fails again. alloc_raw does the same.
  void* mem_alloc(size_t bytes);
  void* mem_calloc(size_t n, size_t size);
  void* mem_realloc(void* p, size_t bytes);
  // Raises the script error for memory that ran out, where a std::bad_alloc
  // was caught: the reserve kept for it is let go first, so that the error,
  // its backtrace and the host's report of it find room.
  void raise_out_of_memory();
  // True for the error raise_out_of_memory makes.
  static bool is_out_of_memory(Value exception);
  // Fault injection (the runner's test options): every `every`-th of the
  // allocations above is refused as the system would refuse it; `for_good`
  // refuses its retry too. 0 turns it off.
  void set_alloc_faults(uint32_t every, bool for_good) {
    fault_every_ = every;
    fault_for_good_ = for_good;
    fault_count_ = 0;
  }

  // ---- collector (gc.cpp)
  // One bounded step (the host's own steps, `gc()`).
  void gc_step();
  // What the allocations since the last step paid for (safe points): a
  // young collection between cycles, else a step of the running cycle.
  void gc_paced_step();
  // A full collection: finishes the running cycle and runs one whole cycle.
  void full_gc();
  // Collector write barrier: `parent` now refers to `v`. Needed when a
  // black object (old, or traced by the running cycle) gets a white one
  // (young, or not reached yet); see gc.cpp.
  void barrier(Obj* parent, Value v) {
    if (v.is_obj() && v.o()->mark == white_) {
      if (parent->mark == black_) barrier_store(parent, v.o());
      // A half-traced array greys what lands in the part already traced.
      else if (parent->kind == Kind::Array && parent->aux) mark_gray(v.o());
    }
  }
  // Items moved towards the front of a half-traced array can land before
  // the point its trace reached: that array's trace starts over.
  void barrier_shift(Obj* array) {
    if (gc_phase_ == GcPhase::Mark) array->aux = 0;
  }
  // `parent` changed in some way the collector must see again.
  void barrier_obj(Obj* parent) {
    if (parent->mark == black_) barrier_back(parent);
  }
  void mark_value(Value v) {
    if (v.is_obj() && v.o()->mark == white_) mark_gray(v.o());
  }
  void mark_obj(Obj* o) {
    if (o && o->mark == white_) mark_gray(o);
  }
  // True for an object the collector counts as black (for barriers that
  // grey what a traced object gains instead of tracing it again).
  bool is_black(const Obj* o) const { return o->mark == black_; }
  size_t bytes_allocated() const { return bytes_; }
  // The most bytes_allocated has been since the last reset (hosts watching
  // what a frame or a script costs at its worst).
  size_t bytes_peak() const { return peak_; }
  void reset_bytes_peak() { peak_ = bytes_; }
  // Storage an object owns outside its block grew by `bytes` (counted like
  // an allocation).
  void grew(size_t bytes) {
    bytes_ += bytes;
    debt_ += (long)bytes;
    if (bytes_ > peak_) peak_ = bytes_;
  }
  // The memory a holder's object keeps outside its block changed by
  // `delta` bytes (HeldMemory): counted as the heap's own.
  void held_changed(Holder* h, long delta) {
    if (delta >= 0) {
      h->held += (size_t)delta;
      grew((size_t)delta);
    } else {
      size_t less = (size_t)-delta < h->held ? (size_t)-delta : h->held;
      h->held -= less;
      bytes_ -= less < bytes_ ? less : bytes_;
    }
  }
  // True at a safe point when there is collector work or another thread
  // waits for the interpreter lock (both behind one flag load).
  bool gc_due() const { return debt_ > 0 || attention_.load(std::memory_order_relaxed) != 0; }
  // Runs what gc_due asked for: a turn for waiting threads, a collector step.
  void safe_point();
  // Stress mode: every safe point runs a young collection, and every few a
  // whole cycle that stops half-way through the next one's marking (finds
  // missing roots and barriers).
  void set_gc_stress(bool on) {
    gc_stress_ = on;
    if (on) attention_.fetch_or(kAttnStress);
    else attention_.fetch_and((uint8_t)~kAttnStress);
  }
  void set_gc_enabled(bool on) { gc_enabled_ = on; }
  // Set while the environment shuts down: no script code runs any more.
  bool shutting_down = false;
  // The first step of shutdown: every owned native object destroyed in
  // place; no script runs afterwards. Safe to call more than once.
  void destroy_native_objects();

  // Values held by native code: pushed and popped in LIFO order.
  std::vector<Value> roots;
  // Values held by api Handles (any order).
  std::vector<std::pair<void*, Value>> handle_values;

  // ---- classes and members (class.cpp)
  ClassObj* class_of(Value v) const {
    if (v.is_obj()) return v.o()->cls;
    switch (v.bits & 0xff) {
      case kTagInt: return cls.Int;
      case kTagFloat: return cls.Float;
      case kTagNull: return cls.Null;
      case kTagUndefined: return cls.Undefined;
      default: return cls.Bool;
    }
  }
  bool is_a(Value v, ClassObj* c) { return inherits(class_of(v), c); }
  bool inherits(ClassObj* c, ClassObj* base);
  // Member lookup through the class graph, honouring secondary-key retry.
  Member* find_member(ClassObj* c, String* name, Value key = Value::undefined());
  Member* find_own(ClassObj* c, String* name, Value key = Value::undefined());
  // Defines a member; false (RedefinedError pending) if it exists already.
  // Room for `more` members without regrowing (a toplevel about to define
  // many names).
  void reserve_members(ClassObj* c, size_t more);
  bool def(ClassObj* c, String* name, Value v, Value key = Value::undefined(),
           Vis vis = Vis::Public);
  void set_member(ClassObj* c, String* name, Value v, Value key = Value::undefined());
  void inherit(ClassObj* c, ClassObj* base);
  // True when `c` is a host class or inherits one (Any aside): a class can
  // have only one host part.
  bool has_host_class(ClassObj* c, int depth = 0);
  // Class.overwrite: `c` takes the bases, members and instance variables of
  // `n`; live instances keep their ivar values by name, new ivars get their
  // initial values, and each then receives `reloaded` if it has one.
  // False with an error pending when a script run on the way failed.
  bool overwrite(ClassObj* c, ClassObj* n);
  void fix_layout(ClassObj* c);
  // The bound host class nearest to `c` among its ancestors (whose
  // constructor makes the host part of c's instances), or null.
  ClassObj* host_base(ClassObj* c);
  // A member name of `c` (and its bases; and lib) spelled close to `name`.
  String* near_name(ClassObj* c, std::string_view name, bool also_lib = false);
  uint32_t ivar_offset(ClassObj* concrete, ClassObj* home);
  Value* ivar_slots(Value self, uint32_t* n);
  std::string object_name(Value v);
  uint32_t epoch = 1;

  // Host classes made for process-wide class records (api/native_bind):
  // (record, class) in creation order, and the hook that runs a class's
  // lazy bodies (bind = false: constructor and base; true: members).
  std::vector<std::pair<const void*, ClassObj*>> native_classes;
  void (*class_hook)(Context& cx, ClassObj* c, bool bind) = nullptr;
  void prepare(ClassObj* c) {
    if (c->flags & kClsPrebind) class_hook(*this, c, false);
  }

  // The library's native fibers (lib/iterators.cpp): one step of the
  // generator of `fiber`, started afresh when `fresh`, as the values it
  // yields with the fiber in front, or null at its end; and letting go of
  // its sources when it is halted while suspended.
  Value (*fiber_gen_step)(Context& cx, Value fiber, bool fresh) = nullptr;
  void (*fiber_gen_halt)(Context& cx, Value fiber) = nullptr;

  // Int::times as the library defined it: a send that finds it makes the
  // counter in place.
  NativeFun* int_times = nullptr;

  // Defines a native method on a class.
  NativeFun* def_native(ClassObj* c, std::string_view name, NativeFn fn, int min_args = -1,
                        int max_args = -1, Value key = Value::undefined());

  // ---- errors (error.cpp)
  // Makes an exception of class `c` whose message is the table text for
  // `code` with the named arguments filled in.
  Value make_error(ClassObj* c, std::string_view code,
                   std::initializer_list<std::pair<const char*, std::string>> args = {});
  Value make_exception(ClassObj* c, std::string_view message);
  // Sets the pending exception; the first one stays until taken.
  void raise(Value exception);
  void raise(ClassObj* c, std::string_view code,
             std::initializer_list<std::pair<const char*, std::string>> args = {});
  bool has_error() const { return !except_.is_undefined(); }
  Value take_error() { Value e = except_; except_ = Value::undefined(); return e; }
  Value peek_error() const { return except_; }
  std::string format_message(std::string_view code,
                             const std::vector<std::pair<std::string, std::string>>& args);
  bool japanese = true;
  Map* text_map = nullptr;          // user text table (assign_text_map)

  // ---- running code (interp.cpp)
  // Calls `f` with `self` and arguments; returns its result, or undefined with
  // the exception pending. Does nothing while an exception is pending.
  Value call(Value f, Value self, const Value* args, uint32_t nargs,
             const Value* names = nullptr, const Value* named = nullptr, uint32_t nnamed = 0);
  Value send(Value target, String* name, const Value* args, uint32_t nargs,
             const Value* names = nullptr, const Value* named = nullptr, uint32_t nnamed = 0,
             bool optional = false);
  Value to_s_value(Value v);        // calls to_s, returns a String value (or pending error)
  std::string to_s(Value v);
  bool equals(Value a, Value b);    // == semantics
  Value instantiate_fast(ClassObj* c);
  // Runs the instance-variable initialisers of c's graph on `inst`; false
  // with an error pending when one failed.
  bool run_auto_init(ClassObj* c, Value inst);

  // ---- strings of values (lib)
  std::string int_to_s(int32_t i);
  std::string float_to_s(float f);

  // ---- state
  Classes cls{};
  Names names{};
  ClassObj* lib = nullptr;
  ClassObj* builtin = nullptr;
  ClassObj* global = nullptr;
  ClassObj* math = nullptr;
  ClassObj* debug_ns = nullptr;
  Thread main_thread;
  Thread* cur = &main_thread;
  int run_level = 0;
  int debug_enabled = 0;
  // Debug hooks (breakpoint/line, call, return, throw, assert). The loop
  // checks them only while `hooks_live`: debugging on, a hook set and no
  // hook running.
  Value hooks[kHookCount] = {Value::undefined(), Value::undefined(), Value::undefined(),
                             Value::undefined(), Value::undefined()};
  bool hooks_live = false;
  bool in_hook = false;
  Value hook_thrown = Value::undefined();  // last exception handed to the throw hook
  void update_hooks() {
    bool any = false;
    for (int i = 0; i < kHookAssert; ++i) any = any || hooks[i].truthy();
    hooks_live = any && debug_enabled > 0 && !in_hook;
  }
  // Loop iterations and calls left before a RuntimeError (fuzzing and
  // sandboxes); negative: unlimited.
  int64_t step_budget = -1;
  uint32_t next_class_id = 1;
  std::unordered_map<std::string, Value>* loaded = nullptr;  // filelocals by path
  std::function<void(std::string_view)> out;                  // stdout writer
  std::string last_compile_file;
  // lib's load path for auto-loading `lib::name` (lib.append_load_path).
  std::vector<std::string> load_path{"."};
  // Loads `lib::name` from the load path; undefined (nothing pending) when
  // no file is found, or with a pending error when the file fails.
  Value autoload(String* name);

  // ---- script threads (gil.cpp). One OS thread at a time runs scripts:
  // it holds the interpreter lock and hands it over at safe points when
  // others wait, and in blocking calls (join, sleep, yield, Mutex waits).
  // The environment's creator holds it from the start.
  // Gives up the lock, keeping this thread's state in `s` (a GC root while parked).
  void gil_release(ParkedState& s);
  // Waits for the lock and takes back the state kept in `s`.
  void gil_acquire(ParkedState& s);
  // Lets every thread that waits now run first.
  void gil_pause();
  // Gives up the lock for good (a script thread that has finished).
  void gil_exit();
  // Started threads not joined yet.
  std::vector<std::unique_ptr<ScriptThread>> script_threads;
  // Interrupts and joins every script thread (environment shutdown).
  void stop_threads();

  // Colours: the two whites swap roles at the start of each cycle (see
  // gc.cpp); gray objects wait in gray_ to be traced.
  enum : uint8_t { kWhite0 = 0, kWhite1 = 1, kGray = 2 };

private:
  friend struct GcAccess;
  void mark_gray(Obj* o);
  void barrier_back(Obj* o);
  void barrier_store(Obj* parent, Obj* child);
  size_t trace(Obj* o);  // returns the work it took
  void free_obj(Obj* o);
  void free_dead(Obj* o);
  void mark_roots();
  void mark_thread(Thread* t);
  bool propagate(size_t& budget);
  void atomic();
  bool sweep_some(size_t& budget);
  bool run_step(size_t budget, bool start);  // true when a cycle ended
  void set_pause();
  void young_collect();
  void start_cycle();

  // Objects made since the last young collection, newest first; the rest
  // (old: survived a collection) in objects_.
  Obj* young_ = nullptr;
  Obj* objects_ = nullptr;
  // Small blocks the sweep freed, kept for reuse: list i holds blocks of at
  // least block_size(i) bytes (short-lived objects then cost no malloc/free).
  // The sizes are what malloc's chunks hold, so rounding up wastes nothing.
  static constexpr size_t kBlockLists = 8;
  static constexpr size_t block_size(size_t i) { return 16 * i + 24; }
  // The list whose blocks hold `bytes` (at most block_size(kBlockLists - 1)).
  static constexpr size_t block_list(size_t bytes) {
    return bytes <= block_size(0) ? 0 : (bytes - block_size(0) + 15) / 16;
  }
  static constexpr uint32_t kBlocksKept = 16384;  // per list
  Obj* free_blocks_[kBlockLists] = {};
  uint32_t free_count_[kBlockLists] = {};
  Obj* take_block(size_t bytes);
  // A kept block for `bytes` as it was left (not zeroed), or null.
  Obj* take_kept(size_t bytes) {
    if (bytes > block_size(kBlockLists - 1)) return nullptr;
    const size_t i = block_list(bytes);
    Obj* b = free_blocks_[i];
    if (!b) return nullptr;
    // Kept blocks stay poisoned for AddressSanitizer (all but their link)
    // until they are reused.
    ASAN_UNPOISON_MEMORY_REGION(b, block_size(i));
    free_blocks_[i] = b->gc_next;
    --free_count_[i];
    return b;
  }
  // A new object's header; it joins the young ones.
  void link_young(Obj* o, Kind kind, ClassObj* cls, size_t bytes) {
    o->kind = kind;
    o->cls = cls;
    o->mark = white_;
    o->gc_next = young_;
    young_ = o;
    ++fresh_;
    grew(bytes);
  }
  void release_block(Obj* o, size_t bytes);
  // What a block for `bytes` is made with (a kept list's size when small).
  static size_t block_bytes(size_t bytes);
  // Objects made since the last safe point: the head of the young list.
  // Native code may hold them in C++ locals only, so an emergency
  // collection keeps them (held_ while it runs).
  size_t fresh_ = 0;
  Obj* held_ = nullptr;
  bool emergency_ = false;
  bool emergency_gc();
  uint32_t fault_every_ = 0;
  uint32_t fault_count_ = 0;
  bool fault_for_good_ = false;
  template <class Try> void* get_memory(Try attempt);
  void mark_emergency_roots();
  // Memory kept aside for reporting that memory ran out (released by
  // raise_out_of_memory, taken again after a collection ends).
  static constexpr size_t kReserveBlocks = 16;
  static constexpr size_t kReserveBlockBytes = 120 * 1024;  // below malloc's mmap threshold
  void* reserve_[kReserveBlocks] = {};
  bool reserve_out_ = true;
  void refill_reserve();
  void release_reserve();
  // The out-of-memory error used when even a fresh one cannot be made.
  Value spare_oom_ = Value::undefined();
  // Gray objects the list had no room for: they keep the gray colour, and
  // the mark phase finds them by walking the heap.
  bool gray_overflow_ = false;
  bool gray_stuck_ = false;  // the list could not grow: not tried again this cycle
  void push_gray(Obj* o);
  bool trace_overflow(size_t& budget);
  Obj** sweep_cur_ = nullptr;
  std::vector<Obj*> gray_;
  GcPhase gc_phase_ = GcPhase::Idle;
  uint8_t white_ = kWhite0;
  uint8_t black_ = kWhite1;
  size_t bytes_ = 0;
  size_t peak_ = 0;
  long debt_ = 0;
  size_t estimate_ = 0;             // live bytes: marked, less what the sweep freed
  size_t threshold_ = 0;            // heap size after a young collection that starts a cycle
  uint64_t made_ = 0;               // bytes made up to the last young collection
  uint64_t made_at_host_step_ = 0;  // bytes made up to the last host step
  uint32_t idle_host_steps_ = 0;    // host steps in a row that found little made
  uint32_t stress_count_ = 0;
  bool gc_enabled_ = true;
  bool in_gc_ = false;
  // Owned native objects found dead by the running sweep, linked through
  // gc_next (the sweep needs no memory); destroyed when it ends, so their
  // destructors may run scripts.
  Obj* dead_holders_ = nullptr;
  Obj** dead_tail_ = &dead_holders_;
  size_t dead_bytes_ = 0;  // theirs, held memory included
  void run_destructors();
  void gc_step_inner(size_t budget, bool start, bool& cycle_done);
  bool gc_stress_ = false;
  enum : uint8_t { kAttnStress = 1, kAttnGil = 2 };
  std::atomic<uint8_t> attention_{0};
  std::mutex gil_mu_;
  std::condition_variable gil_cv_;
  uint64_t gil_next_ = 1;      // next ticket; the creator holds ticket 0
  uint64_t gil_serving_ = 0;   // ticket allowed to run
  int gil_waiting_ = 0;
  int gil_slice_ = 0;          // safe points left before handing over
  std::vector<ParkedState*> parked_;
  Value except_ = Value::undefined();
  // interned strings: open hash set
  std::vector<String*> strings_;
  size_t nstrings_ = 0;
  void strings_grow();
  String* intern_hashed(std::string_view bytes, uint32_t hash);
  void strings_remove(String* s);

public:
  std::vector<Closure*> pending_destroy;  // unused
};

uint32_t hash_bytes(std::string_view s);
inline uint32_t hash_value(Value v) {
  uint64_t x = v.bits;
  if (v.is_obj() && v.o()->kind == Kind::String) return static_cast<String*>(v.o())->hash;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return (uint32_t)x;
}

// Root guard: keeps a value alive while native code holds it across calls
// into scripts.
class Root {
public:
  Root(Context& c, Value v) : c_(c), i_(c.roots.size()) { c.roots.push_back(v); }
  ~Root() { c_.roots.resize(i_); }
  Value get() const { return c_.roots[i_]; }
  void set(Value v) { c_.roots[i_] = v; }
private:
  Context& c_;
  size_t i_;
};

}  // namespace xtal
