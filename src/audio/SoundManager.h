// Wave and Ogg slots. For now: initialisation, the release of every Ogg
// slot that shutdown calls, and the release line.
#pragma once

#include "core/Base.h"

class SoundManager : public Base {
 public:
  SoundManager() = default;
  ~SoundManager();
  SoundManager(const SoundManager&) = delete;
  SoundManager& operator=(const SoundManager&) = delete;

  bool Initialize();
  static void Destroy(SoundManager* manager) { delete manager; }
  void ReleaseAllOgg();
};
