// Syntax tree -> bytecode. The result is a Code object (the unit's
// filelocal): a singleton class owning the CodeUnit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xtal/vm/context.h"

namespace xtal {

struct CompileResult {
  ClassObj* code = nullptr;              // null on failure
  std::vector<std::string> errors;       // "<source>:<line>:<message>"
};

// Compiles Shift-JIS source. `source_name` appears in backtraces and errors.
// `ivars` (eval only): the instance variables of the caller's class, in
// its order, that `_x` in the source refers to.
CompileResult compile_source(Context& cx, std::string_view source, std::string_view source_name,
                             bool eval_mode = false, const std::vector<String*>* ivars = nullptr);

// Wraps failed compilation as a CompileError (XRE1016 with the file name, or
// XRE1002 for eval) and leaves it pending.
// Bytecode listing (Code::inspect).
std::string disassemble(const CodeUnit& unit);

void raise_compile_error(Context& cx, const CompileResult& r, std::string_view name, bool eval_mode = false);

}  // namespace xtal
