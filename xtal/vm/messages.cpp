/*
 * Finds the template for an error code in the front end's message table, then expands its
 * `%(name)` placeholders with format_named.
 */
#include "xtal/vm/messages.h"

#include "xtal/front/messages.h"

namespace xtal {

// The texts live in the front end's generated table only.
const char* message_template(std::string_view code, bool japanese) {
  const front::Message* m = front::find_message(code);
  if (!m) return nullptr;
  return japanese ? m->text : m->english;
}

std::string format_named(std::string_view t, const std::vector<std::pair<std::string, std::string>>& args) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '(') {
      size_t close = t.find(')', i + 2);
      // A `%(` with no closing `)` ends formatting, dropping the rest of the template.
      if (close == std::string_view::npos) break;
      std::string_view name = t.substr(i + 2, close - i - 2);
      std::string val = "undefined";
      for (auto& a : args)
        if (a.first == name) val = a.second;
      out += val;
      i = close;
      // Skips one `s` or `d` type letter: "%(n)d" with n="3" gives "3", but "%(n)x" gives "3x".
      if (i + 1 < t.size() && (t[i + 1] == 's' || t[i + 1] == 'd')) ++i;
      continue;
    }
    // A lone `%` is copied as is.
    out += c;
  }
  return out;
}

}  // namespace xtal
