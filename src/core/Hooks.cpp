/*
 * Defines the four test hooks, each null by default so the engine takes its ordinary path.
 */
#include "core/Hooks.h"

namespace norvi::hooks {

std::atomic<const std::string*> tokenKeyPath{nullptr};
std::atomic<Direct3DFactory> direct3DFactory{nullptr};
std::atomic<SaveStep> afterSaveStep{nullptr};
std::atomic<SaveFault> saveStepFault{nullptr};

}  // namespace norvi::hooks
