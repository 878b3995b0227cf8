// The 128 texture slots that scripts address by handle: image files with
// an optional companion that gives their alpha, and writable textures that
// can be rendering targets. Image textures are managed by the device and
// survive a reset; writable ones are released and re-created around it.
// Each slot is cut into characters (rectangles that drawing and screenshots
// use) and carries animations (runs of consecutive characters).
//
// Threads: the game thread under the global critical section; the two
// reset halves run on the main thread inside a screen-mode change, under
// the same lock.
#pragma once

#include <array>
#include <string>
#include <utility>

#include "core/Base.h"
#include "platform/font/Font.h"
#include "script/util/Geometry.h"
#include "xtal/vm/held_memory.h"

namespace NrvFont {
class Font;
}  // namespace NrvFont

namespace plat::gfx {
class Surface;
class Texture;
}  // namespace plat::gfx

// One character: a rectangle in texture units and its anchor in pixels.
struct NRV_CHARDATA {
  bool Used = false;
  norvi::TexBox Area;
  double CenterX = 0, CenterY = 0;
};

// ORDER LOOP: values of Loop.
enum AnimationLoop { LoopOnceHoldLast = 0, LoopOnceBackToFirst = 1, LoopRepeat = 2, LoopPingPong = 3 };

// A run of FrameNumber characters from Start, Wait frames each.
struct NRV_ANIMDATA {
  bool Used = false;
  int Start = 0;
  int FrameNumber = 0;
  int Wait = 0;
  int Loop = 0;
};

struct NRV_TEXTUREDATA {
  static constexpr int kCharacterCount = 128;
  static constexpr int kAnimationCount = 64;

  plat::gfx::Texture* Texture = nullptr;  // null: the slot is free
  int Width = 0, Height = 0;  // the size characters are given in
  NRV_CHARDATA Characters[kCharacterCount];
  NRV_ANIMDATA Animations[kAnimationCount];
  plat::gfx::Surface* Surface = nullptr;  // level 0 of a writable texture
  bool Writable = false;  // kept while a reset has released the texture
};

class TextureManager : public Base {
 public:
  static constexpr int kSlotCount = 128;

  TextureManager();
  ~TextureManager();
  TextureManager(const TextureManager&) = delete;
  TextureManager& operator=(const TextureManager&) = delete;

  bool Initialize();
  static void Destroy(TextureManager* manager) { delete manager; }

  // Script methods of "CTexture". The file name is the engine's Shift-JIS
  // text, opened through the path mapper.
  void LoadTexture(int handle, const std::string& file);
  void LoadTextureData(int handle, const std::string& file) { LoadTextureFromFile(handle, file); }
  void LoadTextureFromFile(int handle, const std::string& file);
  void CreateWritableTexture(int handle, int width, int height);
  void ReleaseTexture(int handle);
  void ReleaseAllTexture();

  // Text drawn into a slot: the colour everywhere, the glyphs' grey levels
  // as its alpha, character 0 the whole texture. Texts are Shift-JIS.
  // CreateTextureFromString makes a font of `face` at `Size` for the call
  // (17 levels) and refuses a slot in use with the run-time error.
  void CreateTextureFromString(int handle, const std::string& text, int Size = 24,
                               // "ＭＳ ゴシック" in Shift-JIS
                               const std::string& Font = "\x82\x6c\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4e",
                               int Color = 0xffffff);
  void CreateGlyphTexture(int handle, const std::string& text, int size, const std::string& face, int colour);
  // Uses a font made by CreateFont (65 levels) and replaces whatever the
  // slot held. With Split, and at most 126 glyphs, glyph g is also
  // character g + 1, a cell one pixel narrower than its advance. The
  // texture's width and height, both 0 on failure.
  std::pair<int, int> CreateStringTexture(int handle, NrvFont::Font& font, const std::string& text,
                                          int Color = 0xffffff, bool Split = false);

  // Characters and animations. Numbers outside the tables change nothing;
  // the getters then give a scratch record.
  void SetCharacter(int texture, int character, int x, int y, int w, int h);
  void SetOneCharacterCenter(int texture, int character, double cx, double cy);
  void SetCharacterData(int texture, int first, int x, int y, int w, int h, int NumX = 1, int NumY = 1);
  void SetCharacterCenter(int texture, int first, double cx, double cy, int Num = 1);
  NRV_CHARDATA& GetCharacterData(int texture, int character);
  void SetAnimationData(int texture, int animation, int Start, int FrameNumber, int Wait, int Loop);
  NRV_ANIMDATA& GetAnimationData(int texture, int animation);
  int AnimateCharacter(int texture, int animation, int frame);
  void GetUV(int texture, const norvi::Point2D& pixels, norvi::TexPoint& uv);

  // The two halves around a device reset. Whichever manager they are
  // called on, they cover every live one in the order of creation (the
  // engine's first): a manager that a script made keeps its writable
  // textures in the same device's default pool, where they would make the
  // reset fail. Re-creation stops at the first failure.
  void ReleaseWritableTextures();
  bool RecreateWritableTextures();
  // The slot's render-target surface; null when the slot is not writable.
  plat::gfx::Surface* GetWritableSurface(int handle);
  // The slot's texture; null when the slot is free.
  plat::gfx::Texture* GetTexture(int handle);
  // Null outside 0..127.
  const NRV_TEXTUREDATA* GetSlot(int handle) const {
    return handle >= 0 && handle < kSlotCount ? &slots[handle] : nullptr;
  }

  // "Data/chr.png" -> "Data/chr_a.png"; a name without an extension gets
  // "_a" at its end. Shift-JIS aware: a trail byte 0x5C is no separator.
  static std::string CompanionName(const std::string& file);

  // What the slots' textures hold, told to the script environment that
  // owns this manager (none for the engine's own).
  xtal::HeldMemory heldMemory;

 private:
  NRV_CHARDATA* Character(int texture, int character);
  NRV_ANIMDATA* Animation(int texture, int animation);
  void ClearDefinitions(NRV_TEXTUREDATA& slot);
  // After a script call changed the slots' textures.
  void CountHeldMemory();
  void ReleaseOwnWritableTextures();
  bool RecreateOwnWritableTextures();

  std::array<NRV_TEXTUREDATA, kSlotCount> slots{};
  // What out-of-table numbers read and write: never a slot's own record.
  NRV_CHARDATA m_scratchCharacter;
  NRV_ANIMDATA m_scratchAnimation;

  // Working state of CreateGlyphTexture, null between calls.
  platform::font::HFONT FontHandle = nullptr;
  platform::font::HDC DeviceContext = nullptr;
  platform::font::TEXTMETRICA Metrics{};
};
