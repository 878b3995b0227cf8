/*
 * Defines the nine shared component pointers, each null until Norvi stores the object it creates.
 */
#include "core/Base.h"

Window* Base::window = nullptr;
Graphic* Base::graphic = nullptr;
Audio* Base::audio = nullptr;
Input* Base::input = nullptr;
TextureManager* Base::textureManager = nullptr;
SoundManager* Base::soundManager = nullptr;
ThreadManager* Base::threadManager = nullptr;
ArchiveManager* Base::archiveManager = nullptr;
SceneManager* Base::sceneManager = nullptr;
