/*
 * While it lives, the hook points at this object's own copy of the settings.
 */
#include "tests/support/NetSeams.h"

#include "net/Hooks.h"

namespace norvi::seams {

// m_settings is built before its address is exchanged in, so Set changes what the hook sees.
ClientSettingsOverride::ClientSettingsOverride(const net::ClientSettings& settings)
    : m_settings(settings), m_previous(net::hooks::clientSettings.exchange(&m_settings)) {}

ClientSettingsOverride::~ClientSettingsOverride() { net::hooks::clientSettings.store(m_previous); }

}  // namespace norvi::seams
