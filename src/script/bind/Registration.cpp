// The shared registration helpers and the singleton objects.
#include "audio/Audio.h"
#include "audio/SoundManager.h"
#include "core/ArchiveManager.h"
#include "core/Norvi.h"
#include "core/SceneManager.h"
#include "core/Window.h"
#include "graphics/Graphic.h"
#include "graphics/TextureManager.h"
#include "input/Input.h"
#include "script/Binding.h"

namespace script::bind {

// The Root keeps value held while cx.intern runs, so it stays reachable until def stores it in
// lib.
void DefineInLib(xtal::Context& cx, std::string_view name, xtal::Value value) {
  xtal::Root keep(cx, value);
  cx.def(cx.lib, cx.intern(name), value);
}

// Params assigns positions first, first + 1, and so on in list order, then returns f so the call
// can wrap define_method. For example, first 2 with three params sets positions 2, 3 and 4.
xtal::NativeFun* Params(xtal::Context& cx, xtal::NativeFun* f, unsigned first, std::initializer_list<Param> params) {
  for (const Param& p : params) xtal::set_param(cx, f, first++, p.name, p.value);
  return f;
}

// The bytes are interned exactly as given, with no conversion, so callers pass text that is
// already Shift-JIS.
xtal::Value Str(xtal::Context& cx, std::string_view sjis) { return xtal::Value::object(cx.intern(sjis)); }

namespace {

// A reference to the engine's singleton as it is now; it owns nothing.
template <class T> void DefineObject(xtal::Context& cx, std::string_view name, T* singleton) {
  DefineInLib(cx, name, xtal::new_reference(cx, xtal::class_symbol<T>(), singleton));
}

}  // namespace

// The singleton pointers are read once, at this call, so this must run after the engine has
// created its window, graphics, audio, input and managers.
void DefineSingletonObjects(xtal::Context& cx) {
  DefineObject(cx, "Window", Norvi::GetWindow());
  DefineObject(cx, "Graphic", Norvi::GetGraphic());
  DefineObject(cx, "Audio", Norvi::GetAudio());
  DefineObject(cx, "Input", Norvi::GetInput());
  DefineObject(cx, "Texture", Norvi::GetTextureManager());
  DefineObject(cx, "Sound", Norvi::GetSoundManager());
  DefineObject(cx, "Archive", Norvi::GetArchiveManager());
  DefineObject(cx, "Scene", Norvi::GetSceneManager());
}

}  // namespace script::bind
