// Serialising value graphs to bytes and back, and precompiled code files.
#pragma once

#include <string>
#include <string_view>

#include "xtal/vm/context.h"

namespace xtal {

void init_serialize(Context& cx);

// Writes `v` to `stream` (any Stream). False with an error pending when a
// value cannot be written (XRE1008 for closures, fibers, streams, natives).
bool serialize_to(Context& cx, Value stream, Value v);
// Reads one value from `stream`. At the end of the stream (no byte left):
// undefined, nothing pending. Bad or short bytes: undefined with the error
// pending (XRE1008 for a name path that does not resolve).
Value deserialize_from(Context& cx, Value stream);

// The same over byte strings.
bool serialize_bytes(Context& cx, Value v, std::string* out);
Value deserialize_bytes(Context& cx, std::string_view bytes);

// Precompiled code: the bytes of a Code object, and back. Foreign or
// damaged bytes give undefined with XRE1009 pending.
bool is_precompiled(std::string_view bytes);
bool save_code(Context& cx, ClassObj* code, std::string* out);
Value load_code(Context& cx, std::string_view bytes, const std::string& path);

// Compiles the source file `in` and writes its precompiled form to `out`.
// Empty string on success, else the error text.
std::string compile_to_file(Context& cx, const std::string& in, const std::string& out);

}  // namespace xtal
