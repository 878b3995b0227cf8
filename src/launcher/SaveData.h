// "save.dat": each game's cleared flag and saved bytes, kept from one run to
// the next (layout in launcher/SaveArchive.h).
//
// Read once at start-up, before the info scripts; written at every game
// exit and at no other time. Nothing here shows a box or stops the program:
// failures are logged and the run goes on.
//
// Threads: the game thread, holding the global critical section.
#pragma once

namespace game {

inline constexpr const char* kSaveFileName = "save.dat";

// Replaces `infos` with the map stored in the save file. False when the
// file is absent or unreadable (the map is left as it is) or damaged (the
// map is emptied); each case logs its own line.
bool LoadSaveData();

// Writes `infos` to the save file. The archive goes to a temporary file in
// the same folder that is renamed over the old one only once it is
// complete, so a failed write leaves the previous save readable.
void WriteSaveData();

// The first step of building the game list: the save file's lines around
// LoadSaveData. True when the save file was read.
bool ReadSaveFile();

}  // namespace game
