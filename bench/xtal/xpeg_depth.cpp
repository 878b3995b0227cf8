// Time of an xpeg parse of the classic add/mul/primary expression grammar
// (rules made with decl(), alternatives sharing a prefix, node()/leaf())
// over "(((1)))+(((1)))" with growing nesting on both sides of the
// operator. Prints the depth, the time (best of five), the time per level
// and the growth against the previous (half) depth: about 2 for linear
// growth; a matcher that re-runs rules grows exponentially instead.
// Usage: xtal_xpeg_depth_bench [MAX_DEPTH]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "xtal/api/xtal.h"

int main(int argc, char** argv) {
  int max_depth = argc > 1 ? std::atoi(argv[1]) : 1024;
  xtal::Environment env;
  xtal::Value code = env.compile_string(
      "add: xpeg::decl(); mul: xpeg::decl(); primary: xpeg::decl();\n"
      "num: xpeg::leaf(xpeg::degit * 1);\n"
      "primary.body = num | \"(\" >> add >> \")\";\n"
      "mul.body = xpeg::node(\"mul\", primary >> \"*\" >> mul) | primary;\n"
      "add.body = xpeg::node(\"add\", mul >> \"+\" >> add) | mul;\n"
      "lib::whole: add >> xpeg::eos;\n"
      "lib::text: fun(d){ s: \"\"; d.times{ s ~= \"(\"; } s ~= \"1\"; d.times{ s ~= \")\"; } return s ~ \"+\" ~ s; }\n"
      "lib::parse: fun(t){ e: t.parse(lib::whole); return e === null ? 0 : e.tree[0].size; }\n",
      "xpeg_depth");
  env.call(code);
  if (env.has_error()) {
    std::fprintf(stderr, "%s\n", env.describe(env.take_error()).c_str());
    return 2;
  }
  xtal::Value make = env.member(env.lib(), "text");
  xtal::Value parse = env.member(env.lib(), "parse");
  std::printf("%8s %12s %14s %10s\n", "depth", "time (ms)", "us per level", "x half");
  double prev = 0;
  for (int d = 2; d <= max_depth; d *= 2) {
    xtal::Value text = env.call(make, {xtal::Value::integer(d)});
    xtal::Handle keep(env.context(), text);
    double best = 1e9;
    for (int r = 0; r < 5; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      xtal::Value n = env.call(parse, {text});
      auto t1 = std::chrono::steady_clock::now();
      if (env.has_error() || !n.is_int() || n.i() != 3) {
        std::fprintf(stderr, "depth %d: the parse failed\n", d);
        return 2;
      }
      double s = std::chrono::duration<double>(t1 - t0).count();
      if (s < best) best = s;
    }
    if (prev > 0)
      std::printf("%8d %12.3f %14.2f %10.2f\n", d, best * 1e3, best * 1e6 / d, best / prev);
    else
      std::printf("%8d %12.3f %14.2f %10s\n", d, best * 1e3, best * 1e6 / d, "-");
    prev = best;
  }
  return 0;
}
