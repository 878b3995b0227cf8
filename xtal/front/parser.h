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
// their lines) are collected in the tree's `errors` (at most 10, in source
// order); `stmts` then holds what could be parsed and must not be compiled.
//
// The front end reports the syntax-level codes: XCE1001 (syntax), XCE1002
// (missing punctuator), XCE1004, XCE1005, XCE1006 (break/continue outside a
// loop or to an unknown label), XCE1010, XCE1011, XCE1012 (target forms),
// XCE1014, XCE1015, XCE1017, XCE1021, XCE1022, XCE1025, XCE1027 (nesting
// deeper than the parser's bound), XCE1028, XCE1029. Name resolution codes
// (XCE1009, XCE1019, XCE1023, XCE1026) are the compiler's.
std::unique_ptr<AstTree> parse(std::string_view source, const ParseOptions& options = {});

}  // namespace xtal::front
