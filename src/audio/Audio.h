// The sound device and its volumes. For now: initialisation and release
// with their log lines.
#pragma once

#include "core/Base.h"

class Audio : public Base {
 public:
  Audio() = default;
  ~Audio();
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;

  bool Initialize();
  static void Destroy(Audio* audio) { delete audio; }
};
