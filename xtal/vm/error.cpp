// Exceptions: building them from message codes, the pending slot, backtraces.
#include <string>

#include "xtal/vm/context.h"
#include "xtal/vm/interp.h"
#include "xtal/vm/messages.h"

namespace xtal {

namespace {
// Exception instances keep message and backtrace in the first two ivars of
// the Exception class's block.
Value* exc_slots(Context& cx, Value e) {
  if (!is_kind(e, Kind::Instance)) return nullptr;
  uint32_t off = cx.ivar_offset(e.o()->cls, cx.cls.Exception);
  Instance* in = as<Instance>(e);
  if (off == UINT32_MAX || off + 2 > in->n) return nullptr;
  return in->ivars + off;
}
}  // namespace

std::string Context::format_message(std::string_view code,
                                    const std::vector<std::pair<std::string, std::string>>& args) {
  std::string tmpl;
  bool found = false;
  if (text_map) {
    bool f = false;
    Value v = map_get(text_map, Value::object(intern(code)), &f);
    if (f && is_kind(v, Kind::String)) {
      tmpl = std::string(as<String>(v)->view());
      found = true;
    }
  }
  if (!found) {
    const char* t = message_template(code, japanese);
    if (!t) return std::string(code);
    tmpl = t;
  }
  return format_named(tmpl, args);
}

Value Context::make_exception(ClassObj* c, std::string_view message) {
  Instance* in = new_instance(c);
  Value e = Value::object(in);
  if (Value* s = exc_slots(*this, e)) {
    s[0] = Value::object(new_string(message));
    s[1] = Value::object(new_array());
  }
  return e;
}

Value Context::make_error(ClassObj* c, std::string_view code,
                          std::initializer_list<std::pair<const char*, std::string>> args) {
  std::vector<std::pair<std::string, std::string>> a;
  for (auto& p : args) a.push_back({p.first, p.second});
  return make_exception(c, format_message(code, a));
}

void Context::raise(Value e) {
  if (except_.is_undefined()) except_ = e;  // the first error wins
}

void Context::raise(ClassObj* c, std::string_view code,
                    std::initializer_list<std::pair<const char*, std::string>> args) {
  if (!except_.is_undefined()) return;
  raise(make_error(c, code, args));
}

void Context::raise_out_of_memory() {
  release_reserve();
  if (has_error()) return;  // the first error stays
  Value e = spare_oom_;
  try {
    e = make_exception(cls.RuntimeError, kOutOfMemoryMessage);
  } catch (const std::bad_alloc&) {
    // Not even room for a fresh one: the spare, with a fresh backtrace.
    if (Value* s = exc_slots(*this, e); s && is_kind(s[1], Kind::Array)) as<Array>(s[1])->size = 0;
  }
  if (!e.is_obj()) return;
  e.o()->flags |= kExcOutOfMemory;
  raise(e);
}

bool Context::is_out_of_memory(Value e) { return is_kind(e, Kind::Instance) && (e.o()->flags & kExcOutOfMemory); }

void append_backtrace(Context& cx, Value exc, const std::string& line) {
  Value* s = exc_slots(cx, exc);
  if (!s || !is_kind(s[1], Kind::Array)) return;
  Array* a = as<Array>(s[1]);
  if (a->size >= 256) return;  // deep recursion: keep the trace bounded
  Root r(cx, exc);
  // A line there is no room for is left out: the error itself goes on.
  try {
    String* str = cx.new_string(line);
    array_push(cx, a, Value::object(str));
  } catch (const std::bad_alloc&) {
  }
}

Value exception_message(Context& cx, Value exc) {
  Value* s = exc_slots(cx, exc);
  return s ? s[0] : Value::undefined();
}

}  // namespace xtal
