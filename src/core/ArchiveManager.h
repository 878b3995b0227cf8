// Reads an archive's index and hands out its packed files. For now: the
// initialisation that start-up calls.
#pragma once

#include "core/Base.h"

class ArchiveManager : public Base {
 public:
  ArchiveManager() = default;
  ~ArchiveManager() = default;
  ArchiveManager(const ArchiveManager&) = delete;
  ArchiveManager& operator=(const ArchiveManager&) = delete;

  bool Initialize() { return true; }
  static void Destroy(ArchiveManager* manager) { delete manager; }
};
