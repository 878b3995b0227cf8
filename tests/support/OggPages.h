// Damaged Ogg files as a user meets them: bytes changed inside the pages,
// and each page's checksum made right again, so that libogg takes the
// pages and the damage reaches the decoder.
#pragma once

#include <ogg/ogg.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace norvitest {

// The size of the whole page that starts at `at`, or 0 when none does.
inline size_t OggPageSizeAt(const std::string& bytes, size_t at) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  const size_t left = bytes.size() - at;
  if (left < 27 || std::memcmp(b, "OggS", 4) != 0 || left < 27u + b[26]) return 0;
  size_t size = 27 + b[26];
  for (size_t i = 0; i < b[26]; ++i) size += b[27 + i];
  return left < size ? 0 : size;
}

// Recomputes the checksum of the whole page that starts at `at`; its size,
// or 0 when none does.
inline size_t RepairOggPageAt(std::string& bytes, size_t at) {
  const size_t size = OggPageSizeAt(bytes, at);
  if (size == 0) return 0;
  auto* b = reinterpret_cast<unsigned char*>(bytes.data()) + at;
  const long header = 27 + b[26];
  ogg_page page{b, header, b + header, long(size) - header};
  ogg_page_checksum_set(&page);
  return size;
}

// Recomputes the checksum of every whole page, from the first one on, as
// long as the pages follow each other; anything after stays as it is.
// Returns the number of pages seen.
inline size_t RepairOggPages(std::string& bytes) {
  size_t pages = 0;
  for (size_t at = 0, size; (size = RepairOggPageAt(bytes, at)) != 0; at += size) ++pages;
  return pages;
}

// Where each whole page starts, from the first one on, as long as the
// pages follow each other.
inline std::vector<size_t> OggPageOffsets(const std::string& bytes) {
  std::vector<size_t> offsets;
  for (size_t at = 0, size; (size = OggPageSizeAt(bytes, at)) != 0; at += size) offsets.push_back(at);
  return offsets;
}

}  // namespace norvitest
