/*
 * Tests net::OAuth end to end against a LoopbackServer and checks its signatures with an
 * independent signer built on OpenSSL HMAC and base64. Each received request is parsed into its
 * request line, header lines, Authorization parts and body. expectValidSignature rebuilds the base
 * string from those parts and compares both the client's own base string and the received
 * signature with the independent ones. The OAuthFlow fixture points the client settings at the
 * loopback server and installs a shell script as BROWSER that appends each opened URL to a file,
 * so tests can see which authorisation pages were opened. The remaining tests cover the pure
 * helpers: a published signature vector, method codes, nonces, timestamps and token reply parsing.
 */
#include "net/OAuth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "LoopbackServer.h"
#include "net/ClientSettings.h"
#include "net/TextHelpers.h"
#include "tests/support/NetSeams.h"
#include "tests/support/TimeLimit.h"

namespace {

using nettest::LoopbackServer;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// --- An independent signer, straight from RFC 5849 section 3.4 ------------

std::string rfcEncode(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    // Only letters, digits and "-._~" pass through; every other byte becomes %XX in uppercase hex,
    // so a space gives %20 and '&' gives %26.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

std::string rfcDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      // Two hex digits are assumed after each '%'; a '%' in one of the last two positions is
      // copied as it is.
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Parameters arrive decoded; the base string encodes names and values, sorts
// by name then value, joins, and encodes the whole once more.
std::string rfcBaseString(const std::string& method, const std::string& url, Pairs params) {
  for (auto& [n, v] : params) {
    n = rfcEncode(n);
    v = rfcEncode(v);
  }
  // The pairs are sorted after encoding, so they are ordered by encoded name and then by encoded
  // value.
  std::sort(params.begin(), params.end());
  std::string joined;
  for (const auto& [n, v] : params) joined += (joined.empty() ? "" : "&") + n + "=" + v;
  // The joined list is encoded a second time, so "a=1&b=2" appears as a%3D1%26b%3D2.
  return method + "&" + rfcEncode(url) + "&" + rfcEncode(joined);
}

std::string rfcSignature(const std::string& base, const std::string& consumerSecret, const std::string& tokenSecret) {
  // With no token secret the key still ends in '&', as in "secretzz&" for the request token.
  const std::string key = rfcEncode(consumerSecret) + "&" + rfcEncode(tokenSecret);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(base.data()),
       base.size(), digest, &length);
  // A 20-byte SHA-1 digest encodes to 28 base64 characters plus the NUL that EVP_EncodeBlock
  // writes, well within 64.
  unsigned char text[64] = {};
  EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return reinterpret_cast<char*>(text);
}

// --- Taking a received request apart --------------------------------------

struct Received {
  std::string requestLine;
  std::vector<std::string> headerLines;
  std::string authorization;  // after "Authorization: "
  Pairs parts;                // name, raw value (between the quotes), header order
  std::string body;
};

// The head is split at '\n', matching the bare-LF header lines the client sends; a missing blank
// line is reported and gives an empty Received.
Received parse(const std::string& raw) {
  Received r;
  const std::size_t end = raw.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos) << raw;
  if (end == std::string::npos) return r;
  r.body = raw.substr(end + 4);
  std::istringstream head(raw.substr(0, end));
  std::getline(head, r.requestLine);
  for (std::string line; std::getline(head, line);) {
    r.headerLines.push_back(line);
    if (line.rfind("Authorization: ", 0) == 0) r.authorization = line.substr(15);
  }
  if (r.authorization.rfind("OAuth ", 0) == 0) {
    // Parts are split at ',' with no space expected after it. Each value must be double-quoted;
    // the quotes are stripped, but the value stays percent-encoded.
    for (const std::string& part : net::Split(r.authorization.substr(6), ",")) {
      const std::size_t eq = part.find('=');
      const std::string value = part.substr(eq + 1);
      EXPECT_TRUE(value.size() >= 2 && value.front() == '"' && value.back() == '"') << part;
      r.parts.emplace_back(part.substr(0, eq), value.substr(1, value.size() - 2));
    }
  }
  return r;
}

std::string part(const Received& r, const std::string& name) {
  for (const auto& [n, v] : r.parts)
    if (n == name) return v;
  // This marker differs from any real value, so a missing part fails the comparison instead of
  // matching "".
  return "<absent>";
}

std::vector<std::string> partNames(const Received& r) {
  std::vector<std::string> names;
  for (const auto& p : r.parts) names.push_back(p.first);
  return names;
}

// Checks the signature of a received request the way a strict service would:
// oauth_* from the header, form parameters from the body.
void expectValidSignature(const Received& r, const std::string& method, const std::string& url,
                          const std::string& consumerSecret, const std::string& tokenSecret,
                          const net::OAuth& client) {
  Pairs params;
  // The signature itself is left out of the base string; the other oauth_* values are decoded here
  // because rfcBaseString encodes them again.
  for (const auto& [n, v] : r.parts)
    if (n.rfind("oauth_", 0) == 0 && n != "oauth_signature") params.emplace_back(n, rfcDecode(v));
  if (!r.body.empty()) {
    for (const std::string& pair : net::Split(r.body, "&")) {
      const std::size_t eq = pair.find('=');
      params.emplace_back(rfcDecode(pair.substr(0, eq)), rfcDecode(pair.substr(eq + 1)));
    }
  }
  const std::string base = rfcBaseString(method, url, params);

  // The client's own base string for the same timestamp and nonce agrees.
  net::OAuth::Parameters given;
  for (const auto& [n, v] : r.parts)
    if (n.rfind("oauth_", 0) != 0) given[n] = v;
  // Method code 0 stands for GET and 1 for POST, as MethodCodes checks.
  EXPECT_EQ(client.MakeSignatureBaseString(url, method == "GET" ? 0 : 1, part(r, "oauth_timestamp"),
                                           part(r, "oauth_nonce"), given),
            base);
  // The header carries the signature percent-encoded, so it is decoded before being compared with
  // the raw base64.
  EXPECT_EQ(rfcDecode(part(r, "oauth_signature")), rfcSignature(base, consumerSecret, tokenSecret)) << base;
}

// --- Fixture: settings pointing at a loopback server, a capturing browser --

class OAuthFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    m_host = "127.0.0.1:" + std::to_string(m_server.port());
    // Each client built during the test reads these settings, so its requests go to the loopback
    // server with consumer key testkeyq and secret secretzz.
    m_settings.emplace(net::ClientSettings{"testkeyq", "secretzz", m_host, "TestAgnt"});

    // mkdtemp replaces the X's in place, giving a fresh directory for every test.
    char dir[] = "/tmp/norvi-oauth-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    m_capture = m_dir + "/url";
    m_browser = m_dir + "/browser.sh";
    // One line a page; the browser runs on after OpenUrl returns.
    std::ofstream(m_browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << m_capture << "\n";
    chmod(m_browser.c_str(), 0755);
    // The desktop-session variables are cleared and BROWSER is set, and the tests expect each page
    // that net::OpenUrl opens to reach the script above.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                          "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"})
      unsetenv(v);
    setenv("BROWSER", m_browser.c_str(), 1);
  }
  void TearDown() override {
    // The files are unlinked before rmdir, which needs the directory to be empty.
    m_settings.reset();
    unsetenv("BROWSER");
    unlink(m_capture.c_str());
    unlink(m_browser.c_str());
    rmdir(m_dir.c_str());
  }
  // The pages opened, one a line, once the first has arrived (bounded wait).
  std::string captured() const {
    std::string text;
    const bool opened = norvitest::WaitUntil(
        [&] {
          std::ifstream in(m_capture);
          std::stringstream s;
          s << in.rdbuf();
          text = s.str();
          return !text.empty() && text.back() == '\n';
        },
        std::chrono::seconds(120), std::chrono::milliseconds(50));
    // Only the final newline is dropped, so two pages come back as two lines joined by '\n'.
    return opened ? text.substr(0, text.size() - 1) : "<not opened>";
  }
  // The pages opened before a marker page that the test opens itself, which
  // a page opened earlier would normally precede: "" when there were none.
  std::string openedBeforeMarker() const {
    // The script appends, so any page opened earlier sits before the marker line; the text before
    // the marker keeps each earlier page's newline.
    if (!net::OpenUrl(url("/marker"))) return "<marker not opened>";
    std::string before;
    const bool arrived = norvitest::WaitUntil(
        [&] {
          const std::string all = captured();
          const size_t at = all.find(url("/marker"));
          if (at != std::string::npos) before = all.substr(0, at);
          return at != std::string::npos;
        },
        std::chrono::seconds(120), std::chrono::milliseconds(50));
    return arrived ? before : "<marker never arrived>";
  }
  Received lastRequest() const {
    const auto all = m_server.requests();
    EXPECT_FALSE(all.empty());
    // Parses the newest recorded request; connections that were closed or reset at once record
    // nothing.
    return all.empty() ? Received{} : parse(all.back());
  }
  std::string url(const std::string& path) const { return "http://" + m_host + path; }

  LoopbackServer m_server;
  // Optional, so it can be built in SetUp once the server's port is known and dropped in TearDown
  // before the files go.
  std::optional<norvi::seams::ClientSettingsOverride> m_settings;
  std::string m_host, m_dir, m_capture, m_browser;
};

// The three header lines that every request in these tests starts with; the expected lists copy
// them and add the lines for each request.
const std::vector<std::string> FIXED_LINES = {"Host: 127.0.0.1", "User-Agent: TestAgnt",
                                              "Content-Type: application/x-www-form-urlencoded"};

void expectFreshTimestampAndNonce(const Received& r) {
  const long stamp = std::stol(part(r, "oauth_timestamp"));
  // The timestamp must lie within 5 seconds of the test's own clock.
  EXPECT_LE(std::labs(stamp - static_cast<long>(std::time(nullptr))), 5);
  const std::string nonce = part(r, "oauth_nonce");
  EXPECT_EQ(nonce.size(), 16u);
  EXPECT_TRUE(std::all_of(nonce.begin(), nonce.end(), [](unsigned char c) { return std::isalnum(c); })) << nonce;
}

TEST_F(OAuthFlow, RequestTokenAccessTokenAndStatusUpdate) {
  net::OAuth client;

  // 1. Request token, then the authorisation page in the browser.
  m_server.reply("HTTP/1.1 200 OK\r\n\r\noauth_token=reqtoken&oauth_token_secret=reqsecret&oauth_callback_confirmed=true");
  ASSERT_TRUE(client.RequestToken());
  EXPECT_EQ(client.GetToken(), "reqtoken");
  EXPECT_EQ(client.GetTokenSecret(), "reqsecret");
  EXPECT_EQ(captured(), url("/oauth/authorize?oauth_token=reqtoken"));
  Received r = lastRequest();
  EXPECT_EQ(r.requestLine, "POST /oauth/request_token HTTP/1.1");
  std::vector<std::string> lines = FIXED_LINES;
  lines.push_back("Authorization: " + r.authorization);
  EXPECT_EQ(r.headerLines, lines);  // no Content-Length without a body
  // Parts come in name order, and there is no oauth_token before a token exists.
  EXPECT_EQ(partNames(r), (std::vector<std::string>{"oauth_consumer_key", "oauth_nonce", "oauth_signature",
                                                    "oauth_signature_method", "oauth_timestamp", "oauth_version"}));
  EXPECT_EQ(part(r, "oauth_consumer_key"), "testkeyq");
  EXPECT_EQ(part(r, "oauth_signature_method"), "HMAC-SHA1");
  EXPECT_EQ(part(r, "oauth_version"), "1.0");
  EXPECT_EQ(r.body, "");
  expectFreshTimestampAndNonce(r);
  const std::string firstNonce = part(r, "oauth_nonce");
  net::OAuth before;  // signing state of the request: no token yet
  expectValidSignature(r, "POST", url("/oauth/request_token"), "secretzz", "", before);

  // 2. The PIN for the access token.
  client.SetVerifier("1234567");
  m_server.reply("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                 "oauth_token_secret=accsecret&oauth_token=acctoken&user_id=42&screen_name=n");
  // This copy keeps the request token and its secret, which sign the access-token request; after
  // the call, client holds the access token instead.
  const net::OAuth requestState = client;
  ASSERT_TRUE(client.RequestAccessToken());
  EXPECT_EQ(client.GetToken(), "acctoken");
  EXPECT_EQ(client.GetTokenSecret(), "accsecret");
  EXPECT_EQ(client.GetVerifier(), "1234567");
  r = lastRequest();
  EXPECT_EQ(r.requestLine, "POST /oauth/access_token HTTP/1.1");
  EXPECT_EQ(partNames(r), (std::vector<std::string>{"oauth_consumer_key", "oauth_nonce", "oauth_signature",
                                                    "oauth_signature_method", "oauth_timestamp", "oauth_token",
                                                    "oauth_verifier", "oauth_version"}));
  EXPECT_EQ(part(r, "oauth_token"), "reqtoken");
  EXPECT_EQ(part(r, "oauth_verifier"), "1234567");
  // Each request gets a fresh nonce.
  EXPECT_NE(part(r, "oauth_nonce"), firstNonce);
  expectValidSignature(r, "POST", url("/oauth/access_token"), "secretzz", "reqsecret", requestState);

  // 3. A status update with '&', spaces, a CP932 wave dash and a 0x5C trail byte.
  const std::string status = "Hello & world \x81\x60 \x95\x5C";
  const std::string reply = "HTTP/1.1 200 OK\r\n\r\n<status><id>1</id></status>";
  m_server.reply(reply);
  // The status goes through ToUtf8 and then UrlEncode before signing, so the body and the status
  // part carry the same encoded text; SignedPost returns the whole raw reply.
  EXPECT_EQ(client.SignedPost(net::OAuth::MakeUrl("/statuses/update.xml"), {},
                              {{"status", net::UrlEncode(net::ToUtf8(status))}}),
            reply);
  r = lastRequest();
  EXPECT_EQ(r.requestLine, "POST /statuses/update.xml HTTP/1.1");
  // Spaces become %20 and '&' becomes %26, never '+' or a raw byte.
  EXPECT_EQ(r.body, "status=Hello%20%26%20world%20%EF%BD%9E%20%E8%A1%A8");
  lines = FIXED_LINES;
  lines.push_back("Content-Length: " + std::to_string(r.body.size()));
  lines.push_back("Authorization: " + r.authorization);
  EXPECT_EQ(r.headerLines, lines);
  // The form parameter status also travels as a part of the Authorization header, after the
  // oauth_* parts.
  EXPECT_EQ(partNames(r), (std::vector<std::string>{"oauth_consumer_key", "oauth_nonce", "oauth_signature",
                                                    "oauth_signature_method", "oauth_timestamp", "oauth_token",
                                                    "oauth_verifier", "oauth_version", "status"}));
  EXPECT_EQ(part(r, "oauth_token"), "acctoken");
  EXPECT_EQ(part(r, "oauth_verifier"), "1234567");  // the verifier travels on
  EXPECT_EQ(part(r, "status"), "Hello%20%26%20world%20%EF%BD%9E%20%E8%A1%A8");
  expectFreshTimestampAndNonce(r);
  expectValidSignature(r, "POST", url("/statuses/update.xml"), "secretzz", "accsecret", client);
}

TEST_F(OAuthFlow, RefusedOrBrokenTokenRequestsChangeNothing) {
  struct Case {
    LoopbackServer::Step step;
    const char* what;
  };
  const Case cases[] = {
      {{LoopbackServer::Action::Reply, "HTTP/1.1 401 Unauthorized\r\n\r\noauth_token=x&oauth_token_secret=y"}, "401"},
      {{LoopbackServer::Action::Reply, "HTTP/1.1 500 Oops\r\n\r\n"}, "500"},
      {{LoopbackServer::Action::Reply, "HTTP/1.1 200 OK\r\noauth_token=x"}, "no end of head"},
      {{LoopbackServer::Action::CloseAtOnce, ""}, "closed at once"},
      {{LoopbackServer::Action::ResetAtOnce, ""}, "reset at once"},
  };
  // Each case queues one step. RequestToken uses it, and RequestAccessToken then gets the same
  // step again, because the server repeats its last step once the queue is empty. The token,
  // secret and verifier set beforehand must survive both failures.
  for (const Case& c : cases) {
    net::OAuth client;
    client.SetToken("held");
    client.SetTokenSecret("heldsecret");
    client.SetVerifier("7654321");
    m_server.push(c.step);
    EXPECT_FALSE(client.RequestToken()) << c.what;
    EXPECT_FALSE(client.RequestAccessToken()) << c.what;
    EXPECT_EQ(client.GetToken(), "held") << c.what;
    EXPECT_EQ(client.GetTokenSecret(), "heldsecret") << c.what;
    EXPECT_EQ(client.GetVerifier(), "7654321") << c.what;
  }
  // No failed request may have opened an authorisation page.
  EXPECT_EQ(openedBeforeMarker(), "");
}

TEST_F(OAuthFlow, UnreachableServiceGivesFalseAndEmptyReplies) {
  // Switches the override to a port that nothing listens on.
  m_settings->Set(
      {"testkeyq", "secretzz", "127.0.0.1:" + std::to_string(nettest::unusedLoopbackPort()), "TestAgnt"});
  net::OAuth client;
  EXPECT_FALSE(client.RequestToken());
  EXPECT_FALSE(client.Authenticate());
  // A failed signed request gives an empty string.
  EXPECT_EQ(client.SignedPost(net::OAuth::MakeUrl("/statuses/update.xml"), {}, {{"status", "x"}}), "");
  EXPECT_EQ(openedBeforeMarker(), "");
}

TEST_F(OAuthFlow, ReplyWithoutTokenStillOpensThePage) {
  m_server.reply("HTTP/1.1 200 OK\r\n\r\nsomething=else");
  net::OAuth client;
  // A successful reply without oauth_token still counts, and it opens the page with an empty
  // token.
  EXPECT_TRUE(client.RequestToken());
  EXPECT_EQ(client.GetToken(), "");
  EXPECT_EQ(captured(), url("/oauth/authorize?oauth_token="));
}

TEST_F(OAuthFlow, TokenFromTheServiceCannotLeaveTheQuery) {
  m_server.reply("HTTP/1.1 200 OK\r\n\r\noauth_token=a b#c/../x?y&oauth_token_secret=s");
  net::OAuth client;
  EXPECT_TRUE(client.RequestToken());
  // The token is percent-encoded in the query, so ' ', '#', '/' and '?' cannot change the page's
  // path or add parameters.
  EXPECT_EQ(captured(), url("/oauth/authorize?oauth_token=a%20b%23c%2F..%2Fx%3Fy"));
}

TEST_F(OAuthFlow, SignedGetSignsTheUrlWithoutItsQuery) {
  m_server.reply("HTTP/1.1 200 OK\r\n\r\n[]");
  net::OAuth client;
  client.SetToken("tok");
  client.SetTokenSecret("toksecret");
  EXPECT_EQ(client.SignedGet(url("/statuses/home.xml"), {"X-Extra: 1"}, {{"count", "5"}, {"b", "x%20y"}}),
            "HTTP/1.1 200 OK\r\n\r\n[]");
  const Received r = lastRequest();
  // Query parameters appear sorted by name, b before count, and their values are passed on as
  // given.
  EXPECT_EQ(r.requestLine, "GET /statuses/home.xml?b=x%20y&count=5 HTTP/1.1");
  EXPECT_EQ(r.headerLines.at(3), "X-Extra: 1");  // the caller's lines come first
  Received withQuery = r;
  withQuery.body = "b=x%20y&count=5";  // the query's parameters are signed like form ones
  expectValidSignature(withQuery, "GET", url("/statuses/home.xml"), "secretzz", "toksecret", client);
}

// --- Pure operations --------------------------------------------------------

TEST(OAuth, PublishedSignatureVector) {
  // The worked example of a signed status update from the service's own
  // developer documentation (RFC 5849 rules, HMAC-SHA1).
  norvi::seams::ClientSettingsOverride settings({"xvz1evFS4wEEPTGEFPHBog", "kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw",
                                                 "api.twitter.com", "TestAgnt"});
  // The settings above supply the documented consumer key and secret; the token pair comes from
  // the same example.
  net::OAuth client;
  client.SetToken("370773112-GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb");
  client.SetTokenSecret("LsukesMgRwP8rfpOu3erTl4C94tRXMEQjU6YOh0gV");
  // The timestamp and nonce are fixed so the base string can equal the documented one; the status
  // is passed already encoded and is encoded once more inside the base string, so %20 becomes
  // %2520.
  const std::string base = client.MakeSignatureBaseString(
      "https://api.twitter.com/1/statuses/update.json", 1, "1318622958", "kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg",
      {{"include_entities", "true"}, {"status", "Hello%20Ladies%20%2B%20Gentlemen%2C%20a%20signed%20OAuth%20request%21"}});
  EXPECT_EQ(base,
            "POST&https%3A%2F%2Fapi.twitter.com%2F1%2Fstatuses%2Fupdate.json&include_entities%3Dtrue%26"
            "oauth_consumer_key%3Dxvz1evFS4wEEPTGEFPHBog%26oauth_nonce%3DkYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg%26"
            "oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1318622958%26"
            "oauth_token%3D370773112-GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb%26oauth_version%3D1.0%26"
            "status%3DHello%2520Ladies%2520%252B%2520Gentlemen%252C%2520a%2520signed%2520OAuth%2520request%2521");
  // MakeSignature returns the base64 signature already percent-encoded, with '/' as %2F and '=' as
  // %3D.
  EXPECT_EQ(client.MakeSignature(base), "tnnArxj06cWHq44gCs1OSKk%2FjLY%3D");
}

TEST(OAuth, MethodCodes) {
  net::OAuth client;
  EXPECT_EQ(client.MakeSignatureBaseString("http://h/p", 0, "1", "n", {}).substr(0, 4), "GET&");
  EXPECT_EQ(client.MakeSignatureBaseString("http://h/p", 1, "1", "n", {}).substr(0, 5), "POST&");
  // A method code other than 0 or 1 gives an empty method, so the base string starts with '&'.
  EXPECT_EQ(client.MakeSignatureBaseString("http://h/p", 7, "1", "n", {}).substr(0, 1), "&");
}

TEST(OAuth, NoncesStartTheSameInEveryRunAndDiffer) {
  // The first outputs of rand() from seed 1 in the Windows C runtime.
  const int draws[16] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358,
                         26962, 24464, 5705, 28145, 23281, 16827, 9961, 491};
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string expected;
  // Each draw picks alphabet[d % 62]: 41 picks 'P', and 18467 % 62 = 53 picks '1'.
  for (int d : draws) expected += alphabet[d % 62];

  std::string first, second;
  std::thread([&] {  // a fresh thread: its generator is untouched
    first = net::OAuth::MakeNonce();
    second = net::OAuth::MakeNonce();
  }).join();
  // A fresh thread's first nonce matches this fixed sequence; the second must differ from it and
  // still have 16 characters.
  EXPECT_EQ(first, expected);
  EXPECT_NE(second, first);
  EXPECT_EQ(second.size(), 16u);
}

TEST(OAuth, TimestampIsNowInDecimal) {
  const std::string stamp = net::OAuth::MakeTimestamp();
  ASSERT_FALSE(stamp.empty());
  EXPECT_TRUE(std::all_of(stamp.begin(), stamp.end(), [](unsigned char c) { return std::isdigit(c); }));
  // The timestamp must lie within 2 seconds of the test's clock.
  EXPECT_LE(std::labs(std::stol(stamp) - static_cast<long>(std::time(nullptr))), 2);
}

TEST(OAuth, ParseTokenResponseTable) {
  struct Case {
    std::string body, token, secret;
  };
  // Every case starts from token "old" and secret "oldsecret".
  const Case cases[] = {
      {"oauth_token=t&oauth_token_secret=s", "t", "s"},
      {"oauth_token_secret=s&oauth_token=t", "t", "s"},
      {"oauth_token=t&oauth_token_secret=s&oauth_callback_confirmed=true&user_id=5", "t", "s"},
      {"oauth_token=only", "only", "oldsecret"},
      {"xoauth_token=t2", "t2", "oldsecret"},        // containment, not equality
      {"oauth_token=a=b&oauth_token_secret", "old", "oldsecret"},  // three fields, one field
      {"", "old", "oldsecret"},
      {"oauth_token=first&oauth_token=second", "second", "oldsecret"},
      {"oauth_token=t&&oauth_token_secret=s", "t", "s"},
      {"user_id=1&screen_name=x", "old", "oldsecret"},
  };
  for (const Case& c : cases) {
    net::OAuth client;
    client.SetToken("old");
    client.SetTokenSecret("oldsecret");
    // A field that is missing keeps its old value. The cases show fields split at '&', each field
    // needing exactly one '=', empty fields skipped, and a later oauth_token replacing an earlier
    // one.
    client.ParseTokenResponse(c.body);
    EXPECT_EQ(client.GetToken(), c.token) << c.body;
    EXPECT_EQ(client.GetTokenSecret(), c.secret) << c.body;
  }
}

}  // namespace
