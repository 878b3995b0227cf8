#include "core/Hooks.h"

namespace norvi::hooks {

std::atomic<const std::string*> tokenKeyPath{nullptr};
std::atomic<Direct3DFactory> direct3DFactory{nullptr};

}  // namespace norvi::hooks
