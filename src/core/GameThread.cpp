// The game thread: its start-up block, then turns of two lock periods each
// (the frame step, then the frame body) until its stop flag is set.
#include "core/Norvi.h"
#include "core/SceneManager.h"
#include "graphics/Graphic.h"
#include "input/Input.h"
#include "script/Host.h"

namespace {
constexpr int kF5KeyCode = 116;  // the Windows virtual-key code of F5
}

unsigned GameThreadProc(void*) {
  platform::RecursiveLock& lock = Norvi::GetCriticalSection();
  script::Host& host = script::GetHost();
  Input* input = Norvi::GetInput();
  SceneManager* scenes = Norvi::GetSceneManager();
  Graphic* graphic = Norvi::GetGraphic();

  // Waits until the main thread has stored this thread's slot.
  lock.Enter();
  Norvi::InitializeXtal();
  input->SetVirtualKey(Input::kReloadKeyHandle, kF5KeyCode, -1, 0, false);
  Norvi::LoadScript("Data/Init2.xtal", false);
  input->EndSystemPhase();
  Norvi::Log("ゲーム情報を取得しています...\n");
  if (!host.LoadGameList()) {
    Norvi::Log("ゲーム情報の取得に失敗\n");
    scenes->ReleaseAllScene();
    Norvi::ClearScriptList();
    Norvi::UninitializeXtal();
    lock.Leave();
    return 1;
  }
  Norvi::Log("ゲーム情報の取得に成功\n");
  host.StartLauncher();
  Norvi::Log("ターミナルの初期化に成功\n");
  lock.Leave();

  while (Norvi::UpdateFrame()) {
    platform::LockHolder hold(lock);
    // Reads the count the previous turn's input update left.
    if (input->GetKey(Input::kReloadKeyHandle) == 1) {
      Norvi::ReloadScripts();
      Norvi::Log("Xtal Reloaded\n");
      Norvi::LogPendingError();
    }
    host.ProcessGameStart();
    input->Update();
    scenes->Update();
    host.CollectStep();
    host.ProcessGameExit();
    if (graphic->BeginFrame()) {
      scenes->Draw();
      graphic->EndFrame();
    }
  }

  // Without the lock: the scenes' "Release" and the environment's end.
  scenes->ReleaseAllScene();
  Norvi::ClearScriptList();
  Norvi::UninitializeXtal();
  Norvi::Log("メインループを終了\n");
  return 1;
}
