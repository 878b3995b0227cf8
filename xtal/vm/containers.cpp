// Array and Map storage.
#include <cstdlib>
#include <cstring>

#include "xtal/vm/context.h"
#include "xtal/vm/interp.h"

namespace xtal {

void array_reserve(Context& cx, Array* a, uint32_t cap) {
  if (cap <= a->cap) return;
  Value* n;
  size_t more;
  if (a->items_inline()) {
    // The items leave the block for storage of their own.
    n = static_cast<Value*>(cx.mem_alloc(sizeof(Value) * cap));
    std::memcpy(n, a->items, sizeof(Value) * a->size);
    more = sizeof(Value) * cap;
  } else {
    n = static_cast<Value*>(cx.mem_realloc(a->items, sizeof(Value) * cap));
    more = sizeof(Value) * (cap - a->cap);
  }
  a->items = n;
  cx.barrier_obj(a);
  cx.grew(more);
  a->cap = cap;
}

void array_push(Context& cx, Array* a, Value v) {
  if (a->size >= kMaxArrayItems) {
    cx.raise(cx.make_exception(cx.cls.RuntimeError, "array too large"));
    return;
  }
  if (a->size == a->cap) {
    uint32_t cap = a->cap < 8 ? 8 : a->cap + a->cap / 2;
    array_reserve(cx, a, cap);
  }
  a->items[a->size++] = v;
  cx.barrier(a, v);
}

bool array_index(Array* a, int32_t i, uint32_t* out) {
  int64_t k = i < 0 ? (int64_t)a->size + i : i;
  if (k < 0 || k >= (int64_t)a->size) return false;
  *out = (uint32_t)k;
  return true;
}

// ---------------------------------------------------------------- Map

namespace {
const Value kHole = Value::from_bits(0x0F);  // a tag no value uses

// Fills the index anew from the entries (in place: it needs no memory).
void map_reindex(Map* m) {
  uint32_t cap = m->index_cap;
  std::memset(m->index, 0, sizeof(uint32_t) * cap);
  for (uint32_t i = 0; i < m->count; ++i) {
    if (m->entries[i].key == kHole) continue;
    uint32_t j = hash_value(m->entries[i].key) & (cap - 1);
    while (m->index[j]) j = (j + 1) & (cap - 1);
    m->index[j] = i + 1;
  }
}

void map_compact(Map* m) {
  uint32_t w = 0;
  for (uint32_t i = 0; i < m->count; ++i)
    if (!(m->entries[i].key == kHole)) m->entries[w++] = m->entries[i];
  m->count = w;
}

// Stored string keys are interned, so a key is found by identity; a string
// that is not interned is looked up as its interned twin when it knows it,
// else compared by its bytes (no need to intern it just to look it up).
// Equal bytes of two strings of the same length and hash; map keys are
// short, so this is inline rather than a library call.
inline bool same_bytes(const String* a, const String* b) {
  uint32_t n = a->len, i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a->data + i, 8);
    std::memcpy(&y, b->data + i, 8);
    if (x != y) return false;
  }
  for (; i < n; ++i)
    if (a->data[i] != b->data[i]) return false;
  return true;
}

// A string that is not interned and does not know its twin: compared by
// bytes. With `cx` it learns the key it matched.
__attribute__((noinline)) int64_t map_find_loose(Map* m, String* loose, Context* cx) {
  if (!m->index_cap) return -1;
  uint32_t mask = m->index_cap - 1, h = loose->hash;
  uint32_t j = h & mask;
  while (uint32_t p = m->index[j]) {
    Value k = m->entries[p - 1].key;
    if (k.is_obj() && k.o()->kind == Kind::String) {
      String* s = static_cast<String*>(k.o());
      if (s->hash == h && s->len == loose->len && same_bytes(s, loose)) {
        if (cx) cx->link_twin(loose, s);
        return m->last = p - 1;
      }
    }
    j = (j + 1) & mask;
  }
  return -1;
}

// The entry found last is tried first: `m[k] = m[k] + 1` looks one key up
// twice. The try compares the entry's own key, so it is never stale.
inline __attribute__((always_inline)) int64_t map_find(Map* m, Value key, Context* cx = nullptr) {
  uint32_t h;
  if (key.is_obj() && key.o()->kind == Kind::String) {
    String* s = static_cast<String*>(key.o());
    h = s->hash;
    if (s->twin) key = Value::object(s->twin);
    else if (!(s->flags & kStrInterned)) return map_find_loose(m, s, cx);
  } else {
    h = hash_value(key);
  }
  if (m->last < m->count && m->entries[m->last].key == key) return m->last;
  if (!m->index_cap) return -1;
  uint32_t mask = m->index_cap - 1;
  uint32_t j = h & mask;
  while (uint32_t p = m->index[j]) {
    if (m->entries[p - 1].key == key) return m->last = p - 1;
    j = (j + 1) & mask;
  }
  return -1;
}

// A key that is not in `m` yet.
__attribute__((noinline)) void map_insert(Context& cx, Map* m, Value key, Value v) {
  key = map_key(cx, key);
  if (m->count == m->cap) {
    if (m->live < m->count / 2) {
      map_compact(m);
      map_reindex(m);
    }
    if (m->count == m->cap) {
      uint32_t cap = m->cap < 4 ? 4 : m->cap * 2;
      m->entries = static_cast<Map::Entry*>(cx.mem_realloc(m->entries, sizeof(Map::Entry) * cap));
      cx.grew(sizeof(Map::Entry) * (cap - m->cap));
      m->cap = cap;
    }
  }
  if ((m->count + 1) * 2 > m->index_cap) {
    // The larger index before the entry: a failure leaves the map as it was.
    uint32_t cap = m->index_cap ? m->index_cap * 2 : 8;
    while (cap < (m->count + 1) * 2) cap *= 2;
    uint32_t* index = static_cast<uint32_t*>(cx.mem_alloc(sizeof(uint32_t) * cap));
    std::free(m->index);
    cx.grew(sizeof(uint32_t) * (cap - m->index_cap));
    m->index = index;
    m->index_cap = cap;
    map_reindex(m);
  }
  m->entries[m->count] = {key, v};
  ++m->count;
  ++m->live;
  uint32_t mask = m->index_cap - 1;
  uint32_t j = hash_value(key) & mask;
  while (m->index[j]) j = (j + 1) & mask;
  m->index[j] = m->count;
  cx.barrier(m, key);
  cx.barrier(m, v);
}
}  // namespace

Value map_key(Context& cx, Value k) {
  if (k.is_obj() && k.o()->kind == Kind::String) return Value::object(cx.intern(static_cast<String*>(k.o())));
  return k;
}

Value map_get(Map* m, Value key, bool* found) {
  int64_t i = map_find(m, key);
  if (found) *found = i >= 0;
  return i >= 0 ? m->entries[i].value : Value::undefined();
}

Value map_get(Context& cx, Map* m, Value key) {
  int64_t i = map_find(m, key, &cx);
  return i >= 0 ? m->entries[i].value : Value::undefined();
}

void map_set(Context& cx, Map* m, Value key, Value v) {
  int64_t i = map_find(m, key, &cx);
  if (i < 0) return map_insert(cx, m, key, v);
  m->entries[i].value = v;
  cx.barrier(m, v);
}

bool map_erase(Map* m, Value key) {
  int64_t i = map_find(m, key);
  if (i < 0) return false;
  m->entries[i].key = kHole;
  m->entries[i].value = Value::undefined();
  --m->live;
  map_reindex(m);
  return true;
}

void map_clear(Map* m) {
  m->count = m->live = 0;
  if (m->index) std::memset(m->index, 0, sizeof(uint32_t) * m->index_cap);
}

}  // namespace xtal
