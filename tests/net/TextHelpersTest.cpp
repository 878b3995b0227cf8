/*
 * Table-driven tests for the net text helpers: Split, Join, URL percent-encoding, Base64 in both
 * directions, number formatting, CP932-to-UTF-8 conversion and OpenUrl. Most tests pair inputs
 * with expected outputs and label each failure with its input. The OpenUrl fixture makes a scratch
 * directory, clears desktop environment hints and points BROWSER at a generated shell script. That
 * script records what it receives, so each test can check what reached the browser and whether a
 * shell ever saw the URL. The browser runs after OpenUrl returns, so results are read only after
 * waiting for the capture file.
 */
#include "net/TextHelpers.h"
#include "tests/support/TimeLimit.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using net::Split;
using Strings = std::vector<std::string>;

// Builds a byte string from integer values, so tests can write zero or high bytes without escapes.
// Each int is narrowed to char.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// Split cuts at each full match of the delimiter, then also skips any characters from the
// delimiter that follow, and drops empty pieces. For example, "a:b: :c" with ": " matches at index
// 3, skips the extra ':' and gives "a:b" and "c". Empty text still yields one empty piece, while
// text made only of delimiters yields none. An empty delimiter leaves the text whole.
TEST(Split, Table) {
  struct Case {
    std::string text, delimiter;
    Strings expected;
  };
  const Case cases[] = {
      {"", "&", {""}},
      {"a", "&", {"a"}},
      {"a&b", "&", {"a", "b"}},
      {"a&&b", "&", {"a", "b"}},
      {"&a&", "&", {"a"}},
      {"&&&", "&", {}},
      {"http://host/path", "://", {"http", "host/path"}},
      {"host//a///b/", "/", {"host", "a", "b"}},
      {"Name: value", ": ", {"Name", "value"}},
      {"Name: : value", ": ", {"Name", "value"}},      // set characters after a delimiter go too
      {"Name:  value", ": ", {"Name", "value"}},
      {"Name: a: b", ": ", {"Name", "a", "b"}},         // a value with ": " splits further
      {"Name:value", ": ", {"Name:value"}},             // ':' alone is not the delimiter
      {"a:b: :c", ": ", {"a:b", "c"}},
      {"key=", "=", {"key"}},
      {"=value", "=", {"value"}},
      {"a=b=c", "=", {"a", "b", "c"}},
      {"abc", "", {"abc"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Split(c.text, c.delimiter), c.expected) << "text \"" << c.text << "\" delimiter \"" << c.delimiter << '"';
  }
}

// The separator goes only between items: two empty items give just "&", and no items give "".
TEST(Join, Table) {
  struct Case {
    Strings list;
    std::string separator, expected;
  };
  const Case cases[] = {
      {{}, ",", ""},
      {{"one"}, ",", "one"},
      {{"a", "b", "c"}, ",", "a,b,c"},
      {{"", ""}, "&", "&"},
      {{"x", "y"}, "\r\n", "x\r\ny"},
      {{"x", "y"}, "", "xy"},
  };
  for (const Case& c : cases) EXPECT_EQ(net::Join(c.list, c.separator), c.expected) << c.expected;
}

// Only letters, digits and "-._~" stay as they are. Every other byte in the table becomes '%' and
// two uppercase hex digits, read as an unsigned byte, so 0xFF gives "%FF". A multi-byte character
// is encoded byte by byte.
TEST(UrlEncode, Table) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"-._~", "-._~"},
      {" ", "%20"},
      {"+", "%2B"},
      {"%", "%25"},
      {"!*'();:@&=$,/?#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%24%2C%2F%3F%23%5B%5D"},
      {"a b&c=d", "a%20b%26c%3Dd"},
      {std::string("\0", 1), "%00"},
      {"\x7F", "%7F"},
      {"\xE3\x81\x82", "%E3%81%82"},  // each byte of a UTF-8 character on its own
      {"\xFF", "%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(net::UrlEncode(c.text), c.expected) << c.expected;
}

// Each 3 bytes become 4 characters. One or two leftover bytes give "==" or "=" padding, so "foob"
// becomes "Zm9v" plus "Yg==".
TEST(Base64, EncodeTable) {
  struct Case {
    std::string bytes, expected;
  };
  const Case cases[] = {
      // RFC 4648, section 10.
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // Bytes are unsigned, zero bytes count.
      {bytes({0xFF, 0xFE, 0xFD}), "//79"},
      {bytes({0x00}), "AA=="},
      {bytes({0xFB, 0xFF}), "+/8="},
  };
  for (const Case& c : cases) EXPECT_EQ(net::Base64Encode(c.bytes), c.expected) << c.expected;
}

// 20 bytes are six full groups (18 bytes, 24 characters) plus 2 leftover bytes. Those give three
// characters and one '=', 28 in all, with only the last one padding. The text then decodes back to
// the same bytes.
TEST(Base64, TwentyBytesGiveTwentyEightCharacters) {
  std::string digest;
  for (int i = 0; i < 20; ++i) digest += static_cast<char>(0xF0 + i);
  const std::string text = net::Base64Encode(digest);
  ASSERT_EQ(text.size(), 28u);
  EXPECT_EQ(text[27], '=');
  EXPECT_NE(text[26], '=');
  EXPECT_EQ(net::Base64Decode(text), digest);
}

// A lone character carries only 6 bits, less than a byte, so "Z" gives nothing. "Zm9vYg", which
// lacks its padding, still yields the leftover byte from its last two characters.
TEST(Base64, DecodeTable) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Zm9vYmFy", "foobar"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYg", "foob"},      // padding may be missing
      {"Zm9v!Zm9v", "foo"},    // stops at the first character outside the alphabet
      {"Zm9v=Zm9v", "foo"},    // and at the first '='
      {"Z", ""},               // a single character carries no byte
      {"//79", bytes({0xFF, 0xFE, 0xFD})},
  };
  for (const Case& c : cases) EXPECT_EQ(net::Base64Decode(c.text), c.expected) << c.text;
}

// Tests prefixes of length 0, 37, 74, 111, 148, 185 and 222. Their remainders mod 3 are 0, 1, 2,
// 0, 1, 2, 0, so both padded forms and the unpadded form are round-tripped.
TEST(Base64, RoundTripOfEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const std::string part = all.substr(0, n);
    EXPECT_EQ(net::Base64Decode(net::Base64Encode(part)), part) << n;
  }
}

// IsBase64 must agree with membership in Base64Alphabet for each of the 256 byte values.
TEST(Base64, IsBase64) {
  for (int c = 0; c < 256; ++c) {
    const bool inAlphabet = net::Base64Alphabet.find(static_cast<char>(c)) != std::string::npos;
    EXPECT_EQ(net::IsBase64(static_cast<unsigned char>(c)), inAlphabet) << c;
  }
}

// The extra arguments are a minimum width, a fill character and stream format flags. Width 5 with
// '0' turns 42 into "00042", and the hex flag turns 255 into "ff". The int32 minimum is written as
// -2147483647 - 1 because the literal 2147483648 is not an int32.
TEST(ToString, Table) {
  EXPECT_EQ(net::ToString(std::uint32_t{0}), "0");
  EXPECT_EQ(net::ToString(std::uint32_t{4294967295u}), "4294967295");
  EXPECT_EQ(net::ToString(std::int32_t{-2147483647 - 1}), "-2147483648");
  EXPECT_EQ(net::ToString(std::int32_t{-5}, 0, ' ', {}), "-5");
  EXPECT_EQ(net::ToString(std::uint32_t{42}, 5, '0', {}), "00042");
  EXPECT_EQ(net::ToString(std::uint32_t{255}, 0, ' ', std::ios_base::hex), "ff");
}

// In CP932 a double-byte character can have 0x5C as its trail byte, so a lead byte must be paired
// with the next byte before 0x5C counts as a backslash. For example, "\x83\x5C\x5C" gives one
// katakana, then one real backslash. A zero byte ends the text, and a lead byte with nothing after
// it yields the bytes shown in the table.
TEST(ToUtf8, Cp932Table) {
  struct Case {
    std::string text, expected, what;
  };
  const Case cases[] = {
      {"", "", "empty"},
      {"abc 123", "abc 123", "ASCII"},
      {"\x5C", "\x5C", "0x5C alone is the backslash"},
      {"\x7E", "\x7E", "0x7E alone is the tilde"},
      {"\x82\xA0", "\xE3\x81\x82", "hiragana a"},
      {"\x95\x5C", "\xE8\xA1\xA8", "0x5C as trail byte (hyo)"},
      {"\x83\x5C", "\xE3\x82\xBD", "0x5C as trail byte (katakana so)"},
      {"\x83\x5C\x5C", "\xE3\x82\xBD\x5C", "trail 0x5C then a real backslash"},
      {"\x81\x60", "\xEF\xBD\x9E", "wave dash as Windows maps it (U+FF5E)"},
      {"\x81\x5C", "\xE2\x80\x95", "horizontal bar (U+2015)"},
      {"\xB1", "\xEF\xBD\xB1", "half-width katakana"},
      {"\x87\x40", "\xE2\x91\xA0", "NEC row 13: circled one"},
      {"\xFA\x40", "\xE2\x85\xB0", "IBM extension: small roman one"},
      {std::string("ab\0\x82\xA0", 5), "ab", "a zero byte ends the text"},
      {"a\x81", "a\xEF\xBF\xBD", "a lone lead byte at the end"},
  };
  for (const Case& c : cases) EXPECT_EQ(net::ToUtf8(c.text), c.expected) << c.what;
}

// --- OpenUrl -------------------------------------------------------------

// A BROWSER that xdg-open runs with the URL; it writes the URL to a file.
class OpenUrlTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so dir holds the real directory name afterwards.
  void SetUp() override {
    char dir[] = "/tmp/norvi-openurl-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    m_capture = m_dir + "/url";
    // Desktop hints would send xdg-open elsewhere; BROWSER keeps it on our script.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                          "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"})
      unsetenv(v);
  }
  // The capture file, any leftover .part file and each script are removed first, because rmdir
  // succeeds only on an empty directory. BROWSER is cleared so later tests do not inherit it.
  void TearDown() override {
    unlink(m_capture.c_str());
    unlink((m_capture + ".part").c_str());
    for (const std::string& s : m_scripts) unlink(s.c_str());
    rmdir(m_dir.c_str());
    unsetenv("BROWSER");
  }
  // Each call writes a new numbered script, makes it executable and points BROWSER at it. The
  // newest script is the one used.
  void useBrowser(const std::string& body) {
    const std::string path = m_dir + "/browser" + std::to_string(m_scripts.size()) + ".sh";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    m_scripts.push_back(path);
    setenv("BROWSER", path.c_str(), 1);
  }
  // The end of a browser command line that writes its output to the capture
  // file whole: written aside, then renamed into place.
  std::string intoCapture() const { return " > " + m_capture + ".part && mv " + m_capture + ".part " + m_capture; }
  // The browser runs on after OpenUrl returns, so a busy machine may need a
  // while: wait (bounded) for the file unless told it should stay absent.
  std::string captured(bool wait = true) const {
    // Polls for the file every 50 ms and gives up after 120 s. The read below then returns
    // whatever is there, or empty text.
    if (wait)
      norvitest::WaitUntil([&] { return access(m_capture.c_str(), F_OK) == 0; }, std::chrono::seconds(120),
                           std::chrono::milliseconds(50));
    std::ifstream in(m_capture);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string m_dir, m_capture;
  std::vector<std::string> m_scripts;
};

// The script prints the argument count and the first argument. "1|" plus the URL proves the URL
// arrived as one argument with its space, ';' and "$(...)" intact, and the missing pwned file
// shows the command substitution never ran.
TEST_F(OpenUrlTest, HandsTheUrlOverAsOneArgument) {
  useBrowser("printf '%s|%s' \"$#\" \"$1\"" + intoCapture());
  const std::string url = "http://127.0.0.1:9/oauth/authorize?oauth_token=a b;$(touch " + m_dir + "/pwned)";
  EXPECT_TRUE(net::OpenUrl(url));
  EXPECT_EQ(captured(), "1|" + url);
  EXPECT_NE(access((m_dir + "/pwned").c_str(), F_OK), 0) << "the URL reached a shell";
}

// A descriptor opened without close-on-exec would pass on to the child unless OpenUrl closes it.
// The script checks its own /proc entry for that number. Requiring 3 or more keeps it clear of the
// standard streams.
TEST_F(OpenUrlTest, TheBrowserInheritsNoOpenFileOfOurs) {
  const int fd = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 3);
  useBrowser("if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then echo inherited; else echo clean; fi" +
             intoCapture());
  EXPECT_TRUE(net::OpenUrl("http://127.0.0.1:9/"));
  close(fd);
  EXPECT_EQ(captured(), "clean\n");
}

// With PATH holding only the scratch directory, xdg-open cannot be found, and OpenUrl must report
// false. PATH is restored before the check, so a failing check does not leave it changed for later
// tests.
TEST_F(OpenUrlTest, FalseWhenXdgOpenCannotBeStarted) {
  useBrowser("exit 0");
  const std::string path = getenv("PATH");
  setenv("PATH", m_dir.c_str(), 1);  // holds no xdg-open
  const bool opened = net::OpenUrl("http://127.0.0.1:9/");
  setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(opened);
}

// Only http and https URLs that have a host are accepted, and the scheme is compared without
// regard to case. The refused URLs must start no browser, so the capture is read without waiting
// and must be empty.
TEST_F(OpenUrlTest, RefusesWhatIsNotAWebPage) {
  useBrowser("printf '%s' \"$1\"" + intoCapture());
  for (const char* url : {"file:///etc/passwd", "/etc/passwd", "--help", "mailto:a@b", "http://", "javascript:x"}) {
    EXPECT_FALSE(net::OpenUrl(url)) << url;
  }
  EXPECT_EQ(captured(false), "");
  EXPECT_TRUE(net::OpenUrl("HTTPS://127.0.0.1:9/"));
  EXPECT_EQ(captured(), "HTTPS://127.0.0.1:9/");
}

// Children of this process that have exited but were not reaped.
int zombieChildren() {
  int zombies = 0;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && state == 'Z') ++zombies;
  }
  closedir(proc);
  return zombies;
}

// xdg-open runs as long as the browser it starts may; OpenUrl hands the URL
// over and returns while it runs, and the child is reaped when it ends,
// with no further call. The stand-in on PATH ends by itself within 1.5 s
// unless released first.
TEST_F(OpenUrlTest, ReturnsWhileXdgOpenRunsAndReapsItWhenItEnds) {
  const std::string fake = m_dir + "/xdg-open";
  const std::string release = m_dir + "/release", finished = m_dir + "/finished";
  std::ofstream(fake) << "#!/bin/sh\n"
                      << "printf '%s' \"$1\"" << intoCapture() << "\n"
                      << "i=0; while [ ! -e " << release << " ] && [ $i -lt 150 ]; do sleep 0.01; i=$((i+1)); done\n"
                      << "touch " << finished << "\n";
  chmod(fake.c_str(), 0755);
  m_scripts.push_back(fake);
  const std::string path = getenv("PATH");
  setenv("PATH", (m_dir + ":" + path).c_str(), 1);
  const bool opened = net::OpenUrl("http://127.0.0.1:9/slow");
  // Checked right after OpenUrl returns: had OpenUrl waited for xdg-open, the finished file would
  // already exist.
  const bool ended = access(finished.c_str(), F_OK) == 0;
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(opened);
  EXPECT_FALSE(ended) << "OpenUrl waited for xdg-open";
  std::ofstream(release) << "";
  EXPECT_EQ(captured(), "http://127.0.0.1:9/slow");
  const auto guard = std::chrono::steady_clock::now() + norvitest::TimeLimit(std::chrono::seconds(120));
  while (access(finished.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // After the finished file appears, the script still has to exit and be reaped. This waits,
  // within the same limit, until no zombie child remains, which shows that reaping needs no
  // further call.
  while (zombieChildren() > 0 && std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(zombieChildren(), 0);
  unlink(release.c_str());
  unlink(finished.c_str());
}

}  // namespace
