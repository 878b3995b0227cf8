// Precompiled code proves itself before it runs: crafted units are refused
// with XRE1009, and no damage to a valid file crashes the loader or the
// code that it lets through.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "xtal/api/xtal.h"
#include "xtal/lib/serialize.h"
#include "xtal/vm/native.h"

using namespace xtal;

namespace {

// Classes, named arguments, a block-each, closures over a loop, catch,
// switch, a fiber and once: most of what the loader has to check.
const char* kProgram = R"(
class P{
    + _x: 1;
    initialize(x: 0){ _x = x; }
    get{ return _x; }
}
fun mk(n){ return |y| n + y; }
s: 0;
[1, 2, 3]{ |v| s += v; }
for(i: 0; i < 3; i++){ s += mk(i)(2); }
t: (dofun{ throw "e"; }) catch(e) 5;
switch(s){ case(12){ s = 2; } default{ s += 1; } }
f: fiber{ yield 1; }
d: 100;
println(P(x: s).get + f() + t + once 3 + d / 7);
)";

// The file layout: 'x' "nrv", u16 version, u32 body length, u32 FNV-1a of
// the body, the body.
constexpr size_t kHeader = 14;

uint32_t fnv(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}
void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (char)(v >> (24 - 8 * i));
}
// A body behind a header that matches it, so the checks behind the
// checksum get to see it.
std::string sealed(const std::string& good, const std::string& body) {
  std::string out = good.substr(0, kHeader) + body;
  put32(out, 6, (uint32_t)body.size());
  put32(out, 10, fnv(body));
  return out;
}

Ins* first(CodeUnit& u, uint16_t op, Proto** in = nullptr) {
  for (auto& p : u.protos)
    for (Ins& i : p->code)
      if (i.op == op) {
        if (in) *in = p.get();
        return &i;
      }
  return nullptr;
}

// The bytes of kProgram's unit after `change` was applied to it.
std::string crafted(const std::function<void(CodeUnit&)>& change) {
  Environment env;
  Value c = env.compile_string(kProgram, "prog");
  EXPECT_FALSE(env.has_error());
  Handle hc(env.context(), c);
  change(*as<ClassObj>(c)->code);
  std::string bytes;
  EXPECT_TRUE(save_code(env.context(), as<ClassObj>(c), &bytes));
  return bytes;
}

// Loads and runs `bytes`: the printed output, or "error: <code>".
std::string load_and_run(Environment& env, const std::string& bytes) {
  Context& cx = env.context();
  std::string out;
  cx.out = [&](std::string_view s) { out.append(s); };
  Value code = load_code(cx, bytes, "");
  if (env.has_error()) {
    std::string text = env.describe(env.take_error());
    size_t at = text.find("XRE");
    return "error: " + (at == std::string::npos ? text : text.substr(at, 7));
  }
  Handle h(cx, code);
  cx.step_budget = 2000;
  env.call(code);
  cx.step_budget = -1;
  if (env.has_error()) env.take_error();
  cx.out = nullptr;
  return out;
}

}  // namespace

TEST(CodeVerify, CraftedUnitsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(CodeUnit&)> change;
  } cases[] = {
      {"jump past the end", [](CodeUnit& u) { first(u, OP_JMP)->d = 100000; }},
      {"backward conditional jump", [](CodeUnit& u) { first(u, OP_JMPF)->d = -2; }},
      {"register beyond the frame", [](CodeUnit& u) {
         Proto* p;
         Ins* in = first(u, OP_LOADI, &p);
         in->a = p->nregs;
       }},
      {"constant index past the table", [](CodeUnit& u) { first(u, OP_GETTOP)->d = (int32_t)u.consts.size(); }},
      {"name that is not a string",
       [](CodeUnit& u) {
         for (size_t k = 0; k < u.consts.size(); ++k)
           if (!is_string(u.consts[k])) first(u, OP_GETTOP)->d = (int32_t)k;
       }},
      {"cache index past the table", [](CodeUnit& u) {
         Proto* p;
         Ins* in = first(u, OP_SEND, &p);
         in->e = (uint32_t)p->caches.size();
       }},
      {"function index past the table", [](CodeUnit& u) { first(u, OP_CLOSURE)->d = (int32_t)u.protos.size(); }},
      {"closure of the toplevel", [](CodeUnit& u) { first(u, OP_CLOSURE)->d = 0; }},
      {"environment deeper than the chain", [](CodeUnit& u) { first(u, OP_GETENV)->b += 3; }},
      {"environment slot past its size", [](CodeUnit& u) { first(u, OP_GETENV)->c = 500; }},
      {"class finished that was never made", [](CodeUnit& u) { first(u, OP_NEWCLASS)->op = OP_LOADNULL; }},
      {"iteration continued that never started", [](CodeUnit& u) { first(u, OP_EACHFIRST)->op = OP_LOADNULL; }},
      {"iteration register overwritten in the body",
       [](CodeUnit& u) {
         Proto* p;
         Ins* next = first(u, OP_EACHNEXT, &p);
         next[-1] = Ins{OP_LOADI, next->a, 0, 0, 7, 0};
       }},
      {"handler left that was never entered", [](CodeUnit& u) { first(u, OP_TRY)->op = OP_NOP; }},
      {"division by minus one", [](CodeUnit& u) { first(u, OP_DIVI)->d = -1; }},
      {"falls off the end", [](CodeUnit& u) { u.protos[0]->code.back().op = OP_NOP; }},
      {"named arguments without names",
       [](CodeUnit& u) {
         for (auto& p : u.protos)
           for (size_t i = 0; i + 1 < p->code.size(); ++i)
             if (p->code[i + 1].op == OP_EXT && p->code[i + 1].a > 0) p->code[i + 1].d = p->name;
       }},
      {"once slot past the table", [](CodeUnit& u) { first(u, OP_ONCE)->d = (int32_t)u.once.size(); }},
      {"opcode the compiler never makes", [](CodeUnit& u) { first(u, OP_MOVE)->op = OP_LINE; }},
  };
  {
    // The unchanged unit runs: what the cases break is the change alone.
    Environment env;
    EXPECT_EQ(load_and_run(env, crafted([](CodeUnit&) {})), "39\n");
  }
  for (const Case& c : cases) {
    Environment env;
    EXPECT_EQ(load_and_run(env, crafted(c.change)), "error: XRE1009") << c.name;
  }
}

// Every byte of a valid file flipped or replaced (with the header fixed up,
// so that the checks behind the checksum see it), every truncation, a few
// extensions and damaged headers: each is refused or loads and runs under
// a step budget; ASan/UBSan/LSan watch for the rest.
TEST(CodeVerify, DamagedFilesNeverCrash) {
  std::string good = crafted([](CodeUnit&) {});
  ASSERT_GT(good.size(), kHeader);
  const std::string body = good.substr(kHeader);
  std::vector<std::string> variants;
  for (size_t at = 0; at < body.size(); ++at)
    for (int k = 0; k < 3; ++k) {
      std::string b = body;
      b[at] = k == 0 ? (char)(b[at] ^ 0x01) : k == 1 ? (char)(b[at] ^ 0x80) : (char)0xff;
      variants.push_back(sealed(good, b));
    }
  for (size_t n = 0; n < body.size(); ++n) variants.push_back(sealed(good, body.substr(0, n)));
  for (const char* tail : {"\x00", "\x03", "\xff\xff\xff\xff", "x"})
    variants.push_back(sealed(good, body + std::string(tail, std::max<size_t>(1, std::strlen(tail)))));
  for (size_t at = 0; at < kHeader; ++at) {
    std::string b = good;
    b[at] ^= 0x21;
    variants.push_back(b);
  }
  size_t loaded = 0;
  std::unique_ptr<Environment> env;
  for (size_t i = 0; i < variants.size(); ++i) {
    // Code that runs may change its environment: a fresh one now and then.
    if (i % 512 == 0) env = std::make_unique<Environment>();
    std::string r = load_and_run(*env, variants[i]);
    if (r.rfind("error: ", 0) != 0) ++loaded;
    else EXPECT_EQ(r, "error: XRE1009") << "variant " << i;
  }
  // Most damage sits in operands the checks cannot judge (numbers, line
  // numbers): those files load, and their code ran above.
  EXPECT_GT(loaded, body.size() / 4);
}

// Control flow the checks must follow exactly: handlers left by break and
// continue from nested tries, finally, classes and fibers made inside
// loops, switch, once, rest parameters. The loaded unit runs like the
// compiled one.
TEST(CodeVerify, NestedControlFlowLoadsAndRunsAlike) {
  const char* src = R"(
r: [];
[1, 2, 3]{ |x|
    [4, 5]{ |y|
        try{
            if(y == 5){ continue; }
            try{
                r.push_back(x * y);
                if(x == 2){ break; }
                throw "t";
            }catch(e){
                r.push_back(e);
            }finally{
                r.push_back("f");
            }
        }catch(e){
            r.push_back("outer");
        }
    }
    class C{ + _v: 0; initialize(v: 0){ _v = v; } get{ return _v; } }
    r.push_back(C(v: x).get);
    switch(x){
        case(1){ r.push_back("one"); }
        case(2, 3){ [7]{ |z| if(z == 7){ break; } } r.push_back("two-three"); }
        default{ r.push_back("d"); }
    }
    f: fiber{ [1, 2]{ |q| yield q; } };
    r.push_back(f());
    for(i: 0; i < 2; i++){
        m: ["k": i];
        m{ |k, v| r.push_back(k ~ v.to_s); }
        while(true){ break; }
    }
    g: |a, b| a + (once 100) + b;
    r.push_back(g(1, 2));
    h: fun(a, ...rest){ return rest.size + a; };
    r.push_back(h(1, 2, 3, name: 4));
    r.push_back(dofun{ return [1, 2, 3].map(|v| v * 2)[]; });
}
i: 0;
while(i < 3){ i++; try{ if(i == 2){ continue; } }finally{ r.push_back("wf"); } }
println(r);
)";
  std::string bytes, direct;
  {
    Environment env;
    env.context().out = [&](std::string_view s) { direct.append(s); };
    Value c = env.compile_string(src, "nested");
    ASSERT_FALSE(env.has_error()) << env.describe(env.take_error());
    Handle hc(env.context(), c);
    ASSERT_TRUE(save_code(env.context(), as<ClassObj>(c), &bytes));
    env.call(c);
    ASSERT_FALSE(env.has_error()) << env.describe(env.take_error());
  }
  Environment env;
  EXPECT_EQ(load_and_run(env, bytes), direct);
  EXPECT_NE(direct.find("two-three"), std::string::npos) << direct;
}
