// Text: a message looked up by key in the environment's text table when it
// is called or printed, so scripts can be localised by swapping the table.
#include <string>
#include <vector>

#include "xtal/lib/parts.h"

namespace xtal {

namespace {

struct TextState {
  Value key = Value::undefined();
};
void trace_text(void* p, Context& cx) { cx.mark_value(static_cast<TextState*>(p)->key); }
const HolderOps kTextOps{&destroy_holder<TextState>, &trace_text, sizeof(TextState)};

#define N(name) void name(CallInfo& ci)
#define CX (ci.ctx)

bool is_code(std::string_view k) {
  if (k.size() != 7 || k[0] != 'X' || (k[1] != 'C' && k[1] != 'R') || k[2] != 'E') return false;
  for (size_t i = 3; i < 7; ++i)
    if (k[i] < '0' || k[i] > '9') return false;
  return true;
}

// Formats the table entry for the key (or the key itself) with the call's
// arguments.
void text_format(CallInfo& ci) {
  TextState* t = holder_of<TextState>(ci.self, &kTextOps);
  if (!t || !is_string(t->key)) return;
  Value key = Value::object(CX.intern(as<String>(t->key)));
  Value fmt = key;
  bool found = false;
  if (CX.text_map) {
    Value v = map_get(CX.text_map, key, &found);
    if (found) {
      fmt = CX.to_s_value(v);
      if (CX.has_error()) return;
    }
  }
  if (!found && is_code(sv(key))) {
    // Codes of the runtime's own messages fall back to the bound message table.
    std::vector<std::pair<std::string, std::string>> args;
    for (uint32_t i = 0; i < ci.nnamed; ++i) {
      args.emplace_back(std::string(sv(ci.named_names[i])), CX.to_s(ci.named_values[i]));
      if (CX.has_error()) return;
    }
    ci.result = str(CX, CX.format_message(sv(key), args));
    return;
  }
  Root r(CX, fmt);
  ci.result = CX.call(fmt, Value::undefined(), ci.args, ci.nargs, ci.named_names, ci.named_values, ci.nnamed);
}
N(text_call) { text_format(ci); }
N(text_to_s) {
  CallInfo plain{CX, ci.self, nullptr, 0, nullptr, nullptr, 0, ci.fun};
  text_format(plain);
  ci.result = plain.result;
}
Value new_text(Context& cx, Value key) {
  Value out;
  new_holder<TextState>(cx, cx.cls.Text, &kTextOps, &out)->key = key;
  return out;
}
N(b_text) {
  ci.result = new_text(CX, ci.arg(0));
}
N(text_serial_save) {
  if (TextState* t = holder_of<TextState>(ci.self, &kTextOps)) ci.result = t->key;
}
N(text_serial_load) {
  TextState* t = holder_of<TextState>(ci.self, &kTextOps);
  if (!t) return;
  t->key = ci.arg(0);
  CX.barrier(ci.self.o(), t->key);
}
N(text_key) {
  if (TextState* t = holder_of<TextState>(ci.self, &kTextOps)) ci.result = t->key;
}

#undef N
#undef CX
}  // namespace

// Keys are text.
constexpr LibParam kKey[] = {{&kSymAny}, {&kSymString}};

void init_text(Context& cx) {
  ClassObj* t = cx.cls.Text;
  def_ctor(cx, t, b_text, 1, 1, kKey);
  def_method(cx, t, "op_call", text_call);
  def_method(cx, t, "to_s", text_to_s, 0, 0);
  def_method(cx, t, "key", text_key, 0, 0);
  def_method(cx, t, "serial_save", text_serial_save, 0, 0);
  def_method(cx, t, "serial_load", text_serial_load, 1, 1, kKey);
  if (!cx.find_own(cx.builtin, cx.intern("text"))) def_method(cx, cx.builtin, "text", b_text, 1, 1, kKey);
}

}  // namespace xtal
