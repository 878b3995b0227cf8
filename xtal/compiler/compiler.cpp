// Code generation. Expressions are compiled into a destination register;
// locals live in registers unless a nested function may refer to them, in
// which case they live in the function's Env (one per call). Toplevel
// definitions are members of the filelocal. Jumps out of try blocks and
// block-each loops (break, continue, return) replay the pending ENDTRY,
// finally and block_break actions inline.
#include "xtal/compiler/compiler.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "xtal/front/key_index.h"
#include "xtal/front/messages.h"
#include "xtal/front/parser.h"
#include "xtal/vm/interp.h"
#include "xtal/vm/messages.h"

namespace xtal {

using namespace front;
using VmFun = xtal::FunKind;

namespace {

// Adapts the context's string interning to the parser's name interface. A name's key is the
// address of its interned String, so equal texts always get equal keys, and later code casts a key
// back to `String*`.
struct Interner : NameInterner {
  Context& cx;
  explicit Interner(Context& c) : cx(c) {}
  uintptr_t intern(std::string_view b) override { return (uintptr_t)cx.intern(b); }
  // Interned Strings outlive the unit (nothing collects while it compiles),
  // so their bytes serve as the name's text: one table instead of two.
  bool resolve(std::string_view b, Name& out) override {
    // Always succeeds. The text view points into the interned String, and the key is the same
    // pointer value that `intern` returns for these bytes.
    String* s = cx.intern(b);
    out.text = s->view();
    out.key = (uintptr_t)s;
    return true;
  }
};

// ---------------------------------------------------------------- free-name scan

struct Scan {
  // Receives the key of every name used inside a nested function or class body; the enclosing
  // function's own uses, at depth 0, are not recorded.
  std::unordered_set<uintptr_t>* out;
  // Set when a nested function names `eval`: its statements may read and
  // write any variable of the functions around it.
  bool* all = nullptr;
  // Counts the function and class bodies open at the current point of the walk. Each nested body
  // adds one, so only names with `depth > 0` reach `out`.
  int depth = 0;
  void name(const Name& n) {
    // Names without a key are skipped, and so are names at depth 0. An `eval` seen inside a nested
    // body also sets `*all` when the caller supplied that flag.
    if (depth > 0 && n.key) {
      out->insert(n.key);
      if (all && n.text == "eval") *all = true;
    }
  }
  void expr(const Expr* e);
  void stmt(const Stmt* s);
  void stmts(const List<Stmt*>& l) { for (Stmt* s : l) stmt(s); }
};

// Walks each subexpression. A function's parameter defaults and body are scanned one level deeper.
// A class's bases are scanned at the current depth, while its member keys and values count as
// nested. Unlisted kinds such as literals hold no names.
void Scan::expr(const Expr* e) {
  if (!e) return;
  switch (e->kind) {
    case ExprKind::Ident: name(e->as<IdentExpr>().name); break;
    case ExprKind::Values: for (Expr* x : e->as<ValuesExpr>().items) expr(x); break;
    case ExprKind::Array: for (Expr* x : e->as<ArrayExpr>().items) expr(x); break;
    case ExprKind::Map: for (auto& en : e->as<MapExpr>().entries) { expr(en.key); expr(en.value); } break;
    case ExprKind::Fun: {
      auto& f = e->as<FunExpr>();
      ++depth;
      for (auto& p : f.params) expr(p.default_value);
      stmts(f.body);
      --depth;
      break;
    }
    case ExprKind::Class: {
      auto& c = e->as<ClassExpr>();
      for (Expr* b : c.bases) expr(b);
      ++depth;
      for (auto& m : c.members) { expr(m.key); expr(m.value); }
      --depth;
      break;
    }
    case ExprKind::Dofun: expr(e->as<DofunExpr>().fun); break;
    case ExprKind::Yield: for (Expr* x : e->as<YieldExpr>().values) expr(x); break;
    case ExprKind::Once: expr(e->as<OnceExpr>().operand); break;
    case ExprKind::Unary: expr(e->as<UnaryExpr>().operand); break;
    case ExprKind::Binary: expr(e->as<BinaryExpr>().lhs); expr(e->as<BinaryExpr>().rhs); break;
    case ExprKind::Range: expr(e->as<RangeExpr>().lhs); expr(e->as<RangeExpr>().rhs); break;
    case ExprKind::Ternary: {
      auto& t = e->as<TernaryExpr>();
      expr(t.cond); expr(t.then_value); expr(t.else_value);
      break;
    }
    case ExprKind::Catch: expr(e->as<CatchExpr>().body); expr(e->as<CatchExpr>().alt); break;
    case ExprKind::Call: {
      auto& c = e->as<CallExpr>();
      expr(c.callee);
      for (Expr* a : c.args) expr(a);
      for (auto& n : c.named) expr(n.value);
      expr(c.spread);
      break;
    }
    case ExprKind::Member: {
      auto& m = e->as<MemberExpr>();
      expr(m.target); expr(m.name_expr); expr(m.key);
      break;
    }
    case ExprKind::Index: expr(e->as<IndexExpr>().target); expr(e->as<IndexExpr>().index); break;
    case ExprKind::ToArray:
    case ExprKind::ToMap: expr(e->as<PostfixExpr>().operand); break;
    default: break;
  }
}

// Mirrors `expr` for statements. Definition targets are scanned as well, so a name defined inside
// a nested function is recorded too. A loop's tail statement and every switch case are included.
void Scan::stmt(const Stmt* s) {
  if (!s) return;
  switch (s->kind) {
    case StmtKind::Expr: expr(s->as<ExprStmt>().expr); break;
    case StmtKind::Define: {
      auto& d = s->as<DefineStmt>();
      for (Expr* t : d.targets) expr(t);
      for (Expr* v : d.values) expr(v);
      break;
    }
    case StmtKind::Assign: {
      auto& d = s->as<AssignStmt>();
      for (Expr* t : d.targets) expr(t);
      for (Expr* v : d.values) expr(v);
      break;
    }
    case StmtKind::OpAssign: expr(s->as<OpAssignStmt>().target); expr(s->as<OpAssignStmt>().value); break;
    case StmtKind::IncDec: expr(s->as<IncDecStmt>().target); break;
    case StmtKind::Block: stmts(s->as<BlockStmt>().stmts); break;
    case StmtKind::If: {
      auto& i = s->as<IfStmt>();
      expr(i.cond); stmt(i.then_stmt); stmt(i.else_stmt);
      break;
    }
    case StmtKind::While: {
      auto& w = s->as<WhileStmt>();
      expr(w.cond); stmt(w.body); stmt(w.tail.stmt);
      break;
    }
    case StmtKind::For: {
      auto& f = s->as<ForStmt>();
      stmt(f.init); expr(f.cond); stmt(f.step); stmt(f.body); stmt(f.tail.stmt);
      break;
    }
    case StmtKind::Each: {
      auto& f = s->as<EachStmt>();
      expr(f.target); stmts(f.body); stmt(f.tail.stmt);
      break;
    }
    case StmtKind::Switch: {
      auto& w = s->as<SwitchStmt>();
      expr(w.value);
      for (auto& c : w.cases) { for (Expr* v : c.values) expr(v); stmt(c.body); }
      stmt(w.default_stmt);
      break;
    }
    case StmtKind::Try: {
      auto& t = s->as<TryStmt>();
      stmt(t.body); stmt(t.catch_stmt); stmt(t.finally_stmt);
      break;
    }
    case StmtKind::Throw: expr(s->as<ThrowStmt>().value); break;
    case StmtKind::Return: for (Expr* v : s->as<ReturnStmt>().values) expr(v); break;
    case StmtKind::Assert: expr(s->as<AssertStmt>().cond); expr(s->as<AssertStmt>().message); break;
    default: break;
  }
}

// ---------------------------------------------------------------- compiler state

// Block: a slot of the Env its block makes on each entry (register `reg`).
enum class VarKind : uint8_t { Reg, Env, Top, Block };

// The instruction of a binary operator (arithmetic, comparison, bits, ...).
uint16_t binary_opcode(BinaryOp op) {
  // Maps only the operators that compile to a single instruction. `&&` and `||` are compiled as
  // jumps in `Compiler::binary`, and the fallback returns `OP_ADD`.
  switch (op) {
    case BinaryOp::Mul: return OP_MUL;
    case BinaryOp::Div: return OP_DIV;
    case BinaryOp::Mod: return OP_MOD;
    case BinaryOp::Add: return OP_ADD;
    case BinaryOp::Sub: return OP_SUB;
    case BinaryOp::Cat: return OP_CAT;
    case BinaryOp::Shl: return OP_SHL;
    case BinaryOp::Shr: return OP_SHR;
    case BinaryOp::Ushr: return OP_USHR;
    case BinaryOp::Eq: return OP_EQ;
    case BinaryOp::Ne: return OP_NE;
    case BinaryOp::Same: return OP_SAME;
    case BinaryOp::NotSame: return OP_NSAME;
    case BinaryOp::Lt: return OP_LT;
    case BinaryOp::Gt: return OP_GT;
    case BinaryOp::Le: return OP_LE;
    case BinaryOp::Ge: return OP_GE;
    case BinaryOp::Is: return OP_IS;
    case BinaryOp::NotIs: return OP_NIS;
    case BinaryOp::In: return OP_IN;
    case BinaryOp::NotIn: return OP_NIN;
    case BinaryOp::And: return OP_AND;
    case BinaryOp::Xor: return OP_XOR;
    case BinaryOp::Or: return OP_OR;
    default: return OP_ADD;  // the parser makes no other binary node
  }
}

// A declared variable. The meaning of `idx` depends on `kind`: a register for Reg, a slot of the
// function's Env for Env, a slot of the block Env held in `reg` for Block, and 0 for Top (a member
// of the filelocal).
struct Var {
  uintptr_t key;
  VarKind kind;
  uint16_t idx;
  uint16_t reg = 0;  // Block: the register holding the block's Env
};

// The names one scope defines. A scope that holds many (a generated script
// may define hundreds of thousands at its top level) finds them through an
// index, so that compiling stays linear in the number of names.
struct Scope {
  // Kept in declaration order. Positions in this vector are what `index` stores.
  std::vector<Var> vars;
  // `pop_scope` sets the `to` field of each entry listed here, which closes the name's live range
  // at the scope's end.
  std::vector<uint32_t> named;  // this scope's entries of Proto::locals
  // The value of `freereg` when the scope opened; `pop_scope` frees every register from here
  // upward.
  uint16_t reg_base;
  PosIndex index;  // key -> first position, once big
  static constexpr size_t kIndexFrom = 16;
  // The block's own Env, made when its first captured variable is defined.
  uint16_t env_reg = kNoReg;
  uint16_t env_size = 0;
  size_t env_at = 0;  // its NEWENV

  explicit Scope(uint16_t base) : reg_base(base) {}
  // Up to 15 variables nothing is indexed. Adding the 16th indexes positions 0 to 15 at once, and
  // each variable after that is inserted as it arrives.
  void add(const Var& v) {
    vars.push_back(v);
    if (!index.empty()) {
      index.insert((uint32_t)vars.size() - 1, key_of());
    } else if (vars.size() >= kIndexFrom) {
      for (uint32_t i = 0; i < vars.size(); ++i) index.insert(i, key_of());
    }
  }
  // Below the threshold this is a linear scan. Once indexed, `position` returns UINT32_MAX on a
  // miss. With duplicate keys only the first declared variable is found.
  Var* find(uintptr_t key) {
    if (index.empty()) {
      for (Var& v : vars)
        if (v.key == key) return &v;
      return nullptr;
    }
    uint32_t at = index.position(key, key_of());
    return at != UINT32_MAX ? &vars[at] : nullptr;
  }
  // Lets the index read a key from `vars` by position instead of storing its own copy. It is
  // rebuilt on each call, so it always sees the current vector.
  struct KeyOf {
    const std::vector<Var>* vars;
    uint64_t operator()(uint32_t i) const { return (*vars)[i].key; }
  };
  KeyOf key_of() const { return KeyOf{&vars}; }
};

// `ivars` gives an instance variable's GETIVAR/SETIVAR index by position. `members` holds the
// plain-named value members, which `resolve` turns into Member lookups.
struct ClassCtx {
  std::vector<uintptr_t> ivars;
  std::unordered_set<uintptr_t> members;
  ClassCtx* outer = nullptr;
};

// Something a jump out of a region must undo.
struct Unwind {
  // A Try entry replays its finally statement. An Each entry sends `block_break` to the iterator
  // in `iter_reg`. Both kinds emit ENDTRY.
  enum Kind { Try, Each } kind;
  const Stmt* finally_stmt = nullptr;  // Try
  uint16_t iter_reg = 0;               // Each
};

// `breaks` and `continues` hold positions of JMP instructions that are patched once the loop's end
// and continue point are known. `first_step_reg` stays -1 unless the loop's condition or body
// names `first_step`.
struct LoopCtx {
  uintptr_t label = 0;
  std::vector<size_t> breaks;
  std::vector<size_t> continues;
  size_t unwind_depth;   // unwind entries outside the loop
  int first_step_reg = -1;
  bool is_each = false;
};

// Compile-time state of one function. `parent` links to the enclosing function's state, and
// `resolve` walks that chain outward.
struct FnState {
  Proto* p;
  FnState* parent;
  std::vector<Scope> scopes;
  // The registers below this value are in use. Allocation is a stack: temporaries are released by
  // resetting to a saved mark.
  uint16_t freereg = 0;
  bool has_env = false;
  std::unordered_set<uintptr_t> inner;  // names used by nested functions
  bool inner_all = false;               // every name: a nested function calls eval
  bool outer_noted = false;             // Proto::outer_locals filled
  // A name needs an Env slot only when this function has an Env at all and either a nested
  // function uses the name or a nested `eval` may touch any name.
  bool captures(uintptr_t key) const { return has_env && (inner_all || inner.count(key)); }
  ClassCtx* member_of = nullptr;        // class whose body defines this function
  ClassCtx* cls = nullptr;              // class whose ivars `_x` refers to
  std::vector<Unwind> unwind;
  std::vector<LoopCtx> loops;
  bool toplevel = false;
};

// Generates code for one unit. `fs_` is the function whose code is being emitted now; it is
// swapped by `compile_fun` and by the hidden initialiser in `class_expr`, then restored.
class Compiler {
public:
  Compiler(Context& cx, AstTree& tree, CodeUnit* unit) : cx_(cx), tree_(tree), unit_(unit) {}
  // eval in a method: the toplevel's `_x` are the caller's class's.
  void set_ivars(const std::vector<String*>& names) {
    // Must run before `compile_toplevel`, which reads `eval_ivars_` as the toplevel's class. The
    // ClassCtx is owned by `class_ctxs_`.
    auto c = std::make_unique<ClassCtx>();
    for (String* n : names) c->ivars.push_back((uintptr_t)n);
    eval_ivars_ = c.get();
    class_ctxs_.push_back(std::move(c));
  }

  void compile_toplevel();
  // Names the toplevel defines as members of the unit.
  size_t toplevel_names() const { return toplevel_names_; }

private:
  Context& cx_;
  AstTree& tree_;
  CodeUnit* unit_;
  FnState* fs_ = nullptr;
  // Every emitted instruction records this line. Callers set it before the instruction that may
  // raise.
  int line_ = 0;
  KeyIndex num_consts_;  // value bits -> constant
  PosIndex str_consts_;  // interned String -> constant
  // Owns every ClassCtx for the whole compile, because FnState `cls`/`member_of` and ClassBody
  // point into them.
  std::vector<std::unique_ptr<ClassCtx>> class_ctxs_;
  // Set by a definition `X: class{...}`: stores the new class before its
  // members are built, so the body may name the class (`op_add#X`).
  std::function<void(uint16_t)> early_store_;
  ClassCtx* eval_ivars_ = nullptr;
  // Counts declarations made in the toplevel's first scope. `compile_source` uses the count to
  // reserve member room.
  size_t toplevel_names_ = 0;
  // The expressions of a class body (member values, secondary keys) run
  // with the class being built as `this`; so do functions made in them.
  struct ClassBody {
    FnState* fs;
    uint16_t reg;
    ClassCtx* cc;
  };
  // Points to a local of the running `class_expr` call and is restored when that call's member
  // loop ends.
  const ClassBody* class_body_ = nullptr;
  // True only while the function that is building the class emits code. A function made in a
  // member gets its own FnState, so inside it `this` is the ordinary receiver.
  bool in_class_body() const { return class_body_ && class_body_->fs == fs_; }

  // ---- errors
  void error(int line, const char* code, std::vector<std::pair<std::string, std::string>> args = {}) {
    tree_.error(line, code, std::move(args));
  }
  std::string text(const Name& n) { return std::string(n.text); }
  // A key is already an interned String (see Interner). A name without a key is interned from its
  // text here.
  String* sym(const Name& n) { return n.key ? reinterpret_cast<String*>(n.key) : cx_.intern(n.text); }

  // ---- constants
  // Equal texts intern to the same String, so the String keys the table.
  uint32_t ksym(String* s) {
    // Returns the existing index when this String is already a constant, so each String enters the
    // pool at most once. Otherwise it appends the String and indexes the new position.
    uint32_t i = (uint32_t)unit_->consts.size();
    // Looked up first: an entry's key is read from the constants.
    uint32_t at = str_consts_.position((uintptr_t)s, const_key());
    if (at != UINT32_MAX) return at;
    unit_->consts.push_back(Value::object(s));
    return str_consts_.insert(i, const_key());
  }
  struct ConstKey {
    const std::vector<Value>* consts;
    uint64_t operator()(uint32_t i) const { return (*consts)[i].bits; }
  };
  ConstKey const_key() const { return ConstKey{&unit_->consts}; }
  // A literal longer than a string may be is refused here, as a unit too
  // large to make code of.
  uint32_t kstr(std::string_view s) {
    // After reporting XCE1027 it continues with an empty string, so compilation goes on and can
    // report later errors.
    if (s.size() > kMaxStringBytes) {
      error(line_, "XCE1027");
      s = {};
    }
    return ksym(cx_.intern(s));
  }
  uint32_t kname(const Name& n) { return ksym(sym(n)); }
  uint32_t kvalue(Value v) {
    // `insert` returns the index already held for these bits, or `i` when the bits are new. Only
    // in the new case is the value appended. For example, a second `1.5` gets the index of the
    // first `1.5` and pushes nothing.
    uint32_t i = (uint32_t)unit_->consts.size();
    uint32_t at = num_consts_.insert(v.bits, i);
    if (at == i) unit_->consts.push_back(v);
    return at;
  }
  uint32_t knames(const std::vector<uint32_t>& idx) {
    // Packs the given name constants into one values object. The result is not deduplicated, so
    // each call adds a new constant.
    std::vector<Value> v;
    for (uint32_t i : idx) v.push_back(unit_->consts[i]);
    uint32_t i = (uint32_t)unit_->consts.size();
    unit_->consts.push_back(Value::object(cx_.new_values(v.data(), (uint32_t)v.size())));
    return i;
  }

  // ---- emission
  Proto* P() { return fs_->p; }
  size_t here() { return P()->code.size(); }
  // Appends one instruction and one line entry, so `code` and `lines` stay the same length.
  // Returns the instruction's position for later patching.
  size_t emit(uint16_t op, uint16_t a = 0, uint16_t b = 0, uint16_t c = 0, int32_t d = 0, uint32_t e = 0) {
    P()->code.push_back(Ins{op, a, b, c, d, e});
    P()->lines.push_back(line_);
    return P()->code.size() - 1;
  }
  // Each call site gets its own inline cache slot. The index goes into the instruction's `e`
  // field.
  uint32_t cache() {
    P()->caches.emplace_back();
    return (uint32_t)P()->caches.size() - 1;
  }
  // Jump offsets are relative to the jump itself. For example, with `at` 10 and `target` 4, `d` is
  // -6.
  void patch(size_t at, size_t target) { P()->code[at].d = (int32_t)((int64_t)target - (int64_t)at); }
  void patch_here(size_t at) { patch(at, here()); }
  size_t jump(uint16_t op, uint16_t a = 0) { return emit(op, a); }
  void jump_to(uint16_t op, size_t target, uint16_t a = 0) {
    size_t at = emit(op, a);
    patch(at, target);
  }

  // ---- registers
  uint16_t alloc() {
    // At most 60000 registers. Past that, XCE1027 is reported and `freereg` is clamped so the
    // numbers stay within 16 bits. `nregs` keeps the function's maximum.
    uint16_t r = fs_->freereg++;
    if (fs_->freereg > 60000) {
      error(line_, "XCE1027");
      fs_->freereg = 60000;
    }
    if (fs_->freereg > P()->nregs) P()->nregs = fs_->freereg;
    return r;
  }
  uint16_t alloc_n(uint16_t n) {
    // Returns the first of `n` consecutive registers. Instructions such as NEWARRAY, NEWMAP and
    // NEWVALUES read their operands as such a run.
    uint16_t r = fs_->freereg;
    for (uint16_t i = 0; i < n; ++i) alloc();
    return r;
  }
  // Releases every register at or above `r`. Callers restore marks in the reverse order of taking
  // them.
  void free_to(uint16_t r) { fs_->freereg = r; }

  // ---- scopes
  void push_scope() { fs_->scopes.emplace_back(fs_->freereg); }
  void pop_scope() {
    // The block's NEWENV was emitted before its slots were counted, so its size is filled in here.
    // Then the names' live ranges are closed and the block's registers are released.
    Scope& s = fs_->scopes.back();
    if (s.env_reg != kNoReg) P()->code[s.env_at].c = s.env_size;
    for (uint32_t i : fs_->scopes.back().named) P()->locals[i].to = (uint32_t)here();
    free_to(fs_->scopes.back().reg_base);
    fs_->scopes.pop_back();
  }
  // Only the outermost scope of the toplevel defines filelocal members. A name in a nested block
  // of the toplevel is an ordinary local.
  bool at_toplevel_scope() { return fs_->toplevel && fs_->scopes.size() == 1; }
  Var* find_in_scope(Scope& s, uintptr_t key) { return s.find(key); }
  // Records a register or Env local of the current scope by name, in scope
  // from here on.
  void name_local(const Name& n, const Var& v) {
    // Top names are members rather than frame locals, so they get no entry. For Block variables
    // the entry also records the register that holds the block's Env.
    if (v.kind == VarKind::Top) return;
    bool in_env = v.kind == VarKind::Env || v.kind == VarKind::Block;
    P()->locals.push_back(LocalName{(int32_t)kname(n), in_env, v.idx, (uint32_t)here(), UINT32_MAX,
                                    v.kind == VarKind::Block ? v.reg : kNoReg});
    fs_->scopes.back().named.push_back((uint32_t)P()->locals.size() - 1);
  }

  // The innermost Env register of the current function's open blocks, or
  // kNoReg for the frame's own Env.
  uint16_t inner_env_reg() {
    // Searches from the innermost scope outward, so a closure or class made here chains to the
    // nearest block Env.
    for (auto it = fs_->scopes.rbegin(); it != fs_->scopes.rend(); ++it)
      if (it->env_reg != kNoReg) return it->env_reg;
    return kNoReg;
  }
  // A captured variable of a nested block lives in that block's Env, made
  // anew each time the block is entered, so closures made in different
  // iterations of a loop see different variables.
  bool block_captures(const Name& n) {
    // The function's first scope is excluded; its captured variables use the function's own Env
    // instead.
    return fs_->scopes.size() > 1 && fs_->captures(n.key);
  }
  void ensure_block_env() {
    Scope& s = fs_->scopes.back();
    if (s.env_reg != kNoReg) return;
    // The new Env's parent is the enclosing block's Env, or kNoReg for the frame's Env. Its slot
    // count is patched in `pop_scope`.
    uint16_t parent = inner_env_reg();
    s.env_reg = alloc();
    s.env_at = emit(OP_NEWENV, s.env_reg, parent, 0);
  }

  // Declares a local; returns the variable. `reg` is the register the value
  // already sits in for register locals (or a new one is taken).
  Var declare(const Name& n, int line) {
    // Picks where the variable lives, in this order: filelocal member at the toplevel scope, block
    // Env for a captured name in a nested block, function Env for a captured name, otherwise a new
    // register. A duplicate in the same scope reports XCE1026 but is still added.
    Scope& s = fs_->scopes.back();
    if (find_in_scope(s, n.key)) error(line, "XCE1026", {{"name", text(n)}});
    Var v;
    v.key = n.key;
    if (at_toplevel_scope()) {
      v.kind = VarKind::Top;
      v.idx = 0;
      ++toplevel_names_;
    } else if (block_captures(n)) {
      ensure_block_env();
      v.kind = VarKind::Block;
      v.idx = s.env_size++;
      v.reg = s.env_reg;
    } else if (fs_->captures(n.key)) {
      v.kind = VarKind::Env;
      v.idx = P()->env_size++;
    } else {
      v.kind = VarKind::Reg;
      v.idx = alloc();
      s.reg_base = s.reg_base;  // locals stay below temporaries
    }
    s.add(v);
    name_local(n, v);
    return v;
  }

  // Stores register r into a variable being defined.
  void store_def(const Var& v, const Name& n, uint16_t r) {
    // A register local is moved only when the value is elsewhere. SETTOP is given c=1 here, while
    // the assignment in `store_target` gives 0.
    switch (v.kind) {
      case VarKind::Reg: if (v.idx != r) emit(OP_MOVE, v.idx, r); break;
      case VarKind::Env: emit(OP_SETENV, r, 0, v.idx); break;
      case VarKind::Block: emit(OP_SETRENV, r, v.reg, v.idx); break;
      case VarKind::Top: emit(OP_SETTOP, r, 0, 1, (int32_t)kname(n), cache()); break;
    }
  }

  // Where a name was found. For Env, `depth` counts the Envs up the chain. For Block, `depth`
  // holds the register of the block's Env, read within the same function.
  struct Resolved {
    enum { Local, Env, Top, Member, Global, Block } kind;
    uint16_t idx = 0;
    uint16_t depth = 0;  // Env: Envs up the chain; Block: the register of its Env
  };

  // `outer_only`: as seen from this function, past its own variables.
  Resolved resolve(const Name& n, bool outer_only = false) {
    // Walks from this function outward, searching each function's scopes innermost first. Within
    // this function a Reg variable is read from its register, and an Env variable at depth 0 is
    // the frame's own Env. In an outer function, Env and Block variables become Env accesses whose
    // depth counts each Env passed: every function with an Env and every outer block Env.
    uint16_t depth = 0;
    for (FnState* f = fs_; f; f = f->parent) {
      for (auto it = f->scopes.rbegin(); it != f->scopes.rend() && !(outer_only && f == fs_); ++it) {
        if (Var* v = find_in_scope(*it, n.key)) {
          // Toplevel members are reached by name, from any depth.
          if (v->kind == VarKind::Top) return {Resolved::Top, 0, 0};
          if (f == fs_) return v->kind == VarKind::Reg     ? Resolved{Resolved::Local, v->idx, 0}
                               : v->kind == VarKind::Block ? Resolved{Resolved::Block, v->idx, v->reg}
                                                           : Resolved{Resolved::Env, v->idx, 0};
          // A block Env of an outer function is one link of the closure's chain, so its slot is
          // read through GETENV at the depth counted so far.
          if (v->kind == VarKind::Block) return {Resolved::Env, v->idx, depth};
          if (v->kind == VarKind::Env) {
            // The function's own Env sits below all of its blocks' Envs.
            for (auto o = it; o != f->scopes.rend(); ++o)
              if (o->env_reg != kNoReg) ++depth;
            // Example: a closure with its own Env, made inside a block that has an Env, in
            // function f with a frame Env. Leaving the closure gives depth 1, passing the block
            // gives 2, and the variable in f's first scope is read at depth 2.
            return {Resolved::Env, v->idx, depth};
          }
          // A register of an outer function that the scan missed: read at run time.
          return {Resolved::Global, 0, 0};
        }
        // A closure made inside a block with its own Env starts its chain there.
        if (f != fs_ && it->env_reg != kNoReg) ++depth;
      }
      // A name is a member of the class only where the class defining the enclosing method is the
      // class this function's `_x` refers to.
      if (f->member_of && f->member_of->members.count(n.key) && f->member_of == fs_->cls)
        return {Resolved::Member, 0, 0};
      if (f->has_env) ++depth;
    }
    return {Resolved::Global, 0, 0};
  }

  // eval in a nested function reads and writes the variables of the
  // functions around it (all of which live in Envs then): each one visible
  // here, once, with where it lives seen from this function's frame.
  void note_outer_locals() {
    // Runs once per function. It records each outer name visible here: the `seen` set keeps the
    // innermost binding of a shadowed name. The lookup skips this function's own scopes, and only
    // names that live in an Env are listed, since only those can be reached at run time.
    if (fs_->outer_noted) return;
    fs_->outer_noted = true;
    std::unordered_set<uintptr_t> seen;
    for (FnState* f = fs_->parent; f; f = f->parent)
      for (auto it = f->scopes.rbegin(); it != f->scopes.rend(); ++it)
        for (const Var& v : it->vars) {
          if (!seen.insert(v.key).second) continue;
          // The empty text is never read. `resolve` uses only the key, and `kname` turns the key
          // back into its String.
          Name n{{}, v.key};
          Resolved r = resolve(n, true);
          if (r.kind == Resolved::Env) P()->outer_locals.push_back(OuterName{(int32_t)kname(n), r.depth, r.idx});
        }
  }

  // ---- expressions
  void expr(const Expr* e, uint16_t dst);
  uint16_t expr_any(const Expr* e);
  void ident(const IdentExpr& e, uint16_t dst);
  void call(const CallExpr& e, uint16_t dst);
  void member(const MemberExpr& e, uint16_t dst);
  void binary(const BinaryExpr& e, uint16_t dst);
  uint32_t compile_fun(const FunExpr& f, ClassCtx* member_of);
  void fun_closure(const FunExpr& f, uint16_t dst, ClassCtx* member_of, int class_reg);
  void class_expr(const ClassExpr& e, uint16_t dst);
  void jump_false(const Expr* cond, std::vector<size_t>& out);
  uint32_t ivar_index(const Name& n, int line);
  void values_into(const List<Expr*>& items, uint16_t dst);

  // ---- statements
  void stmt(const Stmt* s);
  void stmts(const List<Stmt*>& l) { for (Stmt* s : l) stmt(s); }
  void define(const DefineStmt& d);
  void assign(const AssignStmt& a);
  void store_target(const Expr* t, uint16_t val, const std::vector<uint16_t>& pre);
  // Evaluates the parts of an assignment target (object, key) into
  // registers. `alone`: the only target of its statement, so a local's own
  // register may stand for itself (nothing can change it before the store).
  std::vector<uint16_t> prepare_target(const Expr* t, bool alone);
  void load_target(const Expr* t, const std::vector<uint16_t>& pre, uint16_t dst);
  void loop_stmt(const Stmt* s);
  void each_stmt(const EachStmt& s);
  void try_stmt(const TryStmt& s);
  void switch_stmt(const SwitchStmt& s);
  void assert_stmt(const AssertStmt& s);
  void jump_out(size_t to_depth, bool for_return);
  // `++i` followed by the test `i < limit`: the step becomes INCJLTI, which
  // jumps straight back to the body while the Int is below the limit.
  void fuse_counted_step(size_t cont_at, size_t step_end, size_t body_at) {
    std::vector<Ins>& code = P()->code;
    // Guards the case where the step emitted nothing, so there is no INC right before the test.
    if (step_end == 0 || step_end - 1 < cont_at || step_end >= code.size()) return;
    Ins& inc = code[step_end - 1];
    const Ins& test = code[step_end];
    if (inc.op != OP_INC || inc.a != inc.b || test.op != OP_JLTI || test.a != inc.a) return;
    inc.op = OP_INCJLTI;
    inc.e = test.e;
    inc.d = (int32_t)((int64_t)body_at - (int64_t)(step_end - 1));
  }
  void emit_return(uint16_t r);
  void check_cond(const Expr* e);
};

// ---------------------------------------------------------------- functions

void Compiler::compile_toplevel() {
  // The Proto is added to the unit before compiling. The scan runs before any code is emitted,
  // because `declare` must already know which names are captured.
  auto proto = std::make_unique<Proto>();
  Proto* p = proto.get();
  unit_->protos.push_back(std::move(proto));
  p->toplevel = true;
  p->kind = VmFun::Method;
  FnState fs{};
  fs.p = p;
  fs.toplevel = true;
  fs.cls = eval_ivars_;
  // Depth starts at 0, so only names used inside nested functions make the toplevel keep them in
  // its Env.
  Scan scan{&fs.inner, &fs.inner_all};
  scan.stmts(tree_.stmts);
  fs.has_env = fs.inner_all || !fs.inner.empty();
  p->has_env = fs.has_env;
  fs_ = &fs;
  push_scope();
  line_ = 1;
  size_t count = tree_.stmts.size();
  // A generated file is mostly one definition (a load and a store) per
  // statement: room for that up front instead of regrowing.
  p->code.reserve(count * 2 + 2);
  p->lines.reserve(count * 2 + 2);
  // The reservations are sized to the statement count, and only a file large enough to reach the
  // scope index threshold gets them.
  if (count >= Scope::kIndexFrom) {
    fs_->scopes.back().vars.reserve(count);
    fs_->scopes.back().index.reserve(count, fs_->scopes.back().key_of());
    str_consts_.reserve(count, const_key());
    p->caches.reserve(count);
  }
  if (tree_.eval_mode && count && tree_.stmts[count - 1]->kind == StmtKind::Expr) {
    // eval: an expression statement gives its value.
    for (size_t i = 0; i + 1 < count; ++i) stmt(tree_.stmts[i]);
    uint16_t t = alloc();
    expr(tree_.stmts[count - 1]->as<ExprStmt>().expr, t);
    emit(OP_RET, t);
  } else {
    stmts(tree_.stmts);
  }
  line_ = tree_.end_line;
  // Unlike RETUNDEF in functions, the toplevel's RETUNDEF carries b=1.
  emit(OP_RETUNDEF, 0, 1);
  p->env_size = p->env_size;
  fs_ = nullptr;
}

// The Proto's index is fixed before the body is compiled, so functions nested in the body get
// higher indices. Parameters occupy registers 0 to n-1 in order, and the rest parameter takes the
// next one. `cls` is inherited from the enclosing function unless this is a method of a class.
uint32_t Compiler::compile_fun(const FunExpr& f, ClassCtx* member_of) {
  auto proto = std::make_unique<Proto>();
  Proto* p = proto.get();
  uint32_t index = (uint32_t)unit_->protos.size();
  unit_->protos.push_back(std::move(proto));
  p->kind = f.fun_kind == front::FunKind::Fun ? VmFun::Fun
            : f.fun_kind == front::FunKind::Method ? VmFun::Method
            : f.fun_kind == front::FunKind::Fiber ? VmFun::Fiber : VmFun::Lambda;
  p->line = f.line;
  if (!f.name.empty()) p->name = (int32_t)kname(f.name);
  FnState fs{};
  fs.p = p;
  fs.parent = fs_;
  fs.member_of = member_of;
  fs.cls = member_of ? member_of : (fs_ ? fs_->cls : nullptr);
  Scan scan{&fs.inner, &fs.inner_all};
  for (auto& prm : f.params) scan.expr(prm.default_value);
  scan.stmts(f.body);
  fs.has_env = fs.inner_all || !fs.inner.empty();
  p->has_env = fs.has_env;
  FnState* saved = fs_;
  int saved_line = line_;
  fs_ = &fs;
  line_ = f.line;
  push_scope();
  p->nparams = (uint16_t)f.params.size();
  p->nrequired = (uint16_t)f.required_count();
  p->has_rest = f.has_rest;
  // Parameters occupy the first registers in order.
  std::vector<uint16_t> regs;
  bool seen_default = false;
  for (auto& prm : f.params) {
    // Once a parameter has a default, each later parameter without one reports XCE1005.
    if (prm.default_value) seen_default = true;
    else if (seen_default) error(prm.line, "XCE1005");
    if (find_in_scope(fs.scopes.back(), prm.name.key)) error(prm.line, "XCE1026", {{"name", text(prm.name)}});
    uint16_t r = alloc();
    regs.push_back(r);
    fs.scopes.back().add(Var{prm.name.key, VarKind::Reg, r});
    p->param_names.push_back((int32_t)kname(prm.name));
  }
  if (f.has_rest) {
    uint16_t r = alloc();
    p->rest_reg = r;
    fs.scopes.back().add(Var{f.rest.key, VarKind::Reg, r});
  }
  // Defaults, `_x` parameters, and moving captured parameters to the Env.
  for (uint32_t i = 0; i < f.params.size(); ++i) {
    const Param& prm = f.params[i];
    // Tests the argument with SAME against undefined. JMPF skips the default when an argument was
    // passed, so the default runs only for a missing or undefined argument.
    if (prm.default_value) {
      uint16_t t = alloc();
      emit(OP_LOADUNDEF, t);
      emit(OP_SAME, t, regs[i], t);
      size_t j = jump(OP_JMPF, t);
      free_to(t);
      expr(prm.default_value, regs[i]);
      patch_here(j);
    }
    if (prm.ivar) {
      uint32_t iv = ivar_index(prm.name, prm.line);
      emit(OP_SETIVAR, regs[i], (uint16_t)iv, 0, 0, cache());
    }
  }
  // Captured parameters are copied to Env slots only after the defaults and `_x` stores, so the
  // Env holds the final value. The variable is then marked Env, so later lookups go there.
  for (auto& v : fs.scopes.back().vars) {
    if (fs.captures(v.key)) {
      uint16_t slot = p->env_size++;
      emit(OP_SETENV, v.idx, 0, slot);
      v.kind = VarKind::Env;
      v.idx = slot;
    }
  }
  // Names are recorded after the move, so the locals table shows where each parameter ends up.
  for (auto& prm : f.params)
    if (Var* v = find_in_scope(fs.scopes.back(), prm.name.key)) name_local(prm.name, *v);
  if (f.has_rest)
    if (Var* v = find_in_scope(fs.scopes.back(), f.rest.key)) name_local(f.rest, *v);
  stmts(f.body);
  line_ = f.end_line ? f.end_line : line_;
  emit(OP_RETUNDEF);
  fs_ = saved;
  line_ = saved_line;
  return index;
}

void Compiler::fun_closure(const FunExpr& f, uint16_t dst, ClassCtx* member_of, int class_reg) {
  // CLOSURE's b is the class register, or kNoReg outside a class body. Its c is the Env register
  // plus one, where 0 stands for the frame's Env. For example, a block Env in register 4 gives
  // c=5.
  uint32_t idx = compile_fun(f, member_of);
  uint16_t env = inner_env_reg();
  emit(OP_CLOSURE, dst, class_reg >= 0 ? (uint16_t)class_reg : kNoReg, env == kNoReg ? 0 : (uint16_t)(env + 1),
       (int32_t)idx);
}

uint32_t Compiler::ivar_index(const Name& n, int line) {
  // A linear search of the class the current function's `_x` refers to. A miss reports XCE1023
  // with the underscored name and yields index 0.
  ClassCtx* c = fs_ ? fs_->cls : nullptr;
  if (c) {
    for (uint32_t i = 0; i < c->ivars.size(); ++i)
      if (c->ivars[i] == n.key) return i;
  }
  error(line, "XCE1023", {{"name", "_" + text(n)}});
  return 0;
}

// ---------------------------------------------------------------- classes

void Compiler::class_expr(const ClassExpr& e, uint16_t dst) {
  // The first pass checks names only: a repeated instance variable is skipped silently, while a
  // repeated plain member is an error. Next come the registers (class, then bases), the hidden
  // initialiser, NEWCLASS, the early store, the accessors, the members in source order, and
  // finally ENDCLASS.
  auto ctx = std::make_unique<ClassCtx>();
  ClassCtx* cc = ctx.get();
  class_ctxs_.push_back(std::move(ctx));
  ClassInfo info;
  info.singleton = e.class_kind == ClassKind::Singleton;
  info.name = e.name.empty() ? UINT32_MAX : kname(e.name);
  // Holds names of members that have a secondary key, so a later plain member of the same name can
  // be rejected.
  std::vector<uintptr_t> keyed;  // names that already have a keyed member
  for (auto& m : e.members) {
    if (m.kind == MemberKind::IVar) {
      bool dup = false;
      for (uintptr_t k : cc->ivars) dup = dup || k == m.name.key;
      if (dup) continue;
      cc->ivars.push_back(m.name.key);
      info.ivars.push_back(kname(m.name));
      Vis v = m.visibility == Visibility::Protected ? Vis::Protected
              : m.visibility == Visibility::Private ? Vis::Private : Vis::Public;
      info.ivar_vis.push_back(v);
      info.ivar_accessor.push_back(m.visibility != Visibility::Default);
    } else if (!m.key) {
      // A plain name twice in one body is an error, and so is a plain name
      // after a keyed member of that name (the other order is accepted);
      // keyed members are only told apart at run time (see OP_DEFMEMBER's
      // body flag).
      bool after_keyed = std::find(keyed.begin(), keyed.end(), m.name.key) != keyed.end();
      if (!cc->members.insert(m.name.key).second || after_keyed) error(m.line, "XCE1026", {{"name", text(m.name)}});
    } else {
      keyed.push_back(m.name.key);
    }
  }
  // Bases, then the class object.
  uint16_t base = fs_->freereg;
  uint16_t cls_reg = alloc();
  uint16_t bases = fs_->freereg;
  for (Expr* b : e.bases) expr(b, alloc());
  // Instance-variable initialisers run as one hidden method.
  bool any_init = false;
  for (auto& m : e.members) any_init = any_init || (m.kind == MemberKind::IVar && m.value);
  // The initialiser compiles like a method whose `cls` is this class, so `_x` in an initialiser
  // refers to this class's instance variables. Its Proto index goes into `info.auto_init`.
  if (any_init) {
    auto proto = std::make_unique<Proto>();
    Proto* p = proto.get();
    info.auto_init = (int32_t)unit_->protos.size();
    unit_->protos.push_back(std::move(proto));
    p->kind = VmFun::Method;
    p->line = e.line;
    FnState fs{};
    fs.p = p;
    fs.parent = fs_;
    fs.cls = cc;
    fs.member_of = nullptr;
    Scan scan{&fs.inner, &fs.inner_all};
    for (auto& m : e.members)
      if (m.kind == MemberKind::IVar) scan.expr(m.value);
    fs.has_env = fs.inner_all || !fs.inner.empty();
    p->has_env = fs.has_env;
    FnState* saved = fs_;
    fs_ = &fs;
    push_scope();
    for (auto& m : e.members) {
      if (m.kind != MemberKind::IVar || !m.value) continue;
      line_ = m.line;
      uint16_t t = alloc();
      expr(m.value, t);
      uint32_t iv = ivar_index(m.name, m.line);
      emit(OP_SETIVAR, t, (uint16_t)iv, 0, 0, cache());
      free_to(t);
    }
    emit(OP_RETUNDEF);
    fs_ = saved;
  }
  // The ClassInfo is complete here, including `auto_init`, and NEWCLASS refers to it by index.
  uint32_t ci = (uint32_t)unit_->classes.size();
  unit_->classes.push_back(info);
  uint16_t env = inner_env_reg();
  emit(OP_NEWCLASS, cls_reg, bases, (uint16_t)e.bases.size(), (int32_t)ci, env == kNoReg ? 0 : env + 1u);
  // The base registers are released once NEWCLASS has consumed them.
  free_to(cls_reg + 1);
  if (early_store_) {
    // Taken out and cleared before the call, so a class expression nested in this body cannot run
    // the store again.
    auto store = std::move(early_store_);
    early_store_ = nullptr;
    store(cls_reg);
  }
  // Accessors.
  for (uint32_t i = 0; i < info.ivars.size(); ++i) {
    // Only instance variables declared with an explicit visibility get accessors: a getter named
    // after the variable and a setter with `set_` in front, e.g. `count` and `set_count`. Each is
    // a two-instruction Proto working in register 0.
    if (!info.ivar_accessor[i]) continue;
    Vis vis = info.ivar_vis[i];
    for (int setter = 0; setter < 2; ++setter) {
      auto proto = std::make_unique<Proto>();
      Proto* p = proto.get();
      uint32_t idx = (uint32_t)unit_->protos.size();
      unit_->protos.push_back(std::move(proto));
      // A singleton class's accessors are made as plain functions.
      p->kind = info.singleton ? VmFun::Fun : VmFun::Method;
      p->nparams = p->nrequired = setter ? 1 : 0;
      p->nregs = 1;
      p->line = e.line;
      p->param_names.push_back((int32_t)kstr("value"));
      p->caches.emplace_back();
      p->code.push_back(Ins{(uint16_t)(setter ? OP_SETIVAR : OP_GETIVAR), 0, (uint16_t)i, 0, 0, 0});
      if (!setter) p->getter_ivar = (int32_t)i;
      p->code.push_back(Ins{(uint16_t)(setter ? OP_RETUNDEF : OP_RET), 0, 0, 0, 0, 0});
      p->lines.assign(2, e.line);
      // The ivar's name is read back from the constant pool, because `info.ivars` holds constant
      // indices.
      std::string nm(as<String>(unit_->consts[info.ivars[i]])->view());
      if (setter) nm = "set_" + nm;
      uint32_t kn = kstr(nm);
      p->name = (int32_t)kn;
      uint16_t t = alloc();
      emit(OP_CLOSURE, t, cls_reg, 0, (int32_t)idx);
      // Unlike the body members below, accessors are defined without `kDefInBody`.
      emit(OP_DEFMEMBER, cls_reg, t, kNoReg, (int32_t)kn, (uint32_t)vis);
      free_to(t);
    }
  }
  // Members in source order.
  const ClassBody body{fs_, cls_reg, cc};
  const ClassBody* outer_body = class_body_;
  class_body_ = &body;
  for (auto& m : e.members) {
    // Only value members are defined here; instance variables were handled above.
    if (m.kind != MemberKind::Value) continue;
    line_ = m.line;
    uint16_t t = alloc();
    // A function member is made with the class as its method owner and the class register as
    // CLOSURE's b. No value at all defines the member as null.
    if (m.value && m.value->kind == ExprKind::Fun) {
      fun_closure(m.value->as<FunExpr>(), t, cc, cls_reg);
    } else if (m.value && m.value->kind == ExprKind::Class) {
      class_expr(m.value->as<ClassExpr>(), t);
    } else if (m.value) {
      expr(m.value, t);
    } else {
      emit(OP_LOADNULL, t);
    }
    uint16_t key = kNoReg;
    // The secondary key is evaluated after the value, into the register above it.
    if (m.key) {
      key = alloc();
      expr(m.key, key);
    }
    Vis vis = m.visibility == Visibility::Protected ? Vis::Protected
              : m.visibility == Visibility::Private ? Vis::Private : Vis::Public;
    emit(OP_DEFMEMBER, cls_reg, t, key, (int32_t)kname(m.name), (uint32_t)vis | kDefInBody);
    free_to(t);
  }
  class_body_ = outer_body;
  emit(OP_ENDCLASS, cls_reg);
  if (dst != cls_reg) emit(OP_MOVE, dst, cls_reg);
  free_to(base);
}

// ---------------------------------------------------------------- expressions

uint16_t Compiler::expr_any(const Expr* e) {
  // A local is returned as its own register, with no copy. Callers must only read the result and
  // never write to it.
  if (e->kind == ExprKind::Ident) {
    Resolved r = resolve(e->as<IdentExpr>().name);
    if (r.kind == Resolved::Local) return r.idx;
  }
  uint16_t t = alloc();
  expr(e, t);
  return t;
}

void Compiler::ident(const IdentExpr& e, uint16_t dst) {
  const Name& n = e.name;
  // first_step inside a loop that materialised it
  if (!fs_->loops.empty() && n.text == "first_step") {
    for (auto it = fs_->loops.rbegin(); it != fs_->loops.rend(); ++it)
      if (it->first_step_reg >= 0) {
        emit(OP_MOVE, dst, (uint16_t)it->first_step_reg);
        return;
      }
  }
  Resolved r = resolve(n);
  // Naming an unresolved `eval` makes this function record its outer locals, so eval's code can
  // reach them.
  if (r.kind == Resolved::Global && n.text == "eval") note_outer_locals();
  switch (r.kind) {
    case Resolved::Local: if (r.idx != dst) emit(OP_MOVE, dst, r.idx); break;
    case Resolved::Env: emit(OP_GETENV, dst, r.depth, r.idx); break;
    case Resolved::Block: emit(OP_GETRENV, dst, r.depth, r.idx); break;
    case Resolved::Top: emit(OP_GETTOP, dst, 0, 0, (int32_t)kname(n), cache()); break;
    case Resolved::Member: emit(OP_GETMEMBER, dst, kNoReg, kNoReg, (int32_t)kname(n), 0); break;
    case Resolved::Global: emit(OP_GETNAME, dst, 0, 0, (int32_t)kname(n), cache()); break;
  }
}

void Compiler::values_into(const List<Expr*>& items, uint16_t dst) {
  // No items load undefined. A single item is its own value. Two or more are evaluated into
  // consecutive registers and packed by NEWVALUES.
  if (items.size() == 0) {
    emit(OP_LOADUNDEF, dst);
    return;
  }
  if (items.size() == 1) {
    expr(items[0], dst);
    return;
  }
  uint16_t base = fs_->freereg;
  uint16_t first = alloc_n((uint16_t)items.size());
  for (uint32_t i = 0; i < items.size(); ++i) expr(items[i], first + i);
  emit(OP_NEWVALUES, dst, first, (uint16_t)items.size());
  free_to(base);
}

void Compiler::expr(const Expr* e, uint16_t dst) {
  // Every temporary taken while compiling `e` is released on return, so `dst` must be a register
  // the caller reserved below the mark.
  int saved_line = line_;
  line_ = e->line;
  uint16_t mark = fs_->freereg;
  switch (e->kind) {
    case ExprKind::Null: emit(OP_LOADNULL, dst); break;
    case ExprKind::Undefined: emit(OP_LOADUNDEF, dst); break;
    case ExprKind::True: emit(OP_LOADBOOL, dst, 1); break;
    case ExprKind::False: emit(OP_LOADBOOL, dst, 0); break;
    case ExprKind::This:
      // Inside a class body, `this` is the class under construction, read from its register.
      if (in_class_body()) emit(OP_MOVE, dst, class_body_->reg);
      else emit(OP_LOADTHIS, dst);
      break;
    case ExprKind::Callee: emit(OP_LOADCALLEE, dst); break;
    case ExprKind::Int: emit(OP_LOADI, dst, 0, 0, e->as<IntExpr>().value); break;
    case ExprKind::Float: emit(OP_LOADK, dst, 0, 0, (int32_t)kvalue(Value::real(e->as<FloatExpr>().value))); break;
    case ExprKind::String: {
      auto& s = e->as<StringExpr>();
      if (s.string_kind == StringKind::Text) {
        // A text literal compiles to a call of the global `text` with the literal. The call's
        // result lands in the callee register `b`.
        uint16_t b = alloc();
        emit(OP_GETNAME, b, 0, 0, (int32_t)kstr("text"), cache());
        emit(OP_LOADK, alloc(), 0, 0, (int32_t)kstr(s.bytes));
        emit(OP_CALL, b, 1);
        if (dst != b) emit(OP_MOVE, dst, b);
      } else {
        emit(OP_LOADK, dst, 0, 0, (int32_t)kstr(s.bytes));
      }
      break;
    }
    case ExprKind::Ident: ident(e->as<IdentExpr>(), dst); break;
    case ExprKind::IVar: {
      uint32_t iv = ivar_index(e->as<IVarExpr>().name, e->line);
      emit(OP_GETIVAR, dst, (uint16_t)iv, 0, 0, cache());
      break;
    }
    case ExprKind::Values: values_into(e->as<ValuesExpr>().items, dst); break;
    case ExprKind::Array: {
      auto& a = e->as<ArrayExpr>();
      uint16_t first = alloc_n((uint16_t)a.items.size());
      for (uint32_t i = 0; i < a.items.size(); ++i) expr(a.items[i], first + i);
      emit(OP_NEWARRAY, dst, first, (uint16_t)a.items.size());
      break;
    }
    case ExprKind::Map: {
      auto& m = e->as<MapExpr>();
      uint16_t first = alloc_n((uint16_t)(m.entries.size() * 2));
      for (uint32_t i = 0; i < m.entries.size(); ++i) {
        expr(m.entries[i].key, first + 2 * i);
        expr(m.entries[i].value, first + 2 * i + 1);
      }
      emit(OP_NEWMAP, dst, first, (uint16_t)m.entries.size());
      break;
    }
    case ExprKind::Fun:
      if (in_class_body()) fun_closure(e->as<FunExpr>(), dst, class_body_->cc, class_body_->reg);
      else fun_closure(e->as<FunExpr>(), dst, nullptr, -1);
      break;
    case ExprKind::Class: class_expr(e->as<ClassExpr>(), dst); break;
    case ExprKind::Dofun: {
      // The function is made into a temporary and called at once with no arguments.
      uint16_t b = alloc();
      if (in_class_body()) fun_closure(*e->as<DofunExpr>().fun, b, class_body_->cc, class_body_->reg);
      else fun_closure(*e->as<DofunExpr>().fun, b, nullptr, -1);
      emit(OP_CALL, b, 0);
      if (dst != b) emit(OP_MOVE, dst, b);
      break;
    }
    case ExprKind::Yield: {
      auto& y = e->as<YieldExpr>();
      // Yields the values (one value, a packed values object, or undefined for none), and takes
      // the result from the same register.
      uint16_t t = alloc();
      values_into(y.values, t);
      emit(OP_YIELD, t);
      if (dst != t) emit(OP_MOVE, dst, t);
      break;
    }
    case ExprKind::Once: {
      // Each `once` gets its own slot, set to undefined here. ONCE's `e` is the distance to the
      // code after SETONCE. For example, with ONCE at 40, the operand at 41 to 43 and SETONCE at
      // 44, `e` is 5.
      uint32_t slot = (uint32_t)unit_->once.size();
      unit_->once.push_back(Value::undefined());
      size_t j = emit(OP_ONCE, dst, 0, 0, (int32_t)slot);
      expr(e->as<OnceExpr>().operand, dst);
      emit(OP_SETONCE, dst, 0, 0, (int32_t)slot);
      P()->code[j].e = (uint32_t)(here() - j);
      break;
    }
    case ExprKind::Unary: {
      auto& u = e->as<UnaryExpr>();
      uint16_t r = expr_any(u.operand);
      uint16_t op = u.op == UnaryOp::Neg ? OP_NEG : u.op == UnaryOp::Pos ? OP_POS : u.op == UnaryOp::Com ? OP_COM : OP_NOT;
      emit(op, dst, r);
      break;
    }
    case ExprKind::Binary: binary(e->as<BinaryExpr>(), dst); break;
    case ExprKind::Range: {
      auto& r = e->as<RangeExpr>();
      uint16_t a = expr_any(r.lhs);
      uint16_t b = expr_any(r.rhs);
      emit(OP_RANGE, dst, a, b, 0, (uint32_t)r.range_kind);
      break;
    }
    case ExprKind::Ternary: {
      auto& t = e->as<TernaryExpr>();
      std::vector<size_t> f;
      jump_false(t.cond, f);
      expr(t.then_value, dst);
      size_t j = jump(OP_JMP);
      for (size_t x : f) patch_here(x);
      expr(t.else_value, dst);
      patch_here(j);
      break;
    }
    case ExprKind::Catch: {
      auto& c = e->as<CatchExpr>();
      // The TRY's target is patched to the handler. The handler opens a scope whose variable holds
      // the exception, and evaluates the alternative into the same `dst`.
      uint16_t exc = alloc();
      size_t t = emit(OP_TRY, exc);
      fs_->unwind.push_back(Unwind{Unwind::Try});
      expr(c.body, dst);
      fs_->unwind.pop_back();
      emit(OP_ENDTRY);
      size_t j = jump(OP_JMP);
      patch_here(t);
      push_scope();
      Var v = declare(c.var, c.line);
      store_def(v, c.var, exc);
      expr(c.alt, dst);
      pop_scope();
      patch_here(j);
      break;
    }
    case ExprKind::Call: call(e->as<CallExpr>(), dst); break;
    case ExprKind::Member: member(e->as<MemberExpr>(), dst); break;
    case ExprKind::Index: {
      auto& x = e->as<IndexExpr>();
      uint16_t a = expr_any(x.target);
      uint16_t b = expr_any(x.index);
      emit(OP_GETIDX, dst, a, b);
      break;
    }
    case ExprKind::ToArray:
    case ExprKind::ToMap: {
      uint16_t a = expr_any(e->as<PostfixExpr>().operand);
      emit(e->kind == ExprKind::ToArray ? OP_TOARRAY : OP_TOMAP, dst, a);
      break;
    }
  }
  free_to(mark);
  line_ = saved_line;
}

void Compiler::binary(const BinaryExpr& e, uint16_t dst) {
  // The left value stays in `dst`. JMPF (for `&&`) or JMPT (for `||`) skips the right side, so the
  // deciding operand is the result. An unparenthesised `&` on the left of `&&` reports XCE1029.
  if (e.op == BinaryOp::AndAnd || e.op == BinaryOp::OrOr) {
    if (e.op == BinaryOp::AndAnd && e.lhs->kind == ExprKind::Binary && e.lhs->as<BinaryExpr>().op == BinaryOp::And &&
        !e.lhs->paren())
      error(e.line, "XCE1029");
    expr(e.lhs, dst);
    size_t j = jump(e.op == BinaryOp::AndAnd ? OP_JMPF : OP_JMPT, dst);
    expr(e.rhs, dst);
    patch_here(j);
    return;
  }
  if (e.rhs->kind == ExprKind::Int) {
    // Arithmetic with an integer literal on the right: one instruction.
    int32_t k = e.rhs->as<IntExpr>().value;
    uint16_t op = 0;
    if (e.op == BinaryOp::Add && k > INT32_MIN) op = OP_ADDI;
    else if (e.op == BinaryOp::Sub && k > INT32_MIN) op = OP_ADDI, k = -k;
    else if (e.op == BinaryOp::Mul) op = OP_MULI;
    else if (e.op == BinaryOp::Div && k != 0 && k != -1) op = OP_DIVI;
    else if (e.op == BinaryOp::Mod && k != 0 && k != -1) op = OP_MODI;
    if (op) {
      uint16_t a = expr_any(e.lhs);
      size_t at = emit(op, dst, a, 0, k);
      // DIVI and MODI get a precomputed divisor helper stored in the instruction.
      if (op == OP_DIVI || op == OP_MODI) set_div_magic(P()->code[at]);
      return;
    }
  }
  uint16_t a = expr_any(e.lhs);
  uint16_t b = expr_any(e.rhs);
  uint16_t op = binary_opcode(e.op);
  emit(op, dst, a, b);
}

void Compiler::check_cond(const Expr* e) {
  // Rejects an unparenthesised `&` as a whole condition (XCE1029), the same check `binary` applies
  // to the left of `&&`.
  if (e->kind == ExprKind::Binary && e->as<BinaryExpr>().op == BinaryOp::And && !e->paren()) error(e->line, "XCE1029");
}

// Jumps (recorded in out) when cond is false; falls through when true.
void Compiler::jump_false(const Expr* cond, std::vector<size_t>& out) {
  // Every position in `out` is patched to the same false target. For `&&` each operand adds its
  // own jumps. For `<` and `>`, a fast JLT/JLTI comes first, followed by the generic comparison
  // and a JMPF.
  uint16_t mark = fs_->freereg;
  if (cond->kind == ExprKind::Binary) {
    auto& b = cond->as<BinaryExpr>();
    if (b.op == BinaryOp::AndAnd) {
      jump_false(b.lhs, out);
      jump_false(b.rhs, out);
      return;
    }
    if (b.op == BinaryOp::Lt && b.rhs->kind == ExprKind::Int) {
      line_ = cond->line;
      uint16_t x = expr_any(b.lhs);
      int32_t k = b.rhs->as<IntExpr>().value;
      // The limit goes in `e`. `fuse_counted_step` looks for exactly this JLTI right after a
      // loop's step.
      out.push_back(emit(OP_JLTI, x, 0, 0, 0, (uint32_t)k));
      uint16_t y = alloc();
      emit(OP_LOADI, y, 0, 0, k);
      uint16_t t = alloc();
      emit(OP_LT, t, x, y);
      out.push_back(jump(OP_JMPF, t));
      free_to(mark);
      return;
    }
    if (b.op == BinaryOp::Lt || b.op == BinaryOp::Gt) {
      line_ = cond->line;
      uint16_t x = expr_any(b.lhs);
      uint16_t y = expr_any(b.rhs);
      // Fast numeric test (skips the next two when true); the generic
      // comparison follows for other operands.
      if (b.op == BinaryOp::Lt) out.push_back(emit(OP_JLT, x, y));
      else out.push_back(emit(OP_JLT, y, x));
      uint16_t t = alloc();
      emit(b.op == BinaryOp::Lt ? OP_LT : OP_GT, t, x, y);
      out.push_back(jump(OP_JMPF, t));
      free_to(mark);
      return;
    }
  }
  uint16_t t = alloc();
  expr(cond, t);
  out.push_back(jump(OP_JMPF, t));
  free_to(mark);
}

void Compiler::call(const CallExpr& e, uint16_t dst) {
  // The layout from `base` upward is: callee or receiver, positional arguments, spread, named
  // values, secondary key, dynamic name. Example: `f(1, 2, x: 3)` gives CALL with n=2, then EXT
  // with one name.
  uint16_t mark = fs_->freereg;
  // Calls leave their result in the base register: use dst when it is the
  // newest register, which saves a move.
  uint16_t base = dst + 1 == fs_->freereg ? dst : alloc();
  bool is_send = e.callee->kind == ExprKind::Member &&
                 (e.callee->as<MemberExpr>().access == AccessKind::Send ||
                  e.callee->as<MemberExpr>().access == AccessKind::SendOptional);
  const MemberExpr* m = is_send ? &e.callee->as<MemberExpr>() : nullptr;
  if (m) expr(m->target, base);
  else expr(e.callee, base);
  for (uint32_t i = 0; i < e.args.size(); ++i) expr(e.args[i], alloc());
  // `...args`: its positional part follows ours, its named part ours.
  if (e.spread) expr(e.spread, alloc());
  std::vector<uint32_t> names;
  for (auto& n : e.named) {
    expr(n.value, alloc());
    names.push_back(kname(n.name));
  }
  uint16_t key = kNoReg, dyn = kNoReg;
  if (m && m->key) {
    key = alloc();
    expr(m->key, key);
  }
  if (m && m->name_expr) {
    dyn = alloc();
    expr(m->name_expr, dyn);
  }
  // The spread counts as one more positional operand.
  uint16_t n = (uint16_t)(e.args.size() + (e.spread ? 1 : 0));
  line_ = e.line;
  if (m) {
    // A dynamic name passes 0 as the name constant, and the name itself travels in EXT's `e`
    // register.
    uint32_t name = m->name_expr ? 0 : kname(m->name);
    emit(OP_SEND, base, n, 0, (int32_t)name, cache());
    // EXT flag bits: 1 for an optional send, 2 for a dynamic name, 4 for a spread. EXT is emitted
    // only when one of these, a secondary key or a named argument is present.
    uint16_t flags = (m->access == AccessKind::SendOptional ? 1 : 0) | (m->name_expr ? 2 : 0) | (e.spread ? 4 : 0);
    if (!names.empty() || key != kNoReg || flags)
      emit(OP_EXT, (uint16_t)names.size(), key, flags, names.empty() ? 0 : (int32_t)knames(names), dyn);
  } else {
    emit(OP_CALL, base, n);
    if (!names.empty() || e.spread)
      emit(OP_EXT, (uint16_t)names.size(), kNoReg, e.spread ? 4 : 0, names.empty() ? 0 : (int32_t)knames(names));
  }
  if (dst != base) emit(OP_MOVE, dst, base);
  free_to(mark);
}

void Compiler::member(const MemberExpr& m, uint16_t dst) {
  uint16_t mark = fs_->freereg;
  // Sends read the member into `base`. Static access uses GETMEMBER, which takes a constant name
  // in `d`, or the register of a computed name with flag 2; flag 1 marks the optional form.
  if (m.access == AccessKind::Send || m.access == AccessKind::SendOptional) {
    uint16_t base = dst + 1 == fs_->freereg ? dst : alloc();
    if (m.access == AccessKind::Send && !m.key && !m.name_expr && m.target->kind == ExprKind::Ident) {
      // A local's plain `x.name`: the receiver need not be copied first.
      Resolved r = resolve(m.target->as<IdentExpr>().name);
      if (r.kind == Resolved::Local) {
        line_ = m.line;
        emit(OP_GETFIELD, base, r.idx, 0, (int32_t)kname(m.name), cache());
        if (dst != base) emit(OP_MOVE, dst, base);
        free_to(mark);
        return;
      }
    }
    expr(m.target, base);
    uint16_t key = kNoReg, dyn = kNoReg;
    if (m.key) { key = alloc(); expr(m.key, key); }
    if (m.name_expr) { dyn = alloc(); expr(m.name_expr, dyn); }
    line_ = m.line;
    emit(OP_SEND, base, 0, 0, m.name_expr ? 0 : (int32_t)kname(m.name), cache());
    uint16_t flags = (m.access == AccessKind::SendOptional ? 1 : 0) | (m.name_expr ? 2 : 0);
    if (key != kNoReg || flags) emit(OP_EXT, 0, key, flags, 0, dyn);
    if (dst != base) emit(OP_MOVE, dst, base);
  } else {
    uint16_t t = expr_any(m.target);
    uint16_t key = kNoReg;
    if (m.key) { key = alloc(); expr(m.key, key); }
    uint32_t flags = m.access == AccessKind::StaticOptional ? 1 : 0;
    int32_t name;
    if (m.name_expr) {
      uint16_t d = alloc();
      expr(m.name_expr, d);
      name = d;
      flags |= 2;
    } else {
      name = (int32_t)kname(m.name);
    }
    line_ = m.line;
    emit(OP_GETMEMBER, dst, t, key, name, flags);
  }
  free_to(mark);
}

// ---------------------------------------------------------------- statements

void Compiler::emit_return(uint16_t r) {
  // A return leaves every region of the function, so all unwind entries are replayed before RET.
  jump_out(0, true);
  emit(OP_RET, r);
}

// Replays the unwind actions from the innermost down to `to_depth`.
void Compiler::jump_out(size_t to_depth, bool) {
  // Truncating the stack before each action means a finally statement compiled here sees only the
  // regions outside it, so a return inside it does not replay itself. The full stack is restored
  // afterwards, because code after the jump is still inside these regions. Each entry emits
  // ENDTRY, since a block-each body runs under its own TRY.
  std::vector<Unwind> saved = fs_->unwind;
  for (size_t i = saved.size(); i > to_depth; --i) {
    Unwind u = saved[i - 1];
    fs_->unwind.resize(i - 1);
    emit(OP_ENDTRY);
    if (u.kind == Unwind::Try) {
      if (u.finally_stmt) stmt(u.finally_stmt);
    } else {
      uint16_t t = alloc();
      emit(OP_MOVE, t, u.iter_reg);
      emit(OP_SEND, t, 0, 0, (int32_t)kstr("block_break"), cache());
      // The `block_break` send is optional (flag 1), so an iterator without that method is passed
      // over.
      emit(OP_EXT, 0, kNoReg, 1, 0, 0);
      free_to(t);
    }
  }
  fs_->unwind = saved;
}

std::vector<uint16_t> Compiler::prepare_target(const Expr* t, bool alone) {
  // For a member: receiver, secondary key or kNoReg, then the name register when the name is
  // computed. For an index: target and index. Identifiers and `_x` need none.
  std::vector<uint16_t> pre;
  auto part = [&](const Expr* e) {
    // With several targets, each part is copied to a fresh register. In `a, b[a] = 1, 2` the index
    // is then the value `a` had before either store.
    if (alone) return expr_any(e);
    uint16_t r = alloc();
    expr(e, r);
    return r;
  };
  if (t->kind == ExprKind::Member) {
    auto& m = t->as<MemberExpr>();
    uint16_t r = part(m.target);
    pre.push_back(r);
    if (m.key) { uint16_t k = alloc(); expr(m.key, k); pre.push_back(k); }
    else pre.push_back(kNoReg);
    if (m.name_expr) { uint16_t k = alloc(); expr(m.name_expr, k); pre.push_back(k); }
  } else if (t->kind == ExprKind::Index) {
    auto& x = t->as<IndexExpr>();
    uint16_t r = part(x.target);
    uint16_t k = part(x.index);
    pre.push_back(r);
    pre.push_back(k);
  }
  return pre;
}

void Compiler::load_target(const Expr* t, const std::vector<uint16_t>& pre, uint16_t dst) {
  // Reads a target's current value for `+=` and `++`. A plain send uses GETFIELD on the prepared
  // receiver. Otherwise it copies the receiver and repeats the send's key and flags.
  if (t->kind == ExprKind::Member) {
    auto& m = t->as<MemberExpr>();
    uint16_t base = alloc();
    if (m.access == AccessKind::Send && !m.name_expr && pre[1] == kNoReg) {
      emit(OP_GETFIELD, base, pre[0], 0, (int32_t)kname(m.name), cache());
      emit(OP_MOVE, dst, base);
      free_to(base);
      return;
    }
    emit(OP_MOVE, base, pre[0]);
    emit(OP_SEND, base, 0, 0, m.name_expr ? 0 : (int32_t)kname(m.name), cache());
    uint16_t flags = (m.access == AccessKind::SendOptional ? 1 : 0) | (m.name_expr ? 2 : 0);
    if (pre[1] != kNoReg || flags) emit(OP_EXT, 0, pre[1], flags, 0, m.name_expr ? pre[2] : 0);
    emit(OP_MOVE, dst, base);
    free_to(base);
  } else if (t->kind == ExprKind::Index) {
    emit(OP_GETIDX, dst, pre[0], pre[1]);
  } else {
    expr(t, dst);
  }
}

void Compiler::store_target(const Expr* t, uint16_t val, const std::vector<uint16_t>& pre) {
  // A name that resolves to a class member cannot be assigned (XCE1019). An unresolved name may be
  // assigned only in eval mode, through SETNAME; otherwise it reports XCE1009.
  line_ = t->line;
  switch (t->kind) {
    case ExprKind::Ident: {
      const Name& n = t->as<IdentExpr>().name;
      Resolved r = resolve(n);
      switch (r.kind) {
        case Resolved::Local: if (r.idx != val) emit(OP_MOVE, r.idx, val); break;
        case Resolved::Env: emit(OP_SETENV, val, r.depth, r.idx); break;
        case Resolved::Block: emit(OP_SETRENV, val, r.depth, r.idx); break;
        case Resolved::Top: emit(OP_SETTOP, val, 0, 0, (int32_t)kname(n), cache()); break;
        case Resolved::Member: error(t->line, "XCE1019", {{"name", text(n)}}); break;
        case Resolved::Global:
          if (tree_.eval_mode) emit(OP_SETNAME, val, 0, 0, (int32_t)kname(n));
          else error(t->line, "XCE1009", {{"name", text(n)}});
          break;
      }
      break;
    }
    case ExprKind::IVar: {
      uint32_t iv = ivar_index(t->as<IVarExpr>().name, t->line);
      emit(OP_SETIVAR, val, (uint16_t)iv, 0, 0, cache());
      break;
    }
    case ExprKind::Member: {
      auto& m = t->as<MemberExpr>();
      // A static member access cannot be assigned (XCE1012).
      if (m.access == AccessKind::Static || m.access == AccessKind::StaticOptional) {
        error(t->line, "XCE1012");
        break;
      }
      uint16_t base = alloc();
      if (m.access == AccessKind::Send && !m.name_expr && pre[1] == kNoReg) {
        // The send's base pair is only filled when the cached setter misses.
        alloc();
        emit(OP_SETFIELD, base, pre[0], val, (int32_t)kstr("set_" + text(m.name)), cache());
        free_to(base);
        break;
      }
      // A send becomes a one-argument call of `set_<name>` with the value copied above the
      // receiver, e.g. `o.n = v` sends `set_n` with v.
      emit(OP_MOVE, base, pre[0]);
      emit(OP_MOVE, alloc(), val);
      std::string nm = m.name_expr ? std::string() : "set_" + text(m.name);
      emit(OP_SEND, base, 1, 0, (int32_t)kstr(nm), cache());
      uint16_t flags = m.access == AccessKind::SendOptional ? 1 : 0;
      if (pre[1] != kNoReg || flags) emit(OP_EXT, 0, pre[1], flags, 0, 0);
      free_to(base);
      break;
    }
    case ExprKind::Index: emit(OP_SETIDX, pre[0], pre[1], val); break;
    default: error(t->line, "XCE1012"); break;
  }
}

void Compiler::define(const DefineStmt& d) {
  // A single name defined from a single value is compiled in place. Every other form goes through
  // a run of value registers.
  uint16_t mark = fs_->freereg;
  size_t nt = d.targets.size(), nv = d.values.size();
  if (nt == 1 && nv == 1 && d.targets[0]->kind == ExprKind::Ident) {
    const Name& n = d.targets[0]->as<IdentExpr>().name;
    const Expr* v = d.values[0];
    bool early = v->kind == ExprKind::Fun || v->kind == ExprKind::Class;
    if (early) {
      // The function can see its own name (recursion).
      Var var = declare(n, d.line);
      mark = fs_->freereg;
      // A register local receives the value directly, with no move.
      uint16_t t = var.kind == VarKind::Reg ? var.idx : alloc();
      bool stored = false;
      if (v->kind == ExprKind::Class) {
        // The store happens right after NEWCLASS, before the members are built, so members naming
        // the class already find it. `stored` prevents a second store afterwards.
        early_store_ = [this, var, n, &stored](uint16_t r) {
          store_def(var, n, r);
          stored = true;
        };
      }
      expr(v, t);
      early_store_ = nullptr;
      if (!stored) store_def(var, n, t);
    } else {
      // The block's Env goes below the value's register.
      if (block_captures(n)) {
        ensure_block_env();
        mark = fs_->freereg;
      }
      uint16_t t = alloc();
      // The value is compiled before the name is declared, so in `x := x + 1` the right side still
      // reads the outer `x`.
      expr(v, t);
      free_to(mark);
      Var var = declare(n, d.line);
      mark = fs_->freereg;
      if (var.kind == VarKind::Reg) emit(OP_MOVE, var.idx, t);
      else store_def(var, n, t);
    }
    free_to(mark);
    return;
  }
  // General form: evaluate every value, adjust to the targets, then define.
  uint16_t first = alloc_n((uint16_t)(nt > nv ? nt : nv));
  for (size_t i = 0; i < nv; ++i) expr(d.values[i], first + (uint16_t)i);
  if (nv < nt) emit(OP_SPREAD, first + (uint16_t)(nv - 1), (uint16_t)(nt - nv + 1));
  else if (nv > nt) emit(OP_NEWVALUES, first + (uint16_t)(nt - 1), first + (uint16_t)(nt - 1), (uint16_t)(nv - nt + 1));
  for (size_t i = 0; i < nt; ++i) {
    const Expr* t = d.targets[i];
    uint16_t r = first + (uint16_t)i;
    if (t->kind == ExprKind::Ident) {
      const Name& n = t->as<IdentExpr>().name;
      uint16_t keep = fs_->freereg;
      Var var = declare(n, d.line);
      if (var.kind == VarKind::Reg) {
        // Registers for new locals sit above the value block; move later.
        emit(OP_MOVE, var.idx, r);
        // The mark is raised above the new local's register, so the final free does not release
        // it.
        mark = fs_->freereg;
      } else {
        store_def(var, n, r);
        (void)keep;
      }
    } else if (t->kind == ExprKind::Member) {
      auto& m = t->as<MemberExpr>();
      uint16_t save = fs_->freereg;
      uint16_t tg = alloc();
      expr(m.target, tg);
      uint16_t key = kNoReg;
      if (m.key) { key = alloc(); expr(m.key, key); }
      int32_t name;
      if (m.name_expr) {
        uint16_t dn = alloc();
        expr(m.name_expr, dn);
        // A computed member name is passed as a negative `d`: register 7 becomes -8.
        name = -(int32_t)dn - 1;
      } else {
        name = (int32_t)kname(m.name);
      }
      emit(OP_DEFMEMBER, tg, r, key, name, 0);
      free_to(save);
    } else {
      error(t->line, "XCE1012");
    }
  }
  // Locals declared above the value block keep their registers.
  if (fs_->freereg < mark) free_to(mark);
}

// True when `e` is an operator expression whose operands are evaluated
// into their own registers before its one instruction writes the result:
// it may write a local's register directly.
static bool writes_last(const Expr* e) {
  // `&&` and `||` are excluded because they write their left operand into `dst` before the right
  // side runs.
  if (e->kind != ExprKind::Binary) return false;
  BinaryOp op = e->as<BinaryExpr>().op;
  return op != BinaryOp::AndAnd && op != BinaryOp::OrOr;
}

void Compiler::assign(const AssignStmt& a) {
  uint16_t mark = fs_->freereg;
  size_t nt = a.targets.size(), nv = a.values.size();
  // A local assigned a binary operation gets the result straight into its register: `i = i + 1`
  // becomes one ADDI on `i`'s register.
  if (nt == 1 && nv == 1 && a.targets[0]->kind == ExprKind::Ident && writes_last(a.values[0])) {
    Resolved r = resolve(a.targets[0]->as<IdentExpr>().name);
    if (r.kind == Resolved::Local) {
      expr(a.values[0], r.idx);
      free_to(mark);
      return;
    }
  }
  std::vector<std::vector<uint16_t>> pre;
  // All targets are prepared before any value is evaluated, and the stores then run left to right.
  for (const Expr* t : a.targets) pre.push_back(prepare_target(t, nt == 1));
  uint16_t first = alloc_n((uint16_t)(nt > nv ? nt : nv));
  for (size_t i = 0; i < nv; ++i) expr(a.values[i], first + (uint16_t)i);
  if (nt > 1 || nv > 1) {
    if (nv < nt) emit(OP_SPREAD, first + (uint16_t)(nv - 1), (uint16_t)(nt - nv + 1));
    else if (nv > nt) emit(OP_NEWVALUES, first + (uint16_t)(nt - 1), first + (uint16_t)(nt - 1), (uint16_t)(nv - nt + 1));
  }
  for (size_t i = 0; i < nt; ++i) store_target(a.targets[i], first + (uint16_t)i, pre[i]);
  free_to(mark);
}

void Compiler::stmt(const Stmt* s) {
  if (!s) return;
  line_ = s->line;
  // Temporaries of each statement are released at its end. A definition moves the mark up so its
  // new locals stay.
  uint16_t mark = fs_->freereg;
  switch (s->kind) {
    case StmtKind::Expr: {
      uint16_t t = alloc();
      expr(s->as<ExprStmt>().expr, t);
      break;
    }
    case StmtKind::Define: define(s->as<DefineStmt>()); mark = fs_->freereg; break;
    case StmtKind::Assign: assign(s->as<AssignStmt>()); break;
    case StmtKind::OpAssign: {
      auto& o = s->as<OpAssignStmt>();
      // A register local is updated in place, with the operator in `e`. Anything else is loaded,
      // combined and stored back: `o.n += 2` reads `n`, applies OPASSIGN, then sends `set_n`.
      if (o.target->kind == ExprKind::Ident) {
        Resolved r = resolve(o.target->as<IdentExpr>().name);
        if (r.kind == Resolved::Local) {
          uint16_t v = expr_any(o.value);
          line_ = s->line;
          emit(OP_OPASSIGN, r.idx, r.idx, v, 0, (uint32_t)o.op);
          break;
        }
      }
      auto pre = prepare_target(o.target, true);
      uint16_t cur = alloc();
      load_target(o.target, pre, cur);
      uint16_t v = expr_any(o.value);
      line_ = s->line;
      emit(OP_OPASSIGN, cur, cur, v, 0, (uint32_t)o.op);
      store_target(o.target, cur, pre);
      break;
    }
    case StmtKind::IncDec: {
      auto& o = s->as<IncDecStmt>();
      // The same in-place rule as `+=`: a register local gets INC/DEC directly, anything else goes
      // through load and store.
      if (o.target->kind == ExprKind::Ident) {
        Resolved r = resolve(o.target->as<IdentExpr>().name);
        if (r.kind == Resolved::Local) {
          emit(o.increment ? OP_INC : OP_DEC, r.idx, r.idx);
          break;
        }
      }
      auto pre = prepare_target(o.target, true);
      uint16_t cur = alloc();
      load_target(o.target, pre, cur);
      emit(o.increment ? OP_INC : OP_DEC, cur, cur);
      store_target(o.target, cur, pre);
      break;
    }
    case StmtKind::Block:
      push_scope();
      stmts(s->as<BlockStmt>().stmts);
      pop_scope();
      break;
    case StmtKind::If: {
      auto& i = s->as<IfStmt>();
      // The if gets its own scope, so a condition variable is visible in both branches and ends
      // with the statement.
      push_scope();
      std::vector<size_t> f;
      check_cond(i.cond);
      if (!i.cond_var.empty()) {
        // With a condition variable, the value is bound first and JMPF then tests it, without the
        // comparison fast paths of `jump_false`.
        uint16_t t = alloc();
        expr(i.cond, t);
        Var v = declare(i.cond_var, s->line);
        store_def(v, i.cond_var, t);
        f.push_back(jump(OP_JMPF, t));
      } else {
        jump_false(i.cond, f);
      }
      stmt(i.then_stmt);
      if (i.else_stmt) {
        size_t j = jump(OP_JMP);
        for (size_t x : f) patch_here(x);
        stmt(i.else_stmt);
        patch_here(j);
      } else {
        for (size_t x : f) patch_here(x);
      }
      pop_scope();
      break;
    }
    case StmtKind::While:
    case StmtKind::For: loop_stmt(s); break;
    case StmtKind::Each: each_stmt(s->as<EachStmt>()); break;
    case StmtKind::Switch: switch_stmt(s->as<SwitchStmt>()); break;
    case StmtKind::Try: try_stmt(s->as<TryStmt>()); break;
    case StmtKind::Throw: {
      uint16_t t = expr_any(s->as<ThrowStmt>().value);
      line_ = s->line;
      emit(OP_THROW, t);
      break;
    }
    case StmtKind::Return: {
      auto& r = s->as<ReturnStmt>();
      // A return with more than 255 values reports XCE1022.
      if (r.values.size() > 255) error(s->line, "XCE1022");
      uint16_t t;
      if (r.values.size() == 1) {
        t = expr_any(r.values[0]);
      } else {
        t = alloc();
        values_into(r.values, t);
      }
      line_ = s->line;
      emit_return(t);
      break;
    }
    case StmtKind::Break:
    case StmtKind::Continue: {
      auto& j = s->as<JumpStmt>();
      LoopCtx* target = nullptr;
      // An unlabeled jump takes the innermost loop, a labeled one the innermost loop with that
      // label. No match reports XCE1006.
      for (auto it = fs_->loops.rbegin(); it != fs_->loops.rend(); ++it)
        if (j.label.empty() || it->label == j.label.key) {
          target = &*it;
          break;
        }
      if (!target) {
        error(s->line, "XCE1006");
        break;
      }
      bool brk = s->kind == StmtKind::Break;
      // A break out of a block-each also leaves its own handler.
      // continue stays inside a block-each's own handler; break leaves it.
      size_t depth = target->unwind_depth + (!brk && target->is_each ? 1 : 0);
      jump_out(depth, false);
      size_t at = jump(OP_JMP);
      // Re-find the loop: jump_out may have grown the loops vector? No; it is stable.
      (brk ? target->breaks : target->continues).push_back(at);
      break;
    }
    case StmtKind::Assert: assert_stmt(s->as<AssertStmt>()); break;
  }
  free_to(mark);
}

void Compiler::loop_stmt(const Stmt* s) {
  // The loop is rotated: the condition is tested once before entry and again after the step, with
  // a jump back to the body while it holds. An else tail runs only when the first test fails; a
  // nobreak tail also runs when a later test fails. A break always skips the tail.
  bool is_for = s->kind == StmtKind::For;
  const ForStmt* f = is_for ? &s->as<ForStmt>() : nullptr;
  const WhileStmt* w = is_for ? nullptr : &s->as<WhileStmt>();
  const Expr* cond = is_for ? f->cond : w->cond;
  const Stmt* body = is_for ? f->body : w->body;
  const LoopTail& tail = is_for ? f->tail : w->tail;
  push_scope();
  if (is_for && f->init) stmt(f->init);
  LoopCtx lc;
  lc.label = (is_for ? f->label : w->label).key;
  // Try and each regions open before the loop are kept by break and continue; only the ones inside
  // it are replayed.
  lc.unwind_depth = fs_->unwind.size();
  {
    std::unordered_set<uintptr_t> names;
    // Depth 1 makes the body's own names count, so a `first_step` anywhere in the body or
    // condition gets a register, set true before the first iteration.
    Scan sc{&names};
    sc.depth = 1;
    sc.stmt(body);
    if (cond) sc.expr(cond);
    for (uintptr_t k : names)
      if (reinterpret_cast<String*>(k)->view() == "first_step") {
        lc.first_step_reg = alloc();
        emit(OP_LOADBOOL, (uint16_t)lc.first_step_reg, 1);
      }
  }
  std::vector<size_t> first_fail;
  if (cond) {
    check_cond(cond);
    jump_false(cond, first_fail);
  }
  size_t body_at = here();
  fs_->loops.push_back(lc);
  stmt(body);
  // Continue lands here: `first_step` is cleared, then the step and the repeated test run.
  size_t cont_at = here();
  LoopCtx done = fs_->loops.back();
  fs_->loops.pop_back();
  for (size_t x : done.continues) patch(x, cont_at);
  if (done.first_step_reg >= 0) emit(OP_LOADBOOL, (uint16_t)done.first_step_reg, 0);
  if (is_for && f->step) stmt(f->step);
  size_t step_end = here();
  std::vector<size_t> later_fail;
  if (cond) jump_false(cond, later_fail);
  fuse_counted_step(cont_at, step_end, body_at);
  jump_to(OP_JMP, body_at);
  for (size_t x : later_fail) patch_here(x);
  if (tail.kind == LoopTailKind::Nobreak) {
    for (size_t x : first_fail) patch_here(x);
    stmt(tail.stmt);
  } else if (tail.kind == LoopTailKind::Else) {
    size_t j = jump(OP_JMP);
    for (size_t x : first_fail) patch_here(x);
    stmt(tail.stmt);
    patch_here(j);
  } else {
    for (size_t x : first_fail) patch_here(x);
  }
  for (size_t x : done.breaks) patch_here(x);
  pop_scope();
}

// Registers: the iterator `it`, then one value register per parameter at `it + 1`, one more, and
// finally the exception register. EACHFIRST starts the iteration and JMPF takes the empty path;
// the body runs under TRY, and EACHNEXT with JMPT repeats it.
void Compiler::each_stmt(const EachStmt& s) {
  push_scope();
  uint16_t nv = (uint16_t)(s.params.size() ? s.params.size() : 1);
  uint16_t it = alloc_n(nv + 2);
  uint16_t exc = alloc();
  expr(s.target, it);
  line_ = s.line;
  emit(OP_EACHFIRST, it, nv);
  size_t empty = jump(OP_JMPF, it);
  size_t tr = emit(OP_TRY, exc);
  fs_->unwind.push_back(Unwind{Unwind::Each, nullptr, it});
  LoopCtx lc;
  lc.label = s.label.key;
  // The count excludes this loop's own Each entry, so a break replays it (ENDTRY and
  // `block_break`) while a continue keeps it.
  lc.unwind_depth = fs_->unwind.size() - 1;
  lc.is_each = true;
  // Block parameters: locals bound from the iteration registers.
  push_scope();
  std::unordered_set<uintptr_t> names;
  {
    Scan sc{&names};
    sc.depth = 1;
    sc.stmts(s.body);
    for (uintptr_t k : names)
      if (reinterpret_cast<String*>(k)->view() == "first_step") {
        lc.first_step_reg = alloc();
        emit(OP_LOADBOOL, (uint16_t)lc.first_step_reg, 1);
      }
  }
  size_t body_at = here();
  std::vector<Var> vars;
  for (uint16_t i = 0; i < nv; ++i) {
    // Without parameters, a single value is bound to `it`.
    Name n = s.params.size() ? s.params[i] : tree_.intern("it");
    Scope& sc = fs_->scopes.back();
    // A captured parameter is copied into a slot of the function's Env on each iteration.
    if (fs_->captures(n.key)) {
      Var v{n.key, VarKind::Env, P()->env_size++};
      sc.add(v);
      emit(OP_SETENV, it + 1 + i, 0, v.idx);
      name_local(n, v);
    } else {
      sc.add(Var{n.key, VarKind::Reg, (uint16_t)(it + 1 + i)});
      name_local(n, sc.vars.back());
    }
  }
  fs_->loops.push_back(lc);
  stmts(s.body);
  size_t cont_at = here();
  LoopCtx done = fs_->loops.back();
  fs_->loops.pop_back();
  pop_scope();
  for (size_t x : done.continues) patch(x, cont_at);
  if (done.first_step_reg >= 0) emit(OP_LOADBOOL, (uint16_t)done.first_step_reg, 0);
  line_ = s.line;
  emit(OP_EACHNEXT, it, nv);
  jump_to(OP_JMPT, body_at, it);
  fs_->unwind.pop_back();
  emit(OP_ENDTRY);
  // Normal end.
  if (s.tail.kind == LoopTailKind::Nobreak) stmt(s.tail.stmt);
  size_t to_end = jump(OP_JMP);
  // Empty from the start.
  patch_here(empty);
  if (s.tail.kind != LoopTailKind::None) stmt(s.tail.stmt);
  size_t to_end2 = jump(OP_JMP);
  // An exception from the body: block_catch may swallow it; the loop is
  // left either way, so block_break follows.
  patch_here(tr);
  {
    uint16_t caught = alloc();
    // The handler sends `block_catch` with the exception, then `block_break`, both optional. A
    // true result from `block_catch` ends the loop normally; otherwise the exception is thrown
    // again.
    emit(OP_MOVE, caught, it);
    emit(OP_MOVE, alloc(), exc);
    emit(OP_SEND, caught, 1, 0, (int32_t)kstr("block_catch"), cache());
    emit(OP_EXT, 0, kNoReg, 1, 0, 0);
    uint16_t t = alloc();
    emit(OP_MOVE, t, it);
    emit(OP_SEND, t, 0, 0, (int32_t)kstr("block_break"), cache());
    emit(OP_EXT, 0, kNoReg, 1, 0, 0);
    size_t swallow = jump(OP_JMPT, caught);
    emit(OP_THROW, exc);
    patch_here(swallow);
  }
  patch_here(to_end);
  patch_here(to_end2);
  for (size_t x : done.breaks) patch_here(x);
  pop_scope();
}

void Compiler::try_stmt(const TryStmt& s) {
  // The finally statement is compiled once per path: normal end, end of catch, rethrow from the
  // catch, and each jump out of the regions.
  uint16_t exc = alloc();
  size_t tr = emit(OP_TRY, exc);
  fs_->unwind.push_back(Unwind{Unwind::Try, s.finally_stmt, 0});
  stmt(s.body);
  fs_->unwind.pop_back();
  emit(OP_ENDTRY);
  if (s.finally_stmt) stmt(s.finally_stmt);
  size_t to_end = jump(OP_JMP);
  patch_here(tr);
  size_t to_end2 = SIZE_MAX;
  if (s.catch_stmt) {
    uint16_t exc2 = alloc();
    size_t tr2 = SIZE_MAX;
    // With a finally, the catch body runs under a second TRY, so an exception in it still runs the
    // finally before rethrowing.
    if (s.finally_stmt) {
      tr2 = emit(OP_TRY, exc2);
      fs_->unwind.push_back(Unwind{Unwind::Try, s.finally_stmt, 0});
    }
    push_scope();
    Var v = declare(s.catch_var, s.line);
    store_def(v, s.catch_var, exc);
    stmt(s.catch_stmt);
    pop_scope();
    if (s.finally_stmt) {
      fs_->unwind.pop_back();
      emit(OP_ENDTRY);
      stmt(s.finally_stmt);
      to_end2 = jump(OP_JMP);
      patch_here(tr2);
      stmt(s.finally_stmt);
      emit(OP_THROW, exc2);
    }
  } else {
    // Without a catch, the handler runs the finally and rethrows the original exception.
    if (s.finally_stmt) stmt(s.finally_stmt);
    emit(OP_THROW, exc);
  }
  patch_here(to_end);
  if (to_end2 != SIZE_MAX) patch_here(to_end2);
}

void Compiler::switch_stmt(const SwitchStmt& s) {
  // The switch value is bound to the condition variable, if any. A map from case value to case
  // index is built once and cached in a `once` slot, so the case values are evaluated only on the
  // first run. SWITCH then finds the index, and a chain of SAME tests picks the body.
  push_scope();
  uint16_t v = alloc();
  expr(s.value, v);
  if (!s.cond_var.empty()) {
    Var var = declare(s.cond_var, s.line);
    store_def(var, s.cond_var, v);
  }
  // The case table is built once and cached like `once`.
  uint32_t slot = (uint32_t)unit_->once.size();
  unit_->once.push_back(Value::undefined());
  uint16_t map = alloc();
  size_t j = emit(OP_ONCE, map, 0, 0, (int32_t)slot);
  {
    uint16_t count = 0;
    for (auto& c : s.cases) count += (uint16_t)c.values.size();
    // Each case value takes two registers: its key, then its case index.
    uint16_t first = alloc_n((uint16_t)(count * 2));
    uint16_t k = 0;
    for (uint32_t ci = 0; ci < s.cases.size(); ++ci)
      for (Expr* x : s.cases[ci].values) {
        expr(x, first + 2 * k);
        emit(OP_LOADI, first + 2 * k + 1, 0, 0, (int32_t)ci);
        ++k;
      }
    emit(OP_NEWMAP, map, first, count);
    emit(OP_SETONCE, map, 0, 0, (int32_t)slot);
    free_to(map + 1);
  }
  P()->code[j].e = (uint32_t)(here() - j);
  uint16_t idx = alloc();
  emit(OP_SWITCH, idx, v, map);
  std::vector<size_t> ends;
  uint16_t t = alloc();
  // Example: cases `1, 2:` and `3:` give the map {1: 0, 2: 0, 3: 1}, and value 3 selects index 1.
  // Each body ends with a jump to the end, so cases never fall through; no match runs the default.
  for (uint32_t ci = 0; ci < s.cases.size(); ++ci) {
    emit(OP_LOADI, t, 0, 0, (int32_t)ci);
    emit(OP_SAME, t, idx, t);
    size_t skip = jump(OP_JMPF, t);
    stmt(s.cases[ci].body);
    ends.push_back(jump(OP_JMP));
    patch_here(skip);
  }
  if (s.default_stmt) stmt(s.default_stmt);
  for (size_t x : ends) patch_here(x);
  pop_scope();
}

void Compiler::assert_stmt(const AssertStmt& s) {
  // The whole assert is skipped unless DEBUGON yields true. An assert without a condition always
  // fails.
  uint16_t t = alloc();
  emit(OP_DEBUGON, t);
  size_t skip = jump(OP_JMPF, t);
  std::string src(s.source_text);
  const char* op_text = nullptr;
  uint16_t l = 0, r = 0;
  uint16_t ok = alloc();
  if (!s.cond) {
    emit(OP_LOADBOOL, ok, 0);
  } else if (s.cond->kind == ExprKind::Binary && is_comparison(s.cond->as<BinaryExpr>().op) && !s.cond->paren()) {
    auto& b = s.cond->as<BinaryExpr>();
    static const char* texts[] = {"==", "!= ", "=== ", "!== ", "< ", "> ", "<= ", ">= ", "is ", "!is ", "in ", "!in "};
    static const BinaryOp ops[] = {BinaryOp::Eq, BinaryOp::Ne, BinaryOp::Same, BinaryOp::NotSame, BinaryOp::Lt, BinaryOp::Gt,
                                   BinaryOp::Le, BinaryOp::Ge, BinaryOp::Is, BinaryOp::NotIs, BinaryOp::In, BinaryOp::NotIn};
    for (int i = 0; i < 12; ++i)
      if (ops[i] == b.op) op_text = texts[i];
    l = alloc();
    r = alloc();
    expr(b.lhs, l);
    expr(b.rhs, r);
    uint16_t op = binary_opcode(b.op);
    emit(op, ok, l, r);
  } else {
    expr(s.cond, ok);
  }
  size_t pass = jump(OP_JMPT, ok);
  // Failure message, formatted as the reference does.
  uint16_t base = alloc();
  // The format constant sits in the callee register and is called with the source text, the two
  // operands when kept, and the message. ASSERTFAIL then takes the result.
  std::string fmt = op_text ? std::string("%s : ![%s ") + op_text + " %s] : %s" : "%s : %s";
  if (op_text && std::string(op_text) == "==") fmt = "%s : ![%s == %s] : %s";
  emit(OP_LOADK, base, 0, 0, (int32_t)kstr(fmt));
  emit(OP_LOADK, alloc(), 0, 0, (int32_t)kstr(src));
  if (op_text) {
    emit(OP_MOVE, alloc(), l);
    emit(OP_MOVE, alloc(), r);
  }
  uint16_t m = alloc();
  if (s.message) expr(s.message, m);
  else emit(OP_LOADK, m, 0, 0, (int32_t)kstr(""));
  emit(OP_CALL, base, op_text ? 4 : 2);
  emit(OP_ASSERTFAIL, base);
  patch_here(pass);
  patch_here(skip);
}

}  // namespace

// ---------------------------------------------------------------- entry points

CompileResult compile_source(Context& cx, std::string_view source, std::string_view source_name, bool eval_mode,
                             const std::vector<String*>* ivars) {
  // Parses with the Interner, so name keys are interned Strings, and compiles only a tree without
  // errors. Compile errors are added to the same tree, so it is checked again afterwards. Each
  // error becomes "source:line:message". On success the unit is sealed and passed to a new
  // singleton code class, which inherits builtin and names itself as the filelocal.
  CompileResult res;
  Interner interner(cx);
  ParseOptions opt;
  opt.source_name = source_name;
  opt.interner = &interner;
  opt.eval_mode = eval_mode;
  std::unique_ptr<AstTree> tree = parse(source, opt);
  auto unit = std::make_unique<CodeUnit>();
  unit->source_name = std::string(source_name);
  size_t names = 0;
  if (tree->ok()) {
    Compiler c(cx, *tree, unit.get());
    if (ivars) c.set_ivars(*ivars);
    c.compile_toplevel();
    names = c.toplevel_names();
  }
  if (!tree->ok()) {
    for (const Diagnostic& d : tree->errors) {
      std::vector<std::pair<std::string, std::string>> args(d.args.begin(), d.args.end());
      res.errors.push_back(std::string(source_name) + ":" + std::to_string(d.line) + ":" + cx.format_message(d.code, args));
    }
    return res;
  }
  ClassObj* code = cx.new_class(cx.intern(source_name), kClsSingleton | kClsCode);
  unit->seal();
  code->code = unit.release();
  cx.inherit(code, cx.builtin);
  // Member room is reserved only for files that define 64 names or more at the top level.
  if (names >= 64) cx.reserve_members(code, names);
  cx.def(code, cx.names.filelocal, Value::object(code));
  return res.code = code, res;
}

void raise_compile_error(Context& cx, const CompileResult& r, std::string_view name, bool eval_mode) {
  // The header depends on the mode: XRE1002 for eval, XRE1016 otherwise. The first error follows a
  // newline and each later one a tab and a newline; the result is raised as a CompileError.
  std::string msg = eval_mode ? cx.format_message("XRE1002", {{"name", std::string(name)}})
                              : cx.format_message("XRE1016", {{"name", std::string(name)}});
  for (size_t i = 0; i < r.errors.size(); ++i) msg += (i ? "\t\n" : "\n") + r.errors[i];
  cx.raise(cx.make_exception(cx.cls.CompileError, msg));
}

}  // namespace xtal

namespace xtal {

std::string disassemble(const CodeUnit& unit) {
  // Names come from the opcode list macro, so they follow opcode order. Each function prints its
  // register count, then one line per instruction with every field; unknown opcodes print `?`.
  static const char* names[] = {
#define XTAL_OP_NAME(n) #n,
      XTAL_OPCODES(XTAL_OP_NAME)
#undef XTAL_OP_NAME
  };
  std::string out;
  for (size_t f = 0; f < unit.protos.size(); ++f) {
    const Proto& p = *unit.protos[f];
    out += "function " + std::to_string(f) + " regs=" + std::to_string(p.nregs) + "\n";
    for (size_t i = 0; i < p.code.size(); ++i) {
      const Ins& in = p.code[i];
      char buf[160];
      std::snprintf(buf, sizeof buf, "  %4zu %-10s a=%u b=%u c=%u d=%d e=%u\n", i,
                    in.op < OP_COUNT_ ? names[in.op] : "?", in.a, in.b, in.c, in.d, in.e);
      out += buf;
    }
  }
  return out;
}

}  // namespace xtal
