/*
 * Http sends one request per call. SplitUrl breaks the URL into host, port and path. Request
 * builds the request text, sends it over a newly connected TCPSocket, reads the whole reply, and
 * splits it into status, header map and body, which it keeps in the members. Post adds a
 * Content-Length line and Get sends no body; both go through Request. The members keep the last
 * request's results until a later request replaces them.
 */
#include "net/Http.h"

#include <sstream>

#include "net/ClientSettings.h"
#include "net/TextHelpers.h"

namespace net {

namespace {

constexpr std::int32_t DEFAULT_PORT = 80;
constexpr std::int32_t BUFFER_SIZE = 4096;

struct Target {
  std::string host;
  std::int32_t port = DEFAULT_PORT;
  std::string path;  // without the leading '/'
};

Target SplitUrl(const std::string& url) {
  Target t;
  const std::vector<std::string> parts = Split(url, "://");
  std::string rest;
  if (parts.size() == 2) {
    rest = parts[1];
  } else if (!parts.empty()) {
    rest = parts[0];
  }
  std::vector<std::string> segments = Split(rest, "/");
  const std::string first = segments.empty() ? std::string() : segments[0];
  const std::vector<std::string> hostPort = Split(first, ":");
  t.host = hostPort.size() > 1 ? hostPort[0] : first;
  const std::string portText = hostPort.size() >= 2 ? hostPort[1] : std::string();
  if (segments.size() > 1) t.path = Join(std::vector<std::string>(segments.begin() + 1, segments.end()), "/");
  if (!portText.empty()) {
    // Read like a stream extraction: leading blanks, a sign; nothing read keeps 80.
    std::istringstream in(portText);
    std::int32_t port = 0;
    if (in >> port && port != 0) t.port = port;
  }
  return t;
}

}  // namespace

Http::Http() = default;

Http::~Http() = default;

bool Http::Request(const std::string& url, const std::vector<std::string>& headerLines, const std::string& method,
                   const char* requestBody, std::uint32_t bodyLength) {
  const Target target = SplitUrl(url);

  // Lines end in a lone LF, and the caller's last line directly in CR LF CR
  // LF: the byte layout the service has always received from this client.
  std::string request = method + " /" + target.path + " HTTP/1.1\n";
  request += "Host: " + target.host + "\n";
  request += "User-Agent: " + GetClientSettings().productToken + "\n";
  request += "Content-Type: application/x-www-form-urlencoded\n";
  if (!headerLines.empty()) request += Join(headerLines, "\n");
  request += "\r\n\r\n";
  if (bodyLength != 0 && requestBody) request.append(requestBody, bodyLength);
  if (request.size() > 0x7FFFFFFFu) return false;  // Send takes a 32-bit length

  auto fresh = std::make_unique<TCPSocket>(BUFFER_SIZE, BUFFER_SIZE);
  if (!fresh->Connect(target.port, target.host)) return false;
  // The member is replaced only after a successful connect, so a failed connect leaves the
  // previous socket in place.
  socket = std::move(fresh);

  if (!socket->Send(request.data(), static_cast<std::int32_t>(request.size()))) return false;
  response = socket->Receive();

  const std::size_t separator = response.find("\r\n\r\n");
  // response is already overwritten here, but body and headers keep the previous request's values
  // when no head separator is found.
  if (separator == std::string::npos) return false;
  body = response.substr(separator + 4);

  headers.clear();
  const std::vector<std::string> lines = Split(response.substr(0, separator), "\n");
  const std::string status = lines.empty() ? std::string() : lines[0];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = Split(lines[i], ": ");
    // A line with a second ": " splits into more than two fields and is dropped.
    if (fields.size() == 2) headers[fields[0]] = fields[1];
  }
  // Any "200" in the status line counts, not only the status code.
  return status.find("200") != std::string::npos;
}

bool Http::Post(const std::string& url, const char* requestBody, std::uint32_t bodyLength,
                const std::vector<std::string>& headerLines) {
  std::vector<std::string> lines;
  if (bodyLength != 0) lines.push_back("Content-Length: " + ToString(bodyLength, 0, ' ', {}));
  lines.insert(lines.end(), headerLines.begin(), headerLines.end());
  return Request(url, lines, "POST", requestBody, bodyLength);
}

bool Http::Get(const std::string& url, const std::vector<std::string>& headerLines) {
  return Request(url, headerLines, "GET", nullptr, 0);
}

}  // namespace net
