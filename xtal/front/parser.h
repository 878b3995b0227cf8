// Parsing Shift-JIS source into an AstTree.
#pragma once

#include <memory>
#include <string_view>

#include "xtal/front/ast.h"

namespace xtal::front {

struct ParseOptions {
  std::string_view source_name;       // kept in the tree for messages
  NameInterner* interner = nullptr;   // runtime symbols for names, or null
  bool eval_mode = false;             // one statement, for `eval`
};

// Parses a whole unit. Never throws on bad input: errors (XCE codes with
// their lines) are collected in the tree's `errors`; `stmts` then holds what
// could be parsed and must not be compiled.
std::unique_ptr<AstTree> parse(std::string_view source, const ParseOptions& options = {});

}  // namespace xtal::front
