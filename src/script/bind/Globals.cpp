// The global functions, defined in `lib` in this order.
#include "core/Norvi.h"
#include "script/Binding.h"

namespace script::bind {
namespace {

void WriteLog(const char* text) { Norvi::WriteLog(text); }
bool LoadScript(const char* path, bool reload) { return Norvi::LoadScript(path, reload); }
void Exit() { Norvi::Exit(); }

}  // namespace

void DefineGlobalFunctions(xtal::Context& cx) {
  xtal::ClassObj* lib = cx.lib;
  xtal::define_function(cx, lib, "WriteLog", &WriteLog);
  Params(cx, xtal::define_function(cx, lib, "LoadScript", &LoadScript), 2, {{"Reload", Bool(true)}});
  xtal::define_function(cx, lib, "Exit", &Exit);
}

}  // namespace script::bind
