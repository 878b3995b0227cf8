// Heap objects. Every object starts with Obj: the collector's list link and
// colour, the object's class and a kind byte that drives tracing and freeing.
// Objects are plain structs allocated by Context::alloc; variable-sized ones
// keep their items inline after the header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "xtal/vm/value.h"

namespace xtal {

class Context;
class VM;
struct ClassObj;
struct Proto;
struct CodeUnit;
struct Thread;
struct CallInfo;

enum class Kind : uint8_t {
  String, Array, Map, Values, Arguments, Class, Instance, Closure, Fiber,
  Native, Env, Range, Holder, NativeRef,
};

struct Obj {
  Obj* gc_next;
  ClassObj* cls;
  Kind kind;
  uint8_t mark;     // collector colour (see gc.cpp)
  uint16_t flags;   // per-kind bits
  uint32_t aux;     // per-kind small field
};

// Shift-JIS bytes, immutable, NUL-terminated for native readers.
struct String : Obj {
  uint32_t len;
  uint32_t hash;
  // A string that is not interned remembers its interned equal once one is
  // known, so map lookups with it compare pointers; the collector keeps the
  // twin alive with it.
  String* twin;
  char data[1];
  std::string_view view() const { return {data, len}; }
};
// Block size of a string of `len` bytes (the NUL included): the fields
// before `data` and the bytes, without the padding sizeof counts.
constexpr size_t kStringHead = sizeof(Obj) + 2 * sizeof(uint32_t) + sizeof(String*);
static_assert(sizeof(String) == kStringHead + alignof(String), "String fields before data");
constexpr size_t string_bytes(size_t len) { return kStringHead + len + 1; }
enum : uint16_t { kStrInterned = 1 };

// A small array made with its size keeps its items in its own block (as
// many as `flags` says) until it outgrows them: one allocation, not two.
struct Array : Obj {
  Value* items;
  uint32_t size;
  uint32_t cap;
  Value* inline_items() { return reinterpret_cast<Value*>(this + 1); }
  bool items_inline() { return flags != 0 && items == inline_items(); }
};
static_assert(sizeof(Array) % alignof(Value) == 0, "inline items follow the header");
constexpr uint32_t kArrayInlineMax = 12;

// Insertion-ordered hash map. Erased slots become holes (key = kHole) that a
// rehash squeezes out; `index` maps hash buckets to entry positions + 1.
struct Map : Obj {
  struct Entry { Value key; Value value; };
  Entry* entries;
  uint32_t count;      // used entries incl. holes
  uint32_t cap;        // entries capacity
  uint32_t live;       // entries that are not holes
  uint32_t last;       // entry the last lookup found: tried first (checked, so never stale)
  uint32_t* index;     // open addressing, size index_cap (power of 2)
  uint32_t index_cap;
};

struct Values : Obj {
  uint32_t n;
  Value items[1];
};

struct Arguments : Obj {
  std::vector<Value>* pos;
  std::vector<std::pair<Value, Value>>* named;  // (interned name, value)
};

enum class Vis : uint8_t { Public, Protected, Private };

struct Member {
  String* name;
  Value key;     // secondary key, undefined if none
  Value value;
  Vis vis;
};

// A class, a singleton (its own only instance), a Code (filelocal) or one of
// lib/builtin/global. Members live in individually allocated records so that
// inline caches may keep pointers to them.
struct ClassObj : Obj {
  String* name;
  Value outer;                       // the object this class is a member of (for names)
  std::vector<Member*>* members;     // definition order
  std::vector<uint32_t>* index;      // hash -> member position + 1
  std::vector<ClassObj*>* bases;     // most recently added first
  std::vector<String*>* ivar_names;  // own instance variables
  std::vector<Vis>* ivar_vis;
  // Layout of an instance of this class: every class of the graph with the
  // offset of its own ivars. Rebuilt when bases change.
  std::vector<std::pair<ClassObj*, uint32_t>>* layout;
  uint32_t total_ivars;
  uint32_t id;                       // unique per environment, for inline caches
  Value auto_init;                   // closure assigning ivar initialisers, or null
  Value ctor;                        // native constructor, or undefined
  std::vector<Value>* self_ivars;    // a singleton's own storage
  CodeUnit* code;                    // set for Code objects (owned)
  Value native_info;                 // per-class host data (bindings)
  uint32_t init_epoch;               // lookup cache of `initialize`
  Member* init_member;
  // A bound host class with a constructor: its `initialize`, which makes
  // the host part of a script subclass's instance anew. Found by lookup,
  // not one of its members.
  Member* host_init;
};
enum : uint16_t {
  kClsSingleton = 1, kClsFinal = 2, kClsNative = 4, kClsCode = 8, kClsLayoutDirty = 16,
  kClsBound = 32,
  kClsPrebind = 64,   // host class whose constructor/base body has not run yet
  kClsUnbound = 128,  // host class whose member body has not run yet
  kClsScript = 256,   // made by a class expression
  kClsHostBase = 512, // an ancestor has a native constructor (set with the layout)
  kClsHostPart = 1024, // an ancestor is a bound host class (set with the layout)
};

// A host class registered through the bindings (api/native_bind.h).
inline bool is_bound_host(const ClassObj* c) { return (c->flags & kClsNative) && c->native_info.is_int(); }

struct Instance : Obj {
  uint32_t n;
  uint32_t cap;      // slots the block itself holds
  Value* ivars;      // `slots`, or a larger array once an overwritten class grew the layout
  Value slots[1];
};
// Instance flags. kInstHostPart: an instance of a script class derived
// from a bound host class carries the host object its host ancestor's
// constructor made (the Holder) in one slot past the block's own ivar
// slots, or null while it has none. kExcOutOfMemory: an exception made
// because memory ran out (Context::raise_out_of_memory).
enum : uint16_t { kInstHostPart = 1, kExcOutOfMemory = 2 };
inline Value* host_part(Instance* in) { return (in->flags & kInstHostPart) ? &in->slots[in->cap] : nullptr; }

enum class FunKind : uint8_t { Fun, Method, Fiber, Lambda };

struct Closure : Obj {
  Proto* proto;
  ClassObj* code;    // the Code whose unit holds proto
  Obj* env;          // Env of the creating frame, or null
  Value self;        // `this` where created (fun, lambda, fiber)
  ClassObj* home;    // class whose body lexically contains the function
};

enum class FiberState : uint8_t { Fresh, Suspended, Running, Dead };

// A fiber runs a script function on its own Thread, or is one of the
// library's native fibers (times, range, map, ...): a counter kept right
// here, so that loops over it need no call, or a native generator `gen`
// (lib/iterators.cpp) stepped by Context::fiber_gen_step.
struct Fiber : Obj {
  Closure* fn;
  Thread* th;
  FiberState state;
  Value self;
  Obj* gen;
  int32_t first, at, end, step;  // counter: first, first+step, ... while < end
};
enum : uint16_t {
  kFiberCounter = 1,   // native counter (times, range, forever)
  kFiberEndless = 2,   // counter without an end (forever)
  kFiberWrapped = 4,   // counter passed the top of Int: this was its last value
};

// One step of a counting fiber; false at its end.
inline bool counter_next(Fiber* f, int32_t* out) {
  if ((f->flags & kFiberWrapped) || (!(f->flags & kFiberEndless) && f->at >= f->end)) return false;
  int32_t cur = f->at;
  f->at = (int32_t)((uint32_t)cur + (uint32_t)f->step);
  if (f->step > 0 && f->at < cur && !(f->flags & kFiberEndless)) f->flags |= kFiberWrapped;
  *out = cur;
  return true;
}

struct Env : Obj {
  Env* parent;
  uint32_t n;
  Value slots[1];
};

// Range objects: IntRange, FloatRange, ChRange, Range share one layout.
struct Range : Obj {
  Value left;
  Value right;
  int32_t rkind;
};

using NativeFn = void (*)(CallInfo&);
struct NativeParamInfo;

struct NativeFun : Obj {
  NativeFn fn;
  String* name;
  Value data;                       // bound value handed to fn
  int16_t min_args;                 // -1: no count check
  int16_t max_args;                 // -1: unbounded
  const NativeParamInfo* info;      // checked host binding, or null
  alignas(8) unsigned char bound[16];  // host binding target at its natural size
  std::vector<std::pair<String*, Value>>* params;  // names and defaults (checked bindings)
  uint16_t required;
};

// Owned native object: holder and object in one block.
struct HolderOps {
  void (*destroy)(void* object);
  void (*trace)(void* object, Context& ctx);  // may be null
  size_t size;
};
enum : uint16_t { kHolderDestroyed = 1 };
struct Holder : Obj {
  const HolderOps* ops;
  void* object;
  size_t held;       // bytes the object keeps outside this block (HeldMemory)
  alignas(16) unsigned char storage[1];
};

// Native reference: an address and its class (the class is in Obj::cls);
// `owner` keeps a script-made block alive while the reference exists.
struct NativeRef : Obj {
  void* address;
  Obj* owner;
};

inline bool is_kind(Value v, Kind k) { return v.is_obj() && v.o()->kind == k; }
template <class T> T* as(Value v) { return static_cast<T*>(v.o()); }

}  // namespace xtal
