// "CAudio": volumes and playing wave sounds and Ogg streams.
#include "audio/Audio.h"
#include "script/Binding.h"

namespace script::bind {
namespace {

void BindAudio(xtal::Context& cx, xtal::ClassObj* c) {
  (void)cx;
  (void)c;
}

}  // namespace

XTAL_SCRIPT_CLASS_NAMED(Audio, "Audio", "CAudio", PrebindEngineClass<Audio>, BindAudio);

void DefineAudioClass(xtal::Context& cx) { DefineClass<Audio>(cx, "CAudio"); }

}  // namespace script::bind
