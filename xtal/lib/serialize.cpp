// Stream.serialize / Stream.deserialize and precompiled code. Objects get a
// table index before their children so that shared and cyclic references
// come back as one object; classes and methods travel as name paths looked
// up again in the reading environment.
#include "xtal/lib/serialize.h"

#include <fstream>
#include <sstream>
#include <unordered_map>

#include "xtal/compiler/compiler.h"
#include "xtal/lib/parts.h"
#include "xtal/lib/serialize_verify.h"

namespace xtal {

namespace {

// Each encoded value starts with one of these tag bytes. kCode is the printable 'x', so a
// precompiled file starts with that byte and is_precompiled can check it.
enum Tag : uint8_t {
  kNew = 0, kPath = 1, kRef = 2, kNull = 3, kUndef = 4, kFalse = 5, kTrue = 6, kInt = 7, kInt64 = 8,
  kFloat = 9, kFloat64 = 10, kStr = 11, kIStr = 14, kArray = 17, kMap = 18, kValues = 19, kCode = 'x',
};
// The first byte of a name path after kPath. kRootFile is followed by the loaded file's name,
// which Reader::path looks up in cx.loaded.
enum Root_ : uint8_t { kRootLib = 0, kRootGlobal = 1, kRootFile = 2 };

constexpr char kCodeMagic[] = "nrv";   // follows the 'x' tag
// Written as two bytes after the magic. Reader::code rejects any other value with XRE1009.
constexpr uint16_t kCodeVersion = 1;
// Bounds the recursion of both Writer::value and Reader::value. Nesting deeper than this raises an
// error instead of growing the native stack.
constexpr int kMaxDepth = 1000;
// Stream reads ask for at most 64 KiB at a time, so a length taken from the data grows the buffer
// only as real bytes arrive.
constexpr size_t kChunk = 1 << 16;

// For each byte: xor it into the state, then multiply, wrapping mod 2^32. An empty body gives the
// start value. Writer and Reader both call this over the code body only.
uint32_t checksum(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// Big-endian: 0x01020304 appends the bytes 01 02 03 04. Reader::u32 rebuilds the value in the same
// order.
void put32(std::string& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b += (char)(v >> s);
}
void put16(std::string& b, uint16_t v) {
  b += (char)(v >> 8);
  b += (char)v;
}
// A four-byte length, then the raw bytes, so "ab" becomes 00 00 00 02 'a' 'b'. Reader::str reads
// it back.
void put_str(std::string& b, std::string_view s) {
  put32(b, (uint32_t)s.size());
  b.append(s);
}

// Raises only when nothing is pending, so the first error and its object name are the ones
// reported.
void cannot(Context& cx, Value v) {
  if (!cx.has_error()) cx.raise(cx.cls.RuntimeError, "XRE1008", {{"object", cx.object_name(v)}});
}

// ---------------------------------------------------------------- writing
struct Writer {
  Context& cx;
  std::string out;
  // Maps a value's bits to its table index. Indices count up in the order remember is called,
  // which must match the order in which Reader::reserve hands out slots.
  std::unordered_map<uint64_t, uint32_t> refs;
  Array* seen;   // keeps written objects alive so addresses stay unique
  // Current nesting of object writes, checked against kMaxDepth.
  int depth = 0;

  Writer(Context& c, Array* s) : cx(c), seen(s) {}

  // Raises XRE1008 and returns false, so a caller can `return fail(v)`.
  bool fail(Value v) {
    cannot(cx, v);
    return false;
  }

  // Must run before any child is written, so a child that points back to v becomes a kRef. The new
  // index is the count so far: the first object is 0, the next 1. emplace keeps an earlier index
  // if the bits are already present.
  bool remember(Value v) {
    refs.emplace(v.bits, (uint32_t)refs.size());
    array_push(cx, seen, v);
    return true;
  }

  // One step of a name path: a member's name and secondary key.
  struct Step {
    String* name;
    Value key;
  };

  // Linear scan of the class's members comparing values. The first match wins; returns null when
  // nothing holds v.
  Member* member_holding(ClassObj* c, Value v) {
    for (Member* m : *c->members)
      if (m->value == v) return m;
    return nullptr;
  }

  // Names from lib, global or a loaded file's filelocal down to `v`: first
  // along the value's own links (a method's class, a class's outer), else
  // by the index of everything reachable by name (native functions have no
  // such links; values may also be stored under other names).
  bool name_path(Value v, uint8_t* root, std::string* file, std::vector<Step>* steps) {
    // own_path may have pushed some steps before it gave up, so they are dropped before the index
    // is tried.
    if (own_path(v, root, file, steps)) return true;
    steps->clear();
    return indexed_path(v, root, file, steps);
  }

  // Collects steps from the leaf upward, then reverses them. For a method m of class B nested in A
  // in global, it pushes m, B, A and returns A, B, m with root kRootGlobal. A code class that is
  // not in cx.loaded ends the walk with false.
  bool own_path(Value v, uint8_t* root, std::string* file, std::vector<Step>* steps) {
    Obj* o = v.o();
    if (o->kind == Kind::Closure) {
      Closure* c = static_cast<Closure*>(o);
      Member* m = c->home ? member_holding(c->home, v) : nullptr;
      if (!m) return false;
      steps->push_back({m->name, m->key});
      o = c->home;
    }
    if (o->kind != Kind::Class) return false;
    ClassObj* c = static_cast<ClassObj*>(o);
    // Stops after 64 outer links, so a loop of outer links ends in failure instead of spinning.
    for (int d = 0; d < 64; ++d) {
      if (c == cx.lib || c == cx.global) {
        *root = c == cx.lib ? kRootLib : kRootGlobal;
        std::reverse(steps->begin(), steps->end());
        return true;
      }
      // A code class can only be a file root: it counts only if some entry of cx.loaded holds it.
      if (c->flags & kClsCode) {
        for (auto& p : *cx.loaded)
          if (p.second.o() == c) {
            *root = kRootFile;
            *file = p.first;
            std::reverse(steps->begin(), steps->end());
            return true;
          }
        return false;
      }
      if (!is_kind(c->outer, Kind::Class)) return false;
      ClassObj* up = as<ClassObj>(c->outer);
      // Prefers the member under the class's own name. If that slot now holds something else, any
      // member of the outer class holding this class is used instead.
      Member* m = c->name ? cx.find_own(up, c->name) : nullptr;
      if (!m || m->value.o() != c) m = member_holding(up, Value::object(c));
      if (!m) return false;
      steps->push_back({m->name, m->key});
      c = up;
    }
    return false;
  }

  // Breadth first from the roots, so the shortest path wins; classes only
  // are entered, each once.
  struct Node {
    ClassObj* c;
    uint8_t root;
    std::string file;
    int32_t parent;
    Step step;
  };
  std::vector<Node> nodes;
  // emplace never overwrites, so the first node to list a value keeps it. Nodes are visited in
  // breadth-first order, so that is the shortest path.
  std::unordered_map<uint64_t, std::pair<int32_t, Step>> index;  // value -> (node, member)
  bool indexed = false;

  void build_index() {
    indexed = true;
    std::unordered_map<ClassObj*, bool> seen;
    auto add = [&](ClassObj* c, uint8_t root, const std::string& file, int32_t parent, Step step) {
      // Each class is entered once, and at most 100000 nodes are made.
      if (seen.count(c) || nodes.size() >= 100000) return;
      seen[c] = true;
      nodes.push_back(Node{c, root, file, parent, step});
    };
    add(cx.lib, kRootLib, "", -1, {});
    add(cx.global, kRootGlobal, "", -1, {});
    for (auto& p : *cx.loaded)
      if (is_kind(p.second, Kind::Class)) add(as<ClassObj>(p.second), kRootFile, p.first, -1, {});
    for (size_t i = 0; i < nodes.size(); ++i) {
      int depth = 0;
      // The depth is counted by walking the parent chain. Members of a node are always indexed,
      // but classes below depth 16 are not entered further.
      for (int32_t k = (int32_t)i; nodes[(size_t)k].parent >= 0; k = nodes[(size_t)k].parent) ++depth;
      for (Member* m : *nodes[i].c->members) {
        if (!m->value.is_obj()) continue;
        index.emplace(m->value.bits, std::make_pair((int32_t)i, Step{m->name, m->key}));
        // Code classes are not entered here: their contents are reached through their own
        // kRootFile root.
        if (is_kind(m->value, Kind::Class) && depth < 16 && !(as<ClassObj>(m->value)->flags & kClsCode))
          add(as<ClassObj>(m->value), nodes[i].root, nodes[i].file, (int32_t)i, Step{m->name, m->key});
      }
    }
  }

  bool indexed_path(Value v, uint8_t* root, std::string* file, std::vector<Step>* steps) {
    // Built lazily on first use and reused for the rest of this Writer, so it reflects the names
    // as they stood at that moment.
    if (!indexed) build_index();
    auto it = index.find(v.bits);
    if (it == index.end()) return false;
    steps->push_back(it->second.second);
    int32_t k = it->second.first;
    // Climbs from the node holding the value to its root, pushing each node's step. reverse then
    // puts the steps in root-first order.
    for (; nodes[(size_t)k].parent >= 0; k = nodes[(size_t)k].parent) steps->push_back(nodes[(size_t)k].step);
    *root = nodes[(size_t)k].root;
    if (*root == kRootFile) *file = nodes[(size_t)k].file;
    std::reverse(steps->begin(), steps->end());
    return true;
  }

  // Non-objects carry their payload in the upper 32 bits of bits. The reader rebuilds the low tag
  // from kTagInt or kTagFloat. This writer never emits kInt64 or kFloat64.
  bool value(Value v) {
    if (!v.is_obj()) {
      if (v.is_null()) out += (char)kNull;
      else if (v.is_undefined()) out += (char)kUndef;
      else if (v.is_bool()) out += (char)(v.truthy() ? kTrue : kFalse);
      else {
        out += (char)(v.is_int() ? kInt : kFloat);
        put32(out, (uint32_t)(v.bits >> 32));
      }
      return true;
    }
    // An object already written becomes a kRef to its index. This is how shared and cyclic
    // references come back as one object.
    auto it = refs.find(v.bits);
    if (it != refs.end()) {
      out += (char)kRef;
      put32(out, it->second);
      return true;
    }
    if (++depth > kMaxDepth) {
      --depth;
      cx.raise(cx.cls.RuntimeError, "XRE1008", {{"object", "(too deep)"}});
      return false;
    }
    bool ok = object(v);
    --depth;
    // Also fails when a call made while writing, such as serial_save, raised an error but the step
    // itself returned true.
    return ok && !cx.has_error();
  }

  bool items(const Value* p, uint32_t n) {
    // A copy: serial_save may change the containers while we write them.
    Array* copy = cx.new_array(0);
    // The copy is rooted while value() may allocate. Writing stops at the first item that fails.
    Root keep(cx, Value::object(copy));
    for (uint32_t i = 0; i < n; ++i) array_push(cx, copy, p[i]);
    for (uint32_t i = 0; i < copy->size; ++i)
      if (!value(copy->items[i])) return false;
    return true;
  }

  bool object(Value v) {
    Obj* o = v.o();
    switch (o->kind) {
      case Kind::String: {
        String* s = static_cast<String*>(o);
        remember(v);
        // The interned flag travels in the tag, so the reader interns the string again.
        out += (char)((s->flags & kStrInterned) ? kIStr : kStr);
        put_str(out, s->view());
        return true;
      }
      case Kind::Array: {
        Array* a = static_cast<Array*>(o);
        remember(v);
        out += (char)kArray;
        put32(out, a->size);
        return items(a->items, a->size);
      }
      case Kind::Map: {
        Map* m = static_cast<Map*>(o);
        remember(v);
        out += (char)kMap;
        // live counts only real entries. entries runs to count and includes deleted holes. With
        // count 3 and one hole, live is 2 and kv holds 4 values, written key then value.
        put32(out, m->live);
        std::vector<Value> kv;
        for (uint32_t i = 0; i < m->count; ++i)
          if (!map_hole(m->entries[i].key)) {
            kv.push_back(m->entries[i].key);
            kv.push_back(m->entries[i].value);
          }
        return items(kv.data(), (uint32_t)kv.size());
      }
      case Kind::Values: {
        Values* vs = static_cast<Values*>(o);
        remember(v);
        out += (char)kValues;
        put32(out, vs->n);
        return items(vs->items, vs->n);
      }
      case Kind::Instance: return instance(v);
      case Kind::Class:
        // save_code builds its own body with its own Writer, so the constants inside have their
        // own reference numbering. remember comes after it, but this Writer recorded nothing in
        // the meantime, so the index still matches the slot Reader::code reserves before reading
        // the body.
        if (static_cast<ClassObj*>(o)->flags & kClsCode) {
          std::string body;
          if (!save_code(cx, static_cast<ClassObj*>(o), &body)) return false;
          remember(v);
          out += body;
          return true;
        }
        [[fallthrough]];
      case Kind::Closure:
      case Kind::Native: {
        uint8_t root = 0;
        std::string file;
        std::vector<Step> steps;
        // Closures, natives and other classes are never written by their contents, only as a name
        // path that resolves in the reading environment.
        if (!name_path(v, &root, &file, &steps)) return fail(v);
        // The keys are written below: keep them alive meanwhile.
        Array* keys = cx.new_array(0);
        Root keep(cx, Value::object(keys));
        for (const Step& st : steps) array_push(cx, keys, st.key);
        remember(v);
        out += (char)kPath;
        // Layout: kPath, the root byte, the file name for kRootFile, the step count, then each
        // step's name string and key value.
        out += (char)root;
        if (root == kRootFile) put_str(out, file);
        put32(out, (uint32_t)steps.size());
        for (uint32_t i = 0; i < steps.size(); ++i) {
          put_str(out, steps[i].name->view());
          if (!value(keys->items[i])) return false;
        }
        return true;
      }
      default: return fail(v);
    }
  }

  // Layout: kNew, the class as a value, a pair count, then one (home class, data) pair per class
  // of the graph that saves something.
  bool instance(Value v) {
    ClassObj* cls = v.o()->cls;
    // The host object a script subclass's instance carries cannot travel.
    if (host_part(as<Instance>(v))) return fail(v);
    remember(v);
    out += (char)kNew;
    if (!value(Value::object(cls))) return false;
    // The layout is fixed first, because the homes below are read from it.
    if (cls->flags & kClsLayoutDirty) cx.fix_layout(cls);
    // Per class of the graph: its serial_save result, else its ivars by name.
    std::vector<ClassObj*> homes;
    for (auto& l : *cls->layout) homes.push_back(l.first);
    Array* data = cx.new_array(0);
    Root keep(cx, Value::object(data));
    for (ClassObj* h : homes) {
      // Looked up with find_own on each class of the graph in turn.
      Member* save = cx.find_own(h, cx.names.serial_save);
      if (save) {
        // Called with the instance as self and no arguments. Its result is written as that class's
        // data.
        Value r = cx.call(save->value, v, nullptr, 0);
        if (cx.has_error()) return false;
        array_push(cx, data, Value::object(h));
        array_push(cx, data, r);
        continue;
      }
      // A class with no ivars and no serial_save writes no pair, so the count can be below the
      // layout size.
      if (h->ivar_names->empty()) continue;
      uint32_t n = 0;
      Value* slots = cx.ivar_slots(v, &n);
      // Where h's ivars start among the instance's slots. If A has 2 ivars and B, after it, has 3,
      // B's map takes slots 2..4 under B's names. off + i < n keeps reads inside the slots.
      uint32_t off = cx.ivar_offset(cls, h);
      Map* m = cx.new_map();
      array_push(cx, data, Value::object(h));
      array_push(cx, data, Value::object(m));
      for (uint32_t i = 0; i < h->ivar_names->size() && off + i < n; ++i)
        map_set(cx, m, Value::object((*h->ivar_names)[i]), slots[off + i]);
    }
    // data holds alternating class and data entries, so its size halves to the pair count.
    put32(out, data->size / 2);
    for (uint32_t i = 0; i < data->size; ++i)
      if (!value(data->items[i])) return false;
    return true;
  }
};

// ---------------------------------------------------------------- reading
struct Reader {
  Context& cx;
  // Also read by bytes and at_end to choose between the memory and stream paths.
  Value stream;            // undefined: read from `mem`
  std::string_view mem;
  size_t pos = 0;
  std::string ahead;       // read from `stream` by at_end, not yet consumed
  // Set for a code unit's constants: kPath, kNew and kCode are refused.
  bool code_only = false;  // constants of a code unit: plain data only
  // The reading side of Writer::refs: every object gets a slot in reading order, and kRef indexes
  // into it.
  Array* table;
  int depth = 0;

  // Adds a "deserialize: " prefix to the message and keeps any error already pending.
  bool bad(const char* what) {
    if (!cx.has_error()) cx.raise(cx.make_exception(cx.cls.RuntimeError, std::string("deserialize: ") + what));
    return false;
  }
  // XRE1009 marks data that is not a usable code unit.
  bool bad_code() {
    if (!cx.has_error()) cx.raise(cx.cls.RuntimeError, "XRE1009");
    return false;
  }

  bool bytes(size_t n, std::string* out) {
    if (stream.is_undefined()) {
      // Compared against the remaining size rather than pos + n, so a huge n cannot wrap around.
      if (n > mem.size() - pos) return bad("unexpected end of data");
      out->assign(mem.substr(pos, n));
      pos += n;
      return true;
    }
    // In chunks, so a huge length in bad data cannot allocate ahead of the bytes.
    out->clear();
    if (!ahead.empty()) {
      size_t k = std::min(n, ahead.size());
      out->append(ahead, 0, k);
      ahead.erase(0, k);
    }
    while (out->size() < n) {
      std::string part;
      size_t k = std::min(kChunk, n - out->size());
      // Returns whether all k bytes came. Partial data is appended before the check.
      bool full = stream_read(cx, stream, k, &part);
      out->append(part);
      if (cx.has_error()) return false;
      if (!full) return bad("unexpected end of data");
    }
    return true;
  }
  // True when no byte is left before the next value. A stream cannot be
  // asked without reading: the byte read is kept for the value.
  bool at_end() {
    if (stream.is_undefined()) return pos >= mem.size();
    if (!ahead.empty()) return false;
    stream_read(cx, stream, 1, &ahead);
    // On a stream error this returns false, and the next read then fails with the error still
    // pending.
    return ahead.empty() && !cx.has_error();
  }
  bool u8(uint8_t* v) {
    std::string b;
    if (!bytes(1, &b)) return false;
    *v = (uint8_t)b[0];
    return true;
  }
  bool u16(uint16_t* v) {
    std::string b;
    if (!bytes(2, &b)) return false;
    *v = (uint16_t)((uint8_t)b[0] << 8 | (uint8_t)b[1]);
    return true;
  }
  bool u32(uint32_t* v) {
    std::string b;
    if (!bytes(4, &b)) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v = *v << 8 | (uint8_t)b[i];
    return true;
  }
  bool str(std::string* s) {
    uint32_t n;
    return u32(&n) && bytes(n, s);
  }

  // Pushes an undefined placeholder and returns its index. A kRef to a slot still undefined is
  // rejected.
  uint32_t reserve() {
    array_push(cx, table, Value::undefined());
    return table->size - 1;
  }
  void fill(uint32_t i, Value v) {
    table->items[i] = v;
    cx.barrier(table, v);
  }

  bool value(Value* out) {
    // A failure also counts when an error is left pending after read returns.
    if (++depth > kMaxDepth) {
      --depth;
      return bad("nesting too deep");
    }
    bool ok = read(out);
    --depth;
    return ok && !cx.has_error();
  }

  bool read(Value* out) {
    uint8_t tag;
    if (!u8(&tag)) return false;
    switch (tag) {
      case kNull: *out = Value::null(); return true;
      case kUndef: *out = Value::undefined(); return true;
      case kFalse: *out = Value::boolean(false); return true;
      case kTrue: *out = Value::boolean(true); return true;
      case kInt:
      case kFloat: {
        uint32_t b;
        if (!u32(&b)) return false;
        *out = Value::from_bits((uint64_t)b << 32 | (tag == kInt ? kTagInt : kTagFloat));
        return true;
      }
      case kInt64:
      case kFloat64: {
        uint32_t hi, lo;
        if (!u32(&hi) || !u32(&lo)) return false;
        uint64_t b = (uint64_t)hi << 32 | lo;
        // Values carry 32-bit payloads, so the 64-bit forms are narrowed to int32 and float.
        if (tag == kInt64) *out = Value::integer((int32_t)(int64_t)b);
        else {
          double d;
          std::memcpy(&d, &b, 8);
          *out = Value::real((float)d);
        }
        return true;
      }
      case kStr:
      case kIStr: {
        std::string s;
        if (!str(&s)) return false;
        *out = Value::object(tag == kIStr ? cx.intern(s) : cx.new_string(s));
        // A string has no children, so its slot can be reserved after the string is made.
        fill(reserve(), *out);
        return true;
      }
      case kRef: {
        uint32_t i;
        if (!u32(&i)) return false;
        // Rejects an index past the table and a slot that is reserved but not yet filled, such as
        // a kValues or kPath still being read.
        if (i >= table->size || table->items[i].is_undefined()) return bad("bad reference");
        *out = table->items[i];
        return true;
      }
      case kArray: {
        uint32_t idx = reserve(), n;
        Array* a = cx.new_array(0);
        // Filled before its items, so an item that refers to the array resolves to it.
        fill(idx, Value::object(a));
        if (!u32(&n)) return false;
        for (uint32_t i = 0; i < n; ++i) {  // each item takes bytes: bounded by the input
          Value v;
          if (!value(&v)) return false;
          array_push(cx, a, v);
        }
        *out = Value::object(a);
        return true;
      }
      case kMap: {
        uint32_t idx = reserve(), n;
        Map* m = cx.new_map();
        fill(idx, Value::object(m));
        if (!u32(&n)) return false;
        for (uint32_t i = 0; i < n; ++i) {
          Value k, v;
          if (!value(&k)) return false;
          // k stays rooted while v is read, since reading v may allocate.
          Root rk(cx, k);
          if (!value(&v)) return false;
          // Keys as the map makes them itself: strings interned.
          k = map_key(cx, k);
          Root rk2(cx, k);
          map_set(cx, m, k, v);
        }
        *out = Value::object(m);
        return true;
      }
      // new_values takes all items at once, so its slot stays unfilled until the end, and a
      // reference to it from one of its own items is rejected.
      case kValues: {
        uint32_t idx = reserve(), n;
        if (!u32(&n)) return false;
        Array* tmp = cx.new_array(0);
        Root keep(cx, Value::object(tmp));
        for (uint32_t i = 0; i < n; ++i) {
          Value v;
          if (!value(&v)) return false;
          array_push(cx, tmp, v);
        }
        *out = Value::object(cx.new_values(tmp->items, tmp->size));
        fill(idx, *out);
        return true;
      }
      case kPath:
        // Reached only with code_only false; inside a code unit only plain data may appear.
        if (code_only) return bad("unexpected tag");
        return path(out);
      case kNew:
        if (code_only) return bad("unexpected tag");
        return instance(out);
      case kCode:
        if (code_only) return bad("unexpected tag");
        return code(out);
      default: return bad("unknown tag");
    }
  }

  // Resolves the path step by step from its root, using find_member with the interned name and the
  // key. shown builds a readable name such as "global::A::m" for the XRE1008 error.
  bool path(Value* out) {
    uint32_t idx = reserve(), n;
    uint8_t root;
    if (!u8(&root)) return false;
    Value cur;
    std::string shown;
    if (root == kRootLib) cur = Value::object(cx.lib), shown = "lib";
    else if (root == kRootGlobal) cur = Value::object(cx.global), shown = "global";
    else if (root == kRootFile) {
      std::string file;
      if (!str(&file)) return false;
      auto it = cx.loaded->find(file);
      if (it == cx.loaded->end()) {
        // A file root that is not loaded here fails with the file name as the object.
        cx.raise(cx.cls.RuntimeError, "XRE1008", {{"object", file}});
        return false;
      }
      cur = it->second;
      shown = file;
    } else return bad("bad name root");
    if (!u32(&n)) return false;
    Root rc(cx, cur);
    for (uint32_t i = 0; i < n; ++i) {
      std::string name;
      Value key;
      if (!str(&name) || !value(&key)) return false;
      Root rk(cx, key);
      shown += "::" + name;
      if (!key.is_undefined()) shown += "#" + cx.object_name(key);
      // A step taken from a value that is not a class cannot be resolved and fails.
      Member* m = is_kind(cur, Kind::Class) ? cx.find_member(as<ClassObj>(cur), cx.intern(name), key) : nullptr;
      if (!m) {
        if (!cx.has_error()) cx.raise(cx.cls.RuntimeError, "XRE1008", {{"object", shown}});
        return false;
      }
      cur = m->value;
      rc.set(cur);
    }
    *out = cur;
    // Filled only at the end, so a key cannot refer back to this path.
    fill(idx, cur);
    return true;
  }

  // Standard classes have their own object layouts: a plain instance of
  // them would be read as something it is not. Only the few that are
  // plain instances may be part of a restored object's class graph.
  bool restorable_base(ClassObj* k) {
    // Classes outside builtin pass. Among builtin's own classes only Any, Iterable and descendants
    // of Exception do.
    if (k->outer.o() != cx.builtin || !is_kind(k->outer, Kind::Class)) return true;
    return k == cx.cls.Any || k == cx.cls.Iterable || cx.inherits(k, cx.cls.Exception);
  }

  // Reads in the order Writer::instance writes: class, pair count, then (home class, data) pairs.
  bool instance(Value* out) {
    uint32_t idx = reserve();
    Value cv;
    if (!value(&cv)) return false;
    if (!is_kind(cv, Kind::Class)) return bad("not a class");
    ClassObj* c = as<ClassObj>(cv);
    // Singleton, code and native classes are never made this way and fail with XRE1008.
    if (c->flags & (kClsSingleton | kClsCode | kClsNative)) {
      cx.raise(cx.cls.RuntimeError, "XRE1008", {{"object", cx.object_name(cv)}});
      return false;
    }
    if (c->flags & kClsLayoutDirty) cx.fix_layout(c);
    // Every class of the graph must have an undefined ctor, must not be native, and must pass
    // restorable_base, or the whole read fails.
    for (auto& l : *c->layout)
      if (!l.first->ctor.is_undefined() || (l.first->flags & kClsNative) || !restorable_base(l.first)) {
        cx.raise(cx.cls.RuntimeError, "XRE1008", {{"object", cx.object_name(cv)}});
        return false;
      }
    // No initialize: only the instance-variable initialisers run.
    Value inst = cx.instantiate_fast(c);
    if (cx.has_error()) return false;
    // Filled before the data is read, so the data can refer back to the instance.
    fill(idx, inst);
    uint32_t n;
    if (!u32(&n)) return false;
    for (uint32_t i = 0; i < n; ++i) {
      Value hv, data;
      if (!value(&hv)) return false;
      Root rh(cx, hv);
      if (!value(&data)) return false;
      Root rd(cx, data);
      if (!is_kind(hv, Kind::Class)) return bad("not a class");
      ClassObj* h = as<ClassObj>(hv);
      bool in_graph = false;
      for (auto& l : *c->layout) in_graph |= l.first == h;
      // A pair whose class is no longer part of this class's graph is skipped.
      if (!in_graph) continue;
      if (Member* load = cx.find_own(h, cx.names.serial_load)) {
        // Called with the instance as self and the saved data as its one argument.
        cx.call(load->value, inst, &data, 1);
        if (cx.has_error()) return false;
        continue;
      }
      // Without serial_load, data that is not a map is ignored.
      if (!is_kind(data, Kind::Map)) continue;
      Map* m = as<Map>(data);
      uint32_t nslots = 0;
      Value* slots = cx.ivar_slots(inst, &nslots);
      uint32_t off = cx.ivar_offset(c, h);
      // Ivars are matched by name. Unknown names and non-string keys are skipped, and ivars
      // missing from the map keep their initialiser values.
      for (uint32_t e = 0; e < m->count; ++e) {
        Value k = m->entries[e].key;
        if (map_hole(k) || !is_string(k)) continue;
        for (uint32_t j = 0; j < h->ivar_names->size(); ++j)
          if ((*h->ivar_names)[j]->view() == sv(k) && off + j < nslots) {
            slots[off + j] = m->entries[e].value;
            cx.barrier(inst.o(), m->entries[e].value);
          }
      }
    }
    *out = inst;
    return true;
  }

  bool code(Value* out) {
    uint32_t idx = reserve();
    std::string magic;
    uint16_t version;
    uint32_t len, sum;
    std::string body;
    // Reads, in order: 3 magic bytes, the u16 version, the u32 length, the u32 checksum, then the
    // body. Any mismatch ends in XRE1009.
    if (!bytes(3, &magic) || magic != kCodeMagic || !u16(&version) || version != kCodeVersion ||
        !u32(&len) || !u32(&sum) || !bytes(len, &body) || checksum(body) != sum) {
      if (cx.has_error()) cx.take_error();  // a short read says more plainly: not our code
      return bad_code();
    }
    *out = build_code(cx, body);
    if (cx.has_error()) return false;
    fill(idx, *out);
    return true;
  }

  static Value build_code(Context& cx, std::string_view body);
};

// ---------------------------------------------------------------- code units
void put_vec32(std::string& b, const std::vector<int32_t>& v) {
  put32(b, (uint32_t)v.size());
  for (int32_t x : v) put32(b, (uint32_t)x);
}

// Reads the fields in the exact order save_code writes them. Once ok is false, every g* reader
// skips, so later fields stay unread, and the checks at the end raise XRE1009.
Value Reader::build_code(Context& cx, std::string_view body) {
  Array* table = cx.new_array(0);
  Root keep(cx, Value::object(table));
  // code_only set: the constants may only be plain data.
  Reader r{cx, Value::undefined(), body, 0, {}, true, table};
  auto unit = std::make_unique<CodeUnit>();
  bool ok = true;
  auto g32 = [&](uint32_t* v) { return ok = ok && r.u32(v); };
  auto g16 = [&](uint16_t* v) { return ok = ok && r.u16(v); };
  auto g8 = [&](uint8_t* v) { return ok = ok && r.u8(v); };
  auto gi = [&](int32_t* v) {
    uint32_t u = 0;
    g32(&u);
    *v = (int32_t)u;
    return ok;
  };
  // Counts bounded by the bytes left (every item takes at least one byte).
  auto count = [&](uint32_t* n) { return g32(n) && (*n <= body.size() - r.pos || (ok = false)); };
  // Caches and once slots take no bytes: each belongs to one instruction,
  // so the instructions read bound them.
  size_t all_ins = 0;
  auto slots = [&](uint32_t* n, size_t bound) { return g32(n) && (*n <= bound || (ok = false)); };
  auto gvec = [&](std::vector<int32_t>* v) {
    uint32_t n = 0;
    if (!count(&n)) return false;
    v->resize(n);
    for (auto& x : *v) gi(&x);
    return ok;
  };
  ok = r.str(&unit->source_name);
  uint32_t n = 0;
  if (count(&n))
    for (uint32_t i = 0; i < n && ok; ++i) {
      Value v;
      ok = r.value(&v);
      if (ok) unit->consts.push_back(v);
    }
  // The constants are referenced by the unit only: keep them in the table.
  for (Value v : unit->consts) array_push(cx, table, v);
  const uint32_t nk = (uint32_t)unit->consts.size();
  // -1 means none. Any other value must index a constant read above.
  auto kok = [&](int32_t k) { return k == -1 || (k >= 0 && (uint32_t)k < nk); };
  uint32_t np = 0;
  if (count(&np))
    for (uint32_t i = 0; i < np && ok; ++i) {
      auto p = std::make_unique<Proto>();
      uint32_t ni = 0;
      if (!count(&ni)) break;
      p->code.resize(ni);
      for (Ins& in : p->code) {
        // A comma sequence of reads, each of which does nothing once ok is false.
        g16(&in.op), g16(&in.a), g16(&in.b), g16(&in.c), gi(&in.d), g32(&in.e);
        if (ok && in.op >= OP_COUNT_) ok = false;
        // The divide-by-multiply constants are derived, never trusted.
        if (in.op == OP_DIVI || in.op == OP_MODI) set_div_magic(in);
      }
      gvec(&p->lines);
      uint8_t b1 = 0, b2 = 0, b3 = 0, b4 = 0;
      g16(&p->nregs), g16(&p->nparams), g16(&p->nrequired), g8(&b1), g8(&b2), g8(&b3), g16(&p->env_size), g8(&b4);
      // The flag bytes are range-checked: has_rest, toplevel and has_env are 0 or 1, and kind is 0
      // to 3.
      if (b1 > 1 || b2 > 3 || b3 > 1 || b4 > 1) ok = false;
      p->has_rest = b1, p->kind = (FunKind)(b2 & 3), p->toplevel = b3, p->has_env = b4;
      std::vector<int32_t> tmp;
      gvec(&tmp);
      for (int32_t x : tmp) p->param_env.push_back((uint16_t)x);
      gvec(&p->param_names);
      gvec(&p->param_ivar);
      gvec(&tmp);
      for (int32_t x : tmp) p->param_has_default.push_back(x != 0);
      gi(&p->rest_reg), gi(&p->rest_env), gi(&p->name), gi(&p->getter_ivar), gi(&p->line);
      uint32_t nc = 0;
      // At most one cache per instruction of this proto.
      if (slots(&nc, p->code.size())) p->caches.resize(nc);
      all_ins += p->code.size();
      // The name must be a valid constant index, and there must be exactly one line entry per
      // instruction.
      if (ok && (!kok(p->name) || p->lines.size() != p->code.size())) ok = false;
      for (int32_t k : p->param_names) ok = ok && kok(k);
      unit->protos.push_back(std::move(p));
    }
  uint32_t nc = 0;
  if (count(&nc))
    for (uint32_t i = 0; i < nc && ok; ++i) {
      ClassInfo ci;
      uint8_t single = 0;
      std::vector<int32_t> iv, vis, acc;
      g32(&ci.name), g8(&single), gvec(&iv), gvec(&vis), gvec(&acc), gi(&ci.auto_init);
      ci.singleton = single;
      // Ivar names must be constant indices. -1, which kok allows, is excluded by k >= 0.
      for (int32_t k : iv) ci.ivars.push_back((uint32_t)k), ok = ok && k >= 0 && kok(k);
      for (int32_t x : vis) ci.ivar_vis.push_back((Vis)(x & 3)), ok = ok && x >= 0 && x <= (int32_t)Vis::Private;
      for (int32_t x : acc) ci.ivar_accessor.push_back(x != 0);
      // A name of UINT32_MAX means none; otherwise it must be a constant. auto_init is -1 or a
      // proto index, and there is one visibility per ivar.
      if (ok && ((ci.name != UINT32_MAX && ci.name >= nk) || ci.ivar_vis.size() != ci.ivars.size() ||
                 ci.auto_init < -1 || ci.auto_init >= (int32_t)unit->protos.size()))
        ok = false;
      unit->classes.push_back(std::move(ci));
    }
  uint32_t nonce = 0;
  // Once slots are bounded by the instruction count of all protos together.
  if (slots(&nonce, all_ins)) unit->once.assign(nonce, Value::undefined());
  // The checksum only catches accidents: everything the interpreter trusts
  // is proved before the unit can run.
  if (ok && r.pos == body.size()) ok = verify_code_unit(*unit);
  // A unit with no protos, or with bytes left after the last field, is rejected as well.
  if (!ok || unit->protos.empty() || r.pos != body.size()) {
    if (cx.has_error()) cx.take_error();
    cx.raise(cx.cls.RuntimeError, "XRE1009");
    return Value::undefined();
  }
  // A new singleton code class named after source_name takes ownership of the sealed unit. It
  // inherits builtin, and its filelocal member refers to the class itself.
  ClassObj* code = cx.new_class(cx.intern(unit->source_name), kClsSingleton | kClsCode);
  unit->seal();
  code->code = unit.release();
  cx.inherit(code, cx.builtin);
  cx.def(code, cx.names.filelocal, Value::object(code));
  return Value::object(code);
}

#define N(name) void name(CallInfo& ci)
// Writes argument 0 to the stream that is self; nothing is set as the result.
N(st_serialize) { serialize_to(ci.ctx, ci.self, ci.arg(0)); }
N(st_deserialize) { ci.result = deserialize_from(ci.ctx, ci.self); }
#undef N

// Each call has a fresh table, so references never cross calls. Exactly one value is read: on a
// stream the next call continues after it, and bytes after it in memory are not looked at.
Value read_one(Context& cx, Value stream, std::string_view mem) {
  if (cx.has_error()) return Value::undefined();
  Array* table = cx.new_array(0);
  Root keep(cx, Value::object(table));
  Reader r{cx, stream, mem, 0, {}, false, table};
  // Nothing left to read is the end of the data, not damage: undefined
  // with nothing pending, as after an error (which stays pending).
  if (r.at_end()) return Value::undefined();
  Value v;
  if (!r.value(&v)) {
    // Any failure leaves an error pending, so the caller only sees undefined plus that error.
    if (!cx.has_error()) r.bad("bad data");
    return Value::undefined();
  }
  return v;
}

}  // namespace

// Writes the unit in the order build_code reads it. A class with no code unit fails with XRE1008.
// Constants go through a Writer, so shared constants become kRef entries.
bool save_code(Context& cx, ClassObj* code, std::string* out) {
  if (!code->code) {
    cannot(cx, Value::object(code));
    return false;
  }
  const CodeUnit& u = *code->code;
  Array* seen = cx.new_array(0);
  Root keep(cx, Value::object(seen));
  Writer w(cx, seen);
  std::string& b = w.out;
  put_str(b, u.source_name);
  put32(b, (uint32_t)u.consts.size());
  for (Value v : u.consts)
    if (!w.value(v)) return false;
  put32(b, (uint32_t)u.protos.size());
  for (auto& p : u.protos) {
    put32(b, (uint32_t)p->code.size());
    for (const Ins& in : p->code) {
      put16(b, in.op), put16(b, in.a), put16(b, in.b), put16(b, in.c);
      put32(b, (uint32_t)in.d), put32(b, in.e);
    }
    put_vec32(b, p->lines);
    put16(b, p->nregs), put16(b, p->nparams), put16(b, p->nrequired);
    // One byte each; the reader range-checks them.
    b += (char)p->has_rest, b += (char)p->kind, b += (char)p->toplevel;
    put16(b, p->env_size);
    b += (char)p->has_env;
    put_vec32(b, std::vector<int32_t>(p->param_env.begin(), p->param_env.end()));
    put_vec32(b, p->param_names);
    put_vec32(b, p->param_ivar);
    put_vec32(b, std::vector<int32_t>(p->param_has_default.begin(), p->param_has_default.end()));
    // Signed fields go out as their unsigned bits: -1 becomes FF FF FF FF, which gi reads back as
    // -1.
    put32(b, (uint32_t)p->rest_reg), put32(b, (uint32_t)p->rest_env), put32(b, (uint32_t)p->name);
    put32(b, (uint32_t)p->getter_ivar), put32(b, (uint32_t)p->line);
    // Only the count of caches is saved, not their contents. build_code makes fresh caches of that
    // size, and fresh undefined once slots in the same way.
    put32(b, (uint32_t)p->caches.size());
  }
  put32(b, (uint32_t)u.classes.size());
  for (const ClassInfo& ci : u.classes) {
    put32(b, ci.name);
    b += (char)ci.singleton;
    put_vec32(b, std::vector<int32_t>(ci.ivars.begin(), ci.ivars.end()));
    std::vector<int32_t> vis;
    for (Vis x : ci.ivar_vis) vis.push_back((int32_t)x);
    put_vec32(b, vis);
    put_vec32(b, std::vector<int32_t>(ci.ivar_accessor.begin(), ci.ivar_accessor.end()));
    put32(b, (uint32_t)ci.auto_init);
  }
  put32(b, (uint32_t)u.once.size());
  // The header goes in front of the body: tag, magic, version, then the length and checksum of the
  // body only.
  out->clear();
  *out += (char)kCode;
  out->append(kCodeMagic);
  put16(*out, kCodeVersion);
  put32(*out, (uint32_t)b.size());
  put32(*out, checksum(b));
  *out += b;
  return true;
}

// Needs at least the tag byte and the 3 magic bytes.
bool is_precompiled(std::string_view bytes) { return bytes.size() >= 4 && bytes[0] == (char)kCode && bytes.substr(1, 3) == kCodeMagic; }

Value load_code(Context& cx, std::string_view bytes, const std::string& path) {
  if (!is_precompiled(bytes)) {
    cx.raise(cx.cls.RuntimeError, "XRE1009");
    return Value::undefined();
  }
  // Goes through the ordinary value reader, so it ends in Reader::code.
  Value v = read_one(cx, Value::undefined(), bytes);
  // Any value other than a code class fails with XRE1009.
  if (!cx.has_error() && !(is_kind(v, Kind::Class) && (as<ClassObj>(v)->flags & kClsCode))) cx.raise(cx.cls.RuntimeError, "XRE1009");
  if (cx.has_error()) return Value::undefined();
  // Registered under path, so later kRootFile paths naming that file resolve to this class.
  if (!path.empty()) (*cx.loaded)[path] = v;
  return v;
}

// Builds the whole graph in memory. v is rooted, and seen keeps every written object alive so
// their bits stay unique keys while writing.
bool serialize_bytes(Context& cx, Value v, std::string* out) {
  if (cx.has_error()) return false;
  Array* seen = cx.new_array(0);
  Root keep(cx, Value::object(seen));
  Root kv(cx, v);
  Writer w(cx, seen);
  if (!w.value(v)) return false;
  *out = std::move(w.out);
  return true;
}

bool serialize_to(Context& cx, Value stream, Value v) {
  std::string bytes;
  // Nothing is written unless the whole graph can be.
  return serialize_bytes(cx, v, &bytes) && stream_write(cx, stream, bytes);
}

// From a stream: reads one value, or returns undefined with nothing pending when the stream is
// already at its end.
Value deserialize_from(Context& cx, Value stream) { return read_one(cx, stream, {}); }
Value deserialize_bytes(Context& cx, std::string_view bytes) { return read_one(cx, Value::undefined(), bytes); }

// Returns an empty string on success, else a message. Compile errors are joined one per line.
std::string compile_to_file(Context& cx, const std::string& in, const std::string& out) {
  std::ifstream f(in, std::ios::binary);
  if (!f) return "cannot read " + in;
  std::stringstream ss;
  ss << f.rdbuf();
  CompileResult r = compile_source(cx, ss.str(), in);
  if (!r.code) {
    std::string msg;
    for (auto& e : r.errors) msg += e + "\n";
    return msg;
  }
  // Rooted while save_code allocates.
  Root keep(cx, Value::object(r.code));
  std::string bytes;
  if (!save_code(cx, r.code, &bytes)) return "cannot save " + in;
  std::ofstream o(out, std::ios::binary);
  o.write(bytes.data(), (std::streamsize)bytes.size());
  // The stream state after the write decides between success and the "cannot write" message.
  return o ? "" : "cannot write " + out;
}

void init_serialize(Context& cx) {
  // Adds serialize and deserialize to Stream; they use serialize_to and deserialize_from on the
  // stream itself.
  def_method(cx, cx.cls.Stream, "serialize", st_serialize, 1, 1);
  def_method(cx, cx.cls.Stream, "deserialize", st_deserialize, 0, 0);
}

}  // namespace xtal
