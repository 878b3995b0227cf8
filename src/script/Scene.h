// A scene: any script object with "Update", "Draw" and "Release". The
// script layer wraps its objects in this interface; tests use C++ scenes.
// Called on the game thread only.
#pragma once

#include <memory>

namespace script {

class Scene {
 public:
  virtual ~Scene() = default;
  // Each call's result is dropped; a script error stays pending.
  virtual void Update() = 0;
  virtual void Draw() = 0;
  virtual void Release() = 0;
  // A value that counts as empty (false or undefined in the script
  // environment's sense) but is kept as it was given.
  virtual bool IsEmpty() const { return false; }
};

// A slot's value: null, or a scene that IsEmpty, is an empty slot. The
// slot's reference keeps the scene alive.
using SceneValue = std::shared_ptr<Scene>;

}  // namespace script
