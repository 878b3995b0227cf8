#include "net/TextHelpers.h"

#include <iconv.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sstream>

extern char** environ;

namespace net {

const std::string Base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::vector<std::string> Split(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> out;
  if (delimiter.empty()) {  // nothing to split at; find("") would never move on
    out.push_back(text);
    return out;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(delimiter, start);
    if (at == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    if (at > start) out.push_back(text.substr(start, at - start));
    const std::size_t next = text.find_first_not_of(delimiter, at + 1);
    if (next == std::string::npos) return out;
    start = next;
  }
}

std::string Join(const std::vector<std::string>& list, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += separator;
    out += list[i];
  }
  return out;
}

std::string UrlEncode(const std::string& text) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '.' || c == '-' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::string Base64Encode(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                            static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i + 2]);
    out += Base64Alphabet[v >> 18 & 63];
    out += Base64Alphabet[v >> 12 & 63];
    out += Base64Alphabet[v >> 6 & 63];
    out += Base64Alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += Base64Alphabet[v >> 18 & 63];
    out += Base64Alphabet[v >> 12 & 63];
    out += rest == 2 ? Base64Alphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

bool IsBase64(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  std::uint32_t group = 0;
  int count = 0;
  for (unsigned char c : text) {
    if (c == '=' || !IsBase64(c)) break;
    group = group << 6 | static_cast<std::uint32_t>(Base64Alphabet.find(static_cast<char>(c)));
    if (++count == 4) {
      out += static_cast<char>(group >> 16 & 0xFF);
      out += static_cast<char>(group >> 8 & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      count = 0;
    }
  }
  // A last group of two or three characters carries one or two bytes.
  if (count >= 2) {
    group <<= 6 * (4 - count);
    out += static_cast<char>(group >> 16 & 0xFF);
    if (count == 3) out += static_cast<char>(group >> 8 & 0xFF);
  }
  return out;
}

namespace {

template <typename T>
std::string Format(T value, int width, char fill, std::ios_base::fmtflags flags) {
  std::ostringstream s;
  s.width(width);
  s.fill(fill);
  if (flags) s.flags(flags);
  s << value;
  return s.str();
}

}  // namespace

std::string ToString(std::uint32_t value, int width, char fill, std::ios_base::fmtflags flags) {
  return Format(value, width, fill, flags);
}

std::string ToString(std::int32_t value, int width, char fill, std::ios_base::fmtflags flags) {
  return Format(value, width, fill, flags);
}

std::string ToUtf8(const std::string& text) {
  // The text ends at its first zero byte, as a C string would.
  std::string in(text.c_str());
  if (in.empty()) return {};
  // "CP932" is the Windows code page; iconv's "SHIFT_JIS" maps 0x5C, 0x7E and
  // the NEC/IBM rows differently.
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out;
  char* src = in.data();
  std::size_t srcLeft = in.size();
  char buf[256];
  bool ok = true;
  while (srcLeft > 0) {
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    if (errno == EILSEQ || errno == EINVAL) {
      // Not CP932 (or a lead byte at the end): one replacement character, go on.
      out += "\xEF\xBF\xBD";
      ++src;
      --srcLeft;
      continue;
    }
    ok = false;
    break;
  }
  iconv_close(cd);
  return ok ? out : std::string();
}

namespace {

// Children of OpenUrl that no reaper thread could be started for; later
// calls collect the ones that have ended.
std::mutex g_pendingMutex;
std::vector<pid_t> g_pending;

void ReapFinished() {
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  for (std::size_t i = 0; i < g_pending.size();) {
    const pid_t r = waitpid(g_pending[i], nullptr, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) {
      ++i;
    } else {
      g_pending.erase(g_pending.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// Waits for one child on a thread of its own: xdg-open may run as long as
// the browser it starts, and the game thread must not wait for it.
void* ReapChild(void* arg) {
  const pid_t pid = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(arg));
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

void Reap(pid_t pid) {
  pthread_attr_t attr;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    pthread_t thread;
    started = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_create(&thread, &attr, ReapChild, reinterpret_cast<void*>(static_cast<std::intptr_t>(pid))) == 0;
    pthread_attr_destroy(&attr);
  }
  if (started) return;
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  g_pending.push_back(pid);
}

bool IsWebUrl(const std::string& url) {
  auto startsWith = [&](const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (url.size() <= n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = url[i];
      if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != prefix[i]) return false;
    }
    return true;
  };
  return startsWith("http://") || startsWith("https://");
}

}  // namespace

bool OpenUrl(const std::string& url) {
  ReapFinished();
  // Only web pages: a file path or another scheme would start some other handler.
  if (!IsWebUrl(url)) return false;

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The browser gets the standard streams only, none of the engine's files or sockets.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return false;
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // posix_spawnp has run xdg-open with the URL: it is handed over.
  Reap(pid);
  return true;
}

}  // namespace net
