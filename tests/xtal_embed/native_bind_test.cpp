// Checked native bindings: argument checks in their order, normalisation,
// results, lazy class bodies, owned objects and their destructors.
#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "xtal/api/native_bind.h"
#include "xtal/api/xtal.h"
#include "xtal/lib/serialize.h"
#include "xtal/vm/interp.h"
#include "xtal/vm/native.h"

namespace {

using namespace xtal;

// What the stand-in engine received.
std::vector<std::string> g_calls;
// Last argument seen by Sin, SetVolume and GetAlpha, so tests can check the value after the
// binding has converted it, not the value the script passed.
double g_last_double = 0;
float g_last_float = 0;
uint32_t g_last_u = 0;
// prebind_point and bind_point count their runs to show when class bodies execute. SceneMgr's
// destructor counts its runs so collection and shutdown can be checked.
int g_prebind_runs = 0, g_bind_runs = 0, g_scene_dtors = 0;
// Context used by SceneMgr both to root its scene and to send Release. Each test points it at the
// live environment before any scene is made, and clears it once that environment is gone.
Context* g_cx = nullptr;

std::string num(double d) {
  char b[64];
  std::snprintf(b, sizeof b, "%.17g", d);
  return b;
}

// The only record here built through a two-argument constructor. define_constructor<Point, double,
// double> in prebind_point calls it.
struct Point {
  double x, y;
  Point(double a, double b) : x(a), y(b) {}
};
struct Circle {
  double x, y, r;
};
struct Box {
  double u, v, w, h;
};
// Area is itself a bound record. Reading it gives a reference into this CharData rather than a
// copy (see RecordFieldsReadAndWriteBack).
struct CharData {
  Box Area{0, 0, 0, 0};
  double CenterX;
};
// Each method logs one exact line to g_calls. The tests compare these strings literally, so
// changing a format here breaks their expectations.
struct Gfx {
  int32_t GetFPS() { g_calls.push_back("GetFPS"); return 60; }
  void SetSkippingFrame(bool b) { g_calls.push_back(std::string("SetSkippingFrame ") + (b ? "true" : "false")); }
  void SetClientSize(int32_t w, int32_t h) { g_calls.push_back("SetClientSize " + std::to_string(w) + " " + std::to_string(h)); }
  // Logs only the radius of the circle, not its centre. Circle(1, 2, 3) with every default gives
  // "DrawCircle 3 255 16777215 true 60", since 0xffffff is 16777215.
  void DrawCircle(Circle& c, int32_t alpha, int32_t color, bool filled, int32_t side) {
    g_calls.push_back("DrawCircle " + num(c.r) + " " + std::to_string(alpha) + " " + std::to_string(color) + " " +
                      (filled ? "true" : "false") + " " + std::to_string(side));
  }
  void DrawPoint(Point& p, int32_t alpha) { g_calls.push_back("DrawPoint " + num(p.x) + " " + std::to_string(alpha)); }
};
struct Aud {
  void Stop() { g_calls.push_back("Stop"); }
};
struct FontT {};
// Holds scenes like the engine's scene manager: script values as roots,
// released through the script on destruction.
struct SceneMgr {
  // The Handle roots the script value, so the scene lives as long as this manager holds it.
  Handle slot;
  // The int argument is ignored. Assigning a new Handle replaces the previous root.
  void SetScene(int32_t, Value v) { slot = Handle(*g_cx, v); }
  // Sends Release through g_cx only when a scene is held. The lifecycle tests check that this send
  // is skipped while an error is pending and at environment shutdown.
  ~SceneMgr() {
    ++g_scene_dtors;
    if (slot) g_cx->send(slot.get(), g_cx->intern("Release"), nullptr, 0);
  }
};

// Host-owned instances. register_all exposes them as references through new_reference, and the VM
// never destroys them.
Gfx g_graphic;
Aud g_audio;

// Always returns 4, so a result can be told apart from the argument that was logged.
int32_t Rand(int32_t m) { g_calls.push_back("Rand " + std::to_string(m)); return 4; }
// Returns a + b. The argument-count rows expect it never to run.
int32_t RandRange(int32_t a, int32_t b) { g_calls.push_back("RandRange"); return a + b; }
double Sin(double d) { g_calls.push_back("Sin"); g_last_double = d; return std::sin(d); }
void SetVolume(float f) { g_calls.push_back("SetVolume"); g_last_float = f; }
// Returns the top byte. Int -1 arrives as 4294967295, and 4294967295 >> 24 = 255.
uint32_t GetAlpha(uint32_t c) { g_calls.push_back("GetAlpha"); g_last_u = c; return c >> 24; }
// All 32 bits set. NormalisationAndResultBits expects this to reach a script as Int -1.
uint32_t AllBits() { return 0xFFFFFFFFu; }
void WriteLog(String* s) { g_calls.push_back("WriteLog " + std::string(s->view())); }
void SetScene(int32_t h, Value) { g_calls.push_back("SetScene " + std::to_string(h)); }
// Values chosen to test narrowing to a script Float. Cases 2 and 3 lie beyond float range and come
// back as plus and minus infinity, and any other value returns NaN.
double Result(int32_t which) {
  switch (which) {
    case 0: return 0.1;
    case 1: return std::sqrt(2.0);
    case 2: return 1e300;
    case 3: return -1e300;
    default: return std::numeric_limits<double>::quiet_NaN();
  }
}
void Note(String* s) { g_calls.push_back(std::string(s->view())); }
// Hands two Int results to the VM itself.
void two_ints_thunk(NativeFrame& f) { return_results(f, Value::integer(640), Value::integer(480)); }
// Parameter-class list with a single kSymAny entry. kTwoInts routes CreateStringTexture, defined
// with a null function pointer, to two_ints_thunk.
constexpr const ClassSymbol* kTwoIntsClasses[] = {&kSymAny};
constexpr NativeParamInfo kTwoInts{&two_ints_thunk, kTwoIntsClasses, 1, 0, 0, 0};

// Runs on the first construction, not at registration. It gives both parameters names and Int 0
// defaults, which reach the constructor as 0.0.
void prebind_point(Context& cx, ClassObj* c) {
  ++g_prebind_runs;
  NativeFun* f = define_constructor<Point, double, double>(cx, c);
  set_param(cx, f, 1, "x", Value::integer(0));
  set_param(cx, f, 2, "y", Value::integer(0));
}
// Runs on the first member lookup on a Point2D. define_field yields a getter "x" and a setter
// "set_x" for each field.
void bind_point(Context& cx, ClassObj* c) {
  ++g_bind_runs;
  define_field(cx, c, "x", &Point::x);
  define_field(cx, c, "y", &Point::y);
}
XTAL_SCRIPT_CLASS(Point, "Point2D", prebind_point, bind_point);

void prebind_circle(Context& cx, ClassObj* c) {
  NativeFun* f = define_constructor<Circle, double, double, double>(cx, c);
  set_param(cx, f, 1, "x", Value::integer(0));
  set_param(cx, f, 2, "y", Value::integer(0));
  set_param(cx, f, 3, "r", Value::integer(0));
}
// No bind body, so a Circle has a constructor but no readable fields.
XTAL_SCRIPT_CLASS(Circle, "Circle", prebind_circle, nullptr);

void prebind_box(Context& cx, ClassObj* c) {
  NativeFun* f = define_constructor<Box, double, double, double, double>(cx, c);
  const char* names[] = {"u", "v", "w", "h"};
  for (unsigned i = 0; i < 4; ++i) set_param(cx, f, i + 1, names[i], Value::integer(0));
}
// Only u and w get accessors. v and h cannot be reached from scripts.
void bind_box(Context& cx, ClassObj* c) {
  define_field(cx, c, "u", &Box::u);
  define_field(cx, c, "w", &Box::w);
}
XTAL_SCRIPT_CLASS(Box, "TexBox", prebind_box, bind_box);

// CharData is built default-constructed, with no parameters.
void prebind_chardata(Context& cx, ClassObj* c) { define_constructor<CharData>(cx, c); }
void bind_chardata(Context& cx, ClassObj* c) {
  define_field(cx, c, "Area", &CharData::Area);
  define_field(cx, c, "CenterX", &CharData::CenterX);
}
XTAL_SCRIPT_CLASS(CharData, "NRV_CHARDATA", prebind_chardata, bind_chardata);

void prebind_gfx(Context& cx, ClassObj* c) { define_constructor<Gfx>(cx, c); }
// Index 1 of DrawCircle and of DrawPoint is the record, which stays required. Indices 2 and up get
// defaults, so each method needs just one positional argument.
void bind_gfx(Context& cx, ClassObj* c) {
  define_method(cx, c, "GetFPS", &Gfx::GetFPS);
  define_method(cx, c, "SetSkippingFrame", &Gfx::SetSkippingFrame);
  define_method(cx, c, "SetClientSize", &Gfx::SetClientSize);
  NativeFun* f = define_method(cx, c, "DrawCircle", &Gfx::DrawCircle);
  set_param(cx, f, 2, "Alpha", Value::integer(255));
  set_param(cx, f, 3, "Color", Value::integer(0xffffff));
  set_param(cx, f, 4, "Filled", Value::boolean(true));
  set_param(cx, f, 5, "Side", Value::integer(0));
  f = define_method(cx, c, "DrawPoint", &Gfx::DrawPoint);
  set_param(cx, f, 2, "Alpha", Value::integer(255));
}
XTAL_SCRIPT_CLASS(Gfx, "Graphic", prebind_gfx, bind_gfx);

void prebind_aud(Context& cx, ClassObj* c) { define_constructor<Aud>(cx, c); }
void bind_aud(Context& cx, ClassObj* c) { define_method(cx, c, "Stop", &Aud::Stop); }
XTAL_SCRIPT_CLASS(Aud, "Audio", prebind_aud, bind_aud);

// Scenes are made by scripts, so the VM owns them. They are destroyed by collection or by
// shutdown, as the lifecycle tests check.
void prebind_scene(Context& cx, ClassObj* c) { define_constructor<SceneMgr>(cx, c); }
void bind_scene(Context& cx, ClassObj* c) { define_method(cx, c, "SetScene", &SceneMgr::SetScene); }
XTAL_SCRIPT_CLASS(SceneMgr, "SceneManager", prebind_scene, bind_scene);

// The binder has no prebind body, so Font has no constructor. Calling it fails with XRE1013
// (RegistrationRules).
ScriptClassBinder g_font_binder(class_symbol_v<FontT>, "NrvFont::Font", nullptr, "Font");

// class_of gives this context's ClassObj for the symbol, and def stores it in lib under the
// script-visible name. That name can differ from the binder's name, as CGraphic does for Gfx.
void define_class(Context& cx, const char* name, const ClassSymbol* s) {
  cx.def(cx.lib, cx.intern(name), Value::object(class_of(cx, s)));
}

// Defines every class, free function and host reference in lib. Because a second definition of the
// same name in lib is refused, this runs once per environment.
void register_all(Environment& env) {
  Context& cx = env.context();
  ClassObj* lib = cx.lib;
  define_class(cx, "Point2D", class_symbol<Point>());
  define_class(cx, "Circle", class_symbol<Circle>());
  define_class(cx, "TexBox", class_symbol<Box>());
  define_class(cx, "NRV_CHARDATA", class_symbol<CharData>());
  define_class(cx, "Font", class_symbol<FontT>());
  define_class(cx, "CGraphic", class_symbol<Gfx>());
  define_class(cx, "CAudio", class_symbol<Aud>());
  define_class(cx, "CScene", class_symbol<SceneMgr>());
  define_function(cx, lib, "Rand", &Rand);
  define_function(cx, lib, "RandRange", &RandRange);
  define_function(cx, lib, "Sin", &Sin);
  define_function(cx, lib, "SetVolume", &SetVolume);
  define_function(cx, lib, "GetAlpha", &GetAlpha);
  define_function(cx, lib, "AllBits", &AllBits);
  define_function(cx, lib, "WriteLog", &WriteLog);
  define_function(cx, lib, "SetScene", &SetScene);
  define_function(cx, lib, "Result", &Result);
  define_function(cx, lib, "Note", &Note);
  // No C++ function pointer: the call goes through kTwoInts, whose thunk returns two Ints.
  define_function(cx, lib, "CreateStringTexture", nullptr, 0, &kTwoInts);
  // "Graphic" and "Audio" in lib are references to the global host objects. This is why a lookup
  // of "Graphic" yields the instance, while "CGraphic" yields the class.
  cx.def(lib, cx.intern("Graphic"), new_reference(cx, class_symbol<Gfx>(), &g_graphic));
  cx.def(lib, cx.intern("Audio"), new_reference(cx, class_symbol<Aud>(), &g_audio));
}

// SetUp clears the log and counters and points g_cx at this fixture's context before registering.
// Every test starts from empty g_calls.
class XtalNativeBind : public ::testing::Test {
public:
  // English texts: the fields are easy to find in them.
  Environment env{Environment::Options{false}};
  // Declared after env, so env is constructed first and the reference is valid.
  Context& cx = env.context();
  void SetUp() override {
    g_calls.clear();
    g_prebind_runs = g_bind_runs = 0;
    g_cx = &cx;
    register_all(env);
    ASSERT_FALSE(env.has_error());
  }
  Value lib(const char* name) { return env.member(env.lib(), name); }
  // Returns an empty string when the exception carries no String message. The find and rfind
  // checks then fail instead of the cast going wrong.
  std::string message(Value e) {
    Value m = exception_message(cx, e);
    return is_kind(m, Kind::String) ? std::string(as<String>(m)->view()) : std::string();
  }
  // The Root keeps the compiled code alive during the call. Any error is left pending for the test
  // to take.
  Value run(const std::string& src) {
    Value code = env.compile_string(src, "test");
    EXPECT_FALSE(env.has_error()) << src;
    Root r(cx, code);
    return env.call(code);
  }
};

// One table row. A null code means the call must succeed, and calls lists exactly what the engine
// must have logged.
struct CheckRow {
  const char* what;
  std::function<Value(XtalNativeBind*, Environment&)> call;
  const char* code;                  // expected error code; null: passes
  std::vector<std::string> parts;    // pieces of the message
  std::vector<std::string> calls;    // what the engine received
};

// The rows run in order in one environment. Each row takes its error at the end, since a pending
// error would block the rows that follow (see PendingErrorRules).
TEST_F(XtalNativeBind, ArgumentChecksRunInOrderAndStopBeforeTheEngine) {
  auto i = [](int v) { return Value::integer(v); };
  auto f = [](float v) { return Value::real(v); };
  const std::vector<CheckRow> rows = {
      {"Rand with two arguments", [&](XtalNativeBind* t, Environment& e) { return e.call(t->lib("Rand"), {i(1), i(2)}); },
       "XRE1006", {"'NativeFunction'", "'2' arguments", "'1' to '1'"}, {}},
      {"GetFPS with one argument",
       [&](XtalNativeBind* t, Environment& e) { return e.send(t->lib("Graphic"), "GetFPS", {i(1)}); }, "XRE1007",
       {"'NativeFunction'", "'1' arguments"}, {}},
      {"RandRange with one argument",
       [&](XtalNativeBind* t, Environment& e) { return e.call(t->lib("RandRange"), {i(1)}); }, "XRE1006",
       {"'1' arguments", "'2' to '2'"}, {}},
      {"a named argument cannot stand in for a required one",
       [&](XtalNativeBind* t, Environment& e) {
         // Named h does not count toward the required count. One positional argument against two
         // required gives XRE1006 before names are considered.
         return e.send(t->lib("Graphic"), "SetClientSize", {i(800)}, {{"h", i(600)}});
       },
       "XRE1006", {"'1' arguments", "'2' to '2'"}, {}},
      {"missing parameters come from names, then defaults",
       [&](XtalNativeBind* t, Environment& e) {
         // Only Side is named, so Alpha, Color and Filled take their defaults: radius 3, alpha
         // 255, colour 16777215, filled true, side 60.
         Value c = e.call(t->lib("Circle"), {i(1), i(2), i(3)});
         return e.send(t->lib("Graphic"), "DrawCircle", {c}, {{"Side", i(60)}});
       },
       nullptr, {}, {"DrawCircle 3 255 16777215 true 60"}},
      {"a positional argument wins over a named one",
       [&](XtalNativeBind* t, Environment& e) {
         // Alpha is given both by position (10) and by name (20). The log shows the positional 10.
         Value p = e.call(t->lib("Point2D"), {i(1), i(2)});
         return e.send(t->lib("Graphic"), "DrawPoint", {p, i(10)}, {{"Alpha", i(20)}});
       },
       nullptr, {}, {"DrawPoint 1 10"}},
      {"Sin takes an Int", [&](XtalNativeBind* t, Environment& e) { return e.call(t->lib("Sin"), {i(90)}); }, nullptr, {},
       {"Sin"}},
      {"Rand rejects a Float", [&](XtalNativeBind* t, Environment& e) { return e.call(t->lib("Rand"), {f(2.5f)}); },
       "XRE1001", {"Argument '1'", "'Rand'", "'Int' required", "'Float' passed"}, {}},
      {"a bool parameter rejects an Int",
       [&](XtalNativeBind* t, Environment& e) { return e.send(t->lib("Graphic"), "SetSkippingFrame", {i(1)}); },
       "XRE1001", {"Argument '1'", "'Bool' required", "'Int' passed"}, {}},
      {"a bool parameter rejects null",
       [&](XtalNativeBind* t, Environment& e) {
         return e.send(t->lib("Graphic"), "SetSkippingFrame", {Value::null()});
       },
       "XRE1001", {"Argument '1'", "'Bool' required", "'Null' passed"}, {}},
      {"a bool parameter takes true",
       [&](XtalNativeBind* t, Environment& e) {
         return e.send(t->lib("Graphic"), "SetSkippingFrame", {Value::boolean(true)});
       },
       nullptr, {}, {"SetSkippingFrame true"}},
      {"a method of one class applied to another object",
       [&](XtalNativeBind* t, Environment& e) {
         // The method is taken from the class, so it is unbound. Calling it with Audio as this
         // makes argument 0, this, the failing one.
         Value m = e.member(t->env.member(t->env.lib(), "CGraphic"), "GetFPS");
         return t->cx.call(m, t->lib("Audio"), nullptr, 0);
       },
       "XRE1001", {"Argument '0'", "'CGraphic' required", "'CAudio' passed"}, {}},
      {"a script-made object passes as this",
       [&](XtalNativeBind* t, Environment& e) { return e.send(e.call(t->lib("CGraphic")), "GetFPS"); }, nullptr, {},
       {"GetFPS"}},
      {"an Any parameter takes null",
       [&](XtalNativeBind* t, Environment& e) { return e.call(t->lib("SetScene"), {i(3), Value::null()}); }, nullptr, {},
       {"SetScene 3"}},
      {"a String parameter rejects an Int",
       [&](XtalNativeBind* t, Environment& e) { return e.call(t->lib("WriteLog"), {i(3)}); }, "XRE1001",
       {"Argument '1'", "'String' required"}, {}},
      {"a record parameter rejects another record",
       [&](XtalNativeBind* t, Environment& e) {
         // A Point2D passed where Circle is required is refused by class, even though both are
         // records.
         Value p = e.call(t->lib("Point2D"), {i(1), i(2)});
         return e.send(t->lib("Graphic"), "DrawCircle", {p});
       },
       "XRE1001", {"Argument '1'", "'Circle' required", "'Point2D' passed"}, {}},
      {"the first failing position is reported",
       [&](XtalNativeBind* t, Environment& e) {
         // Positions 1 (null) and 2 (Float for an Int) both fail. Only position 1 appears in the
         // message.
         return e.send(t->lib("Graphic"), "DrawCircle", {Value::null(), f(1.5f)});
       },
       "XRE1001", {"Argument '1'"}, {}},
  };
  for (const CheckRow& r : rows) {
    SCOPED_TRACE(r.what);
    g_calls.clear();
    Value v = r.call(this, env);
    // Taking the error clears it, so the next row starts with nothing pending.
    Value e = env.take_error();
    if (!r.code) {
      EXPECT_TRUE(e.is_undefined()) << message(e);
    } else {
      ASSERT_FALSE(e.is_undefined());
      EXPECT_EQ(cx.class_of(e), cx.cls.ArgumentError);
      std::string m = message(e);
      // rfind(code, 0) == 0 means the message starts with the code.
      EXPECT_EQ(m.rfind(r.code, 0), 0u) << m;
      for (auto& p : r.parts) EXPECT_NE(m.find(p), std::string::npos) << m << " lacks " << p;
      // A refused call returns undefined, not null.
      EXPECT_TRUE(v.is_undefined());
    }
    // An empty expected list for an error row shows that the check stopped the call before the
    // engine.
    EXPECT_EQ(g_calls, r.calls);
  }
}

TEST_F(XtalNativeBind, ChecksWorkTheSameFromScripts) {
  // Color is named as 5, Side as 60, Alpha and Filled are defaulted: "DrawCircle 7 255 5 true 60".
  run("Graphic.DrawCircle(Circle(0, 0, 7), Side: 60, Color: 5);");
  EXPECT_TRUE(env.take_error().is_undefined());
  // A script call counts arguments the same way: one positional against two required, with h
  // named.
  run("Graphic.SetClientSize(800, h: 600);");
  Value e = env.take_error();
  EXPECT_NE(message(e).find("XRE1006"), std::string::npos);
  // Scripts may catch the error themselves.
  run("try { Rand(2.5); } catch(e) { Note(e.message); }");
  EXPECT_TRUE(env.take_error().is_undefined());
  // Two entries, the DrawCircle line and the caught message that Note logged. The failed Rand and
  // SetClientSize logged nothing.
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0], "DrawCircle 7 255 5 true 60");
  EXPECT_EQ(g_calls[1].rfind("XRE1001", 0), 0u) << g_calls[1];
}

TEST_F(XtalNativeBind, JapaneseCountErrorText) {
  // Default options, unlike the fixture's Options{false}, so the messages come in the other
  // language's text.
  Environment ja;
  register_all(ja);
  ja.call(ja.member(ja.lib(), "Rand"), {Value::integer(1), Value::integer(2)});
  Value e = ja.take_error();
  Value m = exception_message(ja.context(), e);
  ASSERT_TRUE(is_kind(m, Kind::String));
  // "XRE1006:'NativeFunction' 関数呼び出しの..." in Shift-JIS: the fields sit between the fixed parts.
  std::string s(as<String>(m)->view());
  // The code and the function-kind field sit before the translated text.
  EXPECT_EQ(s.rfind("XRE1006:'NativeFunction' ", 0), 0u);
  EXPECT_NE(s.find("'1'\x88\xc8\x8f\xe3"), std::string::npos);  // '1'以上
  EXPECT_NE(s.find("'2'\x8c\xc2"), std::string::npos);          // '2'個
}

// Bits a script receives, and what the engine receives.
TEST_F(XtalNativeBind, NormalisationAndResultBits) {
  // Raw bit pattern of a float, so results are compared bit for bit and not just by ==.
  auto bits = [](float f) { uint32_t u; std::memcpy(&u, &f, 4); return u; };
  // Parameters.
  env.call(lib("Sin"), {Value::integer(90)});
  EXPECT_EQ(g_last_double, 90.0);
  // 16777217 is 2^24 + 1, which a float cannot hold. Receiving 16777216.0 shows the Int passes
  // through a float before being widened to double.
  env.call(lib("Sin"), {Value::integer(16777217)});
  EXPECT_EQ(g_last_double, 16777216.0);
  env.call(lib("SetVolume"), {Value::integer(50)});
  EXPECT_EQ(g_last_float, 50.0f);
  // Int -1 reaches a uint32_t parameter as 4294967295, and the result 255 comes back as Int.
  Value a = env.call(lib("GetAlpha"), {Value::integer(-1)});
  EXPECT_EQ(g_last_u, 4294967295u);
  EXPECT_EQ(a, Value::integer(255));
  // Results.
  struct Row { int which; double expect; };
  // Each double result is narrowed to float: 0.1 becomes 0.10000000149011612, and sqrt(2) becomes
  // 1.4142135381698608.
  const Row rows[] = {{0, 0.10000000149011612}, {1, 1.4142135381698608},
                      {2, std::numeric_limits<double>::infinity()}, {3, -std::numeric_limits<double>::infinity()}};
  for (const Row& r : rows) {
    Value v = env.call(lib("Result"), {Value::integer(r.which)});
    ASSERT_TRUE(v.is_float()) << r.which;
    EXPECT_EQ((double)v.f(), r.expect) << r.which;
    EXPECT_EQ(bits(v.f()), bits((float)r.expect));
  }
  Value nan = env.call(lib("Result"), {Value::integer(4)});
  ASSERT_TRUE(nan.is_float());
  EXPECT_TRUE(std::isnan(nan.f()));
  // A uint32_t result of 0xFFFFFFFF comes back as Int -1, not as a large positive number.
  EXPECT_EQ(env.call(lib("AllBits")), Value::integer(-1));
  EXPECT_EQ(env.call(lib("Rand"), {Value::integer(9)}), Value::integer(4));
  Value none = env.call(lib("WriteLog"), {env.string("x")});
  // A void function yields undefined, which is distinct from null.
  EXPECT_TRUE(none.is_undefined());
  EXPECT_FALSE(none.is_null());
  // Two Int results reach the script as two values.
  run("w, h: CreateStringTexture(); Note((w + h).to_s);");
  EXPECT_EQ(g_calls.back(), "1120");
  EXPECT_TRUE(env.take_error().is_undefined());
}

// Roots keep p and the looked-up members alive, so collection cannot change the byte count during
// the loop.
TEST_F(XtalNativeBind, CheckedCallsAllocateNothing) {
  Value p = env.call(lib("Point2D"), {Value::integer(1), Value::integer(2)});
  Root rp(cx, p);
  Value sin = lib("Sin"), gfx = lib("Graphic");
  Value draw = env.member(env.member(env.lib(), "CGraphic"), "DrawPoint");
  Value getx = env.member(env.member(env.lib(), "Point2D"), "x");
  Root r1(cx, draw), r2(cx, getx);
  // A first call before the count is taken, so one-time cache building is excluded from the
  // measurement.
  cx.call(draw, gfx, &p, 1);  // first use may build caches
  size_t before = cx.bytes_allocated();
  Value arg = Value::integer(90), two[2] = {p, Value::integer(7)};
  for (int i = 0; i < 200; ++i) {
    cx.call(sin, Value::undefined(), &arg, 1);
    cx.call(draw, gfx, two, 2);
    cx.call(draw, gfx, &p, 1);  // the default filled in
    cx.call(getx, p, nullptr, 0);
  }
  EXPECT_EQ(cx.bytes_allocated(), before);
  // One warm-up DrawPoint plus 200 rounds of three logged calls (Sin, DrawPoint, DrawPoint). The
  // getter logs nothing: 1 + 600 = 601.
  EXPECT_EQ(g_calls.size(), 601u);
  EXPECT_FALSE(env.has_error());
}

TEST_F(XtalNativeBind, RecordFieldsReadAndWriteBack) {
  Value p = env.call(lib("Point2D"), {Value::integer(1), Value::integer(2)});
  Root rp(cx, p);
  // The double field reads back as a script Float.
  EXPECT_EQ(env.send(p, "x"), Value::real(1.0f));
  // The setter takes an Int, converts it, and returns the stored value.
  EXPECT_EQ(env.send(p, "set_x", {Value::integer(3)}), Value::real(3.0f));
  EXPECT_EQ(env.send(p, "x"), Value::real(3.0f));
  Value back = env.send(p, "set_x", {Value::real(0.1f)});
  // Float 0.1f is widened into the double field, so the field holds 0.10000000149011612, not 0.1.
  EXPECT_EQ((double)back.f(), 0.10000000149011612);
  EXPECT_EQ(static_cast<Point*>(object_of(p))->x, 0.10000000149011612);
  // Int defaults are normalised to Float.
  Value origin = env.call(lib("Point2D"));
  // The Int 0 default set in prebind_point reaches the constructor as 0.0.
  EXPECT_EQ(static_cast<Point*>(object_of(origin))->y, 0.0);
  EXPECT_EQ(env.send(origin, "y"), Value::real(0.0f));
  // An unknown named argument is ignored.
  Value q = env.call(lib("Point2D"), {Value::integer(1)}, {{"z", Value::integer(5)}});
  EXPECT_EQ(static_cast<Point*>(object_of(q))->y, 0.0);
  EXPECT_TRUE(env.take_error().is_undefined());
  // A float field rejects a string and stays unchanged.
  env.send(p, "set_y", {env.string("no")});
  EXPECT_FALSE(env.take_error().is_undefined());
  EXPECT_EQ(static_cast<Point*>(object_of(p))->y, 2.0);
  // A record member reads as a reference into the record; writing copies.
  Value cd = env.call(lib("NRV_CHARDATA"));
  Root rc(cx, cd);
  // A NativeRef points into cd's own Area, so writing w through it changes cd.
  Value area = env.send(cd, "Area");
  ASSERT_TRUE(is_kind(area, Kind::NativeRef));
  env.send(area, "set_w", {Value::real(0.5f)});
  EXPECT_EQ(static_cast<CharData*>(object_of(cd))->Area.w, 0.5);
  Value box = env.call(lib("TexBox"), {Value::integer(0), Value::integer(0), Value::integer(1), Value::integer(1)});
  Root rb(cx, box);
  // set_Area copies box into cd's Area and returns a reference to cd's member. Setting box.u to 9
  // afterwards leaves cd's Area.u at 0.
  Value r = env.send(cd, "set_Area", {box});
  EXPECT_EQ(object_of(r), &static_cast<CharData*>(object_of(cd))->Area);
  env.send(box, "set_u", {Value::integer(9)});
  EXPECT_EQ(static_cast<CharData*>(object_of(cd))->Area.u, 0.0);
  EXPECT_TRUE(env.take_error().is_undefined());
}

TEST_F(XtalNativeBind, ClassBodiesRunLazilyOncePerEnvironment) {
  // SetUp defined Point2D in lib: neither body ran.
  EXPECT_EQ(g_prebind_runs, 0);
  EXPECT_EQ(g_bind_runs, 0);
  // Construction needs only the constructor, so only prebind runs.
  Value p = env.call(lib("Point2D"), {Value::integer(1), Value::integer(2)});
  Root rp(cx, p);
  EXPECT_EQ(g_prebind_runs, 1);
  EXPECT_EQ(g_bind_runs, 0);
  // The first member lookup runs bind. Later lookups and constructions run neither body again.
  env.send(p, "x");
  env.send(p, "y");
  env.call(lib("Point2D"));
  EXPECT_EQ(g_prebind_runs, 1);
  EXPECT_EQ(g_bind_runs, 1);
  {
    // A second environment binds the class again from scratch: both counters reach 2.
    Environment other;
    // g_cx must follow the environment in use, and it is restored at the end for the fixture's
    // context.
    g_cx = &other.context();
    register_all(other);
    Value q = other.call(other.member(other.lib(), "Point2D"));
    other.send(q, "x");
    EXPECT_FALSE(other.has_error());
    EXPECT_EQ(g_prebind_runs, 2);
    EXPECT_EQ(g_bind_runs, 2);
  }
  g_cx = &cx;
  g_prebind_runs = g_bind_runs = 0;
}

TEST_F(XtalNativeBind, RegistrationRules) {
  // A second definition in lib is refused and the first stays.
  Value first = lib("Rand");
  // Sin offered under the existing name Rand is refused with XRE1011, and lib still holds the
  // first Rand.
  define_function(cx, cx.lib, "Rand", &Sin);
  Value e = env.take_error();
  EXPECT_EQ(message(e).rfind("XRE1011", 0), 0u) << message(e);
  EXPECT_EQ(lib("Rand"), first);
  // A class without a constructor cannot be called.
  env.call(lib("Font"));
  e = env.take_error();
  EXPECT_EQ(message(e).rfind("XRE1013", 0), 0u) << message(e);
  EXPECT_NE(message(e).find("Font"), std::string::npos);
  // Parameters: names and defaults belong to the function, set once.
  NativeFun* f = define_function(cx, cx.lib, "Cos", &Sin);
  EXPECT_EQ(f->required, 1);
  // Giving parameter 1 a default drops required to 0. A second set_param on the same index leaves
  // the first name, Angle, in place.
  set_param(cx, f, 1, "Angle", Value::integer(0));
  EXPECT_EQ(f->required, 0);
  set_param(cx, f, 1, "Other", Value::integer(5));
  EXPECT_EQ((*f->params)[0].first->view(), "Angle");
  // The name Angle supplies the argument: 3 reaches Sin's body as 3.0.
  env.call(lib("Cos"), {}, {{"Angle", Value::integer(3)}});
  EXPECT_EQ(g_last_double, 3.0);
  // Sin shares the record, not the names.
  env.call(lib("Sin"), {}, {{"Angle", Value::integer(3)}});
  EXPECT_NE(message(env.take_error()).find("XRE1006"), std::string::npos);
  // Field accessors are named "f" and "set_f".
  ClassObj* pc = class_of(cx, class_symbol<Point>());
  EXPECT_NE(cx.find_member(pc, cx.intern("set_y")), nullptr);
  EXPECT_TRUE(env.take_error().is_undefined());
}

TEST_F(XtalNativeBind, PendingErrorRules) {
  // A Float passed for Rand's Int leaves an XRE1001 pending.
  env.call(lib("Rand"), {Value::real(1.5f)});
  ASSERT_TRUE(env.has_error());
  // Nothing runs while an error is pending, and the first one stays.
  env.call(lib("Rand"), {Value::integer(1)});
  env.call(lib("RandRange"), {Value::integer(1)});
  EXPECT_TRUE(g_calls.empty());
  Value e = env.take_error();
  EXPECT_EQ(message(e).rfind("XRE1001", 0), 0u);
  // Taken: calls run again.
  env.call(lib("Rand"), {Value::integer(1)});
  EXPECT_EQ(g_calls, std::vector<std::string>{"Rand 1"});
}

TEST_F(XtalNativeBind, DroppedOwnedObjectsAreDestroyedByCollectionAndReleaseTheirScenes) {
  g_scene_dtors = 0;
  // Forty managers each hold an Sc instance. The Circle values are dropped at once as well.
  run("class Sc { Release() { Note(\"release\"); } }\n"
      "lib::MakeMany: fun() { for (i: 0; i < 40; ++i) { k: CScene(); k.SetScene(0, Sc()); Circle(1, 2, 3); } };\n"
      "MakeMany();");
  ASSERT_TRUE(env.take_error().is_undefined());
  // Dropping the last script reference does not run the destructor; only a collection does.
  EXPECT_EQ(g_scene_dtors, 0);  // not at the drop
  // Overwrite stale stack slots, then collect.
  run("lib::Fill: fun() { a: null; b: null; c: null; d: null; e: null; f: null; g: null; h: null; };  for (i: 0; i < 10; ++i) Fill();");
  env.full_gc();
  env.full_gc();
  int released = (int)std::count(g_calls.begin(), g_calls.end(), "release");
  // At least 35 of 40 allows for a few still reachable from slots that were not overwritten.
  EXPECT_GE(g_scene_dtors, 35);
  EXPECT_EQ(released, g_scene_dtors);  // each scene released once, by its own manager
  EXPECT_TRUE(env.take_error().is_undefined());
}

TEST_F(XtalNativeBind, DestructorScriptCallsAreSkippedWhileAnErrorIsPending) {
  g_scene_dtors = 0;
  run("class Sc { Release() { Note(\"release\"); } }\n"
      "lib::MakeMany: fun() { for (i: 0; i < 20; ++i) { k: CScene(); k.SetScene(0, Sc()); } };\n"
      "MakeMany(); lib::Fill: fun() { a: null; b: null; c: null; d: null; e: null; f: null; }; for (i: 0; i < 10; ++i) Fill();");
  ASSERT_TRUE(env.take_error().is_undefined());
  // The failed Rand leaves an error pending while the collection runs.
  env.call(lib("Rand"), {Value::real(1.5f)});
  env.full_gc();
  env.full_gc();
  // The destructors still run, but their Release sends are skipped, and the pending error is still
  // XRE1001 afterwards.
  EXPECT_GE(g_scene_dtors, 15);
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "release"), 0);
  EXPECT_EQ(message(env.take_error()).rfind("XRE1001", 0), 0u);
}

TEST(XtalNativeBindLifecycle, ShutdownDestroysLiveObjectsWithoutCallingScripts) {
  g_scene_dtors = 0;
  g_calls.clear();
  {
    Environment env;
    g_cx = &env.context();
    register_all(env);
    Value code = env.compile_string(
        "class Sc { Release() { Note(\"release\"); } }\n"
        "global::Keep: [];  for (i: 0; i < 5; ++i) { k: CScene(); k.SetScene(0, Sc()); Keep.push_back(k); }",
        "t");
    env.call(code);
    ASSERT_FALSE(env.has_error());
  }
  // The context is freed by now, so g_cx is cleared to avoid leaving it pointing at freed memory.
  g_cx = nullptr;
  // Shutdown ran all five destructors, and none of their Release calls reached a script.
  EXPECT_EQ(g_scene_dtors, 5);
  EXPECT_TRUE(g_calls.empty());
}

TEST(XtalNativeBindLifecycle, HandlesOutlivingTheirEnvironmentAreDetached) {
  auto env = std::make_unique<Environment>();
  Handle outer(env->context(), env->string("kept by the host"));
  // The copy is detached too, not only the Handle it was made from.
  Handle copy = outer;
  ASSERT_TRUE(outer);
  env.reset();
  // Neither the read nor the destructors may touch the freed context.
  EXPECT_FALSE(outer);
  EXPECT_TRUE(outer.get().is_undefined());
  EXPECT_TRUE(copy.get().is_undefined());
}

TEST(XtalNativeBindLifecycle, EnvironmentsStartAndStopAThousandTimesOnThreads) {
  for (int i = 0; i < 1000; ++i) {
    bool ok = false;
    // Each thread makes, uses and destroys its own environment and sets g_cx inside the thread. ok
    // is read only after join.
    std::thread t([&] {
      {
        Environment env;
        g_cx = &env.context();
        register_all(env);
        // Every i below 1000 is exact as a float, so x compares equal to Value::real((float)i).
        Value p = env.call(env.member(env.lib(), "Point2D"), {Value::integer(i), Value::integer(2)});
        Value s = env.call(env.member(env.lib(), "CScene"));
        // The scene manager roots p, so its destructor sends Release at environment shutdown.
        env.send(s, "SetScene", {Value::integer(0), p});
        ok = env.send(p, "x") == Value::real((float)i) && !env.has_error();
      }
      g_cx = nullptr;
    });
    t.join();
    ASSERT_TRUE(ok) << i;
  }
}

TEST_F(XtalNativeBind, EnvironmentCompileFileLoadsPrecompiledFilesAndRefusesDamagedOnes) {
  namespace fs = std::filesystem;
  // The process id in the directory name keeps separate test processes from sharing files.
  fs::path dir = fs::temp_directory_path() / ("xtal_embed_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path src = dir / "pre.xtal", out = dir / "pre.xtalc", bad = dir / "bad.xtalc";
  { std::ofstream(src, std::ios::binary) << "Note(\"ran \" ~ (6 * 7).to_s);\n"; }
  // An empty string from compile_to_file means success.
  ASSERT_EQ(compile_to_file(cx, src.string(), out.string()), "");

  Value code = env.compile_file(out.string());
  ASSERT_FALSE(env.has_error()) << message(env.take_error());
  Root r(cx, code);
  env.call(code);
  EXPECT_TRUE(env.take_error().is_undefined());
  EXPECT_EQ(g_calls, std::vector<std::string>{"ran 42"});

  // One body byte changed: the checksum no longer matches.
  std::string bytes;
  {
    std::ifstream in(out, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(bytes.size(), 16u);
  // The size check ensures the file is longer than 16 bytes before its last byte is flipped.
  bytes.back() ^= 0x5a;
  { std::ofstream(bad, std::ios::binary) << bytes; }
  g_calls.clear();
  EXPECT_TRUE(env.compile_file(bad.string()).is_undefined());
  Value e = env.take_error();
  ASSERT_FALSE(e.is_undefined());
  EXPECT_EQ(message(e).rfind("XRE1009", 0), 0u) << message(e);
  // A refused file runs nothing, so the log stays empty.
  EXPECT_TRUE(g_calls.empty());

  // Compiled bytes of another make are refused alike; source that merely
  // begins with the letters "xtal" still compiles.
  fs::path foreign = dir / "foreign.xtalc", plain = dir / "xtal_named.xtal";
  { std::ofstream(foreign, std::ios::binary) << std::string("xtal\0\0\0\x01\x02\x03", 10); }
  EXPECT_TRUE(env.compile_file(foreign.string()).is_undefined());
  e = env.take_error();
  ASSERT_FALSE(e.is_undefined());
  EXPECT_EQ(message(e).rfind("XRE1009", 0), 0u) << message(e);
  { std::ofstream(plain, std::ios::binary) << "xtal_answer: 42;\nNote(\"got \" ~ xtal_answer.to_s);\n"; }
  Value named = env.compile_file(plain.string());
  ASSERT_FALSE(env.has_error()) << message(env.take_error());
  Root rn(cx, named);
  env.call(named);
  EXPECT_EQ(g_calls, std::vector<std::string>{"got 42"});
  fs::remove_all(dir);
}

TEST_F(XtalNativeBind, HostParametersRefuseValuesWithoutAHostObject) {
  run("class MyGfx(CGraphic) {}\n"
      "class MyPoint(Point2D) {}\n"
      "class Plain {}\n"
      "lib::HostGfx: CGraphic(); lib::SubGfx: MyGfx(); lib::PlainObj: Plain();\n"
      "lib::HostPoint: Point2D(3, 4); lib::SubPoint: MyPoint(7, 8); lib::MyPointClass: MyPoint;\n");
  ASSERT_TRUE(env.take_error().is_undefined());
  // A subclass instance made without its host part (as a class reloaded
  // with a host base leaves the older instances).
  Value bare = Value::object(cx.new_instance(as<ClassObj>(lib("MyPointClass"))));
  Root rb(cx, bare);
  *host_part(as<Instance>(bare)) = Value::null();
  // A subclass instance that does carry a host object.
  Value carried = new_owned<Point>(cx, 5.0, 6.0);
  Root rc(cx, carried);
  ASSERT_TRUE(is_kind(lib("MyPointClass"), Kind::Class));
  carried.o()->cls = as<ClassObj>(lib("MyPointClass"));
  Value get_fps = env.member(Value::object(class_of(cx, class_symbol<Gfx>())), "GetFPS");
  Value draw_point = env.member(Value::object(class_of(cx, class_symbol<Gfx>())), "DrawPoint");
  struct Row {
    const char* what;
    Value fun, self, arg;      // arg undefined: no argument
    const char* call;          // what the engine receives; null: refused
    const char* no;            // the refused argument, "0" for `this`
  };
  const Row rows[] = {
      {"host instance as this", get_fps, lib("HostGfx"), Value::undefined(), "GetFPS", nullptr},
      {"host reference as this", get_fps, lib("Graphic"), Value::undefined(), "GetFPS", nullptr},
      {"script subclass instance as this", get_fps, lib("SubGfx"), Value::undefined(), "GetFPS", nullptr},
      {"plain script object as this", get_fps, lib("PlainObj"), Value::undefined(), nullptr, "0"},
      {"host instance as argument", draw_point, lib("Graphic"), lib("HostPoint"), "DrawPoint 3 255", nullptr},
      {"subclass instance carrying a host object", draw_point, lib("Graphic"), carried, "DrawPoint 5 255", nullptr},
      {"script subclass instance as argument", draw_point, lib("Graphic"), lib("SubPoint"), "DrawPoint 7 255", nullptr},
      {"subclass instance without its host part", draw_point, lib("Graphic"), bare, nullptr, "1"},
      {"plain script object as argument", draw_point, lib("Graphic"), lib("PlainObj"), nullptr, "1"},
  };
  // Refused rows expect ArgumentError XRE1001 naming the refused position and an empty log.
  // Accepted rows expect exactly one engine line.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(r.fun.is_obj());
    ASSERT_FALSE(r.self.is_undefined());
    g_calls.clear();
    Value arg = r.arg;
    // &arg is passed in every case, but the count is 0 when the row has no argument.
    cx.call(r.fun, r.self, &arg, r.arg.is_undefined() ? 0 : 1);
    Value e = env.take_error();
    if (r.call) {
      EXPECT_TRUE(e.is_undefined()) << message(e);
      EXPECT_EQ(g_calls, std::vector<std::string>{r.call});
    } else {
      ASSERT_FALSE(e.is_undefined());
      EXPECT_EQ(cx.class_of(e), cx.cls.ArgumentError);
      std::string m = message(e);
      EXPECT_EQ(m.rfind("XRE1001", 0), 0u) << m;
      // The number inside the quotes is the refused position, where 0 means this.
      EXPECT_NE(m.find(std::string("Argument '") + r.no + "'"), std::string::npos) << m;
      EXPECT_TRUE(g_calls.empty());
    }
  }
}

// Memory running out inside a bound function called on a script subclass's
// instance: the host part it held for the call is let go all the same.
TEST_F(XtalNativeBind, AHostPartHeldForACallIsLetGoWhenMemoryRunsOut) {
  // SubData is a script subclass instance of NRV_CHARDATA, so the getter must take its host part.
  run("class MyData(NRV_CHARDATA) {}\nlib::SubData: MyData();\n");
  ASSERT_TRUE(env.take_error().is_undefined());
  Value self = lib("SubData");
  Value area = env.member(Value::object(class_of(cx, class_symbol<CharData>())), "Area");
  ASSERT_TRUE(area.is_obj());
  // Root count before the call. An equal count afterwards shows the root taken for the call was
  // released on the failing path.
  const size_t roots = cx.roots.size();
  // Allocation faults are turned off straight after the call, so later code allocates normally.
  cx.set_alloc_faults(1, true);  // the reference the getter makes is refused
  cx.call(area, self, nullptr, 0);
  cx.set_alloc_faults(0, false);
  Value e = env.take_error();
  EXPECT_TRUE(Context::is_out_of_memory(e)) << message(e);
  EXPECT_EQ(cx.roots.size(), roots);
}

}  // namespace

// Host functions and methods travel by name: in a fresh environment they
// come back as that environment's own, a class's member body bound on the
// way when nothing there has touched the class yet.
TEST_F(XtalNativeBind, HostFunctionsAndMethodsSerialiseByName) {
  // Sin appears twice, to check that two references to one function come back as one value.
  Value v = run("return [Sin, CGraphic::DrawPoint, CAudio::Stop, Sin];");
  Root rv(cx, v);
  std::string bytes;
  ASSERT_TRUE(serialize_bytes(cx, v, &bytes)) << env.describe(env.take_error());
  // A separate environment registered the same way. Its functions and classes are matched by name,
  // not by identity with the first.
  Environment fresh{Environment::Options{false}};
  register_all(fresh);
  // The Handle keeps the result rooted in the fresh context while it is inspected.
  Value back = deserialize_bytes(fresh.context(), bytes);
  ASSERT_FALSE(fresh.has_error()) << fresh.describe(fresh.take_error());
  Handle hb(fresh.context(), back);
  ASSERT_TRUE(is_kind(back, Kind::Array));
  Array* a = as<Array>(back);
  ASSERT_EQ(a->size, 4u);
  Value lib = fresh.lib();
  EXPECT_EQ(a->items[0], fresh.member(lib, "Sin"));
  EXPECT_EQ(a->items[1], fresh.member(fresh.member(lib, "CGraphic"), "DrawPoint"));
  EXPECT_EQ(a->items[2], fresh.member(fresh.member(lib, "CAudio"), "Stop"));
  // Both Sin entries come back as the same value.
  EXPECT_EQ(a->items[3], a->items[0]);
  // The method arrives as a native function, not wrapped in another kind.
  EXPECT_TRUE(is_kind(a->items[2], Kind::Native));
}
