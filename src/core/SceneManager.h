// 32 scene slots chosen by scripts, one of them current; the game thread
// calls the current scene's "Update" and "Draw" once per turn.
//
// Threads: game thread only (under the global critical section, except the
// release of all scenes at the end of the game thread); the destructor
// runs on the main thread at shutdown, after the game thread is gone.
#pragma once

#include <array>

#include "core/Base.h"
#include "script/Scene.h"

class SceneManager : public Base {
 public:
  static constexpr int kSlotCount = 32;

  SceneManager() = default;
  ~SceneManager();
  SceneManager(const SceneManager&) = delete;
  SceneManager& operator=(const SceneManager&) = delete;

  bool Initialize();
  static void Destroy(SceneManager* manager) { delete manager; }

  void SetScene(int handle, script::SceneValue scene);
  void ReleaseScene(int handle);
  void ReleaseAllScene();
  script::SceneValue GetScene(int handle) const;
  void SetTargetScene(int handle);
  int GetTargetScene() const { return m_current; }

  void Update();
  void Draw();

 private:
  static bool IsValid(int handle) { return handle >= 0 && handle < kSlotCount; }
  // Holds a scene (not null, false or undefined).
  bool IsFilled(int handle) const { return m_slots[handle] && !m_slots[handle]->IsEmpty(); }

  std::array<script::SceneValue, kSlotCount> m_slots;
  int m_current = -1;  // -1 until the first SetTargetScene
};
