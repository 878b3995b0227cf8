/*
 * Checks net::HmacSha1 against the RFC 2202 HMAC-SHA1 vectors, an empty key and a short key, and
 * also checks its output contract. The length argument carries the buffer's capacity in and the
 * digest size, 20, out. A capacity below 20 makes the call fail without writing anything. Digests
 * are compared as lowercase hex.
 */
#include "net/HmacSha1.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Two hex digits per byte; b has room for them and for the terminating NUL that snprintf writes.
std::string hex(const unsigned char* p, std::size_t n) {
  std::string s;
  char b[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Builds a key from byte values, so keys such as 0x01..0x19 need no string escapes; each int is
// narrowed to char.
std::string keyBytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

TEST(HmacSha1, Rfc2202Vectors) {
  struct Case {
    std::string key, data, digest;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {keyBytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d,
                 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19}),
       std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const Case& c : cases) {
    // The zeroed buffer has 12 spare bytes after the 20-byte digest, so the check below can see a
    // write past the digest; capacity 32 goes in through length.
    unsigned char digest[32] = {};
    std::uint32_t length = sizeof digest;
    ASSERT_TRUE(net::HmacSha1(c.key.data(), static_cast<std::uint32_t>(c.key.size()), c.data, digest, length))
        << c.digest;
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(hex(digest, length), c.digest);
    // Twelve untouched bytes give 24 hex zeros.
    EXPECT_EQ(hex(digest + 20, 12), std::string(24, '0')) << "wrote past the digest";
  }
}

TEST(HmacSha1, ShortAndEmptyKeys) {
  // The consumer secret and '&' alone, before any token secret exists.
  const std::string key = "abcdefgh&";
  unsigned char digest[20];
  std::uint32_t length = sizeof digest;  // exactly 20 is enough
  EXPECT_TRUE(net::HmacSha1(key.data(), static_cast<std::uint32_t>(key.size()), "base", digest, length));
  EXPECT_EQ(length, 20u);

  // RFC 2104 with an empty key: HMAC-SHA1("", "") is a well-known value.
  length = sizeof digest;
  ASSERT_TRUE(net::HmacSha1("", 0, "", digest, length));
  EXPECT_EQ(hex(digest, length), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

TEST(HmacSha1, CapacityBelowTwentyFailsAndTouchesNothing) {
  unsigned char digest[19];
  std::fill(std::begin(digest), std::end(digest), 0x5A);
  std::uint32_t length = sizeof digest;
  // Capacity 19 is one short of the digest, so the call must fail before touching either the 0x5A
  // fill or the length.
  EXPECT_FALSE(net::HmacSha1("key", 3, "message", digest, length));
  EXPECT_EQ(length, 19u);
  for (unsigned char b : digest) EXPECT_EQ(b, 0x5A);
}

}  // namespace
