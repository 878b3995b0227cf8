// Any, Null, Undefined, Bool, Int, Float, Class, Exception and the
// conversions every part of the library uses.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "xtal/vm/native.h"

namespace xtal {

std::string Context::int_to_s(int32_t i) { return std::to_string(i); }

std::string Context::float_to_s(float f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", (double)f);
  return buf;
}

// Always yields a String. Strings pass through. Non-objects are named by object_name without any
// send. Objects get their own to_s sent; a raised error gives an empty String, and a result that
// is not a String is replaced by that result's object_name.
Value Context::to_s_value(Value v) {
  if (is_kind(v, Kind::String)) return v;
  if (!v.is_obj()) return Value::object(new_string(object_name(v)));
  Value r = send(v, names.to_s, nullptr, 0);
  if (has_error()) return Value::object(new_string(""));
  if (!is_kind(r, Kind::String)) {
    // Roots r while new_string allocates, since r is reachable from nowhere else.
    Root keep(*this, r);
    return Value::object(new_string(object_name(r)));
  }
  return r;
}

std::string Context::to_s(Value v) {
  // Bools are spelled here directly, without going through to_s_value.
  if (v.is_bool()) return v.bits == kTagTrue ? "true" : "false";
  Value s = to_s_value(v);
  // as<String> holds because to_s_value only ever returns a String; the view is copied into the
  // std::string before anything else allocates.
  return std::string(as<String>(s)->view());
}

// Any two numbers compare by num(), so Int 1 equals Float 1.0. Identical values, and Strings with
// equal contents, are equal. Other non-objects are unequal. Any other object decides by its op_eq,
// and the truthiness of the reply is the answer.
bool Context::equals(Value a, Value b) {
  if (a.is_number() && b.is_number()) return a.num() == b.num();
  if (a == b) return true;
  if (is_kind(a, Kind::String) && is_kind(b, Kind::String)) return as<String>(a)->view() == as<String>(b)->view();
  if (!a.is_obj()) return false;
  Value r = send(a, names.op_eq, &b, 1, nullptr, nullptr, 0, true);
  return r.truthy();
}

// Argument 0 is the receiver and argument n is ci.arg(n - 1). On a mismatch it raises
// ArgumentError XRE1001, naming the required class and the actual class, and returns false so that
// callers can return at once.
bool check_arg(CallInfo& ci, uint32_t no, ClassObj* c) {
  Value v = no == 0 ? ci.self : ci.arg(no - 1);
  if (ci.ctx.is_a(v, c)) return true;
  ci.ctx.raise(ci.ctx.cls.ArgumentError, "XRE1001",
               {{"object", "NativeFunction"}, {"no", std::to_string(no)},
                {"required", ci.ctx.object_name(Value::object(c))},
                {"type", ci.ctx.object_name(Value::object(ci.ctx.class_of(v)))}});
  return false;
}

namespace {

// N declares a native method body, and CX is its Context; both are undefined again at the end of
// the anonymous namespace.
#define N(name) void name(CallInfo& ci)
#define CX (ci.ctx)

// ---------------------------------------------------------------- Any
N(any_class) { ci.result = Value::object(CX.class_of(ci.self)); }
// Prints to_s plus a newline and returns the receiver, so p can sit inside an expression. If to_s
// raised, nothing is printed and no result is set.
N(any_p) {
  std::string s = CX.to_s(ci.self);
  if (CX.has_error()) return;
  CX.out(s + "\n");
  ci.result = ci.self;
}
// Values whose class has no to_s of its own: functions, fibers, iterators
// and instances print as "<object_name>".
N(any_to_s) { ci.result = str(CX, "<" + CX.object_name(ci.self) + ">"); }
N(any_object_name) { ci.result = str(CX, CX.object_name(ci.self)); }
// Identity only; classes with value equality define their own op_eq.
N(any_op_eq) { ci.result = Value::boolean(ci.self == ci.arg(0)); }
// A non-Array argument leaves the result unset. The loop rereads size and items on each pass, and
// roots the array, because equals may send op_eq and so run script code.
N(any_op_in_array) {
  Value a = ci.arg(0);
  if (!is_kind(a, Kind::Array)) return;
  Root r(CX, a);
  for (uint32_t i = 0; i < as<Array>(a)->size; ++i) {
    Value e = as<Array>(a)->items[i];
    // Identity is tried first, which saves a send.
    if (e == ci.self || CX.equals(e, ci.self)) {
      ci.result = Value::boolean(true);
      return;
    }
  }
  ci.result = Value::boolean(false);
}
// A Set is a Map keyed by its members. The receiver is made into a key by map_key, and membership
// is the truthiness of the value stored for it.
N(any_op_in_set) {
  Value s = ci.arg(0);
  if (!is_kind(s, Kind::Map)) return;
  ci.result = Value::boolean(map_get(as<Map>(s), map_key(CX, ci.self)).truthy());
}

// ---------------------------------------------------------------- numbers
// Hot in string building: tests its receiver itself (see refuse_receiver).
N(num_to_s) {
  // A receiver that is not a number is refused, with Float named as the required class.
  if (!ci.self.is_number()) return (void)refuse_receiver(ci, &kSymFloat);
  // 3 gives "3" through int_to_s, and 3.5 gives "3.5" through float_to_s.
  ci.result = str(CX, ci.self.is_int() ? CX.int_to_s(ci.self.i()) : CX.float_to_s(ci.self.f()));
}
N(num_to_i) {
  if (ci.self.is_int()) ci.result = ci.self;
  else {
    float f = ci.self.f();
    // float_to_int turns a Float receiver into the Int result.
    ci.result = Value::integer(float_to_int(f));
  }
}
N(num_to_f) { ci.result = Value::real(ci.self.num()); }
// The optional second argument is the range kind, and it defaults to 0 when absent or not an Int.
// It becomes rkind, where bit 2 opens the left end and bit 1 the right end: 0 closed, 1
// right-open, 2 left-open, 3 both open.
N(num_op_range) {
  Value r = ci.arg(0);
  int kind = ci.arg(1).is_int() ? ci.arg(1).i() : 0;
  // Either number class may end the range, so this one is checked here.
  if (!r.is_number()) {
    // Called only so that it raises the ArgumentError naming Float for the end.
    check_arg(ci, 1, CX.cls.Float);
    return;
  }
  // Only two Int ends make an IntRange; 1..2.5 makes a FloatRange.
  ClassObj* c = ci.self.is_int() && r.is_int() ? CX.cls.IntRange : CX.cls.FloatRange;
  ci.result = Value::object(CX.new_range(c, ci.self, r, kind));
}
// The methods behind `a == b` and `a < b` of two numbers, for code that
// sends them (double dispatch keys them by Float, which Int inherits).
// Both are declared Any: a declared Float would turn an Int into a Float
// and compare large Ints inexactly.
bool number_operands(CallInfo& ci) {
  // The comma expression refuses the receiver and then yields false. A non-number argument goes to
  // check_arg, which raises.
  if (!ci.self.is_number()) return refuse_receiver(ci, &kSymFloat), false;
  return ci.arg(0).is_number() || check_arg(ci, 1, CX.cls.Float);
}
N(num_op_eq) {
  if (!number_operands(ci)) return;
  Value a = ci.self, b = ci.arg(0);
  // Two Ints compare exactly. Mixed operands go through num(), where 16777217 and 16777216.0
  // compare equal.
  ci.result = Value::boolean(a.is_int() && b.is_int() ? a.i() == b.i() : a.num() == b.num());
}
N(num_op_lt) {
  if (!number_operands(ci)) return;
  Value a = ci.self, b = ci.arg(0);
  ci.result = Value::boolean(a.is_int() && b.is_int() ? a.i() < b.i() : a.num() < b.num());
}
// A non-Range argument leaves the result unset; a range with a non-number end contains nothing.
N(num_op_in_range) {
  Value rv = ci.arg(0);
  if (!is_kind(rv, Kind::Range)) return;
  Range* r = as<Range>(rv);
  if (!r->left.is_number() || !r->right.is_number()) { ci.result = Value::boolean(false); return; }
  float x = ci.self.num(), l = r->left.num(), h = r->right.num();
  if (rv.o()->cls == CX.cls.IntRange && r->left.is_int() && r->right.is_int()) {
    // The half-open [begin, end) of its integers, also for a Float.
    int64_t begin = (int64_t)r->left.i() + ((r->rkind & 2) ? 1 : 0);
    int64_t end = (int64_t)r->right.i() + ((r->rkind & 1) ? 0 : 1);
    ci.result = Value::boolean(ci.self.is_int() ? ci.self.i() >= begin && ci.self.i() < end
                                                : (double)x >= (double)begin && (double)x < (double)end);
    return;
  }
  // Worked case: 1.0..2.0 with rkind 1 holds 1.0 but not 2.0.
  bool lo = (r->rkind & 2) ? x > l : x >= l;
  bool hi = (r->rkind & 1) ? x < h : x <= h;
  ci.result = Value::boolean(lo && hi);
}
N(int_block_first) {
  // Iterating an Int n counts down n .. 1.
  if (ci.self.i() <= 0) { ci.result = Value::null(); return; }
  // The result is the iterator paired with the first value n. A count of zero or less yields null,
  // so the loop body never runs. r roots the iterator while values allocates.
  Range* it = CX.new_range(CX.cls.Iterator, ci.self, Value::integer(ci.self.i() - 1), 6);
  Root r(CX, Value::object(it));
  ci.result = values(CX, {Value::object(it), ci.self});
}

// ---------------------------------------------------------------- Null / Undefined / Bool
N(null_to_s) { ci.result = str(CX, ci.self.is_null() ? "null" : ci.self.is_undefined() ? "undefined" : ci.self.bits == kTagTrue ? "true" : "false"); }
// Iterating null or a Bool ends at once.
N(null_each) { ci.result = Value::null(); }
// Null converts to a new empty Array, or to an empty Map.
N(null_to_array) { ci.result = Value::object(CX.new_array()); }
N(null_to_map) { ci.result = Value::object(CX.new_map()); }

// ---------------------------------------------------------------- Class
N(class_inherit) {
  ClassObj* base = as<ClassObj>(ci.arg(0));
  ClassObj* c = as<ClassObj>(ci.self);
  // A filelocal takes any class. Other classes take, after they are made,
  // only classes written in scripts (built-in classes are host classes),
  // and a singleton only into a singleton.
  if (!(c->flags & kClsCode)) {
    if ((base->flags & kClsNative) || !(base->flags & (kClsScript | kClsCode))) {
      CX.raise(CX.cls.RuntimeError, "XRE1029", {{"name", CX.object_name(ci.arg(0))}});
      return;
    }
    if ((base->flags & kClsSingleton) && !(c->flags & kClsSingleton)) {
      CX.raise(CX.cls.RuntimeError, "XRE1031");
      return;
    }
    // Two classes that both carry host classes cannot be combined (XRE1019).
    if (CX.has_host_class(base) && CX.has_host_class(c)) {
      CX.raise(CX.cls.RuntimeError, "XRE1019");
      return;
    }
  }
  // kClsCode classes reach inherit with no checks at all.
  CX.inherit(c, base);
}
// Reloading: only classes written in scripts can take another's members.
N(class_overwrite) {
  // The receiver is checked first, then the argument; the first one that is not a script class is
  // named in XRE1029.
  for (Value v : {ci.self, ci.arg(0)})
    if (!(as<ClassObj>(v)->flags & kClsScript)) {
      CX.raise(CX.cls.RuntimeError, "XRE1029", {{"name", CX.object_name(v)}});
      return;
    }
  // The result is set to the receiver only when overwrite reports success.
  if (CX.overwrite(as<ClassObj>(ci.self), as<ClassObj>(ci.arg(0)))) ci.result = ci.self;
}
N(class_is_inherited) {
  // A non-Class on either side answers false instead of raising.
  if (!is_kind(ci.self, Kind::Class) || !is_kind(ci.arg(0), Kind::Class)) { ci.result = Value::boolean(false); return; }
  ci.result = Value::boolean(CX.inherits(as<ClassObj>(ci.self), as<ClassObj>(ci.arg(0))));
}
N(class_s_new) {
  if (!is_kind(ci.self, Kind::Class)) return;
  ClassObj* c = as<ClassObj>(ci.self);
  // A dirty layout is rebuilt before the flag test and before instantiate_fast.
  if (c->flags & kClsLayoutDirty) CX.fix_layout(c);
  // A subclass of a host class has no instance without its host part.
  if (c->flags & (kClsSingleton | kClsNative | kClsHostPart)) {
    CX.raise(CX.cls.RuntimeError, "XRE1013", {{"object", CX.object_name(ci.self)}});
    return;
  }
  ci.result = CX.instantiate_fast(c);
}
N(class_members) {
  // Array of (name, key, value) triples; iterate it or its each.
  if (!is_kind(ci.self, Kind::Class)) return;
  ClassObj* c = as<ClassObj>(ci.self);
  Array* a = CX.new_array();
  Root r(CX, Value::object(a));
  // The triples follow the class's own member order. The result is what the array's each returns,
  // not the array itself.
  for (Member* m : *c->members) {
    Value t = values(CX, {Value::object(m->name), m->key, m->value});
    array_push(CX, a, t);
  }
  ci.result = CX.send(Value::object(a), CX.names.each, nullptr, 0);
}
N(class_members_ancestors_too) {
  // Own members first, then those of every ancestor nearest first.
  if (!is_kind(ci.self, Kind::Class)) return;
  ClassObj* c = as<ClassObj>(ci.self);
  if (c->flags & kClsLayoutDirty) CX.fix_layout(c);
  Array* a = CX.new_array();
  Root r(CX, Value::object(a));
  // order is c, then every layout class other than c, then Any unless c is Any.
  std::vector<ClassObj*> order{c};
  for (auto& l : *c->layout)
    if (l.first != c) order.push_back(l.first);
  if (c != CX.cls.Any) order.push_back(CX.cls.Any);
  for (ClassObj* k : order)
    for (Member* m : *k->members) array_push(CX, a, values(CX, {Value::object(m->name), m->key, m->value}));
  ci.result = CX.send(Value::object(a), CX.names.each, nullptr, 0);
}
N(class_inherited_classes) {
  if (!is_kind(ci.self, Kind::Class)) return;
  Array* a = CX.new_array();
  Root r(CX, Value::object(a));
  ClassObj* c = as<ClassObj>(ci.self);
  // Bases are listed last-added first.
  for (auto it = c->bases->rbegin(); it != c->bases->rend(); ++it) array_push(CX, a, Value::object(*it));
  ci.result = CX.send(Value::object(a), CX.names.each, nullptr, 0);
}
N(class_ancestors) {
  if (!is_kind(ci.self, Kind::Class)) return;
  ClassObj* c = as<ClassObj>(ci.self);
  if (c->flags & kClsLayoutDirty) CX.fix_layout(c);
  Array* a = CX.new_array();
  Root r(CX, Value::object(a));
  // Layout classes other than c, then Any, which is always appended last.
  for (auto& l : *c->layout)
    if (l.first != c) array_push(CX, a, Value::object(l.first));
  array_push(CX, a, Value::object(CX.cls.Any));
  ci.result = CX.send(Value::object(a), CX.names.each, nullptr, 0);
}
// For a function bar in class Foo, itself a member of lib, this gives [("lib", undefined), ("Foo",
// key), ("bar", key)].
N(any_object_name_list) {
  // (name, key) pairs from lib (or the outermost named class) down; null
  // when the value has no name path.
  std::vector<std::pair<Value, Value>> path;
  ClassObj* c = nullptr;
  Value v = ci.self;
  if (is_kind(v, Kind::Closure)) {
    Closure* f = as<Closure>(v);
    // A closure needs a home class, a name constant index of at least 0 and code; a name constant
    // that is not a String also gives null.
    if (!f->home || f->proto->name < 0 || !f->code || !f->code->code) { ci.result = Value::null(); return; }
    Value n = f->code->code->consts[f->proto->name];
    if (!is_string(n)) { ci.result = Value::null(); return; }
    Member* m = CX.find_own(f->home, as<String>(n));
    path.push_back({n, m ? m->key : Value::undefined()});
    c = f->home;
  } else if (is_kind(v, Kind::Class)) {
    c = as<ClassObj>(v);
  } else {
    ci.result = Value::null();
    return;
  }
  // The walk is capped at 32 outward steps. A chain that stops early, or an outer that is not a
  // class or is the class itself, returns the path without lib.
  for (int depth = 0; c && depth < 32; ++depth) {
    if (c == CX.lib) {
      path.push_back({str(CX, "lib"), Value::undefined()});
      break;
    }
    // Any unnamed class on the way makes the whole answer null.
    if (!c->name) { ci.result = Value::null(); return; }
    ClassObj* up = is_kind(c->outer, Kind::Class) && c->outer.o() != c ? as<ClassObj>(c->outer) : nullptr;
    Member* m = up ? CX.find_own(up, c->name) : nullptr;
    // A key is recorded only when the outer member of that name really holds this class; otherwise
    // the key is undefined.
    path.push_back({Value::object(c->name), m && m->value == Value::object(c) ? m->key : Value::undefined()});
    c = up;
  }
  Array* a = CX.new_array();
  Root r(CX, Value::object(a));
  // The path was built innermost first, so it is reversed here.
  for (auto it = path.rbegin(); it != path.rend(); ++it) array_push(CX, a, values(CX, {it->first, it->second}));
  ci.result = Value::object(a);
}
N(class_find_near_member) {
  String* n = CX.near_name(as<ClassObj>(ci.self), sv(ci.arg(0)));
  // When no near name is found, the result is left unset.
  if (n) ci.result = Value::object(n);
}
// The class or singleton this class is a member of (lib for lib::Foo),
// undefined for one that is no member.
N(class_outer) {
  Value o = as<ClassObj>(ci.self)->outer;
  if (o.is_obj() && o.o() != ci.self.o()) ci.result = o;
}
N(class_to_s) { ci.result = str(CX, "<" + CX.object_name(ci.self) + ">"); }

// ---------------------------------------------------------------- Exception
Value* exc_fields(CallInfo& ci) {
  if (!is_kind(ci.self, Kind::Instance)) return nullptr;
  uint32_t off = CX.ivar_offset(ci.self.o()->cls, CX.cls.Exception);
  Instance* in = as<Instance>(ci.self);
  if (off == UINT32_MAX || off + 2 > in->n) return nullptr;
  return in->ivars + off;
}
N(exc_initialize) {
  Value* f = exc_fields(ci);
  if (!f) return;
  // The message comes from argument 0 or from a named message argument, and defaults to "".
  Value m = ci.arg_or(0, CX.names.message, str(CX, ""));
  Value s = CX.to_s_value(m);
  // The slots are fetched again after to_s_value, which may run script code, and each stored
  // object is passed through barrier. A backtrace that is already an Array is kept.
  f = exc_fields(ci);
  f[0] = s;
  CX.barrier(ci.self.o(), s);
  if (!is_kind(f[1], Kind::Array)) {
    f[1] = Value::object(CX.new_array());
    CX.barrier(ci.self.o(), f[1]);
  }
}
N(exc_message) {
  if (Value* f = exc_fields(ci)) ci.result = f[0];
}
N(exc_backtrace) {
  Value* f = exc_fields(ci);
  if (!f) return;
  ci.result = CX.send(f[1], CX.names.each, nullptr, 0);
}
N(exc_append_backtrace) {
  // ("a.xtal", 3, "f") gives "\ta.xtal:3: in f"; without a third argument the line ends in "in ".
  std::string line = "\t" + CX.to_s(ci.arg(0)) + ":" + CX.to_s(ci.arg(1)) + ": in " +
                     (ci.nargs > 2 ? CX.to_s(ci.arg(2)) : std::string());
  append_backtrace(CX, ci.self, line);
}
N(exc_to_s) {
  Value* f = exc_fields(ci);
  // Gives "Name: message" followed by the backtrace lines joined by newlines. A String item is
  // skipped but still gets its separator. A non-Exception receiver gives only "Name: ".
  std::string s = CX.object_name(Value::object(CX.class_of(ci.self))) + ": ";
  if (f) {
    if (is_kind(f[0], Kind::String)) s += std::string(sv(f[0]));
    s += "\n";
    if (is_kind(f[1], Kind::Array)) {
      Array* a = as<Array>(f[1]);
      for (uint32_t i = 0; i < a->size; ++i) {
        if (i) s += "\n";
        if (is_kind(a->items[i], Kind::String)) s += std::string(sv(a->items[i]));
      }
    }
  }
  ci.result = str(CX, s);
}

#undef N
#undef CX
}  // namespace

// Declared classes of `this` and of the parameters (see LibParam).
constexpr LibParam kAnyInArray[] = {{&kSymAny}, {&kSymArray}};
constexpr LibParam kAnyInSet[] = {{&kSymAny}, {&kSymMap}};
constexpr LibParam kNumber[] = {{&kSymFloat}};
// The right end stays as given: Int..Int makes an IntRange.
constexpr LibParam kNumberRange[] = {{&kSymFloat}, {&kSymAny}, {&kSymInt}};
constexpr LibParam kNumberNumber[] = {{&kSymAny}, {&kSymAny}};
constexpr LibParam kNumberInRange[] = {{&kSymFloat}, {&kSymRange}};
constexpr LibParam kInt[] = {{&kSymInt}};
constexpr LibParam kClass[] = {{&kSymClass}};
constexpr LibParam kClassClass[] = {{&kSymClass}, {&kSymClass}};
constexpr LibParam kClassNear[] = {{&kSymClass}, {&kSymString}};
constexpr LibParam kException[] = {{&kSymException}};
constexpr LibParam kExceptionBacktrace[] = {{&kSymException}, {&kSymString}, {&kSymInt}, {&kSymString, "function_name"}};

void init_core(Context& cx) {
  ClassObj* any = cx.cls.Any;
  def_method(cx, any, "class", any_class, 0, 0);
  def_method(cx, any, "get_class", any_class, 0, 0);
  def_method(cx, any, "p", any_p, 0, 0);
  def_method(cx, any, "to_s", any_to_s, 0, 0);
  def_method(cx, any, "object_name", any_object_name, 0, 0);
  def_method(cx, any, "object_name_list", any_object_name_list, 0, 0);
  def_method(cx, any, "op_eq", any_op_eq, 1, 1, Value::object(any));
  // The two op_in methods on Any are told apart by the class passed last, Array or Set.
  def_method(cx, any, "op_in", any_op_in_array, 1, 1, kAnyInArray, Value::object(cx.cls.Array));
  def_method(cx, any, "op_in", any_op_in_set, 1, 1, kAnyInSet, Value::object(cx.cls.Set));

  // Null, Undefined and Bool share to_s; only Null and Bool get each and block_first.
  for (ClassObj* c : {cx.cls.Null, cx.cls.Undefined, cx.cls.Bool}) def_method(cx, c, "to_s", null_to_s, 0, 0);
  for (ClassObj* c : {cx.cls.Null, cx.cls.Bool}) {
    def_method(cx, c, "each", null_each, 0, 0);
    def_method(cx, c, "block_first", null_each, 0, 0);
  }
  def_method(cx, cx.cls.Null, "op_to_array", null_to_array, 0, 0);
  def_method(cx, cx.cls.Null, "op_to_map", null_to_map, 0, 0);

  ClassObj* fl = cx.cls.Float;
  // to_s has no parameter list because num_to_s tests its receiver itself.
  def_method(cx, fl, "to_s", num_to_s, 0, 0);
  def_method(cx, fl, "to_i", num_to_i, 0, 0, kNumber);
  def_method(cx, fl, "to_f", num_to_f, 0, 0, kNumber);
  def_method(cx, fl, "f", num_to_f, 0, 0, kNumber);
  def_method(cx, fl, "F", num_to_f, 0, 0, kNumber);
  // op_range takes the end and an optional range kind.
  def_method(cx, fl, "op_range", num_op_range, 1, 2, kNumberRange);
  def_method(cx, fl, "op_in", num_op_in_range, 1, 1, kNumberInRange, Value::object(cx.cls.Range));
  def_method(cx, fl, "op_eq", num_op_eq, 1, 1, kNumberNumber, Value::object(fl));
  def_method(cx, fl, "op_lt", num_op_lt, 1, 1, kNumberNumber, Value::object(fl));
  def_method(cx, cx.cls.Int, "block_first", int_block_first, 0, 0, kInt);

  ClassObj* k = cx.cls.Class;
  def_method(cx, k, "inherit", class_inherit, 1, 1, kClassClass);
  // Anything may be asked about; only a class answers true.
  def_method(cx, k, "is_inherited", class_is_inherited, 1, 1, kClass);
  def_method(cx, k, "overwrite", class_overwrite, 1, 1, kClassClass);
  def_method(cx, k, "s_new", class_s_new, 0, 0, kClass);
  def_method(cx, k, "members", class_members, 0, 0, kClass);
  def_method(cx, k, "inherited_classes", class_inherited_classes, 0, 0, kClass);
  def_method(cx, k, "ancestors", class_ancestors, 0, 0, kClass);
  def_method(cx, k, "members_ancestors_too", class_members_ancestors_too, 0, 0, kClass);
  def_method(cx, k, "to_s", class_to_s, 0, 0, kClass);
  def_method(cx, k, "outer", class_outer, 0, 0, kClass);
  def_method(cx, k, "find_near_member", class_find_near_member, 1, 2, kClassNear);

  ClassObj* e = cx.cls.Exception;
  // The message may be any value: its to_s is kept.
  def_method(cx, e, "initialize", exc_initialize, 0, 1, kException);
  def_method(cx, e, "message", exc_message, 0, 0, kException);
  def_method(cx, e, "backtrace", exc_backtrace, 0, 0, kException);
  // The function name is optional and can be passed by the name function_name.
  def_method(cx, e, "append_backtrace", exc_append_backtrace, 2, 3, kExceptionBacktrace);
  def_method(cx, e, "to_s", exc_to_s, 0, 0, kException);
}

}  // namespace xtal
