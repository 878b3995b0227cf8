/*
 * Looks up message texts by code in a table built from an included file, and expands their `%`
 * placeholders from a list of name/value pairs. format_message walks the format once and copies
 * plain bytes. Each placeholder is resolved through find_arg, and append_converted renders the
 * value by its conversion letter. message picks the Japanese or English text of a code, and
 * format_diagnostic prefixes that text with the source name and line.
 */
#include "xtal/front/messages.h"

#include <cstdlib>

namespace xtal::front {

namespace {

// Rows come from messages_table.inc. find_message scans them in order, so if a code appeared twice
// the first row would win.
const Message kMessages[] = {
#include "xtal/front/messages_table.inc"
};

// Linear scan of the pairs: a duplicated name resolves to its first pair, and an absent name gives
// null.
const std::string* find_arg(const MessageArgs& args, std::string_view name) {
  for (const auto& [k, v] : args)
    if (k == name) return &v;
  return nullptr;
}

// For `d` or `i`, the text is parsed with strtol in base 10 and printed back. So "42abc" gives
// "42" and non-numeric text gives "0". Any other letter copies the text unchanged.
void append_converted(std::string& out, const std::string* value, char type) {
  if (value == nullptr) {
    out += "undefined";
    return;
  }
  if (type == 'd' || type == 'i') {
    out += std::to_string(std::strtol(value->c_str(), nullptr, 10));
    return;
  }
  out += *value;
}

}  // namespace

std::span<const Message> messages() { return kMessages; }

const Message* find_message(std::string_view code) {
  for (const Message& m : kMessages)
    if (code == m.code) return &m;
  return nullptr;
}

std::string format_message(std::string_view f, const MessageArgs& args) {
  std::string out;
  out.reserve(f.size() + 32);
  // Counts unnamed placeholders: the first bare `%s` reads the argument named "0", the next "1",
  // and so on.
  size_t positional = 0;
  for (size_t i = 0; i < f.size();) {
    char c = f[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (i >= f.size()) break;  // a lone '%' at the end is dropped
    if (f[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    const std::string* value;
    if (f[i] == '(') {
      size_t close = f.find(')', i + 1);
      // An unclosed `%(` stops formatting, so the rest of the format is dropped.
      if (close == std::string_view::npos) break;
      value = find_arg(args, f.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      // Plain `%s`: the n-th argument, found by its number as a name.
      value = find_arg(args, std::to_string(positional++));
    }
    // Flags, width and precision are accepted and ignored for text.
    while (i < f.size() && std::string_view("-+0 #.123456789").find(f[i]) != std::string_view::npos) ++i;
    // When the format ends right after the flags, the value is rendered as text and nothing more
    // is consumed.
    char type = i < f.size() ? f[i] : 's';
    append_converted(out, value, type);
    // Only a known conversion letter is consumed. In "%(n)q" the value is written as text and `q`
    // is then copied as a plain byte on the next pass.
    if (i < f.size() && std::string_view("sdixXeEfgG").find(type) != std::string_view::npos) ++i;
  }
  return out;
}

std::string message(std::string_view code, const MessageArgs& args, Language lang) {
  const Message* m = find_message(code);
  if (m == nullptr) return std::string(code);
  return format_message(lang == Language::English ? m->english : m->text, args);
}

std::string format_diagnostic(const Diagnostic& d, std::string_view source_name, Language lang) {
  std::string out(source_name);
  out += ':';
  out += std::to_string(d.line);
  out += ':';
  out += message(d.code, d.args, lang);
  return out;
}

}  // namespace xtal::front
