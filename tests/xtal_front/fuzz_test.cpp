// Bounded random-input run of the lexer and parser: no crash, hang or leak
// (the test binary runs under ASan/UBSan), errors bounded and on real lines.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "xtal/front/ast_print.h"
#include "xtal/front/parser.h"

namespace xtal::front {
namespace {

// Keywords, identifiers, whole and broken literals, every operator spelling, comment openers, a
// lone "\0" and lone high bytes. Joining them at random gives token streams that are sometimes
// valid and often broken in ways random bytes rarely reach.
const char* const kPieces[] = {
    "if", "for", "else", "fun", "method", "while", "continue", "break", "fiber", "yield", "return",
    "once", "null", "undefined", "true", "false", "try", "catch", "finally", "throw", "class",
    "callee", "this", "dofun", "is", "in", "assert", "nobreak", "switch", "case", "default",
    "singleton", "public", "protected", "private", "x", "y", "lib", "_a", "Foo", "0", "12", "0x1F",
    "1.5", ".5", "1e", "2f", "\"s\"", "\"\\", "%(a)", "%f!a!", "%t<", "'q'", "(", ")", "[", "]", "{",
    "}", "|", "||", ";", ",", ":", "::", "::?", ".", ".?", "..", "..<", "<..", "<..<", "...", "#",
    "+", "-", "*", "/", "%", "~", "^", "&", "&&", "<<", ">>", ">>>", "=", "==", "!=", "===", "!is",
    "!in", "<", ">", "<=", ">=", "?", "!", "++", "--", "+=", ">>>=", "~=", " ", "\n", "/*", "*/",
    "//", "#!", "\x95\x5C", "\x81", "\xB1", "\0", "@",
};

// Seed programs using classes, labels, switch, try, fibers and the member access forms.
// MutatedPrograms checks that each seed parses cleanly, so its edits start from valid syntax.
const char* const kCorpus[] = {
    "x: 1 + 2*3; a, b = b, a; fun f(a, b: 2, ...r){ return a..b, r; }",
    "class C(A, B){ + _n: 0; initialize(_n){} m#Int(v) v + _n; - s: 1; singleton S{} }",
    "outer: for(i: 0; i < 3; ++i){ [1, 2]{ |x| if(x == 1){ continue outer; } } } nobreak 1.p;",
    "switch(v: f()){ case(1, \"a\"){ g(); } default{ h(); } } try{ throw e; } catch(e){ } finally{ }",
    "e: fiber{ for(n: 0; ; n += 2){ yield n; } }; r: [1][5] catch(e) e.message; assert a == b, \"m\";",
    "x: o.?m(1, k: 2).(n)#K::?z[0][][:]; y: once(1)+2; z: |a| a*2; w: dofun{ return %t!t!; };",
};

// These invariants must hold for any input: no more than kMaxDiagnostics errors, each on a line
// from 1 to end_line, each code seven characters long like "XCE1001". Parsing the same text a
// second time must print the same tree and give the same number of errors.
void check(std::string_view src) {
  auto tree = parse(src);
  ASSERT_LE(tree->errors.size(), kMaxDiagnostics);
  for (const Diagnostic& d : tree->errors) {
    ASSERT_GE(d.line, 1);
    ASSERT_LE(d.line, tree->end_line);
    ASSERT_EQ(d.code.size(), 7u);
  }
  std::string printed = print_tree(*tree);
  auto again = parse(src);
  ASSERT_EQ(print_tree(*again), printed);  // deterministic
  ASSERT_EQ(again->errors.size(), tree->errors.size());
}

TEST(FrontFuzz, RandomBytes) {
  std::mt19937 rng(12345);
  for (int i = 0; i < 1500; ++i) {
    // Lengths run from 0 to 199, so the empty input is included, and bytes cover all 256 values,
    // NUL included.
    std::string s(rng() % 200, '\0');
    for (char& c : s) c = char(rng() % 256);
    ASSERT_NO_FATAL_FAILURE(check(s)) << i;
  }
}

TEST(FrontFuzz, RandomTokenSequences) {
  std::mt19937 rng(777);
  const size_t n = sizeof(kPieces) / sizeof(kPieces[0]);
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    int len = int(rng() % 60);
    for (int k = 0; k < len; ++k) {
      const char* p = kPieces[rng() % n];
      // Only the "\0" piece starts with NUL; strlen would give it length 0, so exactly one byte is
      // appended for it.
      s.append(p, *p == '\0' ? 1 : std::char_traits<char>::length(p));
      if (rng() % 3 == 0) s += ' ';
    }
    ASSERT_NO_FATAL_FAILURE(check(s)) << s;
  }
}

// Fixed seeds here and in the other tests make every run feed the same inputs.
TEST(FrontFuzz, MutatedPrograms) {
  for (const char* program : kCorpus) {
    auto tree = parse(program);
    EXPECT_TRUE(tree->ok()) << program;  // the seeds themselves are valid
  }
  std::mt19937 rng(4242);
  for (int i = 0; i < 3000; ++i) {
    std::string s = kCorpus[rng() % (sizeof(kCorpus) / sizeof(kCorpus[0]))];
    // One to four edits, each one of: overwrite a byte, erase up to five bytes, insert a piece, or
    // cut the text at the chosen position. Editing stops early once the string is empty, since
    // rng() % s.size() needs a non-empty string.
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
      size_t at = rng() % s.size();
      switch (rng() % 4) {
        case 0: s[at] = char(rng() % 256); break;
        case 1: s.erase(at, 1 + rng() % 5); break;
        case 2: s.insert(at, kPieces[rng() % (sizeof(kPieces) / sizeof(kPieces[0]))]); break;
        default: s.resize(at); break;
      }
    }
    ASSERT_NO_FATAL_FAILURE(check(s)) << s;
  }
}

}  // namespace
}  // namespace xtal::front
