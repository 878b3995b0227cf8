// Cost of a checked native call with four Float arguments against a script
// function with four arguments, each called from the same script loop.
// Prints both times and the ratio native/script; exits 1 above 1.5.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "xtal/api/native_bind.h"
#include "xtal/api/xtal.h"

namespace {
// The native side of the comparison: the loop passes 1.5, 2.5, 3.5 and 4.5, so it returns 12.
double add4(double a, double b, double c, double d) { return a + b + c + d; }
}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 2000000;
  xtal::Environment env;
  xtal::Context& cx = env.context();
  // Binds add4 into lib as "NAdd4", the name run_native calls.
  xtal::define_function(cx, cx.lib, "NAdd4", &add4);
  xtal::Value code = env.compile_string(
      "lib::sadd4: fun(a, b, c, d) { return a + b + c + d; }\n"
      "lib::run_script: fun(n) { s: 0.0; for (i: 0; i < n; ++i) { s = sadd4(1.5, 2.5, 3.5, 4.5); } return s; }\n"
      "lib::run_native: fun(n) { s: 0.0; for (i: 0; i < n; ++i) { s = NAdd4(1.5, 2.5, 3.5, 4.5); } return s; }\n",
      "native_call");
  // Running the compiled chunk defines sadd4, run_script and run_native in lib; a failure exits 2
  // before any timing.
  env.call(code);
  if (env.has_error()) {
    std::fprintf(stderr, "%s\n", env.describe(env.take_error()).c_str());
    return 2;
  }
  // Best of five wall-clock times of one call running n iterations, so a one-off stall doesn't
  // count.
  auto time = [&](const char* fn) {
    double best = 1e9;
    xtal::Value f = env.member(env.lib(), fn);
    for (int r = 0; r < 5; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      xtal::Value v = env.call(f, {xtal::Value::integer(n)});
      auto t1 = std::chrono::steady_clock::now();
      // 1.5 + 2.5 + 3.5 + 4.5 is exactly 12 in floating point, so the equality check is exact.
      if (!v.is_float() || v.f() != 12.0f || env.has_error()) {
        std::fprintf(stderr, "%s: wrong result\n", fn);
        std::exit(2);
      }
      double s = std::chrono::duration<double>(t1 - t0).count();
      if (s < best) best = s;
    }
    return best;
  };
  double ts = time("run_script");
  double tn = time("run_native");
  // For example, 0.20 s of script and 0.32 s of native give 1.6, which exits 1.
  double ratio = tn / ts;
  std::printf("calls %d  script %.3fs  native %.3fs  ratio native/script %.2f (limit 1.50)\n", n, ts, tn, ratio);
  return ratio <= 1.5 ? 0 : 1;
}
