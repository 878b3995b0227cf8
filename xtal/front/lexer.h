// Tokenizer: Shift-JIS source bytes to a token array.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "xtal/front/ast.h"

namespace xtal::front {

// ORDER TOK: keywords first, in the order of kKeywords in lexer.cpp.
enum class Tok : uint8_t {
  End,
  // keywords
  KwIf, KwFor, KwElse, KwFun, KwMethod, KwDo, KwWhile, KwContinue, KwBreak,
  KwFiber, KwYield, KwReturn, KwOnce, KwNull, KwUndefined, KwFalse, KwTrue,
  KwXtal, KwTry, KwCatch, KwFinally, KwThrow, KwClass, KwCallee, KwThis,
  KwDofun, KwIs, KwIn, KwAssert, KwNobreak, KwSwitch, KwCase, KwDefault,
  KwSingleton, KwPublic, KwProtected, KwPrivate,
  // literals and names
  Int, Float, String, Ident,
  // multi-character operators
  UshrAssign,    // >>>=
  RangeOpen,     // <..<
  Ushr,          // >>>
  ShlAssign,     // <<=
  ShrAssign,     // >>= (accepted as an extension)
  RangeLeftOpen, // <..
  Same,          // ===
  NotSame,       // !==
  NotIs,         // !is
  NotIn,         // !in
  Ellipsis,      // ...
  RangeRightOpen,// ..<
  StaticQ,       // ::?
  Inc, AddAssign, Dec, SubAssign, CatAssign, MulAssign, DivAssign,
  XorAssign, ModAssign, AndAssign, OrAssign, AndAnd, OrOr, Shr, Ge, Shl,
  Le, Eq, Ne, Range /* .. */, DotQ /* .? */, Static /* :: */,
  // single characters
  Plus, Minus, Tilde, Star, Slash, Percent, Caret, Amp, Pipe, Lt, Gt,
  Assign, Bang, Dot, Colon, Hash, LBracket, RBracket, LParen, RParen,
  LBrace, RBrace, Semicolon, Comma, Question, Underscore,
  Other,  // any other byte: rejected by the grammar
};

inline bool is_keyword(Tok t) { return t >= Tok::KwIf && t <= Tok::KwPrivate; }

struct Token {
  Tok kind = Tok::End;
  bool space_before = false;  // whitespace or a comment right before
  bool space_after = false;   // a whitespace character right after
  StringKind string_kind = StringKind::Plain;  // for String
  int32_t line = 1;
  uint32_t begin = 0, end = 0;  // byte range in the source
  union {
    int32_t int_value;
    float float_value;
  };
  std::string_view bytes;  // String: contents after escapes
  Name name;               // Ident (also keywords used as member names)
  Token() : int_value(0) {}
};

// Source spelling of a token kind ("while", "+=", ...); "" for literals.
std::string_view token_text(Tok t);

// Produces tokens one at a time, so a unit never holds a token array.
// Lexical errors go to tree.errors as they are met; strings and names go
// to the tree's arena. A NUL byte ends the input.
class Lexer {
public:
  Lexer(std::string_view source, AstTree& tree);
  // The next token; End again and again once the input is exhausted.
  Token next();

private:
  void lex_one(Token& t);
  bool skip_space_and_comments();
  void lex_number(Token& t);
  uint32_t read_digits(int base, int32_t line);
  void check_digit_tail(int base, int32_t line);
  std::string_view lex_quoted(uint8_t close, uint8_t open, int32_t start_line);
  void lex_percent(Token& t);
  void newline_at(size_t& i);
  bool lex_operator(Token& t);

  uint8_t at(size_t i) const { return i < src_.size() ? uint8_t(src_[i]) : 0; }
  bool more(size_t i) const { return i < src_.size(); }
  bool is_wide(size_t i) const;
  bool ident_start(size_t i) const;
  bool ident_part(size_t i) const;

  std::string_view src_;
  AstTree& tree_;
  size_t p_ = 0;
  int32_t line_ = 1;
  Tok last_ = Tok::End;  // previous token: decides '%' and keywords as member names
  bool space_ = true;
  std::string buf_;      // scratch for literals with escapes
};

// The whole token list (ending with one End token), for tests and tools.
// Lexical errors: XCE1010, XCE1011, XCE1014, XCE1015, XCE1017, XCE1021,
// and XCE1001 for `<.`.
std::vector<Token> tokenize(std::string_view source, AstTree& tree);

}  // namespace xtal::front
