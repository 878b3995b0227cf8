#include "core/Norvi.h"

#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "audio/Audio.h"
#include "audio/SoundManager.h"
#include "core/ArchiveManager.h"
#include "core/Base.h"
#include "core/SceneManager.h"
#include "core/ThreadManager.h"
#include "core/Window.h"
#include "graphics/Graphic.h"
#include "graphics/TextureManager.h"
#include "input/Input.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "script/Host.h"
#include "script/util/Random.h"

Window* Norvi::s_window = nullptr;
Graphic* Norvi::s_graphic = nullptr;
Audio* Norvi::s_audio = nullptr;
Input* Norvi::s_input = nullptr;
TextureManager* Norvi::s_textureManager = nullptr;
SoundManager* Norvi::s_soundManager = nullptr;
ThreadManager* Norvi::s_threadManager = nullptr;
ArchiveManager* Norvi::s_archiveManager = nullptr;
SceneManager* Norvi::s_sceneManager = nullptr;

std::atomic<int> Norvi::s_gameThreadIndex{-1};
std::atomic<bool> Norvi::s_stopBeforeThread{false};
std::atomic<bool> Norvi::s_outOfMemoryReported{false};
platform::RecursiveLock Norvi::s_criticalSection;
std::atomic<bool> Norvi::s_logEnabled{false};
std::atomic<bool> Norvi::s_lockReady{false};
std::string Norvi::s_logPath;
std::vector<NRV_SCRIPTDATA> Norvi::s_scriptList;
bool Norvi::s_reloading = false;
uint32_t Norvi::s_frameCount = 0;
int Norvi::s_cursorShowMode = 1;
uint32_t Norvi::s_startTime = platform::GetTime();
uint32_t Norvi::s_randomSeed = Norvi::s_startTime;

namespace {

constexpr size_t kLogBufferSize = 2048;
// A compile that gives neither code nor an error is tried this often.
constexpr int kSilentCompileRetries = 3;
// So is a box that keeps giving an answer it has no button for.
constexpr int kUnexpectedAnswerRetries = 3;

// A log line, and shutdown, wait this long at most for the global critical
// section. A holder that keeps it longer (a script that never returns, a
// load blocked in the file system, a box left open) is taken to be stuck:
// later lines go on without the lock instead of waiting on it again, for
// as long as that same holding lasts.
constexpr uint32_t kLockWaitMs = ThreadManager::kReleaseWaitMs;
constexpr uint64_t kNoHolding = ~uint64_t(0);
std::atomic<uint64_t> g_stuckHolding{kNoHolding};
// Keeps each line whole in the file when it is written without the lock.
std::mutex g_logFileMutex;

const char kErrorBoxText[] = "エラーが発生しました。\n動作ログを参照してください。";
const char kErrorBoxCaption[] = "Error";
const char kCompileErrorCaption[] = "Xtalエラー";

void ShowErrorBox() {
  // With no box to show the error counts as answered OK.
  platform::ShowMessageBox(platform::ToSjisFromUtf8(kErrorBoxText), kErrorBoxCaption,
                           platform::MessageBoxButtons::Ok);
}

// The debug build says so when the compile-error box gives an answer it
// has no button for; the release build just compiles again.
void ReportUnexpectedAnswer([[maybe_unused]] platform::MessageBoxAnswer answer) {
#if NORVI_DEBUG
  std::fprintf(stderr, "Norvi::LoadScriptFromFile: unexpected answer %d from the compile-error box\n",
               int(answer));
  Norvi::Log("#[Norvi::LoadScriptFromFile] Xtalエラーの想定外の応答(%d)、もう一度コンパイルします\n", int(answer));
#endif
}

std::unique_ptr<script::Code> LoadScriptFromFile(const std::string& path) {
  script::Host& host = script::GetHost();
  for (int silent = 0, unexpected = 0;;) {
    if (auto code = host.CompileFile(path)) return code;
    std::optional<std::string> error = host.TakePendingError();
    if (!error) {
      if (++silent >= kSilentCompileRetries) return nullptr;
      continue;
    }
    if (host.TookOutOfMemory()) {
      // Not a fault of the file to retry or ignore: the run ends.
      Norvi::Log("%s\n", error->c_str());
      Norvi::ReportOutOfMemory();
      return nullptr;
    }
    platform::MessageBoxAnswer answer =
        platform::ShowMessageBox(*error, platform::ToSjisFromUtf8(kCompileErrorCaption),
                                 platform::MessageBoxButtons::AbortRetryIgnore);
    switch (answer) {
      case platform::MessageBoxAnswer::Abort:
        Norvi::Log("[Norvi::LoadScriptFromFile] Xtalの compile error による終了\n");
        Norvi::Exit();
        return nullptr;
      case platform::MessageBoxAnswer::Retry:
        continue;
      case platform::MessageBoxAnswer::Ignore:
      case platform::MessageBoxAnswer::None:
        // No box could be shown: compiling again would never end, so the
        // load fails as with Ignore.
        return nullptr;
      default:
        // The box has no other button: compile again, as for Retry, but
        // not forever.
        ReportUnexpectedAnswer(answer);
        if (++unexpected >= kUnexpectedAnswerRetries) return nullptr;
        continue;
    }
  }
}

}  // namespace

// ---- Start-up and shutdown -------------------------------------------------

void Norvi::Initialize() {
  OpenLog(kLogFileName);
  norvi::util::SetRandomLog([](const char* line) { Norvi::WriteLog(line); });
  Log("************************************************************************\n");
  Log("  -Norvi Version%s-  %s\n", kVersion, __DATE__);
  Log("動作ログ\n");
  Log("************************************************************************\n");
  Log("\n====初期化処理====================================================\n");

  // ORDER SINGLETONS
  s_window = new Window();
  s_graphic = new Graphic();
  s_audio = new Audio();
  s_input = new Input();
  s_textureManager = new TextureManager();
  s_soundManager = new SoundManager();
  s_threadManager = new ThreadManager();
  s_archiveManager = new ArchiveManager();
  s_sceneManager = new SceneManager();

  Base::window = s_window;
  Base::graphic = s_graphic;
  Base::audio = s_audio;
  Base::input = s_input;
  Base::textureManager = s_textureManager;
  Base::soundManager = s_soundManager;
  Base::threadManager = s_threadManager;
  Base::archiveManager = s_archiveManager;
  Base::sceneManager = s_sceneManager;

  // No timer period to raise: nanosleep already sleeps about 1 ms. The
  // global critical section is a static object, ready from here on.
  if (!s_archiveManager->Initialize()) ReportFatalError();
  SetRandomSeed2();
  s_lockReady.store(true);
}

void Norvi::InitializeDevices() {
  Log("---------------------------------\n");
  // ORDER DEVICES: each logs its own reason before it returns false.
  if (!s_window->Create() || !s_graphic->Initialize() || !s_audio->Initialize() ||
      !s_input->Initialize() || !s_textureManager->Initialize() ||
      !s_soundManager->Initialize() || !s_sceneManager->Initialize())
    ReportFatalError();
  Log("\n");
  s_graphic->SetNextFrameTime(platform::GetTime());
  InitializeWinSock();
  Log("\nNorviを初期化\n");
  Log("---------------------------------\n");
  Log("\n====メインループ==================================================\n");
}

bool Norvi::InitializeWinSock() {
  // Sockets need no start-up here; a peer that closes must not kill the
  // process with SIGPIPE while a request writes.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

void Norvi::Release() {
  // When the window was closed the game thread may still be running
  // frames (it is stopped when the thread manager goes): the banner and the
  // two steps that touch its components come between its frames. The wait
  // is bounded; past it the thread counts as stuck and shutdown goes on
  // without the lock, to the thread manager's own bounded wait.
  const bool held = s_lockReady.load() && EnterCriticalSectionBounded();
  Log("\n====解放処理======================================================\n");
  Window::Hide();
  if (s_input) s_input->ReleaseCursorClipping();
  if (s_soundManager) s_soundManager->ReleaseAllOgg();
  if (held) s_criticalSection.Leave();

  const int abandoned = ThreadManager::Destroy(s_threadManager);
  // A thread is still running and may use any component, the thread
  // manager included.
  if (abandoned > 0) CloseWithoutRelease();
  s_threadManager = nullptr;
  // The slot went with its manager; a later start begins without a thread.
  s_gameThreadIndex.store(-1);
  s_stopBeforeThread.store(false);
  s_outOfMemoryReported.store(false);

  delete s_sceneManager;
  s_sceneManager = nullptr;
  delete s_archiveManager;
  s_archiveManager = nullptr;
  delete s_soundManager;
  s_soundManager = nullptr;
  delete s_textureManager;
  s_textureManager = nullptr;
  Log("---------------------------------\n");
  delete s_input;
  s_input = nullptr;
  delete s_audio;
  s_audio = nullptr;
  delete s_graphic;
  s_graphic = nullptr;
  delete s_window;
  s_window = nullptr;

  Base::window = nullptr;
  Base::graphic = nullptr;
  Base::audio = nullptr;
  Base::input = nullptr;
  Base::textureManager = nullptr;
  Base::soundManager = nullptr;
  Base::threadManager = nullptr;
  Base::archiveManager = nullptr;
  Base::sceneManager = nullptr;

  Log("---------------------------------\n");
  Log("Norviを解放\n");
  Log("終了します...");
  // The lock is no longer used for the log.
  s_lockReady.store(false);
}

void Norvi::CloseWithoutRelease() {
  // Frees none of the components, writes the last lines without the lock
  // the running thread may hold, and leaves without running static
  // destructors under it.
  s_lockReady.store(false);
  Log("---------------------------------\n");
  Log("Norviを解放\n");
  Log("終了します...");
  std::fflush(nullptr);
  _exit(0);
}

void Norvi::CloseAbandoningMainThread() {
  s_lockReady.store(false);
  Log("\n====解放処理======================================================\n");
  CloseWithoutRelease();
}

void Norvi::SetGameThreadIndex(int index) {
  s_gameThreadIndex.store(index);
  if (index >= 0 && s_stopBeforeThread.exchange(false) && s_threadManager)
    s_threadManager->SetStopFlag(index, 1);
}

// ---- The frame step --------------------------------------------------------

bool Norvi::UpdateFrame() {
  if (s_threadManager->GetStopFlag(s_gameThreadIndex.load()) == 1) return false;
  platform::LockHolder hold(s_criticalSection);
  LogPendingError();
  AddFrameCount(1);
  platform::NativeWindow* handle = Window::GetWindowHandle();
  Window::SetActive(handle && handle->IsInFront() ? 1 : 0);
  if (Window::IsActive() < 1) s_input->ReleaseCursorClipping();
  s_graphic->WaitNextFrame();
  script::GetHost().CollectStep();
  return true;
}

void Norvi::Exit() {
  const int index = s_gameThreadIndex.load();
  if (index < 0 || !s_threadManager)
    s_stopBeforeThread.store(true);
  else
    s_threadManager->SetStopFlag(index, 1);
}

// ---- The run log -----------------------------------------------------------

void Norvi::OpenLog(const std::string& path) {
  s_logPath = platform::MapPath(path);
  s_logEnabled.store(true);
  if (FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
}

void Norvi::Log(const char* format, ...) {
  if (!s_logEnabled.load()) return;
  const std::string sjisFormat = platform::ToSjisFromUtf8(format);
  char buffer[kLogBufferSize];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, sjisFormat.c_str(), args);
  va_end(args);
  if (n < 0) return;
  // A longer message is cut to the buffer.
  WriteLogBytes(buffer, std::min(size_t(n), sizeof buffer - 1));
}

void Norvi::WriteLog(const std::string& sjisText) {
  if (!s_logEnabled.load()) return;
  WriteLogBytes(sjisText.data(), std::min(sjisText.size(), kLogBufferSize - 1));
}

bool Norvi::EnterCriticalSectionBounded() {
  if (s_criticalSection.IsHeldByCurrentThread()) {
    s_criticalSection.Enter();
    return true;
  }
  const bool stuck = s_criticalSection.Holdings() == g_stuckHolding.load();
  if (s_criticalSection.TryEnterFor(stuck ? 0 : kLockWaitMs)) return true;
  // The holding that kept it from us.
  g_stuckHolding.store(s_criticalSection.Holdings());
  return false;
}

void Norvi::WriteLogBytes(const char* sjis, size_t size) {
  const bool locked = s_lockReady.load() && EnterCriticalSectionBounded();
  // Text mode as the log was always written: LF is stored as CR LF.
  if (std::lock_guard<std::mutex> file(g_logFileMutex); FILE* f = std::fopen(s_logPath.c_str(), "ab")) {
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
      if (sjis[i] != '\n') continue;
      std::fwrite(sjis + start, 1, i - start, f);
      std::fwrite("\r\n", 1, 2, f);
      start = i + 1;
    }
    std::fwrite(sjis + start, 1, size - start, f);
    std::fclose(f);
  }
  if (locked) s_criticalSection.Leave();
}

// ---- The error boxes -------------------------------------------------------

void Norvi::ReportError() {
  ShowErrorBox();
  Exit();
}

void Norvi::ReportFatalError() {
  ShowErrorBox();
  std::exit(1);
}

// ---- Scripts ---------------------------------------------------------------

bool Norvi::LoadScript(const std::string& path, bool reload) {
  if (s_reloading) return false;
  std::unique_ptr<script::Code> code = LoadScriptFromFile(path);
  if (!code) return false;
  // Listed before it runs, so that scripts it loads come after it.
  s_scriptList.push_back({path, reload});
  code->Run();
  LogPendingError();
  return true;
}

void Norvi::ReloadScripts() {
  s_reloading = true;
  for (size_t i = 0; i < s_scriptList.size(); ++i) {
    if (!s_scriptList[i].reload) continue;
    const std::string path = s_scriptList[i].path;
    if (std::unique_ptr<script::Code> code = LoadScriptFromFile(path)) code->Run();
  }
  s_reloading = false;
}

void Norvi::ClearScriptList() { s_scriptList.clear(); }

bool Norvi::InitializeXtal() {
  script::GetHost().Start();
  return true;
}

void Norvi::UninitializeXtal() { script::GetHost().Shutdown(); }

void Norvi::LogPendingError() {
  // Every error pending here: one raised before an engine call stays
  // pending ahead of those the call raised.
  script::Host& host = script::GetHost();
  bool outOfMemory = false;
  while (std::optional<std::string> error = host.TakePendingError()) {
    Log("%s\n", error->c_str());
    outOfMemory = outOfMemory || host.TookOutOfMemory();
  }
  if (outOfMemory) ReportOutOfMemory();
}

void Norvi::ReportOutOfMemory() {
  if (s_outOfMemoryReported.exchange(true)) return;
  Log("#[Norvi::ReportOutOfMemory] スクリプトのメモリが足りなくなったため終了します\n");
  ReportError();
}

// ---- Seed and cursor -------------------------------------------------------

void Norvi::SetRandomSeed(uint32_t seed) {
  s_randomSeed = seed;
  norvi::util::SeedRandomGenerator(seed);
}

void Norvi::SetRandomSeed2() { SetRandomSeed(platform::GetTime()); }

void Norvi::SetCursorVisible(bool show) {
  if (platform::NativeWindow* handle = Window::GetWindowHandle()) handle->PostCursorVisible(show);
}
