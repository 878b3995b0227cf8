// Texture slots. For now: initialisation and release with their log lines,
// and the calls the device's reset and the rendering target make on the
// writable textures (there are none yet).
#pragma once

#include "core/Base.h"

namespace plat::gfx {
class Surface;
class Texture;
}  // namespace plat::gfx

class TextureManager : public Base {
 public:
  TextureManager() = default;
  ~TextureManager();
  TextureManager(const TextureManager&) = delete;
  TextureManager& operator=(const TextureManager&) = delete;

  bool Initialize();
  static void Destroy(TextureManager* manager) { delete manager; }

  // The two halves around a device reset.
  void ReleaseWritableTextures() {}
  bool RecreateWritableTextures() { return true; }
  // The slot's render-target surface; null when the slot is not writable.
  plat::gfx::Surface* GetWritableSurface(int) { return nullptr; }
  // The slot's texture; null when the slot is empty.
  plat::gfx::Texture* GetTexture(int) { return nullptr; }
};
