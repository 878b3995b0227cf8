// Classes: member tables, the inheritance graph, instance layouts.
#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "xtal/vm/context.h"
#include "xtal/vm/interp.h"

namespace xtal {

namespace {

// Combines the interned name's hash with the secondary key's. An undefined key (no secondary key)
// adds 0, so a plain member whose name hashes to 5 lands on hash 155.
uint32_t member_hash(String* name, Value key) {
  return name->hash * 31u + (key.is_undefined() ? 0u : hash_value(key));
}

// Open addressing with linear probing. The index size must be a power of two for the mask, and it
// must keep at least one zero entry or this loop never ends. Entries hold position + 1 so that 0
// can mean empty.
void index_insert(std::vector<uint32_t>& index, uint32_t h, uint32_t pos) {
  size_t mask = index.size() - 1;
  size_t i = h & mask;
  while (index[i]) i = (i + 1) & mask;
  index[i] = pos + 1;
}

// The capacity is the smallest power of two, at least 8, with cap >= 2 * max(room, n) + 2, which
// keeps the load under half. For example n = 5 and room = 0 need 12 or more, giving 16. Every
// member is then reinserted in table order.
void rebuild_index(ClassObj* c, size_t room = 0) {
  size_t n = c->members->size();
  size_t cap = 8;
  while (cap < (room > n ? room : n) * 2 + 2) cap *= 2;
  c->index->assign(cap, 0);
  for (uint32_t i = 0; i < n; ++i) {
    Member* m = (*c->members)[i];
    index_insert(*c->index, member_hash(m->name, m->key), i);
  }
}

}  // namespace

// Probes from the hash slot until it reaches an empty entry. Names compare by pointer, so callers
// pass interned names; keys compare with Value ==. An empty index means the class has no members
// yet.
Member* Context::find_own(ClassObj* c, String* name, Value key) {
  std::vector<uint32_t>& index = *c->index;
  if (index.empty()) return nullptr;
  size_t mask = index.size() - 1;
  size_t i = member_hash(name, key) & mask;
  while (uint32_t p = index[i]) {
    Member* m = (*c->members)[p - 1];
    if (m->name == name && m->key == key) return m;
    i = (i + 1) & mask;
  }
  return nullptr;
}

namespace {
// Depth-first search over the bases. Past depth 64 it answers false instead of recursing further.
bool inherits_at(Context& cx, ClassObj* c, ClassObj* base, int depth) {
  if (c == base) return true;
  if (depth > 64) return false;  // absurdly deep graphs: no C++ stack overflow
  for (ClassObj* b : *c->bases)
    if (inherits_at(cx, b, base, depth + 1)) return true;
  return false;
}
}  // namespace

// Any counts as a base of every class. A singleton whose class is itself also inherits from its
// metaclass, Code or Class, so the Class members apply to it.
bool Context::inherits(ClassObj* c, ClassObj* base) {
  if (c == base || base == cls.Any) return true;
  prepare(c);
  if (inherits_at(*this, c, base, 0)) return true;
  if ((c->flags & kClsSingleton) && c->cls == c) {
    ClassObj* meta = (c->flags & kClsCode) ? cls.Code : cls.Class;
    if (meta != c && inherits(meta, base)) return true;
  }
  return false;
}

namespace {

// Search order: own members, then host_init standing in for a plain `initialize`, then each base
// depth-first in stored order. The first hit wins.
Member* find_graph(Context& cx, ClassObj* c, String* name, Value key, int depth) {
  if (depth > 64) return nullptr;
  if (Member* m = cx.find_own(c, name, key)) return m;
  if (c->host_init && name == cx.names.initialize && key.is_undefined()) return c->host_init;
  for (ClassObj* b : *c->bases)
    if (Member* m = find_graph(cx, b, name, key, depth + 1)) return m;
  return nullptr;
}

// Falls back in turn to the singleton's metaclass graph and then to Any's own members, so every
// class sees Any's members.
Member* find_key(Context& cx, ClassObj* c, String* name, Value key) {
  Member* m = find_graph(cx, c, name, key, 0);
  if (!m && (c->flags & kClsSingleton)) {
    ClassObj* meta = (c->flags & kClsCode) ? cx.cls.Code : cx.cls.Class;
    if (meta != c) m = find_graph(cx, meta, name, key, 0);
  }
  if (!m && c != cx.cls.Any) m = cx.find_own(cx.cls.Any, name, key);
  return m;
}

// For a class key, tries each base of that key class as the key and then goes up that base's own
// bases before the next one. The answer is the nearest keyed member along the key's inheritance.
Member* retry_key_bases(Context& cx, ClassObj* c, String* name, ClassObj* k, int depth) {
  if (depth > 64) return nullptr;
  for (ClassObj* b : *k->bases) {
    if (Member* m = find_key(cx, c, name, Value::object(b))) return m;
    if (Member* m = retry_key_bases(cx, c, name, b, depth + 1)) return m;
  }
  return nullptr;
}

}  // namespace

namespace {
// Runs the member bodies of unbound host classes in c's graph; true if any ran.
bool bind_graph(Context& cx, ClassObj* c, int depth) {
  if (depth > 64) return false;
  bool any = false;
  // Any unbound class counts as bound once the hook has run, whatever the hook did, so find_member
  // retries its lookup.
  if (c->flags & kClsUnbound) {
    cx.class_hook(cx, c, true);
    any = true;
  }
  for (size_t i = 0; i < c->bases->size(); ++i) any |= bind_graph(cx, (*c->bases)[i], depth + 1);
  return any;
}
}  // namespace

// One miss is retried after binding unbound host classes in the graph. A lookup without a key
// stops there. A class key falls back through the key's bases and finally to Any as the key.
Member* Context::find_member(ClassObj* c, String* name, Value key) {
  prepare(c);
  Member* m = find_key(*this, c, name, key);
  if (!m && class_hook && bind_graph(*this, c, 0)) m = find_key(*this, c, name, key);
  if (m || key.is_undefined()) return m;
  if (key.is_obj() && key.o()->kind == Kind::Class) {
    ClassObj* k = static_cast<ClassObj*>(key.o());
    if ((m = retry_key_bases(*this, c, name, k, 0))) return m;
    // Int inherits Float through its own bases; every key ends at Any.
    if (k != cls.Any) m = find_key(*this, c, name, Value::object(cls.Any));
  }
  return m;
}

// Grows the member list and the index ahead of a batch of definitions, so def does not rebuild the
// index on each one.
void Context::reserve_members(ClassObj* c, size_t more) {
  size_t want = c->members->size() + more;
  c->members->reserve(want);
  if (c->index->size() < want * 2 + 2) rebuild_index(c, want);
}

// The same name and key given again replace the value only in the global class; in any other class
// they raise RedefinedError and return false. Each change bumps epoch, which invalidates inline
// caches that recorded the old epoch.
bool Context::def(ClassObj* c, String* name, Value v, Value key, Vis vis) {
  name = intern(name);
  if (Member* m = find_own(c, name, key)) {
    if (c == global) {
      m->value = v;
      barrier(c, v);
      ++epoch;
      return true;
    }
    raise(cls.RedefinedError, "XRE1011", {{"object", object_name(Value::object(c))}, {"name", std::string(name->view())}});
    return false;
  }
  // Room first, so that running out of memory leaves the table as it was.
  std::unique_ptr<Member> made(new Member{name, key, v, vis});
  std::vector<Member*>& members = *c->members;
  // Capacity doubles with a floor of 8, so push_back below cannot allocate after the member has
  // been created.
  if (members.size() == members.capacity()) members.reserve(members.size() < 8 ? 8 : members.size() * 2);
  // Rebuilt before the push so the insert at the next lines always finds a free entry and the load
  // stays under half.
  if (c->index->size() < (members.size() + 1) * 2 + 2) rebuild_index(c, members.size() + 1);
  Member* m = made.release();
  members.push_back(m);
  index_insert(*c->index, member_hash(name, key), (uint32_t)members.size() - 1);
  // A black class greys just what the new member holds: a class gaining
  // many members (a generated file's toplevel) would otherwise be traced
  // again after every definition.
  if (is_black(c)) {
    mark_obj(name);
    mark_value(key);
    mark_value(v);
  }
  // A class defined under a name adopts c as its outer and takes the name if it has none.
  // object_name walks these outer links.
  if (v.is_obj() && v.o()->kind == Kind::Class) {
    ClassObj* k = static_cast<ClassObj*>(v.o());
    if (k->outer.is_undefined()) {
      k->outer = Value::object(c);
      if (!k->name) k->name = name;
      barrier_obj(k);
    }
  }
  // An unnamed native function takes the name of the member that holds it.
  if (v.is_obj() && v.o()->kind == Kind::Native && !static_cast<NativeFun*>(v.o())->name) {
    static_cast<NativeFun*>(v.o())->name = name;
    barrier_obj(v.o());
  }
  ++epoch;
  return true;
}

// Unlike def, this overwrites an existing member in any class without raising, and only defines it
// when it is missing.
void Context::set_member(ClassObj* c, String* name, Value v, Value key) {
  name = intern(name);
  if (Member* m = find_own(c, name, key)) {
    m->value = v;
    barrier(c, v);
    ++epoch;
    return;
  }
  def(c, name, v, key);
}

// True when c or any base short of Any is neither a script class nor a Code class. Any itself
// answers false.
bool Context::has_host_class(ClassObj* c, int depth) {
  if (depth > 64 || c == cls.Any) return false;
  prepare(c);
  if (!(c->flags & (kClsScript | kClsCode))) return true;
  for (ClassObj* b : *c->bases)
    if (has_host_class(b, depth + 1)) return true;
  return false;
}

// Skips self, cycles (the base already inherits c) and duplicates. It inserts at the front, so
// bases are stored most recent first.
void Context::inherit(ClassObj* c, ClassObj* base) {
  prepare(base);
  if (c == base || inherits(base, c)) return;
  if (std::find(c->bases->begin(), c->bases->end(), base) != c->bases->end()) return;
  c->bases->insert(c->bases->begin(), base);
  // The layout moves; a fresh id drops inline caches that hold old offsets.
  c->flags |= kClsLayoutDirty;
  c->id = next_class_id++;
  barrier_obj(c);
  ++epoch;
}

namespace {
// Post-order walk: bases take offsets before the class itself, and a class already placed keeps
// its first offset. Example: C with base B (1 ivar) and 2 own ivars gives B at 0, C at 1, total 3.
void layout_visit(ClassObj* c, std::vector<std::pair<ClassObj*, uint32_t>>& out, uint32_t& total,
                  int depth) {
  if (depth > 64) return;
  for (auto& l : out)
    if (l.first == c) return;
  // Bases are stored most recent first; lay them out in declaration order.
  for (auto it = c->bases->rbegin(); it != c->bases->rend(); ++it) layout_visit(*it, out, total, depth + 1);
  out.push_back({c, total});
  total += (uint32_t)c->ivar_names->size();
}
}  // namespace

// Recomputes the offsets and the host flags. HostBase is set when any base has a ctor object;
// HostPart when a bound host class is a base but c itself is not bound.
void Context::fix_layout(ClassObj* c) {
  c->layout->clear();
  uint32_t total = 0;
  layout_visit(c, *c->layout, total, 0);
  c->total_ivars = total;
  c->flags &= ~(kClsLayoutDirty | kClsHostBase | kClsHostPart);
  for (auto& l : *c->layout) {
    if (l.first == c) continue;
    if (l.first->ctor.is_obj()) c->flags |= kClsHostBase;
    if (is_bound_host(l.first) && !is_bound_host(c)) c->flags |= kClsHostPart;
  }
  barrier_obj(c);
}

ClassObj* Context::host_base(ClassObj* c) {
  if (c->flags & kClsLayoutDirty) fix_layout(c);
  // Bases come before the classes that inherit them: the last is the nearest.
  auto& l = *c->layout;
  for (size_t i = l.size(); i-- > 0;)
    if (l[i].first != c && is_bound_host(l[i].first)) return l[i].first;
  return nullptr;
}

// UINT32_MAX when `home` is not in the concrete class's layout.
uint32_t Context::ivar_offset(ClassObj* concrete, ClassObj* home) {
  if (concrete->flags & kClsLayoutDirty) fix_layout(concrete);
  for (auto& l : *concrete->layout)
    if (l.first == home) return l.second;
  return UINT32_MAX;
}

// Instances and classes with self_ivars have slots. Anything else returns null and leaves *n
// unchanged.
Value* Context::ivar_slots(Value self, uint32_t* n) {
  if (!self.is_obj()) return nullptr;
  Obj* o = self.o();
  if (o->kind == Kind::Instance) {
    *n = static_cast<Instance*>(o)->n;
    return static_cast<Instance*>(o)->ivars;
  }
  if (o->kind == Kind::Class && static_cast<ClassObj*>(o)->self_ivars) {
    auto* v = static_cast<ClassObj*>(o)->self_ivars;
    *n = (uint32_t)v->size();
    return v->data();
  }
  return nullptr;
}

namespace {
// Levenshtein distance using one row; `diag` carries the previous row's value at j-1. Example:
// "cat" and "cut" give 1.
size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// Only a strictly smaller distance replaces the best, so among equals the first found stays. Exact
// matches are skipped, and the walk goes at most 16 bases deep.
void near_in(ClassObj* c, std::string_view name, String** best, size_t* best_d, int depth) {
  if (depth > 16) return;
  for (Member* m : *c->members) {
    std::string_view n = m->name->view();
    if (n == name) continue;
    size_t d = edit_distance(name, n);
    if (d < *best_d) {
      *best_d = d;
      *best = m->name;
    }
  }
  for (ClassObj* b : *c->bases) near_in(b, name, best, best_d, depth + 1);
}
}  // namespace

// For a 7-character name the limit is 7/3 + 1 = 3. best_d starts just above the limit, so nothing
// farther is ever chosen.
String* Context::near_name(ClassObj* c, std::string_view name, bool also_lib) {
  // Close enough: at most a third of the name differs (and at least one).
  size_t limit = name.size() / 3 + 1;
  String* best = nullptr;
  size_t best_d = limit + 1;
  if (c) near_in(c, name, &best, &best_d, 0);
  if (also_lib) near_in(lib, name, &best, &best_d, 0);
  return best_d <= limit ? best : nullptr;
}

// An existing member with this name and key is replaced silently rather than raising
// RedefinedError.
NativeFun* Context::def_native(ClassObj* c, std::string_view name, NativeFn fn, int mn, int mx,
                               Value key) {
  String* n = intern(name);
  NativeFun* f = new_native(n, fn, mn, mx);
  if (Member* m = find_own(c, n, key)) {
    m->value = Value::object(f);
    ++epoch;
  } else {
    def(c, n, Value::object(f), key);
  }
  return f;
}

std::string Context::object_name(Value v) {
  if (v.is_obj()) {
    Obj* o = v.o();
    if (o->kind == Kind::Class) {
      // Walk the outer chain (bounded: outer links may form a cycle).
      std::string out;
      ClassObj* c = static_cast<ClassObj*>(o);
      // Builds the name outward as outer::inner and stops at lib, at a missing or self outer, or
      // at 32 steps.
      for (int depth = 0; c && depth < 32; ++depth) {
        if (c == lib) {
          out = out.empty() ? "lib" : "lib::" + out;
          break;
        }
        std::string n = c->name ? std::string(c->name->view()) : std::string("(anonymous class)");
        out = out.empty() ? n : n + "::" + out;
        if (!c->outer.is_obj() || c->outer.o() == c || c->outer.o()->kind != Kind::Class) break;
        c = static_cast<ClassObj*>(c->outer.o());
      }
      return out;
    }
    if (o->kind == Kind::Native) {
      NativeFun* f = static_cast<NativeFun*>(o);
      return f->name ? std::string(f->name->view()) : "NativeFunction";
    }
    if (o->kind == Kind::Closure) {
      Closure* c = static_cast<Closure*>(o);
      // A named function answers its name; an anonymous one answers "file(line)".
      std::string file = c->code && c->code->code ? c->code->code->source_name : "";
      if (c->proto->name >= 0) {
        Value n = c->code->code->consts[c->proto->name];
        return std::string(as<String>(n)->view());
      }
      return file + "(" + std::to_string(c->proto->line) + ")";
    }
    // A fiber is named by the function it runs.
    if (o->kind == Kind::Fiber && static_cast<Fiber*>(o)->fn) return object_name(Value::object(static_cast<Fiber*>(o)->fn));
    if (o->kind == Kind::String) return std::string(static_cast<String*>(o)->view());
    if (o->kind == Kind::Instance || o->kind == Kind::Holder || o->kind == Kind::NativeRef)
      return "(instance of " + object_name(Value::object(o->cls)) + ")";
    return object_name(Value::object(o->cls));
  }
  if (v.is_int()) return int_to_s(v.i());
  if (v.is_float()) return float_to_s(v.f());
  if (v.is_null()) return "null";
  if (v.is_undefined()) return "undefined";
  return v.bits == kTagTrue ? "false" : "true";  // the reference swaps these
}

}  // namespace xtal

namespace xtal {

namespace {

// A function of `from`'s body as it would be in `to`'s: its instance
// variables and static member names refer to `to`.
Value rehome(Context& cx, Value v, ClassObj* from, ClassObj* to) {
  // Only closures homed in `from` or bound to `from` as self are copied; anything else comes back
  // as it was.
  if (!is_kind(v, Kind::Closure)) return v;
  Closure* f = as<Closure>(v);
  if (f->home != from && !(f->self.is_obj() && f->self.o() == from)) return v;
  Closure* c = cx.alloc<Closure>(Kind::Closure, f->cls);
  c->proto = f->proto;
  c->code = f->code;
  c->env = f->env;
  c->self = f->self.is_obj() && f->self.o() == from ? Value::object(to) : f->self;
  c->home = f->home == from ? to : f->home;
  return Value::object(c);
}

// Ivar names of `x` in a layout, `c`'s being `c_names`.
const std::vector<String*>& names_of(ClassObj* x, ClassObj* c, const std::vector<String*>& c_names) {
  return x == c ? c_names : *x->ivar_names;
}

}  // namespace

// Gives class c the definition of n in place. It gathers the classes that inherit c (except
// prebind ones) and their instances, records the old layouts, copies n's bases, ivars and members
// into c, lays out again with fresh ids, moves ivar values over by name, sends `reloaded` to each
// migrated object, and then recurses into nested script classes. It returns false as soon as a
// script call leaves an error.
bool Context::overwrite(ClassObj* c, ClassObj* n) {
  if (c == n) return true;
  // Classes laid out with c's ivars and the instances to migrate, before
  // anything changes.
  std::vector<Obj*> heap = live_objects();
  std::vector<ClassObj*> affected;
  Array* objs = new_array();
  // Roots keep the collected objects alive across the allocations and script calls below.
  Root keep_objs(*this, Value::object(objs));
  for (Obj* o : heap) {
    if (o->kind == Kind::Class) {
      ClassObj* k = static_cast<ClassObj*>(o);
      if (!(k->flags & kClsPrebind) && inherits_at(*this, k, c, 0)) {
        affected.push_back(k);
        if (k->flags & kClsSingleton) array_push(*this, objs, Value::object(k));
      }
    }
  }
  for (Obj* o : heap)
    if (o->kind == Kind::Instance && std::find(affected.begin(), affected.end(), o->cls) != affected.end())
      array_push(*this, objs, Value::object(o));
  heap.clear();
  std::vector<std::vector<std::pair<ClassObj*, uint32_t>>> old_layouts;
  for (ClassObj* k : affected) {
    if (k->flags & kClsLayoutDirty) fix_layout(k);
    old_layouts.push_back(*k->layout);
  }
  // Copied before the assignment below replaces c's ivar names, so old slots can still be matched
  // by name.
  std::vector<String*> old_names = *c->ivar_names;
  Array* keep_names = new_array();  // the old names stay comparable while scripts run
  Root keep_names_root(*this, Value::object(keep_names));
  for (String* s : old_names) array_push(*this, keep_names, Value::object(s));

  // Bases, instance variables and members.
  c->bases->clear();
  // Re-inherited in reverse because inherit inserts at the front, which restores n's order. Bases
  // that would form a cycle with c are skipped.
  for (auto it = n->bases->rbegin(); it != n->bases->rend(); ++it)
    if (*it != c && !inherits_at(*this, *it, c, 0)) inherit(c, *it);
  *c->ivar_names = *n->ivar_names;
  *c->ivar_vis = *n->ivar_vis;
  c->auto_init = rehome(*this, n->auto_init, n, c);
  std::vector<std::pair<ClassObj*, ClassObj*>> nested;
  for (Member* m : std::vector<Member*>(*n->members)) {
    Member* old = find_own(c, m->name, m->key);
    // When both old and new values are script classes, the old class object is kept and
    // overwritten recursively at the end, so references to it stay valid.
    if (old && is_kind(old->value, Kind::Class) && is_kind(m->value, Kind::Class) && old->value != m->value &&
        (as<ClassObj>(old->value)->flags & as<ClassObj>(m->value)->flags & kClsScript)) {
      nested.push_back({as<ClassObj>(old->value), as<ClassObj>(m->value)});
      continue;
    }
    Value v = rehome(*this, m->value, n, c);
    if (old) {
      old->value = v;
      old->vis = m->vis;
    } else {
      Member* added = new Member{m->name, m->key, v, m->vis};
      c->members->push_back(added);
      // The index is rebuilt after each member added here.
      rebuild_index(c);
    }
  }
  barrier_obj(c);
  ++epoch;

  // New layouts; fresh ids drop every inline cache that knew the old ones.
  // For each class: where each new slot's value was (or -1).
  std::vector<std::vector<int64_t>> from(affected.size());
  std::vector<std::vector<ClassObj*>> fresh_inits(affected.size());
  for (size_t a = 0; a < affected.size(); ++a) {
    ClassObj* k = affected[a];
    fix_layout(k);
    k->id = next_class_id++;
    from[a].assign(k->total_ivars, -1);
    for (auto& l : *k->layout) {
      const std::vector<String*>& now = *l.first->ivar_names;
      const std::pair<ClassObj*, uint32_t>* before = nullptr;
      for (auto& o : old_layouts[a])
        if (o.first == l.first) before = &o;
      bool all_found = true;
      for (uint32_t i = 0; i < now.size(); ++i) {
        bool found = false;
        if (before) {
          // For c this gives the saved old names, since c's list already holds the new ones; other
          // classes' names did not change.
          const std::vector<String*>& was = names_of(l.first, c, old_names);
          for (uint32_t j = 0; j < was.size() && !found; ++j)
            if (was[j] == now[i]) {
              // Example: c had [x, y] at offset 0 and now has [y, z]. New slot 0 (y) takes old
              // slot 1, and z stays -1.
              from[a][l.second + i] = before->second + j;
              found = true;
            }
        }
        all_found = all_found && found;
      }
      // A class that gained an ivar reruns its auto_init on each migrated object.
      if (!all_found && l.first->auto_init.is_obj()) fresh_inits[a].push_back(l.first);
    }
  }

  // Migration: new storage, initial values for new ivars, old values by name.
  for (uint32_t i = 0; i < objs->size; ++i) {
    Value v = objs->items[i];
    ClassObj* k = v.o()->kind == Kind::Class ? as<ClassObj>(v) : v.o()->cls;
    size_t a = std::find(affected.begin(), affected.end(), k) - affected.begin();
    uint32_t nold = 0;
    Value* slots = ivar_slots(v, &nold);
    Array* saved = new_array();
    Root keep_saved(*this, Value::object(saved));
    // The old values are copied out first because the storage is reassigned or resized next.
    for (uint32_t j = 0; j < nold; ++j) array_push(*this, saved, slots[j]);
    if (v.o()->kind == Kind::Class) k->self_ivars->assign(k->total_ivars, Value::null());
    else resize_instance(as<Instance>(v), k->total_ivars);
    // Initialisers run before the old values are copied back, so surviving ivars end up with their
    // old values rather than fresh ones.
    for (ClassObj* x : fresh_inits[a]) {
      call(x->auto_init, v, nullptr, 0);
      // An error stops the migration at this point and returns false, leaving later objects as
      // they were.
      if (has_error()) return false;
    }
    uint32_t nnew = 0;
    slots = ivar_slots(v, &nnew);
    for (uint32_t j = 0; j < nnew && j < from[a].size(); ++j)
      if (from[a][j] >= 0 && from[a][j] < saved->size) slots[j] = saved->items[from[a][j]];
    barrier_obj(v.o());
  }
  for (uint32_t i = 0; i < objs->size; ++i) {
    // `reloaded` is sent only after every object has been migrated, so each handler sees the whole
    // class family in its new form.
    send(objs->items[i], names.reloaded, nullptr, 0, nullptr, nullptr, 0, true);
    if (has_error()) return false;
  }
  for (auto& p : nested)
    if (!overwrite(p.first, p.second)) return false;
  return true;
}

}  // namespace xtal
