#include "audio/Audio.h"

#include "core/Norvi.h"

Audio::~Audio() {
  Norvi::Log("[Audio]\n");
  Norvi::Log("DirectSoundを解放\n");
}

bool Audio::Initialize() {
  Norvi::Log("[Audio]\n");
  return true;
}
