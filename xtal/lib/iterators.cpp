// Iterator methods shared by every Iterable, and the lazy iteration sources
// (chain, zip, range, forever, times). Each lazy result is a Fiber (zip's
// is a plain iterator) whose native generator pulls from its source only
// when asked, so infinite sources work and an abandoned loop passes
// block_break down the chain. Like a script fiber it starts on its first
// call and starts over after reset, reading its source afresh.
#include <string>
#include <vector>

#include "xtal/lib/parts.h"

namespace xtal {

namespace {

#define N(name) void name(CallInfo& ci)
#define CX (ci.ctx)

// The adapter kinds: one per lazy Iterator method, plus kPass for to_fiber and plain forwarding,
// and kResume for the tail of ip.
enum AdKind : uint8_t {
  kMap, kFilter, kBreakIf, kTake, kWithIndex, kWithPrev, kChain, kZip, kCycle, kPass, kResume,
};

struct Adapter {
  AdKind kind = kPass;
  // `started` is true once the current source has been sent block_first, so later pulls send
  // block_next.
  bool started = false;
  bool done = false;
  Value origin = Value::null();  // what a fresh start reads
  Value src = Value::null();     // the source, then its current iterator
  Value fn = Value::undefined();
  Value prev = Value::undefined();
  // i0 is with_index's starting number and `i` the running counter (take counts in `i`); n is
  // take's limit.
  int32_t i0 = 0, i = 0, n = 0;
  uint32_t pos = 0;             // chain: current source; cycle: replay position
  // cycle sets `replay` once its source is exhausted; from then on it serves values from `list`.
  bool replay = false;
  std::vector<Value> list;      // chain sources, zip iterators, cycle memory
};

// Marks every Value the adapter holds, so the collector keeps sources, functions and remembered
// values alive.
void trace_adapter(void* p, Context& cx) {
  Adapter* a = static_cast<Adapter*>(p);
  cx.mark_value(a->origin);
  cx.mark_value(a->src);
  cx.mark_value(a->fn);
  cx.mark_value(a->prev);
  for (Value v : a->list) cx.mark_value(v);
}
// holder_of compares this ops pointer, so only holders of Adapter state are accepted as adapters.
const HolderOps kAdapterOps{&destroy_holder<Adapter>, &trace_adapter, sizeof(Adapter)};

ClassObj* adapter_class(Context& cx) {
  // Looks up the private `__adapter` class registered by init_iterators; before that exists, plain
  // Iterator is used.
  Member* m = cx.find_own(cx.cls.Iterator, cx.intern("__adapter"));
  return m ? as<ClassObj>(m->value) : cx.cls.Iterator;
}

// A plain iterator object (zip).
Adapter* new_adapter(Context& cx, AdKind kind, Value src, Value* out) {
  Adapter* a = new_holder<Adapter>(cx, adapter_class(cx), &kAdapterOps, out);
  a->kind = kind;
  a->src = src;
  return a;
}

// A fiber reading `src` through a new adapter.
Adapter* new_fiber(Context& cx, AdKind kind, Value src, Value* out) {
  // The fiber has no script function, which is how halt_fiber and the VM recognise a library fiber
  // driven through `gen`.
  Fiber* f = cx.alloc<Fiber>(Kind::Fiber, cx.cls.Fiber);
  f->state = FiberState::Fresh;
  f->self = Value::undefined();
  *out = Value::object(f);
  // The fiber is rooted while the holder is allocated, since that allocation can collect.
  Root keep(cx, *out);
  Value h;
  Adapter* a = new_holder<Adapter>(cx, cx.cls.Iterator, &kAdapterOps, &h);
  f->gen = h.o();
  a->kind = kind;
  // `origin` keeps the original source so restart can read it afresh after a reset.
  a->origin = a->src = src;
  return a;
}

// Splits a step result into its iterator and values.
Value step_iter(Value r, const Value** vals, uint32_t* n) {
  *vals = nullptr;
  *n = 0;
  // A Values step (it, a, b) gives iterator `it` with values [a, b] and n = 2. An empty Values
  // means the end. A non-Values result is itself the iterator, with no values.
  if (is_kind(r, Kind::Values)) {
    Values* vs = as<Values>(r);
    if (vs->n == 0) return Value::null();
    *vals = vs->items + 1;
    *n = vs->n - 1;
    return vs->items[0];
  }
  return r;
}

// Builds the step (self, v...) so the caller keeps stepping this adapter.
Value make_step(Context& cx, Value self, const Value* v, uint32_t n) {
  std::vector<Value> items(n + 1);
  items[0] = self;
  for (uint32_t k = 0; k < n; ++k) items[k + 1] = v[k];
  return Value::object(cx.new_values(items.data(), n + 1));
}

void break_iter(Context& cx, Value it) {
  // Nothing is sent for a null or false iterator, or while an error is pending.
  if (it.truthy() && !cx.has_error()) cx.send(it, cx.names.block_break, nullptr, 0, nullptr, nullptr, 0, true);
}

// One step of `a`'s source; the raw result is left in `r` (the caller roots
// it). False at the end of the source or on error.
bool pull(Context& cx, Obj* holder, Adapter* a, Value* r) {
  // A null source means the source already ended or was let go.
  if (!a->src.truthy()) return false;
  *r = cx.send(a->src, a->started ? cx.names.block_next : cx.names.block_first, nullptr, 0);
  a->started = true;
  if (cx.has_error()) return false;
  const Value* v;
  uint32_t n;
  Value it = step_iter(*r, &v, &n);
  // The iterator returned by the step replaces the source; at the end it becomes null, so every
  // later pull returns false at once.
  a->src = it.truthy() ? it : Value::null();
  // The holder may already have been scanned, so the new source goes through the write barrier.
  cx.barrier(holder, a->src);
  return it.truthy();
}

Value finish(Context& cx, Adapter* a) {
  (void)cx;
  a->done = true;
  a->src = Value::null();
  // Other kinds drop their lists: zip's iterators and cycle's memory are rebuilt on a fresh start.
  if (a->kind != kChain) a->list.clear();  // chain keeps its sources for a fresh start
  return Value::null();
}

void restart(Context& cx, Obj* holder, Adapter* a) {
  // kResume's origin is an iterator already part-way through, so a fresh start continues it with
  // block_next instead of block_first.
  a->started = a->kind == kResume;
  a->done = false;
  a->src = a->origin;
  a->i = a->i0;
  a->pos = 0;
  a->replay = false;
  a->prev = Value::undefined();
  if (a->kind == kCycle) a->list.clear();
  cx.barrier(holder, a->src);
}

// The next step of an adapter kept in `h`: (self, values...) or null.
Value adapter_step(Context& cx, Value self, Obj* h, Adapter* a) {
  if (a->done) return Value::null();
  Value r;
  // The raw step result is rooted for as long as `v` points into it.
  Root rr(cx, Value::undefined());
  const Value* v;
  uint32_t n;
  auto take_step = [&]() -> bool {
    bool ok = pull(cx, h, a, &r);
    rr.set(r);
    if (ok) step_iter(r, &v, &n);
    return ok;
  };
  switch (a->kind) {
    case kPass:
    case kResume:
      if (a->kind == kResume) a->started = true;
      if (!take_step()) return finish(cx, a);
      return make_step(cx, self, v, n);
    case kMap: {
      if (!take_step()) return finish(cx, a);
      // map yields exactly one value per step: whatever the function returns.
      Value y = call_with_step(cx, a->fn, v, n);
      if (cx.has_error()) return Value::null();
      return values(cx, {self, y});
    }
    case kFilter:
      // filter keeps pulling until the predicate accepts a step; values it rejects are never
      // yielded.
      while (take_step()) {
        Value t = call_with_step(cx, a->fn, v, n);
        if (cx.has_error()) return Value::null();
        if (t.truthy()) return make_step(cx, self, v, n);
      }
      return finish(cx, a);
    case kBreakIf: {
      if (!take_step()) return finish(cx, a);
      Value t = call_with_step(cx, a->fn, v, n);
      if (cx.has_error()) return Value::null();
      // The step that triggers break_if is not yielded; the source is broken and the adapter ends.
      if (t.truthy()) {
        break_iter(cx, a->src);
        return finish(cx, a);
      }
      return make_step(cx, self, v, n);
    }
    case kTake:
      // For take with n = 2: the first call raises i to 1 and yields. The second raises i to 2,
      // yields and lets go of the source. The third finds i >= n with a null source and ends.
      if (a->i >= a->n) {
        break_iter(cx, a->started ? a->src : Value::null());
        return finish(cx, a);
      }
      ++a->i;
      if (!take_step()) return finish(cx, a);
      if (a->i >= a->n) {
        // The last wanted value: let go of the source now.
        Value s = a->src;
        // The step is rooted before block_break is sent, because that send can collect.
        Root keep(cx, make_step(cx, self, v, n));
        break_iter(cx, s);
        a->src = Value::null();
        return keep.get();
      }
      return make_step(cx, self, v, n);
    case kWithIndex: {
      if (!take_step()) return finish(cx, a);
      std::vector<Value> items(n + 2);
      items[0] = self;
      // with_index yields (self, index, values...). With start 1 the first step's index is 1.
      items[1] = Value::integer(a->i++);
      for (uint32_t k = 0; k < n; ++k) items[k + 2] = v[k];
      return Value::object(cx.new_values(items.data(), n + 2));
    }
    case kWithPrev: {
      if (!take_step()) return finish(cx, a);
      Value cur = step_value(cx, v, n);
      // The first step pairs an undefined previous value with the current one.
      Value out = values(cx, {self, a->prev, cur});
      a->prev = cur;
      cx.barrier(h, cur);
      return out;
    }
    case kChain:
      while (a->pos < a->list.size()) {
        // A source not started yet is loaded from the list, so the next pull sends it block_first.
        if (!a->started) {
          a->src = a->list[a->pos];
          cx.barrier(h, a->src);
        }
        if (take_step()) return make_step(cx, self, v, n);
        if (cx.has_error()) return Value::null();
        // When a source ends, move to the next source and start it fresh.
        ++a->pos;
        a->started = false;
      }
      return finish(cx, a);
    case kZip: {
      size_t k = a->list.size();
      std::vector<Value> items(k + 1);
      items[0] = self;
      // The array roots every step result and value across the sends that follow, since each send
      // can collect.
      Array* keep = cx.new_array();
      Root kr(cx, Value::object(keep));
      for (size_t j = 0; j < k; ++j) {
        Value s = a->list[j];
        // Each source is stepped once per call; a step yields one value per source, in list order.
        Value sr = cx.send(s, a->started ? cx.names.block_next : cx.names.block_first, nullptr, 0);
        if (cx.has_error()) return Value::null();
        array_push(cx, keep, sr);
        Value it = step_iter(sr, &v, &n);
        if (!it.truthy()) {
          // When source j ends, the others are broken. On the first step, sources after j have not
          // been started yet, so they are skipped.
          for (size_t m = 0; m < k; ++m)
            if (m != j) break_iter(cx, a->started || m < j ? a->list[m] : Value::null());
          return finish(cx, a);
        }
        a->list[j] = it;
        cx.barrier(h, it);
        items[j + 1] = step_value(cx, v, n);
        array_push(cx, keep, items[j + 1]);
      }
      a->started = true;
      return Value::object(cx.new_values(items.data(), (uint32_t)items.size()));
    }
    case kCycle:
      if (!a->replay) {
        // On the first pass each value is remembered as it passes through.
        if (take_step()) {
          Value one = step_value(cx, v, n);
          a->list.push_back(one);
          cx.barrier(h, one);
          return make_step(cx, self, v, n);
        }
        // An empty source ends at once instead of cycling over nothing.
        if (cx.has_error() || a->list.empty()) return finish(cx, a);
        a->replay = true;
        a->pos = 0;
      }
      {
        Value one = a->list[a->pos];
        // Replay wraps around: with remembered [1, 2], pos goes 0, 1, 0, so the output after the
        // first pass is 1, 2, 1, 2, and so on.
        a->pos = (a->pos + 1) % (uint32_t)a->list.size();
        return values(cx, {self, one});
      }
  }
  return Value::null();
}

Adapter* this_adapter(CallInfo& ci) { return holder_of<Adapter>(ci.self, &kAdapterOps); }

N(ad_block_next) {
  Adapter* a = this_adapter(ci);
  // On a receiver that is not an adapter there is no step, so the result is left unset.
  if (!a) return;
  ci.result = adapter_step(CX, ci.self, ci.self.o(), a);
}
void let_go(Context& cx, Adapter* a) {
  if (a->done) return;
  if (a->kind == kZip) {
    // A zip that never stepped has not started any of its sources, so none are broken.
    if (a->started)
      for (Value s : a->list) break_iter(cx, s);
  } else if (a->started) {
    break_iter(cx, a->src);
  }
  finish(cx, a);
}
N(ad_block_break) {
  if (Adapter* a = this_adapter(ci)) let_go(CX, a);
}

// The hooks behind the library's fibers (see Context::fiber_gen_step).
Adapter* gen_of(Value fiber) { return static_cast<Adapter*>(static_cast<Holder*>(as<Fiber>(fiber)->gen)->object); }
Value gen_step(Context& cx, Value fiber, bool fresh) {
  Obj* h = as<Fiber>(fiber)->gen;
  Adapter* a = gen_of(fiber);
  // `fresh` is set for a fiber's first call and after a reset; the adapter then rereads `origin`.
  if (fresh) restart(cx, h, a);
  return adapter_step(cx, fiber, h, a);
}
void gen_halt(Context& cx, Value fiber) { let_go(cx, gen_of(fiber)); }
// Calling zip's iterator steps it, like resuming a fiber.
N(ad_call) {
  Adapter* a = this_adapter(ci);
  if (!a) return;
  Value r = adapter_step(CX, ci.self, ci.self.o(), a);
  const Value* v;
  uint32_t n;
  // At the end the call leaves no result. Otherwise it returns the lone value, or a Values when
  // there are several.
  if (!step_iter(r, &v, &n).truthy()) return;
  ci.result = n == 1 ? v[0] : step_value(CX, v, n);
}
N(ad_is_alive) {
  Adapter* a = this_adapter(ci);
  ci.result = Value::boolean(a && !a->done);
}

// ---------------------------------------------------------------- makers

// A fiber over `this` as ci's result.
Adapter* make_fiber(CallInfo& ci, AdKind kind, Value fn = Value::undefined()) {
  Adapter* a = new_fiber(CX, kind, ci.self, &ci.result);
  a->fn = fn;
  return a;
}

N(it_to_fiber) { make_fiber(ci, kPass); }
N(it_map) { make_fiber(ci, kMap, ci.arg(0)); }
N(it_filter) { make_fiber(ci, kFilter, ci.arg(0)); }
N(it_break_if) { make_fiber(ci, kBreakIf, ci.arg(0)); }
N(it_take) {
  Value n = ci.arg(0);
  // A count of zero or less returns null instead of a fiber.
  if (n.i() <= 0) { ci.result = Value::null(); return; }
  make_fiber(ci, kTake)->n = n.i();
}
N(it_with_index) {
  Value start = ci.arg_or(0, CX.intern("start"), Value::integer(0));
  // The fallback applies when `start` is given but is not an Int.
  if (!start.is_int()) start = Value::integer(0);  // explicitly undefined
  Adapter* a = make_fiber(ci, kWithIndex);
  a->i0 = a->i = start.i();
}
N(it_with_prev) { make_fiber(ci, kWithPrev); }
N(it_cycle) { make_fiber(ci, kCycle); }

// chain's fiber, or zip's iterator, over `first` (unless undefined) and `rest`.
Value make_list_adapter(Context& cx, AdKind kind, Value first, const Value* rest, uint32_t n) {
  Value out;
  // zip is a plain adapter object, while chain is a fiber, so it can be reset and started over.
  Adapter* a = kind == kZip ? new_adapter(cx, kind, Value::null(), &out) : new_fiber(cx, kind, Value::null(), &out);
  // The builtin forms pass an undefined `first`, so they hold only their arguments.
  if (!first.is_undefined()) a->list.push_back(first);
  for (uint32_t k = 0; k < n; ++k) a->list.push_back(rest[k]);
  // chain's source stays null until adapter_step loads list[pos]. Its origin is null too, so a
  // restart does the same.
  if (kind == kChain) a->src = Value::null();
  return out;
}
N(it_zip) { ci.result = make_list_adapter(CX, kZip, ci.self, ci.args, ci.nargs); }
N(it_chain) { ci.result = make_list_adapter(CX, kChain, ci.self, ci.args, ci.nargs); }
N(b_zip) {
  // zip with no arguments gives null; chain with none gives a fiber that ends immediately.
  if (ci.nargs == 0) { ci.result = Value::null(); return; }
  ci.result = make_list_adapter(CX, kZip, Value::undefined(), ci.args, ci.nargs);
}
N(b_chain) { ci.result = make_list_adapter(CX, kChain, Value::undefined(), ci.args, ci.nargs); }
N(b_range) {
  Value step = ci.arg_or(2, CX.intern("step"), Value::integer(1));
  if (step.is_undefined()) step = Value::integer(1);
  // Values are yielded while below `last`, whatever the step: a step that
  // is not positive from below `last` goes on like forever().
  ci.result = Value::object(CX.new_counter(ci.arg(0).i(), ci.arg(1).i(), step.i(), false));
}
// forever counts up from 0 without end, using the counter's last flag.
N(b_forever) { ci.result = Value::object(CX.new_counter(0, 0, 1, true)); }
// A non-Int receiver counts up to 0, so it yields nothing.
N(int_times) { ci.result = Value::object(CX.new_counter(0, ci.self.is_int() ? ci.self.i() : 0, 1, false)); }

// ---------------------------------------------------------------- eager methods

N(it_to_map) {
  Map* m = CX.new_map();
  Root keep(CX, Value::object(m));
  for_each_step(CX, ci.self, [&](const Value* v, uint32_t n) {
    // A step whose single value is a Values is spread out, so each value in it counts separately.
    if (n == 1 && is_kind(v[0], Kind::Values)) {
      // One multiple value spreads over key and value.
      n = as<Values>(v[0])->n;
      v = as<Values>(v[0])->items;
    }
    Value k = n > 0 ? v[0] : Value::undefined();
    // The first value is the key. With two values the second is the value; with more, the rest
    // become one Values; with one, the value is undefined. So step (k, a, b) maps k to Values(a,
    // b).
    Value val = n == 2 ? v[1] : n > 2 ? Value::object(CX.new_values(v + 1, n - 1)) : Value::undefined();
    Root kr(CX, val);
    map_set(CX, m, map_key(CX, k), val);
    return true;
  });
  if (!CX.has_error()) ci.result = Value::object(m);
}
N(it_join) {
  Value sep = ci.arg_or(0, CX.intern("sep"), Value::undefined());
  // With no separator the parts are joined with nothing between them. With "," the steps 1, 2, 3
  // give "1,2,3".
  std::string s = sep.is_undefined() ? std::string() : CX.to_s(sep);
  if (CX.has_error()) return;
  std::string out;
  bool first = true;
  for_each_step(CX, ci.self, [&](const Value* v, uint32_t n) {
    if (!first) out += s;
    first = false;
    out += CX.to_s(step_value(CX, v, n));
    // A to_s error stops the iteration and leaves no result.
    return !CX.has_error();
  });
  if (!CX.has_error()) ci.result = str(CX, out);
}
void extreme(CallInfo& ci, bool want_max) {
  // pred(cur, best) returning true replaces the best. Without it, only strictly greater (or
  // smaller) values replace it, so the first of several equal values is kept. An empty source
  // gives undefined.
  Value pred = ci.arg_or(0, CX.intern("pred"), Value::null());
  Root best(CX, Value::undefined());
  bool have = false;
  for_each_step(CX, ci.self, [&](const Value* v, uint32_t n) {
    Value cur = step_value(CX, v, n);
    Root cr(CX, cur);
    if (!have) {
      have = true;
      best.set(cur);
      return true;
    }
    bool better;
    if (pred.truthy()) {
      Value args[2] = {cur, best.get()};
      better = CX.call(pred, Value::undefined(), args, 2).truthy();
    } else {
      better = want_max ? script_less(CX, best.get(), cur) : script_less(CX, cur, best.get());
    }
    if (CX.has_error()) return false;
    if (better) best.set(cur);
    return true;
  });
  if (!CX.has_error()) ci.result = best.get();
}
N(it_max_element) { extreme(ci, true); }
N(it_min_element) { extreme(ci, false); }
N(it_find) {
  Value pred = ci.arg(0);
  Root found(CX, Value::undefined());
  for_each_step(CX, ci.self, [&](const Value* v, uint32_t n) {
    Value t = call_with_step(CX, pred, v, n);
    if (CX.has_error()) return false;
    if (t.truthy()) {
      found.set(step_value(CX, v, n));
      // Returning false stops early, which also sends block_break to the source. No match leaves
      // undefined.
      return false;
    }
    return true;
  });
  if (!CX.has_error()) ci.result = found.get();
}
N(it_inject) {
  Root acc(CX, ci.arg(0));
  Value f = ci.arg(1);
  for_each_step(CX, ci.self, [&](const Value* v, uint32_t n) {
    std::vector<Value> args(n + 1);
    args[0] = acc.get();
    for (uint32_t k = 0; k < n; ++k) args[k + 1] = v[k];
    // The function receives (accumulator, step values...); its return becomes the next
    // accumulator.
    Value r = CX.call(f, Value::undefined(), args.data(), n + 1);
    if (CX.has_error()) return false;
    acc.set(r);
    return true;
  });
  if (!CX.has_error()) ci.result = acc.get();
}
// Prints the first n values and returns an iterator over the whole sequence.
N(it_ip) {
  Value nv = ci.arg_or(0, CX.intern("n"), Value::integer(3));
  int32_t want = nv.is_int() ? nv.i() : 3;
  Array* seen = CX.new_array();
  Root sr(CX, Value::object(seen));
  // For want = 3 over 1..10, four values are read to learn whether more follow. It prints "<[1,2,3
  // ...]>" and returns a chain of [1,2,3,4] followed by the iterator that continues from 5.
  Value r = CX.send(ci.self, CX.names.block_first, nullptr, 0);
  Root rr(CX, r);
  Value rest = Value::null();
  bool more = false;
  while (!CX.has_error()) {
    const Value* v;
    uint32_t n;
    Value it = step_iter(r, &v, &n);
    if (!it.truthy()) break;
    array_push(CX, seen, step_value(CX, v, n));
    // The extra value is kept in `seen` and yielded again by the returned chain, so nothing read
    // here is lost.
    if ((int32_t)seen->size > want) {
      more = true;
      rest = it;
      break;
    }
    r = CX.send(it, CX.names.block_next, nullptr, 0);
    rr.set(r);
  }
  if (CX.has_error()) return;
  std::string out = "<[";
  for (uint32_t k = 0; k < seen->size && (int32_t)k < want; ++k) {
    if (k) out += ",";
    out += CX.to_s(seen->items[k]);
    if (CX.has_error()) return;
  }
  out += more ? " ...]>\n" : "]>\n";
  CX.out(out);
  Value tail = Value::null();
  Root tr(CX, Value::undefined());
  if (more) {
    Root keep(CX, rest);
    // The iterator is resumed with block_next, continuing after the values already read.
    Adapter* a = new_fiber(CX, kResume, rest, &tail);
    a->started = true;
    tr.set(tail);
  }
  Value parts[2] = {Value::object(seen), tail};
  ci.result = make_list_adapter(CX, kChain, Value::undefined(), parts, more ? 2 : 1);
}

// Iterable forwards an Iterator method to its `each`.
N(iterable_forward) {
  // The method name was stored in the function's data at registration, so one body serves every
  // forwarded method.
  String* name = as<String>(as<NativeFun>(ci.fun)->data);
  Value it = CX.send(ci.self, CX.names.each, nullptr, 0);
  if (CX.has_error()) return;
  Root r(CX, it);
  ci.result = CX.send(it, name, ci.args, ci.nargs, ci.named_names, ci.named_values, ci.nnamed);
}

#undef N
#undef CX
}  // namespace

bool for_each_step(Context& cx, Value src, const std::function<bool(const Value*, uint32_t)>& body) {
  Value r = cx.send(src, cx.names.block_first, nullptr, 0);
  Root rr(cx, r);
  while (!cx.has_error()) {
    const Value* v;
    uint32_t n;
    Value it = step_iter(r, &v, &n);
    if (!it.truthy()) return true;
    // The iterator is rooted while `body` runs script code.
    Root ir(cx, it);
    if (!body(v, n)) {
      break_iter(cx, it);
      return !cx.has_error();
    }
    // `body` may leave an error pending while still returning true; the loop stops then and the
    // result is false.
    if (cx.has_error()) break;
    r = cx.send(it, cx.names.block_next, nullptr, 0);
    rr.set(r);
  }
  return false;
}

Value step_value(Context& cx, const Value* v, uint32_t n) {
  if (n == 0) return Value::undefined();
  if (n == 1) return v[0];
  return Value::object(cx.new_values(v, n));
}

Value call_with_step(Context& cx, Value f, const Value* v, uint32_t n) {
  // A closure taking one parameter without a rest parameter receives a multi-value step bundled
  // into one Values. For example, step (k, v) passed to |x| gives x = Values(k, v).
  if (n > 1 && is_kind(f, Kind::Closure)) {
    Proto* p = static_cast<Closure*>(f.o())->proto;
    if (p->nparams <= 1 && !p->has_rest) {
      Value one = step_value(cx, v, n);
      return cx.call(f, Value::undefined(), &one, 1);
    }
  }
  return cx.call(f, Value::undefined(), v, n);
}

bool script_less(Context& cx, Value a, Value b) {
  // Ints compare exactly, mixed numbers compare via num(), and anything else calls the script's
  // op_lt.
  if (a.is_int() && b.is_int()) return a.i() < b.i();
  if (a.is_number() && b.is_number()) return a.num() < b.num();
  return cx.send(a, cx.names.op_lt, &b, 1).truthy();
}

Value fiber_over(Context& cx, Value src) {
  Value out;
  new_fiber(cx, kPass, src, &out);
  return out;
}

void init_iterators(Context& cx) {
  // These hooks let the VM step and halt fibers built by new_fiber.
  cx.fiber_gen_step = gen_step;
  cx.fiber_gen_halt = gen_halt;
  ClassObj* ad = cx.new_class(cx.intern("Iterator"), kClsFinal);
  cx.inherit(ad, cx.cls.Iterator);
  // `__adapter` is private on Iterator; adapter_class finds it there to type zip's iterators.
  cx.def(cx.cls.Iterator, cx.intern("__adapter"), Value::object(ad), Value::undefined(), Vis::Private);
  def_method(cx, ad, "block_next", ad_block_next, 0, 0);
  def_method(cx, ad, "block_break", ad_block_break, 0, 0);
  def_method(cx, ad, "op_call", ad_call);
  def_method(cx, ad, "is_alive", ad_is_alive, 0, 0);

  // Counts and positions are Int, a separator String; everything else
  // (functions, iterables, seeds) may be any value.
  static constexpr LibParam kAny[] = {{&kSymAny}};
  static constexpr LibParam kJoin[] = {{&kSymAny}, {&kSymString, "sep"}};
  static constexpr LibParam kStart[] = {{&kSymAny}, {&kSymInt, "start"}};
  static constexpr LibParam kTake[] = {{&kSymAny}, {&kSymInt}};
  static constexpr LibParam kPreview[] = {{&kSymAny}, {&kSymInt, "n"}};
  struct M { const char* n; NativeFn f; int lo, hi; const LibParam* decl; size_t count; };
  static const M ms[] = {
      {"to_fiber", it_to_fiber, 0, 0, kAny, 1}, {"op_to_map", it_to_map, 0, 0, kAny, 1},
      {"join", it_join, 0, 1, kJoin, 2}, {"with_index", it_with_index, 0, 1, kStart, 2},
      {"collect", it_map, 1, 1, kAny, 1}, {"map", it_map, 1, 1, kAny, 1}, {"select", it_filter, 1, 1, kAny, 1},
      {"filter", it_filter, 1, 1, kAny, 1}, {"break_if", it_break_if, 1, 1, kAny, 1},
      {"take", it_take, 1, 1, kTake, 2}, {"zip", it_zip, 0, -1, kAny, 1}, {"chain", it_chain, 0, -1, kAny, 1},
      {"cycle", it_cycle, 0, 0, kAny, 1}, {"max_element", it_max_element, 0, 1, kAny, 1},
      {"min_element", it_min_element, 0, 1, kAny, 1}, {"find", it_find, 1, 1, kAny, 1},
      {"inject", it_inject, 2, 2, kAny, 1}, {"with_prev", it_with_prev, 0, 0, kAny, 1},
      {"ip", it_ip, 0, 1, kPreview, 2},
  };
  for (const M& m : ms) {
    NativeFun* nf = def_method(cx, cx.cls.Iterator, m.n, m.f, m.lo, m.hi);
    if (m.decl != kAny) declare_params(cx, nf, m.decl, m.count);
    // The forwarders pass their arguments on to the checked method.
    if (!cx.find_own(cx.cls.Iterable, cx.intern(m.n))) {
      NativeFun* f = def_method(cx, cx.cls.Iterable, m.n, iterable_forward, m.lo, m.hi);
      // The forwarder keeps its method's name in `data` for iterable_forward to resend.
      f->data = Value::object(cx.intern(m.n));
    }
  }
  def_method(cx, cx.builtin, "chain", b_chain, 0, -1);
  def_method(cx, cx.builtin, "zip", b_zip, 0, -1);
  static constexpr LibParam kRange[] = {{&kSymAny}, {&kSymInt}, {&kSymInt}, {&kSymInt, "step"}};
  def_method(cx, cx.builtin, "range", b_range, 2, 3, kRange);
  def_method(cx, cx.builtin, "forever", b_forever, 0, 0);
  static constexpr LibParam kInt[] = {{&kSymInt}};
  // The times method is also kept in the Context as int_times.
  cx.int_times = def_method(cx, cx.cls.Int, "times", int_times, 0, 0, kInt);
}

}  // namespace xtal
