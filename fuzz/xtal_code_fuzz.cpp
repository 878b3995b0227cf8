// Precompiled Xtal code (".xtalc" info scripts) as the launcher reads it: a
// FileStream deserialises one value from the file. Code that comes out has
// passed the load-time verifier, so it is run too (with a bounded number
// of steps): the interpreter trusts verified code, and that trust is what
// damaged bytes must not break.
#include "fuzz/FuzzSupport.h"
#include "xtal/api/xtal.h"
#include "xtal/vm/context.h"

namespace {
constexpr int64_t kSteps = 20000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnterScratch("xtalc");
  static xtal::Environment* env = new xtal::Environment;  // lives as long as the process
  static unsigned inputs = 0;
  xtal::Context& cx = env->context();
  fuzz::WriteInput("in.xtalc", data, size);
  xtal::Handle stream(cx, env->call(env->member(env->builtin(), "FileStream"),
                                    {env->string("in.xtalc"), env->string("r")}));
  FUZZ_CHECK(!env->has_error(), "the file opens");
  xtal::Handle value(cx, env->send(stream.get(), "deserialize"));
  env->send(stream.get(), "close");
  if (env->has_error()) {
    env->take_error();
  } else if (xtal::is_kind(value.get(), xtal::Kind::Class) &&
             (xtal::as<xtal::ClassObj>(value.get())->flags & xtal::kClsCode)) {
    cx.step_budget = kSteps;
    env->call(value.get());
    cx.step_budget = -1;
    if (env->has_error()) env->take_error();
  }
  if (++inputs % 64 == 0) env->full_gc();
  return 0;
}
