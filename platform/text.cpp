#include "platform/text.h"

#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

// Runs iconv over the whole input; on an invalid or unconvertible
// sequence, emits `bad` and skips `skip` input bytes.
std::string Convert(const char* to, const char* from, std::string_view in, std::string_view bad,
                    bool utf8Input) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return std::string(in);
  std::string out;
  out.reserve(in.size() * 3 / 2 + 4);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buffer[1024];
  while (srcLeft > 0) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer, size_t(dst - buffer));
    if (r != size_t(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (cut sequence): replace one character's worth.
    out.append(bad);
    size_t skip = 1;
    if (utf8Input) {
      unsigned char c = static_cast<unsigned char>(*src);
      skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (skip > srcLeft) skip = srcLeft;
    }
    src += skip;
    srcLeft -= skip;
  }
  char* dst = buffer;
  size_t dstLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(buffer, size_t(dst - buffer));
  iconv_close(cd);
  return out;
}

// Case-insensitive for ASCII letters at single-byte positions only: a
// trail byte such as 0x61 is part of a double-byte character, not "a".
bool SameNameIgnoringCase(const char* a, const char* b) {
  for (;;) {
    unsigned char x = static_cast<unsigned char>(*a++), y = static_cast<unsigned char>(*b++);
    if (x == 0 || y == 0) return x == y;
    if (IsSjisLeadByte(x)) {
      if (x != y || *a != *b || *a == 0) return false;
      ++a;
      ++b;
      continue;
    }
    if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
    if (y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
    if (x != y) return false;
  }
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string ToUtf8FromSjis(std::string_view sjis) {
  return Convert("UTF-8", "CP932", sjis, "\xEF\xBF\xBD", false);
}

std::string ToSjisFromUtf8(std::string_view utf8) {
  return Convert("CP932", "UTF-8", utf8, "?", true);
}

std::string MapPath(std::string_view path) {
  std::string slashed(path);
  for (size_t i = 0; i < slashed.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(slashed[i]);
    if (IsSjisLeadByte(c))
      ++i;  // the trail byte may be 0x5C
    else if (c == '\\')
      slashed[i] = '/';
  }
  if (slashed.empty() || Exists(slashed)) return slashed;

  // Walk the components, fixing letter case where the exact name is absent.
  std::string result;
  size_t pos = 0;
  if (slashed[0] == '/') {
    result = "/";
    pos = 1;
  }
  while (pos <= slashed.size()) {
    size_t end = slashed.find('/', pos);
    if (end == std::string::npos) end = slashed.size();
    std::string part = slashed.substr(pos, end - pos);
    std::string dir = result.empty() ? "." : result;
    std::string candidate = result + part;
    if (!part.empty() && part != "." && part != ".." && !Exists(candidate)) {
      if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
          if (SameNameIgnoringCase(e->d_name, part.c_str())) {
            candidate = result + e->d_name;
            break;
          }
        }
        closedir(d);
      }
    }
    result = candidate;
    if (end == slashed.size()) break;
    result += '/';
    pos = end + 1;
  }
  return result;
}

}  // namespace platform
