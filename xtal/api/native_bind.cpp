#include "xtal/api/native_bind.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "xtal/vm/native.h"

namespace xtal {

namespace {

const ClassSymbol* symbol_at(Context& cx, ClassObj* c) {
  return static_cast<const ClassSymbol*>(cx.native_classes[(size_t)c->native_info.i()].first);
}

// Runs a host class's lazy bodies: each once per environment.
void run_bodies(Context& cx, ClassObj* c, bool bind) {
  const ClassSymbol* s = symbol_at(cx, c);
  if (c->flags & kClsPrebind) {
    c->flags &= ~kClsPrebind;
    if (s->prebind) s->prebind(cx, c);
  }
  if (bind && (c->flags & kClsUnbound)) {
    c->flags &= ~kClsUnbound;
    if (s->bind) s->bind(cx, c);
  }
}

// A host class takes its name from its first definition (the lib name);
// before that it goes by its registration name.
std::string class_name(Context& cx, ClassObj* c) {
  if (c->name) return std::string(c->name->view());
  if ((c->flags & kClsNative) && c->native_info.is_int()) {
    const ClassSymbol* s = symbol_at(cx, c);
    if (s->name) return s->name;
  }
  return "?";
}

// The class test of every checked position; Int and Float positions are
// normalised unless `normalise` is off (the receiver of a library method:
// an Int is its own receiver of Float's methods).
bool check(Context& cx, const ClassSymbol* s, Value& v, bool normalise = true) {
  switch (s->std) {
    case ClassSymbol::Std::Any: return true;
    case ClassSymbol::Std::Int: return v.is_int();
    case ClassSymbol::Std::Float:
      if (!normalise) return v.is_number();
      if (v.is_int()) v = Value::real((float)v.i());  // nearest single
      return v.is_float();
    case ClassSymbol::Std::Bool: return v.is_bool();
    case ClassSymbol::Std::String: return is_kind(v, Kind::String);
    case ClassSymbol::Std::Stream: return cx.inherits(cx.class_of(v), cx.cls.Stream);
    case ClassSymbol::Std::Builtin:
      // A plain script instance of a subclass holds no Map, Array, ... of
      // its own; only exceptions are script instances themselves.
      if (is_kind(v, Kind::Instance) && s->builtin != &Classes::Exception) return false;
      return cx.inherits(cx.class_of(v), cx.cls.*s->builtin);
    case ClassSymbol::Std::None: break;
  }
  // A script subclass passes the class test, yet its instances hold no
  // host object for the thunk to read.
  return cx.inherits(cx.class_of(v), class_of(cx, s)) && object_of(v) != nullptr;
}

ClassObj* std_class(Context& cx, const ClassSymbol* s) {
  switch (s->std) {
    case ClassSymbol::Std::Any: return cx.cls.Any;
    case ClassSymbol::Std::Int: return cx.cls.Int;
    case ClassSymbol::Std::Float: return cx.cls.Float;
    case ClassSymbol::Std::Bool: return cx.cls.Bool;
    case ClassSymbol::Std::String: return cx.cls.String;
    case ClassSymbol::Std::Stream: return cx.cls.Stream;
    case ClassSymbol::Std::Builtin: return cx.cls.*s->builtin;
    case ClassSymbol::Std::None: break;
  }
  return nullptr;
}

// Host bindings name the function and the classes plainly; the standard
// library's natives speak as the reference's built-ins do: the object is
// "NativeFunction" and classes go by their full names (lib::builtin::Int).
enum class Voice : uint8_t { Host, Library };

void type_error(Context& cx, NativeFun* nf, uint32_t no, const ClassSymbol* s, Value v, Voice voice = Voice::Host) {
  ClassObj* req = std_class(cx, s);
  if (!req) req = class_of(cx, s);
  ClassObj* given = cx.class_of(v);
  if (voice == Voice::Library) {
    cx.raise(cx.cls.ArgumentError, "XRE1001",
             {{"object", "NativeFunction"}, {"no", std::to_string(no)},
              {"required", cx.object_name(Value::object(req))}, {"type", cx.object_name(Value::object(given))}});
    return;
  }
  std::string object = nf->name ? std::string(nf->name->view()) : std::string("NativeFunction");
  if (is_kind(nf->data, Kind::Class)) object = class_name(cx, as<ClassObj>(nf->data)) + "::" + object;
  cx.raise(cx.cls.ArgumentError, "XRE1001",
           {{"object", object}, {"no", std::to_string(no)}, {"required", class_name(cx, req)},
            {"type", class_name(cx, given)}});
}

// A library native with declared parameters: the native itself and its
// declaration sit in the function's bound data, the declaration's length
// in its required count (library natives keep no parameter records).
struct LibBinding {
  NativeFn fn;
  const LibParam* decl;
};
static_assert(sizeof(LibBinding) <= sizeof(NativeFun::bound));

// Checks one declared position; `v` may come back normalised.
inline bool library_check(Context& cx, const ClassSymbol* s, Value& v, bool normalise) {
  if (s == &kSymAny) return true;
  // The common case: exactly the standard class.
  if (s->std == ClassSymbol::Std::Builtin && v.is_obj() && v.o()->cls == cx.cls.*s->builtin) return true;
  return check(cx, s, v, normalise);
}

// The index of the named argument called `name`, or -1.
inline int named_index(const CallInfo& ci, const char* name) {
  for (uint32_t j = 0; j < ci.nnamed; ++j)
    if (as<String>(ci.named_names[j])->view() == name) return (int)j;
  return -1;
}

// The slow way: some argument is normalised, or a missing parameter is
// given by name, so the call gets copies. A parameter given by name stands
// at its place, the ones missing before it undefined, as a script
// function's would be.
[[gnu::noinline]] void library_call_copying(CallInfo& ci, NativeFun* nf, const LibBinding& b) {
  Context& cx = ci.ctx;
  uint32_t count = nf->required;
  Value local[bind_detail::kMaxParams];
  std::vector<Value> big;
  Value* args = local;
  if (ci.nargs > bind_detail::kMaxParams) {
    big.resize(ci.nargs);
    args = big.data();
  }
  std::copy(ci.args, ci.args + ci.nargs, args);
  uint32_t checked = ci.nargs < count - 1 ? ci.nargs : count - 1;
  for (uint32_t i = 0; i < checked; ++i)
    if (!library_check(cx, b.decl[i + 1].cls, args[i], true)) {
      type_error(cx, nf, i + 1, b.decl[i + 1].cls, args[i], Voice::Library);
      return;
    }
  uint32_t nargs = ci.nargs;
  std::vector<Value> named(ci.named_values, ci.named_values + ci.nnamed);
  for (uint32_t i = ci.nargs + 1; i < count; ++i) {
    const LibParam& p = b.decl[i];
    if (!p.name) continue;
    int j = named_index(ci, p.name);
    if (j < 0) continue;
    if (!library_check(cx, p.cls, named[j], true)) {
      type_error(cx, nf, i, p.cls, named[j], Voice::Library);
      return;
    }
    // Declared parameters number at most kMaxParams, beyond the positional ones.
    for (; nargs < i - 1; ++nargs) args[nargs] = Value::undefined();
    args[i - 1] = named[j];
    nargs = i;
  }
  CallInfo call{cx, ci.self, args, nargs, ci.named_names, named.data(), ci.nnamed, ci.fun};
  b.fn(call);
  ci.result = call.result;
}

// A native that declares only its receiver.
void library_call_self(CallInfo& ci) {
  NativeFun* nf = as<NativeFun>(ci.fun);
  LibBinding b;
  std::memcpy(&b, nf->bound, sizeof b);
  Value self = ci.self;
  if (!library_check(ci.ctx, b.decl[0].cls, self, false)) {
    type_error(ci.ctx, nf, 0, b.decl[0].cls, self, Voice::Library);
    return;
  }
  b.fn(ci);
}

void library_call(CallInfo& ci) {
  Context& cx = ci.ctx;
  NativeFun* nf = as<NativeFun>(ci.fun);
  LibBinding b;
  std::memcpy(&b, nf->bound, sizeof b);
  Value self = ci.self;
  if (!library_check(cx, b.decl[0].cls, self, false)) {
    type_error(cx, nf, 0, b.decl[0].cls, self, Voice::Library);
    return;
  }
  uint32_t count = nf->required;
  if (count > 1) {
    // Checked in place; a value that would change sends the call the slow way.
    uint32_t checked = ci.nargs < count - 1 ? ci.nargs : count - 1;
    for (uint32_t i = 0; i < checked; ++i) {
      Value v = ci.args[i];
      if (!library_check(cx, b.decl[i + 1].cls, v, true)) {
        type_error(cx, nf, i + 1, b.decl[i + 1].cls, v, Voice::Library);
        return;
      }
      if (v != ci.args[i]) return library_call_copying(ci, nf, b);
    }
    // A missing parameter given by name.
    if (ci.nnamed)
      for (uint32_t i = ci.nargs + 1; i < count; ++i)
        if (b.decl[i].name && named_index(ci, b.decl[i].name) >= 0) return library_call_copying(ci, nf, b);
  }
  b.fn(ci);
}

// Every checked native function is called through this.
void checked_call(CallInfo& ci) {
  Context& cx = ci.ctx;
  NativeFun* nf = as<NativeFun>(ci.fun);
  const NativeParamInfo* pi = nf->info;
  uint32_t total = pi->param_count, n = ci.nargs;
  if (n < nf->required || n > total) {
    if (total == 0)
      cx.raise(cx.cls.ArgumentError, "XRE1007", {{"object", "NativeFunction"}, {"value", std::to_string(n)}});
    else
      cx.raise(cx.cls.ArgumentError, "XRE1006",
               {{"object", "NativeFunction"}, {"min", std::to_string(nf->required)},
                {"max", std::to_string(total)}, {"value", std::to_string(n)}});
    return;
  }
  Value args[bind_detail::kMaxParams];
  for (uint32_t i = 0; i < n; ++i) args[i] = ci.args[i];
  for (uint32_t i = n; i < total; ++i) {
    const auto& p = (*nf->params)[i];
    Value v = p.second;
    if (p.first)
      for (uint32_t j = 0; j < ci.nnamed; ++j)
        if (ci.named_names[j].o() == p.first) {
          v = ci.named_values[j];
          break;
        }
    args[i] = v;
  }
  Value self = ci.self;
  if (pi->classes[0] != &kSymAny && !check(cx, pi->classes[0], self)) {
    type_error(cx, nf, 0, pi->classes[0], self);
    return;
  }
  bool parts = is_kind(self, Kind::Instance);  // host parts of script subclasses' instances
  for (uint32_t i = 0; i < total; ++i) {
    const ClassSymbol* s = pi->classes[i + 1];
    if (s == &kSymAny) continue;
    if (!check(cx, s, args[i])) {
      type_error(cx, nf, i + 1, s, args[i]);
      return;
    }
    parts = parts || (s->std == ClassSymbol::Std::None && is_kind(args[i], Kind::Instance));
  }
  NativeFrame f{cx, &ci.result, nf->bound, self, args};
  if (!parts) return pi->thunk(f);
  // A script run from the host code may give such an instance a new host
  // part: the one the call works on stays alive until it returns (or
  // throws: memory may run out in it).
  struct Unroot {
    Context& cx;
    size_t at;
    ~Unroot() { cx.roots.resize(at); }
  } unroot{cx, cx.roots.size()};
  if (Obj* h = owner_of(self)) cx.roots.push_back(Value::object(h));
  for (uint32_t i = 0; i < total; ++i)
    if (pi->classes[i + 1]->std == ClassSymbol::Std::None)
      if (Obj* h = owner_of(args[i]); h && is_kind(args[i], Kind::Instance)) cx.roots.push_back(Value::object(h));
  pi->thunk(f);
}

// `initialize` of a bound host class with a constructor, called on an
// instance of a script class derived from it (a subclass's `initialize`
// calling `Point2D::initialize(x, y)`): the constructor makes the host
// part anew from the arguments.
void host_initialize(CallInfo& ci) {
  Context& cx = ci.ctx;
  NativeFun* nf = as<NativeFun>(ci.fun);
  ClassObj* host = as<ClassObj>(nf->data);
  Value self = ci.self;
  Value* part = is_kind(self, Kind::Instance) ? host_part(as<Instance>(self)) : nullptr;
  if (!part || cx.host_base(self.o()->cls) != host) {
    // Only the host class whose object the instance carries makes it.
    ClassObj* given = cx.class_of(self);
    cx.raise(cx.cls.ArgumentError, "XRE1001",
             {{"object", class_name(cx, host) + "::initialize"}, {"no", "0"}, {"required", class_name(cx, host)},
              {"type", class_name(cx, given)}});
    return;
  }
  Root keep(cx, self);
  Value made = cx.call(host->ctor, Value::object(host), ci.args, ci.nargs, ci.named_names, ci.named_values, ci.nnamed);
  if (cx.has_error()) return;
  part = host_part(as<Instance>(self));
  *part = made;
  cx.barrier(self.o(), made);
}

NativeFun* make(Context& cx, std::string_view name, const void* data, size_t size, const NativeParamInfo* info) {
  if (info->param_count > bind_detail::kMaxParams) std::abort();  // a record written by hand
  NativeFun* f = cx.new_native(cx.intern(name), &checked_call, -1, -1);
  f->info = info;
  if (size > sizeof f->bound) size = sizeof f->bound;
  if (data && size) std::memcpy(f->bound, data, size);
  f->params = new std::vector<std::pair<String*, Value>>(info->param_count, {nullptr, Value::undefined()});
  f->required = info->param_count;
  return f;
}

}  // namespace

ClassObj* class_of(Context& cx, const ClassSymbol* s) {
  if (ClassObj* c = std_class(cx, s)) return c;
  auto& list = cx.native_classes;
  for (auto& p : list)
    if (p.first == s) return p.second;
  ClassObj* c = cx.new_class(s->script_name ? cx.intern(s->script_name) : nullptr,
                             kClsNative | kClsPrebind | kClsUnbound);
  c->native_info = Value::integer((int32_t)list.size());
  list.push_back({s, c});
  cx.class_hook = &run_bodies;
  return c;
}

NativeFun* define_function(Context& cx, ClassObj* target, std::string_view name, const void* data, size_t size,
                           const NativeParamInfo* info) {
  Root keep(cx, Value::object(target));
  NativeFun* f = make(cx, name, data, size, info);
  Root kf(cx, Value::object(f));
  // Methods name their class in type errors.
  if (target != cx.lib && target != cx.global && target != cx.builtin) f->data = Value::object(target);
  cx.def(target, f->name, Value::object(f));
  return f;
}

bool refuse_receiver(CallInfo& ci, const ClassSymbol* s) {
  type_error(ci.ctx, as<NativeFun>(ci.fun), 0, s, ci.self, Voice::Library);
  return false;
}

NativeFun* declare_params(Context& cx, NativeFun* f, const LibParam* decl, size_t count) {
  (void)cx;
  if (!f || count == 0 || count > bind_detail::kMaxParams + 1 || f->info || f->fn == &library_call ||
      f->fn == &library_call_self)
    std::abort();
  LibBinding b{f->fn, decl};
  std::memcpy(f->bound, &b, sizeof b);
  f->required = (uint16_t)count;
  f->fn = count == 1 ? &library_call_self : &library_call;
  return f;
}

NativeFun* set_param(Context& cx, NativeFun* f, unsigned index, std::string_view name, Value def) {
  if (!f->params || index < 1 || index > f->params->size()) return f;
  auto& p = (*f->params)[index - 1];
  if (p.first || !p.second.is_undefined()) return f;
  p.first = cx.intern(name);
  p.second = def;
  cx.barrier_obj(f);
  if (f->required > index - 1) f->required = (uint16_t)(index - 1);
  return f;
}

NativeFun* define_constructor(Context& cx, ClassObj* c, const NativeParamInfo* info) {
  Root keep(cx, Value::object(c));
  NativeFun* f = make(cx, class_name(cx, c), nullptr, 0, info);
  c->ctor = Value::object(f);
  cx.barrier_obj(c);
  if (!c->host_init) {
    Root kf(cx, Value::object(f));
    NativeFun* init = cx.new_native(cx.names.initialize, &host_initialize, -1, -1, Value::object(c));
    c->host_init = new Member{cx.names.initialize, Value::undefined(), Value::object(init), Vis::Public};
    cx.barrier_obj(c);
    ++cx.epoch;
  }
  return f;
}

void define_field(Context& cx, ClassObj* c, std::string_view name, const void* data, size_t size,
                  const NativeParamInfo* getter, const NativeParamInfo* setter) {
  define_function(cx, c, name, data, size, getter);
  define_function(cx, c, "set_" + std::string(name), data, size, setter);
}

Value new_reference(Context& cx, const ClassSymbol* s, void* address, Obj* owner) {
  ClassObj* c = class_of(cx, s);
  NativeRef* r = cx.alloc<NativeRef>(Kind::NativeRef, c);
  r->address = address;
  r->owner = owner;
  return Value::object(r);
}

void return_results(NativeFrame& f, Value a, Value b) { *f.result = values(f.cx, {a, b}); }

}  // namespace xtal
