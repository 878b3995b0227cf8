// Hook point of the microblog client, set only by test binaries (through
// tests/support/NetSeams.h). The shipped program never sets it, so every
// request uses the build-time settings.
#pragma once

#include <atomic>

#include "net/ClientSettings.h"

namespace net::hooks {

extern std::atomic<const ClientSettings*> clientSettings;  // null: the build-time ones

}  // namespace net::hooks
