// The engine root: start-up, shutdown, the frame step, the run log, the
// error boxes, the global critical section and the list of loaded scripts.
// Static members only; the engine never makes an instance.
//
// Threads: Initialize, InitializeDevices and Release run on the main
// thread; UpdateFrame on the game thread; Log, ReportError and the stop
// request on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/OAuth.h"
#include "platform/lock.h"

class Window;
class Graphic;
class Audio;
class Input;
class TextureManager;
class SoundManager;
class ThreadManager;
class ArchiveManager;
class SceneManager;

// One entry of the list of loaded scripts.
struct NRV_SCRIPTDATA {
  std::string path;
  bool reload = false;  // rerun by F5
};

class Norvi {
 public:
  static constexpr const char* kLogFileName = "Log.txt";
  static constexpr const char* kVersion = "1.53a";
  static constexpr const char* kApplicationVersion = "ver.11171";

  // Start-up and shutdown (main thread).
  static void Initialize();
  static void InitializeDevices();
  static void Release();
  static bool InitializeWinSock();
  // Shutdown from another thread while the main thread is stuck in
  // start-up (a script that never returns): the release banner, then as
  // CloseWithoutRelease.
  [[noreturn]] static void CloseAbandoningMainThread();

  // The singletons (null outside Initialize..Release).
  static Window* GetWindow() { return s_window; }
  static Graphic* GetGraphic() { return s_graphic; }
  static Audio* GetAudio() { return s_audio; }
  static Input* GetInput() { return s_input; }
  static TextureManager* GetTextureManager() { return s_textureManager; }
  static SoundManager* GetSoundManager() { return s_soundManager; }
  static ThreadManager* GetThreadManager() { return s_threadManager; }
  static ArchiveManager* GetArchiveManager() { return s_archiveManager; }
  static SceneManager* GetSceneManager() { return s_sceneManager; }

  static void SetGameThreadIndex(int index);
  static int GetGameThreadIndex() { return s_gameThreadIndex.load(); }
  static uint32_t GetStartTime() { return s_startTime; }

  // The game thread and its frame step.
  static bool UpdateFrame();
  static void AddFrameCount(uint32_t amount) { s_frameCount += amount; }
  static uint32_t GetFrameCount() { return s_frameCount; }
  static platform::RecursiveLock& GetCriticalSection() { return s_criticalSection; }

  // The run log. Formats are UTF-8 in the source and are written as
  // Shift-JIS; arguments are passed through as the bytes they are
  // (script text is already Shift-JIS). A line feed is stored as CR LF.
  // Once the lock is ready a line is written under the global critical
  // section, waiting for it a bounded time (EnterCriticalSectionBounded):
  // a stuck holder never keeps lines, or shutdown, waiting for good.
  static void OpenLog(const std::string& path);
  static void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // "WriteLog": the text as it is, "%" included.
  static void WriteLog(const std::string& sjisText);

  // The two error boxes.
  static void ReportError();
  [[noreturn]] static void ReportFatalError();

  // "Exit": asks the game thread to stop after its current turn. A request
  // made before the game thread exists is kept and applied to it.
  static void Exit();

  // Script loading (the list of loaded scripts).
  static bool LoadScript(const std::string& path, bool reload);
  static void ReloadScripts();
  static void ClearScriptList();
  // Starts the script environment with the whole registration (always
  // true); UninitializeXtal ends it, and every script object with it.
  static bool InitializeXtal();
  static void UninitializeXtal();
  static const std::vector<NRV_SCRIPTDATA>& GetScriptList() { return s_scriptList; }
  // Takes the pending script errors, if any, and logs each with "%s\n",
  // oldest first; when one of them is the environment running out of
  // memory, ReportOutOfMemory follows.
  static void LogPendingError();
  // The script environment ran out of memory (its error is logged): a "#"
  // line and the error box, and the run ends in order. What would run next
  // would most likely run out again; one box for the whole run.
  static void ReportOutOfMemory();

  static uint32_t GetRandomSeed() { return s_randomSeed; }
  static void SetRandomSeed(uint32_t seed);
  static void SetRandomSeed2();
  static int GetCursorShowMode() { return s_cursorShowMode; }
  static void SetCursorShowMode(int mode) { s_cursorShowMode = mode; }
  static void SetCursorVisible(bool show);
  // The cursor rule of the show mode: shown for mode 0, for mode 1 in a
  // window; hidden otherwise.
  static bool IsCursorShownFor(int mode, bool windowed) { return mode == 0 || (mode == 1 && windowed); }

  // Data files ("SaveFile", "LoadFile"): a stream's bytes under the scramble
  // mask, no header. Paths are script paths. SaveFile writes the whole
  // stream (the caller leaves the stream at its end) and replaces the file
  // only once it is complete; false, with a "#" line, when it cannot.
  static bool SaveFile(const std::string& path, std::string_view stream);
  // Overwrites `stream` from its start with the file's bytes, never
  // shortening it (the caller moves the stream to its start); false, with a
  // line, when the file cannot be read, and the stream is untouched.
  static bool LoadFile(const std::string& path, std::string& stream);

  // Authorisation with the microblog service, through `oauth`.
  static void RequestOAuth();
  static bool SaveOAuth(const std::string& path, const std::string& pin);
  static bool LoadOAuth(const std::string& path);
  // False when nothing could be sent (not authorised) or the service did
  // not answer "200".
  static bool Tweet(const std::string& text);

  // The one OAuth client, and whether it holds a token "Tweet" may use
  // (set by "SaveOAuth" or "LoadOAuth", never cleared). Game thread.
  static net::OAuth oauth;
  static bool oauthAuthorized;

  static bool IsLockReady() { return s_lockReady.load(); }
  // Enters the global critical section, waiting for it a bounded time
  // (none at all while the holding that made a wait run out lasts); false
  // when it was not entered.
  static bool EnterCriticalSectionBounded();

 private:
  static void WriteLogBytes(const char* sjis, size_t size);
  // The last lines of shutdown, then the process ends with code 0 while
  // another thread still runs.
  [[noreturn]] static void CloseWithoutRelease();

  static Window* s_window;
  static Graphic* s_graphic;
  static Audio* s_audio;
  static Input* s_input;
  static TextureManager* s_textureManager;
  static SoundManager* s_soundManager;
  static ThreadManager* s_threadManager;
  static ArchiveManager* s_archiveManager;
  static SceneManager* s_sceneManager;

  static std::atomic<int> s_gameThreadIndex;
  static std::atomic<bool> s_stopBeforeThread;
  // The out-of-memory box was shown in this run.
  static std::atomic<bool> s_outOfMemoryReported;
  static platform::RecursiveLock s_criticalSection;
  static std::atomic<bool> s_logEnabled;
  static std::atomic<bool> s_lockReady;
  static std::string s_logPath;
  static std::vector<NRV_SCRIPTDATA> s_scriptList;
  static bool s_reloading;
  static uint32_t s_frameCount;
  static int s_cursorShowMode;
  static uint32_t s_startTime;
  static uint32_t s_randomSeed;
};

// The game thread's procedure; returns 1 on every path.
unsigned GameThreadProc(void* arg);
