#include "net/ClientSettings.h"

#ifndef NORVI_OAUTH_CONSUMER_KEY
#error "NORVI_OAUTH_CONSUMER_KEY comes from src/net/Settings.cmake"
#endif

namespace net {
namespace {

ClientSettings& Current() {
  // Built on first use, so the engine's static OAuth object may use it at any time.
  static ClientSettings settings{NORVI_OAUTH_CONSUMER_KEY, NORVI_OAUTH_CONSUMER_SECRET,
                                 NORVI_MICROBLOG_HOST, NORVI_HTTP_PRODUCT_TOKEN};
  return settings;
}

}  // namespace

const ClientSettings& GetClientSettings() { return Current(); }

void SetClientSettingsForTest(const ClientSettings& settings) { Current() = settings; }

}  // namespace net
