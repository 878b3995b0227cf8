// "CGraphic": drawing, screen modes, frame rate and screenshots.
#include "graphics/Graphic.h"
#include "script/Binding.h"

namespace script::bind {
namespace {

using xtal::define_method;

// The trailing parameters the drawing calls share.
const Param kAlpha{"Alpha", Int(255)};
// Each Param pairs a script parameter name with its default. Params gives the entries of a list
// consecutive positions, starting at the index it is passed, so the order inside each list below
// is the order in which the script supplies those arguments.
const Param kColor{"Color", Int(0xffffff)};
const Param kFilled{"Filled", Bool(true)};
const Param kSide{"Side", Int(30)};

void BindGraphic(xtal::Context& cx, xtal::ClassObj* c) {
  define_method(cx, c, "ClearScreen", &Graphic::ClearScreen);
  define_method(cx, c, "SetViewport", &Graphic::SetViewport);
  define_method(cx, c, "SetSkippingFrame", &Graphic::SetSkippingFrame);
  define_method(cx, c, "GetColorMode", &Graphic::GetColorMode);
  define_method(cx, c, "SetColorMode", &Graphic::SetColorMode);
  define_method(cx, c, "GetBackBufferWidth", &Graphic::GetBackBufferWidth);
  define_method(cx, c, "GetBackBufferHeight", &Graphic::GetBackBufferHeight);
  define_method(cx, c, "SetBackBufferSize", &Graphic::SetBackBufferSize);
  define_method(cx, c, "SetRenderingTarget", &Graphic::SetRenderingTarget);
  define_method(cx, c, "SetFilterType", &Graphic::SetFilterType);
  // Position 1 is the first script argument, so SetBlendType() with no arguments gets Type 0.
  Params(cx, define_method(cx, c, "SetBlendType", &Graphic::SetBlendType), 1, {{"Type", Int(0)}});
  define_method(cx, c, "GetVSYNCMode", &Graphic::GetVSYNCMode);
  define_method(cx, c, "SetVSYNCMode", &Graphic::SetVSYNCMode);
  define_method(cx, c, "SetVSYNCAutoSelection", &Graphic::SetVSYNCAutoSelection);
  define_method(cx, c, "GetFPS", &Graphic::GetFPS);
  define_method(cx, c, "DrawTexture", &Graphic::DrawTexture);
  define_method(cx, c, "DrawTexture2", &Graphic::DrawTexture2);
  define_method(cx, c, "DrawTexture3", &Graphic::DrawTexture3);
  // From index 2, every argument after the first is optional. A call that passes only the first
  // argument gets Alpha 255 and Color 0xffffff.
  Params(cx, define_method(cx, c, "DrawPoint", &Graphic::DrawPoint), 2, {kAlpha, kColor});
  Params(cx, define_method(cx, c, "DrawLine", &Graphic::DrawLine), 2, {kAlpha, kColor});
  Params(cx, define_method(cx, c, "DrawTriangle", &Graphic::DrawTriangle), 2, {kAlpha, kColor, kFilled});
  Params(cx, define_method(cx, c, "DrawBox", &Graphic::DrawBox), 2, {kAlpha, kColor, kFilled});
  // Positions follow list order. DrawCircle's Side is therefore its fifth argument, while
  // DrawOval's Side, coming after Angle, is its sixth.
  Params(cx, define_method(cx, c, "DrawCircle", &Graphic::DrawCircle), 2, {kAlpha, kColor, kFilled, kSide});
  // The angle's default is the integer 0, made a Float when the call runs.
  Params(cx, define_method(cx, c, "DrawOval", &Graphic::DrawOval), 2,
         {{"Angle", Int(0)}, kAlpha, kColor, kFilled, kSide});
  // Starting at 1, all three arguments are optional, so SaveScreenShot() alone uses SurfaceHandle
  // -1, CharaHandle 0 and Format 0.
  Params(cx, define_method(cx, c, "SaveScreenShot", &Graphic::SaveScreenShot), 1,
         {{"SurfaceHandle", Int(-1)}, {"CharaHandle", Int(0)}, {"Format", Int(0)}});
}

}  // namespace

XTAL_SCRIPT_CLASS_NAMED(Graphic, "Graphic", "CGraphic", PrebindEngineClass<Graphic>, BindGraphic);

// DefineEngineClasses calls this fourth, after CWindow and before CAudio.
void DefineGraphicClass(xtal::Context& cx) { DefineClass<Graphic>(cx, "CGraphic"); }

}  // namespace script::bind
