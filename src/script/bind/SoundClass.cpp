// "CSound": loading and releasing wave sounds and Ogg streams. The Ogg slots
// are the process's, so a script-made object loads into the same ones.
#include "audio/SoundManager.h"
#include "script/Binding.h"

namespace script::bind {
namespace {

void LoadWave(SoundManager& sounds, int32_t handle, const char* fileName) {
  sounds.LoadWaveData(handle, fileName);
}
void LoadOgg(SoundManager&, int32_t handle, const char* fileName, float loopPoint) {
  SoundManager::LoadOggFile(handle, fileName, loopPoint);
}

void BindSound(xtal::Context& cx, xtal::ClassObj* c) {
  xtal::define_method(cx, c, "LoadWave", &LoadWave);
  xtal::define_method(cx, c, "ReleaseWave", &SoundManager::ReleaseWave);
  xtal::define_method(cx, c, "ReleaseAllWave", &SoundManager::ReleaseAllWave);
  // The default stays an Int and becomes a Float when a call uses it.
  Params(cx, xtal::define_method(cx, c, "LoadOgg", &LoadOgg), 3, {{"LoopPoint", Int(-1)}});
  xtal::define_method(cx, c, "ReleaseOgg", &SoundManager::ReleaseOgg);
  xtal::define_method(cx, c, "ReleaseAllOgg", &SoundManager::ReleaseAllOgg);
}

}  // namespace

XTAL_SCRIPT_CLASS_NAMED(SoundManager, "SoundManager", "CSound", PrebindEngineClass<SoundManager>, BindSound);

void DefineSoundClass(xtal::Context& cx) { DefineClass<SoundManager>(cx, "CSound"); }

}  // namespace script::bind
