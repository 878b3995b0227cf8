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
constexpr size_t kKeywordCount = sizeof(kKeywords) / sizeof(kKeywords[0]);
static_assert(kKeywordCount == 37);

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

inline bool is_alpha(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class Lexer {
public:
  Lexer(std::string_view src, AstTree& tree) : tree_(tree) {
    // A NUL byte ends the input.
    size_t n = src.find('\0');
    src_ = n == std::string_view::npos ? src : src.substr(0, n);
    p_ = 0;
  }

  std::vector<Token> run() {
    std::vector<Token> out;
    out.reserve(src_.size() / 4 + 2);
    bool space = true;
    for (;;) {
      space |= skip_space_and_comments();
      Token t;
      t.space_before = space;
      t.line = line_;
      t.begin = uint32_t(p_);
      if (p_ >= src_.size()) {
        t.kind = Tok::End;
        t.end = t.begin;
        out.push_back(t);
        break;
      }
      lex_one(t, out.empty() ? Tok::End : out.back().kind,
              out.empty() ? false : after_member_dot(out.back().kind));
      t.end = uint32_t(p_);
      t.space_after = p_ < src_.size() && is_space(uint8_t(src_[p_]));
      out.push_back(t);
      space = false;
    }
    tree_.end_line = line_;
    return out;
  }

private:
  static bool after_member_dot(Tok t) {
    return t == Tok::Dot || t == Tok::DotQ || t == Tok::Static || t == Tok::StaticQ;
  }

  uint8_t at(size_t i) const { return i < src_.size() ? uint8_t(src_[i]) : 0; }
  bool more(size_t i) const { return i < src_.size(); }

  // A two-byte Shift-JIS character at i.
  bool is_wide(size_t i) const {
    return more(i + 1) && sjis::is_lead(at(i)) && sjis::is_trail(at(i + 1));
  }
  bool ident_start(size_t i) const { return more(i) && (is_alpha(at(i)) || is_wide(i)); }
  bool ident_part(size_t i) const {
    return more(i) && (is_alpha(at(i)) || is_digit(at(i)) || at(i) == '_' || is_wide(i));
  }

  void newline_at(size_t& i) {
    // CR LF, LF or CR: one line end.
    if (at(i) == '\r' && at(i + 1) == '\n') ++i;
    ++i;
    ++line_;
  }

  bool skip_space_and_comments() {
    bool any = false;
    while (more(p_)) {
      uint8_t c = at(p_);
      if (c == '\r' || c == '\n') {
        newline_at(p_);
      } else if (c == ' ' || c == '\t') {
        ++p_;
      } else if (c == 0xEF && at(p_ + 1) == 0xBB && at(p_ + 2) == 0xBF) {
        p_ += 3;  // a UTF-8 byte order mark is skipped
      } else if (c == '/' && at(p_ + 1) == '/') {
        while (more(p_) && at(p_) != '\r' && at(p_) != '\n') ++p_;
      } else if (c == '#' && at(p_ + 1) == '!') {
        while (more(p_) && at(p_) != '\r' && at(p_) != '\n') ++p_;
      } else if (c == '/' && at(p_ + 1) == '*') {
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

  // An operand can end with prev, so '%' after it is the modulo operator.
  static bool ends_operand(Tok prev) {
    switch (prev) {
      case Tok::Int: case Tok::Float: case Tok::String: case Tok::Ident:
      case Tok::KwNull: case Tok::KwUndefined: case Tok::KwTrue: case Tok::KwFalse:
      case Tok::KwThis: case Tok::KwCallee: case Tok::RParen: case Tok::RBracket:
        return true;
      default:
        return false;
    }
  }

  void lex_one(Token& t, Tok prev, bool member_name) {
    uint8_t c = at(p_);
    if (ident_start(p_)) {
      size_t b = p_;
      while (ident_part(p_)) p_ += is_wide(p_) ? 2 : 1;
      std::string_view word = src_.substr(b, p_ - b);
      if (!member_name) {
        for (size_t k = 0; k < kKeywordCount; ++k) {
          if (kKeywords[k] == word) {
            t.kind = Tok(size_t(Tok::KwIf) + k);
            return;
          }
        }
      }
      t.kind = Tok::Ident;
      t.name = tree_.intern(word);
      return;
    }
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
    if (c == '\'') {
      ++p_;
      t.kind = Tok::Ident;
      t.name = tree_.intern(lex_quoted('\'', 0, t.line));
      return;
    }
    if (c == '%' && !ends_operand(prev)) {
      lex_percent(t);
      return;
    }
    if (c == '!' && (at(p_ + 1) == 'i') && (at(p_ + 2) == 's' || at(p_ + 2) == 'n') &&
        !ident_part(p_ + 3)) {
      t.kind = at(p_ + 2) == 's' ? Tok::NotIs : Tok::NotIn;
      p_ += 3;
      return;
    }
    if (c == '<' && at(p_ + 1) == '.' && at(p_ + 2) != '.') {
      tree_.error(line_, "XCE1001");
      t.kind = Tok::Lt;
      p_ += 1;
      return;
    }
    std::string_view rest = src_.substr(p_);
    for (const OpSpelling& op : kOps) {
      if (rest.size() >= op.text.size() && std::memcmp(rest.data(), op.text.data(), op.text.size()) == 0) {
        t.kind = op.tok;
        p_ += op.text.size();
        return;
      }
    }
    t.kind = Tok::Other;
    p_ += sjis::char_size(src_.data() + p_, src_.data() + src_.size());
  }

  static int digit_value(uint8_t c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
  }

  void lex_number(Token& t) {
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
    std::string digits;
    while (is_digit(at(p_)) || at(p_) == '_') {
      if (at(p_) != '_') digits.push_back(char(at(p_)));
      ++p_;
    }
    bool is_float = false;
    if (at(p_) == '.' && is_digit(at(p_ + 1))) {
      is_float = true;
      digits.push_back('.');
      ++p_;
      while (is_digit(at(p_)) || at(p_) == '_') {
        if (at(p_) != '_') digits.push_back(char(at(p_)));
        ++p_;
      }
      if (at(p_) == 'e' || at(p_) == 'E') {
        ++p_;
        std::string exp = "e";
        if (at(p_) == '+' || at(p_) == '-') exp.push_back(char(at(p_++)));
        if (!is_digit(at(p_))) {
          tree_.error(t.line, "XCE1014");
        } else {
          while (is_digit(at(p_))) exp.push_back(char(at(p_++)));
          digits += exp;
        }
      }
    }
    if (at(p_) == 'f' || at(p_) == 'F') {
      is_float = true;
      ++p_;
    }
    if (is_float) {
      if (digits.empty() || digits[0] == '.') digits.insert(digits.begin(), '0');
      t.kind = Tok::Float;
      t.float_value = std::strtof(digits.c_str(), nullptr);
      if (ident_part(p_)) {
        tree_.error(t.line, "XCE1010");
        while (ident_part(p_)) p_ += is_wide(p_) ? 2 : 1;
      }
      return;
    }
    uint32_t v = 0;
    for (char d : digits) v = v * 10u + uint32_t(d - '0');
    t.kind = Tok::Int;
    t.int_value = int32_t(v);
    check_digit_tail(10, t.line);
  }

  // Digits of base 16/8/2 after the prefix; wraps like a 32-bit Int.
  uint32_t read_digits(int base, int32_t line) {
    uint32_t v = 0;
    for (;;) {
      uint8_t c = at(p_);
      if (c == '_') {
        ++p_;
        continue;
      }
      if (!is_digit(c) && !is_alpha(c)) break;
      if (digit_value(c) >= base) break;
      v = v * uint32_t(base) + uint32_t(digit_value(c));
      ++p_;
    }
    check_digit_tail(base, line);
    return v;
  }

  // The first letter/digit not valid in the base is swallowed; anything that
  // could continue a name after it is an error (12ab, 1e5, 0x1gg).
  void check_digit_tail(int base, int32_t line) {
    uint8_t c = at(p_);
    if (!(is_digit(c) || is_alpha(c))) return;
    ++p_;
    if (ident_part(p_)) {
      tree_.error(line, "XCE1015", {{"n", std::to_string(base)}});
      while (ident_part(p_)) p_ += is_wide(p_) ? 2 : 1;
    }
  }

  // Body of a quoted literal up to `close` (or a bracket pair when `open`
  // is set, counting nesting). Escapes apply; the trail byte of a two-byte
  // character is never an escape.
  std::string_view lex_quoted(uint8_t close, uint8_t open, int32_t start_line) {
    std::string buf;
    int depth = 0;
    for (;;) {
      if (!more(p_)) {
        tree_.error(start_line, "XCE1011");
        break;
      }
      uint8_t c = at(p_);
      if (is_wide(p_)) {
        buf.append(src_.data() + p_, 2);
        p_ += 2;
        continue;
      }
      if (open != 0 && c == open) {
        ++depth;
      } else if (c == close) {
        if (depth == 0) {
          ++p_;
          break;
        }
        --depth;
      }
      if (c == '\\') {
        ++p_;
        if (!more(p_)) {
          buf.push_back('\\');
          continue;
        }
        uint8_t e = at(p_);
        switch (e) {
          case 'n': buf.push_back('\n'); ++p_; break;
          case 'r': buf.push_back('\r'); ++p_; break;
          case 't': buf.push_back('\t'); ++p_; break;
          case 'f': buf.push_back('\f'); ++p_; break;
          case 'b': buf.push_back('\b'); ++p_; break;
          case '\\': buf.push_back('\\'); ++p_; break;
          case '"': buf.push_back('"'); ++p_; break;
          case '\r':
          case '\n':
            // The line break itself, not a continuation.
            if (e == '\r' && at(p_ + 1) == '\n') buf += "\r\n";
            else if (e == '\r') buf += "\r\n";
            else buf.push_back('\n');
            newline_at(p_);
            break;
          default:
            buf.push_back('\\');
            break;  // the next character is copied as it is
        }
        continue;
      }
      if (c == '\r') {
        buf += "\r\n";  // a lone CR becomes CR LF; CR LF stays
        newline_at(p_);
        continue;
      }
      if (c == '\n') {
        buf.push_back('\n');
        newline_at(p_);
        continue;
      }
      buf.push_back(char(c));
      ++p_;
    }
    return tree_.arena.copy(buf);
  }

  void lex_percent(Token& t) {
    ++p_;  // '%'
    t.kind = Tok::String;
    t.string_kind = StringKind::Plain;
    uint8_t c = at(p_);
    if ((c == 'f' || c == 't') && more(p_ + 1)) {
      t.string_kind = c == 'f' ? StringKind::Format : StringKind::Text;
      ++p_;
      c = at(p_);
    }
    if (!more(p_)) {
      tree_.error(t.line, "XCE1011");
      return;
    }
    uint8_t open = 0, close = c;
    switch (c) {
      case '(': open = c; close = ')'; break;
      case '[': open = c; close = ']'; break;
      case '{': open = c; close = '}'; break;
      case '<': open = c; close = '>'; break;
      default:
        if (std::strchr("!?\"&#'|:^+-*/@$.=~`;", c) == nullptr) tree_.error(t.line, "XCE1017");
        break;
    }
    if (is_wide(p_)) {
      // A two-byte delimiter cannot be matched byte-wise: read to the end.
      tree_.error(t.line, "XCE1017");
      p_ = src_.size();
      return;
    }
    if (c == '\r' || c == '\n') {
      newline_at(p_);
    } else {
      ++p_;
    }
    t.bytes = lex_quoted(close, open, t.line);
  }

  std::string_view src_;
  AstTree& tree_;
  size_t p_ = 0;
  int32_t line_ = 1;
};

}  // namespace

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

std::vector<Token> tokenize(std::string_view source, AstTree& tree) { return Lexer(source, tree).run(); }

}  // namespace xtal::front
