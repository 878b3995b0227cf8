/*
 * Works on the current script environment. It creates builtin class instances by calling the class
 * it finds by name, reads the global Main, and releases the engine's per-environment resources.
 */
#include "launcher/ScriptAccess.h"

#include "audio/Audio.h"
#include "audio/SoundManager.h"
#include "core/Norvi.h"
#include "core/SceneManager.h"
#include "graphics/TextureManager.h"
#include "script/XtalHost.h"

namespace launcher {

xtal::Value NewBuiltin(std::string_view className, const std::vector<xtal::Value>& args) {
  xtal::Environment& env = Env();
  return script::Call(env.member(env.builtin(), className), args);
}

xtal::Value Main() {
  xtal::Environment& env = Env();
  return env.member(env.global(), "Main");
}

void ReleaseEnvironmentResources() {
  Norvi::GetSceneManager()->ReleaseAllScene();
  Norvi::GetTextureManager()->ReleaseAllTexture();
  // Playback is stopped before the sound manager releases these waves and Ogg streams further
  // down.
  Norvi::GetAudio()->StopAllWave();
  Norvi::GetAudio()->StopAllOgg();
  Norvi::GetSoundManager()->ReleaseAllWave();
  Norvi::GetSoundManager()->ReleaseAllOgg();
  Norvi::ClearScriptList();
}

}  // namespace launcher
