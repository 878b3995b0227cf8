#include "platform/font/Sjis.h"

#include <iconv.h>

namespace platform::font {

namespace {

// One converter per thread: iconv descriptors carry state and must not be
// shared, and opening one per character would be slow.
class Converter {
 public:
  Converter() : m_cd(iconv_open("UTF-32LE", "CP932")) {}
  ~Converter() {
    if (m_cd != iconv_t(-1)) iconv_close(m_cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool convert(const char* bytes, size_t length, char32_t& out) {
    if (m_cd == iconv_t(-1)) return false;
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(bytes);
    size_t srcLeft = length;
    unsigned char utf32[8];
    char* dst = reinterpret_cast<char*>(utf32);
    size_t dstLeft = sizeof utf32;
    // Exactly one character must come out of the whole input.
    if (iconv(m_cd, &src, &srcLeft, &dst, &dstLeft) == size_t(-1) || srcLeft != 0 ||
        dstLeft != sizeof utf32 - 4)
      return false;
    out = char32_t(utf32[0]) | char32_t(utf32[1]) << 8 | char32_t(utf32[2]) << 16 | char32_t(utf32[3]) << 24;
    return true;
  }

 private:
  iconv_t m_cd;
};

}  // namespace

bool sjisCodeToUnicode(unsigned code, char32_t& out) {
  char bytes[2];
  size_t length;
  if (code <= 0xFF) {
    if (isSjisLeadByte(code)) return false;
    bytes[0] = char(code);
    length = 1;
  } else {
    if (code > 0xFFFF || !isSjisLeadByte(code >> 8)) return false;
    bytes[0] = char(code >> 8);
    bytes[1] = char(code & 0xFF);
    length = 2;
  }
  thread_local Converter converter;
  return converter.convert(bytes, length, out);
}

}  // namespace platform::font
