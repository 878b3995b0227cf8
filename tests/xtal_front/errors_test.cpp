/*
 * Checks the parser's diagnostics by parsing a source string and comparing a flattened list of its
 * errors with the expected text. errors_of writes each error as its code, line and arguments, so
 * an empty expectation means the parse reported nothing. Two parametrised suites cover syntax and
 * semantic cases. Separate tests probe the limits: at most 255 return values, at most
 * kMaxDiagnostics kept errors, and nesting depth and chain height bounded by kMaxTreeHeight,
 * reported as XCE1027 instead of a crash.
 */
#include <gtest/gtest.h>

#include <string>

#include "xtal/front/parser.h"

namespace xtal::front {
namespace {

std::string errors_of(std::string_view src) {
  auto tree = parse(src);
  std::string s;
  for (const Diagnostic& d : tree->errors) {
    s += d.code + "@" + std::to_string(d.line);
    for (const auto& [k, v] : d.args) s += "," + k + "=" + v;
    s += " ";
  }
  return s;
}

struct ErrorCase {
  const char* source;
  const char* errors;
};

// Lets gtest name a failing parameter by its source text instead of dumping the struct's bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.source; }

class CompileErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(CompileErrors, ReportCodeAndLine) { EXPECT_EQ(errors_of(GetParam().source), GetParam().errors); }

// The reported line is that of the offending token: the first two cases differ only by a newline
// before 'y', which moves @1 to @2. Cases such as "x: ;\ny: ;\nz: 1;" show that parsing recovers
// after an error and reports later lines too.
INSTANTIATE_TEST_SUITE_P(Syntax, CompileErrors, testing::Values(
    ErrorCase{"x: 1 y: 2;", "XCE1002@1,required=;,char=y "},
    ErrorCase{"x: 1\ny: 2;", "XCE1002@2,required=;,char=y "},
    ErrorCase{"x: fun(){} + 1;", ""},  // `+ 1;` is a statement of its own
    ErrorCase{"x: fun(){}[0];", ""},  // so is `[0];`
    ErrorCase{"x: fun(){}::foo;", "XCE1001@1 "},
    ErrorCase{"x: dofun{} catch(e) 1;", "XCE1001@1 "},
    ErrorCase{"x: (1;", "XCE1002@1,required=),char=; "},
    ErrorCase{"f(1", "XCE1002@1,required=),char=<end of stream> "},
    ErrorCase{"x: [1, 2 3];", "XCE1002@1,required=],char=<number> "},
    ErrorCase{"if(a = 0) x;", "XCE1002@1,required=),char== "},
    ErrorCase{"class C{ m(){} ", "XCE1002@1,required=},char=<end of stream> "},
    ErrorCase{"\"a\".p; ) \"b\".p;", "XCE1001@1 "},
    ErrorCase{"x: class{}::foo; more();", "XCE1001@1 "},
    ErrorCase{"fun(){ }", "XCE1001@1 "},
    ErrorCase{"a, b;", "XCE1001@1 "},
    ErrorCase{"x: 1 @ 2;", "XCE1002@1,required=;,char=@ "},
    ErrorCase{"x: @;", "XCE1001@1 "},
    ErrorCase{"x: 1 <. 2;", "XCE1001@1 XCE1001@1 "},
    ErrorCase{"}", "XCE1001@1 "},
    ErrorCase{"x: ;\ny: ;\nz: 1;", "XCE1001@1 XCE1001@2 "},
    ErrorCase{"f(){ x: ; }\ny: 1;\nz: );", "XCE1001@1 XCE1001@3 "},
    ErrorCase{"class C{ x: ; y: 1; + ; }", "XCE1001@1 XCE1001@1 "},
    ErrorCase{"x: 1;\n\n  y: (;", "XCE1001@3 "},
    ErrorCase{"x: \"abc", "XCE1011@1 "},
    ErrorCase{"/* open", "XCE1021@1 "},
    ErrorCase{"x: 1.0e;", "XCE1014@1 "},
    ErrorCase{"x: 12ab;", "XCE1015@1,n=10 "},
    ErrorCase{"x: 1.5x;", "XCE1010@1 "},
    ErrorCase{"x: %a!a;", "XCE1017@1 "}));

// Grouped by code: XCE1028 for operator spacing that is uneven around operators of different
// precedence, XCE1025 for chained comparisons, and XCE1029 for '&' in a loop or if condition but
// not in '?:' or assert. XCE1006 covers break or continue with no enclosing loop or with an
// unknown label. XCE1004 and XCE1005 cover parameter and argument lists, and XCE1012 covers
// targets that cannot be assigned.
INSTANTIATE_TEST_SUITE_P(Semantics, CompileErrors, testing::Values(
    ErrorCase{"10+5 * 6;", "XCE1028@1 "},
    ErrorCase{"a * b+c;", "XCE1028@1 "},
    ErrorCase{"a+f (x);", "XCE1028@1 "},
    ErrorCase{"x: - a*b;", "XCE1028@1 "},
    ErrorCase{"x: f() catch(e) a + b;", "XCE1028@1 "},
    ErrorCase{"x: a+b .c;", "XCE1028@1 "},
    ErrorCase{"x: a ?b: c;", ""},
    ErrorCase{"x: a < b == c;", "XCE1025@1 "},
    ErrorCase{"x: a == (b < c) ; y: a in b is c;", "XCE1025@1 "},
    ErrorCase{"if(a & 1) x;", "XCE1029@1 "},
    ErrorCase{"while(a&1){}", "XCE1029@1 "},
    ErrorCase{"for(; a & b;){}", "XCE1029@1 "},
    ErrorCase{"x: a & 1 && b; y: a&1 || b;", "XCE1029@1 XCE1029@1 "},
    ErrorCase{"x: a & 1 ? b : c; assert a & 1;", ""},
    ErrorCase{"break;", "XCE1006@1 "},
    ErrorCase{"while(1){ f: fun(){ continue; }; }", "XCE1006@1 "},
    ErrorCase{"l: while(1){ break m; }", "XCE1006@1 "},
    ErrorCase{"switch(x){ case(1){ break; } }", "XCE1006@1 "},
    ErrorCase{"l: while(1){ for(;;){ xs{ break l; } } }", ""},
    ErrorCase{"fun f(1){}", "XCE1004@1 "},
    ErrorCase{"fun f(a, ...){}", "XCE1004@1 "},
    ErrorCase{"x: |a.b| 1;", "XCE1004@1 "},
    ErrorCase{"fun f(a: 1, b){}", "XCE1005@1 "},
    ErrorCase{"f(a: 1, 2);", "XCE1005@1 "},
    ErrorCase{"1 = 2;", "XCE1012@1 "},
    ErrorCase{"f() = 1;", "XCE1012@1 "},
    ErrorCase{"a.b: 1;", "XCE1012@1 "},
    ErrorCase{"(a) = 1;", "XCE1012@1 "},
    ErrorCase{"C::x = 1;", "XCE1012@1 "},
    ErrorCase{"a, f() = 1, 2;", "XCE1012@1 "},
    ErrorCase{"a, b.c: 1, 2;", "XCE1012@1 "},
    ErrorCase{"f()++;", "XCE1012@1 "},
    ErrorCase{"1 += 2;", "XCE1012@1 "}));

// The loop leaves ok as "return 0,1,...,254", exactly 255 values, which parses cleanly, while a
// 256th gives XCE1022. substr(7) drops "return " so the same values form the body of "fun()
// 0,...,255", showing the limit holds there as well.
TEST(CompileErrors, ReturnTakesAtMost255Values) {
  std::string ok = "return 0";
  for (int i = 1; i < 255; ++i) ok += "," + std::to_string(i);
  EXPECT_EQ(errors_of(ok + ";"), "");
  EXPECT_EQ(errors_of(ok + ",255;"), "XCE1022@1 ");
  EXPECT_EQ(errors_of("f: fun() " + ok.substr(7) + ",255;"), "XCE1022@1 ");
}

TEST(CompileErrors, KeepsAtMostTenErrors) {
  std::string src;
  for (int i = 0; i < 30; ++i) src += "x: ;\n";
  auto tree = parse(src);
  ASSERT_EQ(tree->errors.size(), kMaxDiagnostics);
  EXPECT_EQ(tree->errors.back().line, 10);
}

// Each case repeats an opening construct 20000 times without closing it; an empty prefix is used
// for openers that start a statement. The parse must return a failed tree whose first error is
// XCE1027, rather than recursing until the stack runs out.
TEST(CompileErrors, DeepNestingIsAnErrorNotACrash) {
  const std::pair<const char*, const char*> cases[] = {
      {"x: ", "("}, {"x: ", "["}, {"x: ", "[1: "}, {"x: ", "- "}, {"x: ", "!"},
      {"x: ", "fun(){ return "}, {"x: ", "|a| "}, {"", "if(1) "}, {"", "while(1) "}, {"", "{"},
      {"x: ", "class{ m: "}, {"x: ", "a ? b : "}};
  for (const auto& [prefix, open] : cases) {
    std::string src = prefix;
    for (int i = 0; i < 20000; ++i) src += open;
    auto tree = parse(src);
    ASSERT_FALSE(tree->ok()) << open;
    EXPECT_EQ(tree->errors[0].code, "XCE1027") << open;
  }
}

}  // namespace
}  // namespace xtal::front

namespace xtal::front {
namespace {

// Iteratively parsed chains still make deep trees: they are bounded too, so
// a recursive walk over any accepted tree stays within kMaxTreeHeight levels.
TEST(CompileErrors, TallTreesAreRefused) {
  // These chains are parsed by loops rather than recursion, yet each link still adds a tree level.
  // Each chain is tried 10 links below and 10 links above kMaxTreeHeight.
  const std::pair<const char*, const char*> chains[] = {
      {"x: 1", " + 1"}, {"x: a", ".b"}, {"x: f", "()"}, {"x: a", "[0]"}, {"x: 1", "..1"},
      {"x: s", " ~ s"}, {"fun a", "::b"}};
  for (const auto& [head, link] : chains) {
    for (int n : {kMaxTreeHeight - 10, kMaxTreeHeight + 10}) {
      std::string src = head;
      for (int i = 0; i < n; ++i) src += link;
      // "fun a::b::...::b" needs a parameter list and body to be a complete declaration.
      if (std::string(head) == "fun a") src += "(){}";
      src += ";";
      auto tree = parse(src);
      // Below the bound the tree must be accepted, with a height of at least the link count and at
      // most the bound; above it the first error must be XCE1027.
      if (n < kMaxTreeHeight) {
        EXPECT_TRUE(tree->ok()) << head << link << " x" << n;
        ASSERT_FALSE(tree->stmts.empty());
        EXPECT_LE(tree->stmts[0]->height, kMaxTreeHeight);
        EXPECT_GE(tree->stmts[0]->height, n);
      } else {
        ASSERT_FALSE(tree->ok()) << head << link << " x" << n;
        EXPECT_EQ(tree->errors[0].code, "XCE1027");
      }
    }
  }
  // Heights add up across nesting of functions and chains.
  std::string inner = "0";
  for (int i = 0; i < 10; ++i) {
    std::string chain = "(fun(){ return " + inner + "; })";
    for (int k = 0; k < 250; ++k) chain += "+1";
    inner = chain;
  }
  auto tree = parse("x: " + inner + ";");
  ASSERT_FALSE(tree->ok());
  EXPECT_EQ(tree->errors[0].code, "XCE1027");
}

}  // namespace
}  // namespace xtal::front
