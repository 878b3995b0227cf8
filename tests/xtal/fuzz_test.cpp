// Bounded fuzzing of the compiler and the VM: random bytes, and mutations
// of valid snippets, must compile or fail cleanly and run or fail cleanly
// (no crash, hang or leak; a step budget stops endless loops).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "xtal/api/xtal.h"

using namespace xtal;

namespace {

// Each seed is a valid program built on a different group of features, so mutations land near many
// parts of the grammar.
const char* kSeeds[] = {
    "a: [1, 2, 3]; s: 0; a{ s += it; } s.p;",
    "class A{ + _x: 1; f(n: 2){ return _x * n; } } A().f(n: 3).p;",
    "f: fiber{ for(i: 0; ; ++i){ yield i; } } f(); f();",
    "x: (1..5)[]; m: [\"k\": x]; switch(m.size){ case(1){ 1.p; } default{ 2.p; } }",
    "try{ throw \"e\"; } catch(e){ e.message.p; } finally{ 3.p; }",
    "fun g(a, ...r){ return a, r; } v, w: g(1, 2, k: 3);",
    "s: \"表ソ\"; s.length.p; \"%s %d\"(s, 4).p;",
    "while(true){ break; } for(i: 0; i < 3; ++i){ continue; } nobreak { 1.p; }",
};

// Makes one to four edits at random positions, stopping early if erasing has emptied the string.
std::string mutate(std::mt19937& rng, std::string s) {
  std::uniform_int_distribution<int> op(0, 3), byte(0, 255);
  int n = 1 + (int)(rng() % 4);
  for (int k = 0; k < n && !s.empty(); ++k) {
    size_t at = rng() % s.size();
    switch (op(rng)) {
      case 0: s[at] = (char)byte(rng); break;
      case 1: s.erase(at, 1 + rng() % 3); break;
      // The literal holds 17 punctuation characters, matching `% 17`.
      case 2: s.insert(at, 1, "{}()[];:,.~|#_\"'%"[rng() % 17]); break;
      // Copies up to 8 bytes from elsewhere in the string; `substr` clamps the length at the end.
      default: s.insert(at, s.substr(rng() % s.size(), 1 + rng() % 8)); break;
    }
  }
  return s;
}

// Each input gets a fresh environment, so no state carries over from an earlier case, and all
// printed output is thrown away.
void run_one(const std::string& src) {
  Environment env;
  env.context().out = [](std::string_view) {};
  env.context().step_budget = 20000;
  Value code = env.compile_string(src, "fuzz");
  if (env.has_error()) {
    // Formatting the error runs the describe path on whatever error the input produced; the text
    // is discarded.
    env.describe(env.take_error());
    return;
  }
  // The handle keeps the compiled code reachable while it runs and through the full collection at
  // the end.
  Handle h(env.context(), code);
  env.call(code);
  if (env.has_error()) env.describe(env.take_error());
  env.full_gc();
}

}  // namespace

TEST(XtalFuzz, RandomBytesNeverCrash) {
  // A fixed seed replays the same inputs on every run, so a failing case can be reproduced.
  std::mt19937 rng(12345);
  for (int i = 0; i < 300; ++i) {
    // Lengths from 0 to 199 bytes, including the empty string.
    std::string s(rng() % 200, '\0');
    for (char& c : s) c = (char)(rng() % 256);
    run_one(s);
  }
}

TEST(XtalFuzz, MutatedProgramsNeverCrash) {
  std::mt19937 rng(777);
  // Seeds are taken in turn, so each of the 8 is mutated 75 times.
  for (int i = 0; i < 600; ++i) run_one(mutate(rng, kSeeds[i % (sizeof kSeeds / sizeof *kSeeds)]));
}
