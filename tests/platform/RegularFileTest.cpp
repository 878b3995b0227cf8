// Opening only regular files, without ever blocking: each kind of name a
// game or a script could give, and what each opener makes of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/RegularFile.h"
#include "tests/support/Files.h"

namespace {

namespace pf = platform::files;

// Each test gets its own ScratchDir, held in an optional so it is built in SetUp and destroyed in
// TearDown.
class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override { m_dir.emplace("regular"); }
  void TearDown() override { m_dir.reset(); }

 private:
  std::optional<norvitest::ScratchDir> m_dir;
};

// A bound socket: open(2) refuses it by itself (ENXIO).
void MakeSocket(const char* name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, name);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

// One kind of entry named "f", with the errno expected for reading and for writing. Most
// non-regular kinds expect ENXIO for both. A folder expects EISDIR, and a missing target fails
// only for reading.
struct Kind {
  const char* what;
  std::function<void()> make;  // makes "f"
  int readErrno;               // 0: opens for reading
  int writeErrno;              // 0: opens for writing
};

// Built once as a function-local static. The make lambdas create names relative to the current
// directory, and an ASSERT inside one returns only from that lambda.
const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"regular file", [] { norvitest::WriteBytes("f", "abc"); }, 0, 0},
      {"missing", [] {}, ENOENT, 0},  // writing creates it
      {"folder", [] { std::filesystem::create_directory("f"); }, EISDIR, EISDIR},
      {"FIFO", [] { ASSERT_EQ(mkfifo("f", 0644), 0); }, ENXIO, ENXIO},
      {"link to a regular file", [] {
         norvitest::WriteBytes("target", "abc");
         std::filesystem::create_symlink("target", "f");
       }, 0, 0},
      {"dangling link", [] { std::filesystem::create_symlink("nowhere", "f"); }, ENOENT, 0},
      {"link to /dev/zero", [] { std::filesystem::create_symlink("/dev/zero", "f"); }, ENXIO, ENXIO},
      {"link to /dev/null", [] { std::filesystem::create_symlink("/dev/null", "f"); }, ENXIO, ENXIO},
      {"link to a FIFO", [] {
         ASSERT_EQ(mkfifo("fifo", 0644), 0);
         std::filesystem::create_symlink("fifo", "f");
       }, ENXIO, ENXIO},
      {"socket", [] { MakeSocket("f"); }, ENXIO, ENXIO},
  };
  return kinds;
}

// Removes every name any kind creates, including "nowhere", which a write through the dangling
// link brings into being.
void Reset() {
  for (const char* name : {"f", "target", "fifo", "nowhere"}) std::filesystem::remove_all(name);
}

// Every opener is tried on every kind, 5 × 10 = 50 combinations. A FIFO with no writer would block
// a plain read-only open(2), so these cases also show the openers return at once.
TEST_F(RegularFileTest, EveryKindOfNameOpensOnlyAsARegularFileAndAtOnce) {
  struct Opener {
    const char* what;
    bool writes;
    std::function<int()> open;  // -1 with errno, or 0 once it opened and closed again
  };
  const std::vector<Opener> openers = {
      {"OpenRegular O_RDONLY", false,
       [] {
         const int fd = pf::OpenRegular("f", O_RDONLY);
         return fd < 0 ? -1 : close(fd);
       }},
      {"OpenRegular O_WRONLY | O_CREAT", true,
       [] {
         const int fd = pf::OpenRegular("f", O_WRONLY | O_CREAT);
         return fd < 0 ? -1 : close(fd);
       }},
      {"stream rb", false,
       [] {
         std::FILE* f = pf::OpenRegularStream("f", "rb");
         return f ? std::fclose(f) : -1;
       }},
      {"stream wb", true,
       [] {
         std::FILE* f = pf::OpenRegularStream("f", "wb");
         return f ? std::fclose(f) : -1;
       }},
      {"stream ab", true,
       [] {
         std::FILE* f = pf::OpenRegularStream("f", "ab");
         return f ? std::fclose(f) : -1;
       }},
  };
  for (const Opener& opener : openers) {
    for (const Kind& kind : Kinds()) {
      SCOPED_TRACE(std::string(opener.what) + " of " + kind.what);
      Reset();
      kind.make();
      // errno is cleared so a stale value cannot make the check pass.
      errno = 0;
      const int r = opener.open();
      // The writes flag picks which errno column of the kind applies.
      const int expected = opener.writes ? kind.writeErrno : kind.readErrno;
      if (expected == 0) {
        EXPECT_EQ(r, 0) << std::strerror(errno);
      } else {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(errno, expected) << std::strerror(errno);
      }
    }
  }
}

TEST_F(RegularFileTest, AFifoWithAWriterIsRefusedToo) {
  // open(2) of a FIFO for reading would not wait here, but reading it
  // would: it is refused all the same.
  ASSERT_EQ(mkfifo("f", 0644), 0);
  // O_RDWR on a FIFO opens without waiting and keeps a writer present, so a plain read-only open
  // would now succeed at once.
  const int writer = open("f", O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(pf::OpenRegular("f", O_RDONLY), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(pf::OpenRegularStream("f", "wb"), nullptr);
  EXPECT_EQ(errno, ENXIO);
  close(writer);
}

// The returned descriptor must be blocking and close-on-exec unless the caller passed O_NONBLOCK.
TEST_F(RegularFileTest, TheDescriptorComesBackBlockingAndClosedOnExec) {
  norvitest::WriteBytes("f", "abc");
  const int fd = pf::OpenRegular("f", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
  // Unless the caller asked for a non-blocking one.
  const int nonblocking = pf::OpenRegular("f", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(nonblocking, 0);
  EXPECT_NE(fcntl(nonblocking, F_GETFL) & O_NONBLOCK, 0);
  close(nonblocking);
}

// The modes follow fopen: 'b' after the first letter, '+' for update and 'x' for exclusive
// creation. An empty or unknown mode, or 'x' with 'r', gives EINVAL. "r+b" writing "x" at offset 0
// turns "abc" into "xbc".
TEST_F(RegularFileTest, StreamModesActAsFopensDo) {
  struct Case {
    const char* mode;
    const char* before;  // nullptr: no file
    const char* write;   // written through the stream, if any
    const char* after;   // the file afterwards
    int error;           // expected errno when the open fails
  };
  const std::vector<Case> cases = {
      {"rb", "abc", nullptr, "abc", 0},
      {"r", "abc", nullptr, "abc", 0},
      {"wb", "abc", "x", "x", 0},
      {"w", nullptr, "x", "x", 0},
      {"ab", "abc", "x", "abcx", 0},
      {"r+b", "abc", "x", "xbc", 0},
      {"rb+", "abc", "x", "xbc", 0},
      {"w+", "abc", "x", "x", 0},
      {"a+", "abc", "x", "abcx", 0},
      {"wbx", nullptr, "x", "x", 0},
      {"wx", "abc", nullptr, "abc", EEXIST},
      {"r", nullptr, nullptr, nullptr, ENOENT},
      {"", "abc", nullptr, "abc", EINVAL},
      {"q", "abc", nullptr, "abc", EINVAL},
      {"rq", "abc", nullptr, "abc", EINVAL},
      {"rx", "abc", nullptr, "abc", EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Reset();
    if (c.before) norvitest::WriteBytes("f", c.before);
    errno = 0;
    std::FILE* f = pf::OpenRegularStream("f", c.mode);
    if (c.error != 0) {
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(errno, c.error);
    } else {
      ASSERT_NE(f, nullptr) << std::strerror(errno);
      if (c.write) {
        EXPECT_GE(std::fputs(c.write, f), 0);
      }
      // In read-only cases the whole short file is read back. The zeroed buffer keeps the result
      // terminated for EXPECT_STREQ.
      if (c.mode[0] == 'r' && !c.write) {
        char buffer[8] = {};
        EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f), std::strlen(c.before));
        EXPECT_STREQ(buffer, c.before);
      }
      EXPECT_EQ(std::fclose(f), 0);
    }
    if (c.after)
      EXPECT_EQ(norvitest::ReadBytes("f"), c.after);
    else
      EXPECT_FALSE(std::filesystem::exists("f"));
  }
  // A null mode also fails with EINVAL.
  EXPECT_EQ(pf::OpenRegularStream("f", nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

// The expected value comes from the read column. It is true for kinds whose read fails with
// anything but ENOENT: a folder, a FIFO, a socket or a link to one or to a device. It is false for
// a regular file, a link to one, a missing name or a dangling link.
TEST_F(RegularFileTest, NamesNonRegularTellsWhatAWriterMustNotReplace) {
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.what);
    Reset();
    kind.make();
    // Only what exists and is not a regular file (after links) is refused.
    EXPECT_EQ(pf::NamesNonRegular("f"), kind.readErrno != 0 && kind.readErrno != ENOENT);
  }
}

}  // namespace
