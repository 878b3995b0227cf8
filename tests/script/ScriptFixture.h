// Scripts against the engine: a scratch working directory, the engine's
// singletons (created as start-up creates them, no devices), and a running
// Xtal environment with the whole registration. Sources are UTF-8 here and
// reach the environment as Shift-JIS, as game files do.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/Norvi.h"
#include "platform/text.h"
#include "script/XtalHost.h"
#include "tests/support/Files.h"

namespace scripttest {

class ScriptFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Norvi::Initialize();
    script::SetHost(&script::DefaultXtalHost());
    script::DefaultXtalHost().Start();
  }
  void TearDown() override {
    script::DefaultXtalHost().Shutdown();
    script::SetHost(nullptr);
    Norvi::Release();
  }

  xtal::Environment& env() { return *script::CurrentEnvironment(); }
  xtal::Context& cx() { return script::CurrentContext(); }

  // Compiles and runs `source`; its result (the value of a top-level
  // `return`), or undefined with the error left pending.
  xtal::Value Run(const std::string& source) {
    xtal::Value code = env().compile_string(platform::ToSjisFromUtf8(source), "test");
    if (code.is_undefined()) return code;
    xtal::Handle keep(cx(), code);
    return env().call(code);
  }
  // The value of one expression.
  xtal::Value Eval(const std::string& expression) { return Run("return " + expression + ";"); }
  // The text of the value (Shift-JIS turned into UTF-8).
  std::string Text(xtal::Value v) { return platform::ToUtf8FromSjis(env().to_s(v)); }
  std::string EvalText(const std::string& expression) { return Text(Eval(expression)); }
  // The pending error as UTF-8 text ("" when none), cleared.
  std::string TakeError() {
    std::optional<std::string> e = script::DefaultXtalHost().TakePendingError();
    return e ? platform::ToUtf8FromSjis(*e) : std::string();
  }
  // The run log so far, as UTF-8.
  std::string Log() { return norvitest::ReadLog(); }

  norvitest::ScratchDir m_dir{"script"};
};

}  // namespace scripttest
