/*
 * Checks tokenize by rendering its tokens as one space-separated string: End as "$", integers and
 * floats by value, strings by kind letter with their bytes in angle brackets, identifiers as
 * "id:name", unknown characters as "?", and every other token by its spelling. Diagnostics are
 * rendered the same way as in the parser error tests. Parametrised suites cover numbers, strings,
 * percent literals, operators and keywords, comments and Shift-JIS bytes. Two further tests check
 * the spacing flags and the line count kept on each token.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xtal/front/lexer.h"

namespace xtal::front {
namespace {

// One token per word: kinds by spelling, literals by value.
std::string dump(std::string_view src, std::string* errors = nullptr) {
  // tokenize records its errors in the tree it is given, so a fresh AstTree keeps each dump's
  // errors separate.
  AstTree tree;
  std::vector<Token> toks = tokenize(src, tree);
  std::string out;
  for (const Token& t : toks) {
    if (!out.empty()) out += ' ';
    switch (t.kind) {
      case Tok::End: out += "$"; break;
      case Tok::Int: out += "i" + std::to_string(t.int_value); break;
      case Tok::Float: {
        char buf[32];
        // %g keeps six significant digits and drops trailing zeros, so 1.5E-1 shows as "f0.15" and
        // 1.0 as "f1".
        std::snprintf(buf, sizeof buf, "f%g", double(t.float_value));
        out += buf;
        break;
      }
      case Tok::String:
        out += t.string_kind == StringKind::Text ? "t" : t.string_kind == StringKind::Format ? "F" : "s";
        out += "<" + std::string(t.bytes) + ">";
        break;
      case Tok::Ident: out += "id:" + std::string(t.name.text); break;
      case Tok::Other: out += "?"; break;
      default: out += std::string(token_text(t.kind)); break;
    }
  }
  // Errors are rendered only when the caller asks for them.
  if (errors) {
    errors->clear();
    for (const Diagnostic& d : tree.errors) {
      *errors += d.code + "@" + std::to_string(d.line);
      for (const auto& [k, v] : d.args) *errors += "," + k + "=" + v;
      *errors += " ";
    }
  }
  return out;
}

struct LexCase {
  const char* source;
  const char* tokens;
  const char* errors;
};

void PrintTo(const LexCase& c, std::ostream* os) { *os << c.source; }

class Lexing : public testing::TestWithParam<LexCase> {};

TEST_P(Lexing, ProducesTokensAndErrors) {
  std::string errors;
  EXPECT_EQ(dump(GetParam().source, &errors), GetParam().tokens);
  EXPECT_EQ(errors, GetParam().errors);
}

// A leading 0 is decimal ("012" is 12), and values wrap to 32 bits: 4294967295 gives -1 and
// 2147483648 gives -2147483648. A single stray character after a literal is dropped silently,
// while two or more give XCE1015 with the radix in n ("0x1gg" gives n=16). A dot followed by a
// non-digit does not start a fraction, so "1..5" is a range and "5.times" is a member access.
INSTANTIATE_TEST_SUITE_P(Numbers, Lexing, testing::Values(
    LexCase{"012 0x1F 0XfF 0o17 0b101 0B11", "i12 i31 i255 i15 i5 i3 $", ""},
    LexCase{"1_234_567 0xFF_FF 0x_1", "i1234567 i65535 i1 $", ""},
    LexCase{"4294967295 0xFFFFFFFF 2147483648", "i-1 i-1 i-2147483648 $", ""},
    LexCase{"0x1g 12a 0o78 0b102", "i1 i12 i7 i2 $", ""},
    LexCase{"12ab", "i12 $", "XCE1015@1,n=10 "},
    LexCase{"1e5", "i1 $", "XCE1015@1,n=10 "},
    LexCase{"0x1gg", "i1 $", "XCE1015@1,n=16 "},
    LexCase{"0b12x", "i1 $", "XCE1015@1,n=2 "},
    LexCase{"1.5 .5 0.25 1.5e2 1.5E-1 2.5e+1", "f1.5 f0.5 f0.25 f150 f0.15 f25 $", ""},
    LexCase{"255f 2.5F 1_0.5", "f255 f2.5 f10.5 $", ""},
    // long literals keep every digit
    LexCase{"000000000000000000000000000000000000000000000000000000000000000000000012.5 "
            "0.00000000000000000000000000000000000000000000000000000000000000000000001e70",
            "f12.5 f0.1 $", ""},
    LexCase{"1.0e;", "f1 ; $", "XCE1014@1 "},
    LexCase{"1.5x", "f1.5 $", "XCE1010@1 "},
    LexCase{"1..5 5.times 1.e5", "i1 .. i5 i5 . id:times i1 . id:e5 $", ""}));

// \v, \0 and \' are not escapes and keep their backslash. A backslash before a line end keeps the
// line end, and a lone CR inside a string becomes CR LF. An unterminated string is reported on the
// line where it starts, so "\n\"a\nb" gives @2. Single quotes make an identifier, even from a
// keyword or a name with a space.
INSTANTIATE_TEST_SUITE_P(Strings, Lexing, testing::Values(
    LexCase{R"("a\nb\r\t\f\b\\\"")", "s<a\nb\r\t\f\b\\\"> $", ""},
    LexCase{R"("\v\0\'")", "s<\\v\\0\\'> $", ""},
    LexCase{"\"a\\\nb\"", "s<a\nb> $", ""},
    LexCase{"\"a\\\r\nb\"", "s<a\r\nb> $", ""},
    LexCase{"\"a\rb\" \"c\r\nd\"", "s<a\r\nb> s<c\r\nd> $", ""},
    LexCase{"\"abc", "s<abc> $", "XCE1011@1 "},
    LexCase{"\n\"a\nb", "s<a\nb> $", "XCE1011@2 "},
    LexCase{"'if' 'a b'", "id:if id:a b $", ""},
    LexCase{"'abc", "id:abc $", "XCE1011@1 "}));

// After '%', bracket delimiters pair up and nest, as in "%(a(b)c)", while other punctuation closes
// on the same character. A leading f or t chooses the Format or Text kind. A letter used as the
// delimiter gives XCE1017. '%' starts a literal only where an operand is expected, so after a
// name, ')' or ']' it is the modulo operator.
INSTANTIATE_TEST_SUITE_P(Percent, Lexing, testing::Values(
    LexCase{"%!te\"xt!,%(a(b)c),%[ai[u]eo],%{x},%<y>", "s<te\"xt> , s<a(b)c> , s<ai[u]eo> , s<x> , s<y> $", ""},
    LexCase{"%f!%d!,%t(key),%f[x]", "F<%d> , t<key> , F<x> $", ""},
    LexCase{"%?a?,%&a&,%#a#,%|a|,%:a:,%^a^,%+a+,%-a-,%*a*,%/a/,%@a@,%$a$,%.a.,%=a=,%~a~,%`a`,%;a;",
            "s<a> , s<a> , s<a> , s<a> , s<a> , s<a> , s<a> , s<a> , s<a> , s<a> , s<a> , s<a> , s<a> , "
            "s<a> , s<a> , s<a> , s<a> $", ""},
    LexCase{"%'a\\nb'", "s<a\nb> $", ""},
    LexCase{"%aXa", "s<X> $", "XCE1017@1 "},
    LexCase{"% x ", "s<x> $", "XCE1017@1 "},
    LexCase{"%(abc", "s<abc> $", "XCE1011@1 "},
    LexCase{"x % y x%y (1)%2 a[0] %3", "id:x % id:y id:x % id:y ( i1 ) % i2 id:a [ i0 ] % i3 $", ""},
    LexCase{"= %!a!", "= s<a> $", ""}));

// The longest spelling wins, so ">>>=" is one token. "!is" and "!in" are single tokens only when
// no identifier character follows. Keywords after ".", ".?", "::" or "::?" become identifiers. "_"
// is a token of its own, while "@", "$", "\" and "`" are unknown. "<." is not a token and gives
// XCE1001.
INSTANTIATE_TEST_SUITE_P(Operators, Lexing, testing::Values(
    LexCase{">>>= <..< >>> <<= <.. === !== ... ..< ::?",
            ">>>= <..< >>> <<= <.. === !== ... ..< ::? $", ""},
    LexCase{"++ += -- -= ~= *= /= ^= &= && |= || >> >= << <= == != .. .? ::",
            "++ += -- -= ~= *= /= ^= &= && |= || >> >= << <= == != .. .? :: $", ""},
    LexCase{"a %= 2", "id:a %= i2 $", ""},
    LexCase{"a>>=b", "id:a >>= id:b $", ""},
    LexCase{"!is !in !isx !in_ !is(", "!is !in ! id:isx ! id:in_ !is ( $", ""},
    LexCase{"a <.b", "id:a < . id:b $", "XCE1001@1 "},
    LexCase{"# _ @ $ \\ `", "# _ ? ? ? ? $", ""},
    LexCase{"100.class a.?if C::while C::?for", "i100 . id:class id:a .? id:if id:C :: id:while id:C ::? id:for $", ""},
    LexCase{"if for else fun method do while continue break fiber yield return once",
            "if for else fun method do while continue break fiber yield return once $", ""},
    LexCase{"null undefined false true xtal try catch finally throw class callee this dofun",
            "null undefined false true xtal try catch finally throw class callee this dofun $", ""},
    LexCase{"is in assert nobreak switch case default singleton public protected private current_context",
            "is in assert nobreak switch case default singleton public protected private id:current_context $", ""}));

INSTANTIATE_TEST_SUITE_P(Comments, Lexing, testing::Values(
    LexCase{"a // c\nb /* x\ny */ c #! z\nd", "id:a id:b id:c id:d $", ""},
    LexCase{"a /* open", "id:a $", "XCE1021@1 "},
    LexCase{"a\0b", "id:a $", ""},
    LexCase{"\xEF\xBB\xBFx", "id:x $", ""}));

// A lead byte followed by 0x5C stays one character in strings, percent literals, quoted
// identifiers and bare identifiers. 0xB1 is a one-byte character that cannot appear in an
// identifier, so on its own it lexes as "?".
INSTANTIATE_TEST_SUITE_P(ShiftJis, Lexing, testing::Values(
    // 表 = 95 5C, ソ = 83 5C, 能 = 94 5C: the 5C trail is not an escape.
    LexCase{"\"\x95\x5C\"", "s<\x95\x5C> $", ""},
    LexCase{"\"\x83\x5C\\n\x94\x5C\"", "s<\x83\x5C\n\x94\x5C> $", ""},
    LexCase{"%!\x95\x5C!", "s<\x95\x5C> $", ""},
    LexCase{"'\x95\x5C'", "id:\x95\x5C $", ""},
    // identifiers: 変数 (95 CF 90 94), 表1, a表_b
    LexCase{"\x95\xCF\x90\x94: \x95\x5C" "1 a\x95\x5C_b", "id:\x95\xCF\x90\x94 : id:\x95\x5C" "1 id:a\x95\x5C_b $", ""},
    // half-width kana are single-byte characters, not identifier letters
    LexCase{"\xB1", "? $", ""},
    LexCase{"\"\xB1\\n\"", "s<\xB1\n> $", ""}));

// The tokens are a, +, b, *, c and End, so index 1 is '+' and index 3 is '*'.
TEST(Lexer, RemembersSpacingAroundTokens) {
  AstTree tree;
  std::vector<Token> t = tokenize("a +b* c", tree);
  ASSERT_EQ(t.size(), 6u);
  EXPECT_TRUE(t[1].space_before);   // +
  EXPECT_FALSE(t[1].space_after);
  EXPECT_FALSE(t[3].space_before);  // *
  EXPECT_TRUE(t[3].space_after);
  AstTree tree2;
  std::vector<Token> u = tokenize("a/**/+/*x*/b", tree2);
  EXPECT_TRUE(u[1].space_before);   // a comment counts as space before
  EXPECT_FALSE(u[1].space_after);   // but not after
}

TEST(Lexer, CountsLinesForEveryLineEnd) {
  AstTree tree;
  std::vector<Token> t = tokenize("a\nb\r\nc\rd /* \n */ e \"\n\" f", tree);
  std::vector<int> lines;
  for (const Token& k : t) lines.push_back(k.line);
  EXPECT_EQ(lines, (std::vector<int>{1, 2, 3, 4, 5, 5, 6, 6}));
  EXPECT_EQ(tree.end_line, 6);
}

}  // namespace
}  // namespace xtal::front
