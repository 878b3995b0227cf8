// "RequestOAuth", "SaveOAuth", "LoadOAuth" and "Tweet" against a server on
// 127.0.0.1 started by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/Norvi.h"
#include "core/Scramble.h"
#include "core/TokenFile.h"
#include "net/ClientSettings.h"
#include "tests/core/TestSupport.h"
#include "tests/net/LoopbackServer.h"
#include "tests/support/EngineSeams.h"
#include "tests/support/NetSeams.h"
#include "tests/support/TimeLimit.h"

namespace {

// Canned access-token reply: a 200 response whose form-encoded body carries the token
// "AT-qwertyuiop" and the secret "AS-asdfghjkl", which the tests then look for in memory, in
// requests, in the file and in the log.
const char kAccessReply[] = "HTTP/1.1 200 OK\r\n\r\noauth_token=AT-qwertyuiop&oauth_token_secret=AS-asdfghjkl";

// Members are built in declaration order. The server has its port before settings is formed from
// it, and dir exists before keyPath is formed under it.
class AuthTest : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  nettest::LoopbackServer server;
  // The four client settings aim every OAuth and tweet request at the loopback server's port, so
  // the server can record and answer each request.
  norvi::seams::ClientSettingsOverride settings{
      {"testkeyq", "secretzz", "127.0.0.1:" + std::to_string(server.port()), "TestAgnt"}};
  // The per-user token key is kept in the scratch directory, so saves and loads here never read or
  // create a key in the real home.
  norvi::seams::TokenKeyPath keyPath{(dir.Path() / "keys/token.key").string()};

  // The OAuth client and the authorised flag are process-wide. Each test therefore starts with an
  // empty token, secret and verifier and not authorised; otherwise a token left by an earlier test
  // would let Tweet send.
  void SetUp() override {
    Norvi::OpenLog("Log.txt");
    Norvi::oauthAuthorized = false;
    Norvi::oauth.SetToken("");
    Norvi::oauth.SetTokenSecret("");
    Norvi::oauth.SetVerifier("");
  }
  void TearDown() override { Norvi::oauthAuthorized = false; }
  // Returns the newest request the server recorded, or an empty string if none arrived.
  std::string LastRequest() {
    const auto all = server.requests();
    return all.empty() ? std::string() : all.back();
  }
  // Nothing secret reached the run log.
  void ExpectLogHidesSecrets() {
    // The three values are the access token, its secret and the PIN used by the saves below.
    const std::string log = test::ReadBytes("Log.txt");
    for (const char* secret : {"AT-qwertyuiop", "AS-asdfghjkl", "7654321"})
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
};

TEST_F(AuthTest, TweetBeforeAuthorisationSendsNothing) {
  // Zero connections shows that the refusal comes before any network use, not from a failed
  // request.
  EXPECT_FALSE(Norvi::Tweet("hello"));
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(AuthTest, SaveThenTweetCarriesTheTokenAndPin) {
  server.reply(kAccessReply);
  // SaveOAuth posts the PIN as oauth_verifier, takes the token and secret from the reply body,
  // sets the flag and writes the file.
  ASSERT_TRUE(Norvi::SaveOAuth("token.dat", "7654321"));
  EXPECT_TRUE(Norvi::oauthAuthorized);
  EXPECT_EQ(Norvi::oauth.GetToken(), "AT-qwertyuiop");
  EXPECT_EQ(Norvi::oauth.GetTokenSecret(), "AS-asdfghjkl");
  EXPECT_NE(LastRequest().find("POST /oauth/access_token HTTP/1.1"), std::string::npos);
  EXPECT_NE(LastRequest().find("oauth_verifier=\"7654321\""), std::string::npos);

  const std::string file = test::ReadBytes("token.dat");
  // The file has the fixed protected size, does not hold the token in clear, and only its owner
  // may read or write it.
  EXPECT_EQ(file.size(), tokenfile::kProtectedSize);
  EXPECT_EQ(file.find("AT-qwertyuiop"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat("token.dat", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  server.reply("HTTP/1.1 200 OK\r\n\r\n<status/>");
  EXPECT_TRUE(Norvi::Tweet("a b&c"));
  const std::string request = LastRequest();
  // rfind with position 0 is a prefix test; the request line must open the request and end in a
  // bare newline.
  EXPECT_EQ(request.rfind("POST /statuses/update.xml HTTP/1.1\n", 0), 0u) << request;
  EXPECT_NE(request.find("oauth_token=\"AT-qwertyuiop\""), std::string::npos);
  EXPECT_NE(request.find("oauth_verifier=\"7654321\""), std::string::npos);
  // The body follows the blank line; "a b&c" is percent-encoded as space to %20 and & to %26,
  // giving "status=a%20b%26c".
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), "status=a%20b%26c");
  ExpectLogHidesSecrets();
}

TEST_F(AuthTest, TweetThatTheServiceRefusesIsFalse) {
  // The flag is set by hand so that Tweet sends without a save; both a 401 reply and a connection
  // closed at once must yield false.
  Norvi::oauthAuthorized = true;
  server.reply("HTTP/1.1 401 Unauthorized\r\n\r\n");
  EXPECT_FALSE(Norvi::Tweet("x"));
  server.push({nettest::LoopbackServer::Action::CloseAtOnce, ""});
  EXPECT_FALSE(Norvi::Tweet("x"));
  // At least two connections shows that each failed tweet really reached the server.
  EXPECT_GE(server.connections(), 2u);
}

TEST_F(AuthTest, RefusedPinLogsAndWritesNoFile) {
  server.reply("HTTP/1.1 401 Unauthorized\r\n\r\n");
  EXPECT_FALSE(Norvi::SaveOAuth("token.dat", "7654321"));
  EXPECT_FALSE(Norvi::oauthAuthorized);
  EXPECT_FALSE(std::filesystem::exists("token.dat"));
  // A refused PIN leaves exactly one log line, converted to Shift_JIS and ended with CRLF.
  EXPECT_EQ(test::ReadBytes("Log.txt"), platform::ToSjisFromUtf8("#OAuth認証に失敗しました\r\n"));
}

TEST_F(AuthTest, UnreachableServiceFailsTheSave) {
  // Repoints the client to a port nothing listens on, so the exchange fails before any reply.
  settings.Set({"testkeyq", "secretzz", "127.0.0.1:" + std::to_string(nettest::unusedLoopbackPort()), "TestAgnt"});
  EXPECT_FALSE(Norvi::SaveOAuth("token.dat", "1"));
  EXPECT_FALSE(std::filesystem::exists("token.dat"));
}

TEST_F(AuthTest, SaveToAFileThatCannotBeCreatedIsSilentAndKeepsTheFlag) {
  server.reply(kAccessReply);
  EXPECT_FALSE(Norvi::SaveOAuth("no/such/dir/token.dat", "7654321"));
  // The exchange succeeded, so the token stays in memory, but the flag is set only once the file
  // is written, and this failure logs nothing.
  EXPECT_FALSE(Norvi::oauthAuthorized);
  EXPECT_EQ(Norvi::oauth.GetToken(), "AT-qwertyuiop");  // kept in memory
  EXPECT_EQ(test::ReadBytes("Log.txt"), "");
}

TEST_F(AuthTest, TooLongTokenIsNotSaved) {
  // A 300-character token is longer than the token field of the record, so the save is refused and
  // logged instead of truncated.
  server.reply("HTTP/1.1 200 OK\r\n\r\noauth_token=" + std::string(300, 't') + "&oauth_token_secret=s");
  EXPECT_FALSE(Norvi::SaveOAuth("token.dat", "7654321"));
  EXPECT_FALSE(std::filesystem::exists("token.dat"));
  EXPECT_EQ(test::ReadBytes("Log.txt"), platform::ToSjisFromUtf8("#OAuth認証情報が長すぎるため保存できません\r\n"));
}

TEST_F(AuthTest, LoadRestoresASavedToken) {
  server.reply(kAccessReply);
  ASSERT_TRUE(Norvi::SaveOAuth("Token.dat", "7654321"));
  Norvi::oauthAuthorized = false;
  Norvi::oauth.SetToken("");
  Norvi::oauth.SetTokenSecret("");
  Norvi::oauth.SetVerifier("");
  ASSERT_TRUE(Norvi::LoadOAuth("TOKEN.DAT"));  // a script path, any case
  EXPECT_TRUE(Norvi::oauthAuthorized);
  EXPECT_EQ(Norvi::oauth.GetToken(), "AT-qwertyuiop");
  EXPECT_EQ(Norvi::oauth.GetTokenSecret(), "AS-asdfghjkl");
  EXPECT_EQ(Norvi::oauth.GetVerifier(), "7654321");
  ExpectLogHidesSecrets();
}

TEST_F(AuthTest, LoadReadsThePlainForm) {
  // Plain form built by hand: a 520-byte record with the token at 0, the secret at 256 and the
  // 8-byte verifier at 512, zero-padded and scrambled, with no header.
  std::string record(520, '\0');
  record.replace(0, 3, "tok");
  record.replace(256, 3, "sec");
  record.replace(512, 8, "12345678");
  ScrambleBytes(record.data(), record.size());
  std::ofstream("plain.dat", std::ios::binary) << record;
  ASSERT_TRUE(Norvi::LoadOAuth("plain.dat"));
  EXPECT_TRUE(Norvi::oauthAuthorized);
  EXPECT_EQ(Norvi::oauth.GetToken(), "tok");
  EXPECT_EQ(Norvi::oauth.GetTokenSecret(), "sec");
  EXPECT_EQ(Norvi::oauth.GetVerifier(), "12345678");
}

TEST_F(AuthTest, LoadOfAMissingOrBrokenFileLeavesTheClient) {
  Norvi::oauth.SetToken("before");
  // A 100-byte file matches neither file length. Like a missing file, it fails without touching
  // the client, setting the flag or writing to the log.
  std::ofstream("short.dat", std::ios::binary) << std::string(100, 'x');
  for (const char* path : {"none.dat", "short.dat"}) {
    EXPECT_FALSE(Norvi::LoadOAuth(path)) << path;
    EXPECT_FALSE(Norvi::oauthAuthorized);
    EXPECT_EQ(Norvi::oauth.GetToken(), "before");
  }
  EXPECT_EQ(test::ReadBytes("Log.txt"), "");
}

// The browser is a script that writes the URL it is given.
TEST_F(AuthTest, RequestOpensTheAuthorisationPage) {
  const std::string capture = (dir.Path() / "url").string();
  const std::string browser = (dir.Path() / "browser.sh").string();
  // Written aside and renamed: the file appears whole.
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s' \"$1\" > " << capture << ".part && mv " << capture << ".part "
                         << capture << "\n";
  // The script must be executable for the opener to run it.
  chmod(browser.c_str(), 0755);
  // With every display and desktop variable cleared and BROWSER set, the test expects the page to
  // go to the script.
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                        "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"})
    unsetenv(v);
  setenv("BROWSER", browser.c_str(), 1);
  server.reply("HTTP/1.1 200 OK\r\n\r\noauth_token=RT1&oauth_token_secret=RS1");
  Norvi::RequestOAuth();
  EXPECT_NE(LastRequest().find("POST /oauth/request_token HTTP/1.1"), std::string::npos);
  // The request returns once the page is handed over; the browser runs on.
  norvitest::WaitUntil([&] { return std::filesystem::exists(capture); }, std::chrono::seconds(120),
                       std::chrono::milliseconds(50));
  // Cleared so that later tests in the process do not run the script.
  unsetenv("BROWSER");
  // The URL joins the service address with the request token "RT1" taken from the reply.
  EXPECT_EQ(test::ReadBytes(capture),
            "http://127.0.0.1:" + std::to_string(server.port()) + "/oauth/authorize?oauth_token=RT1");
  // Requesting authorisation alone never authorises; only a saved or loaded access token does.
  EXPECT_FALSE(Norvi::oauthAuthorized);
}

}  // namespace
