#pragma once
// HMAC-SHA1 (RFC 2104) for the OAuth signature, computed by OpenSSL.
//
// Thread: any; no shared state.
#include <cstdint>
#include <string>

namespace net {

// On entry digestLength holds the capacity of digest; on success the 20-byte
// digest is written and digestLength becomes 20. False (buffer and length
// untouched) when the capacity is below 20 or OpenSSL fails.
bool HmacSha1(const void* key, std::uint32_t keyLength, const std::string& message, unsigned char* digest,
              std::uint32_t& digestLength);

}  // namespace net
