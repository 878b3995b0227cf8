// "CTexture": texture slots, characters, animations and string textures.
#include "graphics/TextureManager.h"
#include "script/Binding.h"

namespace script::bind {
namespace {

void BindTexture(xtal::Context& cx, xtal::ClassObj* c) {
  (void)cx;
  (void)c;
}

}  // namespace

XTAL_SCRIPT_CLASS_NAMED(TextureManager, "TextureManager", "CTexture", PrebindEngineClass<TextureManager>, BindTexture);

void DefineTextureClass(xtal::Context& cx) { DefineClass<TextureManager>(cx, "CTexture"); }

}  // namespace script::bind
