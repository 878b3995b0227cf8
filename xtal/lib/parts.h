// Registration of the library parts that live outside the core files, and
// the few helpers they share.
#pragma once

#include <cstdio>
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "xtal/vm/native.h"

namespace xtal {

void init_iterators(Context& cx);
void init_streams(Context& cx);
void init_xpeg(Context& cx);
void init_text(Context& cx);
void init_threads(Context& cx);
void init_debug(Context& cx);
void init_serialize(Context& cx);

// Runs `body` over the values of each step of `src` (an iterable or an
// iterator). `body` returns false to stop early, which sends block_break to
// the iterator. Returns false when a script error is pending.
bool for_each_step(Context& cx, Value src, const std::function<bool(const Value*, uint32_t)>& body);

// A fiber yielding what iterating `src` yields (Iterator#to_fiber).
Value fiber_over(Context& cx, Value src);

// The single value of a step: undefined, the value, or a Values of several.
Value step_value(Context& cx, const Value* v, uint32_t n);

// Calls `f` with the values of one step; a one-parameter script function
// receives several values as one Values.
Value call_with_step(Context& cx, Value f, const Value* v, uint32_t n);

// Script-level `a < b`.
bool script_less(Context& cx, Value a, Value b);

// Raw byte access to any stream, for serialize/deserialize: native streams
// directly, script-defined ones through put_s / get_s. False on error
// (pending) or, for reads, when fewer than n bytes remain.
bool stream_write(Context& cx, Value stream, std::string_view bytes);
bool stream_read(Context& cx, Value stream, size_t n, std::string* out);

// Files opened by scripts go through this mapping (identity by default);
// the embedder may redirect them, e.g. into an archive directory.
// Compiles source text or loads our precompiled code (XRE1009 for foreign
// compiled bytes); undefined with the error pending on failure.
Value compile_named(Context& cx, std::string_view src, const std::string& name, bool eval_mode);

// LZ coding of one block of the compression streams (lib/compress.cpp);
// blocks hold at most kCompressBlock bytes. lz_unpack is false for damaged
// input or when it does not give exactly `raw_size` bytes.
inline constexpr size_t kCompressBlock = 65536;
std::string lz_pack(std::string_view raw);
bool lz_unpack(std::string_view packed, size_t raw_size, std::string* out);

// The C streams behind builtin's stdin, stdout and stderr (the host's
// standard-stream library); stdout's bytes go through Context::out.
void set_std_files(Context& cx, FILE* in, FILE* out, FILE* err);
void set_path_mapper(std::function<std::string(const std::string&)> mapper);
std::string map_path(const std::string& path);
// The name a listing of `dir` gives scripts for an entry; nothing skips it.
void set_name_mapper(std::function<std::optional<std::string>(const std::string&, const std::string&)> mapper);
std::optional<std::string> map_name(const std::string& dir, const std::string& name);
// The process-wide file opener (WinFilesystemLib::FileOpener; null means
// fopen), and the two ways every file is opened: a script's path is
// mapped first, then opened with an fopen mode (null with errno set), or
// read whole (false when it cannot be opened or read).
void set_file_opener(std::function<FILE*(const std::string&, const char*)> opener);
FILE* open_mapped_file(const std::string& path, const char* mode);
bool read_mapped_file(const std::string& path, std::string* out);

// Native state kept in a collector-owned block of class `cls`; `ops` says
// how to trace and destroy it.
template <class T> T* new_holder(Context& cx, ClassObj* cls, const HolderOps* ops, Value* out) {
  Holder* h = cx.alloc<Holder>(Kind::Holder, cls, sizeof(T));
  h->ops = ops;
  T* t = new (h->storage) T();
  h->object = t;
  *out = Value::object(h);
  return t;
}
template <class T> T* holder_of(Value v, const HolderOps* ops) {
  if (!is_kind(v, Kind::Holder) || static_cast<Holder*>(v.o())->ops != ops) return nullptr;
  return static_cast<T*>(static_cast<Holder*>(v.o())->object);
}
template <class T> void destroy_holder(void* p) { static_cast<T*>(p)->~T(); }

}  // namespace xtal
