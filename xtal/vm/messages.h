// Message texts of the error codes and the `%(name)s` formatter.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xtal {

// Template for a code ("XRE1001") from the front end's table, Japanese
// (Shift-JIS) or our English paraphrase; null for an unknown code.
const char* message_template(std::string_view code, bool japanese);

// Fills `%(name)s` / `%(name)d` placeholders from `args`; `%%` gives `%`.
// A placeholder without an argument prints "undefined".
std::string format_named(std::string_view tmpl, const std::vector<std::pair<std::string, std::string>>& args);

}  // namespace xtal
