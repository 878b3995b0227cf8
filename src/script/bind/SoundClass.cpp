// "CSound": loading and releasing wave sounds and Ogg streams.
#include "audio/SoundManager.h"
#include "script/Binding.h"

namespace script::bind {
namespace {

void BindSound(xtal::Context& cx, xtal::ClassObj* c) {
  (void)cx;
  (void)c;
}

}  // namespace

XTAL_SCRIPT_CLASS_NAMED(SoundManager, "SoundManager", "CSound", PrebindEngineClass<SoundManager>, BindSound);

void DefineSoundClass(xtal::Context& cx) { DefineClass<SoundManager>(cx, "CSound"); }

}  // namespace script::bind
