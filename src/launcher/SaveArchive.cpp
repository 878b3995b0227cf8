#include "launcher/SaveArchive.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace game {

namespace {

constexpr std::string_view kSignature = "serialization::archive";
constexpr uint8_t kLibraryVersion = 5;
// sizeof int, long, float and double of the 32-bit program.
constexpr uint8_t kNativeSizes[4] = {4, 4, 4, 8};

// Smallest entry after the first: key length, cleared, vector count and
// item version.
constexpr size_t kMinEntrySize = 4 + 1 + 4 + 4;

// The encoder writes to either of two sinks: the archive's bytes, or only
// the size they take on disk once every 0x0A is stored as 0x0D 0x0A.
class ByteSink {
 public:
  void push_back(char c) { m_out.push_back(c); }
  void append(const char* bytes, size_t n) { m_out.append(bytes, n); }
  std::string take() { return std::move(m_out); }

 private:
  std::string m_out;
};

class StoredSizeSink {
 public:
  void push_back(char c) { m_size += c == '\n' ? 2 : 1; }
  void append(const char* bytes, size_t n) { m_size += n + size_t(std::count(bytes, bytes + n, '\n')); }
  size_t size() const { return m_size; }

 private:
  size_t m_size = 0;
};

template <class Out>
void putU8(Out& out, uint8_t v) {
  out.push_back(static_cast<char>(v));
}

template <class Out>
void putU32(Out& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

template <class Out>
void putString(Out& out, std::string_view s) {
  putU32(out, static_cast<uint32_t>(s.size()));
  out.append(s.data(), s.size());
}

// Tracking off, class version 0: what boost writes before the first object
// of a class that has class information.
template <class Out>
void putClassInfo(Out& out) {
  putU8(out, 0);
  putU8(out, 0);
}

template <class Out>
void encode(const InfoMap& map, Out& out) {
  putString(out, kSignature);
  putU8(out, kLibraryVersion);
  for (uint8_t size : kNativeSizes) putU8(out, size);
  putU32(out, 1);

  putClassInfo(out);  // std::map
  putU32(out, static_cast<uint32_t>(map.size()));
  putU32(out, 0);  // item version of std::pair

  bool first = true;
  for (const auto& [key, record] : map) {
    if (first) putClassInfo(out);  // std::pair
    putString(out, key);
    if (first) putClassInfo(out);  // game::info
    first = false;
    putU8(out, record.cleared ? 1 : 0);
    putU32(out, static_cast<uint32_t>(record.data.size()));
    putU32(out, 0);  // item version of the bytes
    out.append(reinterpret_cast<const char*>(record.data.data()), record.data.size());
  }
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : m_bytes(bytes) {}

  size_t left() const { return m_bytes.size() - m_pos; }
  const char* reason() const { return m_reason; }

  bool fail(const char* reason) {
    if (!m_reason) m_reason = reason;
    return false;
  }

  bool u8(uint8_t& v) {
    if (left() < 1) return fail("data ends early");
    v = static_cast<uint8_t>(m_bytes[m_pos++]);
    return true;
  }

  bool u32(uint32_t& v) {
    if (left() < 4) return fail("data ends early");
    v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<uint8_t>(m_bytes[m_pos + i])) << (8 * i);
    m_pos += 4;
    return true;
  }

  bool bytes(size_t n, std::string_view& v) {
    if (left() < n) return fail("data ends early");
    v = m_bytes.substr(m_pos, n);
    m_pos += n;
    return true;
  }

  bool string(std::string& v) {
    uint32_t n;
    std::string_view s;
    if (!u32(n) || !bytes(n, s)) return false;
    v.assign(s);
    return true;
  }

  bool boolean(bool& v) {
    uint8_t b;
    if (!u8(b)) return false;
    if (b > 1) return fail("bool out of range");
    v = b != 0;
    return true;
  }

  // A tracked class would be followed by object ids that the original
  // program never wrote. The class version is read and ignored, as boost
  // 1.74 does: none of these classes depends on it.
  bool classInfo() {
    uint8_t tracking, version;
    if (!u8(tracking) || !u8(version)) return false;
    if (tracking != 0) return fail("tracked class");
    return true;
  }

 private:
  std::string_view m_bytes;
  size_t m_pos = 0;
  const char* m_reason = nullptr;
};

bool readHeader(Reader& in) {
  uint32_t length;
  std::string_view text;
  if (!in.u32(length)) return false;
  if (length != kSignature.size()) return in.fail("invalid signature");
  if (!in.bytes(length, text)) return false;
  if (text != kSignature) return in.fail("invalid signature");

  uint8_t version;
  if (!in.u8(version)) return false;
  if (version != kLibraryVersion) return in.fail("unsupported library version");

  for (uint8_t expected : kNativeSizes) {
    uint8_t size;
    if (!in.u8(size)) return false;
    if (size != expected) return in.fail("native size mismatch");
  }
  uint32_t one;
  if (!in.u32(one)) return false;
  if (one != 1) return in.fail("byte order mismatch");
  return true;
}

bool readEntry(Reader& in, bool first, std::string& key, info& record) {
  if (first && !in.classInfo()) return false;
  if (!in.string(key)) return false;
  if (first && !in.classInfo()) return false;
  if (!in.boolean(record.cleared)) return false;

  uint32_t count, itemVersion;
  std::string_view bytes;
  if (!in.u32(count) || !in.u32(itemVersion)) return false;
  if (count > in.left()) return in.fail("data ends early");
  if (count > kMaxGameDataBytes) return in.fail("a game's saved bytes exceed 32 MiB");
  if (!in.bytes(count, bytes)) return false;
  record.data.assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace

std::string EncodeInfos(const InfoMap& map) {
  ByteSink out;
  encode(map, out);
  return out.take();
}

size_t StoredSize(const InfoMap& map) {
  StoredSizeSink out;
  encode(map, out);
  return out.size();
}

bool DecodeInfos(std::string_view bytes, InfoMap& out, std::string& reason) {
  Reader in(bytes);
  InfoMap map;
  uint32_t count = 0, itemVersion;
  bool ok = readHeader(in) && in.classInfo() && in.u32(count) && in.u32(itemVersion);
  // The first entry carries four more bytes of class info; a count that the
  // bytes left cannot meet is refused before the loop starts.
  if (ok && count > in.left() / kMinEntrySize) ok = in.fail("count exceeds the data");
  for (uint32_t i = 0; ok && i < count; ++i) {
    std::string key;
    info record;
    ok = readEntry(in, i == 0, key, record);
    // The key is the record's name too: a game known only from the save
    // file must still start under its own name.
    record.name = key;
    // A repeated key keeps the first record, as boost's map insertion does.
    if (ok) map.emplace(std::move(key), std::move(record));
  }
  if (!ok) {
    reason = in.reason();
    return false;
  }
  out = std::move(map);
  return true;
}

// Both copy the runs between line feeds whole: a file of tens of
// megabytes is converted at memory speed, not byte by byte.
std::string ExpandLineFeeds(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + size_t(std::count(bytes.begin(), bytes.end(), '\n')));
  size_t start = 0;
  for (size_t lf = bytes.find('\n'); lf != std::string_view::npos; lf = bytes.find('\n', lf + 1)) {
    out.append(bytes.substr(start, lf - start));
    out.append("\r\n");
    start = lf + 1;
  }
  out.append(bytes.substr(start));
  return out;
}

std::string CollapseLineFeeds(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t start = 0;
  for (size_t lf = bytes.find('\n'); lf != std::string_view::npos; lf = bytes.find('\n', lf + 1)) {
    if (lf > 0 && bytes[lf - 1] == '\r') {
      // The CR of each CR LF pair is left out; a lone CR stays.
      out.append(bytes.substr(start, lf - 1 - start));
      start = lf;
    }
  }
  out.append(bytes.substr(start));
  return out;
}

}  // namespace game
