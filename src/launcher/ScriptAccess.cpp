#include "launcher/ScriptAccess.h"

namespace launcher {

xtal::Value NewBuiltin(std::string_view className, const std::vector<xtal::Value>& args) {
  xtal::Environment& env = Env();
  return env.call(env.member(env.builtin(), className), args);
}

xtal::Value Main() {
  xtal::Environment& env = Env();
  return env.member(env.global(), "Main");
}

std::string TakeErrorText() {
  xtal::Environment& env = Env();
  if (!env.has_error()) return {};
  xtal::Handle error(env.context(), env.take_error());
  return env.describe(error.get());
}

}  // namespace launcher
