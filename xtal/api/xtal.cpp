/*
 * Implements the embedding API declared in xtal.h on top of a Context. Handles register themselves
 * in the context's `handle_values` list so their values stay reachable. The platform library
 * methods forward to the Shift-JIS helpers, std::thread and C stdio. Environment methods run
 * through `guarded`, so a std::bad_alloc becomes a pending out-of-memory error plus a fallback
 * return value. Construction binds the message language, the standard streams and the filesystem
 * mappers; destruction frees native objects first and then detaches any handles still alive.
 */
#include "xtal/api/xtal.h"

#include <chrono>

#include "xtal/compiler/compiler.h"
#include "xtal/front/sjis.h"
#include "xtal/lib/parts.h"
#include "xtal/lib/serialize.h"
#include "xtal/vm/native.h"

namespace xtal {

// Handles are roots: the context keeps the Value vector `roots` for LIFO
// guards; handles live in a list reachable from a root slot of their own.
Handle::Handle(Context& cx, Value v) : cx_(&cx), v_(v) { link(); }
// A copy joins the list only when the source is still attached; copying a detached handle gives
// another detached handle.
Handle::Handle(const Handle& o) : cx_(o.cx_), v_(o.v_) {
  if (cx_) link();
}
Handle& Handle::operator=(const Handle& o) {
  if (this == &o) return *this;
  if (cx_) unlink();
  cx_ = o.cx_;
  v_ = o.v_;
  if (cx_) link();
  return *this;
}
Handle::~Handle() {
  if (cx_) unlink();
}
// The pair stores the value as it is at link time; `v_` only changes in operator=, which unlinks
// and relinks, so the stored copy stays in step with it.
void Handle::link() { cx_->handle_values.push_back({this, v_}); }
// Searches from the back because handles destroyed in LIFO order find their entry last in the
// list; only the first match found is erased.
void Handle::unlink() {
  auto& hv = cx_->handle_values;
  for (size_t i = hv.size(); i-- > 0;)
    if (hv[i].first == this) {
      hv.erase(hv.begin() + (long)i);
      return;
    }
}

// ---- platform libraries

size_t SJISChCodeLib::char_size(std::string_view s, size_t pos) const { return sjis::char_size(s, pos); }
size_t SJISChCodeLib::length(std::string_view s) const { return sjis::length(s); }

std::thread WinThreadLib::start(std::function<void()> body) const { return std::thread(std::move(body)); }
void WinThreadLib::yield() const { std::this_thread::yield(); }
void WinThreadLib::sleep(double seconds) const {
  // Zero or negative durations return at once; fractional seconds pass through duration<double>,
  // e.g. 0.25 sleeps a quarter second.
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void CStdioStdStreamLib::write_out(std::string_view bytes) const {
  // Writes the bytes as given, adding no newline and doing no flush.
  std::fwrite(bytes.data(), 1, bytes.size(), out());
}

// ---- environments

namespace {
// Memory that runs out inside an API call leaves the out-of-memory error
// pending and the call's `fallback` result, as any other script error.
template <class T, class F>
T guarded(Context& cx, T fallback, F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // Leaves the error pending exactly as a script error would, then hands back `fallback`, e.g.
    // undefined for Value results and false for define.
    cx.raise_out_of_memory();
    return fallback;
  }
}
}  // namespace

Environment::Environment() : Environment(Setting{}) {}
// Only the language flag is copied from Options; every library stays null and so keeps its
// built-in behaviour.
Environment::Environment(const Options& o) : Environment([&] {
  Setting s;
  s.japanese_messages = o.japanese_messages;
  return s;
}()) {}
Environment::Environment(const Setting& s) : cx_(std::make_unique<Context>()), setting_(s) {
  cx_->japanese = s.japanese_messages;
  // Without a stream library, print output and the standard files keep the context's own defaults.
  if (const CStdioStdStreamLib* io = s.std_stream) {
    cx_->out = [io](std::string_view b) { io->write_out(b); };
    set_std_files(*cx_, io->in(), io->out(), io->err());
  }
  // These setters are process-wide, so this replaces the mappers for every environment; starting
  // without a filesystem library leaves them untouched.
  if (s.filesystem) {
    set_path_mapper(s.filesystem->mapper());
    set_name_mapper(s.filesystem->name_mapper());
    set_file_opener(s.filesystem->opener());
  }
}
Environment::~Environment() {
  // Native objects may release handles as they go; whatever handle is left
  // afterwards belongs to the host and must not reach the freed context.
  cx_->destroy_native_objects();
  for (auto& h : cx_->handle_values) {
    Handle* handle = static_cast<Handle*>(h.first);
    handle->cx_ = nullptr;
    handle->v_ = Value::undefined();
  }
  cx_->handle_values.clear();
}

Value Environment::compile_string(std::string_view source, std::string_view name) {
  // While an error is pending nothing is compiled, so the first error remains the reported one.
  if (cx_->has_error()) return Value::undefined();
  return guarded(*cx_, Value::undefined(), [&] {
    CompileResult r = compile_source(*cx_, source, name);
    if (!r.code) {
      raise_compile_error(*cx_, r, name);
      return Value::undefined();
    }
    // Anything left pending on the way: no code (as compile_file).
    return cx_->has_error() ? Value::undefined() : Value::object(r.code);
  });
}

Value Environment::compile_file(const std::string& path) {
  if (cx_->has_error()) return Value::undefined();
  return guarded(*cx_, Value::undefined(), [&] {
    std::string src;
    if (!read_mapped_file(path, &src)) {
      cx_->raise(cx_->cls.RuntimeError, "XRE1032", {{"name", path}});
      return Value::undefined();
    }
    // The same path as builtin compile_file: source or precompiled code.
    Value code = compile_named(*cx_, src, path, false);
    // Undefined means an error is pending, and the failed path is not recorded in `loaded`.
    if (code.is_undefined()) return code;
    (*cx_->loaded)[path] = code;
    return code;
  });
}

Value Environment::call(Value f) { return cx_->call(f, Value::undefined(), nullptr, 0); }

Value Environment::call(Value f, const std::vector<Value>& args, const std::vector<NamedArg>& named) {
  return guarded(*cx_, Value::undefined(), [&] {
    std::vector<Value> names, vals;
    // Named arguments become two parallel arrays; for example {{"x",1},{"y",2}} gives names [x,y],
    // values [1,2] and a count of 2.
    for (auto& n : named) {
      names.push_back(Value::object(cx_->intern(n.name)));
      vals.push_back(n.value);
    }
    return cx_->call(f, Value::undefined(), args.data(), (uint32_t)args.size(), names.data(), vals.data(),
                     (uint32_t)names.size());
  });
}

Value Environment::send(Value target, std::string_view name, const std::vector<Value>& args,
                        const std::vector<NamedArg>& named) {
  return guarded(*cx_, Value::undefined(), [&] {
    std::vector<Value> names, vals;
    for (auto& n : named) {
      names.push_back(Value::object(cx_->intern(n.name)));
      vals.push_back(n.value);
    }
    return cx_->send(target, cx_->intern(name), args.data(), (uint32_t)args.size(), names.data(), vals.data(),
                     (uint32_t)names.size());
  });
}

Value Environment::member(Value target, std::string_view name) {
  // A target that is not a class yields undefined without raising anything.
  if (!is_kind(target, Kind::Class)) return Value::undefined();
  return guarded(*cx_, Value::undefined(), [&] {
    Member* m = cx_->find_member(as<ClassObj>(target), cx_->intern(name));
    return m ? m->value : Value::undefined();
  });
}

Value Environment::lib() const { return Value::object(cx_->lib); }
Value Environment::global() const { return Value::object(cx_->global); }
Value Environment::builtin() const { return Value::object(cx_->builtin); }

bool Environment::define(Value target, std::string_view name, Value v) {
  if (!is_kind(target, Kind::Class)) return false;
  return guarded(*cx_, false, [&] { return cx_->def(as<ClassObj>(target), cx_->intern(name), v); });
}

void Environment::overwrite(Value target, std::string_view name, Value v) {
  if (!is_kind(target, Kind::Class)) return;
  guarded(*cx_, false, [&] {
    cx_->set_member(as<ClassObj>(target), cx_->intern(name), v);
    return true;
  });
}

Value Environment::string(std::string_view bytes) {
  return guarded(*cx_, Value::undefined(), [&] { return str(*cx_, bytes); });
}

std::string Environment::to_s(Value v) {
  return guarded(*cx_, std::string(), [&] {
    // While an error is pending, objects other than strings are reported by object name rather
    // than converted.
    if (cx_->has_error() && v.is_obj() && !is_kind(v, Kind::String)) return cx_->object_name(v);
    return cx_->to_s(v);
  });
}

int32_t Environment::to_i(Value v) {
  // Floats truncate toward zero, so -2.7 gives -2. Other non-objects give 0, and objects get a
  // to_i send whose result counts only if it is an Int.
  if (v.is_int()) return v.i();
  if (v.is_float()) return (int32_t)v.f();
  if (!v.is_obj()) return 0;
  Value r = cx_->send(v, cx_->names.to_i, nullptr, 0, nullptr, nullptr, 0, true);
  return r.is_int() ? r.i() : 0;
}

bool Environment::has_error() const { return cx_->has_error(); }
Value Environment::take_error() { return cx_->take_error(); }

std::string Environment::describe(Value e) {
  // Moves the pending error aside so the conversion can run, and roots both values because to_s
  // may allocate.
  Value saved = cx_->take_error();
  std::string s;
  try {
    Root r(*cx_, e);
    Root rs(*cx_, saved);
    s = cx_->to_s(e);
  } catch (const std::bad_alloc&) {
    s.clear();
  }
  // No room to write it out: what it is, without its backtrace.
  if (s.empty() && Context::is_out_of_memory(e)) s = std::string("lib::builtin::RuntimeError: ") + kOutOfMemoryMessage;
  // Discards anything the conversion raised, then restores the error that was pending before the
  // call.
  cx_->take_error();
  if (!saved.is_undefined()) cx_->raise(saved);
  return s;
}

void Environment::gc_step() { cx_->gc_step(); }
void Environment::full_gc() { cx_->full_gc(); }

}  // namespace xtal
