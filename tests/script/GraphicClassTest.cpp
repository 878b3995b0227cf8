// "CGraphic" as scripts see it without a device: its methods with their
// parameter kinds, names and defaults, the argument checks in front of
// them, and objects that scripts make themselves.
#include <filesystem>
#include <string>
#include <vector>

#include "ScriptFixture.h"
#include "graphics/Graphic.h"

namespace {

using scripttest::ScriptFixture;
using script::bind::Bool;
using script::bind::Int;

class GraphicClass : public ScriptFixture {
 protected:
  // Looks up a member of the library's "CGraphic" class by name and returns it only if it is a
  // native function; anything else comes back as nullptr, so the callers' ASSERT_NE catches both a
  // missing name and a member that is not native.
  xtal::NativeFun* Method(const char* name) {
    xtal::Value v = env().member(env().member(env().lib(), "CGraphic"), name);
    if (!xtal::is_kind(v, xtal::Kind::Native)) return nullptr;
    return static_cast<xtal::NativeFun*>(v.o());
  }
  // Prefers the name scripts see and falls back to the native symbol name, so parameter kinds
  // compare as "Int", "Point2D" and so on.
  static std::string ClassName(const xtal::ClassSymbol* s) { return s->script_name ? s->script_name : s->name; }
};

// A named trailing parameter and the value a call receives when the script leaves it out.
struct Default {
  const char* name;
  xtal::Value value;
};
// One expected CGraphic method; the number of kinds is its parameter count, not counting the
// receiver.
struct Row {
  const char* name;
  std::vector<const char*> kinds;  // of the parameters
  std::vector<Default> defaults;   // of the trailing parameters
  const char* result;              // what a call on a script-made object gives
};

// Rows are listed in the order the class defines its members, which the first test checks exactly.
// Defaults cover the last defaults.size() parameters, so DrawCircle's five kinds with four
// defaults leave only the Circle required. The statics are built once and shared by every test.
const std::vector<Row>& Rows() {
  // Values shared by the drawing rows: Alpha 255, Color 0xffffff, Filled true and Side 30.
  static const Default alpha{"Alpha", Int(255)}, color{"Color", Int(0xffffff)}, filled{"Filled", Bool(true)},
      side{"Side", Int(30)};
  static const std::vector<Row> rows = {
      {"ClearScreen", {}, {}, "undefined"},
      {"SetViewport", {"Int", "Int", "Int", "Int"}, {}, "undefined"},
      {"SetSkippingFrame", {"Bool"}, {}, "undefined"},
      {"GetColorMode", {}, {}, "1"},
      {"SetColorMode", {"Int"}, {}, "undefined"},
      {"GetBackBufferWidth", {}, {}, "640"},
      {"GetBackBufferHeight", {}, {}, "480"},
      {"SetBackBufferSize", {"Int", "Int"}, {}, "undefined"},
      {"SetRenderingTarget", {"Int"}, {}, "undefined"},
      {"SetFilterType", {"Int"}, {}, "undefined"},
      {"SetBlendType", {"Int"}, {{"Type", Int(0)}}, "undefined"},
      {"GetVSYNCMode", {}, {}, "1"},
      {"SetVSYNCMode", {"Int"}, {}, "undefined"},
      {"SetVSYNCAutoSelection", {"Bool"}, {}, "undefined"},
      {"GetFPS", {}, {}, "0"},
      {"DrawTexture", {"Point2D", "Int", "Int", "NRV_TEXPARAM"}, {}, "false"},
      {"DrawTexture2", {"Point2D", "Int", "TexBox", "NRV_TEXPARAM"}, {}, "false"},
      {"DrawTexture3", {"Point2D", "Int", "Box2D", "NRV_TEXPARAM"}, {}, "false"},
      {"DrawPoint", {"Point2D", "Int", "Int"}, {alpha, color}, "undefined"},
      {"DrawLine", {"Line2D", "Int", "Int"}, {alpha, color}, "undefined"},
      {"DrawTriangle", {"Triangle2D", "Int", "Int", "Bool"}, {alpha, color, filled}, "undefined"},
      {"DrawBox", {"Box2D", "Int", "Int", "Bool"}, {alpha, color, filled}, "undefined"},
      {"DrawCircle", {"Circle", "Int", "Int", "Bool", "Int"}, {alpha, color, filled, side}, "undefined"},
      {"DrawOval", {"Oval", "Float", "Int", "Int", "Bool", "Int"}, {{"Angle", Int(0)}, alpha, color, filled, side},
       "undefined"},
      {"SaveScreenShot",
       {"Int", "Int", "Int"},
       {{"SurfaceHandle", Int(-1)}, {"CharaHandle", Int(0)}, {"Format", Int(0)}},
       "0"},
  };
  return rows;
}

TEST_F(GraphicClass, MethodsAreTheTablesRowsInOrderWithTheirParameters) {
  std::vector<std::string> order;
  for (const Row& r : Rows()) {
    SCOPED_TRACE(r.name);
    order.push_back(r.name);
    xtal::NativeFun* f = Method(r.name);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->info, nullptr);
    // info->classes[0] is the receiver's class; parameter i is at classes[i + 1].
    ASSERT_EQ(f->info->param_count, r.kinds.size());
    EXPECT_EQ(ClassName(f->info->classes[0]), "CGraphic");
    for (size_t i = 0; i < r.kinds.size(); ++i) EXPECT_EQ(ClassName(f->info->classes[i + 1]), r.kinds[i]) << i;
    // For example, DrawOval has 6 kinds and 5 defaults, which gives 1 required parameter.
    const size_t required = r.kinds.size() - r.defaults.size();
    EXPECT_EQ(f->required, required);
    for (size_t i = 0; i < r.kinds.size(); ++i) {
      const auto& [name, value] = (*f->params)[i];
      // Required parameters carry no name and an undefined value. Later ones are matched to
      // defaults by position i - required, so for DrawOval parameter 1 is "Angle".
      if (i < required) {
        EXPECT_EQ(name, nullptr) << i;
        EXPECT_TRUE(value.is_undefined()) << i;
        continue;
      }
      const Default& d = r.defaults[i - required];
      ASSERT_NE(name, nullptr) << i;
      EXPECT_EQ(name->view(), d.name);
      EXPECT_EQ(value.bits, d.value.bits) << d.name;  // same class and value: the Angle stays the integer 0
    }
  }
  // The members registered for Graphic, in definition order, must equal the table's order. A new
  // method needs a row at the same place.
  std::vector<std::string> defined;
  xtal::ClassObj* c = xtal::class_of(cx(), xtal::class_symbol<Graphic>());
  for (xtal::Member* m : *c->members) defined.emplace_back(m->name->view());
  EXPECT_EQ(defined, order);
}

// Each statement must fail with an error containing every listed fragment, checked by substring.
// Afterwards the engine's size is still 640x480 and frame skipping is still off, so none of the
// refused setters reached it.
TEST_F(GraphicClass, RefusedCallsNeverReachTheEngine) {
  struct Case {
    const char* statement;
    std::vector<const char*> parts;  // of the message
  } cases[] = {
      {"Graphic.SetSkippingFrame(1);", {"XRE1001", "'1'", "'Bool'", "'Int'"}},
      {"Graphic.SetSkippingFrame(null);", {"XRE1001", "'1'", "'Bool'", "'Null'"}},
      {"Graphic.GetFPS(1);", {"XRE1007", "'NativeFunction'", "'1'"}},
      {"Graphic.DrawCircle(Alpha: 1);", {"XRE1006", "'1'", "'5'", "'0'"}},
      {"Graphic.DrawBox(Circle());", {"XRE1001", "'1'", "'Box2D'", "'Circle'"}},
      {"Graphic.SetBackBufferSize(800, 600.5);", {"XRE1001", "'2'", "'Int'", "'Float'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Run(c.statement);
    const std::string error = TakeError();
    for (const char* part : c.parts) EXPECT_NE(error.find(part), std::string::npos) << part << " in " << error;
  }
  EXPECT_EQ(EvalText("[Graphic.GetBackBufferWidth(), Graphic.GetBackBufferHeight()]"), "[640, 480]");
  EXPECT_FALSE(Norvi::GetGraphic()->GetSkippingFrame());
}

// Each CGraphic function is called directly with the Audio object as the receiver, and the error
// must name position 0 with 'CGraphic' expected and 'CAudio' given.
TEST_F(GraphicClass, AMethodAppliedToAnotherEngineObjectFailsAtThis) {
  xtal::Value audio = env().member(env().lib(), "Audio");
  for (const char* name : {"SetSkippingFrame", "SetBackBufferSize", "GetFPS"}) {
    SCOPED_TRACE(name);
    xtal::Value args[2] = {xtal::Value::boolean(true), xtal::Value::integer(1)};
    // The argument count per method: GetFPS takes 0, SetBackBufferSize takes 2 (320, 1) and
    // SetSkippingFrame takes 1 (true). A call that wrongly went through would change the skipping
    // flag or the width checked at the end.
    const uint32_t n = std::string(name) == "GetFPS" ? 0 : std::string(name) == "SetBackBufferSize" ? 2 : 1;
    if (n == 2) args[0] = xtal::Value::integer(320);
    xtal::Value f = env().member(env().member(env().lib(), "CGraphic"), name);
    cx().call(f, audio, args, n);
    const std::string error = TakeError();
    for (const char* part : {"XRE1001", "'0'", "'CGraphic'", "'CAudio'"})
      EXPECT_NE(error.find(part), std::string::npos) << part << " in " << error;
  }
  EXPECT_FALSE(Norvi::GetGraphic()->GetSkippingFrame());
  EXPECT_EQ(Norvi::GetGraphic()->GetBackBufferWidth(), 640);
}

// Setters called on the global "Graphic" land on Norvi::GetGraphic(). They are read back both
// natively and through the script getters.
TEST_F(GraphicClass, SettingsGoThroughToTheEnginesObject) {
  Run("Graphic.SetBackBufferSize(800, 600); Graphic.SetColorMode(0); Graphic.SetVSYNCMode(2);"
      "Graphic.SetVSYNCAutoSelection(false); Graphic.SetSkippingFrame(true); Graphic.SetFilterType(7);");
  ASSERT_EQ(TakeError(), "");
  Graphic* g = Norvi::GetGraphic();
  EXPECT_EQ(g->GetBackBufferWidth(), 800);
  EXPECT_EQ(g->GetBackBufferHeight(), 600);
  EXPECT_EQ(g->GetColorMode(), 0);
  EXPECT_EQ(g->GetVSYNCMode(), 2);
  EXPECT_TRUE(g->GetSkippingFrame());
  EXPECT_EQ(g->GetFilterType(), 7);
  EXPECT_EQ(EvalText("[Graphic.GetBackBufferWidth(), Graphic.GetColorMode(), Graphic.GetVSYNCMode()]"), "[800, 0, 2]");
}

// Arguments of each kind for a call on a script-made object: values other
// than the engine's defaults, so that a setter reaching the engine's object
// would show.
std::string Arguments(const Row& r) {
  std::string out;
  for (const char* kind : r.kinds) {
    if (!out.empty()) out += ", ";
    const std::string k = kind;
    // Int gives 7, Float gives 7.5, Bool gives true, and any other kind is constructed with no
    // arguments. DrawOval's row therefore becomes "Oval(), 7.5, 7, 7, true, 7".
    out += k == "Int" ? "7" : k == "Float" ? "7.5" : k == "Bool" ? "true" : k + "()";
  }
  return out;
}

// The engine's object is set to 800x600 first, so the fresh object's 640 shows that it keeps its
// own state.
TEST_F(GraphicClass, AScriptMadeObjectKeepsToItselfAndHasNoDevice) {
  Graphic* engine = Norvi::GetGraphic();
  Run("Graphic.SetBackBufferSize(800, 600);");
  Run("global::g: CGraphic();");
  ASSERT_EQ(TakeError(), "");
  EXPECT_EQ(EvalText("g.GetBackBufferWidth()"), "640");
  for (const Row& r : Rows()) {
    SCOPED_TRACE(r.name);
    // Each row gets a new object, so a setter in one row cannot change what a later getter row
    // expects.
    Run("global::g: CGraphic();");
    EXPECT_EQ(EvalText("g." + std::string(r.name) + "(" + Arguments(r) + ")"), r.result);
    EXPECT_EQ(TakeError(), "");
  }
  // SaveScreenShot with all defaults returns 0 here, and no "ScreenShot" directory may appear.
  EXPECT_EQ(EvalText("g.SaveScreenShot()"), "0");
  EXPECT_EQ(engine->GetBackBufferWidth(), 800);
  EXPECT_EQ(engine->GetBackBufferHeight(), 600);
  EXPECT_EQ(engine->GetColorMode(), Graphic::ColorMode32Bit);
  EXPECT_EQ(engine->GetVSYNCMode(), Graphic::VSYNCDevice);
  EXPECT_EQ(engine->GetFilterType(), Graphic::FilterLinear);
  EXPECT_FALSE(engine->GetSkippingFrame());
  EXPECT_FALSE(std::filesystem::exists("ScreenShot"));
  // The log must contain no '#' character after all these calls.
  EXPECT_EQ(Log().find('#'), std::string::npos) << Log();

  // Its own settings stay with it.
  Run("g.SetBackBufferSize(320, 200); g.SetColorMode(0);");
  EXPECT_EQ(EvalText("[g.GetBackBufferWidth(), g.GetBackBufferHeight(), g.GetColorMode()]"), "[320, 200, 0]");
  EXPECT_EQ(EvalText("Graphic.GetBackBufferWidth()"), "800");
}

TEST_F(GraphicClass, CollectingAScriptMadeObjectReleasesNothing) {
  Run("global::g: CGraphic(); g.DrawBox(Box2D(0, 0, 4, 4));");
  ASSERT_EQ(TakeError(), "");
  const size_t before = Log().size();
  // The global is cleared first so the object is unreachable when full_gc runs. Only the log text
  // appended after `before` is compared, and it must match exactly.
  Run("global::g: null;");
  env().full_gc();
  EXPECT_EQ(Log().substr(before), "[Graphic]\r\nDirect3Dデバイスを解放\r\nDirect3Dオブジェクトを解放\r\n");
  // The engine's own object still answers with its width after the collection.
  EXPECT_EQ(EvalText("Graphic.GetBackBufferWidth()"), "640");
}

}  // namespace
