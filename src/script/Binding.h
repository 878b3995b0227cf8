// What the script bindings share: the running environment and the steps of
// its registration. Each engine class keeps its members in its own file
// under bind/; adding a member there is one line.
#pragma once

#include <initializer_list>
#include <string_view>

#include "core/Base.h"
#include "xtal/api/native_bind.h"
#include "xtal/api/xtal.h"

namespace script {

// The environment scripts run in now; null between environments. One runs
// at a time, on the thread that started it.
xtal::Environment* CurrentEnvironment();
xtal::Context& CurrentContext();

namespace bind {

// The steps of an environment's registration, in the order they run.
void DefineRecordClasses(xtal::Context& cx);    // the 14 records
void DefineGlobalFunctions(xtal::Context& cx);  // the 46 functions
void DefineEngineClasses(xtal::Context& cx);    // "CNorvi" .. "CScene"
void DefineSingletonObjects(xtal::Context& cx); // "Window" .. "Scene"

// One per engine class, each in its class's file (a call keeps that file's
// class record in the program).
void DefineNorviClass(xtal::Context& cx);
void DefineBaseClass(xtal::Context& cx);
void DefineWindowClass(xtal::Context& cx);
void DefineGraphicClass(xtal::Context& cx);
void DefineAudioClass(xtal::Context& cx);
void DefineInputClass(xtal::Context& cx);
void DefineTextureClass(xtal::Context& cx);
void DefineSoundClass(xtal::Context& cx);
void DefineArchiveClass(xtal::Context& cx);
void DefineSceneClass(xtal::Context& cx);

// Defines `value` in `lib`; a name already there stays and leaves XRE1011
// pending.
void DefineInLib(xtal::Context& cx, std::string_view name, xtal::Value value);

// Defines host class T in `lib` under `name`. Neither body runs yet.
template <class T> void DefineClass(xtal::Context& cx, std::string_view name) {
  DefineInLib(cx, name, xtal::Value::object(xtal::class_of(cx, xtal::class_symbol<T>())));
}

// The prebind body of an engine class: base "CBase" and a constructor
// without arguments (an owned object, never initialised).
template <class T> void PrebindEngineClass(xtal::Context& cx, xtal::ClassObj* c) {
  cx.inherit(c, xtal::class_of(cx, xtal::class_symbol<Base>()));
  xtal::define_constructor<T>(cx, c);
}

// Names and defaults of trailing parameters, in index order:
//   Params(cx, f, 2, {{"Alpha", Int(255)}, {"Color", Int(0xffffff)}});
struct Param {
  const char* name;
  xtal::Value value;
};
xtal::NativeFun* Params(xtal::Context& cx, xtal::NativeFun* f, unsigned first,
                        std::initializer_list<Param> params);

inline xtal::Value Int(int32_t v) { return xtal::Value::integer(v); }
inline xtal::Value Float(float v) { return xtal::Value::real(v); }
inline xtal::Value Bool(bool v) { return xtal::Value::boolean(v); }
xtal::Value Str(xtal::Context& cx, std::string_view sjis);

}  // namespace bind
}  // namespace script
