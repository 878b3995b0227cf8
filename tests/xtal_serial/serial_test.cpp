// Serialised values cross into a fresh environment; precompiled code runs
// like its source; damaged or arbitrary bytes never crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "xtal/api/xtal.h"
#include "xtal/lib/serialize.h"
#include "xtal/lib/serialize_verify.h"
#include "xtal/vm/native.h"

using namespace xtal;
namespace fs = std::filesystem;

namespace {

// The defining script: each environment runs it again, as the launcher
// reruns its main script before restoring the saved scene.
const char* kScene = R"(
class Scene{
    + _count: 0;
    + _items: null;
    + _child: null;
    initialize(){ _count = 500; }
    update{ _count++; }
}
class Child{
    + _parent: null;
    + _label: "c";
}
class Keyed{
    m#Int(){ return "int"; }
    m#String(){ return "str"; }
    class Inner{ hello(){ return "hi"; } }
}
Keyed::Sub#Int: class{ + _n: 1; }
)";

// The process id in the directory name keeps concurrent test processes apart; create_directories
// also succeeds when the directory already exists.
fs::path temp_dir() {
  fs::path d = fs::temp_directory_path() / ("xtal_serial_" + std::to_string(::getpid()));
  fs::create_directories(d);
  return d;
}

// Binary mode writes the bytes exactly, with no newline translation, which matters for precompiled
// files.
void write_file(const fs::path& p, const std::string& s) {
  std::ofstream o(p, std::ios::binary);
  o << s;
}
// Reads the whole file through rdbuf in binary mode, so NUL and other bytes come back unchanged.
std::string read_file(const fs::path& p) {
  std::ifstream i(p, std::ios::binary);
  std::stringstream ss;
  ss << i.rdbuf();
  return ss.str();
}

// An environment that has run the scene script from `path`.
struct Session {
  // Each Session owns its own Environment. code holds the compiled scene unit in a Handle, so it
  // stays reachable while later calls look up its members.
  Environment env;
  Handle code;
  // The order is compile, handle, then call: Scene, Child and Keyed exist as members of the unit
  // only after the script has run.
  explicit Session(const fs::path& path) {
    Value c = env.compile_file(path.string());
    EXPECT_FALSE(env.has_error()) << env.describe(env.take_error());
    code = Handle(env.context(), c);
    env.call(c);
    EXPECT_FALSE(env.has_error()) << env.describe(env.take_error());
  }
  // Compiles and runs a snippet in this environment and returns its value; h keeps the compiled
  // code alive during the call.
  Value run(const std::string& src) {
    Value c = env.compile_string(src, "inline");
    Handle h(env.context(), c);
    EXPECT_FALSE(env.has_error());
    return env.call(c);
  }
};

// Each test gets its own temporary directory with scene.xtal written before it runs, and the whole
// directory is removed afterwards.
class Serial : public ::testing::Test {
protected:
  fs::path dir = temp_dir();
  fs::path scene = dir / "scene.xtal";
  void SetUp() override { write_file(scene, kScene); }
  void TearDown() override { fs::remove_all(dir); }
};

// Makes a value with script `src` run with access to the scene file's names.
Value make_in(Session& e, const std::string& src) {
  Value f = e.env.member(e.code.get(), "filelocal");
  Handle hf(e.env.context(), f);
  // The snippet is compiled on its own and cannot see the scene file's names. It is wrapped in a
  // function whose parameters are those classes, and they are passed in below from the scene
  // unit's members.
  Value c = e.env.compile_string("return fun(Scene, Child, Keyed){ " + src + " };", "maker");
  Handle hc(e.env.context(), c);
  // Calling the wrapper unit returns the inner function. Every intermediate value is held in a
  // Handle because each later call may run the collector.
  Value maker = e.env.call(c);
  Handle hm(e.env.context(), maker);
  return e.env.call(maker, {e.env.member(e.code.get(), "Scene"), e.env.member(e.code.get(), "Child"),
                            e.env.member(e.code.get(), "Keyed")});
}

// Serialises v into a byte string and expects success; the Handle keeps v reachable throughout.
std::string save(Session& e, Value v) {
  std::string out;
  Handle h(e.env.context(), v);
  EXPECT_TRUE(serialize_bytes(e.env.context(), v, &out));
  return out;
}

// Restores `bytes` in a fresh environment and evaluates `check` on it.
std::string restore_and(const fs::path& scene, const std::string& bytes, const std::string& check) {
  // A new Session reruns the scene file as it is now on disk, so saved class paths resolve against
  // the current script, not the writing one.
  Session b(scene);
  Value v = deserialize_bytes(b.env.context(), bytes);
  // A failure to deserialise and a failure in the check both come back as "error: " plus the
  // description, so cases can compare plain text.
  if (b.env.has_error()) return "error: " + b.env.describe(b.env.take_error());
  Handle hv(b.env.context(), v);
  Value c = b.env.compile_string("return fun(v, Scene, Child, Keyed){ " + check + " };", "check");
  Handle hc(b.env.context(), c);
  Value f = b.env.call(c);
  Handle hf(b.env.context(), f);
  Value r = b.env.call(f, {v, b.env.member(b.code.get(), "Scene"), b.env.member(b.code.get(), "Child"),
                           b.env.member(b.code.get(), "Keyed")});
  if (b.env.has_error()) return "error: " + b.env.describe(b.env.take_error());
  return b.env.to_s(r);
}

}  // namespace

// Each case writes a value in one environment and reads it in another. In "counter", initialize
// sets 500 and two updates make 502; the check's update gives 503, showing that ivars and the
// class identity both survive.
TEST_F(Serial, RoundTripsIntoAFreshEnvironment) {
  struct Case {
    const char* name;
    const char* make;
    const char* check;
    const char* want;
  } cases[] = {
      {"counter", "s: Scene(); s.update; s.update; return s;", "v.update; return [v.class === Scene, v.count];", "[true, 503]"},
      {"shared arrays", "a: [1]; return [a, a];", "v[0].push_back(9); return [v[0] === v[1], v[1].size];", "[true, 2]"},
      {"cyclic array", "a: [1]; a.push_back(a); return a;", "return v[1] === v;", "true"},
      {"map", "return [\"k\": [1, 2], 3: 4.5];", "return [v[\"k\"][1], v[3]];", "[2, 4.5]"},
      {"nested objects", "s: Scene(); c: Child(); c.parent = s; s.child = c; s.items = [c, c]; return s;",
       "return [v.child.parent === v, v.items[0] === v.child, v.child.label, v.child.class === Child];", "[true, true, c, true]"},
      {"multiple values", "return (1, \"x\", null);", "return v;", "(1, x, null)"},
      {"class by name", "return Scene;", "return v === Scene;", "true"},
      {"methods under secondary keys", "return [Keyed::m#Int, Keyed::m#String, Keyed::Inner::hello];",
       "return [v[0] === Keyed::m#Int, v[1] === Keyed::m#String, v[1](), v[2] === Keyed::Inner::hello];",
       "[true, true, str, true]"},
      {"class under a secondary key and its instance", "o: (Keyed::Sub#Int)(); o.n = 5; return [Keyed::Sub#Int, o];",
       "return [v[0] === Keyed::Sub#Int, v[1].class === Keyed::Sub#Int, v[1].n];", "[true, true, 5]"},
      {"native functions through lib and classes", "return [println, math::sin, Array::push_back, lib::builtin::Map::keys];",
       "return [v[0] === println, v[1] === math::sin, v[2] === Array::push_back, v[3] === Map::keys];",
       "[true, true, true, true]"},
  };
  for (const Case& c : cases) {
    std::string bytes;
    {
      // The writing Session is destroyed at the closing brace, before restoring, so the reading
      // side cannot lean on anything left over from it.
      Session a(scene);
      Value v = make_in(a, c.make);
      ASSERT_FALSE(a.env.has_error()) << c.name << ": " << a.env.describe(a.env.take_error());
      bytes = save(a, v);
    }
    EXPECT_EQ(restore_and(scene, bytes, c.check), c.want) << c.name;
  }
}

TEST_F(Serial, ClassResolvedAfterTheScriptChanged) {
  std::string bytes;
  {
    Session a(scene);
    bytes = save(a, make_in(a, "s: Scene(); s.update; return s;"));
  }
  // The script reran in its new form: the restored object gets the new class.
  std::string changed = kScene;
  // Replaces the seven characters "update{" with a new twice method followed by "update{" again,
  // so update is kept. The saved object had 500 + 1 = 501, so twice gives 1002.
  changed.replace(changed.find("update{"), 7, "twice{ return _count * 2; }\n    update{");
  write_file(scene, changed);
  EXPECT_EQ(restore_and(scene, bytes, "return v.twice;"), "1002");
}

TEST_F(Serial, UnknownClassNameIsAnError) {
  std::string bytes;
  {
    Session a(scene);
    bytes = save(a, make_in(a, "return Child();"));
  }
  // The rewritten script defines only Scene, so the saved Child instance names a class that no
  // longer exists.
  write_file(scene, "class Scene{}\n");
  std::string r = restore_and(scene, bytes, "return v;");
  EXPECT_NE(r.find("XRE1008"), std::string::npos) << r;
}

// A path that no longer resolves in the reading environment: XRE1008
// naming it, undefined, and the environment goes on.
TEST_F(Serial, PathsThatNoLongerResolveAreACleanError) {
  std::string keyed, native;
  {
    Session a(scene);
    Context& cx = a.env.context();
    keyed = save(a, make_in(a, "return Keyed::m#String;"));
    // host_only is defined in lib only in this environment, so its path cannot resolve in the
    // reading one; the rewritten scene keeps Keyed but drops m#String.
    NativeFun* fn = cx.new_native(cx.intern("host_only"), [](CallInfo&) {}, 0, 0);
    a.env.define(a.env.lib(), "host_only", Value::object(fn));
    native = save(a, Value::object(fn));
  }
  write_file(scene, "class Keyed{ m#Int(){ return 1; } }\n");
  Session b(scene);
  // Both byte strings are read in the same environment. Each must give undefined with an XRE1008
  // that names its path, and taking each error before the next read keeps the checks separate.
  for (const std::string* bytes : {&keyed, &native}) {
    Value v = deserialize_bytes(b.env.context(), *bytes);
    EXPECT_TRUE(v.is_undefined());
    ASSERT_TRUE(b.env.has_error());
    std::string text = b.env.describe(b.env.take_error());
    EXPECT_NE(text.find("XRE1008"), std::string::npos) << text;
    EXPECT_NE(text.find(bytes == &keyed ? "Keyed::m#" : "lib::host_only"), std::string::npos) << text;
  }
  // After two failed reads the same environment still compiles and runs code.
  EXPECT_EQ(b.env.to_s(b.run("return 6 * 7;")), "42");
}

TEST_F(Serial, ClosuresFibersAndStreamsAreRefused) {
  // A closure, a fiber nested in an array and a stream stored as a map value are each refused when
  // saving, with XRE1008 pending.
  for (const char* make : {"return fun(){ return 1; };", "return [fiber{ yield 1; }];", "return [\"s\": MemoryStream()];"}) {
    Session a(scene);
    Value v = make_in(a, make);
    Handle h(a.env.context(), v);
    std::string out;
    EXPECT_FALSE(serialize_bytes(a.env.context(), v, &out)) << make;
    ASSERT_TRUE(a.env.has_error());
    EXPECT_NE(a.env.describe(a.env.take_error()).find("XRE1008"), std::string::npos) << make;
  }
}

// The end of the data is no error: deserialize gives undefined. Data that
// stops inside a value is damage: undefined with an error pending.
TEST(SerialEnd, EndOfDataGivesUndefinedAndDamageAnError) {
  // The truncating cases cut a serialised array by one byte, and a string to three bytes. The
  // stream then ends inside a value, which must raise an error rather than give undefined.
  struct Case {
    const char* name;
    const char* script;
    const char* want;
  } cases[] = {
      {"empty stream", "return MemoryStream().deserialize;", "undefined"},
      {"after the last value",
       "ms: MemoryStream(); ms.serialize(5); ms.serialize(\"x\"); ms.seek(0);"
       "return [ms.deserialize, ms.deserialize, ms.deserialize, ms.deserialize];",
       "[5, x, undefined, undefined]"},
      {"empty string stream", "return StringStream(\"\").deserialize;", "undefined"},
      {"stops inside a value",
       "ms: MemoryStream(); ms.serialize([1, 2]); ms.resize(ms.size - 1); ms.seek(0); return ms.deserialize;",
       "error: RuntimeError"},
      {"stops inside a string",
       "ms: MemoryStream(); ms.serialize(\"abc\"); ms.resize(3); ms.seek(0); return ms.deserialize;",
       "error: RuntimeError"},
  };
  for (const Case& c : cases) {
    Environment env;
    Value code = env.compile_string(c.script, "end");
    Handle hc(env.context(), code);
    Value r = env.call(code);
    std::string got;
    if (env.has_error()) {
      Value e = env.take_error();
      // Only the error's class name is compared, not its message.
      got = "error: " + std::string(env.context().class_of(e)->name->view());
    } else {
      got = env.to_s(r);
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  // The byte-string form follows the same rule.
  Environment env;
  EXPECT_TRUE(deserialize_bytes(env.context(), "").is_undefined());
  EXPECT_FALSE(env.has_error());
  // A short byte string that begins a value but ends too soon gives undefined with an error
  // pending, unlike the empty string above.
  EXPECT_TRUE(deserialize_bytes(env.context(), std::string("\x11\0\0\0\x02\x03", 6)).is_undefined());
  EXPECT_TRUE(env.has_error());
}

// A program touching classes, closures and fibers; printed output compared
// between the source and its precompiled form, each in a fresh environment.
const char* kProgram = R"(
class Animal{
    + _name: "";
    initialize(n){ _name = n; }
    speak{ return _name ~ " makes a sound"; }
}
class Dog(Animal){
    speak{ return this.name ~ " barks"; }
}
fun adder(n){ return |x| x + n; }
f: fiber{ yield 1; yield 2; }
[Animal("cat").speak, Dog("rex").speak, adder(5)(10), f(), f(), %f{%d}(2.5)].each{ |x| println(x); }
m: ["a": 1];
m.each{ |k, v| println(k ~ "=" ~ v.to_s); }
gs: [];
[1, 2, 3]{ |v| w: v * 2; gs.push_back(|| w); }
println(gs.map(|g| g().to_s).join(","));
)";

// Goes through builtin compile_file, so source and precompiled files take the same path. Printed
// output is captured, and any error is appended after the output produced before it.
std::string run_captured(const std::string& path) {
  Environment env;
  std::string out;
  env.context().out = [&](std::string_view s) { out.append(s); };
  // builtin compile_file: the entry point scripts and the launcher use.
  Value c = env.send(env.builtin(), "compile_file", {env.string(path)});
  if (env.has_error()) return "error: " + env.describe(env.take_error());
  Handle h(env.context(), c);
  env.call(c);
  if (env.has_error()) return out + "error: " + env.describe(env.take_error());
  return out;
}

TEST_F(Serial, PrecompiledFileRunsLikeItsSource) {
  fs::path src = dir / "prog.xtal", bin = dir / "prog.xtalc";
  write_file(src, kProgram);
  // XTAL_RUNNER is a path supplied at build time. Its --compile option writes the precompiled
  // file, and a nonzero exit stops the test.
  std::string cmd = std::string(XTAL_RUNNER) + " --compile " + src.string() + " " + bin.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string from_source = run_captured(src.string());
  EXPECT_EQ(from_source.find("error"), std::string::npos) << from_source;
  EXPECT_NE(from_source.find("rex barks"), std::string::npos) << from_source;
  // The precompiled file must print exactly what the source printed, in a separate fresh
  // environment.
  EXPECT_EQ(run_captured(bin.string()), from_source);
}

TEST_F(Serial, DamagedOrForeignPrecompiledBytesGiveXre1009) {
  fs::path src = dir / "prog.xtal", bin = dir / "prog.xtalc";
  write_file(src, kProgram);
  {
    Environment env;
    ASSERT_EQ(compile_to_file(env.context(), src.string(), bin.string()), "");
  }
  std::string good = read_file(bin);
  ASSERT_GT(good.size(), 20u);
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x40;
  std::string versioned = good;
  versioned[5] ^= 1;
  // The cases are a flipped middle byte, the last three bytes cut off, a flipped header byte, the
  // first six bytes only, and a foreign header followed by zeros; each must report XRE1009.
  const std::string cases[] = {flipped, good.substr(0, good.size() - 3), versioned, good.substr(0, 6),
                               std::string("xtal1000") + std::string(64, '\0')};
  for (const std::string& bytes : cases) {
    write_file(bin, bytes);
    std::string r = run_captured(bin.string());
    EXPECT_NE(r.find("XRE1009"), std::string::npos) << r;
  }
}

// The load-time checks must accept everything the compiler makes: every
// script of the language tests goes through save and load.
TEST(SerialCode, EveryTestScriptSurvivesSaveAndLoad) {
  int seen = 0;
  // Every .xtal script in XTAL_SCRIPTS is verified directly, saved, loaded and compared by
  // function count; seen > 0 keeps an empty or missing directory from passing silently.
  for (auto& e : fs::directory_iterator(XTAL_SCRIPTS)) {
    if (e.path().extension() != ".xtal") continue;
    Environment env;
    Context& cx = env.context();
    Value c = env.compile_file(e.path().string());
    ASSERT_FALSE(env.has_error()) << e.path();
    Handle hc(cx, c);
    std::string why;
    EXPECT_TRUE(verify_code_unit(*as<ClassObj>(c)->code, &why)) << e.path() << ": " << why;
    std::string bytes;
    ASSERT_TRUE(save_code(cx, as<ClassObj>(c), &bytes)) << e.path();
    Value back = load_code(cx, bytes, "");
    EXPECT_FALSE(env.has_error()) << e.path() << ": " << env.describe(env.take_error());
    ASSERT_TRUE(is_kind(back, Kind::Class)) << e.path();
    EXPECT_EQ(as<ClassObj>(back)->code->protos.size(), as<ClassObj>(c)->code->protos.size());
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

// A block's own Env: the loader accepts what the compiler makes and refuses
// a register that does not hold that Env, or a slot beyond it.
TEST(SerialCode, BlockEnvOperandsAreChecked) {
  Environment env;
  Context& cx = env.context();
  Value c = env.compile_string(
      "f: fun(){\n"
      "  fs: []; n: 5;\n"
      "  3.times{ |i| w: i; x: n; fs.push_back(fun(){ return w + x + n; }); z: w; }\n"
      "  return fs;\n"
      "};\n"
      "return f();");
  ASSERT_FALSE(env.has_error());
  Handle hc(cx, c);
  CodeUnit& u = *as<ClassObj>(c)->code;
  std::string why;
  ASSERT_TRUE(verify_code_unit(u, &why)) << why;
  struct Case {
    const char* name;
    uint16_t op;
    std::function<void(Ins&, const Proto&)> damage;
  };
  // Each case damages only the first instruction with its opcode. The verifier must refuse the
  // damaged unit, and the instruction is then restored so the next case sees only its own damage.
  const Case cases[] = {
      {"slot beyond the Env", OP_GETRENV, [](Ins& in, const Proto&) { in.c = 2; }},
      {"store beyond the Env", OP_SETRENV, [](Ins& in, const Proto&) { in.c = 7; }},
      {"read through another register", OP_GETRENV,
       [](Ins& in, const Proto& p) { in.b = (uint16_t)((in.b + 1) % p.nregs); }},
      {"store through another register", OP_SETRENV,
       [](Ins& in, const Proto& p) { in.b = (uint16_t)((in.b + 1) % p.nregs); }},
      {"closure over another register", OP_CLOSURE,
       [](Ins& in, const Proto& p) { in.c = (uint16_t)(in.c % p.nregs + 1); }},
      {"closure over a register beyond the frame", OP_CLOSURE, [](Ins& in, const Proto& p) { in.c = p.nregs + 1; }},
      {"Env too small", OP_NEWENV, [](Ins& in, const Proto&) { in.c = 1; }},
      {"parent that is no Env", OP_NEWENV, [](Ins& in, const Proto& p) { in.b = (uint16_t)((in.a + 1) % p.nregs); }},
      // The closure's chain starts at the block's Env: one level more than
      // the frame's, so its deepest read now misses.
      {"closure reaches past its chain", OP_GETENV, [](Ins& in, const Proto&) { in.b += 1; }},
  };
  for (const Case& k : cases) {
    bool damaged = false;
    for (auto& pp : u.protos) {
      Proto& p = *pp;
      for (Ins& in : p.code) {
        if (in.op != k.op || damaged) continue;
        // Instructions whose c or b operand is 0 are passed over, so the damage lands on one where
        // that operand is nonzero.
        if (k.op == OP_CLOSURE && in.c == 0) continue;
        if (k.op == OP_GETENV && in.b == 0) continue;
        Ins keep = in;
        k.damage(in, p);
        damaged = true;
        why.clear();
        EXPECT_FALSE(verify_code_unit(u, &why)) << k.name;
        in = keep;
      }
    }
    // damaged proves the compiled code contains at least one instruction the case could change.
    EXPECT_TRUE(damaged) << k.name;
  }
  why.clear();
  // After every restore the unit must verify again, which shows each change was fully undone.
  EXPECT_TRUE(verify_code_unit(u, &why)) << why;
  // and it runs: each closure keeps its own w
  Value fs = env.call(c);
  ASSERT_FALSE(env.has_error());
  Handle hf(cx, fs);
  std::string got;
  for (int i = 0; i < 3; ++i) {
    Value r = env.call(env.send(fs, "op_at", {Value::integer(i)}));
    got += std::to_string(r.i()) + ",";
  }
  // With n = 5 each closure returns w + n + n = i + 10, so 10, 11 and 12 show that every
  // iteration's closure kept its own w.
  EXPECT_EQ(got, "10,11,12,");
}

TEST(SerialFuzz, ArbitraryBytesNeverCrash) {
  // The fixed seed makes every run produce the same inputs.
  std::mt19937 rng(1234);
  Environment env;
  Context& cx = env.context();
  // Seeds: real serialisations, mutated; plus pure noise.
  std::vector<std::string> seeds;
  for (const char* src : {"return [1, \"a\", [2: 3.0], (1, 2)];", "a: [1]; a.push_back(a); return [a, a];",
                          "return compile(\"return 1;\");"}) {
    Value c = env.compile_string(src);
    Handle hc(cx, c);
    Value v = env.call(c);
    Handle hv(cx, v);
    std::string b;
    ASSERT_TRUE(serialize_bytes(cx, v, &b)) << src;
    seeds.push_back(b);
  }
  {
    // An instance and its class path, from a file known to the environment.
    fs::path d = temp_dir(), f = d / "fuzz_scene.xtal";
    // The scene script with an instance that refers to itself through items, giving a seed that
    // contains class paths and a cycle.
    write_file(f, std::string(kScene) + "s: Scene(); s.items = [s, Child()]; return s;");
    Value c = env.send(env.builtin(), "compile_file", {env.string(f.string())});
    Handle hc(cx, c);
    Value v = env.call(c);
    Handle hv(cx, v);
    std::string b;
    ASSERT_TRUE(serialize_bytes(cx, v, &b)) << env.describe(env.take_error());
    seeds.push_back(b);
    fs::remove_all(d);
  }
  for (int i = 0; i < 10000; ++i) {
    std::string b;
    // Every third input is noise: 0 to 39 bytes, mostly below 22 with an occasional 'x'. The rest
    // are seeds with 1 to 4 bytes overwritten, a quarter of them also truncated.
    if (i % 3 == 0) {
      b.resize(rng() % 40);
      for (char& ch : b) ch = (char)(rng() % 24 == 0 ? 'x' : rng() % 22);
    } else {
      b = seeds[rng() % seeds.size()];
      for (int k = 0, n = 1 + rng() % 4; k < n && !b.empty(); ++k) b[rng() % b.size()] = (char)rng();
      if (rng() % 4 == 0) b.resize(rng() % (b.size() + 1));
    }
    Value v = deserialize_bytes(cx, b);
    // A read that fails must give null or undefined; the error is taken so the next read starts
    // clean.
    if (env.has_error()) {
      EXPECT_TRUE(v.is_null() || v.is_undefined());
      env.take_error();
    }
    // A full collection every 200 reads walks whatever objects the failed reads left behind.
    if (i % 200 == 0) env.full_gc();
  }
}

// Shift-JIS text (trail bytes 0x5C '\' and 0x7C '|' among them), NUL bytes
// and half-width kana travel as bytes, exactly; as map keys they come back
// interned, so a key made afresh in the reading environment finds them.
TEST(SerialStrings, ShiftJisAndNulBytesRoundTripThroughStreams) {
  // Strings with NULs, multibyte sequences whose trail bytes equal ASCII punctuation, and one that
  // ends on a lead byte; each must come back byte for byte.
  const std::string texts[] = {
      "",
      std::string("\x95\x5c", 2),                       // a kanji whose trail byte is '\'
      std::string("\x83\x5c\x83\x7c\x5c", 5),           // two such characters, then a real '\'
      std::string("a\0b", 3),
      std::string("\0", 1),
      std::string("\x82\xa0\0\x95\x5c\0", 6),           // NUL between multibyte characters
      std::string("\xb1\xb2\x5c\x5c", 4),               // half-width kana and backslashes
      std::string(300, '\x5c') + std::string("\x95", 1),  // ends on a lead byte
  };
  for (const std::string& text : texts) {
    std::string bytes;
    {
      Environment a;
      Context& cx = a.context();
      Value s = a.string(text);
      Handle hs(cx, s);
      Map* m = cx.new_map();
      Handle hm(cx, Value::object(m));
      // The same string is stored as a map key and value, as the array's first item, and in
      // interned form, so sharing and interning are both checked after the round trip.
      map_set(cx, m, map_key(cx, s), s);
      Array* arr = cx.new_array(0);
      Handle harr(cx, Value::object(arr));
      array_push(cx, arr, s);
      array_push(cx, arr, Value::object(m));
      array_push(cx, arr, Value::object(cx.intern(text)));
      Value ms = a.call(a.member(a.builtin(), "MemoryStream"));
      Handle hms(cx, ms);
      ASSERT_TRUE(serialize_to(cx, ms, Value::object(arr))) << a.describe(a.take_error());
      // to_s of the MemoryStream gives its contents as bytes, which are carried to the reading
      // environment as a string.
      bytes = a.to_s(ms);
    }
    Environment b;
    Context& cx = b.context();
    Value ms = b.call(b.member(b.builtin(), "MemoryStream"));
    Handle hms(cx, ms);
    // The bytes are written into a new stream, and seek(0) rewinds it so that deserialisation
    // starts at the first byte.
    b.send(ms, "put_s", {b.string(bytes)});
    b.send(ms, "seek", {Value::integer(0)});
    Value v = deserialize_from(cx, ms);
    ASSERT_FALSE(b.has_error()) << b.describe(b.take_error());
    ASSERT_TRUE(is_kind(v, Kind::Array));
    Array* arr = as<Array>(v);
    ASSERT_EQ(arr->size, 3u);
    ASSERT_TRUE(is_string(arr->items[0]) && is_kind(arr->items[1], Kind::Map) && is_string(arr->items[2]));
    EXPECT_EQ(sv(arr->items[0]), text);
    EXPECT_EQ(sv(arr->items[2]), text);
    // The interned item must be the very object that intern returns in the reading environment,
    // not just equal text.
    EXPECT_EQ(arr->items[2].o(), cx.intern(text)) << "interned strings come back interned";
    // A key made afresh in the reading environment must find the restored entry, which shows map
    // keys were re-interned on load.
    Value found = map_get(as<Map>(arr->items[1]), map_key(cx, b.string(text)));
    ASSERT_TRUE(is_string(found));
    EXPECT_EQ(sv(found), text);
    // The map's value and the array's first item were one string: still one.
    EXPECT_EQ(found.o(), arr->items[0].o());
  }
}
