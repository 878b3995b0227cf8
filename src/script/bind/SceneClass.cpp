// "CScene": the scene slots.
#include "core/SceneManager.h"
#include "script/Binding.h"

namespace script::bind {
namespace {

void BindScene(xtal::Context& cx, xtal::ClassObj* c) {
  (void)cx;
  (void)c;
}

}  // namespace

XTAL_SCRIPT_CLASS_NAMED(SceneManager, "SceneManager", "CScene", PrebindEngineClass<SceneManager>, BindScene);

void DefineSceneClass(xtal::Context& cx) { DefineClass<SceneManager>(cx, "CScene"); }

}  // namespace script::bind
