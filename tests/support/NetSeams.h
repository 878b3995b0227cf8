// Test-only control of the microblog client's settings, through the hook
// point in src/net/Hooks.h.
#pragma once

#include "net/ClientSettings.h"

namespace norvi::seams {

// Replaces the client settings while it lives (a loopback server's host,
// say); the ones in place before come back at its end. Set changes them.
class ClientSettingsOverride {
 public:
  explicit ClientSettingsOverride(const net::ClientSettings& settings);
  ~ClientSettingsOverride();
  ClientSettingsOverride(const ClientSettingsOverride&) = delete;
  ClientSettingsOverride& operator=(const ClientSettingsOverride&) = delete;

  void Set(const net::ClientSettings& settings) { m_settings = settings; }

 private:
  net::ClientSettings m_settings;
  const net::ClientSettings* m_previous;
};

}  // namespace norvi::seams
