#include "net/Http.h"

#include <gtest/gtest.h>

#include <csignal>

#include "LoopbackServer.h"
#include "net/ClientSettings.h"
#include "tests/support/NetSeams.h"

namespace {

using nettest::LoopbackServer;

const std::string OK_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class HttpTest : public ::testing::Test {
 protected:
  std::string base() const { return "127.0.0.1:" + std::to_string(m_server.port()); }

  // The override lives as long as the fixture; the Host and User-Agent lines in the expected
  // requests come from it, while the key and secret play no part here.
  norvi::seams::ClientSettingsOverride m_settings{{"unusedkey", "unusedsecret", "127.0.0.1", "TestAgnt"}};
  LoopbackServer m_server;
};

TEST_F(HttpTest, PostSendsTheExactRequest) {
  m_server.reply(OK_REPLY);
  net::Http http;
  // The body holds a NUL byte, so it is built with an explicit length of 7 and must arrive in full
  // rather than cut at the NUL.
  const std::string body("abc=d\0f", 7);
  // The repeated slashes in the path are collapsed in the request line, as the expected text
  // shows.
  ASSERT_TRUE(http.Post("http://" + base() + "//statuses///update.xml", body.data(), 7, {"X-One: 1", "X-Two: 2"}));
  ASSERT_EQ(m_server.requests().size(), 1u);
  // Each header line ends in a bare LF, only the last is followed by CRLF CRLF, and Host carries
  // no port.
  EXPECT_EQ(m_server.requests()[0],
            std::string("POST /statuses/update.xml HTTP/1.1\n"
                        "Host: 127.0.0.1\n"
                        "User-Agent: TestAgnt\n"
                        "Content-Type: application/x-www-form-urlencoded\n"
                        "Content-Length: 7\n"
                        "X-One: 1\n"
                        "X-Two: 2\r\n\r\n") +
                std::string("abc=d\0f", 7));
  EXPECT_EQ(http.GetBody(), "ok");
  EXPECT_EQ(http.GetResponse(), OK_REPLY);
  EXPECT_NE(http.GetSocket(), nullptr);
}

TEST_F(HttpTest, RequestLayoutTable) {
  struct Case {
    std::string method, url;  // url without "127.0.0.1:PORT"
    bool scheme;
    std::vector<std::string> lines;
    std::string expected;
  };
  const std::string common = "Host: 127.0.0.1\nUser-Agent: TestAgnt\nContent-Type: application/x-www-form-urlencoded\n";
  // The cases with an empty body show that no Content-Length line is sent for length 0; a missing
  // scheme and a bare "/" both give the path "/".
  const Case cases[] = {
      {"GET", "", true, {}, "GET / HTTP/1.1\n" + common + "\r\n\r\n"},
      {"GET", "/", false, {}, "GET / HTTP/1.1\n" + common + "\r\n\r\n"},
      {"GET", "/a/b?c=d", false, {"A: b"}, "GET /a/b?c=d HTTP/1.1\n" + common + "A: b\r\n\r\n"},
      {"POST", "/empty", true, {"Authorization: OAuth x"},
       "POST /empty HTTP/1.1\n" + common + "Authorization: OAuth x\r\n\r\n"},
      {"POST", "/empty", true, {}, "POST /empty HTTP/1.1\n" + common + "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    m_server.reply(OK_REPLY);
    net::Http http;
    const std::string url = (c.scheme ? "http://" : "") + base() + c.url;
    const bool ok = c.method == "GET" ? http.Get(url, c.lines) : http.Post(url, nullptr, 0, c.lines);
    EXPECT_TRUE(ok) << url;
    ASSERT_FALSE(m_server.requests().empty());
    EXPECT_EQ(m_server.requests().back(), c.expected) << url;
  }
}

TEST_F(HttpTest, PortTextIsReadLikeAStreamExtraction) {
  const std::string port = std::to_string(m_server.port());
  // A leading '+' is accepted and text after the digits is ignored, so all four URLs reach this
  // server, which counts four connections.
  for (const std::string& text : {port, "+" + port, port + "abc", port + ":99"}) {
    m_server.reply(OK_REPLY);
    net::Http http;
    EXPECT_TRUE(http.Get("http://127.0.0.1:" + text + "/p", {})) << text;
  }
  EXPECT_EQ(m_server.connections(), 4u);
}

TEST_F(HttpTest, ReplyIsSplitIntoStatusHeadersAndBody) {
  const std::string reply =
      "HTTP/1.1 200 OK\r\n"
      "Server: loop\r\n"
      "X-Dup: 1\r\n"
      "X-Dup: 2\r\n"
      "X-Three: a: b\r\n"
      "X-Nospace:x\r\n"
      "X-Last: end\r\n\r\n"
      "body\r\n\r\nwith separator";
  m_server.reply(reply);
  net::Http http;
  ASSERT_TRUE(http.Get("http://" + base() + "/", {}));
  // Lines are split at LF: every value but the last keeps its CR.
  const std::map<std::string, std::string> expected{{"Server", "loop\r"}, {"X-Dup", "2\r"}, {"X-Last", "end"}};
  // The expected map leaves out X-Three, whose value holds a second ": ", and X-Nospace, which has
  // no space after its colon; for the repeated X-Dup the later value wins.
  EXPECT_EQ(http.GetHeaders(), expected);
  // The body is everything after the first blank line, so a later CRLF CRLF stays inside it.
  EXPECT_EQ(http.GetBody(), "body\r\n\r\nwith separator");
  EXPECT_EQ(http.GetResponse(), reply);
}

TEST_F(HttpTest, StatusTable) {
  struct Case {
    std::string status;
    bool ok;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", true},
      {"HTTP/1.0 200", true},
      {"HTTP/1.1 404 Not Found", false},
      {"HTTP/1.1 401 Unauthorized", false},
      {"HTTP/1.1 500 Internal Server Error", false},
      {"HTTP/1.1 302 Found", false},
      {"HTTP/1.1 302 Moved 200 times", true},  // "200" anywhere in the line
      {"", false},
  };
  for (const Case& c : cases) {
    m_server.reply(c.status + "\r\nX-Status: given\r\n\r\nreply body");
    net::Http http;
    // Only whether the status line contains "200" decides the result.
    EXPECT_EQ(http.Get("http://" + base() + "/", {}), c.ok) << c.status;
    // Filled in either case.
    EXPECT_EQ(http.GetBody(), "reply body") << c.status;
    EXPECT_EQ(http.GetHeaders().count("X-Status"), 1u) << c.status;
  }
}

TEST_F(HttpTest, ReplyWithoutEmptyLineKeepsThePreviousParse) {
  net::Http http;
  m_server.reply("HTTP/1.1 200 OK\r\nA: 1\r\n\r\nfirst");
  ASSERT_TRUE(http.Get("http://" + base() + "/", {}));
  const std::string truncated = "HTTP/1.1 200 OK\r\nB: 2\r\n";
  m_server.reply(truncated);
  // The reply lacks the blank line that ends the head, so the call fails; the raw response is
  // replaced, but the headers and body from the first call remain.
  EXPECT_FALSE(http.Get("http://" + base() + "/", {}));
  EXPECT_EQ(http.GetResponse(), truncated);
  EXPECT_EQ(http.GetBody(), "first");
  EXPECT_EQ(http.GetHeaders().count("A"), 1u);
}

TEST_F(HttpTest, ServerClosingAtOnceGivesFalseAndAnEmptyResponse) {
  m_server.push({LoopbackServer::Action::CloseAtOnce, ""});
  net::Http http;
  EXPECT_FALSE(http.Post("http://" + base() + "/x", "a=b", 3, {}));
  EXPECT_EQ(http.GetResponse(), "");
  EXPECT_EQ(http.GetBody(), "");
}

TEST_F(HttpTest, UnreachablePortLeavesEverythingAsItWas) {
  net::Http http;
  m_server.reply("HTTP/1.1 200 OK\r\n\r\nkept");
  ASSERT_TRUE(http.Get("http://" + base() + "/", {}));
  net::Socket* before = http.GetSocket();
  // unusedLoopbackPort gives a port that was bound once and released, so the connection is
  // refused; the socket, response and body of the earlier call stay as they were.
  EXPECT_FALSE(http.Get("http://127.0.0.1:" + std::to_string(nettest::unusedLoopbackPort()) + "/", {}));
  EXPECT_EQ(http.GetSocket(), before);
  EXPECT_EQ(http.GetResponse(), "HTTP/1.1 200 OK\r\n\r\nkept");
  EXPECT_EQ(http.GetBody(), "kept");
}

TEST_F(HttpTest, PeerResettingDuringALargePostFailsWithoutSigpipe) {
  // SIGPIPE is set to its default action, which ends the process, so the test passes only if the
  // client's writes to the reset connection fail without raising the signal. The old handler is
  // put back afterwards.
  void (*old)(int) = std::signal(SIGPIPE, SIG_DFL);
  m_server.push({LoopbackServer::Action::ResetAtOnce, ""});
  // 32 << 20 is 33554432 bytes.
  const std::string body(32 << 20, 'x');  // more than the socket buffers take
  net::Http http;
  EXPECT_FALSE(http.Post("http://" + base() + "/big", body.data(), static_cast<std::uint32_t>(body.size()), {}));
  std::signal(SIGPIPE, old);
}

}  // namespace
