// "save.dat": each game's cleared flag and saved bytes, kept from one run to
// the next (layout in launcher/SaveArchive.h).
//
// Read once at start-up, before the info scripts; written at every game
// exit and at no other time. Nothing here shows a box or stops the program:
// failures are logged and the run goes on. Nothing a player has is lost on
// the way: a file that could not be read is kept aside before it would be
// written over, a symbolic link named "save.dat" is written through, and
// whenever the process ends, the next start reads the save as it was
// before the last write or as that write left it, never a mix.
//
// Threads: the game thread, holding the global critical section.
#pragma once

#include <cstddef>

namespace game {

inline constexpr const char* kSaveFileName = "save.dat";

// The most bytes the file may take on disk (after 0x0A is stored as 0x0D
// 0x0A), for reading and writing alike: a larger file is not read (and so
// is kept aside before the next write), a map that would make one is not
// written, and "Save" refuses bytes that would. One game's share has its
// own bound, kMaxGameDataBytes (launcher/SaveArchive.h).
inline constexpr size_t kMaxSaveFileBytes = size_t(64) << 20;

// Replaces `infos` with the map stored in the save file. False when the
// file is absent or cannot be opened (the map is left as it is) or is
// damaged or too large (the map is emptied); each case logs its own line.
// An existing regular file that is not read remembers itself to be kept
// aside at the next write. When a rewrite in place did not go through,
// its copy in the user's state folder is read instead, with a line; a
// copy that holds the very bytes of the file (the rewrite never changed
// it) is removed without one, and the file is read.
bool LoadSaveData();

// Writes `infos` to the save file, through a symbolic link to the file it
// names. The archive goes to a temporary file beside it that is renamed
// over it only once it is complete, so a failed write leaves the previous
// save readable; when the temporary file cannot be made (a folder the user
// may not write in), the file is rewritten in place instead, after a copy
// of what it holds has been made in the user's state folder
// ($XDG_STATE_HOME or ~/.local/state, "norvi/<folder>-<hash>.dat"); the
// copy is removed once the rewrite has gone through or has failed before
// it changed the file, and without it the file is not rewritten. A file
// that LoadSaveData could not read (damaged, or not readable by the user)
// is first renamed to "<name>.unreadable-N", the first N not taken, and
// that new name is logged; when it cannot be kept, nothing is written. A
// target that is not a regular file, or a readable one that the user may
// not write, is left alone. Failures log one line.
void WriteSaveData();

// The first step of building the game list: the save file's lines around
// LoadSaveData. True when the save file was read.
bool ReadSaveFile();

}  // namespace game
