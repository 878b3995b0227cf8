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

// Recomputes the checksum of every whole page, from the first one on, as
// long as the pages follow each other; anything after stays as it is.
// Returns the number of pages seen.
inline size_t RepairOggPages(std::string& bytes) {
  size_t at = 0, pages = 0;
  auto* b = reinterpret_cast<unsigned char*>(bytes.data());
  while (bytes.size() - at >= 27 && std::memcmp(b + at, "OggS", 4) == 0) {
    const size_t segments = b[at + 26];
    const size_t headerSize = 27 + segments;
    if (bytes.size() - at < headerSize) break;
    size_t bodySize = 0;
    for (size_t i = 0; i < segments; ++i) bodySize += b[at + 27 + i];
    if (bytes.size() - at - headerSize < bodySize) break;
    ogg_page page{b + at, long(headerSize), b + at + headerSize, long(bodySize)};
    ogg_page_checksum_set(&page);
    at += headerSize + bodySize;
    ++pages;
  }
  return pages;
}

// Where each whole page starts, from the first one on, as long as the
// pages follow each other.
inline std::vector<size_t> OggPageOffsets(const std::string& bytes) {
  std::vector<size_t> offsets;
  size_t at = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  while (bytes.size() - at >= 27 && std::memcmp(b + at, "OggS", 4) == 0 && bytes.size() - at >= 27u + b[at + 26]) {
    size_t size = 27 + b[at + 26];
    for (size_t i = 0; i < b[at + 26]; ++i) size += b[at + 27 + i];
    if (bytes.size() - at < size) break;
    offsets.push_back(at);
    at += size;
  }
  return offsets;
}

}  // namespace norvitest
