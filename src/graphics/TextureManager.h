// The 128 texture slots that scripts address by handle: image files with
// an optional companion that gives their alpha, and writable textures that
// can be rendering targets. Image textures are managed by the device and
// survive a reset; writable ones are released and re-created around it.
// Characters and animations of each slot come with their own part.
//
// Threads: the game thread under the global critical section; the two
// reset halves run on the main thread inside a screen-mode change, under
// the same lock.
#pragma once

#include <array>
#include <string>

#include "core/Base.h"

namespace plat::gfx {
class Surface;
class Texture;
}  // namespace plat::gfx

struct NRV_TEXTUREDATA {
  plat::gfx::Texture* Texture = nullptr;  // null: the slot is free
  int Width = 0, Height = 0;  // the size characters are given in
  plat::gfx::Surface* Surface = nullptr;  // level 0 of a writable texture
  bool Writable = false;  // kept while a reset has released the texture
};

class TextureManager : public Base {
 public:
  static constexpr int kSlotCount = 128;

  TextureManager() = default;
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

  // The two halves around a device reset.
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

 private:
  std::array<NRV_TEXTUREDATA, kSlotCount> slots{};
};
