// Hook points of the engine, set only by test binaries (through
// tests/support/EngineSeams.h). The shipped program never sets them, so the
// token key lies in the user's home directory, Direct3DCreate9 makes the
// Direct3D object and a save is written without a pause or a made-up
// failure.
#pragma once

#include <atomic>
#include <string>

#include "platform/gfx/Types.h"

namespace plat::gfx {
class Direct3D;
}

namespace norvi::hooks {

// The key file of tokenfile::KeyPath; null: the one in the home directory.
extern std::atomic<const std::string*> tokenKeyPath;

// Makes Graphic's Direct3D object; null: Direct3DCreate9.
using Direct3DFactory = plat::gfx::Direct3D* (*)(plat::gfx::UINT sdkVersion);
extern std::atomic<Direct3DFactory> direct3DFactory;

// Called after each step of writing the save file that changes what is on
// disk, with a short name of the step ("in place", "copy made", ...), on
// the thread that writes; null: nothing. Lets a test end the process
// between any two steps.
using SaveStep = void (*)(const char* step);
extern std::atomic<SaveStep> afterSaveStep;

// Asked before a step of writing the save file that takes room on disk
// ("in place: room"), on the thread that writes; a nonzero errno makes the
// step fail with it, as a full disk makes the system call fail. Null: the
// step runs as it is.
using SaveFault = int (*)(const char* step);
extern std::atomic<SaveFault> saveStepFault;

}  // namespace norvi::hooks
