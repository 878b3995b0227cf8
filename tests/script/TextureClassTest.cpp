// "CTexture" as scripts see it without a device: its thirteen methods with
// their parameters, the references into slot tables (the engine's, and a
// script-made manager's, which they keep alive), argument checks, and
// fonts collected with their handles.
#include <vector>

#include "ScriptFixture.h"
#include "graphics/Font.h"
#include "graphics/TextureManager.h"

namespace {

using scripttest::ScriptFixture;
namespace pf = platform::font;

// Fixture for scripts calling "CTexture" with no device; its helpers read the native object behind
// a script value so that tests can compare it with the addresses of the engine's own slot records.
class TextureClass : public ScriptFixture {
 protected:
  TextureManager& engine() { return *Norvi::GetTextureManager(); }
  // The pointer a script value wraps; address equality with a slot's record shows the script holds
  // a reference into the table rather than a copy.
  static void* Object(xtal::Value v) { return xtal::object_of(v); }
  // "font": a font of the face, made by the script.
  void DefineFont(const std::string& faceUtf8, int height) {
    // The face is pasted into the source between quotes, so it must not itself contain a quote.
    Run("global::font: CreateFont(\"" + faceUtf8 + "\", " + std::to_string(height) + ");");
    ASSERT_EQ(TakeError(), "");
    ASSERT_NE(Object(Eval("font")), nullptr);
  }
  // Prefers the script-visible name, so table kinds such as "Int" or "Float" compare against what
  // scripts see, not the native class name.
  std::string KindOf(const xtal::ClassSymbol* s) { return s->script_name ? s->script_name : s->name; }
  int Count(const std::string& text, const std::string& part) {
    int n = 0;
    // The search restarts one past each hit, so overlapping matches count: "aa" in "aaa" gives 2.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

// A parameter with null name and value is required; for a defaulted one, value is the default's
// text as the script prints it.
struct Param {
  const char* kind;
  const char* name = nullptr;  // only defaulted parameters have one
  const char* value = nullptr;
};
struct Method {
  const char* name;
  std::vector<Param> params;
};

TEST_F(TextureClass, ThirteenMethodsInOrderWithTheirParametersNamesAndDefaults) {
  const Param I{"Int"};
  const std::vector<Method> table = {
      {"LoadTexture", {I, {"String"}}},
      {"CreateTextureFromString",
       {I, {"String"}, {"Int", "Size", "24"}, {"String", "Font", "ＭＳ ゴシック"}, {"Int", "Color", "16777215"}}},
      {"CreateStringTexture", {I, {"Font"}, {"String"}, {"Int", "Color", "16777215"}, {"Bool", "Split", "false"}}},
      {"CreateWritableTexture", {I, I, I}},
      {"ReleaseTexture", {I}},
      {"ReleaseAllTexture", {}},
      {"SetCharacterData", {I, I, I, I, I, I, {"Int", "NumX", "1"}, {"Int", "NumY", "1"}}},
      {"SetCharacterCenter", {I, I, {"Float"}, {"Float"}, {"Int", "Num", "1"}}},
      {"GetCharacterData", {I, I}},
      {"SetAnimationData", {I, I, I, I, I, I}},
      {"GetAnimationData", {I, I}},
      {"AnimateCharacter", {I, I, I}},
      {"GetUV", {I, {"Point2D"}, {"TexPoint"}}},
  };
  // The class is looked up in the library, the same object scripts reach as "CTexture".
  const xtal::Value cls = env().member(env().lib(), "CTexture");
  ASSERT_TRUE(xtal::is_kind(cls, xtal::Kind::Class));
  for (const Method& m : table) {
    SCOPED_TRACE(m.name);
    const xtal::Value f = env().member(cls, m.name);
    ASSERT_TRUE(xtal::is_kind(f, xtal::Kind::Native));
    const auto* nf = static_cast<const xtal::NativeFun*>(f.o());
    ASSERT_NE(nf->info, nullptr);
    // classes[0] is the receiver and classes[i + 1] the i-th parameter, so classes has param_count
    // + 1 entries.
    ASSERT_EQ(nf->info->param_count, m.params.size());
    EXPECT_EQ(KindOf(nf->info->classes[0]), "CTexture");
    for (std::size_t i = 0; i < m.params.size(); ++i) {
      SCOPED_TRACE(i + 1);
      const Param& p = m.params[i];
      // Each entry pairs the parameter's name with its default; both are absent for a required
      // parameter.
      const auto& [name, value] = (*nf->params)[i];
      EXPECT_EQ(KindOf(nf->info->classes[i + 1]), p.kind);
      EXPECT_EQ(name ? std::string(name->view()) : "", p.name ? p.name : "");
      // Defaults compare as text, so Color's 0xffffff appears as "16777215".
      EXPECT_EQ(value.is_undefined() ? "" : Text(value), p.value ? p.value : "");
    }
  }
  // Nothing else, in this order.
  std::vector<std::string> names;
  // Members come out in registration order; comparing whole vectors requires exactly these
  // thirteen, in this order.
  for (const xtal::Member* member : *static_cast<xtal::ClassObj*>(cls.o())->members)
    names.emplace_back(member->name->view());
  std::vector<std::string> expected;
  for (const Method& m : table) expected.push_back(m.name);
  EXPECT_EQ(names, expected);
}

TEST_F(TextureClass, NamedArgumentsAndDefaultsReachTheEngine) {
  // NumY 2 with NumX 1 marks characters 0 and 1; the second call keeps the defaults, marking only
  // 5; Num 2 centres characters 10 and 11 and leaves 12 alone.
  Run("Texture.SetCharacterData(0, 0, 0, 0, 8, 8, NumY: 2);"
      "Texture.SetCharacterData(1, 5, 0, 0, 8, 8);"
      "Texture.SetCharacterCenter(2, 10, 3, 4.5, Num: 2);"
      "Texture.SetCharacterCenter(3, 20, 1, 2);");
  ASSERT_EQ(TakeError(), "");
  const NRV_TEXTUREDATA* slots = engine().GetSlot(0);
  EXPECT_TRUE(slots[0].Characters[0].Used);
  EXPECT_TRUE(slots[0].Characters[1].Used);  // NumX 1, NumY 2: a column of two
  EXPECT_FALSE(slots[0].Characters[2].Used);
  EXPECT_TRUE(slots[1].Characters[5].Used);
  EXPECT_FALSE(slots[1].Characters[6].Used);
  EXPECT_EQ(slots[2].Characters[10].CenterX, 3.0);
  EXPECT_EQ(slots[2].Characters[11].CenterY, 4.5);
  EXPECT_EQ(slots[2].Characters[12].CenterX, 0.0);
  EXPECT_EQ(slots[3].Characters[20].CenterY, 2.0);
  EXPECT_EQ(slots[3].Characters[21].CenterY, 0.0);
}

TEST_F(TextureClass, RecordsAreReferencesIntoTheEnginesTables) {
  const NRV_TEXTUREDATA& slot = *engine().GetSlot(5);
  // The record scripts get is the slot's element itself, so writes through it land in the engine's
  // table.
  EXPECT_EQ(Object(Eval("Texture.GetCharacterData(5, 7)")), &slot.Characters[7]);
  EXPECT_EQ(Object(Eval("Texture.GetCharacterData(5, 7).Area")), &slot.Characters[7].Area);
  EXPECT_EQ(Object(Eval("Texture.GetAnimationData(5, 63)")), &slot.Animations[63]);
  // A change of Start through the reference is the next frame's start.
  Run("Texture.SetAnimationData(5, 1, 10, 4, 5, 2);"
      "global::a: Texture.GetAnimationData(5, 1);");
  // With Start 10, frame 5 gives 11; after Start becomes 20 it gives 21, so the offset stays 1 and
  // only the reference's write moved the result.
  EXPECT_EQ(EvalText("Texture.AnimateCharacter(5, 1, 5)"), "11");
  Run("a.set_Start(20); Texture.GetCharacterData(5, 7).set_CenterX(2.5);");
  EXPECT_EQ(EvalText("Texture.AnimateCharacter(5, 1, 5)"), "21");
  EXPECT_EQ(slot.Characters[7].CenterX, 2.5);
  EXPECT_EQ(TakeError(), "");
}

TEST_F(TextureClass, NumbersOutsideTheTablesGiveRecordsOutsideThem) {
  // Bounds of the 128 slots' bytes; a record outside [first, end) lies in no slot.
  const auto* first = reinterpret_cast<const char*>(engine().GetSlot(0));
  const auto* end = reinterpret_cast<const char*>(engine().GetSlot(127) + 1);
  // Each index is one past an end of its table: characters 0..127, animations 0..63, slots 0..127.
  for (const char* call : {"GetCharacterData(128, 0)", "GetCharacterData(0, 128)", "GetCharacterData(-1, 0)",
                           "GetCharacterData(0, -1)", "GetAnimationData(0, 64)", "GetAnimationData(128, 0)"}) {
    SCOPED_TRACE(call);
    const auto* at = static_cast<const char*>(Object(Eval(std::string("Texture.") + call)));
    ASSERT_NE(at, nullptr);
    EXPECT_TRUE(at < first || at >= end);
  }
  // Written, they change no slot; GetUV of a slot outside writes nothing.
  Run("Texture.GetCharacterData(0, 128).set_CenterX(9); Texture.GetAnimationData(200, 0).set_Start(9);"
      "global::uv: TexPoint(7, 8); Texture.GetUV(128, Point2D(1, 1), uv);");
  EXPECT_EQ(TakeError(), "");
  // The TexPoint passed keeps 7 and 8 when the slot is out of range.
  EXPECT_EQ(EvalText("[uv.u, uv.v]"), "[7, 8]");
  // The last character of slot 0 and the first of slot 1 keep CenterX 0 after the out-of-range
  // writes.
  EXPECT_EQ(engine().GetSlot(0)->Characters[127].CenterX, 0.0);
  EXPECT_EQ(engine().GetSlot(1)->Characters[0].CenterX, 0.0);
}

TEST_F(TextureClass, ExtremeGridsAndRunsStayInsideTheTablesWithoutOverflow) {
  // Slot 0 starts at -2147483647 with rows 2147483647 wide: row two begins at -2147483647 +
  // 2147483647 = 0. Slot 1 starts past 127, so it marks nothing; slot 2's 3x3 grid from 126 marks
  // only 126 and 127.
  Run("Texture.SetCharacterData(0, -2147483647, 0, 0, 1, 1, 2147483647, 2);"  // the second row is 0..127
      "Texture.SetCharacterData(1, 2147483647, 0, 0, 1, 1, 2147483647, 2147483647);"
      "Texture.SetCharacterData(2, 126, 2147483647, 2147483647, 2147483647, 2147483647, 3, 3);"
      "Texture.SetCharacterCenter(3, 2147483600, 1, 1, 2147483647);"
      "Texture.SetCharacterCenter(3, -5, 5, 6, 2147483647);"
      "Texture.SetAnimationData(4, 0, 2147483647, 2, 1, 0);");
  ASSERT_EQ(TakeError(), "");
  const NRV_TEXTUREDATA* slots = engine().GetSlot(0);
  for (int c : {0, 127}) EXPECT_TRUE(slots[0].Characters[c].Used) << c;
  for (int c = 0; c < 128; ++c) EXPECT_FALSE(slots[1].Characters[c].Used) << c;
  EXPECT_FALSE(slots[2].Characters[125].Used);
  EXPECT_TRUE(slots[2].Characters[126].Used);
  EXPECT_TRUE(slots[2].Characters[127].Used);
  // The first call starts beyond 127 and centres nothing; the second, from -5 with Num 2147483647,
  // covers all of 0..127 with 5 and 6.
  EXPECT_EQ(slots[3].Characters[0].CenterX, 5.0);
  EXPECT_EQ(slots[3].Characters[127].CenterY, 6.0);
  // The last character of an animation ending past the range wraps as a
  // 32-bit sum does.
  EXPECT_EQ(EvalText("[Texture.AnimateCharacter(4, 0, 0), Texture.AnimateCharacter(4, 0, 5)]"),
            "[2147483647, -2147483648]");
}

TEST_F(TextureClass, AScriptMadeManagersReferencesKeepItAlive) {
  Run("global::t: CTexture();");
  const auto* own = static_cast<TextureManager*>(Object(Eval("t")));
  ASSERT_NE(own, nullptr);
  ASSERT_NE(own, &engine());
  EXPECT_EQ(Object(Eval("t.GetCharacterData(3, 4)")), &own->GetSlot(3)->Characters[4]);
  EXPECT_EQ(Object(Eval("t.GetAnimationData(3, 4)")), &own->GetSlot(3)->Animations[4]);

  // Only a reference is left of each of three managers. (The collector
  // paces itself with allocation, so `t` may already go while this runs.)
  const std::string released = "[Texture]\r\nテクスチャデータを解放\r\n";
  // Counted beforehand, since `t` may already have been collected while the script was building.
  const int before = Count(Log(), released);
  Run("global::t: null;"
      "global::c: CTexture().GetCharacterData(1, 2);"
      "global::a: CTexture().GetAnimationData(1, 2);"
      "global::box: CTexture().GetCharacterData(0, 0).Area;");
  ASSERT_EQ(TakeError(), "");
  env().full_gc();
  // Only `t` goes: each of the three unnamed managers is kept alive by the record reference taken
  // from it.
  EXPECT_EQ(Count(Log(), released), before + 1) << "t goes";
  Run("c.set_CenterX(3); a.set_Start(4); box.set_w(0.5);");
  // The references are still writable, so their managers' tables exist.
  EXPECT_EQ(EvalText("[c.CenterX, a.Start, box.w]"), "[3, 4, 0.5]");
  // Dropped, each manager goes with its own lines.
  Run("global::c: null; global::a: null; global::box: null;");
  env().full_gc();
  // Four releases in all: `t` plus the three managers freed with their references.
  EXPECT_EQ(Count(Log(), released), before + 4);
  EXPECT_EQ(TakeError(), "");
}

TEST_F(TextureClass, RefusedCallsLeaveArgumentErrors) {
  DefineFont("ＭＳ ゴシック", 16);
  const struct {
    const char* statement;
    const char* code;
  } rows[] = {
      {"Texture.CreateStringTexture(0, \"font\", \"A\");", "XRE1001"},
      {"Texture.CreateStringTexture(0, font, 1);", "XRE1001"},
      {"Texture.CreateStringTexture(0, font, \"A\", Split: 1);", "XRE1001"},
      {"Texture.CreateStringTexture(0, null, \"A\");", "XRE1001"},
      {"Texture.GetUV(0, Point2D(), Point2D());", "XRE1001"},
      {"Texture.CreateTextureFromString(0, \"A\", 24.5);", "XRE1001"},
      {"Texture.SetCharacterCenter(0, 0, 1, 1, 2, 3);", "XRE1006"},
      {"Texture.GetCharacterData(0);", "XRE1006"},
      {"Texture.ReleaseAllTexture(1);", "XRE1007"},
      {"Texture.LoadTexture(0);", "XRE1006"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.statement);
    Run(r.statement);
    const std::string error = TakeError();
    // The error carries the code of the failed argument check; matching its position keeps the row
    // independent of the message's wording.
    EXPECT_NE(error.find(r.code), std::string::npos) << error;
  }
  // The engine's failure lines begin with "#", as the one checked in the next test; none means no
  // refused call reached the engine.
  EXPECT_EQ(Log().find("#"), std::string::npos) << "the engine never ran";
}

TEST_F(TextureClass, StringTexturesWithoutADeviceGiveZeroAndZero) {
  DefineFont("ＭＳ ゴシック", 16);
  // The call returns two values, bound here to w and h.
  EXPECT_EQ(EvalText("(fun(){ w, h: Texture.CreateStringTexture(0, font, \"AB\"); return [w, h]; })()"), "[0, 0]");
  EXPECT_EQ(TakeError(), "");
  EXPECT_EQ(engine().GetTexture(0), nullptr);
  // Without a device the engine logs the failure, yet no script error is left pending.
  EXPECT_NE(Log().find("#テクスチャデータの作成に失敗("), std::string::npos);
}

TEST_F(TextureClass, ACollectedFontDeletesItsFontAndContextSilently) {
  DefineFont("ＭＳ ゴシック", 24);
  const auto* font = static_cast<NrvFont::Font*>(Object(Eval("font")));
  const pf::HFONT handle = font->FontHandle;
  const pf::HDC dc = font->DeviceContext;
  // Selecting the handle into the context and reading a 24-pixel height shows both still refer to
  // the font the script made; the selection is undone afterwards.
  const auto usable = [&] {
    pf::SelectObject(dc, handle);
    pf::TEXTMETRICA tm{};
    const bool ok = pf::GetTextMetricsA(dc, &tm) && tm.tmHeight == 24;
    pf::SelectObject(dc, nullptr);
    return ok;
  };
  ASSERT_TRUE(usable());
  const std::string before = Log();
  env().full_gc();
  // The global `font` still refers to it, so a full collection keeps it.
  EXPECT_TRUE(usable()) << "still referred to";
  Run("global::font: null;");
  env().full_gc();
  EXPECT_FALSE(usable());
  // Deleting the font and its context writes nothing to the log.
  EXPECT_EQ(Log(), before);
}

}  // namespace
