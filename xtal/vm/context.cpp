// Environment start and shutdown.
#include <cstdio>
#include <cstdlib>

#include <sanitizer/asan_interface.h>

#include "xtal/vm/context.h"
#include "xtal/vm/native.h"
#include "xtal/lib/parts.h"

namespace xtal {

// Makes a class named `name`, gives it `base` when one is given, and binds it as a member of
// `outer`, or of builtin when `outer` is null; the constructor's `mk` helper makes most standard
// classes through here.
ClassObj* def_class(Context& cx, std::string_view name, ClassObj* base, ClassObj* outer, uint16_t flags) {
  ClassObj* c = cx.new_class(cx.intern(name), flags);
  if (base) cx.inherit(c, base);
  cx.def(outer ? outer : cx.builtin, c->name, Value::object(c));
  return c;
}

// The collector stays off until the end, so objects made while the standard classes are only half
// built are not collected; the names are interned before any class exists, so their strings have
// no class yet, which the loops below repair.
Context::Context() {
  refill_reserve();
  set_gc_enabled(false);
  out = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); };
  loaded = new std::unordered_map<std::string, Value>();
#define XTAL_NAME_INIT(n) names.n = intern(#n);
  XTAL_NAMES(XTAL_NAME_INIT)
#undef XTAL_NAME_INIT

  // The class of classes must exist before any class is made.
  cls.Class = new_class(intern("Class"), 0, nullptr);
  // Class is made its own class, a loop no other class could close for it.
  cls.Class->cls = cls.Class;
  cls.Any = new_class(intern("Any"), 0);
  cls.String = new_class(intern("String"), kClsFinal);
  // Strings interned so far were made before String existed.
  for (String* s : strings_)
    if (s && s != reinterpret_cast<String*>(1)) s->cls = cls.String;
  cls.Class->name->cls = cls.String;
  lib = new_class(intern("lib"), kClsSingleton);
  builtin = new_class(intern("builtin"), kClsSingleton);
  global = new_class(intern("global"), kClsSingleton);
  // builtin takes global as its base, so member lookup on builtin goes on to global.
  inherit(builtin, global);
  def(lib, names.builtin, Value::object(builtin));
  def(builtin, names.lib, Value::object(lib));
  def(builtin, names.builtin, Value::object(builtin));
  def(builtin, names.global, Value::object(global));
  builtin->outer = Value::object(lib);
  global->outer = Value::object(lib);
  def(builtin, cls.Any->name, Value::object(cls.Any));
  def(builtin, cls.Class->name, Value::object(cls.Class));
  def(builtin, cls.String->name, Value::object(cls.String));

  auto mk = [&](const char* n, ClassObj* base, uint16_t flags = 0) { return def_class(*this, n, base, builtin, flags); };
  cls.Iterable = mk("Iterable", nullptr);
  cls.Iterator = mk("Iterator", nullptr);
  inherit(cls.String, cls.Iterable);
  cls.Null = mk("Null", cls.Iterator, kClsFinal);
  cls.Undefined = mk("Undefined", nullptr, kClsFinal);
  cls.Bool = mk("Bool", cls.Iterator, kClsFinal);
  cls.Float = mk("Float", nullptr, kClsFinal);
  cls.Int = mk("Int", nullptr, kClsFinal);
  // Int gets Float as a further base by a direct push onto its bases list, not through inherit.
  cls.Int->bases->push_back(cls.Float);  // Int inherits Float
  cls.Array = mk("Array", cls.Iterable, kClsFinal);
  cls.Map = mk("Map", cls.Iterable);
  cls.Set = mk("Set", cls.Map);
  cls.Values = mk("Values", cls.Iterator, kClsFinal);
  cls.Arguments = mk("Arguments", cls.Iterable);
  cls.Range = mk("Range", cls.Iterable);
  cls.IntRange = mk("IntRange", cls.Range);
  cls.FloatRange = mk("FloatRange", cls.Range);
  cls.ChRange = mk("ChRange", cls.Range);
  // Method and NativeReference are made with new_class directly, so unlike the `mk` classes they
  // are not bound as members of builtin here.
  cls.Method = new_class(intern("Method"), 0);
  cls.Fun = mk("Fun", cls.Method);
  cls.Lambda = mk("Lambda", cls.Fun);
  cls.Fiber = mk("Fiber", cls.Fun);
  inherit(cls.Fiber, cls.Iterator);
  cls.Code = mk("Code", cls.Class);
  cls.NativeMethod = mk("NativeMethod", nullptr);
  cls.NativeFun = mk("NativeFun", cls.NativeMethod);
  cls.Text = mk("Text", nullptr);
  cls.Stream = mk("Stream", nullptr);
  cls.NativeRef = new_class(intern("NativeReference"), 0);
  cls.Exception = mk("Exception", nullptr);
  // Exception gets two instance variables, message then backtrace, and both are public.
  cls.Exception->ivar_names->push_back(names.message);
  cls.Exception->ivar_names->push_back(names.backtrace);
  cls.Exception->ivar_vis->assign(2, Vis::Public);
  cls.StandardError = mk("StandardError", cls.Exception);
  auto se = [&](const char* n) { return mk(n, cls.StandardError); };
  cls.RuntimeError = se("RuntimeError");
  cls.IOError = se("IOError");
  cls.EOSError = se("EOSError");
  cls.LogicError = se("LogicError");
  cls.CastError = se("CastError");
  cls.ArgumentError = se("ArgumentError");
  cls.YieldError = se("YieldError");
  cls.InstanceVariableError = se("InstanceVariableError");
  cls.UnsupportedError = se("UnsupportedError");
  cls.RedefinedError = se("RedefinedError");
  cls.AccessibilityError = se("AccessibilityError");
  cls.CompileError = se("CompileError");
  cls.AssertionFailed = mk("AssertionFailed", cls.Exception);
  // Strings made before String's class pointer was set up.
  ClassObj** cs = reinterpret_cast<ClassObj**>(&cls);
  for (size_t i = 0; i < sizeof(cls) / sizeof(ClassObj*); ++i)
    if (cs[i] && cs[i]->name) cs[i]->name->cls = cls.String;
  // Every string on the young and the old list gets String as its class, and any class still
  // without one gets Class.
  for (Obj* list : {young_, objects_})
    for (Obj* o = list; o; o = o->gc_next)
      if (o->kind == Kind::String) o->cls = cls.String;
      else if (o->kind == Kind::Class && o->cls == nullptr) o->cls = cls.Class;

  // The library parts run only after every standard class and its name string are complete.
  init_core(*this);
  init_strings(*this);
  init_containers(*this);
  init_functions(*this);
  init_builtin_functions(*this);
  init_compile_functions(*this);
  init_iterators(*this);
  init_streams(*this);
  init_xpeg(*this);
  init_text(*this);
  init_threads(*this);
  init_debug(*this);
  init_serialize(*this);
  // The spare out-of-memory error is made while memory is plentiful and flagged so
  // is_out_of_memory recognises it.
  spare_oom_ = make_exception(cls.RuntimeError, kOutOfMemoryMessage);
  spare_oom_.o()->flags |= kExcOutOfMemory;
  set_gc_enabled(true);
  // Everything made during start-up is counted as live.
  estimate_ = bytes_;
  set_pause();
  // The first safe point makes all of it old.
  debt_ = 0;
}

void Context::destroy_native_objects() {
  // Owned native objects are destroyed in place first, while everything
  // they might look at still exists; then all memory goes. No script runs
  // from here on: whatever a destructor would call may be gone already.
  stop_threads();
  // With the collector off, a holder's destructor cannot start a collection while the lists are
  // being spliced.
  shutting_down = true;
  gc_enabled_ = false;
  // One list for what is left.
  for (Obj** list : {&dead_holders_, &young_}) {
    while (Obj* o = *list) {
      *list = o->gc_next;
      o->gc_next = objects_;
      objects_ = o;
    }
  }
  // dead_holders_ is empty now; its tail and byte count are reset to match.
  dead_tail_ = &dead_holders_;
  dead_bytes_ = 0;
  for (Obj* o = objects_; o; o = o->gc_next) {
    if (o->kind == Kind::Holder) {
      Holder* h = static_cast<Holder*>(o);
      // kHolderDestroyed makes a second call skip holders already destroyed, which is what lets
      // this run more than once.
      if (h->ops->destroy && !(h->flags & kHolderDestroyed)) h->ops->destroy(h->object);
      h->flags |= kHolderDestroyed;
    }
  }
}

Context::~Context() {
  destroy_native_objects();
  // objects_ is emptied before the walk, and each next link is read before its object is freed.
  Obj* o = objects_;
  objects_ = nullptr;
  while (o) {
    Obj* next = o->gc_next;
    if (o->kind == Kind::String) o->flags &= ~kStrInterned;
    free_obj(o);
    o = next;
  }
  for (size_t i = 0; i < kBlockLists; ++i) {
    while (Obj* b = free_blocks_[i]) {
      // Kept blocks stay poisoned except their link, so each is unpoisoned before it is unlinked
      // and freed.
      ASAN_UNPOISON_MEMORY_REGION(b, block_size(i));
      free_blocks_[i] = b->gc_next;
      std::free(b);
    }
  }
  delete loaded;
  release_reserve();
}

}  // namespace xtal
