// Opening a file by name without ever blocking. Every reader of a file
// that a game ships or a script names (images, sounds, archives, replays,
// data and token files, scripts, fonts, "save.dat") opens it here, so that
// a FIFO, a device or a folder where a file is expected fails like a
// missing file instead of waiting in open(2) or read(2) for ever.
//
// Paths are taken as they stand on this file system: map a script's path
// (platform::MapPath) before passing it in.
//
// Threads: any; no state of its own.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace platform::files {

// open(2) of `path` with `flags`, kept only when it names a regular file
// (after symbolic links). The open itself is non-blocking, so a FIFO
// without a writer or a device that would wait fails at once; the
// descriptor comes back blocking unless `flags` asked for O_NONBLOCK.
// O_CLOEXEC and O_NOCTTY are always added. Returns the descriptor, or -1
// with errno: open's own, EISDIR for a folder, ENXIO for anything else
// that is not a regular file.
int OpenRegular(const std::string& path, int flags, mode_t mode = 0666);

// The same as a stdio stream. `mode` as fopen's: "r", "w" or "a", then
// any of "+", "b", "x" ("x": the file must not exist yet). Null with errno
// as above, or EINVAL for a mode fopen would refuse.
std::FILE* OpenRegularStream(const std::string& path, const char* mode);

// True when `path` (after symbolic links) names something that is not a
// regular file: a writer that would replace it refuses instead. An absent
// path is false.
bool NamesNonRegular(const std::string& path);

}  // namespace platform::files
