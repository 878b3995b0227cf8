#pragma once
// A minimal blocking HTTP/1.1 client for the OAuth client: one request per
// connection, the whole request in one send, the reply read until the server
// closes, then split into status line, header fields and body. Success is a
// status line containing "200". No redirects, chunking, keep-alive, HTTPS or
// time-outs; the reply's own header fields are not interpreted.
//
// Thread: the game thread; a request blocks it from the name lookup to the
// server's close.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/Socket.h"

namespace net {

class Http {
 public:
  Http();
  virtual ~Http();
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // headerLines are whole lines without line ends ("Authorization: ...").
  // False when the connection or the send fails, when the reply has no empty
  // line ending its head, or when its status line lacks "200".
  bool Request(const std::string& url, const std::vector<std::string>& headerLines, const std::string& method,
               const char* body, std::uint32_t bodyLength);
  // Adds "Content-Length: n" before the caller's lines when the body is not empty.
  bool Post(const std::string& url, const char* body, std::uint32_t bodyLength,
            const std::vector<std::string>& headerLines);
  bool Get(const std::string& url, const std::vector<std::string>& headerLines);

  Socket* GetSocket() const { return socket.get(); }
  // The raw reply of the last request that got as far as receiving.
  std::string GetResponse() const { return response; }
  // Fields of the last parsed reply; values keep the CR of their line end
  // (lines are split at LF), names keep the server's case.
  std::map<std::string, std::string> GetHeaders() const { return headers; }
  std::string GetBody() const { return body; }

 private:
  std::unique_ptr<Socket> socket;
  std::string response;
  std::map<std::string, std::string> headers;
  std::string body;
};

}  // namespace net
