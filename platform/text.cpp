#include "platform/text.h"

#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

// ---- Conversions -------------------------------------------------------------

// Runs iconv over the whole input. On an invalid or unconvertible sequence
// the exact form gives up; the lenient one emits `bad` and skips one
// character's worth of input.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view in, bool exact,
                                   std::string_view bad = {}, bool utf8Input = false) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return exact ? std::nullopt : std::optional<std::string>(std::string(in));
  std::string out;
  out.reserve(in.size() * 3 / 2 + 4);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buffer[1024];
  bool failed = false;
  while (srcLeft > 0 && !failed) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer, size_t(dst - buffer));
    if (r != size_t(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (cut sequence).
    if (exact) {
      failed = true;
      break;
    }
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
  if (failed) return std::nullopt;
  return out;
}

std::optional<std::string> ExactUtf8FromSjis(std::string_view sjis) { return Convert("UTF-8", "CP932", sjis, true); }
std::optional<std::string> ExactSjisFromUtf8(std::string_view utf8) { return Convert("CP932", "UTF-8", utf8, true); }

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Code points of a well-formed UTF-8 text (no overlong forms, surrogates
// or values past U+10FFFF); nothing for anything else.
std::optional<std::u32string> DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    char32_t cp;
    if (c < 0x80) {
      n = 1;
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + n > s.size()) return std::nullopt;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (t & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += n;
  }
  return out;
}

// One character as names are compared when the exact name is missing:
// letter case folded where the Windows file system folds it for the
// characters CP932 has (ASCII, full-width Latin, Greek, Cyrillic, Roman
// numerals), and the characters that CP932 and the plain JIS mapping give
// different code points for taken as one (a name unpacked by a tool that
// used the plain mapping holds U+301C where CP932 reads U+FF5E).
char32_t FoldCharacter(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;  // Ａ..Ｚ
  if (c >= 0x0391 && c <= 0x03A9 && c != 0x03A2) return c + 0x20;
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
  if (c == 0x0401) return 0x0451;
  if (c >= 0x2160 && c <= 0x216F) return c + 0x10;  // Ⅰ..
  switch (c) {
    case 0x301C: return 0xFF5E;  // wave dash
    case 0x2016: return 0x2225;  // double vertical line
    case 0x2212: return 0xFF0D;  // minus sign
    case 0x2014: return 0x2015;  // em dash
    case 0x00A2: return 0xFFE0;  // cent
    case 0x00A3: return 0xFFE1;  // pound
    case 0x00AC: return 0xFFE2;  // not sign
    default: return c;
  }
}

std::u32string Fold(std::u32string text) {
  for (char32_t& c : text) c = FoldCharacter(c);
  return text;
}

// The folded text of a directory entry: its UTF-8, or its Shift-JIS bytes
// read as text; nothing when it is neither.
std::optional<std::u32string> EntryKey(std::string_view entry) {
  if (std::optional<std::u32string> text = DecodeUtf8(entry)) return Fold(std::move(*text));
  if (std::optional<std::string> utf8 = ExactUtf8FromSjis(entry))
    if (std::optional<std::u32string> text = DecodeUtf8(*utf8)) return Fold(std::move(*text));
  return std::nullopt;
}

// ASCII letters folded at single-byte positions only: a trail byte such as
// 0x61 is part of a double-byte character, not "a". For names that are no
// text in either encoding.
bool SameBytesIgnoringCase(const char* a, const char* b) {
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

// ---- Path components -----------------------------------------------------------

// One component of a script's path in its two spellings.
struct Component {
  std::string raw;                  // the bytes as given
  std::optional<std::string> utf8;  // as UTF-8, when the bytes are Shift-JIS
  const std::string& created() const { return utf8 ? *utf8 : raw; }
};

Component MakeComponent(std::string raw) {
  Component c{std::move(raw), std::nullopt};
  c.utf8 = IsAscii(c.raw) ? c.raw : ExactUtf8FromSjis(c.raw);
  return c;
}

// The entry of the folder `prefix` (empty for the working directory, else
// ending in '/') that the component names, or nothing.
std::optional<std::string> FindEntry(const std::string& prefix, const Component& c) {
  if (c.utf8 && Exists(prefix + *c.utf8)) return c.utf8;
  if (c.utf8 != c.raw && Exists(prefix + c.raw)) return c.raw;

  std::optional<std::u32string> key;
  if (c.utf8) key = DecodeUtf8(*c.utf8);
  if (key) *key = Fold(std::move(*key));
  std::optional<std::string> found;
  if (DIR* d = opendir(prefix.empty() ? "." : prefix.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      const bool same = key ? EntryKey(name) == key : SameBytesIgnoringCase(e->d_name, c.raw.c_str());
      if (same) {
        found = std::string(name);
        break;
      }
    }
    closedir(d);
  }
  return found;
}

}  // namespace

std::string ToUtf8FromSjis(std::string_view sjis) {
  return *Convert("UTF-8", "CP932", sjis, false, "\xEF\xBF\xBD");
}

std::string ToSjisFromUtf8(std::string_view utf8) { return *Convert("CP932", "UTF-8", utf8, false, "?", true); }

std::string MapPath(std::string_view path) {
  std::string slashed(path);
  for (size_t i = 0; i < slashed.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(slashed[i]);
    if (IsSjisLeadByte(c))
      ++i;  // the trail byte may be 0x5C
    else if (c == '\\')
      slashed[i] = '/';
  }
  if (slashed.empty()) return slashed;
  // The usual cases first: the whole path as UTF-8, or as it stands.
  const std::optional<std::string> whole = IsAscii(slashed) ? slashed : ExactUtf8FromSjis(slashed);
  if (whole && Exists(*whole)) return *whole;
  if (whole != slashed && Exists(slashed)) return slashed;

  std::string result;
  size_t pos = 0;
  if (slashed[0] == '/') {
    result = "/";
    pos = 1;
  }
  bool missing = false;  // below a missing folder nothing can be found
  while (pos <= slashed.size()) {
    size_t end = slashed.find('/', pos);
    if (end == std::string::npos) end = slashed.size();
    const Component part = MakeComponent(slashed.substr(pos, end - pos));
    if (part.raw.empty() || part.raw == "." || part.raw == "..") {
      result += part.raw;
    } else if (std::optional<std::string> entry = missing ? std::nullopt : FindEntry(result, part)) {
      result += *entry;
    } else {
      missing = true;
      result += part.created();
    }
    if (end == slashed.size()) break;
    result += '/';
    pos = end + 1;
  }
  return result;
}

std::optional<std::string> SjisNameOf(std::string_view diskName) {
  std::optional<std::string> sjis;
  if (std::optional<std::u32string> text = DecodeUtf8(diskName)) {
    sjis = IsAscii(diskName) ? std::string(diskName) : ExactSjisFromUtf8(diskName);
    // CP932 takes some characters to others ("¥" to a backslash): only a
    // name that reads back as the same text leads to the same file.
    if (sjis) {
      const std::optional<std::string> back = ExactUtf8FromSjis(*sjis);
      const std::optional<std::u32string> backText = back ? DecodeUtf8(*back) : std::nullopt;
      if (!backText || Fold(*backText) != Fold(std::move(*text))) sjis.reset();
    }
  } else if (ExactUtf8FromSjis(diskName)) {
    sjis = std::string(diskName);  // unpacked without conversion
  }
  return sjis;
}

}  // namespace platform
