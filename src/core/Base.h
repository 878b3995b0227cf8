// Common base of the engine components. It holds no data of its own, only
// a second copy of the nine singleton pointers (owned by Norvi), through
// which the components reach one another.
#pragma once

class Window;
class Graphic;
class Audio;
class Input;
class TextureManager;
class SoundManager;
class ThreadManager;
class ArchiveManager;
class SceneManager;

class Base {
 public:
  // ORDER SINGLETONS: the order of creation in Norvi::Initialize.
  static Window* window;
  static Graphic* graphic;
  static Audio* audio;
  static Input* input;
  static TextureManager* textureManager;
  static SoundManager* soundManager;
  static ThreadManager* threadManager;
  static ArchiveManager* archiveManager;
  static SceneManager* sceneManager;
};
