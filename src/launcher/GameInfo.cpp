#include "launcher/GameInfo.h"

namespace game {

InfoMap infos;

info& GetInfo(const std::string& name) {
  auto [it, inserted] = infos.try_emplace(name);
  // The key is the name a start runs the game's code under.
  if (inserted) it->second.name = name;
  return it->second;
}

}  // namespace game
