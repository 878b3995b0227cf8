// "CNorvi" and "CBase": classes without members, and the order in which the
// ten engine classes are defined.
#include "core/Norvi.h"
#include "script/Binding.h"

namespace script::bind {
namespace {

void PrebindNorvi(xtal::Context& cx, xtal::ClassObj* c) { xtal::define_constructor<Norvi>(cx, c); }
void PrebindBase(xtal::Context& cx, xtal::ClassObj* c) { xtal::define_constructor<Base>(cx, c); }

}  // namespace

XTAL_SCRIPT_CLASS_NAMED(Norvi, "Norvi", "CNorvi", PrebindNorvi, nullptr);
XTAL_SCRIPT_CLASS_NAMED(Base, "Base", "CBase", PrebindBase, nullptr);

void DefineNorviClass(xtal::Context& cx) { DefineClass<Norvi>(cx, "CNorvi"); }
void DefineBaseClass(xtal::Context& cx) { DefineClass<Base>(cx, "CBase"); }

void DefineEngineClasses(xtal::Context& cx) {
  DefineNorviClass(cx);
  DefineBaseClass(cx);
  DefineWindowClass(cx);
  DefineGraphicClass(cx);
  DefineAudioClass(cx);
  DefineInputClass(cx);
  DefineTextureClass(cx);
  DefineSoundClass(cx);
  DefineArchiveClass(cx);
  DefineSceneClass(cx);
}

}  // namespace script::bind
