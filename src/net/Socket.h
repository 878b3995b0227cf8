#pragma once
// Blocking IPv4 TCP client connections, used only by the HTTP client: resolve,
// connect, send a whole request, receive until the peer closes. No listening,
// no datagrams, no time-outs.
//
// Thread: the game thread; objects share no state.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace net {

// A socket address (one sockaddr_in, port and address in network order).
class IP {
 public:
  virtual ~IP();
  virtual const sockaddr* GetSockAddr() const;
  virtual socklen_t GetSockAddrSize() const;

  // An IPv4 address for the host with port 0; null when the host does not resolve.
  static std::unique_ptr<IP> Create(const std::string& host);

  void SetPort(std::uint16_t port);
  std::uint16_t GetPort() const;
  // Dotted decimal form.
  std::string GetAddressText() const;

 protected:
  IP();
  std::unique_ptr<sockaddr_in> address;
};

class IPv4 : public IP {
 public:
  // 0.0.0.0, port 0.
  IPv4();
  // An address already resolved (network order); only the low 16 bits of the
  // port are kept, and 0 leaves port 0.
  IPv4(in_addr_t resolved, int port);

  // A host made only of digits and '.' goes through inet_addr as it is (so
  // "..." gives INADDR_NONE); anything else is looked up by name, first IPv4
  // address. Nothing when the name does not resolve.
  static std::optional<in_addr_t> Resolve(const std::string& host);
};

// A connection.
class Socket {
 public:
  virtual ~Socket();
  virtual std::string Receive() = 0;
  virtual bool Send(const char* data, std::int32_t length) = 0;
  virtual bool Connect(std::int32_t port, const std::string& host) = 0;

  int GetHandle() const { return handle; }
  // The address of the established connection; null until one succeeds.
  const IP* GetPeer() const { return peer.get(); }

 protected:
  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int handle = -1;
  std::unique_ptr<IP> peer;
};

class TCPSocket : public Socket {
 public:
  TCPSocket(std::int32_t sendBufferSize, std::int32_t receiveBufferSize);
  ~TCPSocket() override;

  // False when the host does not resolve, is 0.0.0.0, or the connection is
  // refused or unreachable; Socket::peer is then left as it was.
  bool Connect(std::int32_t port, const std::string& host) override;
  // Sends everything; false on an error (a peer that has gone included, which
  // never raises SIGPIPE).
  bool Send(const char* data, std::int32_t length) override;
  // Every byte until the peer closes, or what arrived before an error.
  std::string Receive() override;

 private:
  std::vector<char> sendBuffer;  // kept for the interface's sake; Send writes from the caller's memory
  std::vector<char> receiveBuffer;  // each recv lands here
};

}  // namespace net
