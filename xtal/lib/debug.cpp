// debug hooks and HookInfo. The hooks live in the Context, where the
// interpreter calls them; HookInfo is the record handed to them.
#include <string>

#include "xtal/lib/parts.h"

namespace xtal {

namespace {

// A HookField indexes the HookInfo slots and is also stored as each accessor's data; kFields is
// the slot count.
enum HookField { kKind, kLineno, kFunName, kFileName, kException, kVariablesFrame, kFields };
// Each name gets a getter and a set_ setter, in enum order.
const char* const kFieldNames[kFields] = {"kind", "lineno", "fun_name", "file_name", "exception", "variables_frame"};

// Every slot starts undefined; make_hook_info never fills variables_frame.
struct HookInfo {
  Value f[kFields];
  HookInfo() {
    for (Value& v : f) v = Value::undefined();
  }
};
// Marks every slot so that the values held stay alive.
void trace_info(void* p, Context& cx) {
  for (Value v : static_cast<HookInfo*>(p)->f) cx.mark_value(v);
}
const HolderOps kInfoOps{&destroy_holder<HookInfo>, &trace_info, sizeof(HookInfo)};

#define N(name) void name(CallInfo& ci)
#define CX (ci.ctx)

// The hook index comes from the data that init_debug stored on this native.
N(hook_get) { ci.result = CX.hooks[as<NativeFun>(ci.fun)->data.i()]; }
N(hook_set) {
  CX.hooks[as<NativeFun>(ci.fun)->data.i()] = ci.arg(0);
  // update_hooks runs after each set so the interpreter sees the new hook.
  CX.update_hooks();
}

// Looked up on each call; Any stands in when debug has no HookInfo member.
ClassObj* info_class(Context& cx) {
  Member* m = cx.find_own(cx.debug_ns, cx.intern("HookInfo"));
  return m ? as<ClassObj>(m->value) : cx.cls.Any;
}
N(info_new) {
  Value v;
  new_holder<HookInfo>(CX, info_class(CX), &kInfoOps, &v);
  ci.result = v;
}
N(info_get) {
  HookInfo* h = holder_of<HookInfo>(ci.self, &kInfoOps);
  if (h) ci.result = h->f[as<NativeFun>(ci.fun)->data.i()];
}
N(info_set) {
  HookInfo* h = holder_of<HookInfo>(ci.self, &kInfoOps);
  if (!h) return;
  h->f[as<NativeFun>(ci.fun)->data.i()] = ci.arg(0);
  CX.barrier(ci.self.o(), ci.arg(0));
}
N(info_clone) {
  HookInfo* h = holder_of<HookInfo>(ci.self, &kInfoOps);
  if (!h) return;
  Value v;
  HookInfo* c = new_holder<HookInfo>(CX, info_class(CX), &kInfoOps, &v);
  *c = *h;
  ci.result = v;
}

#undef N
#undef CX
}  // namespace

Value make_hook_info(Context& cx, int kind, int32_t line, std::string_view fun_name, std::string_view file_name,
                     Value exception) {
  Value v;
  HookInfo* h = new_holder<HookInfo>(cx, info_class(cx), &kInfoOps, &v);
  h->f[kKind] = Value::integer(kind);
  h->f[kLineno] = Value::integer(line);
  h->f[kFunName] = str(cx, fun_name);
  h->f[kFileName] = str(cx, file_name);
  h->f[kException] = exception;
  return v;
}

void init_debug(Context& cx) {
  ClassObj* d = cx.debug_ns;
  // The names are in hook index order, and each getter/setter pair shares one index.
  const char* const hooks[kHookCount] = {"breakpoint_hook", "call_hook", "return_hook", "throw_hook", "assert_hook"};
  for (int i = 0; i < kHookCount; ++i) {
    def_method(cx, d, hooks[i], hook_get, 0, 0)->data = Value::integer(i);
    def_method(cx, d, std::string("set_") + hooks[i], hook_set, 1, 1)->data = Value::integer(i);
  }
  ClassObj* info = def_class(cx, "HookInfo", nullptr, d);
  // Calling the class HookInfo builds a fresh holder through info_new.
  info->ctor = Value::object(cx.new_native(cx.intern("HookInfo"), info_new, 0, 0));
  const char* consts[] = {"LINE", "CALL", "RETURN", "THROW"};
  // LINE, CALL, RETURN and THROW are 0 to 3, the values for the kind slot.
  for (int i = 0; i < 4; ++i) cx.def(info, cx.intern(consts[i]), Value::integer(i));
  for (int i = 0; i < kFields; ++i) {
    def_method(cx, info, kFieldNames[i], info_get, 0, 0)->data = Value::integer(i);
    def_method(cx, info, std::string("set_") + kFieldNames[i], info_set, 1, 1)->data = Value::integer(i);
  }
  def_method(cx, info, "clone", info_clone, 0, 0);
}

}  // namespace xtal
