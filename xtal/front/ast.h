// Syntax tree of one compilation unit (a file, a `compile` string or an
// `eval` statement). Every node lives in the unit's arena and is freed with
// it; nodes are plain structs with no destructor, tagged by a kind so that a
// compiler can walk them with one switch.
//
// Shape decisions a compiler relies on:
//  - sugar is desugared here: `fun f(){}` / `class A{}` / `method X::m(){}`
//    are Define statements whose value is a Fun/Class node;
//  - an expression body `fun(a) a, b` is a block holding one Return;
//  - `obj.name(args)` is a Call whose callee is a Member (kind Send):
//    a Member of kind Send that is not the callee of a Call is a property
//    read (a send with no arguments);
//  - `lib`, `filelocal`, `builtin`, `global`, `inherit`, `first_step` are
//    ordinary identifiers; `lib::name` is Member(Static) on Ident `lib`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xtal::front {

// ---------------------------------------------------------------------------
// Arena and arena lists

// Bump allocator owned by one AstTree. Only trivially destructible objects
// go in it, so dropping the chunks frees everything.
class Arena {
public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  void* allocate(size_t size, size_t align);
  template <class T, class... A> T* make(A&&... a) {
    return new (allocate(sizeof(T), alignof(T))) T(std::forward<A>(a)...);
  }
  // Copies bytes into the arena (not NUL-terminated).
  std::string_view copy(std::string_view bytes);
  size_t bytes_used() const { return used_; }

private:
  struct Chunk { Chunk* next; size_t size; };
  Chunk* head_ = nullptr;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  size_t used_ = 0;
};

// Fixed-size array in the arena; built once by the parser.
template <class T> struct List {
  T* items = nullptr;
  uint32_t count = 0;
  T* begin() const { return items; }
  T* end() const { return items + count; }
  uint32_t size() const { return count; }
  bool empty() const { return count == 0; }
  T& operator[](uint32_t i) const { return items[i]; }
};

// ---------------------------------------------------------------------------
// Names

// An identifier: its bytes (Shift-JIS, after escape processing for quoted
// identifiers) and the key the interner gave it. Equal texts in one unit
// share the same text pointer and key, so comparing `key` is enough.
struct Name {
  std::string_view text;
  uintptr_t key = 0;  // 0 only for the empty name (absent label, no var)
  bool empty() const { return text.empty(); }
  bool operator==(const Name& o) const { return key == o.key && text == o.text; }
};

// The runtime supplies this to turn identifier bytes into its own interned
// symbols (e.g. the address of its interned String). Without one, the unit
// numbers names itself from 1. Called once per distinct name in a unit;
// `bytes` lives in the unit's arena, so keep a copy if it must outlive it.
// Must never return 0 (the key of the empty name).
class NameInterner {
public:
  virtual ~NameInterner() = default;
  virtual uintptr_t intern(std::string_view bytes) = 0;
  // A runtime whose symbols keep their own bytes for as long as the unit
  // lives may answer every occurrence itself: it fills `out` (equal bytes
  // give the same text pointer and key) and returns true, and the unit then
  // keeps no name table of its own. `intern` is not called then.
  virtual bool resolve(std::string_view bytes, Name& out) {
    (void)bytes;
    (void)out;
    return false;
  }
};

// ---------------------------------------------------------------------------
// Expressions

enum class ExprKind : uint8_t {
  Null, Undefined, True, False, This, Callee,
  Int,        // IntExpr
  Float,      // FloatExpr
  String,     // StringExpr ("...", %!...!, %f!...!, %t!...!)
  Ident,      // IdentExpr: variable reference
  IVar,       // IVarExpr: _name
  Values,     // ValuesExpr: (a, b, ...)
  Array,      // ArrayExpr: [a, b] / []
  Map,        // MapExpr: [k: v] / [:]
  Fun,        // FunExpr: fun, method, fiber, lambda
  Class,      // ClassExpr: class, singleton
  Dofun,      // DofunExpr
  Yield,      // YieldExpr
  Once,       // OnceExpr
  Unary,      // UnaryExpr: + - ~ !
  Binary,     // BinaryExpr: arithmetic, comparison, && ||
  Range,      // RangeExpr: .. ..< <.. <..<
  Ternary,    // TernaryExpr: c ? a : b
  Catch,      // CatchExpr: e catch(v) alt
  Call,       // CallExpr: f(args)
  Member,     // MemberExpr: . .? :: ::?
  Index,      // IndexExpr: a[i]
  ToArray,    // PostfixExpr: a[]
  ToMap,      // PostfixExpr: a[:]
};

// Expr::flags bits.
enum : uint8_t {
  kExprParen = 1,  // written inside parentheses: (a < b), (a & 1), (f())
};

// Longest path from a node down to a leaf, over expressions and statements
// alike; the parser refuses units whose tree is taller than this
// (XCE1027), so a recursive walk of the tree needs at most this many levels.
inline constexpr uint16_t kMaxTreeHeight = 2000;

struct Expr {
  ExprKind kind;
  uint8_t flags = 0;
  uint16_t height = 1;  // see kMaxTreeHeight
  int32_t line;
  Expr(ExprKind k, int32_t l) : kind(k), line(l) {}
  bool paren() const { return flags & kExprParen; }
  template <class T> T& as() { return static_cast<T&>(*this); }
  template <class T> const T& as() const { return static_cast<const T&>(*this); }
};

// null, undefined, true, false, this, callee carry nothing but their kind.
struct LeafExpr : Expr {
  using Expr::Expr;
};

struct IntExpr : Expr {
  int32_t value;  // wrapped to 32 bits like the runtime's Int
  IntExpr(int32_t l, int32_t v) : Expr(ExprKind::Int, l), value(v) {}
};

struct FloatExpr : Expr {
  float value;  // assembled in single precision
  FloatExpr(int32_t l, float v) : Expr(ExprKind::Float, l), value(v) {}
};

enum class StringKind : uint8_t {
  Plain,   // "..." or %!...!
  Format,  // %f!...!: the same String in this version
  Text,    // %t!...!: a Text object keyed by the bytes
};

struct StringExpr : Expr {
  std::string_view bytes;  // raw Shift-JIS bytes after escapes
  StringKind string_kind;
  StringExpr(int32_t l, std::string_view b, StringKind k)
      : Expr(ExprKind::String, l), bytes(b), string_kind(k) {}
};

struct IdentExpr : Expr {
  Name name;
  IdentExpr(int32_t l, Name n) : Expr(ExprKind::Ident, l), name(n) {}
};

struct IVarExpr : Expr {
  Name name;  // without the leading '_'
  IVarExpr(int32_t l, Name n) : Expr(ExprKind::IVar, l), name(n) {}
};

struct ValuesExpr : Expr {
  List<Expr*> items;  // at least one (`()` is parsed as undefined)
  explicit ValuesExpr(int32_t l) : Expr(ExprKind::Values, l) {}
};

struct ArrayExpr : Expr {
  List<Expr*> items;
  explicit ArrayExpr(int32_t l) : Expr(ExprKind::Array, l) {}
};

struct MapEntry {
  Expr* key;
  Expr* value;
};

struct MapExpr : Expr {
  List<MapEntry> entries;
  explicit MapExpr(int32_t l) : Expr(ExprKind::Map, l) {}
};

struct Stmt;

enum class FunKind : uint8_t { Fun, Method, Fiber, Lambda };

struct Param {
  Name name;
  bool ivar = false;              // `_x` parameter: also assigns the ivar
  Expr* default_value = nullptr;  // `x: expr`; null when required
  int32_t line = 0;
};

struct FunExpr : Expr {
  FunKind fun_kind;
  Name name;                 // from definition sugar / member / `x: fun`; empty if anonymous
  List<Param> params;
  bool has_rest = false;     // `...rest`
  Name rest;                 // valid when has_rest
  bool expr_body = false;    // body was written as `expr, expr` (now one Return)
  List<Stmt*> body;
  int32_t end_line = 0;      // line of the closing '}' or of the last body token
  FunExpr(int32_t l, FunKind k) : Expr(ExprKind::Fun, l), fun_kind(k) {}
  uint32_t required_count() const {
    uint32_t n = 0;
    for (const Param& p : params) n += p.default_value == nullptr;
    return n;
  }
};

enum class ClassKind : uint8_t { Class, Singleton };

enum class Visibility : uint8_t {
  Default,    // no prefix: public, and ivars get no accessors
  Public,     // + / public
  Protected,  // # / protected
  Private,    // - / private
};

enum class MemberKind : uint8_t {
  Value,  // name[#key]: expr;  name(params){}  method/fun/fiber/class/singleton name ...
  IVar,   // _name [: expr];
};

struct ClassMember {
  MemberKind kind;
  Visibility visibility = Visibility::Default;
  Name name;                // without '_' for ivars
  Expr* key = nullptr;      // secondary key (`name#key`), null if none
  Expr* value = nullptr;    // member value; ivar initialiser (null: starts as null)
  int32_t line = 0;
};

struct ClassExpr : Expr {
  ClassKind class_kind;
  Name name;              // from definition sugar / member; empty if anonymous
  List<Expr*> bases;      // in written order
  List<ClassMember> members;  // in source order
  int32_t end_line = 0;
  ClassExpr(int32_t l, ClassKind k) : Expr(ExprKind::Class, l), class_kind(k) {}
};

struct DofunExpr : Expr {
  FunExpr* fun;  // a Fun with no parameters, called at once
  DofunExpr(int32_t l, FunExpr* f) : Expr(ExprKind::Dofun, l), fun(f) {}
};

struct YieldExpr : Expr {
  List<Expr*> values;  // may be empty
  explicit YieldExpr(int32_t l) : Expr(ExprKind::Yield, l) {}
};

struct OnceExpr : Expr {
  Expr* operand;
  OnceExpr(int32_t l, Expr* e) : Expr(ExprKind::Once, l), operand(e) {}
};

enum class UnaryOp : uint8_t { Pos, Neg, Com, Not };

struct UnaryExpr : Expr {
  UnaryOp op;
  Expr* operand;
  UnaryExpr(int32_t l, UnaryOp o, Expr* e) : Expr(ExprKind::Unary, l), op(o), operand(e) {}
};

enum class BinaryOp : uint8_t {
  Mul, Div, Mod,                  // level 5
  Add, Sub, Cat,                  // level 6
  Shl, Shr, Ushr,                 // level 7
  Eq, Ne, Same, NotSame,          // level 8: == != === !==
  Lt, Gt, Le, Ge,
  Is, NotIs, In, NotIn,
  And,                            // level 9  &
  Xor,                            // level 10 ^
  Or,                             // level 11 |
  AndAnd,                         // level 12 && (short-circuit)
  OrOr,                           // level 13 || (short-circuit)
};

inline bool is_comparison(BinaryOp op) { return op >= BinaryOp::Eq && op <= BinaryOp::NotIn; }

struct BinaryExpr : Expr {
  BinaryOp op;
  Expr* lhs;
  Expr* rhs;
  BinaryExpr(int32_t l, BinaryOp o, Expr* a, Expr* b)
      : Expr(ExprKind::Binary, l), op(o), lhs(a), rhs(b) {}
};

// Numbered as the `kind` argument of op_range (Range::CLOSED = 0 ...).
enum class RangeKind : uint8_t { Closed = 0, LeftClosedRightOpen = 1, LeftOpenRightClosed = 2, Open = 3 };

struct RangeExpr : Expr {
  RangeKind range_kind;
  Expr* lhs;
  Expr* rhs;
  RangeExpr(int32_t l, RangeKind k, Expr* a, Expr* b)
      : Expr(ExprKind::Range, l), range_kind(k), lhs(a), rhs(b) {}
};

struct TernaryExpr : Expr {
  Expr* cond;
  Expr* then_value;
  Expr* else_value;
  TernaryExpr(int32_t l, Expr* c, Expr* t, Expr* e)
      : Expr(ExprKind::Ternary, l), cond(c), then_value(t), else_value(e) {}
};

struct CatchExpr : Expr {
  Expr* body;
  Name var;    // bound to the exception in a new scope around `alt`
  Expr* alt;
  CatchExpr(int32_t l, Expr* b, Name v, Expr* a)
      : Expr(ExprKind::Catch, l), body(b), var(v), alt(a) {}
};

struct NamedArg {
  Name name;
  Expr* value;
  int32_t line = 0;
};

struct CallExpr : Expr {
  Expr* callee;
  List<Expr*> args;       // positional, in order
  List<NamedArg> named;   // after every positional one
  Expr* spread = nullptr; // `...expr` (an Arguments), or null
  CallExpr(int32_t l, Expr* c) : Expr(ExprKind::Call, l), callee(c) {}
};

enum class AccessKind : uint8_t {
  Send,          // obj.name   : send / property
  SendOptional,  // obj.?name  : undefined when missing
  Static,        // Cls::name  : the member value itself
  StaticOptional,// Cls::?name
};

struct MemberExpr : Expr {
  AccessKind access;
  Expr* target;
  Name name;                   // static name, or empty when name_expr is set
  Expr* name_expr = nullptr;   // `obj.(expr)`: dynamic name (to_s, intern)
  Expr* key = nullptr;         // `#key` secondary key, or null
  MemberExpr(int32_t l, AccessKind a, Expr* t) : Expr(ExprKind::Member, l), access(a), target(t) {}
};

struct IndexExpr : Expr {
  Expr* target;
  Expr* index;
  IndexExpr(int32_t l, Expr* t, Expr* i) : Expr(ExprKind::Index, l), target(t), index(i) {}
};

// a[] (ToArray) and a[:] (ToMap).
struct PostfixExpr : Expr {
  Expr* operand;
  PostfixExpr(int32_t l, ExprKind k, Expr* e) : Expr(k, l), operand(e) {}
};

// ---------------------------------------------------------------------------
// Statements

enum class StmtKind : uint8_t {
  Expr,      // ExprStmt
  Define,    // DefineStmt: a: e;  a, b: e1, e2;  Cls::m: e;  fun f(){} ...
  Assign,    // AssignStmt: a = e;  a, b = e1, e2;
  OpAssign,  // OpAssignStmt: a += e ...
  IncDec,    // IncDecStmt: ++a  a++  --a  a--
  Block,     // BlockStmt: { ... }
  If,        // IfStmt
  While,     // WhileStmt
  For,       // ForStmt
  Each,      // EachStmt: expr{ |a, b| ... }
  Switch,    // SwitchStmt
  Try,       // TryStmt
  Throw,     // ThrowStmt
  Return,    // ReturnStmt
  Break,     // JumpStmt
  Continue,  // JumpStmt
  Assert,    // AssertStmt
};

struct Stmt {
  StmtKind kind;
  uint16_t height = 1;  // see kMaxTreeHeight
  int32_t line;
  Stmt(StmtKind k, int32_t l) : kind(k), line(l) {}
  template <class T> T& as() { return static_cast<T&>(*this); }
  template <class T> const T& as() const { return static_cast<const T&>(*this); }
};

struct ExprStmt : Stmt {
  Expr* expr;
  ExprStmt(int32_t l, Expr* e) : Stmt(StmtKind::Expr, l), expr(e) {}
};

// Targets of a definition: Ident, or Member of kind Static (`Cls::name`,
// `Cls::(expr)#key`). Other targets are rejected by the parser (XCE1012).
struct DefineStmt : Stmt {
  bool multi = false;       // written with commas (multiple-value rules apply)
  List<Expr*> targets;
  List<Expr*> values;
  explicit DefineStmt(int32_t l) : Stmt(StmtKind::Define, l) {}
};

// Targets of an assignment: Ident, IVar, Member (Send / SendOptional:
// property write through set_name), Index (op_set_at).
struct AssignStmt : Stmt {
  bool multi = false;
  List<Expr*> targets;
  List<Expr*> values;
  explicit AssignStmt(int32_t l) : Stmt(StmtKind::Assign, l) {}
};

enum class AssignOp : uint8_t {
  Add, Sub, Cat, Mul, Div, Mod, And, Or, Xor, Shl, Shr, Ushr,
};

struct OpAssignStmt : Stmt {
  AssignOp op;
  Expr* target;  // same target forms as AssignStmt
  Expr* value;
  OpAssignStmt(int32_t l, AssignOp o, Expr* t, Expr* v)
      : Stmt(StmtKind::OpAssign, l), op(o), target(t), value(v) {}
};

struct IncDecStmt : Stmt {
  bool increment;  // ++ / --
  bool prefix;     // ++a vs a++ (same meaning; kept for printing)
  Expr* target;
  IncDecStmt(int32_t l, bool inc, bool pre, Expr* t)
      : Stmt(StmtKind::IncDec, l), increment(inc), prefix(pre), target(t) {}
};

struct BlockStmt : Stmt {
  List<Stmt*> stmts;
  int32_t end_line = 0;
  explicit BlockStmt(int32_t l) : Stmt(StmtKind::Block, l) {}
};

struct IfStmt : Stmt {
  Name cond_var;         // `if(x: e)`: x defined over the whole statement
  Expr* cond;
  Stmt* then_stmt;
  Stmt* else_stmt = nullptr;
  IfStmt(int32_t l) : Stmt(StmtKind::If, l) {}
};

enum class LoopTailKind : uint8_t { None, Else, Nobreak };

// Shared by while / for / each.
struct LoopTail {
  LoopTailKind kind = LoopTailKind::None;
  Stmt* stmt = nullptr;
};

struct WhileStmt : Stmt {
  Name label;
  Expr* cond;
  Stmt* body;
  LoopTail tail;
  WhileStmt(int32_t l) : Stmt(StmtKind::While, l) {}
};

struct ForStmt : Stmt {
  Name label;
  Stmt* init = nullptr;  // any simple statement, or null
  Expr* cond = nullptr;  // null: always true
  Stmt* step = nullptr;  // any simple statement, or null
  Stmt* body;
  LoopTail tail;
  ForStmt(int32_t l) : Stmt(StmtKind::For, l) {}
};

struct EachStmt : Stmt {
  Name label;
  Expr* target;
  List<Name> params;        // `it` alone when written without |...|
  bool implicit_it = false; // no |...| was written
  List<Stmt*> body;
  int32_t end_line = 0;
  LoopTail tail;
  EachStmt(int32_t l) : Stmt(StmtKind::Each, l) {}
};

struct SwitchCase {
  List<Expr*> values;
  Stmt* body;
  int32_t line = 0;
};

struct SwitchStmt : Stmt {
  Name cond_var;                 // `switch(x: e)`
  Expr* value;
  List<SwitchCase> cases;        // in source order
  Stmt* default_stmt = nullptr;  // the last `default` written
  SwitchStmt(int32_t l) : Stmt(StmtKind::Switch, l) {}
};

struct TryStmt : Stmt {
  Stmt* body;
  Name catch_var;                 // valid when catch_stmt is set
  Stmt* catch_stmt = nullptr;
  Stmt* finally_stmt = nullptr;
  TryStmt(int32_t l) : Stmt(StmtKind::Try, l) {}
};

struct ThrowStmt : Stmt {
  Expr* value;
  ThrowStmt(int32_t l, Expr* v) : Stmt(StmtKind::Throw, l), value(v) {}
};

struct ReturnStmt : Stmt {
  List<Expr*> values;  // may be empty; at most 255 (XCE1022)
  explicit ReturnStmt(int32_t l) : Stmt(StmtKind::Return, l) {}
};

struct JumpStmt : Stmt {
  Name label;  // empty: innermost loop
  JumpStmt(int32_t l, StmtKind k, Name lab) : Stmt(k, l), label(lab) {}
};

struct AssertStmt : Stmt {
  Expr* cond = nullptr;     // null: `assert;` always fails
  Expr* message = nullptr;  // null: ""
  // Source bytes from right after `assert` up to and including the token that
  // ends the condition (`,` or `;`), used in the failure message.
  std::string_view source_text;
  explicit AssertStmt(int32_t l) : Stmt(StmtKind::Assert, l) {}
};

// ---------------------------------------------------------------------------
// Errors and the unit

// One compile error: a message code (e.g. "XCE1002") with its named
// arguments and the line it was found on. The compiler adds its own
// (XCE1009, XCE1026, ...) to the same list.
struct Diagnostic {
  std::string code;
  int32_t line = 0;
  std::vector<std::pair<std::string, std::string>> args;  // name -> value
};

// At most this many errors are kept per compilation, as the reference does.
inline constexpr size_t kMaxDiagnostics = 10;

class AstTree {
public:
  explicit AstTree(NameInterner* interner = nullptr) : interner_(interner) {}
  AstTree(const AstTree&) = delete;
  AstTree& operator=(const AstTree&) = delete;
  ~AstTree();

  Arena arena;
  std::string source_name;     // file name as given to the parser
  List<Stmt*> stmts;           // toplevel statements
  int32_t end_line = 1;        // line of the end of input
  bool eval_mode = false;      // parsed as one `eval` statement
  std::vector<Diagnostic> errors;

  bool ok() const { return errors.empty(); }
  // Adds an error unless kMaxDiagnostics are already recorded.
  void error(int32_t line, std::string code,
             std::vector<std::pair<std::string, std::string>> args = {});

  // Interns a name: equal bytes give the same text pointer and key.
  Name intern(std::string_view bytes);

  template <class T> List<T> make_list(const T* src, size_t n) {
    List<T> list;
    if (n == 0) return list;
    list.items = static_cast<T*>(arena.allocate(sizeof(T) * n, alignof(T)));
    for (size_t i = 0; i < n; ++i) new (&list.items[i]) T(src[i]);
    list.count = static_cast<uint32_t>(n);
    return list;
  }
  template <class T> List<T> make_list(const std::vector<T>& v) { return make_list(v.data(), v.size()); }

private:
  NameInterner* interner_;
  struct NameTable;
  NameTable* names_ = nullptr;
};

}  // namespace xtal::front
