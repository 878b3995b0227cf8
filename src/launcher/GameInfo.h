// The game map: one record per installed game, keyed by the game's name.
//
// The map is built at start-up (the save file first, then the info scripts)
// and lives for the whole run; records are never removed, so a pointer to
// one stays valid. Only `cleared` and `data` outlive a run, in "save.dat".
//
// Threads: the game thread only, holding the global critical section.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace game {

struct info {
  bool valid = false;  // the info script was read and has a "Title"
  std::string name;    // info file's stem; the map key and code file name
  std::string title;
  std::string author;
  std::string about;
  int32_t genre = 0;
  bool cleared = false;       // stored in "save.dat"
  std::vector<uint8_t> data;  // the game's saved bytes; stored in "save.dat"
};

// Byte-wise name order, as the save file lists its entries.
using InfoMap = std::map<std::string, info>;

extern InfoMap infos;

// The record of that name; an unknown name first gets a default record
// carrying only that name.
info& GetInfo(const std::string& name);

}  // namespace game
