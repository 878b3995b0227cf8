#include "audio/SoundManager.h"

#include "core/Norvi.h"

SoundManager::~SoundManager() { Norvi::Log("[Sound]\n"); }

bool SoundManager::Initialize() { return true; }

void SoundManager::ReleaseAllOgg() {}
