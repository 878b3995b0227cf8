/*
 * Implements LoopbackServer. The constructor binds a listening socket on an ephemeral loopback
 * port and starts a thread that accepts and serves one connection at a time. The mutex guards the
 * step queue, the last step and the recorded requests, which the test thread touches while the
 * server thread runs. m_stop is checked at least every 20 ms while idle and between reads, so the
 * destructor can join the thread before closing the listener.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/TimeLimit.h"

namespace nettest {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// Binding port 0 lets the kernel choose a free port, which getsockname then reads back into port.
int boundSocket(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in a = loopback(0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  socklen_t size = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  port = ntohs(a.sin_port);
  return fd;
}

// Bytes still expected after the head, from its Content-Length line.
std::size_t contentLength(const std::string& head) {
  const std::string name = "Content-Length: ";
  const std::size_t at = head.find(name);
  if (at == std::string::npos) return 0;
  // strtoul stops at the first non-digit, so "Content-Length: 7\n" gives 7.
  return std::strtoul(head.c_str() + at + name.size(), nullptr, 10);
}

}  // namespace

LoopbackServer::LoopbackServer() {
  m_listen = boundSocket(m_port);
  if (listen(m_listen, 8) != 0) throw std::runtime_error("listen");
  m_thread = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
  m_stop = true;
  m_thread.join();
  close(m_listen);
}

void LoopbackServer::push(Step step) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_steps.push_back(std::move(step));
}

std::vector<std::string> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

void LoopbackServer::run() {
  while (!m_stop) {
    pollfd p{m_listen, POLLIN, 0};
    // The 20 ms timeout keeps the loop rechecking m_stop while no client connects.
    if (poll(&p, 1, 20) <= 0) continue;
    const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++m_connections;
    serve(fd);
  }
}

void LoopbackServer::serve(int fd) {
  Step step;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The front step is consumed and remembered in m_last; once the queue is empty the last step
    // repeats, and before any push the default step replies with nothing.
    if (!m_steps.empty()) {
      m_last = m_steps.front();
      m_steps.pop_front();
    }
    step = m_last;
  }
  // Reset and closed connections return before reading, so they add nothing to requests().
  if (step.action == Action::ResetAtOnce) {
    // A linger time of zero makes close() send RST instead of a normal FIN.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
    return;
  }
  if (step.action == Action::CloseAtOnce) {
    close(fd);
    return;
  }

  // The client sends everything, then waits for our close: read the head and
  // the body its Content-Length announces, never waiting long.
  std::string request;
  std::size_t wanted = std::string::npos;
  char buf[65536];
  while (!m_stop && request.size() < wanted) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(norvitest::TimeLimitMs(60000))) <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
    const std::size_t end = request.find("\r\n\r\n");
    // wanted is set once, when the end of the head first appears; a head whose CRLF CRLF starts at
    // 120 with Content-Length: 7 gives 120 + 4 + 7 = 131 bytes in all.
    if (wanted == std::string::npos && end != std::string::npos)
      wanted = end + 4 + contentLength(request.substr(0, end));
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(request);
  }
  std::size_t sent = 0;
  while (sent < step.reply.size()) {
    // MSG_NOSIGNAL keeps a client that has gone away from raising SIGPIPE in the test process; a
    // failed send ends the reply early.
    const ssize_t n = send(fd, step.reply.data() + sent, step.reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // Shutting down the write side before close lets the client read the reply to its end.
  shutdown(fd, SHUT_WR);
  close(fd);
}

int unusedLoopbackPort() {
  int port = 0;
  // The port is bound but never listened on, and it is closed at once, so nothing answers on it
  // unless another socket takes it meanwhile.
  const int fd = boundSocket(port);
  close(fd);
  return port;
}

}  // namespace nettest
