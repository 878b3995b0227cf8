// Texture slots. For now: initialisation and release with their log lines.
#pragma once

#include "core/Base.h"

class TextureManager : public Base {
 public:
  TextureManager() = default;
  ~TextureManager();
  TextureManager(const TextureManager&) = delete;
  TextureManager& operator=(const TextureManager&) = delete;

  bool Initialize();
  static void Destroy(TextureManager* manager) { delete manager; }
};
