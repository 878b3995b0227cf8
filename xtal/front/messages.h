// The message table (60 codes) and the `%(name)s` formatter of messages.
//
// Texts are Shift-JIS bytes, each beginning with its code and a colon
// ("XRE1020:..."). The English paraphrases are our own, for `--en`.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xtal/front/ast.h"

namespace xtal::front {

struct Message {
  const char* code;     // "XCE1001"
  const char* text;     // Shift-JIS
  const char* english;  // ASCII paraphrase
};

enum class Language { Japanese, English };

using MessageArgs = std::vector<std::pair<std::string, std::string>>;

// All 60 entries, XCE codes then XRE codes, each in numeric order.
std::span<const Message> messages();

// The entry of a code, or null for a code the table does not have.
const Message* find_message(std::string_view code);

// Formats a message text: `%(name)s` takes the named argument's text,
// `%(name)d`/`%(name)i` its integer value, `%%` gives `%`; a missing
// argument prints as "undefined". Bytes outside `%` sequences are copied
// untouched, so Shift-JIS trail bytes are safe.
std::string format_message(std::string_view format, const MessageArgs& args);

// The formatted text of a code; the bare code when the table lacks it
// (as a message with no table bound reads).
std::string message(std::string_view code, const MessageArgs& args, Language lang = Language::Japanese);

// One compile error as a CompileError lists it: "<source>:<line>:<message>".
std::string format_diagnostic(const Diagnostic& d, std::string_view source_name,
                              Language lang = Language::Japanese);

}  // namespace xtal::front
