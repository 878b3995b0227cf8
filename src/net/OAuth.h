#pragma once
// The OAuth 1.0 client of the microblog service (PIN-based, HMAC-SHA1): holds
// the token, its secret and the verifier, obtains a request token and opens
// the authorisation page, exchanges the request token and the PIN for an
// access token, and sends signed requests. Consumer key, consumer secret and
// host come from ClientSettings. It logs nothing: operations return false or
// an empty text and the caller decides.
//
// Thread: the game thread only (the nonce generator is per thread). The
// engine has one object, built by static initialisation.
#include <map>
#include <string>
#include <vector>

namespace net {

class OAuth {
 public:
  // Method codes of the signing operations.
  static constexpr int METHOD_GET = 0;
  static constexpr int METHOD_POST = 1;

  // Paths on the service's host.
  static constexpr const char* REQUEST_TOKEN_PATH = "/oauth/request_token";
  static constexpr const char* AUTHORIZE_PATH = "/oauth/authorize";
  static constexpr const char* ACCESS_TOKEN_PATH = "/oauth/access_token";
  static constexpr const char* STATUS_UPDATE_PATH = "/statuses/update.xml";

  // Request parameters: names in ascending byte order; values go out as given,
  // so callers percent-encode them first.
  using Parameters = std::map<std::string, std::string>;

  // "http://" + the service's host + path.
  static std::string MakeUrl(const std::string& path);

  std::string GetToken() const { return token; }
  std::string GetTokenSecret() const { return tokenSecret; }
  std::string GetVerifier() const { return verifier; }
  void SetToken(const std::string& text) { token = text; }
  void SetTokenSecret(const std::string& text) { tokenSecret = text; }
  void SetVerifier(const std::string& text) { verifier = text; }

  // Gets a request token and opens the authorisation page in the browser
  // (whether the browser opened does not matter). True when the service
  // answered "200"; otherwise the fields are unchanged.
  bool RequestToken();
  // Exchanges the held request token and verifier for the access token. True
  // when the service answered "200"; otherwise the fields are unchanged.
  bool RequestAccessToken();
  // RequestToken and, on success, RequestAccessToken at once (no PIN).
  bool Authenticate();

  // Signed requests; the raw reply, empty when none arrived.
  std::string SignedPost(const std::string& url, const std::vector<std::string>& headerLines,
                         const Parameters& parameters);
  std::string SignedGet(const std::string& url, const std::vector<std::string>& headerLines,
                        const Parameters& parameters);

  // "OAuth " and the sorted parts; empty when no signature could be made.
  std::string MakeAuthorizationHeader(const std::string& url, int method, const Parameters& parameters);
  std::string MakeSignatureBaseString(const std::string& url, int method, const std::string& timestamp,
                                      const std::string& nonce, const Parameters& parameters) const;
  // Percent-encoded Base64 of the HMAC-SHA1 digest; empty on failure.
  std::string MakeSignature(const std::string& baseString) const;
  static std::string MakeTimestamp();
  // 16 characters from a per-thread generator that starts at the same state
  // in every run (the service only needs a nonce unique with the timestamp).
  static std::string MakeNonce();
  // Takes oauth_token and oauth_token_secret from a "name=value&..." reply.
  void ParseTokenResponse(const std::string& body);

 private:
  bool RequestTokenAt(const std::string& path);

  std::string token;        // the request token, then the access token
  std::string tokenSecret;  // its secret
  std::string verifier;     // the PIN; never cleared once set
};

}  // namespace net
