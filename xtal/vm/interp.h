// Internal helpers shared by the interpreter and the library.
#pragma once

#include <string>

#include "xtal/vm/context.h"

namespace xtal {

// Limits that turn runaway scripts into script errors instead of crashes.
inline constexpr uint32_t kMaxStack = 1u << 22;        // values per thread
inline constexpr uint32_t kMaxFrames = 200000;         // script frames per thread
inline constexpr int kMaxRunLevel = 180;               // nested native -> script calls
inline constexpr int kMaxFiberChain = 4000;            // fibers resuming fibers
inline constexpr uint32_t kMaxStringBytes = 1u << 26;  // 64 MiB
inline constexpr uint32_t kMaxArrayItems = 1u << 26;   // 512 MiB of values
// The message of the RuntimeError for memory that ran out.
inline constexpr const char kOutOfMemoryMessage[] = "out of memory";

// Array operations used by the VM and the library.
void array_push(Context& cx, Array* a, Value v);
void array_reserve(Context& cx, Array* a, uint32_t cap);
// Normalises an index (negative from the end); false when out of range.
bool array_index(Array* a, int32_t i, uint32_t* out);

// Map operations: keys are interned strings or identity values. Lookups
// also take strings that are not interned; map_set interns a new key.
Value map_key(Context& cx, Value k);
Value map_get(Map* m, Value key, bool* found = nullptr);
// The same; a string key that is not interned remembers the key it matched.
Value map_get(Context& cx, Map* m, Value key);
void map_set(Context& cx, Map* m, Value key, Value v);
bool map_erase(Map* m, Value key);
void map_clear(Map* m);

// Numbers and strings.
bool string_less(String* a, String* b);
Value concat(Context& cx, String* a, String* b);
// Adds a backtrace line to an exception object.
void append_backtrace(Context& cx, Value exc, const std::string& line);
Value exception_message(Context& cx, Value exc);
// A debug::HookInfo record for a hook call (lib/debug.cpp).
Value make_hook_info(Context& cx, int kind, int32_t line, std::string_view fun_name, std::string_view file_name,
                     Value exception);

}  // namespace xtal

namespace xtal {
// Erased map entries keep this key until the map is compacted.
inline bool map_hole(Value k) { return k.bits == 0x0F; }
}  // namespace xtal
