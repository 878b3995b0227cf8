#include "launcher/Launcher.h"

namespace game {

bool GetGameInfos() { return false; }
void ProcessStart() {}
void ProcessExit() {}

}  // namespace game

namespace terminal {

void Initialize() {}

}  // namespace terminal
