/*
 * Runs the OAuth 1.0 flow and signed requests. Each request builds an Authorization header from a
 * fresh timestamp and nonce, a sorted signature base string, and an HMAC-SHA1 keyed with the
 * consumer secret and token secret, then sends it through a one-off Http. Token replies go to
 * ParseTokenResponse, which updates token and tokenSecret. Those fields and the verifier then
 * enter every later header and signature, so RequestToken, setting the PIN as verifier, and
 * RequestAccessToken must run in that order.
 */
#include "net/OAuth.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "net/ClientSettings.h"
#include "net/HmacSha1.h"
#include "net/Http.h"
#include "net/TextHelpers.h"

namespace net {

std::string OAuth::MakeUrl(const std::string& path) { return "http://" + GetClientSettings().host + path; }

bool OAuth::RequestTokenAt(const std::string& path) {
  const std::string url = MakeUrl(path);
  const std::string header = MakeAuthorizationHeader(url, METHOD_POST, {});
  if (header.empty()) return false;
  Http http;
  if (!http.Post(url, nullptr, 0, {"Authorization: " + header})) return false;
  // Only a "200" reply gets here; a body without the token fields leaves them unchanged.
  ParseTokenResponse(http.GetBody());
  return true;
}

bool OAuth::RequestToken() {
  if (!RequestTokenAt(REQUEST_TOKEN_PATH)) return false;
  // The token comes from the service: encoded, it cannot leave the query.
  OpenUrl(MakeUrl(AUTHORIZE_PATH) + "?oauth_token=" + UrlEncode(token));
  return true;
}

bool OAuth::RequestAccessToken() { return RequestTokenAt(ACCESS_TOKEN_PATH); }

bool OAuth::Authenticate() { return RequestToken() && RequestAccessToken(); }

namespace {

std::string JoinParameters(const OAuth::Parameters& parameters) {
  std::vector<std::string> pairs;
  for (const auto& [name, value] : parameters) pairs.push_back(name + "=" + value);
  return Join(pairs, "&");
}

}  // namespace

std::string OAuth::SignedPost(const std::string& url, const std::vector<std::string>& headerLines,
                              const Parameters& parameters) {
  const std::string header = MakeAuthorizationHeader(url, METHOD_POST, parameters);
  if (header.empty()) return {};
  std::vector<std::string> lines = headerLines;
  lines.push_back("Authorization: " + header);
  const std::string body = JoinParameters(parameters);
  if (body.size() > 0x7FFFFFFFu) return {};
  Http http;
  // The Post result is ignored. The raw reply is returned even for a non-200 status, and it is
  // empty when the connect or send failed.
  http.Post(url, body.data(), static_cast<std::uint32_t>(body.size()), lines);
  return http.GetResponse();
}

std::string OAuth::SignedGet(const std::string& url, const std::vector<std::string>& headerLines,
                             const Parameters& parameters) {
  const std::string header = MakeAuthorizationHeader(url, METHOD_GET, parameters);
  if (header.empty()) return {};
  std::vector<std::string> lines = headerLines;
  lines.push_back("Authorization: " + header);
  // The URL is signed without this query; the parameters reach the signature through the base
  // string instead.
  const std::string query = parameters.empty() ? std::string() : "?" + JoinParameters(parameters);
  Http http;
  http.Get(url + query, lines);
  return http.GetResponse();
}

std::string OAuth::MakeAuthorizationHeader(const std::string& url, int method, const Parameters& parameters) {
  const std::string timestamp = MakeTimestamp();
  const std::string nonce = MakeNonce();
  const std::string signature = MakeSignature(MakeSignatureBaseString(url, method, timestamp, nonce, parameters));
  if (signature.empty()) return {};

  auto part = [](const std::string& name, const std::string& value) { return name + "=\"" + value + "\""; };
  std::vector<std::string> parts;
  parts.push_back(part("oauth_consumer_key", GetClientSettings().consumerKey));
  // token and verifier are added only once set, so the first request-token call carries neither.
  if (!token.empty()) parts.push_back(part("oauth_token", token));
  if (!verifier.empty()) parts.push_back(part("oauth_verifier", verifier));
  parts.push_back(part("oauth_signature_method", "HMAC-SHA1"));
  parts.push_back(part("oauth_signature", signature));
  parts.push_back(part("oauth_timestamp", timestamp));
  parts.push_back(part("oauth_nonce", nonce));
  parts.push_back(part("oauth_version", "1.0"));
  for (const auto& [name, value] : parameters) parts.push_back(part(name, value));
  // Sorting the quoted strings orders the parts by name, for example oauth_consumer_key before
  // oauth_nonce, with the caller's parameters mixed in by the same order.
  std::sort(parts.begin(), parts.end());
  return "OAuth " + Join(parts, ",");
}

std::string OAuth::MakeSignatureBaseString(const std::string& url, int method, const std::string& timestamp,
                                           const std::string& nonce, const Parameters& parameters) const {
  std::vector<std::string> normalised;
  // Only the caller's values pass through ToUtf8; the oauth_ values are added as they are.
  for (const auto& [name, value] : parameters) normalised.push_back(name + "=" + ToUtf8(value));
  normalised.push_back("oauth_consumer_key=" + GetClientSettings().consumerKey);
  if (!token.empty()) normalised.push_back("oauth_token=" + token);
  if (!verifier.empty()) normalised.push_back("oauth_verifier=" + verifier);
  normalised.push_back("oauth_signature_method=HMAC-SHA1");
  normalised.push_back("oauth_timestamp=" + timestamp);
  normalised.push_back("oauth_nonce=" + nonce);
  normalised.push_back("oauth_version=1.0");
  std::sort(normalised.begin(), normalised.end());

  // An unknown method code puts an empty method name in front of the first '&'.
  const char* methodName = method == METHOD_GET ? "GET" : method == METHOD_POST ? "POST" : "";
  return std::string(methodName) + "&" + UrlEncode(url) + "&" + UrlEncode(Join(normalised, "&"));
}

std::string OAuth::MakeSignature(const std::string& baseString) const {
  // With no token secret yet, the key is the consumer secret followed by a bare '&'.
  std::string key = GetClientSettings().consumerSecret + "&" + tokenSecret;
  unsigned char digest[32];
  std::uint32_t length = sizeof digest;
  const bool ok = HmacSha1(key.data(), static_cast<std::uint32_t>(key.size()), baseString, digest, length);
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) return {};
  // The 20 digest bytes give 28 Base64 characters with one '=' of padding, which are then
  // percent-encoded for the header.
  return UrlEncode(Base64Encode(std::string(reinterpret_cast<const char*>(digest), length)));
}

std::string OAuth::MakeTimestamp() {
  const auto seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::time(nullptr)));
  return ToUtf8(ToString(seconds, 0, ' ', {}));
}

std::string OAuth::MakeNonce() {
  static const char CHARACTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // rand() as the Windows C runtime draws it: a per-thread LCG seeded with 1.
  thread_local std::uint32_t state = 1;
  std::string nonce;
  for (int i = 0; i < 16; ++i) {
    // The step wraps modulo 2^32, bits 16 to 30 give 0..32767, and r % 62 picks the character.
    // From state 1, the first step gives 2745024, whose r is 41, so a thread's first nonce starts
    // with 'P'.
    state = state * 214013u + 2531011u;
    const std::uint32_t r = (state >> 16) & 0x7FFF;
    nonce += CHARACTERS[r % 62];
  }
  return nonce;
}

void OAuth::ParseTokenResponse(const std::string& body) {
  for (const std::string& pair : Split(body, "&")) {
    const std::vector<std::string> fields = Split(pair, "=");
    // Pairs without exactly one '=' are skipped, including any value that itself contains '='.
    if (fields.size() != 2) continue;
    // Containment, not equality; the secret's name contains the token's.
    if (fields[0].find("oauth_token_secret") != std::string::npos) {
      tokenSecret = fields[1];
    } else if (fields[0].find("oauth_token") != std::string::npos) {
      token = fields[1];
    }
  }
}

}  // namespace net
