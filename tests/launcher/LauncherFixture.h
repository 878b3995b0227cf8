// A started environment in a scratch game folder, with the launcher's
// static state as a fresh run has it, and files written as games ship
// them (Shift-JIS).
#pragma once

#include <filesystem>
#include <string>

#include "launcher/GameInfo.h"
#include "launcher/Launcher.h"
#include "tests/script/ScriptFixture.h"

namespace launchertest {

class LauncherFixture : public scripttest::ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    game::infos.clear();
    game::current = nullptr;
    game::startRequested = false;
    game::exitRequested = false;
    terminal::savedScene.clear();
    terminal::firstInitialize = true;
  }
  void TearDown() override {
    game::infos.clear();
    game::current = nullptr;
    ScriptFixture::TearDown();
  }

  // Writes a UTF-8 text as Shift-JIS, making its folders.
  static void WriteScript(const std::string& path, const std::string& utf8) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    norvitest::WriteBytes(p, platform::ToSjisFromUtf8(utf8));
  }
  static std::string Sjis(const std::string& utf8) { return platform::ToSjisFromUtf8(utf8); }
};

}  // namespace launchertest
