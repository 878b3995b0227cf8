/*
 * Wraps POSIX sockets for the HTTP client. IP::Create turns a host name or dotted address into an
 * IPv4 sockaddr. TCPSocket opens a stream socket when constructed, and Connect resolves, connects
 * and keeps the address as the peer. Send and Receive loop over send and recv until everything is
 * written or the peer closes. Socket's destructor shuts down and closes the descriptor.
 */
#include "net/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace net {

IP::IP() : address(std::make_unique<sockaddr_in>()) { std::memset(address.get(), 0, sizeof(sockaddr_in)); }

IP::~IP() = default;

const sockaddr* IP::GetSockAddr() const { return reinterpret_cast<const sockaddr*>(address.get()); }

socklen_t IP::GetSockAddrSize() const { return sizeof(sockaddr_in); }

void IP::SetPort(std::uint16_t port) { address->sin_port = htons(port); }

std::uint16_t IP::GetPort() const { return ntohs(address->sin_port); }

std::string IP::GetAddressText() const {
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) return {};
  return text;
}

std::unique_ptr<IP> IP::Create(const std::string& host) {
  try {
    // An empty host gives the any-address, which Connect then refuses.
    if (host.empty()) return std::make_unique<IPv4>(INADDR_ANY, 0);
    const std::optional<in_addr_t> resolved = IPv4::Resolve(host);
    if (!resolved) return nullptr;
    return std::make_unique<IPv4>(*resolved, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

IPv4::IPv4() { address->sin_family = AF_INET; }

IPv4::IPv4(in_addr_t resolved, int port) {
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = resolved;
  // Port 0 leaves sin_port zeroed; Connect sets the port afterwards.
  if (port != 0) SetPort(static_cast<std::uint16_t>(port));
}

std::optional<in_addr_t> IPv4::Resolve(const std::string& host) {
  bool numeric = true;
  for (unsigned char c : host) {
    if (!((c >= '0' && c <= '9') || c == '.')) {
      numeric = false;
      break;
    }
  }
  // Text made only of digits and dots skips the name lookup; such text never reaches getaddrinfo.
  if (numeric) return inet_addr(host.c_str());

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
  std::optional<in_addr_t> first;
  // Only the first IPv4 result is used, and an address record shorter than sockaddr_in gives no
  // result.
  if (list->ai_addr && list->ai_addrlen >= sizeof(sockaddr_in))
    first = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(list);
  return first;
}

Socket::~Socket() {
  // Test >= 0, not != 0: descriptor 0 is a valid one here.
  if (handle >= 0) {
    shutdown(handle, SHUT_RDWR);
    close(handle);
  }
}

// The receive buffer gets at least one byte so recv always has room. If socket() fails, handle is
// -1, which Connect and the destructor check.
TCPSocket::TCPSocket(std::int32_t sendSize, std::int32_t receiveSize)
    : sendBuffer(static_cast<std::size_t>(sendSize > 0 ? sendSize : 0)),
      receiveBuffer(static_cast<std::size_t>(receiveSize > 0 ? receiveSize : 1)) {
  // Close-on-exec, so the browser that OpenUrl starts does not inherit a connection.
  handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

TCPSocket::~TCPSocket() = default;

namespace {

// connect() interrupted by a signal goes on in the background: wait for it.
bool FinishInterruptedConnect(int fd) {
  pollfd p{fd, POLLOUT, 0};
  int r;
  do {
    r = poll(&p, 1, -1);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return false;
  // Writability only means the background connect ended; SO_ERROR tells whether it succeeded.
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace

bool TCPSocket::Connect(std::int32_t port, const std::string& host) {
  std::unique_ptr<IP> ip = IP::Create(host);
  if (!ip) return false;
  // The port is cast to 16 bits, so 65616 would wrap to 80.
  ip->SetPort(static_cast<std::uint16_t>(port));
  // Linux would take 0.0.0.0 as this machine; it names no peer, so refuse it
  // as Windows Sockets does.
  if (reinterpret_cast<const sockaddr_in*>(ip->GetSockAddr())->sin_addr.s_addr == htonl(INADDR_ANY)) return false;
  if (handle < 0) return false;
  if (connect(handle, ip->GetSockAddr(), ip->GetSockAddrSize()) != 0) {
    if (errno != EINTR || !FinishInterruptedConnect(handle)) return false;
  }
  // peer is set only after a successful connect.
  peer = std::move(ip);
  return true;
}

bool TCPSocket::Send(const char* data, std::int32_t length) {
  std::int32_t sent = 0;
  while (sent < length) {
    // MSG_NOSIGNAL: a peer that has closed gives EPIPE instead of killing the process.
    const ssize_t n = send(handle, data + sent, static_cast<std::size_t>(length - sent), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::int32_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::string TCPSocket::Receive() {
  std::string received;
  for (;;) {
    const ssize_t n = recv(handle, receiveBuffer.data(), receiveBuffer.size(), 0);
    if (n > 0) {
      received.append(receiveBuffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // Reached on close, or on an error other than EINTR; either way, whatever arrived so far is
      // returned.
      break;
    }
  }
  return received;
}

}  // namespace net
