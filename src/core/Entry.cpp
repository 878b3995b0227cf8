#include "core/Entry.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "core/Norvi.h"
#include "core/ThreadManager.h"
#include "core/Window.h"
#include "platform/clock.h"
#include "platform/signals.h"

namespace {

// Who answers SIGINT, SIGTERM and SIGHUP: the watcher below during
// start-up, the message loop once it runs. The main thread and the watcher
// each claim the end of start-up; the one that does not get it leaves the
// close to the other.
enum Phase { kStartingUp, kClosingEarly, kLooping, kGivenUp };
std::atomic<int> g_phase{kStartingUp};

bool Claim(Phase next) {
  int expected = kStartingUp;
  return g_phase.compare_exchange_strong(expected, next);
}

// A signal during start-up ("Data/Init.xtal", the devices): the main thread
// sees it when its step returns and closes in order. A step that does not
// return (a script that loops for ever, a box left open) gets the bound a
// stuck game thread gets at shutdown, then the program closes from here,
// as it does when it gives that thread up.
void WatchStartUp() {
  platform::WaitForCloseSignal();
  const uint32_t start = platform::GetTime();
  while (g_phase.load() == kStartingUp && platform::GetTime() - start < ThreadManager::kReleaseWaitMs)
    platform::Sleep(10);
  if (Claim(kGivenUp)) Norvi::CloseAbandoningMainThread();
}

// The main thread after the watcher has given it up: the process is ending.
[[noreturn]] void WaitForTheEnd() {
  for (;;) platform::Sleep(1000);
}

// A close asked for while starting up: the usual shutdown, the devices
// that were not made included.
bool ClosedEarly() {
  if (!platform::CloseRequested()) return false;
  if (!Claim(kClosingEarly)) WaitForTheEnd();
  Norvi::Release();
  return true;
}

}  // namespace

int NorviMain() {
  platform::CatchCloseSignals();
  g_phase.store(kStartingUp);
  static std::once_flag watcher;
  std::call_once(watcher, [] { std::thread(WatchStartUp).detach(); });

  Norvi::Initialize();

  // "Data/Init.xtal" runs before any window or device exists; what it sets
  // takes effect when they are created.
  Norvi::InitializeXtal();
  Norvi::LoadScript("Data/Init.xtal", false);
  Norvi::UninitializeXtal();
  if (ClosedEarly()) return 0;

  Norvi::InitializeDevices();
  if (ClosedEarly()) return 0;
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

  // From here on the pump answers a signal.
  if (!Claim(kLooping)) WaitForTheEnd();
  Window* window = Norvi::GetWindow();
  while (window->ProcessMessage()) {
    if (threads->IsFinished(Norvi::GetGameThreadIndex())) break;
    platform::Sleep(1);
  }

  Norvi::Release();
  return 0;
}
