// Embedding Xtal: start an environment, compile and run code, call into it,
// define values in `lib`, and take the pending script exception.
//
// Errors never leave as C++ exceptions: a failing operation leaves a script
// exception pending in the environment and returns undefined/null. While one
// is pending no script code runs (calls return undefined at once) and later
// errors are dropped, so the first error is the one reported. Take it with
// Environment::take_error().
//
// Values returned to C++ are plain `Value`s; keep them in a `Handle` to
// hold them across calls that may run the collector.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "xtal/vm/context.h"

namespace xtal {

// A value kept alive by native code for as long as the handle exists. A
// handle that outlives its environment is detached: it holds undefined.
class Handle {
public:
  Handle() = default;
  Handle(Context& cx, Value v);
  Handle(const Handle& o);
  Handle& operator=(const Handle& o);
  ~Handle();
  Value get() const { return v_; }
  explicit operator bool() const { return cx_ != nullptr; }

private:
  friend class Context;
  friend class Environment;
  Context* cx_ = nullptr;
  Value v_;
  Handle* prev_ = nullptr;
  Handle* next_ = nullptr;
  void link();
  void unlink();
};

struct NamedArg {
  std::string_view name;
  Value value;
};

// ---- the platform libraries a host supplies
//
// Each is meant to be one object of static storage duration that the host
// hands to every environment it starts; an environment only keeps a
// pointer to it. All four are safe to share between environments on
// different threads. The memory allocator is not a slot: it is Xtal's own.

// The character model: Shift-JIS, one or two bytes a character (a lead
// byte 0x81-0x9F or 0xE0-0xFC and any trail byte, 0x5C '\' included).
class SJISChCodeLib {
public:
  // Bytes of the character starting at `pos` (< s.size()); 1 for a lead
  // byte without its trail byte.
  size_t char_size(std::string_view s, size_t pos) const;
  // Characters of `s`.
  size_t length(std::string_view s) const;
};

// Threads over std::thread.
class WinThreadLib {
public:
  std::thread start(std::function<void()> body) const;
  void yield() const;
  void sleep(double seconds) const;
};

// stdin, stdout and stderr over C stdio. The streams may be replaced (a
// host capturing script output, a test); they are borrowed, never closed.
class CStdioStdStreamLib {
public:
  CStdioStdStreamLib() = default;
  CStdioStdStreamLib(FILE* in, FILE* out, FILE* err) : in_(in), out_(out), err_(err) {}
  FILE* in() const { return in_ ? in_ : stdin; }
  FILE* out() const { return out_ ? out_ : stdout; }
  FILE* err() const { return err_ ? err_ : stderr; }
  // Where print/println write.
  void write_out(std::string_view bytes) const;

private:
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
};

// The file system over POSIX. Every path a script or the embedding API
// opens goes through the path mapper first (default: the path unchanged),
// then through the file opener (default: fopen), which gets the mapped
// path and an fopen mode and returns an owned stream or null with errno
// set; a host can refuse there what is not a regular file. Every name
// `filesystem::entries` lists goes through the name mapper (the folder as
// the script gave it, the name on disk; default: the name unchanged;
// nothing leaves the name out). Mappers and opener are process-wide:
// starting an environment with this library makes them the ones in force
// (as set_path_mapper does); an environment started without one leaves
// them as they are.
class WinFilesystemLib {
public:
  using PathMapper = std::function<std::string(const std::string&)>;
  using NameMapper = std::function<std::optional<std::string>(const std::string& dir, const std::string& name)>;
  using FileOpener = std::function<FILE*(const std::string& path, const char* mode)>;
  WinFilesystemLib() = default;
  explicit WinFilesystemLib(PathMapper mapper, NameMapper names = {}, FileOpener opener = nullptr)
      : mapper_(std::move(mapper)), names_(std::move(names)), opener_(std::move(opener)) {}
  std::string map(const std::string& path) const { return mapper_ ? mapper_(path) : path; }
  const PathMapper& mapper() const { return mapper_; }
  const NameMapper& name_mapper() const { return names_; }
  const FileOpener& opener() const { return opener_; }

private:
  PathMapper mapper_;
  NameMapper names_;
  FileOpener opener_;
};

// What an environment is started with. Null libraries mean the built-in
// behaviour, which is that of the library of the same name with its
// defaults.
struct Setting {
  const SJISChCodeLib* chcode = nullptr;
  const WinThreadLib* thread = nullptr;
  const CStdioStdStreamLib* std_stream = nullptr;
  const WinFilesystemLib* filesystem = nullptr;
  bool japanese_messages = true;  // the message table bound at start
};

class Environment {
public:
  struct Options {
    bool japanese_messages = true;
  };
  Environment();
  explicit Environment(const Options& options);
  // E.g. `xtal::Setting s; s.filesystem = &fs; ... xtal::Environment env(s);`
  explicit Environment(const Setting& setting);
  const Setting& setting() const { return setting_; }
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  Context& context() { return *cx_; }

  // Compiles a file (read from disk each time) or a string. Returns the
  // Code object, or undefined with a CompileError (or XRE1032) pending.
  // compile_file also takes precompiled files (XRE1009 when damaged).
  Value compile_file(const std::string& path);
  Value compile_string(std::string_view source, std::string_view name = "");
  // Runs a Code object's toplevel (or calls any value) with no arguments.
  Value call(Value f);
  Value call(Value f, const std::vector<Value>& args, const std::vector<NamedArg>& named = {});
  // Sends a message by name: target.name(args..., named...).
  Value send(Value target, std::string_view name, const std::vector<Value>& args = {},
             const std::vector<NamedArg>& named = {});
  // Reads a member (a Code object's file-local variable, a lib value...):
  // undefined when missing.
  Value member(Value target, std::string_view name);

  // `lib`, `global` and `builtin`.
  Value lib() const;
  Value global() const;
  Value builtin() const;
  // Defines a new member (XRE1011 pending if it exists); false on failure.
  bool define(Value target, std::string_view name, Value v);
  // Replaces a member, defining it when absent.
  void overwrite(Value target, std::string_view name, Value v);

  Value string(std::string_view bytes);
  std::string to_s(Value v);
  int32_t to_i(Value v);

  bool has_error() const;
  // The pending exception, cleared; undefined when none.
  Value take_error();
  // "<Class>: <message>" and the backtrace lines of an exception.
  std::string describe(Value exception);

  void gc_step();
  void full_gc();

private:
  std::unique_ptr<Context> cx_;
  Setting setting_;
};

}  // namespace xtal
