// The VM and the embedding layer from C++: hand-assembled bytecode, the
// collector under pressure, pending errors, repeated environments.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/TempPath.h"
#include "xtal/api/xtal.h"
#include "xtal/lib/serialize.h"
#include "xtal/vm/native.h"

using namespace xtal;

namespace {

// Builds a Code object around one hand-written toplevel function.
Value assemble(Context& cx, std::vector<Ins> code, uint16_t nregs, std::vector<Value> consts = {}) {
  auto unit = std::make_unique<CodeUnit>();
  unit->source_name = "asm";
  unit->consts = std::move(consts);
  auto p = std::make_unique<Proto>();
  p->code = std::move(code);
  p->lines.assign(p->code.size(), 1);
  p->nregs = nregs;
  p->toplevel = true;
  p->kind = FunKind::Method;
  p->caches.resize(8);
  unit->protos.push_back(std::move(p));
  ClassObj* c = cx.new_class(cx.intern("asm"), kClsSingleton | kClsCode);
  c->code = unit.release();
  cx.inherit(c, cx.builtin);
  return Value::object(c);
}

int32_t jmp(int from, int to) { return to - from; }

}  // namespace

TEST(XtalVm, HandAssembledLoopSumsIntegers) {
  Environment env;
  Context& cx = env.context();
  // r0 = 0 (sum); r1 = 0 (i); r2 = 100000
  // loop: if !(r1 < r2) goto end; r0 = r0 + r1; r1 += 1; goto loop; end: return r0
  std::vector<Ins> code = {
      {OP_LOADI, 0, 0, 0, 0, 0},
      {OP_LOADI, 1, 0, 0, 0, 0},
      {OP_LOADI, 2, 0, 0, 100000, 0},
      {OP_JLT, 1, 2, 0, jmp(3, 8), 0},
      {OP_LT, 3, 1, 2, 0, 0},
      {OP_JMPF, 3, 0, 0, jmp(5, 10), 0},
      {OP_ADD, 0, 0, 1, 0, 0},
      {OP_ADDI, 1, 1, 0, 1, 0},
      {OP_JMP, 0, 0, 0, jmp(8, 3), 0},
      {OP_NOP, 0, 0, 0, 0, 0},
      {OP_RET, 0, 0, 0, 0, 0},
  };
  // Index 8 must jump back to the test; fix the layout: the add block is 6..7.
  code[3].d = jmp(3, 10);  // false -> end
  code[8] = {OP_JMP, 0, 0, 0, jmp(8, 3), 0};
  code[9] = {OP_NOP, 0, 0, 0, 0, 0};
  Value fn = assemble(cx, code, 4);
  Handle h(cx, fn);
  Value r = env.call(fn);
  ASSERT_FALSE(env.has_error()) << env.describe(env.take_error());
  ASSERT_TRUE(r.is_int());
  EXPECT_EQ(r.i(), (int32_t)(uint32_t)(99999ull * 100000ull / 2));
}

TEST(XtalVm, IntegerArithmeticWrapsAndFloatIsSingle) {
  struct Row {
    const char* src;
    const char* expect;
  } rows[] = {
      {"return 2147483647 + 1;", "-2147483648"},
      {"return -7 / 2;", "-3"},
      {"return -7 % 3;", "-1"},
      {"return 0.1 + 0.2;", "0.3"},
      {"return 16777217.0 == 16777216.0;", "true"},
      {"return 1 << 33;", "2"},
      {"return 1 is Float;", "true"},
  };
  Environment env;
  for (const Row& row : rows) {
    Value code = env.compile_string(row.src, "row");
    ASSERT_FALSE(env.has_error()) << row.src;
    Handle h(env.context(), code);
    Value r = env.call(code);
    ASSERT_FALSE(env.has_error()) << row.src << ": " << env.describe(env.take_error());
    EXPECT_EQ(env.to_s(r), row.expect) << row.src;
  }
}

TEST(XtalVm, PendingErrorBlocksCallsAndFirstWins) {
  Environment env;
  Value code = env.compile_string("ran: 0; fun f(){ ran += 1; } fun bad(x){ throw x; }", "p");
  Handle h(env.context(), code);
  env.call(code);
  ASSERT_FALSE(env.has_error());
  Value f = env.member(code, "f");
  Value bad = env.member(code, "bad");
  Handle hf(env.context(), f), hb(env.context(), bad);
  env.call(bad, {env.string("first")});
  env.call(bad, {env.string("second")});
  EXPECT_TRUE(env.call(f).is_undefined());  // nothing runs while pending
  EXPECT_EQ(env.to_i(env.member(code, "ran")), 0);
  Value e = env.take_error();
  ASSERT_FALSE(e.is_undefined());
  EXPECT_NE(env.describe(e).find("first"), std::string::npos);
  EXPECT_FALSE(env.has_error());
  env.call(f);
  EXPECT_EQ(env.to_i(env.member(code, "ran")), 1);
}

TEST(XtalVm, CompileErrorsArePendingWithLines) {
  Environment env(Environment::Options{false});
  Value code = env.compile_string("x: 1;\ny = 2;\n", "bad.xtal");
  EXPECT_TRUE(code.is_undefined());
  ASSERT_TRUE(env.has_error());
  std::string text = env.describe(env.take_error());
  EXPECT_NE(text.find("CompileError"), std::string::npos);
  EXPECT_NE(text.find("bad.xtal:2:XCE1009"), std::string::npos) << text;
  Value missing = env.compile_file("/nonexistent/never.xtal");
  EXPECT_TRUE(missing.is_undefined());
  EXPECT_NE(env.describe(env.take_error()).find("XRE1032"), std::string::npos);
}

TEST(XtalVm, SendWithNamedArgumentsAndLibDefinitions) {
  Environment env;
  Value code = env.compile_string("class K{ f(a, b: 2, c: 3){ return a * 100 + b * 10 + c; } } return K();", "k");
  Handle hc(env.context(), code);
  Value k = env.call(code);
  Handle hk(env.context(), k);
  Value r = env.send(k, "f", {Value::integer(1)}, {{"c", Value::integer(9)}});
  ASSERT_FALSE(env.has_error()) << env.describe(env.take_error());
  EXPECT_EQ(r.i(), 129);
  EXPECT_TRUE(env.define(env.lib(), "Answer", Value::integer(42)));
  EXPECT_FALSE(env.define(env.lib(), "Answer", Value::integer(43)));
  EXPECT_NE(env.describe(env.take_error()).find("XRE1011"), std::string::npos);
  EXPECT_EQ(env.member(env.lib(), "Answer").i(), 42);
  Value use = env.compile_string("return Answer + lib::Answer;", "u");
  Handle hu(env.context(), use);
  EXPECT_EQ(env.call(use).i(), 84);
}

TEST(XtalVm, CollectorKeepsReachableAndFreesGarbage) {
  Environment env;
  Context& cx = env.context();
  Value code = env.compile_string(
      "keep: [];\n"
      "for(i: 0; i < 50000; ++i){ x: [i, i.to_s]; if(i % 250 == 0){ keep.push_back([i]); } }\n"
      "return keep;",
      "gc");
  Handle hc(cx, code);
  Value keep = env.call(code);
  ASSERT_FALSE(env.has_error()) << env.describe(env.take_error());
  Handle hk(cx, keep);
  size_t before = cx.bytes_allocated();
  env.full_gc();
  env.full_gc();
  size_t after = cx.bytes_allocated();
  EXPECT_LE(after, before);
  ASSERT_TRUE(is_kind(keep, Kind::Array));
  Array* a = as<Array>(keep);
  ASSERT_EQ(a->size, 200u);
  EXPECT_EQ(as<Array>(a->items[199])->items[0].i(), 49750);
  // Ordinary steps are bounded: many of them finish cycles too.
  for (int i = 0; i < 1000; ++i) env.gc_step();
  EXPECT_EQ(as<Array>(a->items[5])->items[0].i(), 1250);
}

// A host steps the collector every frame. Between cycles a step starts the
// next one only once something was made since the last, or after a while:
// a frame that makes little garbage does not trace the whole heap again, and
// what it dropped still goes within a bounded number of steps.
TEST(XtalVm, HostStepsStartACycleOnlyWhenSomethingWasMadeOrAfterAWhile) {
  struct Row {
    const char* what;
    size_t bytes;  // made and dropped after a finished cycle
    bool startsAtOnce;
  };
  const Row rows[] = {
      {"a little", 64, false},
      {"more than a step's worth", 64 * 1024, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Environment env;
    Context& cx = env.context();
    env.full_gc();
    const size_t base = cx.bytes_allocated();
    cx.new_string(std::string(r.bytes, 'x'));  // unreachable at once
    const size_t made = cx.bytes_allocated();
    ASSERT_GT(made, base);
    int steps = 0;
    while (cx.bytes_allocated() == made && steps < 10000) {
      env.gc_step();
      ++steps;
    }
    EXPECT_LT(cx.bytes_allocated(), made) << "the dropped string is freed in the end";
    if (r.startsAtOnce)
      EXPECT_LT(steps, 10);
    else
      EXPECT_GT(steps, 10) << "ten idle steps traced nothing";
    EXPECT_LT(steps, 1000);
  }
}

// Scripts that make short-lived objects in different ways: the collector
// paces itself with the allocation, so the heap stays small while the
// script runs, with no host stepping it. Each row returns 300000 when every
// iteration ran.
TEST(XtalVm, GarbageIsCollectedWhileTheScriptMakesIt) {
  struct Row {
    const char* what;
    const char* source;
  };
  const Row rows[] = {
      {"arrays in a top-level loop",
       "n: 0; for(i: 0; i < 300000; ++i){ x: [[i]]; n += x[0][0] - i + 1; } return n;"},
      {"script objects in a function",
       "class P{ + _x; initialize(_x){} }\n"
       "fun f(){ n: 0; for(i: 0; i < 300000; ++i){ n += P(i).x - i + 1; } return n; }\n"
       "return f();"},
      {"strings from natives",
       "n: 0; for(i: 0; i < 300000; ++i){ s: \"item\" ~ i.to_s; n += s.length - i.to_s.length - 3; } return n;"},
      {"arrays made by a lambda that a native calls",
       "return (1 .. 300000).inject(0, |acc, i| [[i], acc][1] + 1);"},
  };
  // Far below what the rows allocate in all (tens of megabytes).
  const size_t kBound = 4u << 20;
  for (const Row& row : rows) {
    Environment env;
    Context& cx = env.context();
    Value code = env.compile_string(row.source, "garbage");
    ASSERT_FALSE(env.has_error()) << row.what << ": " << env.describe(env.take_error());
    Handle hc(cx, code);
    env.full_gc();
    size_t base = cx.bytes_allocated();
    cx.reset_bytes_peak();
    Value n = env.call(code);
    ASSERT_FALSE(env.has_error()) << row.what << ": " << env.describe(env.take_error());
    EXPECT_EQ(n.i(), 300000) << row.what << " gave " << env.to_s(n);
    EXPECT_LT(cx.bytes_peak() - base, kBound) << row.what;
  }
}

// A game frame making short-lived arrays beside a big heap it keeps: the
// garbage goes in young collections, so the heap stays near what is kept
// instead of growing towards twice it before a cycle over all of it.
TEST(XtalVm, ShortLivedGarbageBesideABigLiveHeapStaysSmall) {
  Environment env;
  Context& cx = env.context();
  Value build = env.compile_string(
      "keep: []; for(i: 0; i < 200000; ++i){ keep.push_back([i, i + 1]); } return keep;", "live");
  Handle hb(cx, build);
  Handle keep(cx, env.call(build));
  ASSERT_FALSE(env.has_error()) << env.describe(env.take_error());
  env.full_gc();
  const size_t live = cx.bytes_allocated();
  ASSERT_GT(live, 10u << 20);
  Value frames = env.compile_string(
      "held: null; n: 0;\n"
      "for(f: 0; f < 40; ++f){ for(i: 0; i < 20000; ++i){ held = [i, f]; n += held[1] - f + 1; } gc(); }\n"
      "return n;",
      "frames");
  Handle hf(cx, frames);
  cx.reset_bytes_peak();
  Value n = env.call(frames);
  ASSERT_FALSE(env.has_error()) << env.describe(env.take_error());
  EXPECT_EQ(n.i(), 40 * 20000);
  EXPECT_LT(cx.bytes_peak() - live, 2u << 20);
  Array* a = as<Array>(keep.get());
  ASSERT_EQ(a->size, 200000u);
  EXPECT_EQ(as<Array>(a->items[123456])->items[1].i(), 123457);
}

TEST(XtalVm, EnvironmentsStartAndStopRepeatedlyOnThreads) {
  for (int round = 0; round < 3; ++round) {
    std::thread t([] {
      for (int i = 0; i < 20; ++i) {
        Environment env;
        Value code = env.compile_string("a: [1, 2, 3]; s: 0; a{ s += it; } return s;", "t");
        Handle h(env.context(), code);
        EXPECT_EQ(env.call(code).i(), 6);
      }
    });
    t.join();
  }
}

TEST(XtalVm, RunawayScriptsGiveErrorsNotCrashes) {
  const char* rows[] = {
      "fun f(n){ return f(n + 1); } f(0);",
      "s: \"x\"; for(i: 0; i < 40; ++i){ s = s ~ s; }",
      "fun g(){ h: fiber{ yield g(); }; return h(); } g();",
      "class A{ to_s{ return \"%s\"(this); } } A().to_s;",
  };
  for (const char* src : rows) {
    Environment env;
    Value code = env.compile_string(src, "r");
    ASSERT_FALSE(env.has_error()) << src;
    Handle h(env.context(), code);
    env.call(code);
    EXPECT_TRUE(env.has_error()) << src;
    env.take_error();
  }
}

TEST(XtalVm, IncrementalStepsWithStoresIntoHalfTracedArrays) {
  Environment env;
  Context& cx = env.context();
  Array* a = cx.new_array(20000);
  Handle ha(cx, Value::object(a));
  // Drive the collector through marking in small steps while storing new
  // objects into parts of the array that were already traced.
  for (int round = 0; round < 200; ++round) {
    env.gc_step();
    uint32_t at = (uint32_t)(round * 97) % a->size;
    String* s = cx.new_string("value " + std::to_string(round));
    a->items[at] = Value::object(s);
    cx.barrier(a, a->items[at]);
  }
  env.full_gc();
  for (int round = 0; round < 200; ++round) {
    uint32_t at = (uint32_t)(round * 97) % a->size;
    Value v = a->items[at];
    ASSERT_TRUE(is_kind(v, Kind::String));
  }
  EXPECT_EQ(std::string(as<String>(a->items[(199 * 97) % 20000])->view()), "value 199");
}

// Taking items off the front of an array moves untraced items below the
// point a half-done trace reached; none of them may be lost.
TEST(XtalVm, FrontRemovalsFromHalfTracedArraysKeepTheirItems) {
  const char* rows[] = {"a.pop_front();", "a.erase(0);", "a.erase(0, 3);", "a.splice(1, 2);"};
  for (const char* removal : rows) {
    Environment env;
    std::string src = std::string(
        "a: [];\n"
        "for(i: 0; i < 60000; ++i){ a.push_back(\"item \" ~ i.to_s); }\n"
        "for(k: 0; k < 600; ++k){ gc(); ") + removal + " }\n"
        "full_gc();\n"
        "bad: 0;\n"
        "a{ if(!(it is String)){ ++bad; } }\n"
        "seen: [:];\n"
        "a{ seen[it] = true; }\n"
        "return seen.size == a.size ? bad : -1;\n";
    Value code = env.compile_string(src, "front");
    ASSERT_FALSE(env.has_error()) << removal << ": " << env.describe(env.take_error());
    Handle h(env.context(), code);
    Value r = env.call(code);
    ASSERT_FALSE(env.has_error()) << removal << ": " << env.describe(env.take_error());
    EXPECT_EQ(r.i(), 0) << removal;
  }
}

namespace {
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
}  // namespace

// require, require_source and lib auto-loading take the precompiled file
// next to the source when there is one; the source otherwise.
TEST(XtalVm, LoadingPrefersThePrecompiledFile) {
  namespace fs = std::filesystem;
  const std::string dir = norvitest::UniqueTempPath("precompiled");
  fs::create_directories(dir);
  write_file(dir + "/mod.xtal", "return \"from source\";");
  write_file(dir + "/other.xtal", "return \"from compiled\";");
  struct Case {
    const char* how;
    std::string script;
  };
  const Case cases[] = {
      {"require", "return require(\"" + dir + "/mod\");"},
      {"require_source", "return require_source(\"" + dir + "/mod\")();"},
      {"lib auto-loading", "lib.append_load_path(\"" + dir + "\"); return lib::mod;"},
  };
  auto run = [&](const Case& c) {
    Environment env;
    Value code = env.compile_string(c.script, "t");
    Handle h(env.context(), code);
    Value r = env.call(code);
    return env.has_error() ? "error: " + env.describe(env.take_error()) : env.to_s(r);
  };
  for (const Case& c : cases) EXPECT_EQ(run(c), "from source") << c.how;
  {
    Environment env;
    ASSERT_EQ(compile_to_file(env.context(), dir + "/other.xtal", dir + "/mod.xtalc"), "");
  }
  for (const Case& c : cases) EXPECT_EQ(run(c), "from compiled") << c.how;
  // A damaged compiled file is an error, not a silent fall back to the source.
  std::string bytes;
  {
    std::ifstream in(dir + "/mod.xtalc", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(bytes.size(), 16u);
  bytes[bytes.size() - 1] ^= 0x5a;
  write_file(dir + "/mod.xtalc", bytes);
  for (const Case& c : cases) {
    std::string r = run(c);
    EXPECT_NE(r.find("XRE1009"), std::string::npos) << c.how << ": " << r;
  }
  fs::remove_all(dir);
}

// Native code fills what it just made without barriers. An emergency
// collection in between traces such an object; the fill that follows must
// still be seen by the next young collection.
TEST(XtalVm, WhatAnEmergencyCollectionKeptMayStillBeFilledWithoutABarrier) {
  Environment env;
  Context& cx = env.context();
  cx.safe_point();
  Array* a = cx.new_array(2);
  cx.set_alloc_faults(1, false);  // the next allocation runs an emergency collection
  String* first = cx.new_string("first");
  cx.set_alloc_faults(0, false);
  String* later = cx.new_string("made after the emergency");
  a->items[0] = Value::object(first);
  a->items[1] = Value::object(later);
  Root keep(cx, Value::object(a));
  // Enough garbage for a young collection at the next safe point.
  for (int i = 0; i < 4000; ++i) cx.new_string(std::string(200, 'g'));
  cx.safe_point();
  // Blocks freed by it are handed out again first.
  for (int i = 0; i < 64; ++i) cx.new_string("a block handed out again");
  ASSERT_TRUE(is_kind(a->items[0], Kind::String));
  ASSERT_TRUE(is_kind(a->items[1], Kind::String));
  EXPECT_EQ(as<String>(a->items[0])->view(), "first");
  EXPECT_EQ(as<String>(a->items[1])->view(), "made after the emergency");
}

// Memory that runs out at any one allocation (every n-th refused for good,
// for every n until a run goes through): the program ends with the
// out-of-memory RuntimeError, or runs through with its usual result; and
// the environment stays whole for what runs next.
TEST(XtalVm, MemoryRunningOutAtAnyAllocationLeavesTheEnvironmentWhole) {
  struct Row {
    const char* name;
    const char* src;
    const char* result;
  } rows[] = {
      {"arrays", "a: []; for(i: 0; i < 300; ++i){ a.push_back([i, i.to_s]); } return a.size;", "300"},
      {"strings", "s: \"\"; for(i: 0; i < 200; ++i){ s = s ~ i.to_s; } return [s, s].join(\",\").length;", "981"},
      {"maps", "m: [:]; for(i: 0; i < 300; ++i){ m[i.to_s] = [i]; m[i] = i; } m.erase(\"3\"); return m.size;", "599"},
      {"deep structure", "d: null; for(i: 0; i < 300; ++i){ d = [d, i]; } n: 0; while(d){ d = d[0]; ++n; } return n;",
       "300"},
      {"objects and closures",
       "class P{ _x; initialize(x){ _x = x; } x{ return _x; } }\n"
       "class Q(P){ _y: 2; y{ return _y + this.x; } }\n"
       "fs: []; for(i: 0; i < 100; ++i){ p: Q(i); fs.push_back(|| p.y); }\n"
       "sum: 0; fs{ sum += it(); } return sum;",
       "5150"},
      {"fibers", "f: fiber{ for(i: 0; ; ++i){ yield [i], i.to_s; } }\n"
       "n: 0; for(i: 0; i < 100; ++i){ a, b: f(); n += a[0] + b.length; }\n"
       "m: 0; 50.times{ m += it; } return n + m + (0..<40).map(|x| x * 2)[].size;",
       "6405"},
      {"exceptions", "fun r(n){ if(n == 0){ throw \"deep\"; } return r(n - 1); }\n"
       // What it does not throw itself it throws on; a backtrace line there
       // was no room for is left out, so lines are not counted.
       "n: 0; for(i: 0; i < 30; ++i){\n"
       "  try{ r(20); } catch(e){ if(e.message != \"deep\"){ throw e; } e.backtrace[]; n += e.message.length; }\n"
       "} return n;",
       "120"},
      {"compiling", "src: \"x: [\" ~ (0..<100).map(|i| i.to_s)[].join(\", \") ~ \"]; return x.size;\";\n"
       "return compile(src)() + eval(\"1 + 2\");",
       "103"},
      {"serialising", "ms: MemoryStream(); v: [1, \"a\", [:], [2, [3]]]; v[2][\"k\"] = v;\n"
       "ms.serialize(v); ms.seek(0); w: ms.deserialize; return w[2][\"k\"][3][1][0] + w.size;",
       "7"},
  };
  const char kProbe[] = "p: [1, 2, 3]; m: [\"k\": p]; return \"x\" ~ p.size.to_s ~ m[\"k\"].size.to_s;";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Environment env;
    Context& cx = env.context();
    bool through = false;
    uint32_t refused = 0;
    for (uint32_t n = 1; n < 100000 && !through; n += n < 200 ? 1 : 7) {
      cx.set_alloc_faults(n, true);
      // Compiling is part of the run: memory may run out there too.
      Value code = env.compile_string(r.src, "t");
      Handle keep(cx, code);
      Value v = env.has_error() ? Value::undefined() : env.call(code);
      Handle keep_v(cx, v);
      cx.set_alloc_faults(0, false);
      if (env.has_error()) {
        Value e = env.take_error();
        ASSERT_TRUE(Context::is_out_of_memory(e)) << "n=" << n << ": " << env.describe(e);
        ASSERT_EQ(env.describe(e).rfind("lib::builtin::RuntimeError: out of memory", 0), 0u) << env.describe(e);
        ++refused;
      } else {
        through = true;
        EXPECT_EQ(env.to_s(v), r.result);
      }
      Value probe = env.compile_string(kProbe, "probe");
      Handle keep_probe(cx, probe);
      ASSERT_EQ(env.to_s(env.call(probe)), "x33") << "n=" << n;
      ASSERT_FALSE(env.has_error()) << "n=" << n << ": " << env.describe(env.take_error());
    }
    EXPECT_TRUE(through);
    EXPECT_GT(refused, 20u);
  }
}

// Objects whose memory lies mostly outside their block (a memory stream's
// buffer): the collector counts those bytes as its own, so dropping such
// objects in a loop frees them as fast as it would free the same bytes of
// strings, young or old, and the count falls as they are destroyed.
TEST(XtalVm, MemoryThatObjectsHoldOutsideTheirBlockPacesTheCollector) {
  struct Row {
    const char* what;
    const char* source;  // returns 300 when every iteration ran
  };
  const Row rows[] = {
      {"resized and dropped at once",
       "n: 0; 300.times{ |i| m: MemoryStream(); m.resize(1200000); n += m.size / 1200000; } return n;"},
      {"grown by writes",
       "s: \"0123456789abcdef\"; 8.times{ s = s ~ s; } n: 0;\n"
       "100.times{ m: MemoryStream(); 300.times{ m.put_s(s); } n += 3 * m.size / (4096 * 300); } return n;"},
      {"kept a while, so old when dropped",
       "keep: []; n: 0;\n"
       "300.times{ |i| m: MemoryStream(); m.resize(1200000); keep.push_back(m);\n"
       "  if(keep.length > 8){ n += keep[0].size / 1200000; keep.erase(0); } }\n"
       "r: n + keep.length; keep.clear(); return r;"},
      {"one stream grown and shrunk again",
       "m: MemoryStream(); n: 0; 300.times{ m.resize(1200000); n += m.size / 1200000; m.resize(0); } return n;"},
  };
  // A few of the streams at a time, not hundreds of them.
  const size_t kBound = 24u << 20;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Environment env;
    Context& cx = env.context();
    Value code = env.compile_string(row.source, "held");
    ASSERT_FALSE(env.has_error()) << env.describe(env.take_error());
    Handle hc(cx, code);
    env.full_gc();
    const size_t base = cx.bytes_allocated();
    cx.reset_bytes_peak();
    Value n = env.call(code);
    ASSERT_FALSE(env.has_error()) << env.describe(env.take_error());
    EXPECT_EQ(n.i(), 300);
    EXPECT_GT(cx.bytes_peak() - base, 1200000u) << "a buffer's bytes count while it is alive";
    EXPECT_LT(cx.bytes_peak() - base, kBound);
    // At most the last stream may linger in a register nothing reused.
    env.full_gc();
    EXPECT_LT(cx.bytes_allocated() - base, 2500000u) << "their bytes left the count with them";
  }
}
