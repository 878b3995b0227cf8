/*
 * Parses xtal source strings and checks each resulting tree two ways: the diagnostics must be
 * empty, and the printed S-expression text must match. The parameterised ParseTree fixture runs
 * every ParseCase through parse, then errors_of, then print_tree, which prints one top-level
 * statement per line. Three suites group statement forms, expression precedence and class bodies.
 * Separate tests cover a longer mixed program, the line numbers stored on nodes and on the tree,
 * the raw text an assert keeps, interning through a caller-supplied NameInterner, and eval mode
 * accepting only one statement.
 */
#include <gtest/gtest.h>

#include <string>

#include "xtal/front/ast_print.h"
#include "xtal/front/parser.h"

namespace xtal::front {
namespace {

std::string errors_of(const AstTree& t) {
  std::string s;
  for (const Diagnostic& d : t.errors) s += d.code + "@" + std::to_string(d.line) + " ";
  return s;
}

// source is fed to parse; tree is the exact print_tree text expected back, with top-level
// statements separated by "\n".
struct ParseCase {
  const char* source;
  const char* tree;
};

class ParseTree : public testing::TestWithParam<ParseCase> {};

// Both checks stream the source text, so a failure names its input rather than only a parameter
// index; the error check comes first so a bad parse reports its diagnostics before the tree
// mismatch.
TEST_P(ParseTree, PrintsAsExpected) {
  auto tree = parse(GetParam().source);
  EXPECT_EQ(errors_of(*tree), "") << GetParam().source;
  EXPECT_EQ(print_tree(*tree), GetParam().tree) << GetParam().source;
}

// Pins statement shapes: ':' prints as def and '=' as an assignment, and several targets or values
// become lists, so "a, b, = f();" keeps targets (a b) against one wrapped call. Prefix and postfix
// increments both print as inc. A dangling else binds to the inner if. Named fun, class and fiber
// statements print as a def of the same name, and the last cases show ';' may be left out after
// '}' and at the end of input.
INSTANTIATE_TEST_SUITE_P(Statements, ParseTree, testing::Values(
    ParseCase{"x: 1;", "(def x 1)"},
    ParseCase{"x = 1;", "(= x 1)"},
    ParseCase{"a, b: 1, 2;", "(def (a b) (1 2))"},
    ParseCase{"a, b = b, a;", "(= (a b) (b a))"},
    ParseCase{"a, b, = f();", "(= (a b) ((call f)))"},
    ParseCase{"_x, o.p, o.?q, a[0] = 1, 2, 3, 4;", "(= (_x (. o p) (.? o q) ([] a 0)) (1 2 3 4))"},
    ParseCase{"Foo::bar: 1;", "(def (:: Foo bar) 1)"},
    ParseCase{"Foo::(n)#555: 1;", "(def (:: Foo (n)#555) 1)"},
    ParseCase{"x += 1; x ~= \"a\"; x >>>= 2; x <<= 1; x >>= 1;",
              "(+= x 1)\n(~= x \"a\")\n(>>>= x 2)\n(<<= x 1)\n(>>= x 1)"},
    ParseCase{"++i; i++; --a[0]; o.p--;", "(inc i)\n(inc i)\n(dec ([] a 0))\n(dec (. o p))"},
    ParseCase{"fun f(a, b: 2, ...r){ return a; }", "(def f (fun f (a b:2 ...r) (return a)))"},
    ParseCase{"method Foo::m() 1, 2;", "(def (:: Foo m) (method m () (return 1 2)))"},
    ParseCase{"fiber g{ yield 1, 2; }", "(def g (fiber g () (yield 1 2)))"},
    ParseCase{"class lib::Foo(A, B){}", "(def (:: lib Foo) (class Foo (A B)))"},
    ParseCase{"singleton S{ fun f() 1; }", "(def S (singleton S () (member f (fun f () (return 1)))))"},
    ParseCase{"{ x: 1; }", "(block (def x 1))"},
    ParseCase{"if(x: f()) a(); else b();", "(if x: (call f) (call a) (call b))"},
    ParseCase{"if(a) if(b) c; else d;", "(if a (if b c d))"},
    ParseCase{"while(a){ break; } nobreak x;", "(while a (block (break)) (nobreak x))"},
    ParseCase{"outer: for(i: 0; i < 3; ++i){ continue outer; } else y;",
              "(for outer: (def i 0) (< i 3) (inc i) (block (continue outer)) (else y))"},
    ParseCase{"for(;;){}", "(for _ _ _ (block))"},
    ParseCase{"for(a, b: 1, 2; ; a, b = b, a) ;", "(for (def (a b) (1 2)) _ (= (a b) (b a)) (block))"},
    ParseCase{"xs{ |a, b| a.p; }", "(each xs |a b| (. a p))"},
    ParseCase{"[1, 2]{ it.p; }", "(each [1 2] |it| (. it p))"},
    ParseCase{"lp: 10.times{ break lp; } nobreak z;", "(each lp: (. 10 times) |it| (break lp) (nobreak z))"},
    ParseCase{"m{ || 1; }", "(each m || 1)"},
    ParseCase{"switch(v: x){ case(1, 2){ a; } case(\"t\") b; default c; }",
              "(switch v: x (case (1 2) (block a)) (case (\"t\") b) (default c))"},
    ParseCase{"try a(); catch(e) b(); finally c();", "(try (call a) (catch e (call b)) (finally (call c)))"},
    ParseCase{"try{} finally{}", "(try (block) (finally (block)))"},
    ParseCase{"throw \"bad\";", "(throw \"bad\")"},
    ParseCase{"return; return 1, 2;", "(return)\n(return 1 2)"},
    ParseCase{"assert a == b, \"m\";", "(assert (== a b) \"m\")"},
    ParseCase{"assert;", "(assert)"},
    ParseCase{";;x;", "x"},
    ParseCase{"x: fun(){ }.p;", "(def x (. (fun ()) p))"},
    ParseCase{"x: class{} y: 2;", "(def x (class x ()))\n(def y 2)"},
    ParseCase{"a: 1", "(def a 1)"},
    // statement end: `;` is optional after `}` and at the end of input
    ParseCase{"f: fun(){}\ng();\nclass A{} b: [1]{ it.p; } c", "(def f (fun f ()))\n(call g)\n(def A (class A ()))\n"
                                                               "(each b: [1] |it| (. it p))\nc"},
    ParseCase{"x: fun(){ } .?p\n;", "(def x (.? (fun ()) p))"},
    ParseCase{"if(a){} b; while(c){} d;", "(if a (block))\nb\n(while c (block))\nd"}));

// Pins precedence and associativity: "1 + 2 * 3" nests the product, "a - b - c" groups left, and
// '..' binds tighter than '+', so "1..n+1" is (+ (.. 1 n) 1) while "-1..5" negates the whole
// range. A space changes once: "once(10)+10" takes only (10), but "once (10)+10" takes the sum.
// Anonymous fun, lambda, class, fiber and singleton values take the defined name, and float
// literals print normalised with an f, so 2.5e1 gives 25f.
INSTANTIATE_TEST_SUITE_P(Expressions, ParseTree, testing::Values(
    ParseCase{"x: 1 + 2 * 3;", "(def x (+ 1 (* 2 3)))"},
    ParseCase{"x: a - b - c;", "(def x (- (- a b) c))"},
    ParseCase{"x: a ~ b;", "(def x (~ a b))"},
    ParseCase{"x: 1..n+1;", "(def x (+ (.. 1 n) 1))"},
    ParseCase{"x: -1..5;", "(def x (- (.. 1 5)))"},
    ParseCase{"x: a..<b; y: a<..b; z: a<..<b;", "(def x (..< a b))\n(def y (<.. a b))\n(def z (<..< a b))"},
    ParseCase{"x: -a.b;", "(def x (- (. a b)))"},
    ParseCase{"x: !a == b;", "(def x (== (! a) b))"},
    ParseCase{"x: a << 1 | b & c ^ d;", "(def x (| (<< a 1) (^ (& b c) d)))"},
    ParseCase{"x: a && b || c && d;", "(def x (|| (&& a b) (&& c d)))"},
    ParseCase{"x: a is B && c !is D && e in f && g !in h;",
              "(def x (&& (&& (&& (is a B) (!is c D)) (in e f)) (!in g h)))"},
    ParseCase{"x: a === b || a !== c || a >>> 2 >= 1;",
              "(def x (|| (|| (=== a b) (!== a c)) (>= (>>> a 2) 1)))"},
    ParseCase{"x: c ? a : d ? e : f;", "(def x (? c a (? d e f)))"},
    ParseCase{"x: f() catch(e) a+b;", "(def x (catch (call f) e (+ a b)))"},
    ParseCase{"x: [1, 2][5] catch(e) e.message;", "(def x (catch ([] [1 2] 5) e (. e message)))"},
    ParseCase{"x: f(1, 2, n: 3, ...args);", "(def x (call f 1 2 n:3 ...args))"},
    ParseCase{"x: o.m(1).n;", "(def x (. (call (. o m) 1) n))"},
    ParseCase{"x: o.?m; y: C::?m; z: C::m#Int;", "(def x (.? o m))\n(def y (::? C m))\n(def z (:: C m#Int))"},
    ParseCase{"x: o.(n)#K(); y: 100.class; z: Int::if;",
              "(def x (call (. o (n)#K)))\n(def y (. 100 class))\n(def z (:: Int if))"},
    ParseCase{"x: o.hoge#String();", "(def x (call (. o hoge#String)))"},
    ParseCase{"x: a[]; y: a[:]; z: a[i];", "(def x (to_array a))\n(def y (to_map a))\n(def z ([] a i))"},
    ParseCase{"x: (1, 2, 3); y: (); z: (a,);", "(def x (values 1 2 3))\n(def y undefined)\n(def z (values a))"},
    ParseCase{"x: []; y: [:]; z: [1: 2, \"a\": b,];", "(def x [])\n(def y [:])\n(def z [1:2 \"a\":b])"},
    ParseCase{"x: |a, b| a + b;", "(def x (lambda x (a b) (return (+ a b))))"},
    ParseCase{"x: || 1; y: |a|{ return a; };", "(def x (lambda x () (return 1)))\n(def y (lambda y (a) (return a)))"},
    ParseCase{"x: dofun{ return 1; };", "(def x (dofun (fun () (return 1))))"},
    ParseCase{"x: fun 42;", "(def x (fun x () (return 42)))"},
    ParseCase{"x: method fiber{ yield; };", "(def x (method x () (return (fiber () (yield)))))"},
    ParseCase{"x: (yield a, b);", "(def x (yield a b))"},
    ParseCase{"x: once(10)+10;", "(def x (+ (once 10) 10))"},
    ParseCase{"x: once (10)+10;", "(def x (once (+ 10 10)))"},
    ParseCase{"x: once [0, 1];", "(def x (once [0 1]))"},
    ParseCase{"x: ~a; y: +a; z: !a;", "(def x (~ a))\n(def y (+ a))\n(def z (! a))"},
    ParseCase{"x: this; y: callee; z: null; w: undefined; v: true; u: false;",
              "(def x this)\n(def y callee)\n(def z null)\n(def w undefined)\n(def v true)\n(def u false)"},
    ParseCase{"x: _a; y: _ b;", "(def x _a)\n(def y _b)"},
    ParseCase{"x: lib::foo; y: 'if' + 1;", "(def x (:: lib foo))\n(def y (+ if 1))"},
    ParseCase{"x: 10 % 3; y: %(ab(c)d); z: %f!%d!; w: %t<k>;",
              "(def x (% 10 3))\n(def y \"ab(c)d\")\n(def z %f\"%d\")\n(def w %t\"k\")"},
    ParseCase{"x: (a < b) == c;", "(def x (== (< a b) c))"},
    ParseCase{"if((a & 1) != 0) x;", "(if (!= (& a 1) 0) x)"},
    ParseCase{"x: 1.5 + .5; y: 255f; z: 2.5e1;", "(def x (+ 1.5f 0.5f))\n(def y 255f)\n(def z 25f)"},
    ParseCase{"x: fiber{ yield; }; y: singleton{}; z: class{ _a; };",
              "(def x (fiber x () (yield)))\n(def y (singleton y ()))\n(def z (class z () (ivar _a)))"},
    ParseCase{"x: 10 + 5*6; y: 10+5*6; z: 10 + 5 * 6; w: a*b + c;",
              "(def x (+ 10 (* 5 6)))\n(def y (+ 10 (* 5 6)))\n(def z (+ 10 (* 5 6)))\n(def w (+ (* a b) c))"}));

// Class bodies: underscore names become ivars with an optional access mark, and the words public,
// protected and private print as the marks +, # and -. Names with a '#' secondary key keep it on
// the member, and a body written without a parameter list becomes a method with no parameters.
INSTANTIATE_TEST_SUITE_P(Classes, ParseTree, testing::Values(
    ParseCase{"class C{ + _count: 0; _x; initialize(start){ _count = start; } }",
              "(def C (class C () (ivar + _count 0) (ivar _x) "
              "(member initialize (method initialize (start) (= _count start)))))"},
    ParseCase{"class C{ # _a; - _b; public _c; protected _d; private _e; }",
              "(def C (class C () (ivar # _a) (ivar - _b) (ivar + _c) (ivar # _d) (ivar - _e)))"},
    ParseCase{"class C{ bar#555: 100; hoge#String{ } to_s \"x\"; m#Test{} }",
              "(def C (class C () (member bar#555 100) (member hoge#String (method hoge ())) "
              "(member to_s (method to_s () (return \"x\"))) (member m#Test (method m ()))))"},
    ParseCase{"class C{ method m(_x, y: 1){} fun f{} fiber g{} class N{} singleton S{} }",
              "(def C (class C () (member m (method m (_x y:1))) (member f (fun f ())) (member g (fiber g ())) "
              "(member N (class N ())) (member S (singleton S ()))))"},
    ParseCase{"x: class(Base){ op_add#Vec(v){ return v; } - secret: 1; };",
              "(def x (class x (Base) (member op_add#Vec (method op_add (v) (return v))) (member - secret 1)))"}));

// Everyday idioms must not trip the spacing, statement-end or each rules.
TEST(ParseTree, EverydayProgramParsesCleanly) {
  // The middle piece is an ordinary string literal so that its hex escapes become raw bytes;
  // inside the raw strings around it they would stay as backslash text.
  const char* program = R"xtal(
    total: 0;
    for(i: 1; i <= 3; ++i){ total += i; }
    fun clamp(v, lo: 0, hi: 10){
        return v < lo ? lo : v > hi ? hi : v;
    }
    clamp(15).p;
    clamp(-4, lo: -2).p;
    class Counter{
        + _count: 0;
        initialize(start){ _count = start; }
        bump(n: 1){ _count += n; return this; }
        to_s{ return "Counter(%d)"(_count); }
    }
    c: Counter(5);
    c.bump.bump(n: 3).p;
    evens: fiber{ for(n: 0; ; n += 2){ yield n; } }
    evens.take(4)[].p;
    [3, 1, 2]{ |x| if(x == 1){ continue; } x.p; }
    r: [1, 2][5] catch(e) e.message;
    a, b: 1, 2; a, b = b, a;
    if(i < n - 1 && !done || x.y(z) == w[0]){ xs.map(|v| v*2).filter(|v| v % 3 == 0).to_a.p; }
    m: ["a": 1, "b": 2]; m{ |k, v| printf("%s=%d\n", k, v); }
    inherit(lib::test);
    lib::Foo: class(Bar){ method go(...args){ return Bar::go(...args); } };
  )xtal" "s: \"\x95\x5C\x8E\xA6\" ~ %!x! ~ 1.5.to_s;\n" R"xtal(
    switch(s){ case("a"){ } default{ } }
    assert (1 + 2) * 3 == 9, "math";
  )xtal";
  auto tree = parse(program);
  EXPECT_EQ(errors_of(*tree), "");
  // Twenty-two is one per top-level statement. The two statements on the "a, b" line and the two
  // on the "m" line each count separately, and blocks closed by '}' without ';' still end their
  // statement.
  EXPECT_EQ(tree->stmts.size(), 22u);
}

TEST(ParseTree, LinesFollowTheSource) {
  auto tree = parse("x: 1;\n\nfun f(){\n  return 2;\n}\n");
  ASSERT_TRUE(tree->ok());
  ASSERT_EQ(tree->stmts.size(), 2u);
  EXPECT_EQ(tree->stmts[0]->line, 1);
  EXPECT_EQ(tree->stmts[1]->line, 3);
  // The fun statement is a DefineStmt whose first value is the FunExpr. Its end_line is the
  // closing brace's line, which is separate from the line of its first body statement.
  const FunExpr& f = tree->stmts[1]->as<DefineStmt>().values[0]->as<FunExpr>();
  EXPECT_EQ(f.body[0]->line, 4);
  EXPECT_EQ(f.end_line, 5);
  EXPECT_EQ(tree->end_line, 6);
}

TEST(ParseTree, AssertKeepsItsSourceText) {
  auto tree = parse("assert 1 == 2, \"m\";\nassert x;");
  ASSERT_TRUE(tree->ok());
  // source_text is the raw slice after the assert keyword, leading space included. With a message
  // it stops after the comma, and without one it runs through the ';'.
  EXPECT_EQ(tree->stmts[0]->as<AssertStmt>().source_text, " 1 == 2,");
  EXPECT_EQ(tree->stmts[1]->as<AssertStmt>().source_text, " x;");
}

TEST(ParseTree, NamesAreInternedPerUnit) {
  // Each call returns a new key above 1000, so calls counts how many times a name was interned.
  // Six identifier uses of a, b and c giving three calls shows each distinct name is interned once
  // per parse.
  struct CountingInterner : NameInterner {
    int calls = 0;
    uintptr_t intern(std::string_view) override { return uintptr_t(1000 + ++calls); }
  } interner;
  ParseOptions opt;
  opt.interner = &interner;
  auto tree = parse("a: b; a = b; c: a;", opt);
  ASSERT_TRUE(tree->ok());
  EXPECT_EQ(interner.calls, 3);
  const Name& a1 = tree->stmts[0]->as<DefineStmt>().targets[0]->as<IdentExpr>().name;
  const Name& a2 = tree->stmts[1]->as<AssignStmt>().targets[0]->as<IdentExpr>().name;
  // Equal keys and the same text pointer show both uses of a share one Name storage; the key check
  // below shows it came from this interner.
  EXPECT_EQ(a1.key, a2.key);
  EXPECT_EQ(a1.text.data(), a2.text.data());
  EXPECT_GT(a1.key, 1000u);
}

TEST(ParseTree, EvalModeTakesOneStatement) {
  ParseOptions opt;
  opt.eval_mode = true;
  auto one = parse("1 + 2", opt);
  EXPECT_TRUE(one->ok());
  EXPECT_EQ(print_tree(*one), "(+ 1 2)");
  auto two = parse("a; b;", opt);
  EXPECT_EQ(errors_of(*two), "XCE1001@1 ");
}

}  // namespace
}  // namespace xtal::front
