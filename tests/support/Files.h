// Scratch directories, environment variables, files and the run log as the
// suites handle them.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/text.h"

namespace norvitest {

// Makes a fresh directory the working directory for the object's life.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag = "test") {
    std::string name = "/tmp/norvi-" + tag + "-XXXXXX";
    if (!mkdtemp(name.data())) return;  // Path() stays empty
    m_path = name;
    m_old = std::filesystem::current_path();
    std::filesystem::current_path(m_path);
  }
  ~ScratchDir() {
    if (m_path.empty()) return;
    std::filesystem::current_path(m_old);
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path, m_old;
};

// Sets an environment variable (nullptr: unsets it) for the object's life.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old, m_had = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() {
    if (m_had)
      setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      unsetenv(m_name.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name, m_old;
  bool m_had = false;
};

// The whole file; empty when it cannot be read. Read in blocks: some files
// the tests read are tens of megabytes.
inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0) bytes.append(block, size_t(in.gcount()));
  return bytes;
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The run log decoded from CP932, CR LF kept.
inline std::string ReadLog() { return platform::ToUtf8FromSjis(ReadBytes("Log.txt")); }

// A log text as the run log stores it: Shift-JIS, each LF as CR LF.
inline std::string SjisLog(const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return platform::ToSjisFromUtf8(crlf);
}

}  // namespace norvitest
