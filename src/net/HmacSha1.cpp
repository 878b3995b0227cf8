#include "net/HmacSha1.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <vector>

namespace net {

namespace {
constexpr std::uint32_t SHA1_SIZE = 20;
}

bool HmacSha1(const void* key, std::uint32_t keyLength, const std::string& message, unsigned char* digest,
              std::uint32_t& digestLength) {
  if (!digest || digestLength < SHA1_SIZE) return false;
  if (keyLength && !key) return false;
  if (keyLength > 0x7FFFFFFFu) return false;  // OpenSSL takes an int

  // Our own copy of the key, wiped on every path; one spare byte so an empty
  // key still has an address (OpenSSL reads a null key as "keep the old one").
  std::vector<unsigned char> keyCopy(keyLength + 1, 0);
  if (keyLength) std::memcpy(keyCopy.data(), key, keyLength);

  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int outLength = 0;
  const unsigned char* r =
      HMAC(EVP_sha1(), keyCopy.data(), static_cast<int>(keyLength),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &outLength);
  OPENSSL_cleanse(keyCopy.data(), keyCopy.size());
  if (!r || outLength != SHA1_SIZE) {
    OPENSSL_cleanse(out, sizeof out);
    return false;
  }
  std::memcpy(digest, out, SHA1_SIZE);
  OPENSSL_cleanse(out, sizeof out);
  digestLength = SHA1_SIZE;
  return true;
}

}  // namespace net
