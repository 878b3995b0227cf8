#pragma once
// Settings of the microblog client: who the program is to the service, where
// the service lives and how the HTTP client names itself. They come from the
// build (CMake cache values, see src/net/Settings.cmake); the defaults are
// placeholders, so a build without real values cannot talk to a real service.
//
// Thread: read on the game thread by every request; tests replace them before
// they make requests.
#include <string>

namespace net {

struct ClientSettings {
  std::string consumerKey;
  std::string consumerSecret;
  std::string host;          // "name" or "name:port"; scheme http
  std::string productToken;  // 8 ASCII letters of the User-Agent line
};

// The build-time values, or what a test set last.
const ClientSettings& GetClientSettings();

// Replaces the settings for the rest of the process; meant for test binaries,
// which point the host at their own loopback server.
void SetClientSettingsForTest(const ClientSettings& settings);

}  // namespace net
