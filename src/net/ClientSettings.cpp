#include "net/ClientSettings.h"

#include "net/Hooks.h"

#ifndef NORVI_OAUTH_CONSUMER_KEY
#error "NORVI_OAUTH_CONSUMER_KEY comes from src/net/Settings.cmake"
#endif

namespace net {
namespace {

const ClientSettings& Current() {
  // Built on first use, so the engine's static OAuth object may use it at any time.
  static const ClientSettings settings{NORVI_OAUTH_CONSUMER_KEY, NORVI_OAUTH_CONSUMER_SECRET,
                                       NORVI_MICROBLOG_HOST, NORVI_HTTP_PRODUCT_TOKEN};
  return settings;
}

}  // namespace

namespace hooks {
std::atomic<const ClientSettings*> clientSettings{nullptr};
}  // namespace hooks

const ClientSettings& GetClientSettings() {
  if (const ClientSettings* replaced = hooks::clientSettings.load(std::memory_order_acquire)) return *replaced;
  return Current();
}

}  // namespace net
