// "CInput": keys, joypads, cursor and replays.
#include "input/Input.h"
#include "script/Binding.h"

namespace script::bind {
namespace {

void BindInput(xtal::Context& cx, xtal::ClassObj* c) {
  (void)cx;
  (void)c;
}

}  // namespace

XTAL_SCRIPT_CLASS_NAMED(Input, "Input", "CInput", PrebindEngineClass<Input>, BindInput);

void DefineInputClass(xtal::Context& cx) { DefineClass<Input>(cx, "CInput"); }

}  // namespace script::bind
