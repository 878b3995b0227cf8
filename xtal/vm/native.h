// Writing native functions and classes for the standard library.
//
// A native function has the signature `void f(xtal::CallInfo& ci)`:
//   ci.self            the receiver (`this`)
//   ci.arg(i)          positional argument i, undefined when missing
//   ci.nargs           number of positional arguments
//   ci.named(name)     a named argument (name = an interned String*)
//   ci.arg_or(i, name, def)   positional, else named, else def
//   ci.result = v      the call's value (undefined when left alone);
//                      several results: ci.result = values(ci.ctx, {a, b})
//   ci.ctx.raise(cls, "XRE1020", {{"name", "x"}})   fail with a script error:
//                      set it, then return; the VM throws it on return.
//
// Rules that keep the collector precise:
//   - Collection only runs at calls into scripts (ctx.call / ctx.send) and
//     at explicit gc steps. A value you made and hold only in a C++ local
//     across such a call must be kept in a Root: `Root r(ctx, v);`.
//   - When memory runs out, an allocation collects where it stands: what
//     was made since the last safe point and every interned string stay,
//     but do not hold, across an allocation, an object you have just taken
//     out of the heap's reach (pop it after allocating, or root it).
//   - An allocation may throw std::bad_alloc; the VM turns it into the
//     script's out-of-memory error when your function returns. Allocate
//     before changing what must stay whole (a lock taken, a table half
//     updated).
//   - Arguments stay alive for the whole call.
//   - After storing a value into an object you did not just allocate, call
//     ctx.barrier(obj, value) (array_push / map_set do it themselves).
//
// Registration (in a library's init function, run at every environment
// start):  def_method(ctx, ctx.cls.Array, "join", &array_join, 0, 1, kJoin);
// where `kJoin` declares the classes of `this` and of the parameters
// (static data; see LibParam in api/native_bind.h):
//   constexpr LibParam kJoin[] = {{&kSymArray}, {&kSymString, "sep"}};
// A declared call is checked before the function runs, so the function
// may rely on the classes of the values it was declared to take.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "xtal/api/native_bind.h"
#include "xtal/vm/context.h"
#include "xtal/vm/interp.h"

namespace xtal {

inline Value str(Context& cx, std::string_view s) { return Value::object(cx.new_string(s)); }
inline Value values(Context& cx, std::initializer_list<Value> v) {
  return Value::object(cx.new_values(v.begin(), (uint32_t)v.size()));
}
inline bool is_string(Value v) { return is_kind(v, Kind::String); }
inline std::string_view sv(Value v) { return as<String>(v)->view(); }

// Defines a native method on `c` (min/max positional counts, -1 = unchecked).
inline NativeFun* def_method(Context& cx, ClassObj* c, std::string_view name, NativeFn fn,
                             int min_args = -1, int max_args = -1, Value key = Value::undefined()) {
  return cx.def_native(c, name, fn, min_args, max_args, key);
}

// The same with the classes of `this` and of the parameters declared.
template <size_t N>
NativeFun* def_method(Context& cx, ClassObj* c, std::string_view name, NativeFn fn, int min_args, int max_args,
                      const LibParam (&decl)[N], Value key = Value::undefined()) {
  return declare_params(cx, cx.def_native(c, name, fn, min_args, max_args, key), decl, N);
}
// A constructor of a standard class, with its parameters declared
// (`decl[0]`, the class being called, is Any).
template <size_t N>
NativeFun* def_ctor(Context& cx, ClassObj* c, NativeFn fn, int min_args, int max_args, const LibParam (&decl)[N]) {
  NativeFun* f = declare_params(cx, cx.new_native(c->name, fn, min_args, max_args), decl, N);
  c->ctor = Value::object(f);
  cx.barrier_obj(c);
  return f;
}

// Makes a new class under `outer` (builtin when null).
ClassObj* def_class(Context& cx, std::string_view name, ClassObj* base = nullptr, ClassObj* outer = nullptr,
                    uint16_t flags = 0);

// Type check helper: raises ArgumentError XRE1001 and returns false when
// argument `no` (1-based; 0 = this) is not of class `c`.
bool check_arg(CallInfo& ci, uint32_t no, ClassObj* c);

// Registration hooks of the library parts, run at every environment start
// in this order after the core classes exist.
void init_core(Context& cx);
void init_strings(Context& cx);
void init_containers(Context& cx);
void init_functions(Context& cx);
void init_builtin_functions(Context& cx);
void init_compile_functions(Context& cx);

// Float to Int truncates toward zero; a value with no Int (too large, NaN)
// gives -2147483648, the "integer indefinite" of x86 conversions.
inline int32_t float_to_int(float f) {
  return f > -2147483904.0f && f < 2147483648.0f ? (int32_t)f : INT32_MIN;
}

}  // namespace xtal
