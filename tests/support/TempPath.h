// Temporary file names private to one test process: ctest runs every case
// as its own process, side by side, so a fixed name would be shared.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace norvitest {

inline std::string UniqueTempPath(const std::string& name) {
  return ::testing::TempDir() + "norvi-" + std::to_string(getpid()) + "-" + name;
}

}  // namespace norvitest
