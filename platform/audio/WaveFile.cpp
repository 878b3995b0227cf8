/*
 * Parses a WAVE image from memory or from an open file through one template parse that needs only
 * read, readByte and remaining from its source. Both sources bound reads by a size known before
 * parsing, so the data size announced in the file is checked against bytes that exist before the
 * sample vector is allocated.
 */
#include "platform/audio/WaveFile.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/files/RegularFile.h"

namespace platform::audio {

namespace {

// Bytes in memory.
class MemorySource {
 public:
  MemorySource(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}
  bool read(void* dst, size_t n) {
    // m_pos never passes m_size here, so the subtraction cannot wrap, and a read too long fails
    // without moving.
    if (n > m_size - m_pos) return false;
    // A zero-length read skips memcpy, since the pointers may be null when parseWave got no bytes.
    if (n) std::memcpy(dst, m_bytes + m_pos, n);
    m_pos += n;
    return true;
  }
  int readByte() { return m_pos < m_size ? m_bytes[m_pos++] : EOF; }
  size_t remaining() const { return m_size - m_pos; }

 private:
  const uint8_t* m_bytes;
  size_t m_size;
  size_t m_pos = 0;
};

// An open file; its size is taken once, from the file system, so that no
// number inside the file decides an allocation unchecked.
class FileSource {
 public:
  explicit FileSource(std::FILE* f) : m_file(f) {
    // If seeking or telling fails, m_size stays 0 and the first read fails, so parse reports
    // ReadFailed.
    if (std::fseek(f, 0, SEEK_END) == 0) {
      long end = std::ftell(f);
      if (end > 0) m_size = static_cast<size_t>(end);
    }
    std::rewind(f);
  }
  bool read(void* dst, size_t n) {
    if (n > remaining()) return false;
    // A short read fails even when the size said the bytes were there.
    if (std::fread(dst, 1, n, m_file) != n) return false;
    m_pos += n;
    return true;
  }
  int readByte() {
    int c = std::fgetc(m_file);
    // readByte is not bounded by m_size; remaining clamps to 0 if the count passes it.
    if (c != EOF) ++m_pos;
    return c;
  }
  size_t remaining() const { return m_pos < m_size ? m_size - m_pos : 0; }

 private:
  std::FILE* m_file;
  size_t m_size = 0;
  size_t m_pos = 0;
};

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

template <class Source>
WaveStatus parse(Source& src, WaveData& out) {
  // RIFF header, "WAVE" + "fmt ", format chunk size: all skipped.
  uint8_t skipped[20];
  if (!src.read(skipped, sizeof skipped)) return WaveStatus::ReadFailed;

  uint8_t fmt[16];
  if (!src.read(fmt, sizeof fmt)) return WaveStatus::ReadFailed;
  WaveFormat format;
  format.formatTag = u16(fmt);
  format.channels = u16(fmt + 2);
  format.samplesPerSec = u32(fmt + 4);
  format.avgBytesPerSec = u32(fmt + 8);
  format.blockAlign = u16(fmt + 12);
  format.bitsPerSample = u16(fmt + 14);
  // cbSize is 0 whatever the format chunk holds.
  format.cbSize = 0;

  // The scan for "data", quirk included (see the header).
  for (;;) {
    int c = src.readByte();
    if (c == EOF) return WaveStatus::ReadFailed;
    if (c != 'd') continue;
    uint8_t rest[3];
    if (!src.read(rest, sizeof rest)) return WaveStatus::ReadFailed;
    if (std::memcmp(rest, "ata", 3) == 0) break;
  }

  uint8_t sizeBytes[4];
  if (!src.read(sizeBytes, sizeof sizeBytes)) return WaveStatus::ReadFailed;
  uint32_t dataSize = u32(sizeBytes);
  // A size of 0xFFFFFFFF in a 100-byte file fails here with nothing allocated; a size of 0 gives
  // empty samples and Ok.
  if (dataSize > src.remaining()) return WaveStatus::ReadFailed;

  std::vector<uint8_t> samples(dataSize);
  if (!src.read(samples.data(), dataSize)) return WaveStatus::ReadFailed;
  // out is written only on success; every failure leaves it as it was.
  out.format = format;
  out.samples = std::move(samples);
  return WaveStatus::Ok;
}

}  // namespace

WaveStatus parseWave(const uint8_t* bytes, size_t size, WaveData& out) {
  // Null bytes become an empty source, so the first read fails.
  if (!bytes) size = 0;
  MemorySource src(bytes, size);
  return parse(src, out);
}

WaveStatus readWaveFile(const char* path, WaveData& out) {
  if (!path) return WaveStatus::OpenFailed;
  // The stream is closed by fclose on every return.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(files::OpenRegularStream(path, "rb"), std::fclose);
  if (!file) return WaveStatus::OpenFailed;
  FileSource src(file.get());
  return parse(src, out);
}

}  // namespace platform::audio
