// Array, Map, Set, Values, Arguments, ranges and the internal iterators.
#include <cstring>

#include "xtal/front/sjis.h"
#include "xtal/lib/parts.h"

namespace xtal {

namespace {

// Declares a native method body; it reads the receiver and arguments from ci and writes its answer
// to ci.result, and errors go through the context's raise.
#define N(name) void name(CallInfo& ci)
// The calling context, through which these bodies raise, allocate, intern, convert with to_s and
// send messages.
#define CX (ci.ctx)

// Internal iterators are Range objects of class Iterator: left = what is
// iterated, right = position, rkind = what kind of walk.
enum IterKind { kItMapPairs = 1, kItMapKeys = 2, kItMapValues = 3, kItString = 4, kItValues = 5,
                // Each kind picks one case in native_iter_next; kItCountDown walks an integer from
                // the start position down to 1, and kItArguments walks the positional entries and
                // then the named ones with a single position.
                kItCountDown = 6, kItArrayReverse = 7, kItArguments = 8, kItSet = 9, kItArray = 10,
                kItIntRange = 11, kItChRange = 12 };

// The position sits in right as an Int, and native_iter_next overwrites it on each step, so each
// iterator object carries its own cursor and two iterators over one container do not interfere.
Value new_iter(Context& cx, Value of, int32_t pos, int kind) {
  return Value::object(cx.new_range(cx.cls.Iterator, of, Value::integer(pos), kind));
}

// Null when self is not an Array; only size, push_back and pop_back test for that, while the other
// Array methods are registered with a declared receiver (kArray and its kin).
Array* this_array(CallInfo& ci) { return is_kind(ci.self, Kind::Array) ? as<Array>(ci.self) : nullptr; }

// Indices are declared Int.
bool index_arg(CallInfo& ci, Array* a, uint32_t argi, uint32_t* out, bool allow_end = false) {
  int64_t i = ci.arg(argi).i();
  // A negative index counts from the end: with size 4, -1 gives 3, or 4 when allow_end is set, so
  // insert at -1 appends after the last element.
  if (i < 0) i += a->size + (allow_end ? 1 : 0);
  // With size 4, index 4 passes only with allow_end (insert), and -5 stays negative and fails
  // either way.
  if (i < 0 || i > (int64_t)a->size || (!allow_end && i == (int64_t)a->size)) {
    CX.raise(CX.cls.RuntimeError, "XRE1020");
    return false;
  }
  *out = (uint32_t)i;
  return true;
}

// ---------------------------------------------------------------- Array
N(array_new) {
  // A missing or non-Int size gives an empty array.
  Value n = ci.arg(0);
  int32_t size = n.is_int() ? n.i() : 0;
  // Bounds the count before anything is allocated; a negative size is caught before the unsigned
  // cast is compared with kMaxArrayItems.
  if (size < 0 || (uint32_t)size > kMaxArrayItems) {
    CX.raise(CX.cls.RuntimeError, "XRE1020");
    return;
  }
  Array* r = CX.new_array((uint32_t)size);
  // TreeNode() makes an Array of its own class.
  if (is_kind(ci.self, Kind::Class) && ci.self.o() != CX.cls.Array) r->cls = as<ClassObj>(ci.self);
  ci.result = Value::object(r);
}
// size, push_back and pop_back run in tight loops: they test their
// receiver themselves rather than declare it (see refuse_receiver).
N(array_size) {
  Array* a = this_array(ci);
  if (!a) return (void)refuse_receiver(ci, &kSymArray);
  ci.result = Value::integer((int32_t)a->size);
}
// Registered with kArray, so the receiver is already an Array here and this_array is not tested.
N(array_empty) { ci.result = Value::boolean(this_array(ci)->size == 0); }
N(array_at) {
  Array* a = this_array(ci);
  uint32_t i;
  // On a bad index, index_arg has already raised and ci.result is left unset.
  if (index_arg(ci, a, 0, &i)) ci.result = a->items[i];
}
N(array_set_at) {
  Array* a = this_array(ci);
  uint32_t i;
  if (!index_arg(ci, a, 0, &i)) return;
  a->items[i] = ci.arg(1);
  // Follows the store, telling the collector that a now refers to the new value.
  CX.barrier(a, ci.arg(1));
}
N(array_front) {
  Array* a = this_array(ci);
  // An empty array raises rather than answering null.
  if (!a->size) { CX.raise(CX.cls.RuntimeError, "XRE1020"); return; }
  ci.result = a->items[0];
}
N(array_back) {
  Array* a = this_array(ci);
  if (!a->size) { CX.raise(CX.cls.RuntimeError, "XRE1020"); return; }
  ci.result = a->items[a->size - 1];
}
N(array_push_back) {
  Array* a = this_array(ci);
  if (!a) return (void)refuse_receiver(ci, &kSymArray);
  // The cap is tested before array_push can grow the storage.
  if (a->size >= kMaxArrayItems) { CX.raise(CX.cls.RuntimeError, "XRE1020"); return; }
  array_push(CX, a, ci.arg(0));
}
void array_insert_at(Context& cx, Array* a, uint32_t i, Value v) {
  // Grows by one through array_push with an undefined placeholder, then shifts the items from i
  // onward up one slot: with size 2 before the push and i 0, two items move from slots 0..1 to
  // 1..2 and v lands in slot 0.
  array_push(cx, a, Value::undefined());
  std::memmove(a->items + i + 1, a->items + i, sizeof(Value) * (a->size - 1 - i));
  a->items[i] = v;
  cx.barrier(a, v);
}
N(array_push_front) { array_insert_at(CX, this_array(ci), 0, ci.arg(0)); }
N(array_pop_back) {
  Array* a = this_array(ci);
  if (!a) return (void)refuse_receiver(ci, &kSymArray);
  if (!a->size) { CX.raise(CX.cls.RuntimeError, "XRE1020"); return; }
  // The pre-decrement reads the last element and shrinks the array in one step.
  ci.result = a->items[--a->size];
}
N(array_pop_front) {
  Array* a = this_array(ci);
  if (!a->size) { CX.raise(CX.cls.RuntimeError, "XRE1020"); return; }
  // The result is read before the shift overwrites slot 0.
  ci.result = a->items[0];
  std::memmove(a->items, a->items + 1, sizeof(Value) * (a->size - 1));
  --a->size;
  // Called after each in-place move of items, as in erase and splice.
  CX.barrier_shift(a);
}
N(array_insert) {
  Array* a = this_array(ci);
  uint32_t i;
  // allow_end lets the index equal the size, so insert at size (or -1) appends.
  if (index_arg(ci, a, 0, &i, true)) array_insert_at(CX, a, i, ci.arg(1));
}
// erase, slice and splice: a negative start counts from the end, as an
// index does (-1 is the last element); the start may be the end itself
// when nothing is taken.
bool range_args(CallInfo& ci, Array* a, uint32_t* i, uint32_t* n) {
  int64_t start = ci.arg(0).i();
  if (start < 0) start += a->size;
  Value nv = ci.arg(1);
  // A missing count means 1, so erase(i) removes a single element.
  int32_t k = nv.is_int() ? nv.i() : 1;
  // With size 5: start -2 becomes 3, count 2 reaches 5 and passes, count 3 fails; start 5 with
  // count 0 passes and takes nothing. The sum is in int64, so a large count cannot wrap.
  if (start < 0 || k < 0 || start + (int64_t)k > (int64_t)a->size) {
    CX.raise(CX.cls.RuntimeError, "XRE1020");
    return false;
  }
  *i = (uint32_t)start;
  *n = (uint32_t)k;
  return true;
}
N(array_erase) {
  Array* a = this_array(ci);
  uint32_t i, n;
  if (!range_args(ci, a, &i, &n)) return;
  // Moves the size - i - n elements after the taken range down over it.
  std::memmove(a->items + i, a->items + i + n, sizeof(Value) * (a->size - i - n));
  a->size -= n;
  CX.barrier_shift(a);
}
N(array_slice) {
  Array* a = this_array(ci);
  uint32_t i, n;
  if (!range_args(ci, a, &i, &n)) return;
  Array* r = CX.new_array(n);
  for (uint32_t k = 0; k < n; ++k) r->items[k] = a->items[i + k];
  ci.result = Value::object(r);
}
N(array_splice) {
  Array* a = this_array(ci);
  uint32_t i, n;
  if (!range_args(ci, a, &i, &n)) return;
  // Splice copies the taken elements out first, then closes the gap as erase does, and answers the
  // copy.
  Array* r = CX.new_array(n);
  for (uint32_t k = 0; k < n; ++k) r->items[k] = a->items[i + k];
  std::memmove(a->items + i, a->items + i + n, sizeof(Value) * (a->size - i - n));
  a->size -= n;
  CX.barrier_shift(a);
  ci.result = Value::object(r);
}
N(array_resize) {
  Array* a = this_array(ci);
  Value nv = ci.arg(0);
  // Negative or oversized lengths raise; any size in between, smaller or larger, is accepted.
  if (nv.i() < 0 || (uint32_t)nv.i() > kMaxArrayItems) { CX.raise(CX.cls.RuntimeError, "XRE1020"); return; }
  uint32_t n = (uint32_t)nv.i();
  // Storage must hold n before the new slots are written.
  array_reserve(CX, a, n);
  // Only growth fills slots: size 2 resized to 4 gets undefined in slots 2 and 3, while shrinking
  // just lowers size.
  for (uint32_t k = a->size; k < n; ++k) a->items[k] = Value::undefined();
  a->size = n;
}
// Keeps the storage; only the size drops to zero.
N(array_clear) { this_array(ci)->size = 0; }
N(array_clone) {
  Array* a = this_array(ci);
  Array* r = CX.new_array(a->size);
  for (uint32_t k = 0; k < a->size; ++k) r->items[k] = a->items[k];
  ci.result = Value::object(r);
}
N(array_each) { ci.result = new_iter(CX, ci.self, 0, kItArray); }
// For an empty array the start is -1, which the pos >= 0 test in native_iter_next ends at once.
N(array_reverse) { ci.result = new_iter(CX, ci.self, (int32_t)this_array(ci)->size - 1, kItArrayReverse); }
N(array_block_first) {
  Value it = new_iter(CX, ci.self, 0, kItArray);
  // Keeps the new iterator reachable while the send runs scripts that may start the collector.
  Root r(CX, it);
  ci.result = CX.send(it, CX.names.block_next, nullptr, 0);
}
N(array_join) {
  Array* a = this_array(ci);
  // The separator may be given by position or by the name sep; a missing or non-String one means
  // no separator.
  Value given = ci.arg_or(0, CX.intern("sep"), Value::undefined());
  std::string sep = is_string(given) ? std::string(sv(given)) : std::string();
  // Strings only (a generated source, lines of a file): sized once and
  // written straight into the result.
  size_t total = a->size ? sep.size() * (a->size - 1) : 0;
  bool strings = true;
  // The scan stops at the first non-String item, which sends the join down the to_s path below.
  for (uint32_t k = 0; k < a->size && strings; ++k) {
    if (is_string(a->items[k])) total += as<String>(a->items[k])->len;
    else strings = false;
  }
  // The direct path also needs the total within kMaxStringBytes; a larger total goes through the
  // to_s path.
  if (strings && total <= kMaxStringBytes) {
    String* r = CX.alloc<String>(Kind::String, CX.cls.String, total);
    char* w = r->data;
    for (uint32_t k = 0; k < a->size; ++k) {
      // memcpy answers its destination, so adding the size moves w just past the bytes written.
      if (k && !sep.empty()) w = (char*)std::memcpy(w, sep.data(), sep.size()) + sep.size();
      String* item = as<String>(a->items[k]);
      if (item->len) w = (char*)std::memcpy(w, item->data, item->len) + item->len;
    }
    *w = 0;
    r->len = (uint32_t)total;
    // The hash is taken only once every byte is in place.
    r->hash = hash_bytes(r->view());
    ci.result = Value::object(r);
    return;
  }
  // Each item goes through to_s, which may run scripts; the first error ends the join with no
  // result.
  std::string out;
  for (uint32_t k = 0; k < a->size; ++k) {
    if (k) out += sep;
    out += CX.to_s(a->items[k]);
    if (CX.has_error()) return;
  }
  ci.result = str(CX, out);
}
N(array_to_s) {
  Array* a = this_array(ci);
  // Shaped like [1, 2, 3].
  std::string out = "[";
  for (uint32_t k = 0; k < a->size; ++k) {
    if (k) out += ", ";
    out += CX.to_s(a->items[k]);
    if (CX.has_error()) return;
  }
  ci.result = str(CX, out + "]");
}
N(array_eq) {
  Array* a = this_array(ci);
  Value ov = ci.arg(0);
  // A non-Array argument compares false rather than raising.
  if (!is_kind(ov, Kind::Array)) { ci.result = Value::boolean(false); return; }
  Array* b = as<Array>(ov);
  if (a->size != b->size) { ci.result = Value::boolean(false); return; }
  for (uint32_t k = 0; k < a->size && k < b->size; ++k)
    if (!CX.equals(a->items[k], b->items[k])) { ci.result = Value::boolean(false); return; }
  ci.result = Value::boolean(true);
}
N(array_cat) {
  Array* a = this_array(ci);
  // Declared Array by kArrayArray, so the argument is used without a kind test.
  Array* b = as<Array>(ci.arg(0));
  Array* r = CX.new_array(a->size + b->size);
  for (uint32_t k = 0; k < a->size; ++k) r->items[k] = a->items[k];
  for (uint32_t k = 0; k < b->size; ++k) r->items[a->size + k] = b->items[k];
  ci.result = Value::object(r);
}
N(array_cat_assign) {
  Array* a = this_array(ci);
  Array* b = as<Array>(ci.arg(0));
  // n is read once, so a ~= a appends each original element once instead of chasing its own
  // growth.
  uint32_t n = b->size;
  for (uint32_t k = 0; k < n; ++k) array_push(CX, a, b->items[k]);
  // Answers the receiver, which allows chaining.
  ci.result = ci.self;
}
// Used as op_to_array of Array and op_to_map of Map: the receiver itself is the answer, not a
// copy.
N(self_result) { ci.result = ci.self; }
// Appends every value an iterable yields.
void append_iter(CallInfo& ci, Array* a, Value src) {
  Root keep(CX, Value::object(a));
  // Each step answers a Values whose first item is the iterator for the next step and whose rest
  // is the value; a step that is not a Values serves as the iterator alone and pushes undefined.
  Value r = CX.send(src, CX.names.block_first, nullptr, 0);
  // Holds the current step result across the sends, each of which may start the collector; set is
  // updated after each step.
  Root rr(CX, r);
  for (int guard = 0; !CX.has_error(); ++guard) {
    Value it = r, v = Value::undefined();
    if (is_kind(r, Kind::Values)) {
      Values* vs = as<Values>(r);
      const Value* items = vs->items;  // sized at allocation, past its declared one
      it = vs->n ? items[0] : Value::null();
      // One value after the iterator is pushed as is; more are packed into a new Values, so a map
      // pairs step (it, key, value) pushes a Values of two.
      if (vs->n == 2) v = items[1];
      else if (vs->n > 2) v = Value::object(CX.new_values(items + 1, vs->n - 1));
    }
    // A null step, as native_iter_next answers at the end, or an empty Values ends the walk.
    if (!it.truthy()) break;
    array_push(CX, a, v);
    r = CX.send(it, CX.names.block_next, nullptr, 0);
    rr.set(r);
  }
}
N(array_append) { append_iter(ci, this_array(ci), ci.arg(0)); ci.result = ci.self; }
// Empties the array first, then fills it from the iterable.
N(array_assign) { this_array(ci)->size = 0; append_iter(ci, this_array(ci), ci.arg(0)); ci.result = ci.self; }
N(iter_to_array) {
  Array* a = CX.new_array();
  // The new array is rooted for the whole walk, since each step can run scripts and the collector.
  Root r(CX, Value::object(a));
  append_iter(ci, a, ci.self);
  ci.result = Value::object(a);
}

// ---------------------------------------------------------------- Map
Map* this_map(CallInfo& ci) { return is_kind(ci.self, Kind::Map) ? as<Map>(ci.self) : nullptr; }
// Called on a class, the map takes that class, so subclasses of Map get instances of their own
// class.
N(map_new) { ci.result = Value::object(CX.new_map(is_kind(ci.self, Kind::Class) ? as<ClassObj>(ci.self) : nullptr)); }
// live counts the entries in use; count also covers erased slots, which map_hole detects and each
// walk here skips.
N(map_size) { ci.result = Value::integer((int32_t)this_map(ci)->live); }
N(map_empty) { ci.result = Value::boolean(this_map(ci)->live == 0); }
N(map_at) { ci.result = map_get(this_map(ci), map_key(CX, ci.arg(0))); }
N(map_set_at) { map_set(CX, this_map(ci), map_key(CX, ci.arg(0)), ci.arg(1)); }
N(map_erase_m) { map_erase(this_map(ci), map_key(CX, ci.arg(0))); }
N(map_clear_m) { map_clear(this_map(ci)); }
// A Set walks only keys whose value is truthy; any other map walks key, value pairs.
N(map_each) { ci.result = new_iter(CX, ci.self, 0, CX.inherits(this_map(ci)->cls, CX.cls.Set) ? kItSet : kItMapPairs); }
N(map_pairs) { ci.result = new_iter(CX, ci.self, 0, kItMapPairs); }
N(map_keys) { ci.result = new_iter(CX, ci.self, 0, kItMapKeys); }
N(map_values) { ci.result = new_iter(CX, ci.self, 0, kItMapValues); }
N(map_block_first) {
  Value it = new_iter(CX, ci.self, 0, CX.inherits(this_map(ci)->cls, CX.cls.Set) ? kItSet : kItMapPairs);
  Root r(CX, it);
  ci.result = CX.send(it, CX.names.block_next, nullptr, 0);
}
N(map_clone) {
  Map* m = this_map(ci);
  Map* r = CX.new_map(m->cls);
  // map_set may allocate, so the copy is rooted while it is filled.
  Root keep(CX, Value::object(r));
  for (uint32_t i = 0; i < m->count; ++i)
    if (!map_hole(m->entries[i].key)) map_set(CX, r, m->entries[i].key, m->entries[i].value);
  ci.result = Value::object(r);
}
N(map_cat_assign) {
  Map* m = this_map(ci);
  Map* o = as<Map>(ci.arg(0));
  for (uint32_t i = 0; i < o->count; ++i)
    if (!map_hole(o->entries[i].key)) map_set(CX, m, o->entries[i].key, o->entries[i].value);
  ci.result = ci.self;
}
N(map_cat) {
  // Builds the copy in ci.result through map_clone, then sets the argument's entries into it,
  // after the copy's own.
  map_clone(ci);
  Root r(CX, ci.result);
  Map* m = as<Map>(ci.result);
  Map* o = as<Map>(ci.arg(0));
  for (uint32_t i = 0; i < o->count; ++i)
    if (!map_hole(o->entries[i].key)) map_set(CX, m, o->entries[i].key, o->entries[i].value);
}
// Adds the key, value pairs an iterable yields (a step of one multiple
// value spreads over key and value, as in op_to_map).
void map_append_pairs(CallInfo& ci, Map* m, Value src) {
  Root keep(CX, Value::object(m));
  for_each_step(CX, src, [&](const Value* v, uint32_t n) {
    // A step of (k, a) gives key k and value a; a single Values (k, a, b) gives key k and value
    // Values(a, b); a key alone gets undefined.
    if (n == 1 && is_kind(v[0], Kind::Values)) {
      n = as<Values>(v[0])->n;
      v = as<Values>(v[0])->items;
    }
    Value k = n > 0 ? v[0] : Value::undefined();
    Value val = n == 2 ? v[1] : n > 2 ? Value::object(CX.new_values(v + 1, n - 1)) : Value::undefined();
    // Kept rooted while map_key and map_set may allocate.
    Root vr(CX, val);
    map_set(CX, m, map_key(CX, k), val);
    // True asks for_each_step to go on.
    return true;
  });
}
N(map_append) {
  map_append_pairs(ci, this_map(ci), ci.arg(0));
  // On an error the result is left unset.
  if (!CX.has_error()) ci.result = ci.self;
}
N(map_assign) {
  map_clear(this_map(ci));
  map_append_pairs(ci, this_map(ci), ci.arg(0));
  if (!CX.has_error()) ci.result = ci.self;
}
N(map_to_s) {
  Map* m = this_map(ci);
  // A Set prints only its keys with truthy values, as [a, b]; a map prints [a:1, b:2], and an
  // empty map prints [:] so that it differs from an empty array.
  bool set = CX.inherits(m->cls, CX.cls.Set);
  std::string out = "[";
  bool first = true;
  for (uint32_t i = 0; i < m->count; ++i) {
    if (map_hole(m->entries[i].key)) continue;
    if (set && !m->entries[i].value.truthy()) continue;
    if (!first) out += ", ";
    first = false;
    out += CX.to_s(m->entries[i].key);
    if (!set) out += ":" + CX.to_s(m->entries[i].value);
    // Checked after both to_s calls of the entry.
    if (CX.has_error()) return;
  }
  if (first && !set) out += ":";
  ci.result = str(CX, out + "]");
}

// ---------------------------------------------------------------- Values
N(values_size) { ci.result = Value::integer(is_kind(ci.self, Kind::Values) ? (int32_t)as<Values>(ci.self)->n : 1); }
N(values_at) {
  Values* v = as<Values>(ci.self);
  Value i = ci.arg(0);
  // A non-Int or out-of-range index leaves the result unset.
  if (i.is_int() && i.i() >= 0 && (uint32_t)i.i() < v->n) ci.result = v->items[i.i()];
}
N(values_eq) {
  Values* a = as<Values>(ci.self);
  Value ov = ci.arg(0);
  // Kind and count are compared before any element.
  if (!is_kind(ov, Kind::Values) || as<Values>(ov)->n != a->n) { ci.result = Value::boolean(false); return; }
  for (uint32_t k = 0; k < a->n; ++k)
    if (!CX.equals(a->items[k], as<Values>(ov)->items[k])) { ci.result = Value::boolean(false); return; }
  ci.result = Value::boolean(true);
}
N(values_to_s) {
  Values* v = as<Values>(ci.self);
  std::string out = "(";
  for (uint32_t k = 0; k < v->n; ++k) {
    if (k) out += ", ";
    out += CX.to_s(v->items[k]);
    if (CX.has_error()) return;
  }
  ci.result = str(CX, out + ")");
}
N(values_block_first) {
  Value it = new_iter(CX, ci.self, 0, kItValues);
  Root r(CX, it);
  ci.result = CX.send(it, CX.names.block_next, nullptr, 0);
}
N(values_each) { ci.result = new_iter(CX, ci.self, 0, kItValues); }

// ---------------------------------------------------------------- Arguments
N(args_new) {
  Arguments* a = CX.new_arguments();
  Root r(CX, Value::object(a));
  // Positional entries come from an Array argument and named ones from a Map; other kinds are
  // ignored.
  if (is_kind(ci.arg(0), Kind::Array)) {
    Array* p = as<Array>(ci.arg(0));
    for (uint32_t i = 0; i < p->size; ++i) a->pos->push_back(p->items[i]);
  }
  if (is_kind(ci.arg(1), Kind::Map)) {
    Map* m = as<Map>(ci.arg(1));
    for (uint32_t i = 0; i < m->count; ++i)
      if (!map_hole(m->entries[i].key)) {
        // to_s may run scripts, and with them the collector.
        Value key = map_key(CX, Value::object(CX.intern(CX.to_s(m->entries[i].key))));
        // A script run by to_s may have shrunk the map, so count is tested again before entries[i]
        // is read.
        if (i >= m->count) break;
        a->named->push_back({key, m->entries[i].value});
        // Called after each push into the named list.
        CX.barrier_obj(a);
      }
  }
  ci.result = Value::object(a);
}
// Only positional entries are counted.
N(args_size) { ci.result = Value::integer((int32_t)as<Arguments>(ci.self)->pos->size()); }
N(args_at) {
  Arguments* a = as<Arguments>(ci.self);
  Value k = ci.arg(0);
  if (k.is_int()) {
    // An Int key selects a positional entry; an out-of-range one leaves the result unset.
    if (k.i() >= 0 && (size_t)k.i() < a->pos->size()) ci.result = (*a->pos)[k.i()];
    return;
  }
  if (is_string(k)) {
    // Interning makes the name comparable by pointer; the loop goes on after a match, so the last
    // entry with that name wins.
    String* n = CX.intern(as<String>(k));
    for (auto& p : *a->named)
      if (p.first.o() == n) ci.result = p.second;
  }
}
N(args_each) { ci.result = new_iter(CX, ci.self, 0, kItArguments); }
N(args_ordered) {
  Arguments* a = as<Arguments>(ci.self);
  // The positional entries are copied into a new array, and the walk runs over that copy.
  Array* r = CX.new_array((uint32_t)a->pos->size());
  for (size_t i = 0; i < a->pos->size(); ++i) r->items[i] = (*a->pos)[i];
  ci.result = new_iter(CX, Value::object(r), 0, kItArray);
}
// Steps of (name, value): the walk of an Arguments holding the named part only.
N(args_named) {
  Arguments* a = as<Arguments>(ci.self);
  Arguments* r = CX.new_arguments();
  *r->named = *a->named;
  ci.result = new_iter(CX, Value::object(r), 0, kItArguments);
}
N(args_block_first) {
  Value it = new_iter(CX, ci.self, 0, kItArguments);
  Root r(CX, it);
  ci.result = CX.send(it, CX.names.block_next, nullptr, 0);
}
N(args_to_s) {
  Arguments* a = as<Arguments>(ci.self);
  std::string out = "(";
  bool first = true;
  for (size_t i = 0; i < a->pos->size(); ++i) {
    if (!first) out += ", ";
    first = false;
    // Positional entries print as index:value, then named ones as name:value, as in (0:a, key:b).
    out += std::to_string(i) + ":" + CX.to_s((*a->pos)[i]);
  }
  for (auto& p : *a->named) {
    if (!first) out += ", ";
    first = false;
    out += std::string(sv(p.first)) + ":" + CX.to_s(p.second);
  }
  ci.result = str(CX, out + ")");
}

// ---------------------------------------------------------------- ranges
N(range_new) {
  // A missing kind means 0, closed on both sides; bit 1 opens the right end and bit 2 the left.
  int kind = ci.arg(2).is_int() ? ci.arg(2).i() : 0;
  ci.result = Value::object(CX.new_range(CX.cls.Range, ci.arg(0), ci.arg(1), kind));
}
N(range_left) { ci.result = as<Range>(ci.self)->left; }
N(range_right) { ci.result = as<Range>(ci.self)->right; }
N(range_kind) { ci.result = Value::integer(as<Range>(ci.self)->rkind); }
N(range_begin) {
  Range* r = as<Range>(ci.self);
  // An open left end moves an Int begin up one: 1<..5 (kind 2) begins at 2.
  ci.result = r->left.is_int() ? Value::integer(r->left.i() + ((r->rkind & 2) ? 1 : 0)) : r->left;
}
N(range_end) {
  Range* r = as<Range>(ci.self);
  // The end answered is exclusive: 1..5 ends at 6, 1..<5 at 5.
  ci.result = r->right.is_int() ? Value::integer(r->right.i() + ((r->rkind & 1) ? 0 : 1)) : r->right;
}
N(intrange_each) {
  Range* r = as<Range>(ci.self);
  // The walk starts at the same value range_begin answers.
  ci.result = new_iter(CX, ci.self, r->left.i() + ((r->rkind & 2) ? 1 : 0), kItIntRange);
}
N(chrange_each) { ci.result = new_iter(CX, ci.self, (int32_t)sjis::char_code(sv(as<Range>(ci.self)->left)), kItChRange); }
N(range_to_s) {
  Range* r = as<Range>(ci.self);
  // Indexed by the two kind bits, in the order of the Range constants.
  static const char* ops[] = {"..", "..<", "<..", "<..<"};
  ci.result = str(CX, CX.to_s(r->left) + ops[r->rkind & 3] + CX.to_s(r->right));
}

// ---------------------------------------------------------------- iterator steps
N(iter_each) { ci.result = ci.self; }
// Takes the first step by sending block_next to the iterator itself.
N(iter_block_first) { ci.result = CX.send(ci.self, CX.names.block_next, nullptr, 0); }
N(native_iter_next) {
  // Only Range objects of class Iterator hold a walk kind and a position.
  if (!is_kind(ci.self, Kind::Range) || ci.self.o()->cls != CX.cls.Iterator) {
    CX.raise(CX.cls.UnsupportedError, "XRE1015", {{"object", "Iterator::block_next"}});
    return;
  }
  Range* it = as<Range>(ci.self);
  int32_t pos = it->right.i();
  Value of = it->left;
  Value self = ci.self;
  // Stores the next position and answers Values(self, items...), so the caller sends block_next to
  // the first item for the next step.
  auto step = [&](int32_t next, std::initializer_list<Value> vs) {
    it->right = Value::integer(next);
    std::vector<Value> items{self};
    items.insert(items.end(), vs.begin(), vs.end());
    ci.result = Value::object(CX.new_values(items.data(), (uint32_t)items.size()));
  };
  switch (it->rkind) {
    case kItArray: {
      Array* a = as<Array>(of);
      // The unsigned cast makes a negative position fail the test too.
      if ((uint32_t)pos < a->size) return step(pos + 1, {a->items[pos]});
      break;
    }
    case kItArrayReverse: {
      Array* a = as<Array>(of);
      if (pos >= 0 && (uint32_t)pos < a->size) return step(pos - 1, {a->items[pos]});
      break;
    }
    case kItMapPairs: case kItMapKeys: case kItMapValues: case kItSet: {
      Map* m = as<Map>(of);
      // Skips erased slots and, for a Set, entries whose value is falsy.
      while ((uint32_t)pos < m->count &&
             (map_hole(m->entries[pos].key) || (it->rkind == kItSet && !m->entries[pos].value.truthy())))
        ++pos;
      if ((uint32_t)pos < m->count) {
        Map::Entry e = m->entries[pos];
        if (it->rkind == kItMapPairs) return step(pos + 1, {e.key, e.value});
        return step(pos + 1, {it->rkind == kItMapValues ? e.value : e.key});
      }
      break;
    }
    case kItString: {
      String* s = as<String>(of);
      if ((uint32_t)pos < s->len) {
        // char_size gives the byte length of the character at pos; the walk yields it as an
        // interned one-character string and advances by bytes.
        size_t n = sjis::char_size(s->view(), pos);
        Value ch = Value::object(CX.intern(s->view().substr(pos, n)));
        return step(pos + (int32_t)n, {ch});
      }
      break;
    }
    case kItValues: {
      Values* v = as<Values>(of);
      if ((uint32_t)pos < v->n) return step(pos + 1, {v->items[pos]});
      break;
    }
    case kItCountDown:
      // Yields pos, pos - 1, ..., 1, then stops.
      if (pos >= 1) return step(pos - 1, {Value::integer(pos)});
      break;
    case kItArguments: {
      Arguments* a = as<Arguments>(of);
      // Positions below the positional count yield (index, value); later ones select named entry
      // pos - count and yield (name, value).
      if ((size_t)pos < a->pos->size()) return step(pos + 1, {Value::integer(pos), (*a->pos)[pos]});
      size_t k = pos - a->pos->size();
      if (k < a->named->size()) return step(pos + 1, {(*a->named)[k].first, (*a->named)[k].second});
      break;
    }
    case kItIntRange: {
      Range* r = as<Range>(of);
      // The exclusive end is derived as range_end derives it: 1..5 stops after 5, 1..<5 after 4.
      int32_t end = r->right.i() + ((r->rkind & 1) ? 0 : 1);
      if (pos < end) return step(pos + 1, {Value::integer(pos)});
      break;
    }
    case kItChRange: {
      Range* r = as<Range>(of);
      uint32_t last = sjis::char_code(sv(r->right));
      // A position of 0 ends the walk, as does passing the code of the right end.
      if (pos != 0 && (uint32_t)pos <= last) {
        Value ch = Value::object(CX.intern(sjis::encode((uint32_t)pos)));
        return step((int32_t)sjis::next_code((uint32_t)pos), {ch});
      }
      break;
    }
  }
  // Exhausted walks answer null, which ends the loop in append_iter.
  ci.result = Value::null();
}

#undef N
#undef CX
}  // namespace

// Declared classes of `this` and of the parameters (see LibParam).
constexpr LibParam kArray[] = {{&kSymArray}};
constexpr LibParam kArrayIndex[] = {{&kSymArray}, {&kSymInt}};
constexpr LibParam kArrayIndexAny[] = {{&kSymArray}, {&kSymInt}, {&kSymAny}};
// The count may also be passed by the name n.
constexpr LibParam kArrayIndexCount[] = {{&kSymArray}, {&kSymInt}, {&kSymInt, "n"}};
constexpr LibParam kArrayArray[] = {{&kSymArray}, {&kSymArray}};
constexpr LibParam kArrayJoin[] = {{&kSymArray}, {&kSymString, "sep"}};
// The receiver stays Any because TreeNode's constructor shares array_new.
constexpr LibParam kArrayNew[] = {{&kSymAny}, {&kSymInt, "size"}};
constexpr LibParam kMap[] = {{&kSymMap}};
constexpr LibParam kMapMap[] = {{&kSymMap}, {&kSymMap}};
constexpr LibParam kValues[] = {{&kSymValues}};
constexpr LibParam kValuesIndex[] = {{&kSymValues}, {&kSymInt}};
constexpr LibParam kArguments[] = {{&kSymArguments}};
constexpr LibParam kRange[] = {{&kSymRange}};
constexpr LibParam kRangeNew[] = {{&kSymAny}, {&kSymAny}, {&kSymAny}, {&kSymInt, "kind"}};
// Either part may be null (the defaults), so both stay unchecked.
constexpr LibParam kArgumentsNew[] = {{&kSymAny}, {&kSymAny, "ordered"}, {&kSymAny, "named"}};
constexpr LibParam kIntRange[] = {{&kSymIntRange}};
constexpr LibParam kChRange[] = {{&kSymChRange}};

void init_containers(Context& cx) {
  ClassObj* a = cx.cls.Array;
  def_ctor(cx, a, array_new, 0, 1, kArrayNew);
  // Registered without a parameter list; array_size tests its receiver itself.
  def_method(cx, a, "size", array_size, 0, 0);
  def_method(cx, a, "length", array_size, 0, 0);
  def_method(cx, a, "empty", array_empty, 0, 0, kArray);
  def_method(cx, a, "is_empty", array_empty, 0, 0, kArray);
  def_method(cx, a, "op_at", array_at, 1, 1, kArrayIndex);
  def_method(cx, a, "op_call", array_at, 1, 1, kArrayIndex);
  def_method(cx, a, "op_set_at", array_set_at, 2, 2, kArrayIndexAny);
  def_method(cx, a, "front", array_front, 0, 0, kArray);
  def_method(cx, a, "back", array_back, 0, 0, kArray);
  def_method(cx, a, "push_back", array_push_back, 1, 1);
  def_method(cx, a, "push_front", array_push_front, 1, 1, kArray);
  def_method(cx, a, "pop_back", array_pop_back, 0, 0);
  def_method(cx, a, "pop_front", array_pop_front, 0, 0, kArray);
  def_method(cx, a, "insert", array_insert, 2, 2, kArrayIndexAny);
  def_method(cx, a, "erase", array_erase, 1, 2, kArrayIndexCount);
  def_method(cx, a, "slice", array_slice, 1, 2, kArrayIndexCount);
  def_method(cx, a, "splice", array_splice, 1, 2, kArrayIndexCount);
  def_method(cx, a, "resize", array_resize, 1, 1, kArrayIndex);
  def_method(cx, a, "clear", array_clear, 0, 0, kArray);
  def_method(cx, a, "clone", array_clone, 0, 0, kArray);
  def_method(cx, a, "each", array_each, 0, 0, kArray);
  def_method(cx, a, "reverse", array_reverse, 0, 0, kArray);
  def_method(cx, a, "block_first", array_block_first, 0, 0, kArray);
  def_method(cx, a, "join", array_join, 0, 1, kArrayJoin);
  def_method(cx, a, "to_s", array_to_s, 0, 0, kArray);
  def_method(cx, a, "op_eq", array_eq, 1, 1, kArray, Value::object(a));
  def_method(cx, a, "op_cat", array_cat, 1, 1, kArrayArray, Value::object(a));
  def_method(cx, a, "op_cat_assign", array_cat_assign, 1, 1, kArrayArray, Value::object(a));
  def_method(cx, a, "op_to_array", self_result, 0, 0);
  def_method(cx, a, "append", array_append, 1, 1, kArray);
  def_method(cx, a, "assign", array_assign, 1, 1, kArray);
  // The class of the reference's parse-tree nodes: an Array in all but name.
  def_ctor(cx, def_class(cx, "TreeNode", a, nullptr, kClsFinal), array_new, 0, 1, kArrayNew);

  ClassObj* m = cx.cls.Map;
  // Map's constructor takes no arguments.
  m->ctor = Value::object(cx.new_native(cx.intern("Map"), map_new, 0, 0));
  // A Set is a Map of class Set whose values mark membership, as each and to_s read them.
  cx.cls.Set->ctor = Value::object(cx.new_native(cx.intern("Set"), [](CallInfo& ci) {
    ci.result = Value::object(ci.ctx.new_map(ci.ctx.cls.Set));
  }, 0, 0));
  def_method(cx, m, "size", map_size, 0, 0, kMap);
  def_method(cx, m, "length", map_size, 0, 0, kMap);
  def_method(cx, m, "empty", map_empty, 0, 0, kMap);
  def_method(cx, m, "is_empty", map_empty, 0, 0, kMap);
  def_method(cx, m, "op_at", map_at, 1, 1, kMap);
  def_method(cx, m, "op_call", map_at, 1, 1, kMap);
  def_method(cx, m, "op_set_at", map_set_at, 2, 2, kMap);
  def_method(cx, m, "insert", map_set_at, 2, 2, kMap);
  def_method(cx, m, "erase", map_erase_m, 1, 1, kMap);
  def_method(cx, m, "clear", map_clear_m, 0, 0, kMap);
  def_method(cx, m, "each", map_each, 0, 0, kMap);
  def_method(cx, m, "pairs", map_pairs, 0, 0, kMap);
  def_method(cx, m, "keys", map_keys, 0, 0, kMap);
  def_method(cx, m, "values", map_values, 0, 0, kMap);
  def_method(cx, m, "block_first", map_block_first, 0, 0, kMap);
  def_method(cx, m, "clone", map_clone, 0, 0, kMap);
  def_method(cx, m, "op_cat", map_cat, 1, 1, kMapMap, Value::object(m));
  def_method(cx, m, "op_cat_assign", map_cat_assign, 1, 1, kMapMap, Value::object(m));
  def_method(cx, m, "op_to_map", self_result, 0, 0);
  def_method(cx, m, "to_s", map_to_s, 0, 0, kMap);
  def_method(cx, m, "append", map_append, 1, 1, kMap);
  def_method(cx, m, "assign", map_assign, 1, 1, kMap);

  ClassObj* v = cx.cls.Values;
  // No declared receiver: values_size answers 1 for a non-Values receiver.
  def_method(cx, v, "size", values_size, 0, 0);
  def_method(cx, v, "length", values_size, 0, 0);
  def_method(cx, v, "op_at", values_at, 1, 1, kValuesIndex);
  def_method(cx, v, "op_eq", values_eq, 1, 1, kValues, Value::object(v));
  def_method(cx, v, "to_s", values_to_s, 0, 0, kValues);
  def_method(cx, v, "block_first", values_block_first, 0, 0, kValues);
  def_method(cx, v, "each", values_each, 0, 0, kValues);

  ClassObj* ar = cx.cls.Arguments;
  def_ctor(cx, ar, args_new, 0, 2, kArgumentsNew);
  def_method(cx, ar, "size", args_size, 0, 0, kArguments);
  def_method(cx, ar, "length", args_size, 0, 0, kArguments);
  def_method(cx, ar, "op_at", args_at, 1, 1, kArguments);
  def_method(cx, ar, "each", args_each, 0, 0, kArguments);
  def_method(cx, ar, "pairs", args_each, 0, 0, kArguments);
  def_method(cx, ar, "ordered_arguments", args_ordered, 0, 0, kArguments);
  def_method(cx, ar, "named_arguments", args_named, 0, 0, kArguments);
  def_method(cx, ar, "block_first", args_block_first, 0, 0, kArguments);
  def_method(cx, ar, "to_s", args_to_s, 0, 0, kArguments);

  ClassObj* r = cx.cls.Range;
  def_ctor(cx, r, range_new, 2, 3, kRangeNew);
  // The constants are the kind bits that range_begin, range_end and the IntRange walk read.
  cx.def(r, cx.intern("CLOSED"), Value::integer(0));
  cx.def(r, cx.intern("LEFT_CLOSED_RIGHT_OPEN"), Value::integer(1));
  cx.def(r, cx.intern("LEFT_OPEN_RIGHT_CLOSED"), Value::integer(2));
  cx.def(r, cx.intern("OPEN"), Value::integer(3));
  def_method(cx, r, "left", range_left, 0, 0, kRange);
  def_method(cx, r, "right", range_right, 0, 0, kRange);
  def_method(cx, r, "kind", range_kind, 0, 0, kRange);
  def_method(cx, r, "begin", range_begin, 0, 0, kRange);
  def_method(cx, r, "end", range_end, 0, 0, kRange);
  def_method(cx, r, "to_s", range_to_s, 0, 0, kRange);
  def_method(cx, cx.cls.IntRange, "each", intrange_each, 0, 0, kIntRange);
  def_method(cx, cx.cls.ChRange, "each", chrange_each, 0, 0, kChRange);

  ClassObj* it = cx.cls.Iterator;
  // Answers the iterator itself, so each on an iterator continues the same walk.
  def_method(cx, it, "each", iter_each, 0, 0);
  def_method(cx, it, "block_first", iter_block_first, 0, 0);
  def_method(cx, it, "block_next", native_iter_next, 0, 0);
  def_method(cx, it, "op_to_array", iter_to_array, 0, 0);
  // Any Iterable gets op_to_array through the same block_first and block_next walk.
  def_method(cx, cx.cls.Iterable, "op_to_array", iter_to_array, 0, 0);
}

}  // namespace xtal
