/*
 * Splits source text into tokens for the front end, one token per call to Lexer::next, with byte
 * offsets, line numbers and whether whitespace sits on either side. Input ends at the first NUL
 * byte, and two-byte characters (lead and trail bytes checked through sjis) are accepted in names
 * and are stepped over as whole units. Names are interned in the AstTree, and literal bodies are
 * copied into its arena, so tokens point at storage owned by the tree. Errors go to the tree as
 * codes with a line number, and lexing always carries on after one. The previously lexed kind is
 * kept between calls, because whether '%' starts a string and whether a word can be a keyword both
 * depend on it.
 */
#include "xtal/front/lexer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xtal/front/sjis.h"

namespace xtal::front {

namespace {

// ORDER TOK
constexpr std::string_view kKeywords[] = {
    "if", "for", "else", "fun", "method", "do", "while", "continue", "break",
    "fiber", "yield", "return", "once", "null", "undefined", "false", "true",
    "xtal", "try", "catch", "finally", "throw", "class", "callee", "this",
    "dofun", "is", "in", "assert", "nobreak", "switch", "case", "default",
    "singleton", "public", "protected", "private",
};
// keyword_of turns the table index into Tok(KwIf + index), so the table must list keywords in the
// same order as the keyword tokens, beginning at KwIf.
constexpr size_t kKeywordCount = sizeof(kKeywords) / sizeof(kKeywords[0]);
static_assert(kKeywordCount == 37);

// Maps a token kind back to its spelling; token_text scans this table for the first entry with a
// matching kind, while lex_operator does its own matching.
struct OpSpelling {
  std::string_view text;
  Tok tok;
};

// Longest first, so the first match is the longest one.
constexpr OpSpelling kOps[] = {
    {">>>=", Tok::UshrAssign}, {"<..<", Tok::RangeOpen},
    {">>>", Tok::Ushr}, {"<<=", Tok::ShlAssign}, {">>=", Tok::ShrAssign},
    {"<..", Tok::RangeLeftOpen}, {"===", Tok::Same}, {"!==", Tok::NotSame},
    {"...", Tok::Ellipsis}, {"..<", Tok::RangeRightOpen}, {"::?", Tok::StaticQ},
    {"++", Tok::Inc}, {"+=", Tok::AddAssign}, {"--", Tok::Dec}, {"-=", Tok::SubAssign},
    {"~=", Tok::CatAssign}, {"*=", Tok::MulAssign}, {"/=", Tok::DivAssign},
    {"^=", Tok::XorAssign}, {"%=", Tok::ModAssign}, {"&=", Tok::AndAssign},
    {"|=", Tok::OrAssign}, {"&&", Tok::AndAnd}, {"||", Tok::OrOr}, {">>", Tok::Shr},
    {">=", Tok::Ge}, {"<<", Tok::Shl}, {"<=", Tok::Le}, {"==", Tok::Eq}, {"!=", Tok::Ne},
    {"..", Tok::Range}, {".?", Tok::DotQ}, {"::", Tok::Static},
    {"+", Tok::Plus}, {"-", Tok::Minus}, {"~", Tok::Tilde}, {"*", Tok::Star},
    {"/", Tok::Slash}, {"%", Tok::Percent}, {"^", Tok::Caret}, {"&", Tok::Amp},
    {"|", Tok::Pipe}, {"<", Tok::Lt}, {">", Tok::Gt}, {"=", Tok::Assign},
    {"!", Tok::Bang}, {".", Tok::Dot}, {":", Tok::Colon}, {"#", Tok::Hash},
    {"[", Tok::LBracket}, {"]", Tok::RBracket}, {"(", Tok::LParen}, {")", Tok::RParen},
    {"{", Tok::LBrace}, {"}", Tok::RBrace}, {";", Tok::Semicolon}, {",", Tok::Comma},
    {"?", Tok::Question}, {"_", Tok::Underscore},
};

// ASCII letters only; bytes of 0x80 and above count as name characters only as part of a two-byte
// character, through is_wide.
inline bool is_alpha(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool after_member_dot(Tok t) {
  return t == Tok::Dot || t == Tok::DotQ || t == Tok::Static || t == Tok::StaticQ;
}

// An operand can end with prev, so '%' after it is the modulo operator.
bool ends_operand(Tok prev) {
  switch (prev) {
    case Tok::Int: case Tok::Float: case Tok::String: case Tok::Ident:
    case Tok::KwNull: case Tok::KwUndefined: case Tok::KwTrue: case Tok::KwFalse:
    case Tok::KwThis: case Tok::KwCallee: case Tok::RParen: case Tok::RBracket:
      return true;
    default:
      return false;
  }
}

// Returns 99 for any byte that is neither a digit nor a letter, which is at least every base used,
// so such bytes always end a digit run.
int digit_value(uint8_t c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Keyword of a word, or Tok::Ident. Words are bucketed by first letter.
Tok keyword_of(std::string_view w) {
  // The length range 2 to 9 and the lowercase first letter match every entry of kKeywords ("if"
  // through "singleton"), so other words skip the scan.
  if (w.size() < 2 || w.size() > 9 || w[0] < 'a' || w[0] > 'z') return Tok::Ident;
  for (size_t k = 0; k < kKeywordCount; ++k)
    if (kKeywords[k][0] == w[0] && kKeywords[k] == w) return Tok(size_t(Tok::KwIf) + k);
  return Tok::Ident;
}

}  // namespace

// Keywords come from kKeywords and operators from kOps; NotIs and NotIn are handled separately
// below, and any other kind, such as Ident or End, gives an empty view.
std::string_view token_text(Tok t) {
  if (is_keyword(t)) return kKeywords[size_t(t) - size_t(Tok::KwIf)];
  for (const OpSpelling& op : kOps)
    if (op.tok == t) return op.text;
  switch (t) {
    case Tok::NotIs: return "!is";
    case Tok::NotIn: return "!in";
    default: return "";
  }
}

}  // namespace xtal::front

namespace xtal::front {

// Truncating here means every later bounds check against src_ also treats the NUL as the end of
// input.
Lexer::Lexer(std::string_view src, AstTree& tree) : tree_(tree) {
  // A NUL byte ends the input.
  size_t n = src.find('\0');
  src_ = n == std::string_view::npos ? src : src.substr(0, n);
}

// Needs both bytes inside the input and a valid lead/trail pair; a lone lead byte at the end is
// treated as a single byte.
bool Lexer::is_wide(size_t i) const {
  return i + 1 < src_.size() && sjis::is_lead(at(i)) && sjis::is_trail(at(i + 1));
}
bool Lexer::ident_start(size_t i) const { return more(i) && (is_alpha(at(i)) || is_wide(i)); }
bool Lexer::ident_part(size_t i) const {
  return more(i) && (is_alpha(at(i)) || is_digit(at(i)) || at(i) == '_' || is_wide(i));
}

// space_ collects skipped whitespace or comments, so space_before is set even when a comment, not
// a blank, separates the tokens.
Token Lexer::next() {
  space_ |= skip_space_and_comments();
  Token t;
  t.space_before = space_;
  t.line = line_;
  t.begin = uint32_t(p_);
  if (p_ >= src_.size()) {
    t.kind = Tok::End;
    t.end = t.begin;
    // The End token takes the current line, and end_line records it on the tree; an End token has
    // zero length.
    tree_.end_line = line_;
    return t;
  }
  lex_one(t);
  t.end = uint32_t(p_);
  // Only a raw whitespace byte counts here; a comment right after a token does not set
  // space_after.
  t.space_after = p_ < src_.size() && is_space(uint8_t(src_[p_]));
  // lex_one reads last_ on the following call to decide whether '%' starts a string and whether a
  // word after a member operator is a keyword.
  last_ = t.kind;
  space_ = false;
  return t;
}

// Advances past one line end and counts one line, so CR LF is not counted twice; for example
// "a\r\nb" puts b on the next line, not two lines down.
void Lexer::newline_at(size_t& i) {
  // CR LF, LF or CR: one line end.
  if (at(i) == '\r' && at(i + 1) == '\n') ++i;
  ++i;
  ++line_;
}

bool Lexer::skip_space_and_comments() {
  bool any = false;
  while (more(p_)) {
    uint8_t c = at(p_);
    if (c == '\r' || c == '\n') {
      newline_at(p_);
    } else if (c == ' ' || c == '\t') {
      ++p_;
    } else if (c == 0xEF && at(p_ + 1) == 0xBB && at(p_ + 2) == 0xBF) {
      p_ += 3;  // a UTF-8 byte order mark is skipped
    } else if ((c == '/' && at(p_ + 1) == '/') || (c == '#' && at(p_ + 1) == '!')) {
      while (more(p_) && at(p_) != '\r' && at(p_) != '\n') ++p_;
    } else if (c == '/' && at(p_ + 1) == '*') {
      // Block comments do not nest, and an unterminated one is reported against the line it
      // started on and then ends the input.
      int32_t start = line_;
      p_ += 2;
      for (;;) {
        if (!more(p_)) {
          tree_.error(start, "XCE1021");
          break;
        }
        if (at(p_) == '*' && at(p_ + 1) == '/') {
          p_ += 2;
          break;
        }
        // Line ends inside the comment still go through newline_at so later line numbers stay
        // right; other characters are stepped by whole character size.
        if (at(p_) == '\r' || at(p_) == '\n') newline_at(p_);
        else p_ += sjis::char_size(src_.data() + p_, src_.data() + src_.size());
      }
    } else {
      break;
    }
    any = true;
  }
  return any;
}

void Lexer::lex_one(Token& t) {
  uint8_t c = at(p_);
  // A name starts with a letter or a two-byte character, never with '_' or a digit; '_' on its own
  // becomes the Underscore token.
  if (ident_start(p_)) {
    size_t b = p_;
    while (ident_part(p_)) p_ += is_wide(p_) ? 2 : 1;
    std::string_view word = src_.substr(b, p_ - b);
    // Any keyword is a member name right after . .? :: ::?
    t.kind = after_member_dot(last_) ? Tok::Ident : keyword_of(word);
    if (t.kind == Tok::Ident) t.name = tree_.intern(word);
    return;
  }
  // A '.' begins a number only when a digit follows, so ".5" is a Float, while "1..5" stays Int,
  // Range, Int, since the integer loop stops at the first '.'.
  if (is_digit(c) || (c == '.' && is_digit(at(p_ + 1)))) {
    lex_number(t);
    return;
  }
  if (c == '"') {
    ++p_;
    t.kind = Tok::String;
    t.bytes = lex_quoted('"', 0, t.line);
    return;
  }
  // A single-quoted body becomes an identifier, not a string, which allows names that are not
  // plain words; escapes are processed the same way as in strings.
  if (c == '\'') {
    ++p_;
    t.kind = Tok::Ident;
    t.name = tree_.intern(lex_quoted('\'', 0, t.line));
    return;
  }
  // After an operand, as in "a % b", '%' is the modulo operator; after an operator or at the
  // start, as in "x = %(abc)", it opens a percent string.
  if (c == '%' && !ends_operand(last_)) {
    lex_percent(t);
    return;
  }
  if (lex_operator(t)) return;
  // A byte that fits nothing becomes Tok::Other, spanning a whole two-byte character where there
  // is one, so lexing never stalls.
  t.kind = Tok::Other;
  p_ += sjis::char_size(src_.data() + p_, src_.data() + src_.size());
}

// Longest match over the operator spellings, by first character.
bool Lexer::lex_operator(Token& t) {
  // Reads four bytes ahead so the longest spelling wins; for example ">>>=" is taken before ">>>",
  // ">>" or ">".
  uint8_t c = at(p_), c1 = at(p_ + 1), c2 = at(p_ + 2), c3 = at(p_ + 3);
  auto take = [&](Tok k, size_t n) {
    t.kind = k;
    p_ += n;
    return true;
  };
  switch (c) {
    case '>':
      if (c1 == '>' && c2 == '>') return c3 == '=' ? take(Tok::UshrAssign, 4) : take(Tok::Ushr, 3);
      if (c1 == '>') return c2 == '=' ? take(Tok::ShrAssign, 3) : take(Tok::Shr, 2);
      if (c1 == '=') return take(Tok::Ge, 2);
      return take(Tok::Gt, 1);
    case '<':
      if (c1 == '.' && c2 == '.') return c3 == '<' ? take(Tok::RangeOpen, 4) : take(Tok::RangeLeftOpen, 3);
      if (c1 == '.') {
        // The error is reported, but only '<' is consumed and lexing goes on, so the '.' is lexed
        // afresh on the next call.
        tree_.error(line_, "XCE1001");  // `<.` must be `<..`
        return take(Tok::Lt, 1);
      }
      if (c1 == '<') return c2 == '=' ? take(Tok::ShlAssign, 3) : take(Tok::Shl, 2);
      if (c1 == '=') return take(Tok::Le, 2);
      return take(Tok::Lt, 1);
    case '=':
      if (c1 == '=') return c2 == '=' ? take(Tok::Same, 3) : take(Tok::Eq, 2);
      return take(Tok::Assign, 1);
    case '!':
      if (c1 == '=') return c2 == '=' ? take(Tok::NotSame, 3) : take(Tok::Ne, 2);
      // "!is" and "!in" need a word boundary after them, so "!isx" lexes as Bang followed by the
      // identifier "isx".
      if (c1 == 'i' && (c2 == 's' || c2 == 'n') && !ident_part(p_ + 3))
        return take(c2 == 's' ? Tok::NotIs : Tok::NotIn, 3);
      return take(Tok::Bang, 1);
    case '.':
      if (c1 == '.' && c2 == '.') return take(Tok::Ellipsis, 3);
      if (c1 == '.' && c2 == '<') return take(Tok::RangeRightOpen, 3);
      if (c1 == '.') return take(Tok::Range, 2);
      if (c1 == '?') return take(Tok::DotQ, 2);
      return take(Tok::Dot, 1);
    case ':':
      if (c1 == ':') return c2 == '?' ? take(Tok::StaticQ, 3) : take(Tok::Static, 2);
      return take(Tok::Colon, 1);
    case '+':
      if (c1 == '+') return take(Tok::Inc, 2);
      if (c1 == '=') return take(Tok::AddAssign, 2);
      return take(Tok::Plus, 1);
    case '-':
      if (c1 == '-') return take(Tok::Dec, 2);
      if (c1 == '=') return take(Tok::SubAssign, 2);
      return take(Tok::Minus, 1);
    case '&':
      if (c1 == '&') return take(Tok::AndAnd, 2);
      if (c1 == '=') return take(Tok::AndAssign, 2);
      return take(Tok::Amp, 1);
    case '|':
      if (c1 == '|') return take(Tok::OrOr, 2);
      if (c1 == '=') return take(Tok::OrAssign, 2);
      return take(Tok::Pipe, 1);
    case '~': return c1 == '=' ? take(Tok::CatAssign, 2) : take(Tok::Tilde, 1);
    case '*': return c1 == '=' ? take(Tok::MulAssign, 2) : take(Tok::Star, 1);
    case '/': return c1 == '=' ? take(Tok::DivAssign, 2) : take(Tok::Slash, 1);
    case '^': return c1 == '=' ? take(Tok::XorAssign, 2) : take(Tok::Caret, 1);
    case '%': return c1 == '=' ? take(Tok::ModAssign, 2) : take(Tok::Percent, 1);
    case '#': return take(Tok::Hash, 1);
    case '[': return take(Tok::LBracket, 1);
    case ']': return take(Tok::RBracket, 1);
    case '(': return take(Tok::LParen, 1);
    case ')': return take(Tok::RParen, 1);
    case '{': return take(Tok::LBrace, 1);
    case '}': return take(Tok::RBrace, 1);
    case ';': return take(Tok::Semicolon, 1);
    case ',': return take(Tok::Comma, 1);
    case '?': return take(Tok::Question, 1);
    case '_': return take(Tok::Underscore, 1);
    default: return false;
  }
}

// Prefixes 0x/0X, 0o and 0b/0B select base 16, 8 or 2 and always give an Int; everything else is
// read as decimal, possibly becoming a Float.
void Lexer::lex_number(Token& t) {
  int base = 10;
  if (at(p_) == '0' && (at(p_ + 1) == 'x' || at(p_ + 1) == 'X')) base = 16;
  else if (at(p_) == '0' && at(p_ + 1) == 'o') base = 8;
  else if (at(p_) == '0' && (at(p_ + 1) == 'b' || at(p_ + 1) == 'B')) base = 2;
  if (base != 10) {
    p_ += 2;
    t.kind = Tok::Int;
    t.int_value = int32_t(read_digits(base, t.line));
    return;
  }
  // Decimal: integer part, then maybe a fraction, exponent, 'f' suffix.
  uint32_t v = 0;
  size_t start = p_;
  while (is_digit(at(p_)) || at(p_) == '_') {
    // Underscores are skipped as digit separators, so "1_000" gives 1000; an overflowing literal
    // keeps its low 32 bits, so 4294967297 gives 1.
    if (at(p_) != '_') v = v * 10u + uint32_t(at(p_) - '0');  // wraps like a 32-bit Int
    ++p_;
  }
  size_t mantissa_end = p_, exp_begin = p_, exp_end = p_;
  bool is_float = false;
  // A fraction needs a digit right after '.', so in "1.foo" the 1 stays an Int followed by Dot,
  // and a float written as "1." is not accepted.
  if (at(p_) == '.' && is_digit(at(p_ + 1))) {
    is_float = true;
    ++p_;
    while (is_digit(at(p_)) || at(p_) == '_') ++p_;
    mantissa_end = p_;
    // An exponent is read only after a fraction; "1e5" takes the Int path, and check_digit_tail
    // then reports it.
    if (at(p_) == 'e' || at(p_) == 'E') {
      exp_begin = p_++;
      if (at(p_) == '+' || at(p_) == '-') ++p_;
      // With no exponent digits, as in "1.5e+", the error is raised and exp_begin is set equal to
      // exp_end, so the exponent is dropped and the value is 1.5.
      if (!is_digit(at(p_))) {
        tree_.error(t.line, "XCE1014");
        exp_begin = p_;
      } else {
        while (is_digit(at(p_))) ++p_;
      }
      exp_end = p_;
    }
  }
  // An 'f' suffix alone makes a Float too, so "2f" gives 2.0 and "1.5f" gives 1.5.
  if (at(p_) == 'f' || at(p_) == 'F') {
    is_float = true;
    ++p_;
  }
  if (is_float) {
    // Prepending "0" keeps strtof's input well formed for ".5", which becomes "0.5", and does not
    // change other values, since "012.5" still reads as 12.5.
    std::string text = "0";  // covers ".5"
    for (size_t i = start; i < mantissa_end; ++i)
      if (src_[i] != '_') text.push_back(src_[i]);
    if (exp_begin < exp_end) text.append(src_.data() + exp_begin, exp_end - exp_begin);
    t.kind = Tok::Float;
    t.float_value = std::strtof(text.c_str(), nullptr);
    // Name characters right after a float are one error, and the whole run is swallowed so it does
    // not come back as an identifier.
    if (ident_part(p_)) {
      tree_.error(t.line, "XCE1010");
      while (ident_part(p_)) p_ += is_wide(p_) ? 2 : 1;
    }
    return;
  }
  t.kind = Tok::Int;
  t.int_value = int32_t(v);
  check_digit_tail(10, t.line);
}

// Digits of base 16/8/2 after the prefix; wraps like a 32-bit Int.
uint32_t Lexer::read_digits(int base, int32_t line) {
  // A base prefix followed by no digits yields 0, for example "0x" alone.
  uint32_t v = 0;
  for (;;) {
    uint8_t c = at(p_);
    if (c == '_') {
      ++p_;
      continue;
    }
    if (!is_digit(c) && !is_alpha(c)) break;
    // Letters at or beyond the base stop the loop; the first of them is left for check_digit_tail
    // to judge.
    if (digit_value(c) >= base) break;
    v = v * uint32_t(base) + uint32_t(digit_value(c));
    ++p_;
  }
  check_digit_tail(base, line);
  return v;
}

// The first letter/digit not valid in the base is swallowed; anything that
// could continue a name after it is an error (12ab, 1e5, 0x1gg).
void Lexer::check_digit_tail(int base, int32_t line) {
  uint8_t c = at(p_);
  // Trace for "12ab": v is 12, 'a' is swallowed, 'b' still continues a name, so error XCE1015 is
  // reported with n=10 and "b" is skipped. For "0x1gg" the same happens with n=16.
  if (!(is_digit(c) || is_alpha(c))) return;
  ++p_;
  // When only one invalid character follows, as in "12a", it is consumed without an error, and no
  // stray identifier is produced.
  if (ident_part(p_)) {
    tree_.error(line, "XCE1015", {{"n", std::to_string(base)}});
    while (ident_part(p_)) p_ += is_wide(p_) ? 2 : 1;
  }
}

// Body of a quoted literal up to `close` (or a bracket pair when `open`
// is set, counting nesting). Escapes apply; the trail byte of a two-byte
// character is never an escape.
std::string_view Lexer::lex_quoted(uint8_t close, uint8_t open, int32_t start_line) {
  // Fast path: no escape, line break or nesting before the close.
  for (size_t i = p_; i < src_.size(); ++i) {
    // The scan starts at p_ without moving it, so if it gives up, the slow path below reads the
    // same body again from its start.
    uint8_t c = at(i);
    if (c == close) {
      std::string_view body = src_.substr(p_, i - p_);
      p_ = i + 1;
      return tree_.arena.copy(body);
    }
    // Any of these needs rewriting or nesting, so the raw slice can no longer be returned as it
    // is.
    if (c == '\\' || c == '\r' || c == '\n' || (open != 0 && c == open)) break;
    // Skipping the trail byte keeps a trail that equals the closing byte or a backslash from being
    // taken for one.
    if (is_wide(i)) ++i;
  }
  // buf_ is a scratch buffer reused on every call; the result is copied into the arena, so the
  // returned view does not depend on buf_.
  buf_.clear();
  int depth = 0;
  for (;;) {
    if (!more(p_)) {
      tree_.error(start_line, "XCE1011");
      break;
    }
    uint8_t c = at(p_);
    if (is_wide(p_)) {
      buf_.append(src_.data() + p_, 2);
      p_ += 2;
      continue;
    }
    // Inside a bracketed percent string, inner pairs are kept as text: "%(a(b)c)" gives "a(b)c",
    // since the inner ')' only lowers depth and is copied.
    if (open != 0 && c == open) {
      ++depth;
    } else if (c == close) {
      if (depth == 0) {
        ++p_;
        break;
      }
      --depth;
    }
    // Escapes are handled after the depth update and apply in every literal kind, including
    // single-quoted names and percent strings.
    if (c == '\\') {
      ++p_;
      // A backslash at the very end of input is kept, and the next pass then reports the literal
      // as unterminated.
      if (!more(p_)) {
        buf_.push_back('\\');
        continue;
      }
      uint8_t e = at(p_);
      switch (e) {
        case 'n': buf_.push_back('\n'); ++p_; break;
        case 'r': buf_.push_back('\r'); ++p_; break;
        case 't': buf_.push_back('\t'); ++p_; break;
        case 'f': buf_.push_back('\f'); ++p_; break;
        case 'b': buf_.push_back('\b'); ++p_; break;
        case '\\': buf_.push_back('\\'); ++p_; break;
        case '"': buf_.push_back('"'); ++p_; break;
        case '\r':
        case '\n':
          // The line break itself, not a continuation.
          if (e == '\n') buf_.push_back('\n');
          else buf_ += "\r\n";
          newline_at(p_);
          break;
        // An unknown escape keeps its backslash, and the following character is copied on the next
        // pass, so "\q" stays as the two characters backslash and q.
        default:
          buf_.push_back('\\');
          break;  // the next character is copied as it is
      }
      continue;
    }
    // newline_at consumes a whole CR LF pair, so both "\r\n" and a lone "\r" in the source store
    // exactly one CR LF.
    if (c == '\r') {
      buf_ += "\r\n";  // a lone CR becomes CR LF; CR LF stays
      newline_at(p_);
      continue;
    }
    if (c == '\n') {
      buf_.push_back('\n');
      newline_at(p_);
      continue;
    }
    buf_.push_back(char(c));
    ++p_;
  }
  // When the input ends before the close, whatever was collected is still returned, after the
  // error.
  return tree_.arena.copy(buf_);
}

// Handles %-strings: an optional f or t kind letter, then a delimiter byte that is either a
// bracket, which nests and closes with its partner, or another byte, which closes with itself.
void Lexer::lex_percent(Token& t) {
  ++p_;  // '%'
  t.kind = Tok::String;
  t.string_kind = StringKind::Plain;
  uint8_t c = at(p_);
  // The f or t letter counts as a kind prefix only when another byte follows it to serve as the
  // delimiter, so "%f(x)" is a Format string with body "x".
  if ((c == 'f' || c == 't') && more(p_ + 1)) {
    t.string_kind = c == 'f' ? StringKind::Format : StringKind::Text;
    ++p_;
    c = at(p_);
  }
  // With no delimiter left, the token stays a String with empty bytes.
  if (!more(p_)) {
    tree_.error(t.line, "XCE1011");
    return;
  }
  // For a non-bracket delimiter, open stays 0, which tells lex_quoted not to count nesting.
  uint8_t open = 0, close = c;
  switch (c) {
    case '(': open = c; close = ')'; break;
    case '[': open = c; close = ']'; break;
    case '{': open = c; close = '}'; break;
    case '<': open = c; close = '>'; break;
    default:
      // A delimiter outside the listed punctuation is reported, but it is still used as the
      // delimiter, so lexing carries on.
      if (std::strchr("!?\"&#'|:^+-*/@$.=~`;", c) == nullptr) tree_.error(t.line, "XCE1017");
      break;
  }
  // Jumping to the end of input leaves the token's bytes empty, and the next call returns End.
  if (is_wide(p_)) {
    // A two-byte delimiter cannot be matched byte-wise: read to the end.
    tree_.error(t.line, "XCE1017");
    p_ = src_.size();
    return;
  }
  // A line-break delimiter goes through newline_at so the line count stays right; the close byte
  // is still the single byte that opened it.
  if (c == '\r' || c == '\n') {
    newline_at(p_);
  } else {
    ++p_;
  }
  t.bytes = lex_quoted(close, open, t.line);
}

// The returned vector always ends with exactly one End token, even for empty input, because the
// loop pushes before it tests.
std::vector<Token> tokenize(std::string_view source, AstTree& tree) {
  Lexer lexer(source, tree);
  std::vector<Token> out;
  do out.push_back(lexer.next());
  while (out.back().kind != Tok::End);
  return out;
}

}  // namespace xtal::front
