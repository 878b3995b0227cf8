// "CTexture": texture slots, characters, animations and string textures.
#include <string>

#include "graphics/Font.h"
#include "graphics/TextureManager.h"
#include "platform/text.h"
#include "script/Binding.h"

namespace script::bind {
namespace {

using xtal::NativeFrame;
using xtal::Value;

// The engine takes its texts as std::string; scripts hand NUL-terminated
// Shift-JIS, which is all of a text the engine ever reads.
void LoadTexture(TextureManager& t, int32_t handle, const char* file) { t.LoadTexture(handle, file); }
// The text and the face pass straight through to the engine. The face's default comes from the
// Params call in BindTexture.
void CreateTextureFromString(TextureManager& t, int32_t handle, const char* text, int32_t size, const char* face,
                             int32_t color) {
  t.CreateTextureFromString(handle, text, size, face, color);
}

// "CreateStringTexture" gives the script the width and height itself.
void CreateStringTextureThunk(NativeFrame& f) {
  // Arguments are read by position, matching kCreateStringTextureClasses after its receiver entry:
  // args[0] is the handle, args[1] the font, args[2] the string, args[3] the colour and args[4]
  // the split flag.
  auto& textures = *static_cast<TextureManager*>(xtal::object_of(f.self));
  auto& font = *static_cast<NrvFont::Font*>(xtal::object_of(f.args[1]));
  // The split flag counts as true only when its bits equal kTagTrue, so any other value, including
  // a non-Bool, reads as false.
  const auto [width, height] =
      textures.CreateStringTexture(f.args[0].i(), font, static_cast<xtal::String*>(f.args[2].o())->data,
                                   f.args[3].i(), f.args[4].bits == xtal::kTagTrue);
  // The thunk returns two results, width then height, both as Ints.
  xtal::return_results(f, Int(width), Int(height));
}
// The first entry is the receiver's class, then one entry per script argument in order: Int
// handle, Font, String, Int colour and Bool split.
constexpr const xtal::ClassSymbol* kCreateStringTextureClasses[] = {
    &xtal::class_symbol_v<TextureManager>, &xtal::kSymInt,  &xtal::class_symbol_v<NrvFont::Font>,
    &xtal::kSymString,                     &xtal::kSymInt,  &xtal::kSymBool};
constexpr xtal::NativeParamInfo kCreateStringTexture{&CreateStringTextureThunk, kCreateStringTextureClasses, 1, 5,
                                                     0, 0};

// A reference into the receiver's own slot table; for a script-made
// manager it keeps that manager alive, so it can never dangle.
template <class R, R& (TextureManager::*Get)(int, int)> void RecordThunk(NativeFrame& f) {
  // Both getters return a reference into the manager, and the thunk wraps that same address.
  // Writing a field of the result therefore changes the manager's slot directly.
  R& record = (static_cast<TextureManager*>(xtal::object_of(f.self))->*Get)(f.args[0].i(), f.args[1].i());
  *f.result = xtal::new_reference(f.cx, xtal::class_symbol<R>(), &record, xtal::owner_of(f.self));
}
// This table is shared by both record getters: the receiver, then two Int arguments.
constexpr const xtal::ClassSymbol* kRecordClasses[] = {&xtal::class_symbol_v<TextureManager>, &xtal::kSymInt,
                                                       &xtal::kSymInt};
constexpr xtal::NativeParamInfo kGetCharacterData{
    &RecordThunk<NRV_CHARDATA, &TextureManager::GetCharacterData>, kRecordClasses, 1, 2, 0, 0};
constexpr xtal::NativeParamInfo kGetAnimationData{
    &RecordThunk<NRV_ANIMDATA, &TextureManager::GetAnimationData>, kRecordClasses, 1, 2, 0, 0};

// DefineRaw registers a function whose behaviour comes entirely from info, with no C++ function
// pointer. It returns the function so Params can add defaults.
xtal::NativeFun* DefineRaw(xtal::Context& cx, xtal::ClassObj* c, std::string_view name,
                           const xtal::NativeParamInfo& info) {
  return xtal::define_function(cx, c, name, nullptr, 0, &info);
}

void BindTexture(xtal::Context& cx, xtal::ClassObj* c) {
  using xtal::define_method;
  define_method(cx, c, "LoadTexture", &LoadTexture);
  // From index 3, Size, Font and Color are optional. The font default is converted from UTF-8 to
  // Shift-JIS once, here at binding time, and stored as an interned string.
  Params(cx, define_method(cx, c, "CreateTextureFromString", &CreateTextureFromString), 3,
         {{"Size", Int(24)}, {"Font", Str(cx, platform::ToSjisFromUtf8("ＭＳ ゴシック"))}, {"Color", Int(0xffffff)}});
  // Index 4 is the colour, the fourth argument, so only the handle, the font and the text are
  // required.
  Params(cx, DefineRaw(cx, c, "CreateStringTexture", kCreateStringTexture), 4,
         {{"Color", Int(0xffffff)}, {"Split", Bool(false)}});
  define_method(cx, c, "CreateWritableTexture", &TextureManager::CreateWritableTexture);
  define_method(cx, c, "ReleaseTexture", &TextureManager::ReleaseTexture);
  define_method(cx, c, "ReleaseAllTexture", &TextureManager::ReleaseAllTexture);
  // NumX and NumY are the seventh and eighth arguments, and both default to 1.
  Params(cx, define_method(cx, c, "SetCharacterData", &TextureManager::SetCharacterData), 7,
         {{"NumX", Int(1)}, {"NumY", Int(1)}});
  // Num, the fifth argument, defaults to 1.
  Params(cx, define_method(cx, c, "SetCharacterCenter", &TextureManager::SetCharacterCenter), 5, {{"Num", Int(1)}});
  // This goes through the raw thunk so the script gets a reference to the stored record rather
  // than a new record.
  DefineRaw(cx, c, "GetCharacterData", kGetCharacterData);
  define_method(cx, c, "SetAnimationData", &TextureManager::SetAnimationData);
  DefineRaw(cx, c, "GetAnimationData", kGetAnimationData);
  define_method(cx, c, "AnimateCharacter", &TextureManager::AnimateCharacter);
  define_method(cx, c, "GetUV", &TextureManager::GetUV);
}

}  // namespace

XTAL_SCRIPT_CLASS_NAMED(TextureManager, "TextureManager", "CTexture", PrebindEngineClass<TextureManager>, BindTexture);

// DefineEngineClasses calls this seventh, after CInput and before CSound.
void DefineTextureClass(xtal::Context& cx) { DefineClass<TextureManager>(cx, "CTexture"); }

}  // namespace script::bind
