#include "core/Entry.h"

#include "core/Norvi.h"
#include "core/ThreadManager.h"
#include "core/Window.h"
#include "platform/clock.h"

int NorviMain() {
  Norvi::Initialize();

  // "Data/Init.xtal" runs before any window or device exists; what it sets
  // takes effect when they are created.
  Norvi::InitializeXtal();
  Norvi::LoadScript("Data/Init.xtal", false);
  Norvi::UninitializeXtal();

  Norvi::InitializeDevices();
  Norvi::Log("アプリケーションのバージョン： %s\n", Norvi::kApplicationVersion);

  ThreadManager* threads = Norvi::GetThreadManager();
  {
    // The game thread enters this lock first, so it never runs before its
    // slot is stored.
    platform::LockHolder hold(Norvi::GetCriticalSection());
    Norvi::SetGameThreadIndex(threads->CreateThread(&GameThreadProc, nullptr));
  }
  if (Norvi::GetGameThreadIndex() < 0) {
    // Without a game thread there is nothing to run: a start-up failure.
    Norvi::Log("#ゲームスレッドの作成に失敗しました\n");
    Norvi::ReportFatalError();
  }

  Window* window = Norvi::GetWindow();
  while (window->ProcessMessage()) {
    if (threads->IsFinished(Norvi::GetGameThreadIndex())) break;
    platform::Sleep(1);
  }

  Norvi::Release();
  return 0;
}
