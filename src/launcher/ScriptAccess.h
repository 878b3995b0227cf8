// What the launcher asks of the running script environment: streams made
// the way scripts make them, the global "Main", and
// native functions as values that can replace a member of `lib`.
//
// Threads: the game thread, holding the global critical section.
#pragma once

#include <string>
#include <string_view>

#include "script/Binding.h"
#include "xtal/vm/native.h"

namespace launcher {

inline xtal::Environment& Env() { return *script::CurrentEnvironment(); }
inline xtal::Context& Cx() { return script::CurrentContext(); }

// A new instance of a builtin class ("MemoryStream", "StringStream",
// "FileStream") called with `args`.
xtal::Value NewBuiltin(std::string_view className, const std::vector<xtal::Value>& args = {});

// The global object's member "Main" (undefined when it has none).
xtal::Value Main();

// What belongs to one environment goes before a switch: scenes, textures,
// wave sounds, Ogg streams and the list of loaded scripts.
void ReleaseEnvironmentResources();

// A checked native function that is not yet a member of anything, named
// `name` as `lib` members are.
template <class R, class... A>
xtal::Value MakeFunction(xtal::Context& cx, std::string_view name, R (*fp)(A...)) {
  xtal::ClassObj* scratch = cx.new_class(nullptr, 0);
  xtal::Root keep(cx, xtal::Value::object(scratch));
  xtal::NativeFun* f = xtal::define_function(cx, scratch, name, fp);
  // Argument errors then name the function alone, as for `lib` functions.
  f->data = xtal::Value::undefined();
  return xtal::Value::object(f);
}

}  // namespace launcher
