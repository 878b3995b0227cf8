// The record classes: geometry, drawing parameters, characters, animations
// and fonts. A record is an owned native object; its fields read through a
// getter named after the field and write through "set_" + name.
#include <utility>

#include "graphics/Font.h"
#include "graphics/Graphic.h"
#include "graphics/TextureManager.h"
#include "script/Binding.h"
#include "script/util/Geometry.h"

namespace script::bind {
namespace {

using xtal::ClassObj;
using xtal::Context;

// A constructor taking one double per field, each named after its field
// and defaulting to the integer 0 (made a float when the call runs).
template <class T, size_t... I>
xtal::NativeFun* DoubleConstructor(Context& cx, ClassObj* c, std::index_sequence<I...>) {
  // decltype((void)I, double()) yields double once per index, so N indices give N double
  // parameters. For Circle that is three doubles.
  return xtal::define_constructor<T, decltype((void)I, double())...>(cx, c);
}
template <class T, size_t N> void GeometryConstructor(Context& cx, ClassObj* c, const char* const (&names)[N]) {
  // Parameter indices start at 1 for the first argument, so names[i] goes to i + 1. For Line2D,
  // "x1" is index 1 and "y2" is index 4, and every argument is optional.
  xtal::NativeFun* f = DoubleConstructor<T>(cx, c, std::make_index_sequence<N>{});
  for (unsigned i = 0; i < N; ++i) xtal::set_param(cx, f, i + 1, names[i], Int(0));
}

// A fold over the comma operator defines the fields in argument order. Each pair's member-pointer
// type fixes both the record class and the field's type.
template <class T, class... F> void Fields(Context& cx, ClassObj* c, std::pair<const char*, F T::*>... fields) {
  (xtal::define_field(cx, c, fields.first, fields.second), ...);
}
// Deducing T and F from the member pointer lets the Bind functions call Field without template
// arguments.
template <class T, class F> std::pair<const char*, F T::*> Field(const char* name, F T::*member) {
  return {name, member};
}

// The macro expands to a Prebind##T that builds the all-double constructor from the listed names,
// plus a registration that names Bind##T. That is why each Bind function must be declared before
// its macro line. The names only label constructor positions and are not checked against the
// struct.
#define NORVI_GEOMETRY_RECORD(T, ...)                                                   \
  void Prebind##T(Context& cx, ClassObj* c) {                                           \
    static constexpr const char* const kNames[] = {__VA_ARGS__};                        \
    GeometryConstructor<norvi::T>(cx, c, kNames);                                       \
  }                                                                                     \
  XTAL_SCRIPT_CLASS(norvi::T, #T, Prebind##T, Bind##T)

using norvi::Box2D;
using norvi::Circle;
using norvi::Line2D;
using norvi::Oval;
using norvi::Point2D;
using norvi::Point3D;
using norvi::Size2D;
using norvi::TexBox;
using norvi::TexPoint;
using norvi::Triangle2D;

void BindPoint2D(Context& cx, ClassObj* c) { Fields(cx, c, Field("x", &Point2D::x), Field("y", &Point2D::y)); }
void BindPoint3D(Context& cx, ClassObj* c) {
  Fields(cx, c, Field("x", &Point3D::x), Field("y", &Point3D::y), Field("z", &Point3D::z));
}
void BindLine2D(Context& cx, ClassObj* c) {
  Fields(cx, c, Field("x1", &Line2D::x1), Field("y1", &Line2D::y1), Field("x2", &Line2D::x2),
         Field("y2", &Line2D::y2));
}
void BindTriangle2D(Context& cx, ClassObj* c) {
  Fields(cx, c, Field("x1", &Triangle2D::x1), Field("y1", &Triangle2D::y1), Field("x2", &Triangle2D::x2),
         Field("y2", &Triangle2D::y2), Field("x3", &Triangle2D::x3), Field("y3", &Triangle2D::y3));
}
void BindBox2D(Context& cx, ClassObj* c) {
  Fields(cx, c, Field("x", &Box2D::x), Field("y", &Box2D::y), Field("w", &Box2D::w), Field("h", &Box2D::h));
}
void BindCircle(Context& cx, ClassObj* c) {
  Fields(cx, c, Field("x", &Circle::x), Field("y", &Circle::y), Field("r", &Circle::r));
}
void BindOval(Context& cx, ClassObj* c) {
  Fields(cx, c, Field("x", &Oval::x), Field("y", &Oval::y), Field("w", &Oval::w), Field("h", &Oval::h));
}
void BindSize2D(Context& cx, ClassObj* c) { Fields(cx, c, Field("w", &Size2D::w), Field("h", &Size2D::h)); }
void BindTexPoint(Context& cx, ClassObj* c) { Fields(cx, c, Field("u", &TexPoint::u), Field("v", &TexPoint::v)); }
void BindTexBox(Context& cx, ClassObj* c) {
  Fields(cx, c, Field("u", &TexBox::u), Field("v", &TexBox::v), Field("w", &TexBox::w), Field("h", &TexBox::h));
}

// Each name list is in the same order as the fields its Bind function defines. The constructor
// argument "x" for Point2D is position 1, and "y" is position 2.
NORVI_GEOMETRY_RECORD(Point2D, "x", "y");
NORVI_GEOMETRY_RECORD(Point3D, "x", "y", "z");
NORVI_GEOMETRY_RECORD(Line2D, "x1", "y1", "x2", "y2");
NORVI_GEOMETRY_RECORD(Triangle2D, "x1", "y1", "x2", "y2", "x3", "y3");
NORVI_GEOMETRY_RECORD(Box2D, "x", "y", "w", "h");
NORVI_GEOMETRY_RECORD(Circle, "x", "y", "r");
NORVI_GEOMETRY_RECORD(Oval, "x", "y", "w", "h");
NORVI_GEOMETRY_RECORD(Size2D, "w", "h");
NORVI_GEOMETRY_RECORD(TexPoint, "u", "v");
NORVI_GEOMETRY_RECORD(TexBox, "u", "v", "w", "h");

void PrebindTexParam(Context& cx, ClassObj* c) {
  // Unlike the geometry records, this constructor has mixed types: three doubles, then two
  // int32_t, then two bools.
  xtal::NativeFun* f = xtal::define_constructor<NRV_TEXPARAM, double, double, double, int32_t, int32_t, bool, bool>(cx, c);
  // From index 1 every argument is optional. NRV_TEXPARAM() gets Angle 0, ScaleX and ScaleY 1.0,
  // Alpha 255, Color 0xffffff, and ReverseX and ReverseY false.
  Params(cx, f, 1,
         {{"Angle", Int(0)}, {"ScaleX", Float(1.0f)}, {"ScaleY", Float(1.0f)}, {"Alpha", Int(255)},
          {"Color", Int(0xffffff)}, {"ReverseX", Bool(false)}, {"ReverseY", Bool(false)}});
}
// The field names match the constructor's parameter names, so a script uses one spelling whether
// it constructs the record or sets a field later.
void BindTexParam(Context& cx, ClassObj* c) {
  Fields(cx, c, Field("Angle", &NRV_TEXPARAM::Angle), Field("ScaleX", &NRV_TEXPARAM::ScaleX),
         Field("ScaleY", &NRV_TEXPARAM::ScaleY), Field("Alpha", &NRV_TEXPARAM::Alpha),
         Field("Color", &NRV_TEXPARAM::Color), Field("ReverseX", &NRV_TEXPARAM::ReverseX),
         Field("ReverseY", &NRV_TEXPARAM::ReverseY));
}
XTAL_SCRIPT_CLASS(NRV_TEXPARAM, "NRV_TEXPARAM", PrebindTexParam, BindTexParam);

// "Area" reads as a reference into the record; "set_Area" copies the four
// values in. The flag "Used" stays the engine's.
void PrebindCharData(Context& cx, ClassObj* c) { xtal::define_constructor<NRV_CHARDATA>(cx, c); }
// The constructor takes no arguments, so a script fills a new record afterwards through the set_
// setters of these three fields.
void BindCharData(Context& cx, ClassObj* c) {
  Fields(cx, c, Field("Area", &NRV_CHARDATA::Area), Field("CenterX", &NRV_CHARDATA::CenterX),
         Field("CenterY", &NRV_CHARDATA::CenterY));
}
XTAL_SCRIPT_CLASS(NRV_CHARDATA, "NRV_CHARDATA", PrebindCharData, BindCharData);

void PrebindAnimData(Context& cx, ClassObj* c) { xtal::define_constructor<NRV_ANIMDATA>(cx, c); }
// This record is built empty and filled field by field. CTexture's GetAnimationData hands out
// references of this class into the manager's own slots.
void BindAnimData(Context& cx, ClassObj* c) {
  Fields(cx, c, Field("Start", &NRV_ANIMDATA::Start), Field("FrameNumber", &NRV_ANIMDATA::FrameNumber),
         Field("Wait", &NRV_ANIMDATA::Wait), Field("Loop", &NRV_ANIMDATA::Loop));
}
XTAL_SCRIPT_CLASS(NRV_ANIMDATA, "NRV_ANIMDATA", PrebindAnimData, BindAnimData);

// No constructor: fonts come from "CreateFont" only.
XTAL_SCRIPT_CLASS_NAMED(NrvFont::Font, "NrvFont::Font", "Font", nullptr, nullptr);

}  // namespace

// Each call registers a class in lib under the given name. NrvFont::Font appears as "Font", the
// same name its XTAL_SCRIPT_CLASS_NAMED line gives it.
void DefineRecordClasses(Context& cx) {
  DefineClass<Point2D>(cx, "Point2D");
  DefineClass<Point3D>(cx, "Point3D");
  DefineClass<Line2D>(cx, "Line2D");
  DefineClass<Triangle2D>(cx, "Triangle2D");
  DefineClass<Box2D>(cx, "Box2D");
  DefineClass<Circle>(cx, "Circle");
  DefineClass<Oval>(cx, "Oval");
  DefineClass<Size2D>(cx, "Size2D");
  DefineClass<TexPoint>(cx, "TexPoint");
  DefineClass<TexBox>(cx, "TexBox");
  DefineClass<NRV_TEXPARAM>(cx, "NRV_TEXPARAM");
  DefineClass<NRV_CHARDATA>(cx, "NRV_CHARDATA");
  DefineClass<NRV_ANIMDATA>(cx, "NRV_ANIMDATA");
  // Font has neither prebind nor bind callbacks. Scripts can hold a font and pass it to
  // CreateStringTexture, but cannot construct it or read fields from it.
  DefineClass<NrvFont::Font>(cx, "Font");
}

}  // namespace script::bind
