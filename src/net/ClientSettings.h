#pragma once
// Settings of the microblog client: who the program is to the service, where
// the service lives and how the HTTP client names itself. They come from the
// build (CMake cache values, see src/net/Settings.cmake); the defaults are
// placeholders, so a build without real values cannot talk to a real service.
//
// Thread: read on the game thread by every request.
#include <string>

namespace net {

struct ClientSettings {
  std::string consumerKey;
  std::string consumerSecret;
  std::string host;          // "name" or "name:port"; scheme http
  std::string productToken;  // 8 ASCII letters of the User-Agent line
};

// The build-time values (unless the hook in net/Hooks.h replaces them).
const ClientSettings& GetClientSettings();

}  // namespace net
