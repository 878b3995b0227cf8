// Checked native bindings: static per-signature parameter records, class
// records whose lazy bodies run once per environment, and the holders that
// carry host objects into scripts.
//
//   struct P { double x, y; P(double a, double b) : x(a), y(b) {} };
//   XTAL_SCRIPT_CLASS(P, "Point2D", prebind_p, bind_p);   // at namespace scope
//   void prebind_p(xtal::Context& cx, xtal::ClassObj* c) {
//     auto* f = xtal::define_constructor<P, double, double>(cx, c);
//     xtal::set_param(cx, f, 1, "x", xtal::Value::integer(0));
//   }
//   void bind_p(xtal::Context& cx, xtal::ClassObj* c) { xtal::define_field(cx, c, "x", &P::x); }
//   xtal::define_function(cx, cx.lib, "Sin", &my_sin);
//   cx.def(cx.lib, cx.intern("Point2D"), xtal::Value::object(xtal::class_of(cx, xtal::class_symbol<P>())));
//
// Every call runs the same checks before the host code: positional count,
// missing trailing parameters from named arguments then defaults, the class
// of `this` and of every argument (Int and Float normalised), then the thunk.
// A failure leaves an ArgumentError pending and calls nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "xtal/vm/context.h"

namespace xtal {

// Process-wide record of a script class: a standard class (by kind) or a
// host class with its registration name and lazy bodies.
struct ClassSymbol {
  // Builtin: another class of the environment's standard set, `builtin`.
  enum class Std : uint8_t { None, Any, Int, Float, Bool, String, Stream, Builtin };
  using Body = void (*)(Context& cx, ClassObj* c);
  Std std = Std::None;
  const char* name = nullptr;     // registration name
  const char* script_name = nullptr;  // class name scripts see (default: name)
  Body prebind = nullptr;         // constructor and base
  Body bind = nullptr;            // members
  const HolderOps* ops = nullptr; // how owned objects of the class are destroyed
  ClassObj* Classes::*builtin = nullptr;  // Std::Builtin: which standard class
};

// The standard symbols; "Any" is recognised by identity.
inline constexpr ClassSymbol kSymAny{ClassSymbol::Std::Any, "Any"};
inline constexpr ClassSymbol kSymInt{ClassSymbol::Std::Int, "Int"};
inline constexpr ClassSymbol kSymFloat{ClassSymbol::Std::Float, "Float"};
inline constexpr ClassSymbol kSymBool{ClassSymbol::Std::Bool, "Bool"};
inline constexpr ClassSymbol kSymString{ClassSymbol::Std::String, "String"};
inline constexpr ClassSymbol kSymStream{ClassSymbol::Std::Stream, "Stream"};
// More standard classes, for the parameters of the standard library.
#define XTAL_BUILTIN_SYMBOL(sym, cls) \
  inline constexpr ClassSymbol sym{ClassSymbol::Std::Builtin, #cls, nullptr, nullptr, nullptr, nullptr, &Classes::cls}
XTAL_BUILTIN_SYMBOL(kSymArray, Array);
XTAL_BUILTIN_SYMBOL(kSymMap, Map);
XTAL_BUILTIN_SYMBOL(kSymValues, Values);
XTAL_BUILTIN_SYMBOL(kSymArguments, Arguments);
XTAL_BUILTIN_SYMBOL(kSymRange, Range);
XTAL_BUILTIN_SYMBOL(kSymIntRange, IntRange);
XTAL_BUILTIN_SYMBOL(kSymChRange, ChRange);
XTAL_BUILTIN_SYMBOL(kSymClass, Class);
XTAL_BUILTIN_SYMBOL(kSymCode, Code);
XTAL_BUILTIN_SYMBOL(kSymFiber, Fiber);
XTAL_BUILTIN_SYMBOL(kSymException, Exception);
#undef XTAL_BUILTIN_SYMBOL

template <class T> void destroy_in_place(void* p) { static_cast<T*>(p)->~T(); }
template <class T> inline constexpr HolderOps kHolderOps{&destroy_in_place<T>, nullptr, sizeof(T)};

// The record of host type T (one per type in the process).
template <class T> inline ClassSymbol class_symbol_v{ClassSymbol::Std::None, nullptr, nullptr, nullptr,
                                                     nullptr, &kHolderOps<T>};
template <class T> ClassSymbol* class_symbol() { return &class_symbol_v<T>; }

// Fills a class record before main: the first form sets the name and the
// prebind body, the second the bind body.
struct ScriptClassBinder {
  ScriptClassBinder(ClassSymbol& s, const char* name, ClassSymbol::Body prebind, const char* script_name = nullptr) {
    s.name = name;
    s.script_name = script_name;
    s.prebind = prebind;
  }
  ScriptClassBinder(ClassSymbol& s, ClassSymbol::Body bind) { s.bind = bind; }
};

// What a thunk receives. `result` is preset to undefined.
struct NativeFrame {
  Context& cx;
  Value* result;
  const void* data;   // bound target: function, member function or field
  Value self;
  const Value* args;  // as many as the record's parameter count
};
using NativeThunk = void (*)(NativeFrame& f);

struct NativeParamInfo {
  NativeThunk thunk;
  const ClassSymbol* const* classes;  // param_count + 1: `this`, then each parameter
  uint8_t data_size;                  // informational
  uint8_t param_count;
  uint8_t variadic;
  uint8_t raw_call;
};

// The class object of a record in the running environment, made (and its
// lazy bodies armed) on first request.
ClassObj* class_of(Context& cx, const ClassSymbol* s);

// Registration. `data` is copied into the function (at most 16 bytes).
NativeFun* define_function(Context& cx, ClassObj* target, std::string_view name, const void* data,
                           size_t size, const NativeParamInfo* info);
// index 1..count; the parameter must have neither name nor default yet.
NativeFun* set_param(Context& cx, NativeFun* f, unsigned index, std::string_view name, Value def);
NativeFun* define_constructor(Context& cx, ClassObj* c, const NativeParamInfo* info);
// Getter "name" and setter "set_name".
void define_field(Context& cx, ClassObj* c, std::string_view name, const void* data, size_t size,
                  const NativeParamInfo* getter, const NativeParamInfo* setter);

// ---- the standard library's natives
// A library native (`void fn(CallInfo&)`) may declare the class of `this`
// and of its leading parameters; each call is then checked as a host
// binding's is, by the same class test, before `fn` runs: a value of the
// wrong class leaves ArgumentError XRE1001 (position, required class,
// given class) pending and `fn` is not called, an Int given for a Float
// parameter arrives as a Float. Positions beyond the declared ones, and
// missing optional parameters, are not checked; a declared parameter with
// a name is checked when it is passed by that name.
struct LibParam {
  const ClassSymbol* cls;
  const char* name = nullptr;
};
// `decl[0]` is `this`, then the parameters in order; `decl` is static data.
NativeFun* declare_params(Context& cx, NativeFun* f, const LibParam* decl, size_t count);
// For the few hot natives that test their receiver themselves instead of
// declaring it (a declaration costs a call through the checking wrapper):
// the error a declared receiver of class `s` would give. Returns false.
bool refuse_receiver(CallInfo& ci, const ClassSymbol* s);

// The block that holds the host object behind a value of a host class:
// the value itself when it owns it, a reference's owner, the host part of
// an instance of a script subclass; null for the engine's own objects.
inline Obj* owner_of(Value v) {
  if (!v.is_obj()) return nullptr;
  Obj* o = v.o();
  if (o->kind == Kind::Holder) return o;
  if (o->kind == Kind::NativeRef) return static_cast<NativeRef*>(o)->owner;
  if (o->kind == Kind::Instance)
    if (Value* part = host_part(static_cast<Instance*>(o)); part && is_kind(*part, Kind::Holder)) return part->o();
  return nullptr;
}
// The host object behind a value of a host class (owned or referenced).
inline void* object_of(Value v) {
  if (!v.is_obj()) return nullptr;
  Obj* o = v.o();
  if (o->kind == Kind::Holder) return static_cast<Holder*>(o)->object;
  if (o->kind == Kind::NativeRef) return static_cast<NativeRef*>(o)->address;
  if (o->kind == Kind::Instance)
    if (Obj* h = owner_of(v)) return static_cast<Holder*>(h)->object;
  return nullptr;
}
// A non-owning reference; `owner` (a holder or null) stays alive with it.
Value new_reference(Context& cx, const ClassSymbol* s, void* address, Obj* owner = nullptr);
// Hands several results to the calling VM.
void return_results(NativeFrame& f, Value a, Value b);

// A parameter of class "Stream": the script's own stream object.
struct StreamArg {
  Value stream;
};

// Owned native object: one block, holder and object inline.
template <class T, class... A> Value new_owned(Context& cx, A&&... a) {
  static_assert(alignof(T) <= 16, "holder storage is 16-aligned");
  ClassObj* c = class_of(cx, class_symbol<T>());
  Holder* h = cx.alloc<Holder>(Kind::Holder, c, sizeof(T));
  h->ops = &kHolderOps<T>;
  // Braces for aggregates: compilers without C++20's parenthesised
  // aggregate initialisation (clang before 16) refuse the parentheses.
  if constexpr (std::is_aggregate_v<T>)
    h->object = new (h->storage) T{std::forward<A>(a)...};
  else
    h->object = new (h->storage) T(std::forward<A>(a)...);
  // An object with memory outside the block tells this collector about it.
  if constexpr (requires(T& t) { t.heldMemory.attach(cx, h); }) static_cast<T*>(h->object)->heldMemory.attach(cx, h);
  return Value::object(h);
}

// ---------------------------------------------------------------- conversions

namespace bind_detail {

template <class T> struct Conv;  // host type <-> script value
template <> struct Conv<int32_t> {
  static constexpr const ClassSymbol* sym = &kSymInt;
  static int32_t in(Value v) { return v.i(); }
  static Value out(Context&, int32_t x) { return Value::integer(x); }
};
template <> struct Conv<uint32_t> {
  static constexpr const ClassSymbol* sym = &kSymInt;
  static uint32_t in(Value v) { return (uint32_t)v.i(); }
  static Value out(Context&, uint32_t x) { return Value::integer((int32_t)x); }
};
template <> struct Conv<double> {
  static constexpr const ClassSymbol* sym = &kSymFloat;
  static double in(Value v) { return (double)v.f(); }
  // Rounded once to single precision.
  static Value out(Context&, double x) { return Value::real((float)x); }
};
template <> struct Conv<float> {
  static constexpr const ClassSymbol* sym = &kSymFloat;
  static float in(Value v) { return v.f(); }
  static Value out(Context&, float x) { return Value::real(x); }
};
template <> struct Conv<bool> {
  static constexpr const ClassSymbol* sym = &kSymBool;
  static bool in(Value v) { return v.bits == kTagTrue; }
  static Value out(Context&, bool x) { return Value::boolean(x); }
};
template <> struct Conv<String*> {
  static constexpr const ClassSymbol* sym = &kSymString;
  static String* in(Value v) { return static_cast<String*>(v.o()); }
  static Value out(Context&, String* s) { return s ? Value::object(s) : Value::null(); }
};
template <> struct Conv<StreamArg> {
  static constexpr const ClassSymbol* sym = &kSymStream;
  static StreamArg in(Value v) { return StreamArg{v}; }
};
// Script text as the engine reads it: NUL-terminated Shift-JIS, no copy.
template <> struct Conv<const char*> {
  static constexpr const ClassSymbol* sym = &kSymString;
  static const char* in(Value v) { return static_cast<String*>(v.o())->data; }
};
template <> struct Conv<std::string_view> {
  static constexpr const ClassSymbol* sym = &kSymString;
  static std::string_view in(Value v) { return static_cast<String*>(v.o())->view(); }
};
template <> struct Conv<Value> {
  static constexpr const ClassSymbol* sym = &kSymAny;
  static Value in(Value v) { return v; }
  static Value out(Context&, Value v) { return v; }
};
// Host records: by reference (T&, T*) or by copy (T).
template <class T> struct Conv<T&> {
  static constexpr const ClassSymbol* sym = &class_symbol_v<T>;
  static T& in(Value v) { return *static_cast<T*>(object_of(v)); }
};
template <class T> struct Conv<const T&> {
  static constexpr const ClassSymbol* sym = &class_symbol_v<T>;
  static const T& in(Value v) { return *static_cast<T*>(object_of(v)); }
};
template <class T> struct Conv {
  static_assert(std::is_class_v<T>);
  static constexpr const ClassSymbol* sym = &class_symbol_v<T>;
  static T in(Value v) { return *static_cast<T*>(object_of(v)); }
  static Value out(Context& cx, const T& x) { return new_owned<T>(cx, x); }
};
template <class T> struct Conv<T*> {
  static constexpr const ClassSymbol* sym = &class_symbol_v<T>;
  static T* in(Value v) { return static_cast<T*>(object_of(v)); }
  static Value out(Context& cx, T* p) { return p ? new_reference(cx, sym, p) : Value::null(); }
};

template <class T> using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

template <class R, class F> void deliver(NativeFrame& f, F&& call) {
  if constexpr (std::is_void_v<R>) {
    call();
  } else {
    *f.result = Conv<Bare<R>>::out(f.cx, call());
  }
}

inline constexpr size_t kMaxParams = 16;  // the checked call keeps its arguments on the stack
template <class Self, class... A> struct Classes {
  static_assert(sizeof...(A) <= kMaxParams, "too many parameters");
  static constexpr const ClassSymbol* list[] = {Self::value, Conv<A>::sym...};
};
struct AnySelf { static constexpr const ClassSymbol* value = &kSymAny; };
template <class C> struct HostSelf { static constexpr const ClassSymbol* value = &class_symbol_v<C>; };

// ---- plain functions
template <class R, class... A> struct FunSig {
  using Fp = R (*)(A...);
  static void thunk(NativeFrame& f) {
    Fp fp;
    std::memcpy(&fp, f.data, sizeof fp);
    call(f, fp, std::index_sequence_for<A...>{});
  }
  template <size_t... I> static void call(NativeFrame& f, Fp fp, std::index_sequence<I...>) {
    deliver<R>(f, [&]() -> R { return fp(Conv<A>::in(f.args[I])...); });
  }
  static constexpr NativeParamInfo info{&thunk, Classes<AnySelf, A...>::list, (uint8_t)sizeof(Fp),
                                        (uint8_t)sizeof...(A), 0, 0};
};

// ---- member functions
template <class C, class Mp, class R, class... A> struct MethodSig {
  static void thunk(NativeFrame& f) {
    Mp mp;
    std::memcpy(&mp, f.data, sizeof mp);
    call(f, mp, static_cast<C*>(object_of(f.self)), std::index_sequence_for<A...>{});
  }
  template <size_t... I> static void call(NativeFrame& f, Mp mp, C* self, std::index_sequence<I...>) {
    deliver<R>(f, [&]() -> R { return (self->*mp)(Conv<A>::in(f.args[I])...); });
  }
  static constexpr NativeParamInfo info{&thunk, Classes<HostSelf<C>, A...>::list, (uint8_t)sizeof(Mp),
                                        (uint8_t)sizeof...(A), 0, 0};
};

// ---- functions standing in for methods: the object comes first
template <class C, class R, class... A> struct SelfFunSig {
  using Fp = R (*)(C&, A...);
  static void thunk(NativeFrame& f) {
    Fp fp;
    std::memcpy(&fp, f.data, sizeof fp);
    call(f, fp, *static_cast<C*>(object_of(f.self)), std::index_sequence_for<A...>{});
  }
  template <size_t... I> static void call(NativeFrame& f, Fp fp, C& self, std::index_sequence<I...>) {
    deliver<R>(f, [&]() -> R { return fp(self, Conv<A>::in(f.args[I])...); });
  }
  static constexpr NativeParamInfo info{&thunk, Classes<HostSelf<C>, A...>::list, (uint8_t)sizeof(Fp),
                                        (uint8_t)sizeof...(A), 0, 0};
};

// ---- constructors: nothing bound
template <class T, class... A> struct CtorSig {
  static void thunk(NativeFrame& f) { call(f, std::index_sequence_for<A...>{}); }
  template <size_t... I> static void call(NativeFrame& f, std::index_sequence<I...>) {
    *f.result = new_owned<T>(f.cx, Conv<A>::in(f.args[I])...);
  }
  static constexpr NativeParamInfo info{&thunk, Classes<AnySelf, A...>::list, 1, (uint8_t)sizeof...(A), 0, 0};
};

// ---- fields: the bound data is the pointer to member
template <class T, class F> struct FieldSig {
  using Mp = F T::*;
  static F& at(NativeFrame& f) {
    Mp mp;
    std::memcpy(&mp, f.data, sizeof mp);
    return static_cast<T*>(object_of(f.self))->*mp;
  }
  static Value read(NativeFrame& f, F& field) {
    if constexpr (std::is_class_v<F>) {
      // A record member reads as a reference into its owner.
      return new_reference(f.cx, &class_symbol_v<F>, &field, owner_of(f.self));
    } else {
      return Conv<F>::out(f.cx, field);
    }
  }
  static void get(NativeFrame& f) { *f.result = read(f, at(f)); }
  static void set(NativeFrame& f) {
    F& field = at(f);
    field = Conv<F>::in(f.args[0]);
    *f.result = read(f, field);
  }
  static constexpr NativeParamInfo getter{&get, Classes<HostSelf<T>>::list, (uint8_t)sizeof(Mp), 0, 0, 0};
  static constexpr NativeParamInfo setter{&set, Classes<HostSelf<T>, F>::list, (uint8_t)sizeof(Mp), 1, 0, 0};
};

}  // namespace bind_detail

template <class R, class... A> const NativeParamInfo* param_info(R (*)(A...)) {
  return &bind_detail::FunSig<R, A...>::info;
}

template <class R, class... A>
NativeFun* define_function(Context& cx, ClassObj* target, std::string_view name, R (*fp)(A...)) {
  return define_function(cx, target, name, &fp, sizeof fp, &bind_detail::FunSig<R, A...>::info);
}
template <class C, class R, class... A>
NativeFun* define_method(Context& cx, ClassObj* c, std::string_view name, R (C::*mp)(A...)) {
  using S = bind_detail::MethodSig<C, R (C::*)(A...), R, A...>;
  return define_function(cx, c, name, &mp, sizeof mp, &S::info);
}
template <class C, class R, class... A>
NativeFun* define_method(Context& cx, ClassObj* c, std::string_view name, R (C::*mp)(A...) const) {
  using S = bind_detail::MethodSig<C, R (C::*)(A...) const, R, A...>;
  return define_function(cx, c, name, &mp, sizeof mp, &S::info);
}
// A method written as a function of the object: R f(C& self, A...).
template <class C, class R, class... A>
NativeFun* define_method(Context& cx, ClassObj* c, std::string_view name, R (*fp)(C&, A...)) {
  using S = bind_detail::SelfFunSig<C, R, A...>;
  return define_function(cx, c, name, &fp, sizeof fp, &S::info);
}
template <class T, class... A> NativeFun* define_constructor(Context& cx, ClassObj* c) {
  return define_constructor(cx, c, &bind_detail::CtorSig<T, A...>::info);
}
template <class T, class F> void define_field(Context& cx, ClassObj* c, std::string_view name, F T::*mp) {
  using S = bind_detail::FieldSig<T, F>;
  define_field(cx, c, name, &mp, sizeof mp, &S::getter, &S::setter);
}

}  // namespace xtal

// Registers host type T under `name` with its two bodies (either may be null).
#define XTAL_SCRIPT_CLASS(T, name, prebind, bind) XTAL_SCRIPT_CLASS_AT(T, name, prebind, bind, __COUNTER__)
#define XTAL_SCRIPT_CLASS_AT(T, name, prebind, bind, n) XTAL_SCRIPT_CLASS_AT2(T, name, prebind, bind, n)
#define XTAL_SCRIPT_CLASS_AT2(T, name, prebind, bind, n) XTAL_SCRIPT_CLASS_AT3(T, name, nullptr, prebind, bind, n)
// The same, for a class that scripts know under another name.
#define XTAL_SCRIPT_CLASS_NAMED(T, name, script_name, prebind, bind) \
  XTAL_SCRIPT_CLASS_AT3(T, name, script_name, prebind, bind, __COUNTER__)
#define XTAL_SCRIPT_CLASS_AT3(T, name, script_name, prebind, bind, n) XTAL_SCRIPT_CLASS_AT4(T, name, script_name, prebind, bind, n)
#define XTAL_SCRIPT_CLASS_AT4(T, name, script_name, prebind, bind, n)                                         \
  static ::xtal::ScriptClassBinder xtal_prebind_##n(::xtal::class_symbol_v<T>, name, prebind, script_name);  \
  static ::xtal::ScriptClassBinder xtal_bind_##n(::xtal::class_symbol_v<T>, bind)
