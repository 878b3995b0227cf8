// Recursive-descent statements, precedence climbing for expressions.
//
// The spacing rule: every infix/postfix operator Q met while parsing the
// right operand of P is absorbed iff prio(P) < prio(Q); the "visual" answer
// demotes spaced operators below all unspaced ones. When the two disagree
// the programmer's spacing lies about the grouping: XCE1028.
#include "xtal/front/parser.h"

#include <string>
#include <vector>

#include "xtal/front/lexer.h"

namespace xtal::front {

namespace {

// Binding priorities of infix and postfix operators; a larger number binds tighter. parse_expr
// absorbs an operator Q into the right operand of P only while prio(P) < prio(Q).
enum Prio : int {
  kTop = -1000,  // statement level: below everything, spacing never checked
  kCatch = 1,
  kTernary = 2,
  kOrOr = 3,
  kAndAnd = 4,
  kBitOr = 5,
  kBitXor = 6,
  kBitAnd = 7,
  kCompare = 8,
  kShift = 9,
  kAdd = 10,
  kMul = 11,
  kUnary = 12,
  kPostfix = 13,
  kMember = 14,
};
// The demotion applied to spaced operators in the visual check. Real priorities span 1..14, so
// subtracting 100 puts every spaced operator below every unspaced one.
constexpr int kBig = 100;
constexpr int kMaxDepth = 400;  // nesting bound: keeps the parser and the compiler off the stack limit
// Longer return lists and expression bodies report XCE1022, but the statement is still built.
constexpr size_t kMaxReturnValues = 255;

// Thrown by fail after the error is recorded. It is caught by guarded_statement and by the class
// member loop, which then resynchronize.
struct SyntaxError {};

struct BinaryInfo {
  int prio;
  BinaryOp op;
};

// Binary operators only. Member access, call, index, ranges, `?` and `catch` get false here and
// are ranked by infix_prio instead.
bool binary_info(Tok t, BinaryInfo& out) {
  switch (t) {
    case Tok::Star: out = {kMul, BinaryOp::Mul}; return true;
    case Tok::Slash: out = {kMul, BinaryOp::Div}; return true;
    case Tok::Percent: out = {kMul, BinaryOp::Mod}; return true;
    case Tok::Plus: out = {kAdd, BinaryOp::Add}; return true;
    case Tok::Minus: out = {kAdd, BinaryOp::Sub}; return true;
    case Tok::Tilde: out = {kAdd, BinaryOp::Cat}; return true;
    case Tok::Shl: out = {kShift, BinaryOp::Shl}; return true;
    case Tok::Shr: out = {kShift, BinaryOp::Shr}; return true;
    case Tok::Ushr: out = {kShift, BinaryOp::Ushr}; return true;
    case Tok::Eq: out = {kCompare, BinaryOp::Eq}; return true;
    case Tok::Ne: out = {kCompare, BinaryOp::Ne}; return true;
    case Tok::Same: out = {kCompare, BinaryOp::Same}; return true;
    case Tok::NotSame: out = {kCompare, BinaryOp::NotSame}; return true;
    case Tok::Lt: out = {kCompare, BinaryOp::Lt}; return true;
    case Tok::Gt: out = {kCompare, BinaryOp::Gt}; return true;
    case Tok::Le: out = {kCompare, BinaryOp::Le}; return true;
    case Tok::Ge: out = {kCompare, BinaryOp::Ge}; return true;
    case Tok::KwIs: out = {kCompare, BinaryOp::Is}; return true;
    case Tok::NotIs: out = {kCompare, BinaryOp::NotIs}; return true;
    case Tok::KwIn: out = {kCompare, BinaryOp::In}; return true;
    case Tok::NotIn: out = {kCompare, BinaryOp::NotIn}; return true;
    case Tok::Amp: out = {kBitAnd, BinaryOp::And}; return true;
    case Tok::Caret: out = {kBitXor, BinaryOp::Xor}; return true;
    case Tok::Pipe: out = {kBitOr, BinaryOp::Or}; return true;
    case Tok::AndAnd: out = {kAndAnd, BinaryOp::AndAnd}; return true;
    case Tok::OrOr: out = {kOrOr, BinaryOp::OrOr}; return true;
    default: return false;
  }
}

// Priority of a token met after an operand, 0 if it continues nothing.
int infix_prio(Tok t) {
  BinaryInfo b;
  if (binary_info(t, b)) return b.prio;
  // Member access binds tighter than call, index and ranges, which share kPostfix just above
  // unary. `?` and `catch` are the loosest.
  switch (t) {
    case Tok::Dot: case Tok::DotQ: case Tok::Static: case Tok::StaticQ:
      return kMember;
    case Tok::LParen: case Tok::LBracket: case Tok::Range: case Tok::RangeRightOpen:
    case Tok::RangeLeftOpen: case Tok::RangeOpen:
      return kPostfix;
    case Tok::Question: return kTernary;
    case Tok::KwCatch: return kCatch;
    default: return 0;
  }
}

// Compound assignments are statements, not expressions, so they carry no priority and parse_expr
// stops before them.
bool assign_op(Tok t, AssignOp& out) {
  switch (t) {
    case Tok::AddAssign: out = AssignOp::Add; return true;
    case Tok::SubAssign: out = AssignOp::Sub; return true;
    case Tok::CatAssign: out = AssignOp::Cat; return true;
    case Tok::MulAssign: out = AssignOp::Mul; return true;
    case Tok::DivAssign: out = AssignOp::Div; return true;
    case Tok::ModAssign: out = AssignOp::Mod; return true;
    case Tok::AndAssign: out = AssignOp::And; return true;
    case Tok::OrAssign: out = AssignOp::Or; return true;
    case Tok::XorAssign: out = AssignOp::Xor; return true;
    case Tok::ShlAssign: out = AssignOp::Shl; return true;
    case Tok::ShrAssign: out = AssignOp::Shr; return true;
    case Tok::UshrAssign: out = AssignOp::Ushr; return true;
    default: return false;
  }
}

// An unparenthesized comparison. A comparison with one on either side, such as `a < b == c`,
// reports XCE1025; parentheses lift the check.
bool is_comparison_expr(const Expr* e) {
  return e->kind == ExprKind::Binary && !e->paren() && is_comparison(e->as<BinaryExpr>().op);
}

// An unparenthesized `&`. It reports XCE1029 when it is a whole loop or if condition, or the left
// side of `&&`/`||`.
bool is_bit_and_expr(const Expr* e) {
  return e->kind == ExprKind::Binary && !e->paren() && e->as<BinaryExpr>().op == BinaryOp::And;
}

// ---- tree height, computed bottom-up as nodes are finished

struct Height {
  // Keeps the largest height among the children offered; null children leave it unchanged.
  int h = 0;
  void of(const Expr* e) { if (e && e->height > h) h = e->height; }
  void of(const Stmt* s) { if (s && s->height > h) h = s->height; }
  void of(const List<Expr*>& l) { for (const Expr* e : l) of(e); }
  void of(const List<Stmt*>& l) { for (const Stmt* s : l) of(s); }
  void of(const LoopTail& t) { of(t.stmt); }
};

// Tallest direct child of an expression, read from heights that fin already stored. This relies on
// children being finished before their parent. Leaf kinds fall to the default and give 0, so a
// leaf ends at height 1.
int child_height(const Expr* e) {
  Height m;
  switch (e->kind) {
    case ExprKind::Values: m.of(e->as<ValuesExpr>().items); break;
    case ExprKind::Array: m.of(e->as<ArrayExpr>().items); break;
    case ExprKind::Map:
      for (const MapEntry& me : e->as<MapExpr>().entries) { m.of(me.key); m.of(me.value); }
      break;
    case ExprKind::Fun: {
      const FunExpr& f = e->as<FunExpr>();
      for (const Param& p : f.params) m.of(p.default_value);
      m.of(f.body);
      break;
    }
    case ExprKind::Class: {
      const ClassExpr& c = e->as<ClassExpr>();
      m.of(c.bases);
      for (const ClassMember& cm : c.members) { m.of(cm.key); m.of(cm.value); }
      break;
    }
    case ExprKind::Dofun: m.of(e->as<DofunExpr>().fun); break;
    case ExprKind::Yield: m.of(e->as<YieldExpr>().values); break;
    case ExprKind::Once: m.of(e->as<OnceExpr>().operand); break;
    case ExprKind::Unary: m.of(e->as<UnaryExpr>().operand); break;
    case ExprKind::Binary: m.of(e->as<BinaryExpr>().lhs); m.of(e->as<BinaryExpr>().rhs); break;
    case ExprKind::Range: m.of(e->as<RangeExpr>().lhs); m.of(e->as<RangeExpr>().rhs); break;
    case ExprKind::Ternary: {
      const TernaryExpr& t = e->as<TernaryExpr>();
      m.of(t.cond); m.of(t.then_value); m.of(t.else_value);
      break;
    }
    case ExprKind::Catch: m.of(e->as<CatchExpr>().body); m.of(e->as<CatchExpr>().alt); break;
    case ExprKind::Call: {
      const CallExpr& c = e->as<CallExpr>();
      m.of(c.callee); m.of(c.args); m.of(c.spread);
      for (const NamedArg& n : c.named) m.of(n.value);
      break;
    }
    case ExprKind::Member: {
      const MemberExpr& me = e->as<MemberExpr>();
      m.of(me.target); m.of(me.name_expr); m.of(me.key);
      break;
    }
    case ExprKind::Index: m.of(e->as<IndexExpr>().target); m.of(e->as<IndexExpr>().index); break;
    case ExprKind::ToArray: case ExprKind::ToMap: m.of(e->as<PostfixExpr>().operand); break;
    default: break;
  }
  return m.h;
}

// Statement counterpart of the expression version. For loops it includes the else/nobreak tail,
// and for switch every case's values and body.
int child_height(const Stmt* s) {
  Height m;
  switch (s->kind) {
    case StmtKind::Expr: m.of(s->as<ExprStmt>().expr); break;
    case StmtKind::Define: m.of(s->as<DefineStmt>().targets); m.of(s->as<DefineStmt>().values); break;
    case StmtKind::Assign: m.of(s->as<AssignStmt>().targets); m.of(s->as<AssignStmt>().values); break;
    case StmtKind::OpAssign: m.of(s->as<OpAssignStmt>().target); m.of(s->as<OpAssignStmt>().value); break;
    case StmtKind::IncDec: m.of(s->as<IncDecStmt>().target); break;
    case StmtKind::Block: m.of(s->as<BlockStmt>().stmts); break;
    case StmtKind::If: {
      const IfStmt& i = s->as<IfStmt>();
      m.of(i.cond); m.of(i.then_stmt); m.of(i.else_stmt);
      break;
    }
    case StmtKind::While: {
      const WhileStmt& w = s->as<WhileStmt>();
      m.of(w.cond); m.of(w.body); m.of(w.tail);
      break;
    }
    case StmtKind::For: {
      const ForStmt& f = s->as<ForStmt>();
      m.of(f.init); m.of(f.cond); m.of(f.step); m.of(f.body); m.of(f.tail);
      break;
    }
    case StmtKind::Each: {
      const EachStmt& e = s->as<EachStmt>();
      m.of(e.target); m.of(e.body); m.of(e.tail);
      break;
    }
    case StmtKind::Switch: {
      const SwitchStmt& w = s->as<SwitchStmt>();
      m.of(w.value); m.of(w.default_stmt);
      for (const SwitchCase& c : w.cases) { m.of(c.values); m.of(c.body); }
      break;
    }
    case StmtKind::Try: {
      const TryStmt& t = s->as<TryStmt>();
      m.of(t.body); m.of(t.catch_stmt); m.of(t.finally_stmt);
      break;
    }
    case StmtKind::Throw: m.of(s->as<ThrowStmt>().value); break;
    case StmtKind::Return: m.of(s->as<ReturnStmt>().values); break;
    case StmtKind::Assert: m.of(s->as<AssertStmt>().cond); m.of(s->as<AssertStmt>().message); break;
    default: break;
  }
  return m.h;
}

// Parses one unit straight from the lexer's token stream into the tree's arena. Statements are
// parsed by recursive descent and expressions by precedence climbing with the spacing check.
// Recoverable errors are written to the tree and parsing goes on. Hard errors throw SyntaxError up
// to the nearest statement or class member, where sync skips ahead.
class Parser {
public:
  Parser(std::string_view src, AstTree& tree) : src_(src), tree_(tree), lexer_(src, tree) {}

  // In eval mode one statement is read, and any token after it reports XCE1001. Otherwise
  // statements are read until End. A stray top-level `}` is reported and skipped so that the loop
  // always advances.
  void parse_unit(bool eval_mode) {
    std::vector<Stmt*> stmts;
    if (eval_mode) {
      if (cur().kind != Tok::End) guarded_statement(stmts);
      if (cur().kind != Tok::End) error_here("XCE1001");
    } else {
      while (cur().kind != Tok::End) {
        if (cur().kind == Tok::RBrace) {
          error_here("XCE1001");
          advance();
          continue;
        }
        guarded_statement(stmts);
      }
    }
    // Statements lost to errors are simply absent from the list; the errors stay in the tree.
    tree_.stmts = tree_.make_list(stmts);
  }

private:
  // ---- tokens: a small ring of lookahead over the streaming lexer.
  // A reference from cur()/peek() stays valid for a few advances (the ring
  // is larger than the deepest lookahead); tokens kept longer are copied.
  const Token& peek(size_t n = 1) {
    // Lexes tokens into the ring until slot n exists. A lookahead of kRing or more would overwrite
    // unconsumed slots; the deepest lookahead used here is peek(2).
    while (filled_ <= n) {
      ring_[(head_ + filled_) % kRing] = lexer_.next();
      ++filled_;
    }
    return ring_[(head_ + n) % kRing];
  }
  const Token& cur() { return peek(0); }
  const Token& prev() const { return prev_; }
  bool at(Tok k) { return cur().kind == k; }
  // Returns a copy, so the result outlives later ring refills. End is never consumed: advancing at
  // End keeps returning End without moving head_ or consumed_. prev_ is still updated.
  Token advance() {
    Token t = cur();
    if (t.kind != Tok::End) {
      head_ = (head_ + 1) % kRing;
      --filled_;
      // Counts consumed tokens, so error recovery can tell whether a failed parse took any token
      // at all.
      ++consumed_;
    }
    prev_ = t;
    return t;
  }
  bool accept(Tok k) {
    if (!at(k)) return false;
    advance();
    return true;
  }

  // Builds the "char" argument of XCE1002. Identifiers show their name, literals a category, and
  // operators their spelling. Any other byte (Other) shows its raw source range.
  std::string describe(const Token& t) const {
    switch (t.kind) {
      case Tok::End: return "<end of stream>";
      case Tok::Int: case Tok::Float: return "<number>";
      case Tok::String: return "<string>";
      case Tok::Ident: return std::string(t.name.text);
      default: break;
    }
    std::string_view s = token_text(t.kind);
    if (!s.empty()) return std::string(s);
    return std::string(src_.substr(t.begin, t.end - t.begin));
  }

  // Records the error, then unwinds to the nearest recovery point. Errors raised through
  // tree_.error directly (error_here, the XCE1025/1028/1029 checks) leave parsing running.
  [[noreturn]] void fail(const char* code, int32_t line,
                         std::vector<std::pair<std::string, std::string>> args = {}) {
    tree_.error(line, code, std::move(args));
    throw SyntaxError{};
  }
  void error_here(const char* code) { tree_.error(cur().line, code); }

  // On a mismatch, reports XCE1002 with the expected spelling as "required" and the token found as
  // "char".
  Token expect(Tok k) {
    if (!at(k)) fail("XCE1002", cur().line, {{"required", std::string(token_text(k))}, {"char", describe(cur())}});
    return advance();
  }

  Name expect_ident() {
    if (!at(Tok::Ident)) fail("XCE1001", cur().line);
    return advance().name;
  }

  // `;`, optional after `}` and at the end of input.
  void expect_end() {
    if (accept(Tok::Semicolon)) return;
    // So `if(c){}` or `f: fun(){}` needs no `;`. This holds for any statement whose last token was
    // `}`.
    if (at(Tok::End) || prev().kind == Tok::RBrace) return;
    fail("XCE1002", cur().line, {{"required", ";"}, {"char", describe(cur())}});
  }

  // Skips the rest of a broken statement: up to a `;` at this level (taken),
  // or a `}` closing an enclosing block (left for it).
  void sync() {
    // Counts brackets opened while skipping. In a broken `x: fun(){ a; b }`, the `;` inside the
    // braces is skipped and the matching `}` ends the skip, being taken. An unmatched `}` at depth
    // 0 is left for block_body or the class loop.
    int depth = 0;
    while (!at(Tok::End)) {
      Tok k = cur().kind;
      if (k == Tok::Semicolon && depth == 0) {
        advance();
        return;
      }
      if (k == Tok::LBrace || k == Tok::LParen || k == Tok::LBracket) ++depth;
      if (k == Tok::RBrace || k == Tok::RParen || k == Tok::RBracket) {
        if (depth == 0) {
          if (k == Tok::RBrace) return;
        } else {
          --depth;
          if (depth == 0 && k == Tok::RBrace) {
            advance();
            return;  // a broken `x: fun(){ ... }` ends with its block
          }
        }
      }
      advance();
    }
  }

  // Every node lives in the tree's arena; make forwards the constructor arguments.
  template <class T, class... A> T* make(A&&... a) { return tree_.arena.make<T>(std::forward<A>(a)...); }
  template <class T> List<T> list(const std::vector<T>& v) { return tree_.make_list(v); }
  // The common one-item list, without a vector on the way.
  template <class T> List<T> one(const T& item) { return tree_.make_list(&item, 1); }

  // Scoped counter of nesting: each statement and each parse_expr call adds one level. Past
  // kMaxDepth (400) it reports XCE1027 and throws. The counter is undone before fail, because the
  // destructor does not run when a constructor throws.
  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& parser) : p(parser) {
      if (++p.depth_ > kMaxDepth) {
        --p.depth_;
        p.fail("XCE1027", p.cur().line);
      }
    }
    ~DepthGuard() { --p.depth_; }
  };

  // Sets a finished node's height; a tree too tall to walk is refused.
  template <class N> N* fin(N* n) {
    // Height is one more than the tallest child, so a leaf gets 1 and `a + b` gets 2. A height
    // over kMaxTreeHeight reports XCE1027 and throws.
    int h = child_height(n) + 1;
    if (h > kMaxTreeHeight) fail("XCE1027", n->line);
    n->height = uint16_t(h);
    return n;
  }

  // ---- statements

  void guarded_statement(std::vector<Stmt*>& out) {
    // Recovery point for one statement. If the failed parse consumed nothing, one token is skipped
    // so that the caller's loop cannot spin on it. sync then skips to the statement end. A null
    // result, from a lone `;`, adds nothing.
    size_t start = consumed_;
    try {
      if (Stmt* s = parse_statement()) out.push_back(s);
    } catch (const SyntaxError&) {
      if (consumed_ == start && !at(Tok::End)) advance();
      sync();
    }
  }

  // Statements up to the closing `}` (consumed).
  List<Stmt*> block_body(int32_t* end_line) {
    // Reaching End before `}` fails with XCE1002, and the error rises to the enclosing recovery
    // point. end_line is taken from the `}` before it is consumed.
    std::vector<Stmt*> stmts;
    while (!at(Tok::RBrace)) {
      if (at(Tok::End)) fail("XCE1002", cur().line, {{"required", "}"}, {"char", describe(cur())}});
      guarded_statement(stmts);
    }
    if (end_line) *end_line = cur().line;
    advance();
    return list(stmts);
  }

  Stmt* parse_statement() {
    // Null marks an empty `;` statement; only real nodes are given a height.
    Stmt* s = parse_statement_inner();
    return s ? fin(s) : nullptr;
  }

  Stmt* parse_statement_inner() {
    // Statements count toward kMaxDepth too, so deeply nested blocks are bounded as well as deep
    // expressions.
    DepthGuard guard(*this);
    const Token& t = cur();
    int32_t line = t.line;
    switch (t.kind) {
      case Tok::Semicolon:
        advance();
        return nullptr;
      case Tok::LBrace: {
        advance();
        BlockStmt* b = make<BlockStmt>(line);
        b->stmts = block_body(&b->end_line);
        return b;
      }
      case Tok::KwIf: return parse_if();
      case Tok::KwWhile: return parse_while(Name{});
      case Tok::KwFor: return parse_for(Name{});
      case Tok::KwSwitch: return parse_switch();
      case Tok::KwTry: return parse_try();
      case Tok::KwThrow: {
        advance();
        ThrowStmt* s = make<ThrowStmt>(line, parse_expr(kTop, false));
        expect_end();
        return s;
      }
      case Tok::KwReturn: return parse_return();
      case Tok::KwBreak:
      case Tok::KwContinue: return parse_jump();
      case Tok::KwAssert: return parse_assert();
      case Tok::Ident:
        // `name: while` and `name: for` label a loop, which needs two tokens of lookahead. Any
        // other `name:` is a definition handled by parse_simple.
        if (peek().kind == Tok::Colon && (peek(2).kind == Tok::KwWhile || peek(2).kind == Tok::KwFor)) {
          Name label = advance().name;
          advance();
          return at(Tok::KwWhile) ? parse_while(label) : parse_for(label);
        }
        break;
      // Tokens that only continue an enclosing construct cannot begin a statement.
      case Tok::RParen: case Tok::RBracket: case Tok::KwElse: case Tok::KwCatch:
      case Tok::KwFinally: case Tok::KwCase: case Tok::KwDefault: case Tok::KwNobreak:
        fail("XCE1001", line);
      default:
        break;
    }
    Stmt* s = parse_simple(true);
    // A block-each already ends with its own block, so no `;` is looked for.
    if (s->kind != StmtKind::Each) expect_end();
    return s;
  }

  // Definition sugar, ++/--, definitions, assignments, expression
  // statements; with allow_each, also `[label:] expr { ... }`.
  Stmt* parse_simple(bool allow_each) { return fin(parse_simple_inner(allow_each)); }

  // Checks after the first expression run in this order: a comma list, `:` definition, `=`,
  // compound assignment, postfix `++`/`--`, a block-each, and otherwise a plain expression
  // statement.
  Stmt* parse_simple_inner(bool allow_each) {
    const Token& t = cur();
    int32_t line = t.line;
    switch (t.kind) {
      case Tok::KwFun: case Tok::KwMethod: case Tok::KwFiber:
      case Tok::KwClass: case Tok::KwSingleton:
        return parse_definition_sugar();
      case Tok::Inc: case Tok::Dec: {
        bool inc = advance().kind == Tok::Inc;
        Expr* target = parse_expr(kTop, false);
        check_assign_target(target);
        // true here and false below tell the prefix form `++x` apart from `x++`.
        return make<IncDecStmt>(line, inc, true, target);
      }
      default:
        break;
    }
    Expr* first = parse_expr(kTop, false);
    AssignOp aop;
    // `a, b: 1, 2` defines and `a, b = 1, 2` assigns, with every target checked. A trailing comma
    // before `:` or `=` is tolerated, and any other token after the list fails XCE1001.
    if (at(Tok::Comma)) {
      std::vector<Expr*> targets{first};
      while (accept(Tok::Comma)) {
        if (at(Tok::Assign) || at(Tok::Colon)) break;  // trailing comma
        targets.push_back(parse_expr(kTop, false));
      }
      if (at(Tok::Colon)) {
        advance();
        for (Expr* e : targets) check_define_target(e);
        DefineStmt* d = make<DefineStmt>(line);
        d->multi = true;
        d->targets = list(targets);
        d->values = parse_value_list();
        return d;
      }
      if (at(Tok::Assign)) {
        advance();
        for (Expr* e : targets) check_assign_target(e);
        AssignStmt* a = make<AssignStmt>(line);
        a->multi = true;
        a->targets = list(targets);
        a->values = parse_value_list();
        return a;
      }
      fail("XCE1001", cur().line);
    }
    if (at(Tok::Colon)) {
      advance();
      // Only an unparenthesized name may label a block-each. A `{` right after a value that itself
      // ended in `}` is not taken as the each block.
      if (allow_each && first->kind == ExprKind::Ident && !first->paren()) {
        // `label: expr { ... }` labels a block-each; any other `x: e` defines.
        Expr* value = parse_expr(kTop, false);
        if (at(Tok::LBrace) && prev().kind != Tok::RBrace)
          return parse_each(first->as<IdentExpr>().name, value);
        return finish_define(line, first, value);
      }
      return finish_define(line, first, parse_expr(kTop, false));
    }
    if (at(Tok::Assign)) {
      advance();
      check_assign_target(first);
      AssignStmt* a = make<AssignStmt>(line);
      a->targets = one(first);
      a->values = parse_value_list();
      // `a = 1, 2` is a multiple assignment even with one target.
      a->multi = a->values.size() > 1;
      return a;
    }
    if (assign_op(cur().kind, aop)) {
      advance();
      check_assign_target(first);
      return make<OpAssignStmt>(line, aop, first, parse_expr(kTop, false));
    }
    if (at(Tok::Inc) || at(Tok::Dec)) {
      bool inc = advance().kind == Tok::Inc;
      check_assign_target(first);
      return make<IncDecStmt>(line, inc, false, first);
    }
    // Unlabeled block-each, as in `arr { |x| ... }`.
    if (allow_each && at(Tok::LBrace) && prev().kind != Tok::RBrace) return parse_each(Name{}, first);
    return make<ExprStmt>(line, first);
  }

  // `x: 1, 2` becomes a multiple definition. Only the single-value form passes the name on to a
  // function or class.
  Stmt* finish_define(int32_t line, Expr* target, Expr* value) {
    check_define_target(target);
    DefineStmt* d = make<DefineStmt>(line);
    d->targets = one(target);
    if (!at(Tok::Comma)) {
      d->values = one(value);
      name_value(target, value);
      return d;
    }
    std::vector<Expr*> values{value};
    while (accept(Tok::Comma)) values.push_back(parse_expr(kTop, false));
    d->multi = true;
    d->values = list(values);
    return d;
  }

  // `x: fun(){}` gives the function the name x (object names, backtraces).
  static void name_value(Expr* target, Expr* value) {
    Name n;
    if (target->kind == ExprKind::Ident) n = target->as<IdentExpr>().name;
    else if (target->kind == ExprKind::Member) n = target->as<MemberExpr>().name;
    if (n.empty()) return;
    if (value->kind == ExprKind::Fun && value->as<FunExpr>().name.empty()) value->as<FunExpr>().name = n;
    if (value->kind == ExprKind::Class && value->as<ClassExpr>().name.empty()) value->as<ClassExpr>().name = n;
  }

  // Unlike the target lists, every comma here must be followed by a value.
  List<Expr*> parse_value_list() {
    Expr* first = parse_expr(kTop, false);
    if (!at(Tok::Comma)) return one(first);
    std::vector<Expr*> values{first};
    while (accept(Tok::Comma)) values.push_back(parse_expr(kTop, false));
    return list(values);
  }

  // Definable targets are an unparenthesized name or an unparenthesized `::`/`::?` member. So
  // `(x): 1` and `a.b: 1` fail XCE1012.
  void check_define_target(Expr* e) {
    if (e->kind == ExprKind::Ident && !e->paren()) return;
    if (e->kind == ExprKind::Member && !e->paren()) {
      AccessKind a = e->as<MemberExpr>().access;
      if (a == AccessKind::Static || a == AccessKind::StaticOptional) return;
    }
    fail("XCE1012", e->line);
  }

  // Assignable targets are a name, an instance variable, an index, or a `.`/`.?` member, all
  // unparenthesized. So `a::b = 1` and `(x) = 1` fail XCE1012.
  void check_assign_target(Expr* e) {
    if (!e->paren()) {
      switch (e->kind) {
        case ExprKind::Ident: case ExprKind::IVar: case ExprKind::Index:
          return;
        case ExprKind::Member: {
          AccessKind a = e->as<MemberExpr>().access;
          if (a == AccessKind::Send || a == AccessKind::SendOptional) return;
          break;
        }
        default:
          break;
      }
    }
    fail("XCE1012", e->line);
  }

  // fun f(){}, method A::m(){}, class A(B){}, singleton S{}.
  Stmt* parse_definition_sugar() {
    // Turns `fun f(){}` into a definition of f. The name may be a path such as `A::B::m`. For
    // `method A::m(){}` the target is member m of A, and the function is named m.
    Token kw = advance();
    int32_t line = kw.line;
    if (!at(Tok::Ident)) fail("XCE1001", cur().line);  // an anonymous function cannot start a statement
    Expr* target = make<IdentExpr>(cur().line, advance().name);
    while (at(Tok::Static) || at(Tok::Dot)) target = fin(parse_member(target));
    check_define_target(target);
    Name name = target->kind == ExprKind::Ident ? target->as<IdentExpr>().name : target->as<MemberExpr>().name;
    Expr* value;
    switch (kw.kind) {
      case Tok::KwFun: value = parse_fun_tail(line, FunKind::Fun, name); break;
      case Tok::KwMethod: value = parse_fun_tail(line, FunKind::Method, name); break;
      case Tok::KwFiber: value = parse_fun_tail(line, FunKind::Fiber, name); break;
      case Tok::KwClass: value = parse_class_tail(line, ClassKind::Class, name); break;
      default: value = parse_class_tail(line, ClassKind::Singleton, name); break;
    }
    DefineStmt* d = make<DefineStmt>(line);
    d->targets = one(target);
    d->values = one(value);
    return d;
  }

  // `if(x: e)` / `switch(x: e)`.
  Expr* parse_cond(Name& var) {
    // `name:` right after `(` binds a variable to the condition's value. Two tokens of lookahead
    // keep this apart from an ordinary expression.
    if (at(Tok::Ident) && peek().kind == Tok::Colon) {
      var = advance().name;
      advance();
    }
    return parse_expr(kTop, false);
  }

  void check_condition(Expr* cond) {
    // Reported without throwing; the if or loop is still built.
    if (is_bit_and_expr(cond)) tree_.error(cond->line, "XCE1029");
  }

  Stmt* parse_if() {
    IfStmt* s = make<IfStmt>(advance().line);
    expect(Tok::LParen);
    s->cond = parse_cond(s->cond_var);
    check_condition(s->cond);
    expect(Tok::RParen);
    s->then_stmt = parse_body_stmt();
    if (accept(Tok::KwElse)) s->else_stmt = parse_body_stmt();
    return s;
  }

  // A statement used as a body; a lone `;` becomes an empty block.
  Stmt* parse_body_stmt() {
    // The line is taken before parsing, so an empty block made for a `;` body carries that `;`'s
    // line.
    int32_t line = cur().line;
    Stmt* s = parse_statement();
    if (s == nullptr) s = make<BlockStmt>(line);
    return s;
  }

  // Reads an optional `else` or `nobreak` part after a loop. When neither follows, the tail stays
  // default with no statement.
  LoopTail parse_loop_tail() {
    LoopTail tail;
    if (accept(Tok::KwElse)) tail.kind = LoopTailKind::Else;
    else if (accept(Tok::KwNobreak)) tail.kind = LoopTailKind::Nobreak;
    else return tail;
    tail.stmt = parse_body_stmt();
    return tail;
  }

  Stmt* parse_loop_body(Name label) {
    // The label, empty for unlabeled loops, is visible only while the body is parsed. It is popped
    // on both exits so that error recovery leaves no stale labels behind.
    loops_.push_back(label);
    Stmt* body;
    try {
      body = parse_body_stmt();
    } catch (...) {
      loops_.pop_back();
      throw;
    }
    loops_.pop_back();
    return body;
  }

  Stmt* parse_while(Name label) {
    WhileStmt* s = make<WhileStmt>(advance().line);
    s->label = label;
    expect(Tok::LParen);
    s->cond = parse_expr(kTop, false);
    check_condition(s->cond);
    expect(Tok::RParen);
    s->body = parse_loop_body(label);
    s->tail = parse_loop_tail();
    return s;
  }

  Stmt* parse_for(Name label) {
    ForStmt* s = make<ForStmt>(advance().line);
    s->label = label;
    expect(Tok::LParen);
    // Init and step accept assignments and definitions but not a block-each. `for(;;)` leaves
    // init, cond and step null.
    if (!at(Tok::Semicolon)) s->init = parse_simple(false);
    expect(Tok::Semicolon);
    if (!at(Tok::Semicolon)) {
      s->cond = parse_expr(kTop, false);
      check_condition(s->cond);
    }
    expect(Tok::Semicolon);
    if (!at(Tok::RParen)) s->step = parse_simple(false);
    expect(Tok::RParen);
    s->body = parse_loop_body(label);
    s->tail = parse_loop_tail();
    return s;
  }

  Stmt* parse_each(Name label, Expr* target) {
    EachStmt* s = make<EachStmt>(cur().line);
    // The node's line is the target's line, not the line of the `{`.
    s->line = target->line;
    s->label = label;
    s->target = target;
    expect(Tok::LBrace);
    std::vector<Name> params;
    // `{||` means no parameters and `{|a, b|` names them; a trailing comma before the closing `|`
    // is accepted. With neither, a single implicit `it` parameter is created.
    if (accept(Tok::OrOr)) {
      // `{ || ... }`: explicitly no parameters
    } else if (accept(Tok::Pipe)) {
      while (!accept(Tok::Pipe)) {
        params.push_back(expect_ident());
        if (!at(Tok::Pipe) && !accept(Tok::Comma)) expect(Tok::Pipe);
      }
    } else {
      s->implicit_it = true;
      params.push_back(tree_.intern("it"));
    }
    s->params = list(params);
    // The each body counts as a loop under its label, so break and continue inside it resolve.
    loops_.push_back(label);
    try {
      s->body = block_body(&s->end_line);
    } catch (...) {
      loops_.pop_back();
      throw;
    }
    loops_.pop_back();
    s->tail = parse_loop_tail();
    return s;
  }

  Stmt* parse_switch() {
    SwitchStmt* s = make<SwitchStmt>(advance().line);
    expect(Tok::LParen);
    s->value = parse_cond(s->cond_var);
    expect(Tok::RParen);
    expect(Tok::LBrace);
    std::vector<SwitchCase> cases;
    // Each `case(v, ...)` takes a list of values, where a trailing comma is allowed, and then one
    // body. Any other token fails XCE1001 and unwinds the whole switch.
    while (!accept(Tok::RBrace)) {
      if (at(Tok::KwCase)) {
        SwitchCase c;
        c.line = advance().line;
        expect(Tok::LParen);
        std::vector<Expr*> values{parse_expr(kTop, false)};
        while (accept(Tok::Comma)) {
          if (at(Tok::RParen)) break;
          values.push_back(parse_expr(kTop, false));
        }
        expect(Tok::RParen);
        c.values = list(values);
        c.body = parse_body_stmt();
        cases.push_back(c);
      } else if (accept(Tok::KwDefault)) {
        s->default_stmt = parse_body_stmt();  // the last one wins
      } else {
        fail("XCE1001", cur().line);
      }
    }
    s->cases = list(cases);
    return s;
  }

  Stmt* parse_try() {
    // Neither part is required, so a bare `try` body is also accepted here.
    TryStmt* s = make<TryStmt>(advance().line);
    s->body = parse_body_stmt();
    if (accept(Tok::KwCatch)) {
      expect(Tok::LParen);
      s->catch_var = expect_ident();
      expect(Tok::RParen);
      s->catch_stmt = parse_body_stmt();
    }
    if (accept(Tok::KwFinally)) s->finally_stmt = parse_body_stmt();
    return s;
  }

  // `return` or `assert` followed directly by `;`, `}` or End takes no operands.
  bool at_statement_end() { return at(Tok::Semicolon) || at(Tok::RBrace) || at(Tok::End); }

  Stmt* parse_return() {
    ReturnStmt* s = make<ReturnStmt>(advance().line);
    if (!at_statement_end()) {
      s->values = parse_value_list();
      // Over 255 values reports XCE1022, but the statement is kept.
      if (s->values.size() > kMaxReturnValues) tree_.error(s->line, "XCE1022");
    }
    expect_end();
    return s;
  }

  Stmt* parse_jump() {
    Token kw = advance();
    Name label;
    if (at(Tok::Ident)) label = advance().name;
    bool found = false;
    // An unlabeled jump needs any enclosing loop, and a labeled one needs a matching label. loops_
    // is emptied inside function bodies, so `outer: while(c){ fun(){ break outer; } }` reports
    // XCE1006.
    for (const Name& l : loops_) found |= label.empty() || l == label;
    if (!found) tree_.error(kw.line, "XCE1006");
    Stmt* s = make<JumpStmt>(kw.line, kw.kind == Tok::KwBreak ? StmtKind::Break : StmtKind::Continue, label);
    expect_end();
    return s;
  }

  Stmt* parse_assert() {
    Token kw = advance();
    AssertStmt* s = make<AssertStmt>(kw.line);
    // The source text starts right after `assert`. With a message it runs to the end of the comma;
    // otherwise to the end of the `;` when present, or else of the last token read.
    uint32_t from = kw.end;
    if (!at_statement_end()) {
      s->cond = parse_expr(kTop, false);
      if (at(Tok::Comma)) {
        s->source_text = tree_.arena.copy(src_.substr(from, cur().end - from));
        advance();
        s->message = parse_expr(kTop, false);
      }
    }
    if (s->source_text.empty()) {
      uint32_t to = at(Tok::Semicolon) ? cur().end : prev().end;
      if (to > from) s->source_text = tree_.arena.copy(src_.substr(from, to - from));
    }
    expect_end();
    return s;
  }

  // ---- expressions

  Expr* parse_expr(int p, bool r) {
    // p is the priority of the operator whose right operand is being parsed, and r tells whether
    // that operator had a space after it. In `a+b * c`, the right operand of `+` has p=10,
    // r=false, and `*` is spaced with qp=11. normal is 10<11, true. visual is 10 < 11-100, false,
    // so XCE1028 is reported and `*` is still absorbed.
    DepthGuard guard(*this);
    Expr* lhs = fin(parse_prefix());
    for (;;) {
      const Token& q = cur();
      int qp = infix_prio(q.kind);
      if (qp == 0) break;
      // After a `}` only member access may continue the expression.
      if (prev().kind == Tok::RBrace && q.kind != Tok::Dot && q.kind != Tok::DotQ) break;
      bool normal = p < qp;
      // At statement level p is kTop, so both sides are true for any qp and the check never fires.
      bool visual = (p - (r ? kBig : 0)) < (qp - (q.space_before ? kBig : 0));
      if (normal != visual) tree_.error(q.line, "XCE1028");
      // Operators that do not bind tighter are left for an outer level.
      if (!normal) break;
      lhs = fin(parse_infix(lhs, qp));
    }
    return lhs;
  }

  Expr* parse_infix(Expr* lhs, int qp) {
    const Token& q = cur();
    int32_t line = q.line;
    BinaryInfo bi;
    if (binary_info(q.kind, bi)) {
      advance();
      if (bi.op == BinaryOp::AndAnd || bi.op == BinaryOp::OrOr) {
        // `a & b && c` reports XCE1029.
        if (is_bit_and_expr(lhs)) tree_.error(lhs->line, "XCE1029");
      }
      // The right operand is parsed at the operator's own priority, so an equal-priority operator
      // is not absorbed. This makes binary operators left-associative: `a-b-c` is `(a-b)-c`.
      Expr* rhs = parse_expr(qp, q.space_after);
      if (is_comparison(bi.op) && (is_comparison_expr(lhs) || is_comparison_expr(rhs)))
        tree_.error(line, "XCE1025");
      return make<BinaryExpr>(line, bi.op, lhs, rhs);
    }
    switch (q.kind) {
      case Tok::Dot: case Tok::DotQ: case Tok::Static: case Tok::StaticQ:
        return parse_member(lhs);
      case Tok::LParen:
        return parse_call(lhs);
      case Tok::LBracket: {
        advance();
        // `x[]` and `x[:]` are postfix conversions, not indexing.
        if (accept(Tok::RBracket)) return make<PostfixExpr>(line, ExprKind::ToArray, lhs);
        if (at(Tok::Colon) && peek().kind == Tok::RBracket) {
          advance();
          advance();
          return make<PostfixExpr>(line, ExprKind::ToMap, lhs);
        }
        Expr* index = parse_expr(kTop, false);
        expect(Tok::RBracket);
        return make<IndexExpr>(line, lhs, index);
      }
      case Tok::Range: case Tok::RangeRightOpen: case Tok::RangeLeftOpen: case Tok::RangeOpen: {
        RangeKind k = q.kind == Tok::Range ? RangeKind::Closed
                    : q.kind == Tok::RangeRightOpen ? RangeKind::LeftClosedRightOpen
                    : q.kind == Tok::RangeLeftOpen ? RangeKind::LeftOpenRightClosed
                    : RangeKind::Open;
        advance();
        // Like binary operators, ranges associate to the left.
        Expr* rhs = parse_expr(qp, q.space_after);
        return make<RangeExpr>(line, k, lhs, rhs);
      }
      case Tok::Question: {
        bool r = advance().space_after;
        // The middle branch is parsed from statement level, so it runs up to the `:`.
        Expr* a = parse_expr(kTop, false);
        Token colon = expect(Tok::Colon);
        (void)r;
        // The else branch is parsed just below kTernary, so a further `?` is absorbed: `a ? b : c
        // ? d : e` groups as `a ? b : (c ? d : e)`. A `catch` there (prio 1) is not absorbed.
        Expr* b = parse_expr(kTernary - 1, colon.space_after);
        return make<TernaryExpr>(line, lhs, a, b);
      }
      case Tok::KwCatch: {
        bool r = advance().space_after;
        expect(Tok::LParen);
        Name var = expect_ident();
        expect(Tok::RParen);
        // The alternative is parsed at kCatch, so a second `catch` is not absorbed and catches
        // chain to the left. r is the space after the `catch` keyword.
        Expr* alt = parse_expr(kCatch, r);
        return make<CatchExpr>(line, lhs, var, alt);
      }
      default:
        fail("XCE1001", line);
    }
  }

  // `. .? :: ::?` then a name, a keyword or `(expr)`, then `#key`.
  Expr* parse_member(Expr* target) {
    Token op = advance();
    // `.` sends, `.?` sends optionally, `::` is a static access, `::?` an optional static access.
    AccessKind a = op.kind == Tok::Dot ? AccessKind::Send
                 : op.kind == Tok::DotQ ? AccessKind::SendOptional
                 : op.kind == Tok::Static ? AccessKind::Static
                 : AccessKind::StaticOptional;
    MemberExpr* m = make<MemberExpr>(op.line, a, target);
    if (at(Tok::Ident)) {
      m->name = advance().name;
    } else if (is_keyword(cur().kind)) {
      // A keyword after the operator is used as a name by its spelling, as in `x.class`.
      m->name = tree_.intern(token_text(advance().kind));
    } else if (accept(Tok::LParen)) {
      m->name_expr = parse_expr(kTop, false);
      expect(Tok::RParen);
    } else {
      fail("XCE1001", cur().line);
    }
    // An optional `#key` follows the member name.
    if (accept(Tok::Hash)) m->key = parse_key();
    return m;
  }

  // A secondary key: a term with member access only, so `#String()` and
  // `#Test{` leave the call/body to the member.
  Expr* parse_key() { return parse_expr(kPostfix, false); }

  Expr* parse_call(Expr* callee) {
    // Arguments are positional first, then named `name: value`. A positional argument after a
    // named one reports XCE1005 but is kept. A `...spread` must come last, with at most a trailing
    // comma.
    CallExpr* c = make<CallExpr>(advance().line, callee);
    std::vector<Expr*> args;
    std::vector<NamedArg> named;
    while (!accept(Tok::RParen)) {
      if (accept(Tok::Ellipsis)) {
        c->spread = parse_expr(kTop, false);
        accept(Tok::Comma);
        expect(Tok::RParen);
        break;
      }
      if (at(Tok::Ident) && peek().kind == Tok::Colon) {
        NamedArg n;
        n.line = cur().line;
        n.name = advance().name;
        advance();
        n.value = parse_expr(kTop, false);
        named.push_back(n);
      } else {
        if (!named.empty()) tree_.error(cur().line, "XCE1005");
        args.push_back(parse_expr(kTop, false));
      }
      // Arguments must be separated by commas; anything else reports XCE1002, expecting `)`.
      if (!at(Tok::RParen) && !accept(Tok::Comma)) expect(Tok::RParen);
    }
    c->args = list(args);
    c->named = list(named);
    return c;
  }

  Expr* parse_prefix() {
    const Token& t = cur();
    int32_t line = t.line;
    UnaryOp op;
    switch (t.kind) {
      case Tok::Plus: op = UnaryOp::Pos; break;
      case Tok::Minus: op = UnaryOp::Neg; break;
      case Tok::Tilde: op = UnaryOp::Com; break;
      case Tok::Bang: op = UnaryOp::Not; break;
      case Tok::KwOnce: {
        // `once` with a space takes the whole rest of the expression. Written as `once(x)` it
        // takes only that term with its postfix parts, as in `once(f()).g`, leaving later binary
        // operators outside.
        bool spaced = advance().space_after;
        // Unspaced: one term with its postfix parts; spaced: the rest.
        Expr* e = spaced ? parse_expr(kTop, false) : parse_expr(kUnary, false);
        return make<OnceExpr>(line, e);
      }
      default:
        return parse_primary();
    }
    // The operand is parsed at kUnary, so binary operators stay outside while member and postfix
    // parts bind inside. `-a*b` is `(-a)*b` and `-a.b` is `-(a.b)`. r feeds the spacing check: `-a
    // .b` reports XCE1028.
    bool r = advance().space_after;
    return make<UnaryExpr>(line, op, parse_expr(kUnary, r));
  }

  // Tokens that can begin an expression. `yield` takes values only when one of these follows, so
  // `yield;` yields nothing.
  bool can_start_expr(Tok k) const {
    switch (k) {
      case Tok::Int: case Tok::Float: case Tok::String: case Tok::Ident:
      case Tok::KwNull: case Tok::KwUndefined: case Tok::KwTrue: case Tok::KwFalse:
      case Tok::KwThis: case Tok::KwCallee: case Tok::Underscore: case Tok::LParen:
      case Tok::LBracket: case Tok::KwFun: case Tok::KwMethod: case Tok::KwFiber:
      case Tok::KwClass: case Tok::KwSingleton: case Tok::KwDofun: case Tok::KwYield:
      case Tok::KwOnce: case Tok::Pipe: case Tok::OrOr: case Tok::Plus: case Tok::Minus:
      case Tok::Tilde: case Tok::Bang:
        return true;
      default:
        return false;
    }
  }

  Expr* parse_primary() {
    const Token& t = cur();
    int32_t line = t.line;
    switch (t.kind) {
      // t still refers to the consumed token's ring slot, which only a later peek refills, so
      // reading it after advance is fine.
      case Tok::Int: advance(); return make<IntExpr>(line, t.int_value);
      case Tok::Float: advance(); return make<FloatExpr>(line, t.float_value);
      case Tok::String: advance(); return make<StringExpr>(line, t.bytes, t.string_kind);
      case Tok::Ident: advance(); return make<IdentExpr>(line, t.name);
      case Tok::KwNull: advance(); return make<LeafExpr>(ExprKind::Null, line);
      case Tok::KwUndefined: advance(); return make<LeafExpr>(ExprKind::Undefined, line);
      case Tok::KwTrue: advance(); return make<LeafExpr>(ExprKind::True, line);
      case Tok::KwFalse: advance(); return make<LeafExpr>(ExprKind::False, line);
      case Tok::KwThis: advance(); return make<LeafExpr>(ExprKind::This, line);
      case Tok::KwCallee: advance(); return make<LeafExpr>(ExprKind::Callee, line);
      case Tok::Underscore:
        advance();
        // An instance variable `_x`; the name is read as a separate identifier token.
        return make<IVarExpr>(line, expect_ident());  // `_ x` is accepted too
      case Tok::LParen: return parse_paren();
      case Tok::LBracket: return parse_bracket();
      case Tok::KwFun: advance(); return parse_fun_tail(line, FunKind::Fun, Name{});
      case Tok::KwMethod: advance(); return parse_fun_tail(line, FunKind::Method, Name{});
      case Tok::KwFiber: advance(); return parse_fun_tail(line, FunKind::Fiber, Name{});
      case Tok::KwClass: advance(); return parse_class_tail(line, ClassKind::Class, Name{});
      case Tok::KwSingleton: advance(); return parse_class_tail(line, ClassKind::Singleton, Name{});
      case Tok::KwDofun: {
        advance();
        FunExpr* f = parse_fun_tail(line, FunKind::Fun, Name{});
        // `dofun` parses an ordinary function tail and wraps it in a DofunExpr node.
        return make<DofunExpr>(line, f);
      }
      case Tok::Pipe: case Tok::OrOr: return parse_lambda();
      case Tok::KwYield: {
        advance();
        YieldExpr* y = make<YieldExpr>(line);
        if (can_start_expr(cur().kind)) y->values = parse_value_list();
        return y;
      }
      default:
        fail("XCE1001", line);
    }
  }

  Expr* parse_paren() {
    int32_t line = advance().line;
    // `()` is undefined, and `(a, b)` builds a multi-value, with a trailing comma allowed. A
    // single parenthesized expression is only flagged kExprParen. That flag exempts it from the
    // comparison and bit-and checks and bars it as a definition or assignment target.
    if (accept(Tok::RParen)) return make<LeafExpr>(ExprKind::Undefined, line);
    Expr* first = parse_expr(kTop, false);
    if (at(Tok::Comma)) {
      std::vector<Expr*> items{first};
      while (accept(Tok::Comma)) {
        if (at(Tok::RParen)) break;
        items.push_back(parse_expr(kTop, false));
      }
      expect(Tok::RParen);
      ValuesExpr* v = make<ValuesExpr>(line);
      v->items = list(items);
      v->flags |= kExprParen;
      return v;
    }
    expect(Tok::RParen);
    first->flags |= kExprParen;
    return first;
  }

  Expr* parse_bracket() {
    int32_t line = advance().line;
    // `[]` is an empty array and `[:]` an empty map. If the first element is followed by `:`, the
    // literal is a map, and every later entry then needs its own `:`.
    if (accept(Tok::RBracket)) return make<ArrayExpr>(line);
    if (at(Tok::Colon) && peek().kind == Tok::RBracket) {
      advance();
      advance();
      return make<MapExpr>(line);
    }
    Expr* first = parse_expr(kTop, false);
    if (accept(Tok::Colon)) {
      std::vector<MapEntry> entries{{first, parse_expr(kTop, false)}};
      while (accept(Tok::Comma)) {
        if (at(Tok::RBracket)) break;
        Expr* k = parse_expr(kTop, false);
        expect(Tok::Colon);
        entries.push_back({k, parse_expr(kTop, false)});
      }
      expect(Tok::RBracket);
      MapExpr* m = make<MapExpr>(line);
      m->entries = list(entries);
      return m;
    }
    std::vector<Expr*> items{first};
    while (accept(Tok::Comma)) {
      if (at(Tok::RBracket)) break;
      items.push_back(parse_expr(kTop, false));
    }
    expect(Tok::RBracket);
    ArrayExpr* a = make<ArrayExpr>(line);
    a->items = list(items);
    return a;
  }

  // Body of a function: a block, or a list of expressions to return.
  void parse_fun_body(FunExpr* f) {
    std::vector<Name> saved;
    // Loop labels are hidden for the body and restored on both exits.
    saved.swap(loops_);  // break/continue never cross a function
    try {
      if (accept(Tok::LBrace)) {
        f->body = block_body(&f->end_line);
      } else {
        int32_t line = cur().line;
        ReturnStmt* r = make<ReturnStmt>(line);
        r->values = parse_value_list();
        if (r->values.size() > kMaxReturnValues) tree_.error(line, "XCE1022");
        std::vector<Stmt*> body{fin(r)};
        f->body = list(body);
        f->expr_body = true;
        // end_line is the line of the last token of the expression body.
        f->end_line = prev().line;
      }
    } catch (...) {
      loops_.swap(saved);
      throw;
    }
    loops_.swap(saved);
  }

  // Parameters may be `_name` (an instance variable), `name: default`, or a final `...rest`. A
  // plain parameter after a defaulted one reports XCE1005 but is kept. Without parentheses the
  // function has no parameter list at all.
  FunExpr* parse_fun_tail(int32_t line, FunKind kind, Name name) {
    FunExpr* f = make<FunExpr>(line, kind);
    f->name = name;
    if (accept(Tok::LParen)) {
      std::vector<Param> params;
      bool seen_default = false;
      while (!accept(Tok::RParen)) {
        if (accept(Tok::Ellipsis)) {
          f->has_rest = true;
          if (!at(Tok::Ident)) fail("XCE1004", cur().line);
          f->rest = advance().name;
          accept(Tok::Comma);
          expect(Tok::RParen);
          break;
        }
        Param p;
        p.line = cur().line;
        if (accept(Tok::Underscore)) p.ivar = true;
        if (!at(Tok::Ident)) fail("XCE1004", cur().line);
        p.name = advance().name;
        if (accept(Tok::Colon)) {
          p.default_value = parse_expr(kTop, false);
          seen_default = true;
        } else if (seen_default) {
          tree_.error(p.line, "XCE1005");
        }
        params.push_back(p);
        if (!at(Tok::RParen) && !accept(Tok::Comma)) fail("XCE1004", cur().line);
      }
      f->params = list(params);
    }
    parse_fun_body(f);
    return fin(f);
  }

  Expr* parse_lambda() {
    Token open = advance();
    FunExpr* f = make<FunExpr>(open.line, FunKind::Lambda);
    // `|a, b| body` lists parameters, while `|| body` has none. Lambda parameters take no defaults
    // and no `_` prefix.
    if (open.kind == Tok::Pipe) {
      std::vector<Param> params;
      while (!accept(Tok::Pipe)) {
        Param p;
        p.line = cur().line;
        if (!at(Tok::Ident)) fail("XCE1004", cur().line);
        p.name = advance().name;
        params.push_back(p);
        if (!at(Tok::Pipe) && !accept(Tok::Comma)) fail("XCE1004", cur().line);
      }
      f->params = list(params);
    }
    parse_fun_body(f);
    return f;
  }

  ClassExpr* parse_class_tail(int32_t line, ClassKind kind, Name name) {
    ClassExpr* c = make<ClassExpr>(line, kind);
    c->name = name;
    // An optional parenthesized list of base expressions, with a trailing comma allowed.
    if (accept(Tok::LParen)) {
      std::vector<Expr*> bases;
      while (!accept(Tok::RParen)) {
        bases.push_back(parse_expr(kTop, false));
        if (!at(Tok::RParen) && !accept(Tok::Comma)) expect(Tok::RParen);
      }
      c->bases = list(bases);
    }
    expect(Tok::LBrace);
    std::vector<ClassMember> members;
    std::vector<Name> saved;
    // Loop labels do not reach into the class body. They are restored on both the failing path and
    // the normal path.
    saved.swap(loops_);
    while (!at(Tok::RBrace)) {
      if (at(Tok::End)) {
        loops_.swap(saved);
        fail("XCE1002", cur().line, {{"required", "}"}, {"char", describe(cur())}});
      }
      size_t start = consumed_;
      try {
        parse_member_decl(members);
      } catch (const SyntaxError&) {
        // Member-level recovery works like guarded_statement: skip at least one token, then sync,
        // which stops at the class body's `}`.
        if (consumed_ == start) advance();
        sync();
      }
    }
    loops_.swap(saved);
    c->end_line = cur().line;
    advance();
    c->members = list(members);
    return fin(c);
  }

  void parse_member_decl(std::vector<ClassMember>& out) {
    ClassMember m;
    m.line = cur().line;
    switch (cur().kind) {
      case Tok::Semicolon: advance(); return;
      // Visibility comes from `+`/`#`/`-` or from the matching keyword.
      case Tok::Plus: case Tok::KwPublic: m.visibility = Visibility::Public; advance(); break;
      case Tok::Hash: case Tok::KwProtected: m.visibility = Visibility::Protected; advance(); break;
      case Tok::Minus: case Tok::KwPrivate: m.visibility = Visibility::Private; advance(); break;
      default: break;
    }
    const Token& t = cur();
    int32_t line = t.line;
    switch (t.kind) {
      // `_x;` or `_x: value;` declares an instance variable.
      case Tok::Underscore:
        advance();
        m.kind = MemberKind::IVar;
        m.name = expect_ident();
        if (accept(Tok::Colon)) m.value = parse_expr(kTop, false);
        expect_end();
        break;
      case Tok::KwMethod: case Tok::KwFun: case Tok::KwFiber: {
        FunKind k = t.kind == Tok::KwMethod ? FunKind::Method : t.kind == Tok::KwFun ? FunKind::Fun : FunKind::Fiber;
        advance();
        m.kind = MemberKind::Value;
        m.name = expect_ident();
        if (accept(Tok::Hash)) m.key = parse_key();
        m.value = parse_fun_tail(line, k, m.name);
        expect_end();
        break;
      }
      case Tok::KwClass: case Tok::KwSingleton: {
        ClassKind k = t.kind == Tok::KwClass ? ClassKind::Class : ClassKind::Singleton;
        advance();
        m.kind = MemberKind::Value;
        m.name = expect_ident();
        if (accept(Tok::Hash)) m.key = parse_key();
        m.value = parse_class_tail(line, k, m.name);
        expect_end();
        break;
      }
      case Tok::Ident:
        advance();
        m.kind = MemberKind::Value;
        m.name = t.name;
        if (accept(Tok::Hash)) m.key = parse_key();
        if (accept(Tok::Colon)) {
          m.value = parse_expr(kTop, false);
          if (m.value->kind == ExprKind::Fun && m.value->as<FunExpr>().name.empty()) m.value->as<FunExpr>().name = m.name;
          if (m.value->kind == ExprKind::Class && m.value->as<ClassExpr>().name.empty()) m.value->as<ClassExpr>().name = m.name;
        } else {
          // A name without `:` starts a method, as in `m(a){ ... }`.
          m.value = parse_fun_tail(line, FunKind::Method, m.name);  // method shorthand
        }
        expect_end();
        break;
      default:
        fail("XCE1001", line);
    }
    out.push_back(m);
  }

  std::string_view src_;
  AstTree& tree_;
  // Larger than the deepest lookahead of two, so references from cur()/peek() stay valid across a
  // few advances.
  static constexpr size_t kRing = 8;
  Lexer lexer_;
  Token ring_[kRing];
  size_t head_ = 0, filled_ = 0;
  size_t consumed_ = 0;
  Token prev_;
  int depth_ = 0;
  std::vector<Name> loops_;  // labels of the enclosing loops of this function (empty = none)
};

}  // namespace

// A tree is always returned; syntax errors are found in its error list rather than thrown.
std::unique_ptr<AstTree> parse(std::string_view source, const ParseOptions& options) {
  auto tree = std::make_unique<AstTree>(options.interner);
  tree->source_name = std::string(options.source_name);
  tree->eval_mode = options.eval_mode;
  Parser parser(source, *tree);
  parser.parse_unit(options.eval_mode);
  return tree;
}

}  // namespace xtal::front
