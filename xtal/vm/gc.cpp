// Allocation and the collector: generational, with an incremental cycle
// for the old objects.
//
// Objects are made white and young (on the young_ list). Between cycles,
// once the program has made kNurseryBytes, a safe point runs a young
// collection: it greys what the roots and the remembered old objects (the
// gray_ list) reach among the young, traces them, frees the young left
// white and moves the rest to the old list, black. Old objects stay black
// between cycles, so the write barrier (Context::barrier: a white object
// stored into a black one) is what tells a young collection which old
// objects refer to young ones: the parent turns gray and waits in gray_
// (big arrays and maps grey the stored value instead).
//
// When the old objects have grown to kPausePercent of what the last cycle
// left alive, a cycle starts after a young collection: the two whites swap
// roles, so every object (all old and black) is white at once. It is
// tri-colour mark and sweep as Lua's incremental collector is: the roots
// are greyed, gray objects traced a bounded amount per step (stores into
// black objects go through the same barrier), then the roots re-scanned
// once (stacks mutate without barriers), the young list joined to the old
// one and swept a bounded number of objects per step: white objects are
// dead, the others stay as they are (black, and old from then on). What is
// made meanwhile is young and left to the next young collection.
//
// Pacing of a cycle: every allocated byte is debt; every kStepSize bytes
// allocated buy a step whose work is in proportion to those bytes. Steps
// run at the interpreter's safe points; a host's own gc_step is one step of
// fixed size on top, which between cycles runs a young collection once a
// step's worth (kStepSize bytes) was made since the last, and starts a
// cycle after kIdleHostSteps of them that found little made (what lost its
// last reference while the program made little still goes).
//
// Running out of memory: an allocation the system refuses runs an
// emergency collection right where it is (finish the running cycle, then a
// whole one) and tries again. Outside safe points native code may hold in
// C++ locals what it made since the last one, and names it interned: those
// objects leave the young list while it runs (never swept) and count as
// roots; destructors wait for the next regular step. When the retry fails
// too, std::bad_alloc goes up to the nearest boundary that turns it into a
// script error (raise_out_of_memory).
#include <malloc.h>
#include <sanitizer/asan_interface.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "xtal/vm/context.h"
#include "xtal/vm/interp.h"

namespace xtal {

namespace {
constexpr size_t kStepWork = 2000;          // work units of one host-called step
constexpr long kStepSize = 16 * 1024;       // bytes allocated between paced steps
constexpr long kNurseryBytes = 256 * 1024;  // bytes made between young collections
constexpr size_t kBytesPerUnit = 16;        // a paced step does a unit per this many bytes
constexpr size_t kPausePercent = 200;       // next cycle at this share of the survivors
constexpr size_t kMinThreshold = 1024 * 1024; // no cycle before the heap is this big
constexpr uint32_t kSliceItems = 4096;      // array items traced per visit
constexpr uint32_t kItemsPerUnit = 16;      // values traced for one unit of work
constexpr uint32_t kIdleHostSteps = 120;    // idle host steps before a new cycle regardless
constexpr uint32_t kRememberLimit = 256;    // bigger arrays and maps grey stored values
constexpr uint32_t kStressCycleEvery = 8;   // stress: a whole cycle every this many safe points
}  // namespace

uint32_t hash_bytes(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// A zeroed block of `bytes`: a kept one when there is, else from malloc
// (small sizes rounded up to their list's size so that they return to it).
Obj* Context::take_block(size_t bytes) {
  if (Obj* b = take_kept(bytes)) {
    std::memset(b, 0, bytes);
    return b;
  }
  return static_cast<Obj*>(std::calloc(1, block_bytes(bytes)));
}

size_t Context::block_bytes(size_t bytes) {
  if (bytes > block_size(kBlockLists - 1)) return bytes;
  return block_size(block_list(bytes));
}

// `bytes` is at most what the block was made for (free_obj's size of the
// object): its list is then one whose blocks are no bigger than this one.
void Context::release_block(Obj* o, size_t bytes) {
  if (bytes <= block_size(kBlockLists - 1)) {
    size_t i = block_list(bytes);
    assert(malloc_usable_size(o) >= block_size(i));
    if (free_count_[i] < kBlocksKept) {
      o->gc_next = free_blocks_[i];
      free_blocks_[i] = o;
      ++free_count_[i];
      // The link stays readable: LeakSanitizer skips pointers held in
      // poisoned memory and would take the rest of the list for leaks.
      ASAN_POISON_MEMORY_REGION(&o->gc_next + 1, block_size(i) - sizeof o->gc_next);
      return;
    }
  }
  std::free(o);
}

Obj* Context::alloc_raw(size_t bytes, Kind kind, ClassObj* c) {
  Obj* o = __builtin_expect(fault_every_ == 0, 1) ? take_block(bytes) : nullptr;
  if (__builtin_expect(!o, 0)) o = static_cast<Obj*>(mem_calloc(1, block_bytes(bytes)));
  link_young(o, kind, c, bytes);
  return o;
}

// ---------------------------------------------------------------- out of memory

template <class Try> void* Context::get_memory(Try attempt) {
  bool faulted = fault_every_ && ++fault_count_ % fault_every_ == 0;
  void* p = faulted ? nullptr : attempt();
  if (__builtin_expect(!p, 0)) {
    if (emergency_gc() && !(faulted && fault_for_good_)) p = attempt();
    if (!p) throw std::bad_alloc();
  }
  return p;
}

void* Context::mem_alloc(size_t bytes) {
  if (bytes == 0) bytes = 1;
  return get_memory([bytes] { return std::malloc(bytes); });
}

void* Context::mem_calloc(size_t n, size_t size) {
  if (n == 0 || size == 0) n = size = 1;
  return get_memory([n, size] { return std::calloc(n, size); });
}

// On failure `p` stays as it was, still owned by the caller.
void* Context::mem_realloc(void* p, size_t bytes) {
  if (bytes == 0) bytes = 1;
  return get_memory([p, bytes] { return std::realloc(p, bytes); });
}

bool Context::emergency_gc() {
  if (!gc_enabled_ || in_gc_ || shutting_down) return false;
  in_gc_ = true;
  emergency_ = true;
  // What was made since the last safe point is the head of the young list
  // (only safe points, host steps and full collections move that list).
  Obj* last = nullptr;
  size_t n = fresh_;
  for (Obj* o = young_; o && n; o = o->gc_next, --n) last = o;
  if (last) {
    held_ = young_;
    young_ = last->gc_next;
    last->gc_next = nullptr;
  }
  bool stress = gc_stress_;
  gc_stress_ = false;
  bool done = false;
  if (gc_phase_ != GcPhase::Idle) gc_step_inner(SIZE_MAX, false, done);
  gc_step_inner(SIZE_MAX, true, done);
  gc_stress_ = stress;
  if (last) {
    // Back at the young list's head. The caller may go on filling them
    // without barriers, so they wait gray for the next collection to trace
    // them again.
    for (Obj* o = held_; o; o = o->gc_next)
      if (o->kind != Kind::String) {
        o->mark = kGray;
        push_gray(o);
      }
    last->gc_next = young_;
    young_ = held_;
    held_ = nullptr;
  }
  emergency_ = false;
  in_gc_ = false;
  return true;
}

void Context::mark_emergency_roots() {
  for (Obj* o = held_; o; o = o->gc_next) mark_obj(o);
  for (String* s : strings_)
    if (s && s != reinterpret_cast<String*>(1)) mark_obj(s);
}

void Context::refill_reserve() {
  bool out = false;
  for (void*& b : reserve_) {
    if (!b) b = std::malloc(kReserveBlockBytes);
    if (!b) out = true;
  }
  reserve_out_ = out;
}

void Context::release_reserve() {
  for (void*& b : reserve_) {
    std::free(b);
    b = nullptr;
  }
  reserve_out_ = true;
}

// ---------------------------------------------------------------- strings

String* Context::new_string(std::string_view b) {
  if (b.size() > kMaxStringBytes) {
    raise(make_exception(cls.RuntimeError, "string too long"));
    b = {};
  }
  String* s = static_cast<String*>(alloc_raw(string_bytes(b.size()), Kind::String, cls.String));
  s->len = (uint32_t)b.size();
  if (!b.empty()) std::memcpy(s->data, b.data(), b.size());
  s->data[b.size()] = 0;
  s->hash = hash_bytes(b);
  return s;
}

void Context::strings_grow() {
  size_t ncap = strings_.empty() ? 1024 : strings_.size() * 2;
  // The new table first: when there is no room for it, the old one stays.
  std::vector<String*> old(ncap, nullptr);
  old.swap(strings_);
  nstrings_ = 0;
  for (String* s : old) {
    if (!s || s == reinterpret_cast<String*>(1)) continue;
    size_t i = s->hash & (ncap - 1);
    while (strings_[i]) i = (i + 1) & (ncap - 1);
    strings_[i] = s;
    ++nstrings_;
  }
}

String* Context::intern(std::string_view b) { return intern_hashed(b, hash_bytes(b)); }

String* Context::intern_hashed(std::string_view b, uint32_t h) {
  if ((nstrings_ + 1) * 2 >= strings_.size()) strings_grow();
  size_t mask = strings_.size() - 1;
  size_t i = h & mask;
  size_t tomb = SIZE_MAX;
  for (;;) {
    String* s = strings_[i];
    if (!s) break;
    if (s == reinterpret_cast<String*>(1)) {
      if (tomb == SIZE_MAX) tomb = i;
    } else if (s->hash == h && s->view() == b) {
      // A string that the sweep has not reached yet but is already dead
      // must not be handed out again (a young one may turn black early).
      if (gc_phase_ == GcPhase::Sweep && s->mark == white_) s->mark = black_;
      return s;
    }
    i = (i + 1) & mask;
  }
  String* s = new_string(b);
  s->flags |= kStrInterned;
  if (tomb != SIZE_MAX) i = tomb;
  else ++nstrings_;
  strings_[i] = s;
  return s;
}

String* Context::intern(String* s) {
  if (s->flags & kStrInterned) return s;
  if (s->twin) return s->twin;
  String* t = intern_hashed(s->view(), s->hash);
  link_twin(s, t);
  return t;
}

void Context::link_twin(String* loose, String* t) {
  loose->twin = t;
  barrier(loose, Value::object(t));
}

void Context::strings_remove(String* s) {
  size_t mask = strings_.size() - 1;
  size_t i = s->hash & mask;
  while (strings_[i]) {
    if (strings_[i] == s) {
      strings_[i] = reinterpret_cast<String*>(1);
      return;
    }
    i = (i + 1) & mask;
  }
}

// ---------------------------------------------------------------- other objects

Array* Context::new_array(uint32_t size) {
  if (size && size <= kArrayInlineMax) {
    const size_t bytes = sizeof(Array) + sizeof(Value) * size;
    Array* a;
    if (Obj* b = take_kept(bytes)) {
      // Every field is written: no zeroing first.
      a = static_cast<Array*>(b);
      link_young(a, Kind::Array, cls.Array, bytes);
      a->aux = 0;
    } else {
      a = static_cast<Array*>(alloc_raw(bytes, Kind::Array, cls.Array));
    }
    a->flags = (uint16_t)size;
    a->items = a->inline_items();
    for (uint32_t i = 0; i < size; ++i) a->items[i] = Value::undefined();
    a->cap = a->size = size;
    return a;
  }
  Array* a = alloc<Array>(Kind::Array, cls.Array);
  if (size) {
    a->items = static_cast<Value*>(mem_alloc(sizeof(Value) * size));
    for (uint32_t i = 0; i < size; ++i) a->items[i] = Value::undefined();
    a->cap = a->size = size;
    grew(sizeof(Value) * size);
  }
  return a;
}

Map* Context::new_map(ClassObj* c) { return alloc<Map>(Kind::Map, c ? c : cls.Map); }

Values* Context::new_values(const Value* items, uint32_t n) {
  Values* v = alloc<Values>(Kind::Values, cls.Values, n * sizeof(Value));
  v->n = n;
  for (uint32_t i = 0; i < n; ++i) v->items[i] = items[i];
  return v;
}

Instance* Context::new_instance(ClassObj* c) {
  if (c->flags & kClsLayoutDirty) fix_layout(c);
  uint32_t n = c->total_ivars;
  uint32_t part = (c->flags & kClsHostPart) ? 1 : 0;
  Instance* in = alloc<Instance>(Kind::Instance, c, (n + part) * sizeof(Value));
  in->n = n;
  in->cap = n;
  in->ivars = in->slots;
  for (uint32_t i = 0; i < n + part; ++i) in->slots[i] = Value::null();
  if (part) in->flags |= kInstHostPart;
  return in;
}

void Context::resize_instance(Instance* in, uint32_t n) {
  Value* slots = n <= in->cap ? in->slots : new Value[n];
  if (in->ivars != in->slots && in->ivars != slots) delete[] in->ivars;
  in->ivars = slots;
  in->n = n;
  for (uint32_t i = 0; i < n; ++i) slots[i] = Value::null();
}

std::vector<Obj*> Context::live_objects() {
  full_gc();
  std::vector<Obj*> out;
  for (Obj* o = young_; o; o = o->gc_next) out.push_back(o);
  for (Obj* o = objects_; o; o = o->gc_next) out.push_back(o);
  return out;
}

ClassObj* Context::new_class(String* name, uint16_t flags, ClassObj* meta) {
  // Its tables first: the collector may see the class as soon as it exists.
  auto members = std::make_unique<std::vector<Member*>>();
  auto index = std::make_unique<std::vector<uint32_t>>();
  auto bases = std::make_unique<std::vector<ClassObj*>>();
  auto ivar_names = std::make_unique<std::vector<String*>>();
  auto ivar_vis = std::make_unique<std::vector<Vis>>();
  auto layout = std::make_unique<std::vector<std::pair<ClassObj*, uint32_t>>>();
  std::unique_ptr<std::vector<Value>> self_ivars;
  if (flags & kClsSingleton) self_ivars = std::make_unique<std::vector<Value>>();
  ClassObj* c = alloc<ClassObj>(Kind::Class, meta ? meta : cls.Class);
  c->flags = flags | kClsLayoutDirty;
  c->name = name;
  c->outer = Value::undefined();
  c->members = members.release();
  c->index = index.release();
  c->bases = bases.release();
  c->ivar_names = ivar_names.release();
  c->ivar_vis = ivar_vis.release();
  c->layout = layout.release();
  c->id = next_class_id++;
  c->auto_init = Value::null();
  c->ctor = Value::undefined();
  c->native_info = Value::undefined();
  if (self_ivars) {
    c->self_ivars = self_ivars.release();
    c->cls = c;  // a singleton is its own instance
  }
  return c;
}

Env* Context::new_env(Env* parent, uint32_t n) {
  Env* e = alloc<Env>(Kind::Env, nullptr, n * sizeof(Value));
  e->parent = parent;
  e->n = n;
  for (uint32_t i = 0; i < n; ++i) e->slots[i] = Value::undefined();
  return e;
}

NativeFun* Context::new_native(String* name, NativeFn fn, int mn, int mx, Value data) {
  NativeFun* f = alloc<NativeFun>(Kind::Native, cls.NativeFun);
  f->fn = fn;
  f->name = name;
  f->data = data;
  f->min_args = (int16_t)mn;
  f->max_args = (int16_t)mx;
  return f;
}

Fiber* Context::new_counter(int32_t first, int32_t end, int32_t step, bool endless) {
  Fiber* f = alloc<Fiber>(Kind::Fiber, cls.Fiber);
  f->state = FiberState::Fresh;
  f->self = Value::undefined();
  f->flags = kFiberCounter | (endless ? kFiberEndless : 0);
  f->first = f->at = first;
  f->end = end;
  f->step = step;
  return f;
}

Range* Context::new_range(ClassObj* c, Value l, Value r, int k) {
  Range* x = alloc<Range>(Kind::Range, c);
  x->left = l;
  x->right = r;
  x->rkind = k;
  return x;
}

Arguments* Context::new_arguments() {
  auto pos = std::make_unique<std::vector<Value>>();
  auto named = std::make_unique<std::vector<std::pair<Value, Value>>>();
  Arguments* a = alloc<Arguments>(Kind::Arguments, cls.Arguments);
  a->pos = pos.release();
  a->named = named.release();
  return a;
}

// ---------------------------------------------------------------- collector

void Context::push_gray(Obj* o) {
  if (__builtin_expect(gray_.size() == gray_.capacity(), 0)) {
    if (gray_stuck_) {
      gray_overflow_ = true;
      return;
    }
    try {
      gray_.reserve(gray_.capacity() < 256 ? 256 : gray_.capacity() * 2);
    } catch (const std::bad_alloc&) {
      gray_stuck_ = gray_overflow_ = true;
      return;
    }
  }
  gray_.push_back(o);
}

void Context::mark_gray(Obj* o) {
  if (o->kind == Kind::String) {
    o->mark = black_;
    mark_obj(static_cast<String*>(o)->twin);
    return;
  }
  o->mark = kGray;
  push_gray(o);
}

void Context::barrier_back(Obj* o) {
  o->mark = kGray;
  push_gray(o);
}

void Context::barrier_store(Obj* parent, Obj* child) {
  // Tracing a big container again for each young collection after a store
  // costs more than keeping what was stored.
  if ((parent->kind == Kind::Array && static_cast<Array*>(parent)->size > kRememberLimit) ||
      (parent->kind == Kind::Map && static_cast<Map*>(parent)->count > kRememberLimit))
    mark_gray(child);
  else
    barrier_back(parent);
}

void Context::mark_thread(Thread* t) {
  for (Value v : t->stack) mark_value(v);
  for (Frame& f : t->frames) {
    mark_obj(f.fn);
    mark_value(f.self);
    mark_obj(f.env);
  }
  if (t->fiber) mark_obj(t->fiber);
  mark_value(t->halt_with);
}

size_t Context::trace(Obj* o) {
  o->mark = black_;
  mark_obj(o->cls);
  size_t cost = 1;
  switch (o->kind) {
    case Kind::String: mark_obj(static_cast<String*>(o)->twin); break;
    case Kind::Array: {
      // Big arrays are traced a slice per visit so that one step stays
      // bounded; `aux` remembers where the next slice starts.
      Array* a = static_cast<Array*>(o);
      uint32_t from = a->aux, to = a->size;
      if (to - from > kSliceItems && to > from) {
        to = from + kSliceItems;
        a->aux = to;
        o->mark = kGray;
        push_gray(o);
      } else {
        a->aux = 0;
      }
      for (uint32_t i = from; i < to && i < a->size; ++i) mark_value(a->items[i]);
      cost += (to - from) / kItemsPerUnit;
      break;
    }
    case Kind::Map: {
      Map* m = static_cast<Map*>(o);
      for (uint32_t i = 0; i < m->count; ++i) {
        mark_value(m->entries[i].key);
        mark_value(m->entries[i].value);
      }
      cost += m->count * 2 / kItemsPerUnit;
      break;
    }
    case Kind::Values: {
      Values* v = static_cast<Values*>(o);
      for (uint32_t i = 0; i < v->n; ++i) mark_value(v->items[i]);
      cost += v->n / kItemsPerUnit;
      break;
    }
    case Kind::Arguments: {
      Arguments* a = static_cast<Arguments*>(o);
      for (Value v : *a->pos) mark_value(v);
      for (auto& p : *a->named) { mark_value(p.first); mark_value(p.second); }
      break;
    }
    case Kind::Class: {
      ClassObj* c = static_cast<ClassObj*>(o);
      mark_obj(c->name);
      mark_value(c->outer);
      for (Member* m : *c->members) {
        mark_obj(m->name);
        mark_value(m->key);
        mark_value(m->value);
      }
      cost += c->members->size() * 3 / kItemsPerUnit;
      for (ClassObj* b : *c->bases) mark_obj(b);
      for (String* s : *c->ivar_names) mark_obj(s);
      for (auto& l : *c->layout) mark_obj(l.first);
      mark_value(c->auto_init);
      mark_value(c->ctor);
      mark_value(c->native_info);
      if (c->host_init) mark_value(c->host_init->value);
      if (c->self_ivars)
        for (Value v : *c->self_ivars) mark_value(v);
      if (c->code) {
        for (Value v : c->code->consts) mark_value(v);
        for (Value v : c->code->once) mark_value(v);
      }
      break;
    }
    case Kind::Instance: {
      Instance* in = static_cast<Instance*>(o);
      for (uint32_t i = 0; i < in->n; ++i) mark_value(in->ivars[i]);
      if (Value* part = host_part(in)) mark_value(*part);
      cost += in->n / kItemsPerUnit;
      break;
    }
    case Kind::Closure: {
      Closure* c = static_cast<Closure*>(o);
      mark_obj(c->code);
      mark_obj(c->env);
      mark_value(c->self);
      mark_obj(c->home);
      break;
    }
    case Kind::Fiber: {
      Fiber* f = static_cast<Fiber*>(o);
      mark_obj(f->fn);
      mark_value(f->self);
      mark_obj(f->gen);
      if (f->th) mark_thread(f->th);
      break;
    }
    case Kind::Native: {
      NativeFun* f = static_cast<NativeFun*>(o);
      mark_obj(f->name);
      mark_value(f->data);
      if (f->params)
        for (auto& p : *f->params) { mark_obj(p.first); mark_value(p.second); }
      break;
    }
    case Kind::Env: {
      Env* e = static_cast<Env*>(o);
      mark_obj(e->parent);
      for (uint32_t i = 0; i < e->n; ++i) mark_value(e->slots[i]);
      cost += e->n / kItemsPerUnit;
      break;
    }
    case Kind::Range: {
      Range* r = static_cast<Range*>(o);
      mark_value(r->left);
      mark_value(r->right);
      break;
    }
    case Kind::Holder: {
      Holder* h = static_cast<Holder*>(o);
      if (h->ops->trace) h->ops->trace(h->object, *this);
      break;
    }
    case Kind::NativeRef: mark_obj(static_cast<NativeRef*>(o)->owner); break;
  }
  return cost;
}

void Context::free_obj(Obj* o) {
  size_t sz = sizeof(Obj);
  switch (o->kind) {
    case Kind::String: {
      String* s = static_cast<String*>(o);
      if (s->flags & kStrInterned) strings_remove(s);
      sz = string_bytes(s->len);
      break;
    }
    case Kind::Array: {
      Array* a = static_cast<Array*>(o);
      if (!a->items_inline()) {
        bytes_ -= sizeof(Value) * a->cap;
        std::free(a->items);
      }
      sz = sizeof(Array) + sizeof(Value) * a->flags;
      break;
    }
    case Kind::Map: {
      Map* m = static_cast<Map*>(o);
      bytes_ -= sizeof(Map::Entry) * m->cap + sizeof(uint32_t) * m->index_cap;
      std::free(m->entries);
      std::free(m->index);
      sz = sizeof(Map);
      break;
    }
    case Kind::Values: sz = sizeof(Values) + static_cast<Values*>(o)->n * sizeof(Value); break;
    case Kind::Arguments: {
      Arguments* a = static_cast<Arguments*>(o);
      delete a->pos;
      delete a->named;
      sz = sizeof(Arguments);
      break;
    }
    case Kind::Class: {
      ClassObj* c = static_cast<ClassObj*>(o);
      for (Member* m : *c->members) delete m;
      delete c->members;
      delete c->index;
      delete c->bases;
      delete c->ivar_names;
      delete c->ivar_vis;
      delete c->layout;
      delete c->self_ivars;
      delete c->code;
      delete c->host_init;
      sz = sizeof(ClassObj);
      break;
    }
    case Kind::Instance: {
      Instance* in = static_cast<Instance*>(o);
      if (in->ivars != in->slots) delete[] in->ivars;
      sz = sizeof(Instance) + (in->cap + (host_part(in) ? 1 : 0)) * sizeof(Value);
      break;
    }
    case Kind::Closure: sz = sizeof(Closure); break;
    case Kind::Fiber: {
      Fiber* f = static_cast<Fiber*>(o);
      delete f->th;
      sz = sizeof(Fiber);
      break;
    }
    case Kind::Native: {
      NativeFun* f = static_cast<NativeFun*>(o);
      delete f->params;
      sz = sizeof(NativeFun);
      break;
    }
    case Kind::Env: sz = sizeof(Env) + static_cast<Env*>(o)->n * sizeof(Value); break;
    case Kind::Range: sz = sizeof(Range); break;
    case Kind::Holder: {
      Holder* h = static_cast<Holder*>(o);
      if (h->ops->destroy && !(h->flags & kHolderDestroyed)) h->ops->destroy(h->object);
      sz = sizeof(Holder) + h->ops->size;
      bytes_ -= h->held < bytes_ ? h->held : bytes_;
      h->held = 0;
      break;
    }
    case Kind::NativeRef: sz = sizeof(NativeRef); break;
  }
  bytes_ -= sz < bytes_ ? sz : bytes_;
  release_block(o, sz);
}

void Context::mark_roots() {
  mark_obj(lib);
  mark_obj(builtin);
  mark_obj(global);
  mark_obj(math);
  mark_obj(debug_ns);
  mark_obj(text_map);
  ClassObj** cs = reinterpret_cast<ClassObj**>(&cls);
  for (size_t i = 0; i < sizeof(cls) / sizeof(ClassObj*); ++i) mark_obj(cs[i]);
  String** ns = reinterpret_cast<String**>(&names);
  for (size_t i = 0; i < sizeof(names) / sizeof(String*); ++i) mark_obj(ns[i]);
  mark_value(except_);
  for (Value v : hooks) mark_value(v);
  mark_value(hook_thrown);
  for (Value v : roots) mark_value(v);
  for (auto& h : handle_values) mark_value(h.second);
  if (loaded)
    for (auto& p : *loaded) mark_value(p.second);
  for (auto& p : native_classes) mark_obj(p.second);
  mark_thread(&main_thread);
  for (Thread* t = cur; t; t = t->resumer) mark_thread(t);
  for (ParkedState* p : parked_) {
    for (Value v : p->roots) mark_value(v);
    mark_value(p->except);
    for (Thread* t = p->cur; t; t = t->resumer) mark_thread(t);
  }
  for (auto& st : script_threads) {
    for (Value v : {st->self, st->fn, st->args, st->result, st->error}) mark_value(v);
    mark_thread(&st->vm);
  }
  mark_value(spare_oom_);
  if (emergency_) mark_emergency_roots();
}

bool Context::propagate(size_t& budget) {
  for (;;) {
    while (!gray_.empty()) {
      if (budget == 0) return false;
      Obj* o = gray_.back();
      gray_.pop_back();
      size_t cost = trace(o);
      budget -= cost < budget ? cost : budget;
    }
    if (!gray_overflow_) return true;
    if (!trace_overflow(budget)) return false;
  }
}

// Gray objects the list had no room for: found by walking the heap.
bool Context::trace_overflow(size_t& budget) {
  gray_overflow_ = false;
  for (Obj* list : {held_, young_, objects_}) {
    for (Obj* o = list; o; o = o->gc_next) {
      if (o->mark != kGray) continue;
      if (budget == 0) {
        gray_overflow_ = true;
        return false;
      }
      size_t cost = trace(o);
      budget -= cost < budget ? cost : budget;
    }
  }
  return true;
}

// A dead object: holders with a destructor wait until the collection ends
// (linked through gc_next: the collector needs no memory for it).
void Context::free_dead(Obj* o) {
  if (o->kind == Kind::Holder && static_cast<Holder*>(o)->ops->destroy) {
    Holder* h = static_cast<Holder*>(o);
    dead_bytes_ += sizeof(Holder) + h->ops->size + h->held;
    o->gc_next = nullptr;
    *dead_tail_ = o;
    dead_tail_ = &o->gc_next;
  } else {
    free_obj(o);
  }
}

void HeldMemory::attach(Context& cx, Holder* h) {
  cx_ = &cx;
  holder_ = h;
  cx.held_changed(h, (long)bytes_);
}
void HeldMemory::tell(size_t bytes) { cx_->held_changed(holder_, (long)bytes - (long)bytes_); }

void Context::young_collect() {
  // Old objects are black: marking stops at them, and the ones that gained
  // young references wait in gray_ already.
  mark_roots();
  size_t all = SIZE_MAX;
  propagate(all);
  Obj* o = young_;
  young_ = nullptr;
  while (o) {
    Obj* next = o->gc_next;
    if (o->mark == white_) {
      free_dead(o);
    } else {
      o->gc_next = objects_;
      objects_ = o;
    }
    o = next;
  }
  made_ += (uint64_t)(debt_ + kNurseryBytes);
  debt_ = -kNurseryBytes;
}

void Context::start_cycle() {
  // Right after a young collection every object is old and black: with the
  // whites swapped they are all white.
  white_ ^= 1;
  black_ ^= 1;
  mark_roots();
  gc_phase_ = GcPhase::Mark;
}

void Context::atomic() {
  mark_roots();
  size_t all = SIZE_MAX;
  propagate(all);
  // What was made while marking is swept with the rest.
  if (young_) {
    Obj* tail = young_;
    while (tail->gc_next) tail = tail->gc_next;
    tail->gc_next = objects_;
    objects_ = young_;
    young_ = nullptr;
  }
  gc_phase_ = GcPhase::Sweep;
  sweep_cur_ = &objects_;
  // Everything marked is live; what the sweep frees comes off this.
  estimate_ = bytes_;
}

bool Context::sweep_some(size_t& budget) {
  // What goes to the destructors counts as freed: it is, once they ran.
  size_t before = bytes_, dead_before = dead_bytes_;
  bool done = true;
  while (*sweep_cur_) {
    if (budget == 0) {
      done = false;
      break;
    }
    --budget;
    Obj* o = *sweep_cur_;
    if (o->mark == white_) {
      *sweep_cur_ = o->gc_next;
      free_dead(o);
    } else {
      sweep_cur_ = &o->gc_next;
    }
  }
  size_t freed = before - bytes_ + (dead_bytes_ - dead_before);
  estimate_ -= freed < estimate_ ? freed : estimate_;
  return done;
}

void Context::run_destructors() {
  // The dead set is complete and unreachable; destructors may run scripts
  // (which cannot reach it) while a nested collection stays off.
  Obj* dead = dead_holders_;
  dead_holders_ = nullptr;
  dead_bytes_ = 0;
  dead_tail_ = &dead_holders_;
  for (Obj* o = dead; o; o = o->gc_next) {
    Holder* h = static_cast<Holder*>(o);
    h->ops->destroy(h->object);
    h->flags |= kHolderDestroyed;
  }
  while (dead) {
    Obj* next = dead->gc_next;
    free_obj(dead);
    dead = next;
  }
}

void Context::set_pause() {
  threshold_ = estimate_ / 100 * kPausePercent;
  if (threshold_ < kMinThreshold) threshold_ = kMinThreshold;
}

bool Context::run_step(size_t budget, bool start) {
  if (!gc_enabled_ || in_gc_) return false;
  in_gc_ = true;
  bool cycle_done = false;
  {
    struct Done { bool& f; ~Done() { f = false; } } done{in_gc_};
    gc_step_inner(budget, start, cycle_done);
  }
  if (gc_phase_ != GcPhase::Sweep && dead_holders_) {
    in_gc_ = true;
    run_destructors();
    in_gc_ = false;
  }
  if (cycle_done && reserve_out_) refill_reserve();
  return cycle_done;
}

void Context::gc_step() {
  fresh_ = 0;
  // Between cycles a host's step collects the young once the program has
  // made a step's worth since the last young collection; after many steps
  // in a row that found little made since the step before, it starts a
  // cycle all the same, for what lost its last reference while little was
  // made (a program that keeps making garbage starts none this way).
  bool start = false;
  if (gc_phase_ == GcPhase::Idle && !gc_stress_) {
    uint64_t made = made_ + (uint64_t)(debt_ + kNurseryBytes);
    bool little = made - made_at_host_step_ < (uint64_t)kStepSize;
    made_at_host_step_ = made;
    if (!little) idle_host_steps_ = 0;
    if (debt_ + kNurseryBytes < kStepSize) {
      if (!little || ++idle_host_steps_ < kIdleHostSteps) return;
      start = true;
    }
  }
  if (!run_step(kStepWork, start) && gc_phase_ != GcPhase::Idle) debt_ -= (long)(kStepWork * kBytesPerUnit);
}

void Context::gc_paced_step() {
  if (!gc_enabled_ || in_gc_) {
    // Nothing can run now; ask again after the next allocations.
    if (debt_ > 0) debt_ = -kStepSize;
    return;
  }
  size_t work = (size_t)(debt_ > 0 ? debt_ : 0) + kStepSize;
  run_step(work / kBytesPerUnit, false);
  if (gc_phase_ != GcPhase::Idle) debt_ = -kStepSize;
}

void Context::gc_step_inner(size_t budget, bool start, bool& cycle_done) {
  if (gc_stress_) {
    gc_stress_ = false;
    if (++stress_count_ % kStressCycleEvery == 0) {
      // Finish the running cycle, then start the next one and stop in the
      // middle of its marking, so barriers matter.
      while (gc_phase_ != GcPhase::Idle) gc_step_inner(SIZE_MAX, false, cycle_done);
      gc_step_inner(64, true, cycle_done);
    } else {
      // A young collection, or a little of the running cycle.
      gc_step_inner(256, false, cycle_done);
    }
    gc_stress_ = true;
    return;
  }
  if (gc_phase_ == GcPhase::Idle) {
    young_collect();
    if (!start && bytes_ < threshold_) return;
    start_cycle();
    idle_host_steps_ = 0;
  }
  if (gc_phase_ == GcPhase::Mark) {
    if (!propagate(budget)) return;
    atomic();
  }
  if (!sweep_some(budget)) return;
  cycle_done = true;
  gray_stuck_ = false;
  gc_phase_ = GcPhase::Idle;
  idle_host_steps_ = 0;
  set_pause();
  debt_ = -kNurseryBytes;
}

void Context::full_gc() {
  if (in_gc_) return;
  fresh_ = 0;
  bool was = gc_enabled_;
  gc_enabled_ = true;
  // Stress steps stop half-way on purpose; here every step must advance.
  bool stress = gc_stress_;
  gc_stress_ = false;
  // Finish the running cycle, then run a fresh one from its start.
  if (gc_phase_ != GcPhase::Idle) run_step(SIZE_MAX, false);
  run_step(SIZE_MAX, true);
  gc_stress_ = stress;
  gc_enabled_ = was;
}

}  // namespace xtal
