#include "core/SceneManager.h"

#include "core/Norvi.h"
#include "script/Host.h"

SceneManager::~SceneManager() { ReleaseAllScene(); }

bool SceneManager::Initialize() {
  for (auto& slot : m_slots) slot.reset();
  return true;
}

void SceneManager::SetScene(int handle, script::SceneValue scene) {
  if (!IsValid(handle)) {
    // The table indexes by handle; one outside it is a misuse like any other.
    Norvi::Log("#シーンハンドルが範囲外です(Handle:%d)\n", handle);
    Norvi::ReportError();
    return;
  }
  if (IsFilled(handle)) {
    Norvi::Log("#シーンハンドルが重複しています(Handle:%d)\n", handle);
    Norvi::ReportError();
    return;
  }
  m_slots[handle] = std::move(scene);
}

void SceneManager::ReleaseScene(int handle) {
  if (!IsValid(handle) || !IsFilled(handle)) return;
  // Empty the slot only after "Release", but keep the object alive for it.
  script::SceneValue scene = m_slots[handle];
  scene->Release();
  m_slots[handle].reset();
  scene.reset();
  Norvi::LogPendingError();
}

void SceneManager::ReleaseAllScene() {
  for (int handle = 0; handle < kSlotCount; ++handle) ReleaseScene(handle);
}

script::SceneValue SceneManager::GetScene(int handle) const {
  return IsValid(handle) ? m_slots[handle] : nullptr;
}

void SceneManager::SetTargetScene(int handle) {
  if (!IsValid(handle)) {
    // Not made current: Update and Draw index the table with it.
    Norvi::Log("#存在しないシーンを使用しようとしました(Handle:%d)\n", handle);
    Norvi::ReportError();
    return;
  }
  if (!IsFilled(handle)) {
    Norvi::Log("#存在しないシーンを使用しようとしました(Handle:%d)\n", handle);
    Norvi::ReportError();
  }
  m_current = handle;
}

void SceneManager::Update() {
  if (m_current < 0) return;
  if (IsFilled(m_current)) {
    // Kept alive for the call: "Update" may release its own slot.
    script::SceneValue scene = m_slots[m_current];
    scene->Update();
  } else {
    Norvi::Log("SceneManagerにSceneが登録されていません。落ちます。\n");
    Norvi::Exit();
  }
}

void SceneManager::Draw() {
  if (m_current < 0) return;
  // Not tested: an empty value gets the call and its error like any other.
  if (script::SceneValue scene = m_slots[m_current])
    scene->Draw();
  else
    script::GetHost().RaiseCallOnEmpty("Draw");
}
