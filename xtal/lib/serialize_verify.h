// Load-time verification of precompiled code. The interpreter trusts its
// bytecode (register, constant and table indices, jump targets, the shape
// of the enclosing environments); a unit read from bytes must prove all of
// it before any of its code can run.
#pragma once

#include <string>

#include "xtal/vm/bytecode.h"

namespace xtal {

// True when every function of `unit` keeps to what the interpreter assumes.
// `why` (optional) gets a short reason on failure, for tests and debugging.
bool verify_code_unit(const CodeUnit& unit, std::string* why = nullptr);

}  // namespace xtal
