// Xtal source as the engine compiles scripts and info scripts: compiled
// in a plain environment (compiling runs nothing), the code must pass the
// load-time verifier that precompiled code goes through, and survive its
// precompiled form (save, load).
#include "fuzz/FuzzSupport.h"
#include "xtal/api/xtal.h"
#include "xtal/lib/serialize.h"
#include "xtal/lib/serialize_verify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static xtal::Environment* env = new xtal::Environment;  // lives as long as the process
  static unsigned inputs = 0;
  xtal::Context& cx = env->context();
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  xtal::Value code = env->compile_string(source, "fuzz");
  if (code.is_undefined()) {
    FUZZ_CHECK(env->has_error(), "a failed compile leaves its error");
    env->take_error();
  } else {
    xtal::Handle keep(cx, code);
    FUZZ_CHECK(xtal::is_kind(code, xtal::Kind::Class), "code is a class");
    auto* cls = xtal::as<xtal::ClassObj>(code);
    std::string why;
    FUZZ_CHECK(xtal::verify_code_unit(*cls->code, &why), why);
    std::string bytes;
    FUZZ_CHECK(xtal::save_code(cx, cls, &bytes), "precompiled form");
    xtal::Value back = xtal::load_code(cx, bytes, "fuzz");
    FUZZ_CHECK(!env->has_error() && xtal::is_kind(back, xtal::Kind::Class), "loads back");
  }
  if (++inputs % 64 == 0) env->full_gc();
  return 0;
}
