/*
 * Tests the net socket layer against a local loopback server: IPv4 address resolution, the IP
 * wrapper's port and text accessors, and TCPSocket's connect, send and receive paths, including
 * failures. Each TCP test starts its own LoopbackServer, scripts its replies or actions, then
 * connects a fresh TCPSocket built with 4096 and 4096. Connect must succeed before Send or
 * Receive, and GetPeer stays null until a connect succeeds. The tests expect Receive to return a
 * whole reply, even one spanning several 4096-byte buffers, and empty text when the peer closes
 * without answering. The SIGPIPE fixture puts the previous handler back after each test.
 */
#include "net/Socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "LoopbackServer.h"
#include "tests/support/TimeLimit.h"

namespace {

using nettest::LoopbackServer;

// Resolve yields the address in network byte order, so each result passes through ntohl before it
// is compared. For "1.2.3", the last part of a dotted text fills the low 16 bits: 1 and 2 take the
// top two bytes, and 3 becomes 0x0003.
TEST(IPv4, ResolveTable) {
  struct Case {
    std::string host;
    std::uint32_t expected;  // host order
  };
  const Case cases[] = {
      {"192.168.0.1", 0xC0A80001u},
      {"127.0.0.1", 0x7F000001u},
      {"1.2.3", 0x01020003u},    // incomplete dotted texts are still numeric
      {"10", 0x0000000Au},
      {"...", 0xFFFFFFFFu},      // INADDR_NONE, used as it comes
      {"localhost", 0x7F000001u},  // by name (the hosts file)
  };
  for (const Case& c : cases) {
    const auto address = net::IPv4::Resolve(c.host);
    ASSERT_TRUE(address.has_value()) << c.host;
    EXPECT_EQ(ntohl(*address), c.expected) << c.host;
  }
}

// A label over 63 bytes cannot be put into a DNS query, so the lookup fails
// locally without asking any name server.
const std::string UNRESOLVABLE = std::string(70, 'a') + ".invalid";

// The same unresolvable name goes to every entry point. Resolve gives no value, Create gives null,
// and Connect fails without setting a peer.
TEST(IPv4, UnresolvableNameFailsEverywhere) {
  EXPECT_FALSE(net::IPv4::Resolve(UNRESOLVABLE).has_value());
  EXPECT_EQ(net::IP::Create(UNRESOLVABLE), nullptr);
  net::TCPSocket socket(4096, 4096);
  EXPECT_FALSE(socket.Connect(80, UNRESOLVABLE));
  EXPECT_EQ(socket.GetPeer(), nullptr);
}

// Create leaves the port at zero until SetPort is called. The size checked, 16, is that of a
// sockaddr_in.
TEST(IP, CreateKeepsPortZeroAndEmptyHostIsAny) {
  auto ip = net::IP::Create("127.0.0.1");
  ASSERT_NE(ip, nullptr);
  EXPECT_EQ(ip->GetPort(), 0);
  EXPECT_EQ(ip->GetAddressText(), "127.0.0.1");
  EXPECT_EQ(ip->GetSockAddrSize(), 16u);
  EXPECT_EQ(ip->GetSockAddr()->sa_family, AF_INET);
  ip->SetPort(8080);
  EXPECT_EQ(ip->GetPort(), 8080);
  // The port is kept in network order inside the sockaddr, so it goes through ntohs before the
  // compare with 8080.
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(ip->GetSockAddr())->sin_port), 8080);

  // An empty host maps to the any-address, which is shown as 0.0.0.0.
  auto any = net::IP::Create("");
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(any->GetAddressText(), "0.0.0.0");
}

// 0x12345 does not fit in 16 bits, so only 0x2345 stays. A default-built IPv4 holds the
// any-address.
TEST(IPv4, PortKeepsItsLowSixteenBits) {
  EXPECT_EQ(net::IPv4(htonl(INADDR_LOOPBACK), 0x12345).GetPort(), 0x2345);
  EXPECT_EQ(net::IPv4(htonl(INADDR_LOOPBACK), 0).GetPort(), 0);
  EXPECT_EQ(net::IPv4().GetAddressText(), "0.0.0.0");
}

TEST(TCPSocket, ConnectSendReceive) {
  LoopbackServer server;
  // The reply has a zero byte inside it and is built with an explicit length of 9. A Receive that
  // stopped at the first zero would return only "pong".
  server.reply(std::string("pong\0pong", 9));
  net::TCPSocket socket(4096, 4096);
  EXPECT_EQ(socket.GetPeer(), nullptr);
  ASSERT_TRUE(socket.Connect(server.port(), "127.0.0.1"));
  ASSERT_NE(socket.GetPeer(), nullptr);
  EXPECT_EQ(socket.GetPeer()->GetAddressText(), "127.0.0.1");
  EXPECT_EQ(socket.GetPeer()->GetPort(), server.port());
  const std::string request = "ping\r\n\r\n";
  ASSERT_TRUE(socket.Send(request.data(), static_cast<std::int32_t>(request.size())));
  EXPECT_EQ(socket.Receive(), std::string("pong\0pong", 9));
  // The server records each request it got: exactly one here, the same bytes that were sent.
  EXPECT_EQ(server.requests(), std::vector<std::string>{request});
}

TEST(TCPSocket, RefusedPortAndAnyAddressFail) {
  LoopbackServer server;  // listening, yet 0.0.0.0 must not reach it
  for (const std::string host : {"", "0", "0.0.0.0"}) {
    net::TCPSocket socket(4096, 4096);
    EXPECT_FALSE(socket.Connect(server.port(), host)) << '"' << host << '"';
    EXPECT_EQ(socket.GetPeer(), nullptr);
  }
  net::TCPSocket socket(4096, 4096);
  // unusedLoopbackPort gives a port with no listener, so the connect is refused.
  EXPECT_FALSE(socket.Connect(nettest::unusedLoopbackPort(), "127.0.0.1"));
  EXPECT_EQ(socket.GetPeer(), nullptr);
  EXPECT_EQ(server.connections(), 0u);
}

TEST(TCPSocket, PeerClosingWithoutAnswerGivesEmptyText) {
  LoopbackServer server;
  // CloseAtOnce makes the server close the connection with no reply, and Receive then returns
  // empty text.
  server.push({LoopbackServer::Action::CloseAtOnce, ""});
  net::TCPSocket socket(4096, 4096);
  ASSERT_TRUE(socket.Connect(server.port(), "127.0.0.1"));
  EXPECT_EQ(socket.Receive(), "");
}

TEST(TCPSocket, RepliesAroundTheBufferSizeArriveWhole) {
  // The sizes are one byte below, at and above the 4096-byte buffer, plus 3 * 4096 + 17 = 12305
  // bytes spread over several reads. The pattern i * 7 starts with a zero byte, so lost or
  // misplaced bytes change the compared text.
  for (std::size_t size : {4095u, 4096u, 4097u, 3 * 4096u + 17}) {
    LoopbackServer server;
    std::string reply(size, '\0');
    for (std::size_t i = 0; i < size; ++i) reply[i] = static_cast<char>(i * 7);
    server.reply(reply);
    net::TCPSocket socket(4096, 4096);
    ASSERT_TRUE(socket.Connect(server.port(), "127.0.0.1"));
    // A short request ending in a blank line goes out before the reply is read, as in
    // ConnectSendReceive.
    ASSERT_TRUE(socket.Send("\r\n\r\n", 4));
    EXPECT_EQ(socket.Receive(), reply) << size;
  }
}

// With SIGPIPE at its default action, a send to a vanished peer would end
// this process; Send must report false instead.
class SigpipeDefault : public ::testing::Test {
 protected:
  // std::signal returns the previous handler. TearDown restores it, so other tests keep their own
  // SIGPIPE setting.
  void SetUp() override { m_old = std::signal(SIGPIPE, SIG_DFL); }
  void TearDown() override { std::signal(SIGPIPE, m_old); }
  void (*m_old)(int) = nullptr;
};

TEST_F(SigpipeDefault, SendToAResetPeerFails) {
  LoopbackServer server;
  server.push({LoopbackServer::Action::ResetAtOnce, ""});
  net::TCPSocket socket(4096, 4096);
  ASSERT_TRUE(socket.Connect(server.port(), "127.0.0.1"));
  // Waits, within the test time limit, until the server counts the connection. It then waits 50 ms
  // more so the reset can reach this side before the first send.
  const auto guard = std::chrono::steady_clock::now() + norvitest::TimeLimit(std::chrono::seconds(60));
  while (server.connections() == 0 && std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Each of the three sends is 65536 bytes. The test passes if any send fails, and reaching the
  // check at all shows SIGPIPE did not end the process.
  const std::string data(1 << 16, 'x');
  // The first send after the reset reports it; the ones after it are EPIPE.
  bool failed = false;
  for (int i = 0; i < 3; ++i) failed |= !socket.Send(data.data(), static_cast<std::int32_t>(data.size()));
  EXPECT_TRUE(failed);
}

// Shutting down our own write side makes the kernel report EPIPE and raise SIGPIPE on the next
// send, without any action by the peer. GetHandle gives the raw descriptor for shutdown.
TEST_F(SigpipeDefault, SendAfterOurOwnShutdownFails) {
  LoopbackServer server;
  server.reply("");
  net::TCPSocket socket(4096, 4096);
  ASSERT_TRUE(socket.Connect(server.port(), "127.0.0.1"));
  ASSERT_EQ(shutdown(socket.GetHandle(), SHUT_WR), 0);  // the next send is EPIPE
  EXPECT_FALSE(socket.Send("x", 1));
}

}  // namespace
