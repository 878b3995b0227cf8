// The launcher: the game list at start, the launcher scene ("Data/Main.xtal")
// and the switches between it and a game, each in a fresh script
// environment. Only the game map and the launcher scene's serialised bytes
// cross a switch.
//
// Threads: the game thread, holding the global critical section.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/GameInfo.h"
#include "xtal/api/native_bind.h"

namespace game {

// ---- the game list (built once at start-up)

// Names of the plain files directly in `directory` whose extension (from
// the last "." of the name, case-sensitive) is one of `extensions`, in
// listing order. A missing directory is logged and gives none.
std::vector<std::string> GetFileList(const std::string& directory, const std::vector<std::string>& extensions);
// The extension and stem of a file name: the extension runs from the last
// "." (included); a name without "." is its own stem.
std::string FileExtension(const std::string& fileName);
std::string FileStem(const std::string& fileName);
// Reads one info script in the current environment.
info ReadGameInfo(const std::string& path);
// "save.dat", then every info script of "GameInfos"; false when there is
// no info script at all.
bool GetGameInfos();
bool Exists(std::string_view name);
// A new script Array of every game name, in map order.
xtal::Value GetGameList();

// Whether a game name may become a file name under "Data/Scripts/": not
// empty, not "." or "..", no NUL and no path separator ('/' anywhere, '\'
// where it is not the second byte of a Shift-JIS character).
bool IsSafeName(std::string_view name);

// ---- game start and exit

extern info* current;          // the game last started; never cleared
extern bool startRequested;    // set by Start, cleared by ProcessStart
extern bool exitRequested;     // set by Exit, cleared by ProcessExit

// "Start": requests the start of a listed game for the next turn.
void Start(std::string_view name);
// The two per-turn steps; each does nothing unless its request is set.
void ProcessStart();
void ProcessExit();
// "Load", "IsCleared", "Save", "Exit" (replacing the engine's) and
// "OutputDebugString" in a game's environment.
void BindGameFunctions();

xtal::Value Load();
bool IsCleared();
// Keeps the stream's bytes and the flag for the next "save.dat". More than
// kMaxGameDataBytes, or bytes that would make "save.dat" pass
// kMaxSaveFileBytes, are refused with a log line and change nothing.
void Save(xtal::StreamArg stream, bool cleared);
void Exit();

}  // namespace game

namespace terminal {

// The launcher scene's object as the last suspend serialised it.
extern std::vector<uint8_t> savedScene;
// Only the first Initialize sends "reinitialize" to "Main"'s scene.
extern bool firstInitialize;

// The launcher scene's start: its functions, "Data/Main.xtal", its scene.
void Initialize();
// The two halves of a game switch: the scene object to bytes and the
// environment down; a fresh environment and the object back.
void Suspend();
void Resume();

// The launcher's nine script functions, defined in `lib`.
void BindTerminalFunctions();
// Replaces `lib`'s member `name` when it holds a value (anything but null,
// undefined or false), otherwise defines it.
void DefineFunction(std::string_view name, xtal::Value value);

void OutputDebugString(std::string_view text);
void SetWindowText(std::string_view text);
bool IsCleared(std::string_view name);
xtal::String* GetTitle(std::string_view name);
xtal::String* GetAuthor(std::string_view name);
xtal::String* GetAbout(std::string_view name);
int32_t GetGenre(std::string_view name);

}  // namespace terminal
