// Fibers, builtin functions, math, debug and gc control.
#include <cmath>
#include <string>

#include "xtal/vm/native.h"

namespace xtal {

namespace {

#define N(name) void name(CallInfo& ci)
#define CX (ci.ctx)

// ---------------------------------------------------------------- Fiber
N(fiber_is_alive) {
  if (!is_kind(ci.self, Kind::Fiber)) return;
  ci.result = Value::boolean(as<Fiber>(ci.self)->state != FiberState::Dead);
}
// Unwinds a suspended fiber from its yield with an internal exception so
// that its finally clauses run (its catch clauses see it too, as in the
// reference), then marks it dead.
void halt_fiber(Context& cx, Fiber* f) {
  // Library fibers are the ones built in iterators.cpp: they have no script function, only a
  // native generator in `gen`, so they skip the resume-with-exception path below.
  if (!f->fn) {
    // A library fiber lets go of the iterators it was reading.
    if (f->state == FiberState::Running) return;
    // The hook is called only for a fiber paused between steps. In iterators.cpp it is gen_halt,
    // which sends block_break down the adapter chain.
    if (f->state == FiberState::Suspended && f->gen && cx.fiber_gen_halt) cx.fiber_gen_halt(cx, Value::object(f));
    // A running library fiber returned above; every other library fiber ends up Dead.
    f->state = FiberState::Dead;
    return;
  }
  // A pending error skips the unwind, so the fiber is only marked dead and its finally clauses do
  // not run.
  if (f->state == FiberState::Suspended && f->th && !cx.has_error()) {
    Value hx = cx.make_exception(cx.cls.RuntimeError, "fiber halted");
    // The exception is rooted because resuming the fiber runs script code that may collect.
    Root r(cx, hx);
    f->th->halt_with = hx;
    // Storing a new value into the fiber's thread needs the write barrier so an incremental
    // collection still sees it.
    cx.barrier_obj(f);
    // Resuming the fiber delivers `halt_with` at its yield point, so its handlers and finally
    // clauses run there.
    cx.call(Value::object(f), Value::undefined(), nullptr, 0);
    // Only the halt exception itself is swallowed; a different error thrown while unwinding stays
    // pending for the caller.
    if (cx.peek_error() == hx) cx.take_error();
  }
  // A fiber that is still running after the unwind is left alone and not marked dead.
  if (f->state == FiberState::Running) return;
  f->state = FiberState::Dead;
  // Clearing the frames and handlers drops what the halted fiber referenced and leaves nothing to
  // resume.
  if (f->th) {
    f->th->frames.clear();
    f->th->handlers.clear();
    f->th->halt_with = Value::undefined();
  }
}
N(fiber_reset) {
  if (!is_kind(ci.self, Kind::Fiber)) return;
  Fiber* f = as<Fiber>(ci.self);
  // A running fiber cannot be reset; the call returns with no result.
  if (f->state == FiberState::Running) return;
  halt_fiber(CX, f);
  // Turning Dead back into Fresh makes the next call start from the beginning. A library fiber
  // then restarts through Context::fiber_gen_step.
  if (f->state == FiberState::Dead) f->state = FiberState::Fresh;
  // Returning the fiber itself lets `f.reset()` be used directly as a new iteration source.
  ci.result = ci.self;
}
N(fiber_halt) {
  if (!is_kind(ci.self, Kind::Fiber)) return;
  Fiber* f = as<Fiber>(ci.self);
  if (f->state == FiberState::Running) return;
  halt_fiber(CX, f);
}
// Used for Fiber's to_fiber and each, so a fiber iterates as itself.
N(self_result) { ci.result = ci.self; }
// Never does anything itself: the methods registered with this body are flagged so the VM resumes
// the fiber instead of calling it.
N(resume_marker) { (void)ci; }
N(iterable_block_first) {
  // An Iterable's block_first asks `each` for an iterator and starts that iterator. The iterator
  // is rooted because the second send may collect.
  Value it = CX.send(ci.self, CX.names.each, nullptr, 0);
  if (CX.has_error()) return;
  Root r(CX, it);
  ci.result = CX.send(it, CX.names.block_first, nullptr, 0);
}

// ---------------------------------------------------------------- printing
N(b_print) {
  // to_s can run script code and fail; on a pending error nothing is written.
  std::string s = CX.to_s(ci.arg(0));
  if (!CX.has_error()) CX.out(s);
}
N(b_println) {
  std::string s = CX.to_s(ci.arg(0));
  if (!CX.has_error()) CX.out(s + "\n");
}
// The first argument is called as the formatter with the remaining positional arguments and all
// named ones. With no arguments at all, both the pointer offset and the count stay 0.
Value format_call(CallInfo& ci) {
  Value fmt = ci.arg(0);
  return CX.call(fmt, Value::undefined(), ci.args + (ci.nargs ? 1 : 0), ci.nargs ? ci.nargs - 1 : 0,
                 ci.named_names, ci.named_values, ci.nnamed);
}
N(b_printf) {
  Value s = format_call(ci);
  if (CX.has_error()) return;
  // The formatted value is rooted while to_s may allocate.
  Root r(CX, s);
  std::string t = CX.to_s(s);
  if (!CX.has_error()) CX.out(t);
}
// format hands back its argument unchanged; printf does the calling.
N(b_format) { ci.result = ci.arg(0); }
N(b_gc) { CX.gc_step(); }
N(b_full_gc) { CX.full_gc(); }
N(b_disable_gc) { CX.set_gc_enabled(false); }
N(b_enable_gc) { CX.set_gc_enabled(true); }
N(b_set_gc_stress) { CX.set_gc_stress(ci.arg(0).truthy()); }
N(b_assign_text_map) {
  // Replaces the whole text map with the argument, dropping any entries added before.
  CX.text_map = as<Map>(ci.arg(0));
}
N(b_append_text_map) {
  // The text map is created on first append.
  if (!CX.text_map) {
    CX.text_map = CX.new_map();
  }
  Map* o = as<Map>(ci.arg(0));
  // Every live entry is copied, skipping holes. A key already present is overwritten by the
  // appended value.
  for (uint32_t i = 0; i < o->count; ++i)
    if (!map_hole(o->entries[i].key)) map_set(CX, CX.text_map, map_key(CX, o->entries[i].key), o->entries[i].value);
}

// ---------------------------------------------------------------- math
float fnum(CallInfo& ci, uint32_t i) { return ci.arg(i).is_number() ? ci.arg(i).num() : 0.0f; }
// Arguments that are not numbers read as 0, so math.sqrt("x") gives sqrt(0) = 0. The result is
// computed in double and narrowed to float.
#define MATH1(n, f) N(math_##n) { ci.result = Value::real((float)f((double)fnum(ci, 0))); }
MATH1(acos, std::acos)
MATH1(asin, std::asin)
MATH1(atan, std::atan)
MATH1(ceil, std::ceil)
MATH1(cos, std::cos)
MATH1(exp, std::exp)
MATH1(floor, std::floor)
MATH1(log, std::log)
MATH1(sin, std::sin)
MATH1(sqrt, std::sqrt)
MATH1(tan, std::tan)
#undef MATH1
N(math_atan2) { ci.result = Value::real((float)std::atan2((double)fnum(ci, 0), (double)fnum(ci, 1))); }
N(math_pow) { ci.result = Value::real((float)std::pow((double)fnum(ci, 0), (double)fnum(ci, 1))); }
N(math_abs) {
  Value v = ci.arg(0);
  // The negation is done in unsigned arithmetic so it never overflows a signed int. An Int stays
  // an Int, a Float stays a Float, and anything else gives Int 0.
  if (v.is_int()) ci.result = Value::integer(v.i() < 0 ? (int32_t)(0u - (uint32_t)v.i()) : v.i());
  else if (v.is_float()) ci.result = Value::real(std::fabs(v.f()));
  else ci.result = Value::integer(0);
}
N(math_max) {
  Value a = ci.arg(0), b = ci.arg(1);
  // max and min return the original Value, so its class is kept. For example, max(1, 1.0) compares
  // equal and returns the Int 1.
  if (!a.is_number() || !b.is_number()) { ci.result = Value::null(); return; }
  // On a tie the first argument wins, both here and in min.
  ci.result = a.num() < b.num() ? b : a;
}
N(math_min) {
  Value a = ci.arg(0), b = ci.arg(1);
  if (!a.is_number() || !b.is_number()) { ci.result = Value::null(); return; }
  ci.result = b.num() < a.num() ? b : a;
}
// The reference generator: process-wide in the reference; per environment here.
float next_random(Context& cx) {
  // The generator state lives in the math singleton's native_info, seeded with 1 in
  // init_builtin_functions. A non-Int slot restarts from 1.
  Value* slot = &cx.math->native_info;
  int32_t s = slot->is_int() ? slot->i() : 1;
  // The product 16807 * s is split using 2147483647 = 16807 * 127773 + 2836, so no intermediate
  // overflows. From seed 1: k = 0, s = 16807, and the result is 16807 / 2147483647, about 7.8e-6.
  int32_t k = s / 127773;
  s = 16807 * (s - k * 127773) - 2836 * k;
  s &= 2147483647;
  *slot = Value::integer(s);
  return (float)s * (1.0f / 2147483647.0f);
}
N(math_random) { ci.result = Value::real(next_random(CX)); }
N(math_random_range) {
  float lo = fnum(ci, 0), hi = fnum(ci, 1);
  // Scales the [0, 1] draw into the range. For lo = 2, hi = 4 and a draw of 0.5 the result is 3.
  ci.result = Value::real(lo + next_random(CX) * (hi - lo));
}

// ---------------------------------------------------------------- debug
N(debug_enable) {
  // debug_enabled is a nesting count, so two enables need two disables before debugging turns off.
  // Hooks are refreshed after every change.
  ++CX.debug_enabled;
  CX.update_hooks();
}
N(debug_disable) {
  // Disabling at zero leaves the count at zero instead of going negative.
  if (CX.debug_enabled > 0) --CX.debug_enabled;
  CX.update_hooks();
}
N(debug_is_enabled) { ci.result = Value::boolean(CX.debug_enabled > 0); }
// debug::scope{ ... } runs its block once with debugging on.
N(debug_scope_first) {
  ++CX.debug_enabled;
  CX.update_hooks();
  // The first step is (iterator self, value self), so the block runs once. block_next then returns
  // null and ends the loop.
  ci.result = values(CX, {ci.self, ci.self});
}
N(debug_scope_next) {
  // Registered for both block_next and block_break, so leaving the block by `break` also undoes
  // the enable.
  if (CX.debug_enabled > 0) --CX.debug_enabled;
  CX.update_hooks();
  ci.result = Value::null();
}
N(debug_scope_break) {
  (void)ci;
}

#undef N
#undef CX
}  // namespace

// Declared classes of `this` and of the parameters (see LibParam).
constexpr LibParam kFiber[] = {{&kSymFiber}};
// Entry 0 of each list declares `this`; the entries after it declare the parameters in order.
constexpr LibParam kTextMap[] = {{&kSymAny}, {&kSymMap}};
constexpr LibParam kFloat1[] = {{&kSymAny}, {&kSymFloat}};
constexpr LibParam kFloat2[] = {{&kSymAny}, {&kSymFloat}, {&kSymFloat}};
// abs, max and min keep the class of what they are given.
constexpr LibParam kAny[] = {{&kSymAny}};

void init_functions(Context& cx) {
  ClassObj* f = cx.cls.Fiber;
  def_method(cx, f, "is_alive", fiber_is_alive, 0, 0, kFiber);
  def_method(cx, f, "reset", fiber_reset, 0, 0, kFiber);
  def_method(cx, f, "halt", fiber_halt, 0, 0, kFiber);
  // Breaking out of a loop over a fiber halts it the same way halt does.
  def_method(cx, f, "block_break", fiber_halt, 0, 0, kFiber);
  def_method(cx, f, "to_fiber", self_result, 0, 0);
  def_method(cx, f, "each", self_result, 0, 0);
  // These two resume the fiber inside the VM (see Interp::call_native).
  def_method(cx, f, "block_first", resume_marker)->flags |= 1;
  def_method(cx, f, "block_next", resume_marker)->flags |= 1;
  // Any Iterable gets block_first, so it can be looped over directly through its `each`.
  def_method(cx, cx.cls.Iterable, "block_first", iterable_block_first, 0, 0);
}

void init_builtin_functions(Context& cx) {
  ClassObj* b = cx.builtin;
  def_method(cx, b, "print", b_print, 1, 1);
  def_method(cx, b, "println", b_println, 1, 1);
  def_method(cx, b, "printf", b_printf, 1, -1);
  def_method(cx, b, "format", b_format, 1, 1);
  def_method(cx, b, "gc", b_gc, 0, 0);
  def_method(cx, b, "full_gc", b_full_gc, 0, 0);
  def_method(cx, b, "disable_gc", b_disable_gc, 0, 0);
  def_method(cx, b, "enable_gc", b_enable_gc, 0, 0);
  def_method(cx, b, "set_gc_stress", b_set_gc_stress, 1, 1);
  def_method(cx, b, "assign_text_map", b_assign_text_map, 1, 1, kTextMap);
  def_method(cx, b, "append_text_map", b_append_text_map, 1, 1, kTextMap);

  // math and debug are singleton classes nested in builtin.
  cx.math = def_class(cx, "math", nullptr, b, kClsSingleton);
  ClassObj* m = cx.math;
  m->native_info = Value::integer(1);
  struct { const char* n; NativeFn f; int a; const LibParam* decl; size_t count; } fs[] = {
      {"acos", math_acos, 1, kFloat1, 2}, {"asin", math_asin, 1, kFloat1, 2}, {"atan", math_atan, 1, kFloat1, 2},
      {"ceil", math_ceil, 1, kFloat1, 2}, {"cos", math_cos, 1, kFloat1, 2}, {"exp", math_exp, 1, kFloat1, 2},
      {"floor", math_floor, 1, kFloat1, 2}, {"log", math_log, 1, kFloat1, 2}, {"sin", math_sin, 1, kFloat1, 2},
      {"sqrt", math_sqrt, 1, kFloat1, 2}, {"tan", math_tan, 1, kFloat1, 2}, {"atan2", math_atan2, 2, kFloat2, 3},
      {"pow", math_pow, 2, kFloat2, 3}, {"abs", math_abs, 1, kAny, 1}, {"max", math_max, 2, kAny, 1},
      {"min", math_min, 2, kAny, 1}, {"random", math_random, 0, kAny, 1},
      {"random_range", math_random_range, 2, kFloat2, 3}};
  for (auto& e : fs) {
    NativeFun* nf = def_method(cx, m, e.n, e.f, e.a, e.a);
    // Entries using kAny get no parameter declaration, so abs, max, min and random accept any
    // argument classes.
    if (e.decl != kAny) declare_params(cx, nf, e.decl, e.count);
  }
  cx.def(m, cx.intern("PI"), Value::real(3.14159265358979f));
  cx.def(m, cx.intern("E"), Value::real(2.71828182845905f));

  cx.debug_ns = def_class(cx, "debug", nullptr, b, kClsSingleton);
  ClassObj* d = cx.debug_ns;
  def_method(cx, d, "enable", debug_enable, 0, 0);
  def_method(cx, d, "disable", debug_disable, 0, 0);
  def_method(cx, d, "is_enabled", debug_is_enabled, 0, 0);
  ClassObj* scope = def_class(cx, "scope", nullptr, d, kClsSingleton);
  def_method(cx, scope, "block_first", debug_scope_first, 0, 0);
  def_method(cx, scope, "block_next", debug_scope_next, 0, 0);
  // block_break shares block_next's body so the debug count is restored on an early exit.
  def_method(cx, scope, "block_break", debug_scope_next, 0, 0);
  (void)debug_scope_break;
}

}  // namespace xtal
