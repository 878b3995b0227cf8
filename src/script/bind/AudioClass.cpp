// "CAudio": volumes and playing wave sounds and Ogg streams. The volumes and
// the pan reach the engine as 32-bit floats.
#include "audio/Audio.h"
#include "script/Binding.h"

namespace script::bind {
namespace {

void BindAudio(xtal::Context& cx, xtal::ClassObj* c) {
  xtal::define_method(cx, c, "SetVolume", &Audio::SetVolume);
  xtal::define_method(cx, c, "SetWaveVolume", &Audio::SetWaveVolume);
  xtal::define_method(cx, c, "SetOggVolume", &Audio::SetOggVolume);
  // The default stays an Int and becomes a Float when a call uses it.
  Params(cx, xtal::define_method(cx, c, "PlayWave", &Audio::PlayWave), 2, {{"Pan", Int(0)}});
  xtal::define_method(cx, c, "StopWave", &Audio::StopWave);
  xtal::define_method(cx, c, "StopAllWave", &Audio::StopAllWave);
  xtal::define_method(cx, c, "PlayOgg", &Audio::PlayOgg);
  xtal::define_method(cx, c, "StopOgg", &Audio::StopOgg);
  xtal::define_method(cx, c, "StopAllOgg", &Audio::StopAllOgg);
  xtal::define_method(cx, c, "PauseOgg", &Audio::PauseOgg);
  xtal::define_method(cx, c, "ResumeOgg", &Audio::ResumeOgg);
}

}  // namespace

XTAL_SCRIPT_CLASS_NAMED(Audio, "Audio", "CAudio", PrebindEngineClass<Audio>, BindAudio);

void DefineAudioClass(xtal::Context& cx) { DefineClass<Audio>(cx, "CAudio"); }

}  // namespace script::bind
