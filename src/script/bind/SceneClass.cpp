// "CScene": the scene slots. A slot holds any script value; the empty
// values (null, undefined, false) leave it empty.
#include "core/SceneManager.h"
#include "script/Binding.h"
#include "script/XtalHost.h"

namespace script::bind {
namespace {

void SetScene(SceneManager& scenes, int32_t handle, xtal::Value scene) {
  scenes.SetScene(handle, MakeScene(CurrentContext(), scene));
}
xtal::Value GetScene(SceneManager& scenes, int32_t handle) { return SceneScriptValue(scenes.GetScene(handle)); }

void BindScene(xtal::Context& cx, xtal::ClassObj* c) {
  xtal::define_method(cx, c, "SetScene", &SetScene);
  xtal::define_method(cx, c, "ReleaseScene", &SceneManager::ReleaseScene);
  xtal::define_method(cx, c, "ReleaseAllScene", &SceneManager::ReleaseAllScene);
  xtal::define_method(cx, c, "GetScene", &GetScene);
  xtal::define_method(cx, c, "SetTargetScene", &SceneManager::SetTargetScene);
}

}  // namespace

XTAL_SCRIPT_CLASS_NAMED(SceneManager, "SceneManager", "CScene", PrebindEngineClass<SceneManager>, BindScene);

void DefineSceneClass(xtal::Context& cx) { DefineClass<SceneManager>(cx, "CScene"); }

}  // namespace script::bind
