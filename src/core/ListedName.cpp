#include "core/ListedName.h"

#include "core/Norvi.h"
#include "platform/text.h"

std::optional<std::string> ListedName(const std::string& folder, const std::string& diskName) {
  std::optional<std::string> name = platform::SjisNameOf(diskName);
  if (!name) {
    // The log is Shift-JIS: what cannot be written shows as "?".
    Norvi::Log("#Shift-JISで表せない名前のため飛ばしました(%s/%s)\n", folder.c_str(),
               platform::ToSjisFromUtf8(diskName).c_str());
  }
  return name;
}
