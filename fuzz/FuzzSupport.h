// What the fuzz entry points share: a scratch working folder for the
// process, the input written as the file a reader opens, the run log, and
// a check that ends the run as a crash, so that libFuzzer keeps the input.
//
// An entry point is one reader of outside bytes driven through the
// engine's own path; what it checks besides "no crash, no leak, no hang,
// no huge allocation" (the sanitizers and libFuzzer see to those) is what
// the reader promises: a refusal with its log line, or data that holds
// together.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <string_view>

#include "core/Hooks.h"
#include "core/Norvi.h"
#include "tests/support/Files.h"

namespace fuzz {

// A broken promise: report it and end the run as a crash.
[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s %.*s\n", what, int(detail.size()), detail.data());
  std::abort();
}

#define FUZZ_CHECK(condition, detail) \
  do {                                \
    if (!(condition)) ::fuzz::Fail(#condition, detail); \
  } while (0)

// The process's scratch folder, made the working folder on first use and
// removed when the process ends; the run log is "Log.txt" in it.
inline void EnterScratch(const char* tag) {
  static norvitest::ScratchDir dir(std::string("fuzz-") + tag);
  static bool logOpen = (Norvi::OpenLog("Log.txt"), true);
  (void)logOpen;
}

inline void WriteInput(const std::string& name, const uint8_t* data, size_t size) {
  norvitest::WriteBytes(name, std::string(reinterpret_cast<const char*>(data), size));
}

// The run log as it stands (Shift-JIS bytes), emptied for the next input.
inline std::string TakeLog() {
  std::string log = norvitest::ReadBytes("Log.txt");
  Norvi::OpenLog("Log.txt");
  return log;
}

// True when the log holds the line (given in UTF-8, as the engine's sources
// write it; the log stores Shift-JIS with CR LF).
inline bool LogHas(const std::string& log, const std::string& utf8) {
  return log.find(norvitest::SjisLog(utf8)) != std::string::npos;
}

// The token key of the fuzz runs, in "token.key" of the working folder and
// made the one tokenfile uses: the seed maker and the token-file fuzzer
// share it, so that protected seeds open.
inline void UseFuzzTokenKey() {
  static const std::string* path = [] {
    const char key[33] = "norvi fuzz token key 0123456789.";
    FILE* f = std::fopen("token.key", "wb");
    if (!f || std::fwrite(key, 1, 32, f) != 32) Fail("cannot write the token key");
    std::fclose(f);
    ::chmod("token.key", 0600);
    auto* made = new std::string((std::filesystem::current_path() / "token.key").string());
    norvi::hooks::tokenKeyPath.store(made);
    return made;
  }();
  (void)path;
}

}  // namespace fuzz
