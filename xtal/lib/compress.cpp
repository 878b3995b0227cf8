// The byte format behind CompressEncoder / CompressDecoder: an LZ77 coding
// of blocks of at most 64 KiB, each packed on its own.
//
// A compressed stream is a sequence of blocks, each
//   u32be raw size (1 .. 65536), u32be packed size, packed bytes,
// closed by an end mark: a u32be 0. Packed bytes are a list of commands:
//   0x00-0x7f  c+1 literal bytes follow (1 .. 128)
//   0x80-0xff  copy (c & 0x7f) + 3 bytes (3 .. 130) from u16be d bytes back
//              (1 .. 65535) in the block's output; the copy may overlap.
#include <cstring>
#include <string>
#include <vector>

#include "xtal/lib/parts.h"

namespace xtal {

namespace {

constexpr size_t kMinMatch = 3;
constexpr size_t kMaxMatch = 130;
constexpr size_t kMaxLiterals = 128;
constexpr size_t kMaxDistance = 65535;
constexpr int kChainDepth = 32;
constexpr int kHashBits = 14;

uint32_t hash3(const unsigned char* p) {
  uint32_t v = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
  return (v * 2654435761u) >> (32 - kHashBits);
}

void flush_literals(std::string& out, const unsigned char* p, size_t n) {
  while (n) {
    size_t k = n < kMaxLiterals ? n : kMaxLiterals;
    out += (char)(k - 1);
    out.append(reinterpret_cast<const char*>(p), k);
    p += k;
    n -= k;
  }
}

}  // namespace

std::string lz_pack(std::string_view raw) {
  std::string out;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(raw.data());
  size_t n = raw.size();
  std::vector<int32_t> head(size_t(1) << kHashBits, -1);
  std::vector<int32_t> prev(n, -1);
  size_t lit = 0;  // start of the pending literals
  size_t i = 0;
  auto insert = [&](size_t at) {
    if (at + kMinMatch > n) return;
    uint32_t h = hash3(in + at);
    prev[at] = head[h];
    head[h] = (int32_t)at;
  };
  while (i < n) {
    size_t best = 0, dist = 0;
    if (i + kMinMatch <= n) {
      int32_t cand = head[hash3(in + i)];
      size_t limit = n - i < kMaxMatch ? n - i : kMaxMatch;
      for (int d = 0; cand >= 0 && d < kChainDepth && i - (size_t)cand <= kMaxDistance; ++d, cand = prev[cand]) {
        size_t k = 0;
        while (k < limit && in[cand + k] == in[i + k]) ++k;
        if (k > best) {
          best = k;
          dist = i - (size_t)cand;
          if (k == limit) break;
        }
      }
    }
    if (best >= kMinMatch) {
      flush_literals(out, in + lit, i - lit);
      out += (char)(0x80 | (best - kMinMatch));
      out += (char)(dist >> 8);
      out += (char)(dist & 0xff);
      for (size_t k = 0; k < best; ++k) insert(i + k);
      i += best;
      lit = i;
    } else {
      insert(i);
      ++i;
    }
  }
  flush_literals(out, in + lit, n - lit);
  return out;
}

bool lz_unpack(std::string_view packed, size_t raw_size, std::string* out) {
  out->clear();
  out->reserve(raw_size);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(packed.data());
  size_t n = packed.size(), i = 0;
  while (i < n) {
    unsigned c = p[i++];
    if (c < 0x80) {
      size_t k = c + 1;
      if (k > n - i || out->size() + k > raw_size) return false;
      out->append(reinterpret_cast<const char*>(p + i), k);
      i += k;
    } else {
      size_t k = (c & 0x7f) + kMinMatch;
      if (n - i < 2) return false;
      size_t d = (size_t)p[i] << 8 | p[i + 1];
      i += 2;
      if (d == 0 || d > out->size() || out->size() + k > raw_size) return false;
      size_t from = out->size() - d;
      for (size_t j = 0; j < k; ++j) out->push_back((*out)[from + j]);
    }
  }
  return out->size() == raw_size;
}

}  // namespace xtal
