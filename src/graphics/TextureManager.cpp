#include "graphics/TextureManager.h"

#include "core/Norvi.h"

TextureManager::~TextureManager() {
  Norvi::Log("[Texture]\n");
  Norvi::Log("テクスチャデータを解放\n");
}

bool TextureManager::Initialize() {
  Norvi::Log("[Texture]\n");
  return true;
}
