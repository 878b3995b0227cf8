// "CGraphic": drawing, screen modes, frame rate and screenshots.
#include "graphics/Graphic.h"
#include "script/Binding.h"

namespace script::bind {
namespace {

void BindGraphic(xtal::Context& cx, xtal::ClassObj* c) {
  (void)cx;
  (void)c;
}

}  // namespace

XTAL_SCRIPT_CLASS_NAMED(Graphic, "Graphic", "CGraphic", PrebindEngineClass<Graphic>, BindGraphic);

void DefineGraphicClass(xtal::Context& cx) { DefineClass<Graphic>(cx, "CGraphic"); }

}  // namespace script::bind
