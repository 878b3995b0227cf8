#pragma once
// A small HTTP server on 127.0.0.1 (ephemeral port) for the client tests.
// It runs in its own thread, answers each connection with the next scripted
// behaviour and records the raw request bytes; the destructor stops it.
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

class LoopbackServer {
 public:
  enum class Action {
    Reply,        // read the request, send the canned bytes, close
    CloseAtOnce,  // accept and close without reading or answering
    ResetAtOnce,  // accept and reset the connection (RST)
  };
  struct Step {
    Action action = Action::Reply;
    std::string reply;
  };

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return m_port; }
  // Queued behaviours, one a connection; the last one used repeats.
  void push(Step step);
  void reply(const std::string& bytes) { push({Action::Reply, bytes}); }
  std::vector<std::string> requests() const;
  std::size_t connections() const { return m_connections; }

 private:
  void run();
  void serve(int fd);

  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<std::size_t> m_connections{0};
  mutable std::mutex m_mutex;
  std::deque<Step> m_steps;
  Step m_last;  // repeats once the queue is empty
  std::vector<std::string> m_requests;
  std::thread m_thread;
};

// A port on 127.0.0.1 with nothing listening (bound once, then released).
int unusedLoopbackPort();

}  // namespace nettest
