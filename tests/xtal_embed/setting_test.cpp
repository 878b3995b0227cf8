// Environments started with the host's four platform libraries: one after
// another, and taking turns on two threads. Script output goes through the
// standard-stream library, file paths through the file system's mapper.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TempPath.h"
#include "xtal/api/xtal.h"

namespace {

namespace fs = std::filesystem;

// Where "virtual/..." paths really are; set before any environment starts.
std::string g_root;

// The four libraries as the engine keeps them: objects of static storage
// duration, handed to every environment.
const xtal::SJISChCodeLib kChCode;
const xtal::WinThreadLib kThreads;
const xtal::WinFilesystemLib kFiles([](const std::string& path) {
  return path.rfind("virtual/", 0) == 0 ? g_root + path.substr(7) : path;
});

class SettingTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_root = norvitest::UniqueTempPath("xtal-setting");
    fs::create_directories(g_root);
    std::ofstream(g_root + "/main.xtal") << "println(\"ok\");\nstderr.put_s(\"e\");\nreturn load(\"virtual/part.xtal\") * 2;\n";
    std::ofstream(g_root + "/part.xtal") << "return 21;\n";
    out_ = std::tmpfile();
    err_ = std::tmpfile();
    ASSERT_TRUE(out_ && err_);
    streams_ = std::make_unique<xtal::CStdioStdStreamLib>(stdin, out_, err_);
  }
  void TearDown() override {
    std::fclose(out_);
    std::fclose(err_);
    fs::remove_all(g_root);
  }

  xtal::Setting setting() const {
    xtal::Setting s;
    s.chcode = &kChCode;
    s.thread = &kThreads;
    s.std_stream = streams_.get();
    s.filesystem = &kFiles;
    return s;
  }

  // One environment from start to shutdown: the script is found only
  // through the mapper and prints only through the stream library.
  void one_environment() {
    xtal::Environment env(setting());
    ASSERT_EQ(env.setting().filesystem, &kFiles);
    xtal::Value code = env.compile_file("virtual/main.xtal");
    ASSERT_FALSE(env.has_error()) << env.describe(env.take_error());
    xtal::Handle h(env.context(), code);
    xtal::Value r = env.call(code);
    ASSERT_FALSE(env.has_error()) << env.describe(env.take_error());
    ASSERT_EQ(env.to_i(r), 42);
  }

  static std::string contents(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    return s;
  }
  // What the scripts wrote, to stdout and stderr.
  std::string output() { return contents(out_) + "|" + contents(err_); }

  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
  std::unique_ptr<xtal::CStdioStdStreamLib> streams_;
};

std::string repeated(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST_F(SettingTest, ThousandEnvironmentsOneAfterAnother) {
  for (int i = 0; i < 1000; ++i) {
    one_environment();
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(output(), repeated("ok\n", 1000) + "|" + repeated("e", 1000));
}

TEST_F(SettingTest, ThousandEnvironmentsTakingTurnsOnTwoThreads) {
  std::mutex mu;
  std::condition_variable cv;
  int turn = 0;
  auto worker = [&](int me) {
    for (int i = 0; i < 500; ++i) {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return turn == me; });
      one_environment();
      turn = 1 - me;
      cv.notify_all();
    }
  };
  std::thread a = kThreads.start([&] { worker(0); });
  std::thread b = kThreads.start([&] { worker(1); });
  a.join();
  b.join();
  EXPECT_EQ(output(), repeated("ok\n", 1000) + "|" + repeated("e", 1000));
}

// The old constructor still starts an environment with the built-in
// libraries, and leaves the process's path mapper alone.
TEST_F(SettingTest, DefaultEnvironmentKeepsTheMapperInForce) {
  { xtal::Environment with_libraries(setting()); }
  xtal::Environment env(xtal::Environment::Options{false});
  EXPECT_EQ(env.setting().filesystem, nullptr);
  xtal::Value code = env.compile_file("virtual/part.xtal");
  ASSERT_FALSE(env.has_error()) << env.describe(env.take_error());
  xtal::Handle h(env.context(), code);
  EXPECT_EQ(env.to_i(env.call(code)), 21);
}

// filesystem::entries lists a folder through both mappers: the folder's
// path through the path mapper, each name through the name mapper, which
// may rename an entry or leave it out.
TEST_F(SettingTest, EntriesGiveTheNamesTheNameMapperGives) {
  fs::create_directories(g_root + "/list");
  for (const char* name : {"keep", "rename", "drop"}) std::ofstream(g_root + "/list/" + name) << "x";
  const xtal::WinFilesystemLib files(kFiles.mapper(), [](const std::string& dir, const std::string& name) {
    EXPECT_EQ(dir, "virtual/list");
    if (name == "drop") return std::optional<std::string>();
    return std::optional<std::string>(name == "rename" ? "renamed" : name);
  });
  xtal::Setting s = setting();
  s.filesystem = &files;
  xtal::Environment env(s);
  xtal::Value code = env.compile_string(
      "names: filesystem::entries(\"virtual/list\")[];"
      "return [names.size, names.select(|n| n == \"keep\" || n == \"renamed\")[].size];");
  ASSERT_FALSE(env.has_error()) << env.describe(env.take_error());
  xtal::Handle h(env.context(), code);
  xtal::Value r = env.call(code);
  ASSERT_FALSE(env.has_error()) << env.describe(env.take_error());
  EXPECT_EQ(env.to_s(r), "[2, 2]");
}

// Every way a script or the host opens a file goes through the host's
// opener, with the mapped path and an fopen mode; a name the opener
// refuses is a file that cannot be opened (XRE1032).
std::vector<std::pair<std::string, std::string>> g_opened;  // mapped path, mode

const xtal::WinFilesystemLib kRefusingFiles(
    [](const std::string& path) { return path.rfind("virtual/", 0) == 0 ? g_root + path.substr(7) : path; }, {},
    [](const std::string& path, const char* mode) -> FILE* {
      g_opened.emplace_back(path, mode);
      if (path.size() > 8 && path.compare(path.size() - 8, 8, ".refused") == 0) {
        errno = ENXIO;
        return nullptr;
      }
      return std::fopen(path.c_str(), mode);
    });

TEST_F(SettingTest, EveryFileIsOpenedThroughTheHostsOpener) {
  struct Case {
    const char* what;
    const char* script;  // %s: the name's end
    const char* file;    // the name in g_root, before its end
    const char* mode;
  };
  const std::vector<Case> cases = {
      {"compile_file", "return compile_file(\"virtual/part%s\")();", "part", "rb"},
      {"load", "return load(\"virtual/part%s\");", "part", "rb"},
      {"FileStream", "f: FileStream(\"virtual/part%s\", \"r\"); f.close(); return 21;", "part", "r"},
      {"open for writing", "f: open(\"virtual/out%s\", \"w\"); f.put_s(\"x\"); f.close(); return 21;", "out", "w"},
  };
  xtal::Setting s = setting();
  s.filesystem = &kRefusingFiles;
  for (const Case& c : cases) {
    for (const char* end : {".xtal", ".refused"}) {
      SCOPED_TRACE(std::string(c.what) + " of " + end);
      xtal::Environment env(s);
      char source[256];
      std::snprintf(source, sizeof source, c.script, end);
      xtal::Value code = env.compile_string(source);
      ASSERT_FALSE(env.has_error()) << env.describe(env.take_error());
      xtal::Handle h(env.context(), code);
      g_opened.clear();
      xtal::Value r = env.call(code);
      const std::pair<std::string, std::string> opened{g_root + "/" + c.file + end, c.mode};
      ASSERT_EQ(g_opened.size(), 1u);
      EXPECT_EQ(g_opened[0], opened);
      if (std::string(end) == ".xtal") {
        ASSERT_FALSE(env.has_error()) << env.describe(env.take_error());
        EXPECT_EQ(env.to_i(r), 21);
      } else {
        ASSERT_TRUE(env.has_error());
        EXPECT_NE(env.describe(env.take_error()).find("XRE1032"), std::string::npos);
      }
    }
  }
  // The host's own compile_file too.
  xtal::Environment env(s);
  g_opened.clear();
  env.compile_file("virtual/part.refused");
  ASSERT_TRUE(env.has_error());
  EXPECT_NE(env.describe(env.take_error()).find("XRE1032"), std::string::npos);
  EXPECT_EQ(g_opened.size(), 1u);
}

// An environment started with a library that has no opener puts fopen
// back in force.
TEST_F(SettingTest, ALibraryWithoutAnOpenerOpensWithFopen) {
  xtal::Setting s = setting();
  s.filesystem = &kRefusingFiles;
  { xtal::Environment refusing(s); }
  xtal::Environment env(setting());
  g_opened.clear();
  xtal::Value code = env.compile_file("virtual/part.xtal");
  ASSERT_FALSE(env.has_error()) << env.describe(env.take_error());
  EXPECT_TRUE(g_opened.empty());
  xtal::Handle h(env.context(), code);
  EXPECT_EQ(env.to_i(env.call(code)), 21);
}

TEST(SJISChCodeLib, CountsShiftJisCharacters) {
  struct Case {
    std::string text;
    size_t length;
    size_t first;
  } cases[] = {
      {"abc", 3, 1},
      {std::string("\x95", 1), 1, 1},              // a lead byte cut off
      {std::string("\x95\x5c\x5c", 3), 2, 2},       // kanji with trail byte '\', then '\'
      {std::string("\xb1\x82\xa0", 3), 2, 1},       // half-width kana, then hiragana
      {std::string("a\0\x83\x7c", 4), 3, 1},        // NUL is a character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kChCode.length(c.text), c.length) << c.text;
    EXPECT_EQ(kChCode.char_size(c.text, 0), c.first) << c.text;
  }
}

}  // namespace
