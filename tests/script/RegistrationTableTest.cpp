// What an environment registers, walked member by member and compared with
// the script API's tables: every `lib` name in definition order, every
// function's and method's parameters (class, name, default), the record
// constructors and fields, and the engine classes with their bases.
//
// A parameter is written "Kind" or "Kind Name=default"; a default with a
// '.' is a Float, true/false a Bool, a quoted one a String (UTF-8 here,
// Shift-JIS in the environment), anything else an Int.
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ScriptFixture.h"

namespace {

using scripttest::ScriptFixture;

// params holds one string per parameter in the "Kind" or "Kind Name=default" form that Expected
// parses.
struct FunctionRow {
  const char* name;
  std::vector<const char*> params;
};

// The class a parameter record names: a standard kind or a host class.
std::string SymbolName(const xtal::ClassSymbol* s) {
  // A missing symbol renders as "(none)", and script_name is preferred over name when both are
  // set.
  if (!s) return "(none)";
  return s->script_name ? s->script_name : s->name ? s->name : "(unnamed)";
}

// Renders a registered default as "<Kind> <value>", the same text Expected builds from a table
// entry, so the two sides compare as plain strings.
std::string ValueText(xtal::Value v) {
  if (v.is_undefined()) return "undefined";
  if (v.is_int()) return "Int " + std::to_string(v.i());
  if (v.is_float()) {
    std::ostringstream out;
    // Printed by an ostream at its default precision, as Expected does at its own Float branch, so
    // a default of 1.0 is "Float 1" on both sides.
    out << "Float " << v.f();
    return out.str();
  }
  if (v.is_bool()) return v.truthy() ? "Bool true" : "Bool false";
  if (xtal::is_kind(v, xtal::Kind::String)) {
    // Converted from Shift-JIS so it matches the table's UTF-8 literals, such as the default Font
    // of CreateTextureFromString.
    return "String \"" + platform::ToUtf8FromSjis(std::string(xtal::as<xtal::String>(v)->view())) + "\"";
  }
  return "(other)";
}

// "Kind Name=default" as the walk below renders a registered parameter:
// "Kind", or "Kind Name=<ValueText of the default>".
std::string Expected(const std::string& param) {
  // No space means no name or default: "Int" is returned as it stands.
  const size_t space = param.find(' ');
  if (space == std::string::npos) return param;
  const std::string kind = param.substr(0, space);
  const size_t eq = param.find('=', space);
  // For "Int Color=0xffffff" the kind is "Int", the name is "Color" and def is "0xffffff", which
  // becomes "Int Color=Int 16777215".
  const std::string name = param.substr(space + 1, eq - space - 1);
  const std::string def = param.substr(eq + 1);
  std::string value;
  // The default's kind comes only from how it is written, not from the parameter's kind: "Float
  // x=0" expects "Float x=Int 0", while "Float ScaleX=1.0" expects "Float ScaleX=Float 1".
  if (def == "true" || def == "false")
    value = "Bool " + def;
  else if (def[0] == '"')
    value = "String " + def;
  else if (def.find('.') != std::string::npos) {
    std::ostringstream out;
    // Read as a float rather than a double, so it prints exactly as ValueText prints v.f().
    out << "Float " << std::strtof(def.c_str(), nullptr);
    value = out.str();
  } else
    value = "Int " + std::to_string(std::strtol(def.c_str(), nullptr, 0));
  return kind + " " + name + "=" + value;
}

// Applies the single-parameter Expected to each entry, keeping their order.
std::vector<std::string> Expected(const std::vector<const char*>& params) {
  std::vector<std::string> out;
  for (const char* p : params) out.push_back(Expected(p));
  return out;
}

// The registered parameters of a native function, rendered as above.
std::vector<std::string> Registered(const xtal::NativeFun* f) {
  std::vector<std::string> out;
  // A function without a parameter record renders as this one marker, so comparing it with the
  // table fails with a readable message instead of reading through a null pointer.
  if (!f->info) return {"(not a checked native function)"};
  for (unsigned i = 0; i < f->info->param_count; ++i) {
    // classes[0] is the class of the receiver, which CheckFunction compares separately; parameter
    // i is described by classes[i + 1].
    std::string p = SymbolName(f->info->classes[i + 1]);
    // Where the name/default list is missing or shorter than param_count, a parameter renders as
    // its kind alone, which is also how setters show up.
    if (f->params && i < f->params->size()) {
      const auto& [name, def] = (*f->params)[i];
      if (name) p += " " + std::string(name->view()) + "=" + ValueText(def);
      else if (!def.is_undefined()) p += " (unnamed)=" + ValueText(def);
    }
    out.push_back(p);
  }
  return out;
}

// Every parameter before the first default is required.
unsigned RequiredCount(const std::vector<const char*>& params) {
  unsigned n = 0;
  while (n < params.size() && std::string(params[n]).find('=') == std::string::npos) ++n;
  return n;
}

// Gives null for anything that is not a native function, which lets the tests check with ASSERT_NE
// instead of casting blindly.
const xtal::NativeFun* AsNative(xtal::Value v) {
  return xtal::is_kind(v, xtal::Kind::Native) ? xtal::as<xtal::NativeFun>(v) : nullptr;
}

// ---- the tables

const char* const kRecordNames[] = {"Point2D",  "Point3D",  "Line2D",       "Triangle2D",   "Box2D",
                                    "Circle",   "Oval",     "Size2D",       "TexPoint",     "TexBox",
                                    "NRV_TEXPARAM", "NRV_CHARDATA", "NRV_ANIMDATA", "Font"};

// The order of this table is also the order LibHoldsEveryNameInDefinitionOrder expects these
// functions to have in lib.
const FunctionRow kGlobalFunctions[] = {
    {"Rand", {"Int"}},
    {"RandRange", {"Int", "Int"}},
    {"RandDec", {"Float", "Int"}},
    {"RandDecRange", {"Float", "Float", "Int"}},
    {"Sin", {"Float"}},
    {"Cos", {"Float"}},
    {"GetAlpha", {"Int"}},
    {"GetRed", {"Int"}},
    {"GetGreen", {"Int"}},
    {"GetBlue", {"Int"}},
    {"ConvertToRadian", {"Float"}},
    {"ConvertToDegree", {"Float"}},
    {"GetVectorAngle", {"Point2D"}},
    {"GetVectorAngle2", {"Line2D"}},
    {"GetLineLength", {"Line2D"}},
    {"RotateVector", {"Point2D", "Point2D", "Float"}},
    {"RotateVector2", {"Point2D", "Point2D", "Point2D", "Float"}},
    {"GetPerpendicularLine", {"Point2D", "Point2D", "Line2D"}},
    {"JudgePointPoint", {"Point2D", "Point2D"}},
    {"JudgeLineLine", {"Line2D", "Line2D"}},
    {"JudgeBoxBox", {"Box2D", "Box2D"}},
    {"JudgeCircleCircle", {"Circle", "Circle"}},
    {"JudgePointLine", {"Point2D", "Line2D"}},
    {"JudgePointBox", {"Point2D", "Box2D"}},
    {"JudgePointBox2", {"Point2D", "Box2D", "Float"}},
    {"JudgePointCircle", {"Point2D", "Circle"}},
    {"JudgeLineBox", {"Line2D", "Box2D"}},
    {"JudgeLineBox2", {"Line2D", "Box2D", "Float"}},
    {"JudgeLineCircle", {"Line2D", "Circle"}},
    {"JudgeBoxCircle", {"Box2D", "Circle"}},
    {"JudgeBoxCircle2", {"Box2D", "Float", "Circle"}},
    {"WriteLog", {"String"}},
    {"LoadScript", {"String", "Bool Reload=true"}},
    {"SaveFile", {"String", "Stream"}},
    {"LoadFile", {"String", "Stream"}},
    {"GetCursorShowMode", {}},
    {"SetCursorShowMode", {"Int"}},
    {"SetRandomSeed", {"Int"}},
    {"SetRandomSeed2", {}},
    {"RequestOAuth", {}},
    {"SaveOAuth", {"String", "String"}},
    {"LoadOAuth", {"String"}},
    {"Tweet", {"String"}},
    {"Exit", {}},
    {"CreateFont", {"String", "Int"}},
    {"AddFont", {"String"}},
};

const char* const kClassNames[] = {"CNorvi", "CBase",  "CWindow", "CGraphic", "CAudio",
                                   "CInput", "CTexture", "CSound", "CArchive", "CScene"};
// kObjectNames and kObjectClasses pair up by index, so Window belongs to CWindow and Scene to
// CScene.
const char* const kObjectNames[] = {"Window", "Graphic", "Audio", "Input", "Texture", "Sound", "Archive", "Scene"};
const char* const kObjectClasses[] = {"CWindow", "CGraphic", "CAudio", "CInput",
                                      "CTexture", "CSound", "CArchive", "CScene"};

struct RecordRow {
  const char* name;
  std::vector<const char*> constructor;  // null: none
  // Tells an empty constructor list, like NRV_CHARDATA's, apart from having no native constructor
  // at all, which is Font's case.
  bool hasConstructor;
  // Each field is expected to appear as a getter followed by a setter named set_ plus the field
  // name.
  std::vector<std::pair<const char*, const char*>> fields;  // name, kind
};

const RecordRow kRecords[] = {
    {"Point2D", {"Float x=0", "Float y=0"}, true, {{"x", "Float"}, {"y", "Float"}}},
    {"Point3D", {"Float x=0", "Float y=0", "Float z=0"}, true, {{"x", "Float"}, {"y", "Float"}, {"z", "Float"}}},
    {"Line2D",
     {"Float x1=0", "Float y1=0", "Float x2=0", "Float y2=0"},
     true,
     {{"x1", "Float"}, {"y1", "Float"}, {"x2", "Float"}, {"y2", "Float"}}},
    {"Triangle2D",
     {"Float x1=0", "Float y1=0", "Float x2=0", "Float y2=0", "Float x3=0", "Float y3=0"},
     true,
     {{"x1", "Float"}, {"y1", "Float"}, {"x2", "Float"}, {"y2", "Float"}, {"x3", "Float"}, {"y3", "Float"}}},
    {"Box2D",
     {"Float x=0", "Float y=0", "Float w=0", "Float h=0"},
     true,
     {{"x", "Float"}, {"y", "Float"}, {"w", "Float"}, {"h", "Float"}}},
    {"Circle", {"Float x=0", "Float y=0", "Float r=0"}, true, {{"x", "Float"}, {"y", "Float"}, {"r", "Float"}}},
    {"Oval",
     {"Float x=0", "Float y=0", "Float w=0", "Float h=0"},
     true,
     {{"x", "Float"}, {"y", "Float"}, {"w", "Float"}, {"h", "Float"}}},
    {"Size2D", {"Float w=0", "Float h=0"}, true, {{"w", "Float"}, {"h", "Float"}}},
    {"TexPoint", {"Float u=0", "Float v=0"}, true, {{"u", "Float"}, {"v", "Float"}}},
    {"TexBox",
     {"Float u=0", "Float v=0", "Float w=0", "Float h=0"},
     true,
     {{"u", "Float"}, {"v", "Float"}, {"w", "Float"}, {"h", "Float"}}},
    {"NRV_TEXPARAM",
     {"Float Angle=0", "Float ScaleX=1.0", "Float ScaleY=1.0", "Int Alpha=255", "Int Color=0xffffff",
      "Bool ReverseX=false", "Bool ReverseY=false"},
     true,
     {{"Angle", "Float"},
      {"ScaleX", "Float"},
      {"ScaleY", "Float"},
      {"Alpha", "Int"},
      {"Color", "Int"},
      {"ReverseX", "Bool"},
      {"ReverseY", "Bool"}}},
    {"NRV_CHARDATA", {}, true, {{"Area", "TexBox"}, {"CenterX", "Float"}, {"CenterY", "Float"}}},
    {"NRV_ANIMDATA", {}, true, {{"Start", "Int"}, {"FrameNumber", "Int"}, {"Wait", "Int"}, {"Loop", "Int"}}},
    {"Font", {}, false, {}},
};

// hasBase means exactly one base, which must be lib's CBase; otherwise the class must have no
// bases at all.
struct ClassRow {
  const char* name;
  bool hasBase;  // CBase
  std::vector<FunctionRow> methods;
  // Names of methods in this row whose receiver class is "Any" rather than the class itself.
  std::vector<const char*> classFunctions;  // take no receiver
};

// The Alpha and Color defaults shared by the Draw methods, given in the same order everywhere they
// appear.
const char* const kDrawColour[] = {"Int Alpha=255", "Int Color=0xffffff"};

const std::vector<ClassRow>& ClassTable() {
  // Built on the first call and then shared by the parameterized class test and the coverage test;
  // its order must match kClassNames.
  static const std::vector<ClassRow> table = {
      {"CNorvi", false, {}, {}},
      {"CBase", false, {}, {}},
      {"CWindow",
       true,
       {{"GetClientWidth", {}},
        {"GetClientHeight", {}},
        {"SetClientSize", {"Int", "Int"}},
        {"SetWindowName", {"String"}},
        {"SetWindowMode", {"Bool"}},
        {"SetWindowIconType", {"Int"}},
        {"SetDesktopCompositionMode", {"Int"}}},
       {}},
      {"CGraphic",
       true,
       {{"ClearScreen", {}},
        {"SetViewport", {"Int", "Int", "Int", "Int"}},
        {"SetSkippingFrame", {"Bool"}},
        {"GetColorMode", {}},
        {"SetColorMode", {"Int"}},
        {"GetBackBufferWidth", {}},
        {"GetBackBufferHeight", {}},
        {"SetBackBufferSize", {"Int", "Int"}},
        {"SetRenderingTarget", {"Int"}},
        {"SetFilterType", {"Int"}},
        {"SetBlendType", {"Int Type=0"}},
        {"GetVSYNCMode", {}},
        {"SetVSYNCMode", {"Int"}},
        {"SetVSYNCAutoSelection", {"Bool"}},
        {"GetFPS", {}},
        {"DrawTexture", {"Point2D", "Int", "Int", "NRV_TEXPARAM"}},
        {"DrawTexture2", {"Point2D", "Int", "TexBox", "NRV_TEXPARAM"}},
        {"DrawTexture3", {"Point2D", "Int", "Box2D", "NRV_TEXPARAM"}},
        {"DrawPoint", {"Point2D", kDrawColour[0], kDrawColour[1]}},
        {"DrawLine", {"Line2D", kDrawColour[0], kDrawColour[1]}},
        {"DrawTriangle", {"Triangle2D", kDrawColour[0], kDrawColour[1], "Bool Filled=true"}},
        {"DrawBox", {"Box2D", kDrawColour[0], kDrawColour[1], "Bool Filled=true"}},
        {"DrawCircle", {"Circle", kDrawColour[0], kDrawColour[1], "Bool Filled=true", "Int Side=30"}},
        {"DrawOval",
         {"Oval", "Float Angle=0", kDrawColour[0], kDrawColour[1], "Bool Filled=true", "Int Side=30"}},
        {"SaveScreenShot", {"Int SurfaceHandle=-1", "Int CharaHandle=0", "Int Format=0"}}},
       {}},
      {"CAudio",
       true,
       {{"SetVolume", {"Float"}},
        {"SetWaveVolume", {"Float"}},
        {"SetOggVolume", {"Float"}},
        {"PlayWave", {"Int", "Float Pan=0"}},
        {"StopWave", {"Int"}},
        {"StopAllWave", {}},
        {"PlayOgg", {"Int"}},
        {"StopOgg", {"Int"}},
        {"StopAllOgg", {}},
        {"PauseOgg", {"Int"}},
        {"ResumeOgg", {"Int"}}},
       {}},
      {"CInput",
       true,
       {{"GetKey", {"Int"}},
        {"GetPushedKey", {}},
        {"GetPushedButton", {"Int TargetJoypad=0"}},
        {"GetCursorX", {}},
        {"GetCursorY", {}},
        {"GetWheel", {}},
        {"SetVirtualKey",
         {"Int", "Int KeyCode=-1", "Int JoypadCode=-1", "Int TargetJoypad=0", "Bool UsedByReplay=true"}},
        {"RemoveVirtualKey", {"Int"}},
        {"SetKeyState", {"Int", "Int"}},
        {"SetJoypadAxisPlay", {"Int"}},
        {"GetKeyName", {"Int"}},
        {"SetCursorPosition", {"Int", "Int"}},
        {"SetCursorClipping", {"Int", "Int", "Int", "Int"}},
        {"ReleaseCursorClipping", {}},
        {"PauseKey", {}},
        {"ResumeKey", {}},
        {"StartRecordingReplay", {}},
        {"StopRecordingReplay", {}},
        {"PauseRecordingReplay", {}},
        {"ResumeRecordingReplay", {}},
        {"PlayReplay", {}},
        {"StopReplay", {}},
        {"PauseReplay", {}},
        {"ResumeReplay", {}},
        {"SaveReplay", {"String"}},
        {"LoadReplay", {"String"}}},
       {"SetCursorClipping", "ReleaseCursorClipping"}},
      {"CTexture",
       true,
       {{"LoadTexture", {"Int", "String"}},
        {"CreateTextureFromString",
         {"Int", "String", "Int Size=24", "String Font=\"ＭＳ ゴシック\"", "Int Color=0xffffff"}},
        {"CreateStringTexture", {"Int", "Font", "String", "Int Color=0xffffff", "Bool Split=false"}},
        {"CreateWritableTexture", {"Int", "Int", "Int"}},
        {"ReleaseTexture", {"Int"}},
        {"ReleaseAllTexture", {}},
        {"SetCharacterData", {"Int", "Int", "Int", "Int", "Int", "Int", "Int NumX=1", "Int NumY=1"}},
        {"SetCharacterCenter", {"Int", "Int", "Float", "Float", "Int Num=1"}},
        {"GetCharacterData", {"Int", "Int"}},
        {"SetAnimationData", {"Int", "Int", "Int", "Int", "Int", "Int"}},
        {"GetAnimationData", {"Int", "Int"}},
        {"AnimateCharacter", {"Int", "Int", "Int"}},
        {"GetUV", {"Int", "Point2D", "TexPoint"}}},
       {}},
      {"CSound",
       true,
       {{"LoadWave", {"Int", "String"}},
        {"ReleaseWave", {"Int"}},
        {"ReleaseAllWave", {}},
        {"LoadOgg", {"Int", "String", "Float LoopPoint=-1"}},
        {"ReleaseOgg", {"Int"}},
        {"ReleaseAllOgg", {}}},
       {}},
      {"CArchive", true, {{"LoadArchive", {"String"}}}, {}},
      {"CScene",
       true,
       {{"SetScene", {"Int", "Any"}},
        {"ReleaseScene", {"Int"}},
        {"ReleaseAllScene", {}},
        {"GetScene", {"Int"}},
        {"SetTargetScene", {"Int"}}},
       {}},
  };
  return table;
}

// ---- the walk

class Registration : public ScriptFixture {
 protected:
  // Looks only at lib's own members and gives undefined when the name is missing, so LibClass then
  // returns null.
  xtal::Value LibValue(const char* name) {
    xtal::Member* m = cx().find_own(cx().lib, cx().intern(name));
    return m ? m->value : xtal::Value::undefined();
  }
  xtal::ClassObj* LibClass(const char* name) {
    xtal::Value v = LibValue(name);
    return xtal::is_kind(v, xtal::Kind::Class) ? xtal::as<xtal::ClassObj>(v) : nullptr;
  }
  // Runs a host class's bodies, as its first member lookup would.
  void Bind(xtal::ClassObj* c) { cx().find_member(c, cx().intern("\x01(not a member)")); }
  // Names come in the order they are stored in c->members, which the tests compare as an ordered
  // list.
  std::vector<std::string> MemberNames(xtal::ClassObj* c) {
    std::vector<std::string> names;
    for (const xtal::Member* m : *c->members) names.emplace_back(m->name->view());
    return names;
  }
  // Parameters, required count and the class of `this` of one function.
  void CheckFunction(xtal::Value v, const FunctionRow& row, const std::string& self) {
    SCOPED_TRACE(row.name);
    const xtal::NativeFun* f = AsNative(v);
    ASSERT_NE(f, nullptr) << "not a native function";
    ASSERT_NE(f->info, nullptr);
    EXPECT_EQ(std::string(f->name->view()), row.name);
    EXPECT_EQ(Registered(f), Expected(row.params));
    // The required count must equal the number of leading parameters without a default, as
    // RequiredCount counts them.
    EXPECT_EQ(f->required, RequiredCount(row.params));
    // Global functions and class functions expect "Any" as the receiver class; methods expect
    // their own class.
    EXPECT_EQ(SymbolName(f->info->classes[0]), self);
  }
};

// The expected list is exactly: the lib members of a bare xtal::Environment, built between
// Shutdown and Start, then DEBUG_MODE, the records, the global functions, the classes and the
// singleton objects.
TEST_F(Registration, LibHoldsEveryNameInDefinitionOrder) {
  // Xtal's own members of `lib` come first: those of an environment
  // without the engine's registration.
  script::DefaultXtalHost().Shutdown();
  std::vector<std::string> expected;
  {
    // Destroyed at the end of this block, before Start makes the engine's environment again.
    xtal::Environment bare;
    expected = MemberNames(bare.context().lib);
  }
  script::DefaultXtalHost().Start();
  expected.push_back("DEBUG_MODE");
  for (const char* n : kRecordNames) expected.push_back(n);
  for (const FunctionRow& f : kGlobalFunctions) expected.push_back(f.name);
  for (const char* n : kClassNames) expected.push_back(n);
  for (const char* n : kObjectNames) expected.push_back(n);
  EXPECT_EQ(MemberNames(cx().lib), expected);
  // DEBUG_MODE must hold the true value itself, compared bit for bit with the tag.
  EXPECT_EQ(LibValue("DEBUG_MODE").bits, xtal::kTagTrue);
}

TEST_F(Registration, GlobalFunctions) {
  for (const FunctionRow& row : kGlobalFunctions) CheckFunction(LibValue(row.name), row, "Any");
  // Functions of one signature share one parameter record; their names
  // and defaults are each their own.
  const char* const groups[][4] = {{"Sin", "Cos", "ConvertToRadian", "ConvertToDegree"},
                                   {"GetAlpha", "GetRed", "GetGreen", "GetBlue"},
                                   {"GetVectorAngle2", "GetLineLength", nullptr, nullptr},
                                   {"SetRandomSeed2", "RequestOAuth", "Exit", nullptr}};
  // nullptr pads the shorter groups to four and is skipped; every named function must point at the
  // same parameter record as the group's first.
  for (const auto& group : groups) {
    SCOPED_TRACE(group[0]);
    for (const char* name : group)
      if (name) {
        EXPECT_EQ(AsNative(LibValue(name))->info, AsNative(LibValue(group[0]))->info) << name;
      }
  }
  // Rand and GetAlpha both take one Int, yet their records must differ, so an identical parameter
  // list alone does not make two functions share a record.
  EXPECT_NE(AsNative(LibValue("Rand"))->info, AsNative(LibValue("GetAlpha"))->info);
}

TEST_F(Registration, RecordConstructorsAndFields) {
  for (const RecordRow& row : kRecords) {
    SCOPED_TRACE(row.name);
    xtal::ClassObj* c = LibClass(row.name);
    ASSERT_NE(c, nullptr);
    // Must come before reading ctor or members, since a host class's bodies run only on its first
    // member lookup.
    Bind(c);
    if (!row.hasConstructor) {
      EXPECT_EQ(AsNative(c->ctor), nullptr);
    } else {
      const xtal::NativeFun* ctor = AsNative(c->ctor);
      ASSERT_NE(ctor, nullptr);
      EXPECT_EQ(Registered(ctor), Expected(row.constructor));
      // No record constructor requires anything: every constructor parameter in the table has a
      // default, or there are none at all.
      EXPECT_EQ(ctor->required, 0u);
      EXPECT_EQ(SymbolName(ctor->info->classes[0]), "Any");
    }
    std::vector<std::string> members;
    for (const auto& [field, kind] : row.fields) {
      members.push_back(field);
      members.push_back(std::string("set_") + field);
    }
    // For Point2D this is x, set_x, y, set_y; that alternation is what lets the getter and setter
    // of field i be read at 2*i and 2*i + 1.
    ASSERT_EQ(MemberNames(c), members);
    for (size_t i = 0; i < row.fields.size(); ++i) {
      const auto& [field, kind] = row.fields[i];
      SCOPED_TRACE(field);
      const xtal::NativeFun* get = AsNative((*c->members)[2 * i]->value);
      const xtal::NativeFun* set = AsNative((*c->members)[2 * i + 1]->value);
      ASSERT_TRUE(get && set && get->info && set->info);
      EXPECT_EQ(Registered(get), std::vector<std::string>{});
      // A setter takes one parameter of the field's kind with no name or default, so it renders as
      // the bare kind, for example "TexBox" for Area.
      EXPECT_EQ(Registered(set), std::vector<std::string>{kind});
      EXPECT_EQ(set->required, 1u);
      EXPECT_EQ(SymbolName(get->info->classes[0]), row.name);
      EXPECT_EQ(SymbolName(set->info->classes[0]), row.name);
      // Fields of one class in one record share their accessors' records.
      const xtal::NativeFun* first = AsNative((*c->members)[0]->value);
      // Only fields of the same kind as the first field are compared: in NRV_TEXPARAM, Alpha (Int)
      // is skipped because Angle is a Float.
      if (std::string(kind) == row.fields[0].second) {
        EXPECT_EQ(get->info, first->info);
      }
    }
  }
}

// Each singleton must be a native reference whose class is the matching entry of kObjectClasses
// and whose object pointer is set.
TEST_F(Registration, SingletonObjectsAreReferencesOfTheirClasses) {
  for (size_t i = 0; i < std::size(kObjectNames); ++i) {
    SCOPED_TRACE(kObjectNames[i]);
    xtal::Value v = LibValue(kObjectNames[i]);
    ASSERT_TRUE(xtal::is_kind(v, xtal::Kind::NativeRef));
    EXPECT_EQ(cx().class_of(v), LibClass(kObjectClasses[i]));
    EXPECT_NE(xtal::object_of(v), nullptr);
  }
}

// The parameter is an index into both ClassTable and kClassNames.
class ClassRegistration : public Registration, public ::testing::WithParamInterface<size_t> {};

TEST_P(ClassRegistration, MethodsInTheirOrderWithTheirParameters) {
  const ClassRow& row = ClassTable()[GetParam()];
  xtal::ClassObj* c = LibClass(row.name);
  ASSERT_NE(c, nullptr);
  Bind(c);
  EXPECT_EQ(std::string(c->name->view()), row.name);
  const xtal::NativeFun* ctor = AsNative(c->ctor);
  ASSERT_NE(ctor, nullptr);
  // Every engine class has a native constructor with no parameters.
  EXPECT_EQ(Registered(ctor), std::vector<std::string>{});
  if (row.hasBase) {
    ASSERT_EQ(c->bases->size(), 1u);
    EXPECT_EQ(c->bases->front(), LibClass("CBase"));
  } else {
    EXPECT_TRUE(c->bases->empty());
  }
  std::vector<std::string> expected;
  for (const FunctionRow& m : row.methods) expected.push_back(m.name);
  // Only the class's own members are listed, not its base's, and they must be exactly the table's
  // methods in the table's order.
  ASSERT_EQ(MemberNames(c), expected);
  for (size_t i = 0; i < row.methods.size(); ++i) {
    const FunctionRow& m = row.methods[i];
    bool classFunction = false;
    // A method counts as a class function if its name appears in row.classFunctions.
    for (const char* n : row.classFunctions) classFunction = classFunction || std::string(n) == m.name;
    CheckFunction((*c->members)[i]->value, m, classFunction ? "Any" : row.name);
  }
}

// One test instance per class index, named after the class, for example
// EngineClasses/ClassRegistration.MethodsInTheirOrderWithTheirParameters/CWindow.
INSTANTIATE_TEST_SUITE_P(EngineClasses, ClassRegistration, ::testing::Range<size_t>(0, std::size(kClassNames)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(kClassNames[info.param]);
                         });

TEST_F(Registration, TheClassTableCoversEveryClassInLibOrder) {
  ASSERT_EQ(ClassTable().size(), std::size(kClassNames));
  size_t methods = 0, classFunctions = 0;
  for (size_t i = 0; i < ClassTable().size(); ++i) {
    EXPECT_STREQ(ClassTable()[i].name, kClassNames[i]);
    // Assumes every class function also appears in methods; the totals then come to 94 listed
    // methods, of which 92 take a receiver.
    methods += ClassTable()[i].methods.size() - ClassTable()[i].classFunctions.size();
    classFunctions += ClassTable()[i].classFunctions.size();
  }
  // Fixed totals, so adding or dropping a row anywhere in the class table without updating these
  // counts fails here.
  EXPECT_EQ(methods, 92u);
  EXPECT_EQ(classFunctions, 2u);
}

}  // namespace
