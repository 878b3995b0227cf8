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

#include <memory>
#include <string>
#include <string_view>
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

class Environment {
public:
  struct Options {
    bool japanese_messages = true;
  };
  Environment();
  explicit Environment(const Options& options);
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
};

}  // namespace xtal
