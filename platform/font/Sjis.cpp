#include "platform/font/Sjis.h"

#include <iconv.h>

namespace platform::font {

namespace {

// One converter per thread and direction: iconv descriptors carry state
// and must not be shared, and opening one per call would allocate.
class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Converter() {
    if (m_cd != iconv_t(-1)) iconv_close(m_cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // The whole input or nothing; returns the bytes written, or -1.
  long convert(const char* in, size_t length, char* out, size_t size) {
    if (m_cd == iconv_t(-1)) return -1;
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    size_t srcLeft = length;
    char* dst = out;
    size_t dstLeft = size;
    if (iconv(m_cd, &src, &srcLeft, &dst, &dstLeft) == size_t(-1) || srcLeft != 0) return -1;
    return long(size - dstLeft);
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
  thread_local Converter converter("UTF-32LE", "CP932");
  unsigned char utf32[8];
  // Exactly one character must come out.
  if (converter.convert(bytes, length, reinterpret_cast<char*>(utf32), sizeof utf32) != 4) return false;
  out = char32_t(utf32[0]) | char32_t(utf32[1]) << 8 | char32_t(utf32[2]) << 16 | char32_t(utf32[3]) << 24;
  return true;
}

bool sjisToUtf8(const char* sjis, size_t length, char* out, size_t size) {
  if (size == 0) return false;
  thread_local Converter converter("UTF-8", "CP932");
  long written = converter.convert(sjis, length, out, size - 1);
  if (written < 0) return false;
  out[written] = '\0';
  return true;
}

}  // namespace platform::font
