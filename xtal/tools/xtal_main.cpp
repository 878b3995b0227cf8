// The command-line runner.
//   xtal FILE...          compile and run the files in order in one environment
//   xtal --test FILE...   also run every class member keyed #Test (with the
//                         #Before/#After members around each), then print
//                         "ok=N, fail=M"
//   --en                  English paraphrases instead of the Japanese messages
//   --inspect             print each file's bytecode listing first
//   --gc-stress           run the collector at every safe point
//   --alloc-faults N      every Nth heap allocation is refused once (the
//                         emergency collection runs, then the retry)
//   --alloc-fails N       every Nth heap allocation is refused for good
//   --compile IN OUT      write IN's precompiled form (.xtalc) to OUT
//   --help                print the usage
// Exit status 1 when a file fails to compile, ends with an uncaught
// exception, or (with --test) a test fails.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "xtal/api/xtal.h"
#include "xtal/lib/serialize.h"
#include "xtal/vm/native.h"

using namespace xtal;

namespace {

void print(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

const char kUsage[] =
    "usage: xtal [--test] [--en] [--inspect] [--gc-stress] [--alloc-faults N | --alloc-fails N] FILE...\n"
    "       xtal --compile IN OUT\n"
    "  FILE...          compile and run the files in order in one environment\n"
    "  --test           also run every class member keyed #Test (with the #Before\n"
    "                   and #After members around each), then print \"ok=N, fail=M\"\n"
    "  --en             English paraphrases instead of the Japanese messages\n"
    "  --inspect        print each file's bytecode listing first\n"
    "  --gc-stress      run the collector at every safe point\n"
    "  --alloc-faults N refuse every Nth heap allocation once: the emergency\n"
    "                   collection runs and the allocation is tried again\n"
    "  --alloc-fails N  refuse every Nth heap allocation for good: memory runs out\n"
    "  --compile IN OUT write IN's precompiled form (.xtalc) to OUT\n"
    "  --help           print this and exit\n"
    "Exit status 1 when a file fails to compile, ends with an uncaught exception\n"
    "(running out of memory included), or (with --test) a test fails.\n";

// Members of `cls` whose secondary key is the string `key`.
std::vector<Member*> keyed(ClassObj* cls, std::string_view key) {
  std::vector<Member*> out;
  for (Member* m : *cls->members)
    if (is_kind(m->key, Kind::String) && as<String>(m->key)->view() == key) out.push_back(m);
  return out;
}

struct Counts {
  int ok = 0;
  int fail = 0;
};

void run_tests(Environment& env, Value code, Counts& counts) {
  Context& cx = env.context();
  Handle keep(cx, code);
  std::vector<Value> classes;
  for (Member* m : *as<ClassObj>(code)->members)
    if (is_kind(m->value, Kind::Class) && m->value.o() != code.o() && !(as<ClassObj>(m->value)->flags & kClsCode))
      classes.push_back(m->value);
  std::vector<Handle> held;
  for (Value c : classes) held.emplace_back(cx, c);
  for (Value cv : classes) {
    ClassObj* cls = as<ClassObj>(cv);
    auto tests = keyed(cls, "Test");
    if (tests.empty()) continue;
    auto befores = keyed(cls, "Before");
    auto afters = keyed(cls, "After");
    Value inst = env.call(cv);
    if (env.has_error()) {
      Value e = env.take_error();
      print("\tfail " + cx.object_name(cv) + ":" + env.describe(e) + "\n");
      ++counts.fail;
      continue;
    }
    Handle hi(cx, inst);
    for (Member* t : tests) {
      std::string name(t->name->view());
      for (Member* b : befores) cx.call(b->value, inst, nullptr, 0);
      print("\tdo " + name);
      if (!env.has_error()) cx.call(t->value, inst, nullptr, 0);
      for (Member* a : afters) cx.call(a->value, inst, nullptr, 0);
      if (env.has_error()) {
        Value e = env.take_error();
        print(" fail\n" + env.describe(e) + "\n");
        ++counts.fail;
      } else {
        print(" ok\n");
        ++counts.ok;
      }
    }
  }
}

void define_test_lib(Environment& env) {
  Context& cx = env.context();
  ClassObj* t = cx.new_class(cx.intern("test"), kClsSingleton);
  cx.def(cx.lib, t->name, Value::object(t));
  for (const char* k : {"Test", "Before", "After"}) cx.def(t, cx.intern(k), Value::object(cx.intern(k)));
}

int run(int argc, char** argv) {
  bool test = false;
  bool inspect = false;  // print the bytecode of each file before running it
  bool gc_stress = false;  // collect at every safe point (finds collector bugs)
  uint32_t fault_every = 0;  // refuse every Nth heap allocation
  bool fault_for_good = false;
  Environment::Options opt;
  std::vector<std::string> files;
  if (argc == 4 && std::string(argv[1]) == "--compile") {
    Environment env(opt);
    std::string err = compile_to_file(env.context(), argv[2], argv[3]);
    if (!err.empty()) std::fprintf(stderr, "%s\n", err.c_str());
    return err.empty() ? 0 : 1;
  }
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--test") test = true;
    else if (a == "--en") opt.japanese_messages = false;
    else if (a == "--inspect") inspect = true;
    else if (a == "--gc-stress") gc_stress = true;
    else if ((a == "--alloc-faults" || a == "--alloc-fails") && i + 1 < argc) {
      fault_every = (uint32_t)std::strtoul(argv[++i], nullptr, 10);
      fault_for_good = a == "--alloc-fails";
    }
    else files.push_back(a);
  }
  if (files.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  int status = 0;
  {
    Environment env(opt);
    Context& cx = env.context();
    cx.out = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); };
    // Only test mode brings its own lib::test: a program may define one.
    if (test) define_test_lib(env);
    cx.set_gc_stress(gc_stress);
    cx.set_alloc_faults(fault_every, fault_for_good);
    Counts counts;
    if (test) ++cx.debug_enabled;
    for (const std::string& f : files) {
      if (test) print("file " + f + "\n");
      Value code = env.compile_file(f);
      if (env.has_error()) {
        Value e = env.take_error();
        print((test ? "\tfail " + f + ":" : std::string()) + env.describe(e) + "\n");
        status = 1;
        ++counts.fail;
        continue;
      }
      Handle keep(cx, code);
      if (inspect) print(env.to_s(env.send(code, "inspect")));
      env.call(code);
      if (env.has_error()) {
        Value e = env.take_error();
        print((test ? "\tfail " + f + ":" : std::string()) + env.describe(e) + "\n");
        status = 1;
        ++counts.fail;
        if (!test) break;
        continue;
      }
      if (test) run_tests(env, code, counts);
    }
    if (test) {
      print("ok=" + std::to_string(counts.ok) + ", fail=" + std::to_string(counts.fail) + "\n");
      if (counts.fail) status = 1;
    }
    std::fflush(stdout);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Scripts get memory that ran out as their error; this is for the
  // runner's own steps around them (starting the environment, printing).
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("xtal: out of memory\n", stderr);
    return 1;
  }
}
