// Compact S-expression dump of a syntax tree, for tests and debugging:
//   x: 1 + f(a, n: 2);   ->  (def x (+ 1 (call f a n:2)))
#pragma once

#include <string>

#include "xtal/front/ast.h"

namespace xtal::front {

std::string print_expr(const Expr* e);
std::string print_stmt(const Stmt* s);
// Toplevel statements separated by newlines.
std::string print_tree(const AstTree& tree);

}  // namespace xtal::front
