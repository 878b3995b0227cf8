// Environments started with the host's four platform libraries: one after
// another, and taking turns on two threads. Script output goes through the
// standard-stream library, file paths through the file system's mapper.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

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
