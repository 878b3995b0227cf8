/*
 * Renders syntax trees as one-line S-expression text, through a Printer that appends into a single
 * string. The free functions each build a fresh Printer, start it at an expression, a statement or
 * each toplevel statement, and return what it built. Printer's expr and stmt switch on the node
 * kind and recurse into each other and into helpers for functions, classes, lists and loop tails.
 * Every compound node opens with "(" and a head word or operator and closes with ")", so nesting
 * in the output follows nesting in the tree.
 */
#include "xtal/front/ast_print.h"

#include <cstdio>

namespace xtal::front {

namespace {

// Holds no state other than the output buffer, so one Printer can print several nodes in sequence,
// each appended right after the previous one.
class Printer {
public:
  std::string out;

  void name(const Name& n) { out.append(n.text); }

  // Writes a double-quoted literal that can be read back unambiguously: quote and backslash are
  // escaped, and newline, CR and tab use their short escapes. Bytes of 0x80 and above pass through
  // unchanged, so two-byte characters stay intact.
  void string_bytes(std::string_view s) {
    out.push_back('"');
    for (unsigned char c : s) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
          // Any other control byte, and DEL, becomes a two-digit hex escape; for example byte 0x01
          // becomes \x01 and 0x7F becomes \x7F.
          if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
          } else {
            out.push_back(char(c));
          }
      }
    }
    out.push_back('"');
  }

  // Separates items with single spaces and adds none before the first or after the last, so an
  // empty list prints nothing and the caller's brackets give "()".
  void list(const List<Expr*>& items) {
    for (uint32_t i = 0; i < items.size(); ++i) {
      if (i) out.push_back(' ');
      expr(items[i]);
    }
  }

  // Unlike list, puts a space before every statement, because callers append a body directly after
  // a head word such as "(block" or a closing ")".
  void stmts(const List<Stmt*>& items) {
    for (Stmt* s : items) {
      out.push_back(' ');
      stmt(s);
    }
  }

  // "_" stands for an absent optional part, such as a missing for-loop initializer or step.
  void opt_stmt(const Stmt* s) {
    if (s) stmt(s);
    else out += "_";
  }

  // Indexed by the enum's numeric value, so the table's order must match the declaration order of
  // BinaryOp.
  static const char* binary_text(BinaryOp op) {
    static const char* const k[] = {"*", "/", "%", "+", "-", "~", "<<", ">>", ">>>", "==", "!=", "===",
                                    "!==", "<", ">", "<=", ">=", "is", "!is", "in", "!in", "&", "^", "|",
                                    "&&", "||"};
    return k[size_t(op)];
  }

  // Prints the kind word, an optional name, the parameter list in parentheses, then the body
  // statements; for example "(fun f (a b:1 ...rest) (return a))".
  void fun(const FunExpr& f) {
    static const char* const kinds[] = {"fun", "method", "fiber", "lambda"};
    out += "(";
    out += kinds[size_t(f.fun_kind)];
    if (!f.name.empty()) {
      out.push_back(' ');
      name(f.name);
    }
    out += " (";
    bool first = true;
    for (const Param& p : f.params) {
      if (!first) out.push_back(' ');
      first = false;
      // A leading "_" marks a parameter flagged as an ivar, matching how IVar expressions print.
      if (p.ivar) out.push_back('_');
      name(p.name);
      if (p.default_value) {
        out.push_back(':');
        expr(p.default_value);
      }
    }
    // The rest parameter comes after all regular ones and takes a space only when some parameter
    // precedes it, giving "(...r)" when it is the only one.
    if (f.has_rest) {
      if (!first) out.push_back(' ');
      out += "...";
      name(f.rest);
    }
    out += ")";
    stmts(f.body);
    out += ")";
  }

  // Prints the kind, an optional name, the bases in parentheses, then one "(ivar ...)" or "(member
  // ...)" group per member, with optional visibility mark, "#key" and value.
  void klass(const ClassExpr& c) {
    out += c.class_kind == ClassKind::Class ? "(class" : "(singleton";
    if (!c.name.empty()) {
      out.push_back(' ');
      name(c.name);
    }
    out += " (";
    list(c.bases);
    out += ")";
    // Entry 0 belongs to Visibility::Default, which never prints because of the check below; the
    // other marks are indexed by the enum value.
    static const char* const vis[] = {"", "+", "#", "-"};
    for (const ClassMember& m : c.members) {
      out += m.kind == MemberKind::IVar ? " (ivar " : " (member ";
      if (m.visibility != Visibility::Default) {
        out += vis[size_t(m.visibility)];
        out.push_back(' ');
      }
      if (m.kind == MemberKind::IVar) out.push_back('_');
      name(m.name);
      if (m.key) {
        out.push_back('#');
        expr(m.key);
      }
      if (m.value) {
        out.push_back(' ');
        expr(m.value);
      }
      out += ")";
    }
    out += ")";
  }

  // The expression must be non-null, because its kind is read before any check; optional
  // sub-expressions are tested by the callers before they recurse.
  void expr(const Expr* e) {
    switch (e->kind) {
      case ExprKind::Null: out += "null"; break;
      case ExprKind::Undefined: out += "undefined"; break;
      case ExprKind::True: out += "true"; break;
      case ExprKind::False: out += "false"; break;
      case ExprKind::This: out += "this"; break;
      case ExprKind::Callee: out += "callee"; break;
      case ExprKind::Int: out += std::to_string(e->as<IntExpr>().value); break;
      case ExprKind::Float: {
        char buf[32];
        // The value is printed with %g and an "f" suffix, so 1.5 prints as "1.5f" and an
        // integer-valued float such as 2 prints as "2f", which keeps it distinct from an Int.
        std::snprintf(buf, sizeof buf, "%gf", double(e->as<FloatExpr>().value));
        out += buf;
        break;
      }
      case ExprKind::String: {
        const StringExpr& s = e->as<StringExpr>();
        // Only Format and Text strings get a prefix ("%f" or "%t"); a plain string prints as just
        // the quoted bytes.
        if (s.string_kind == StringKind::Format) out += "%f";
        if (s.string_kind == StringKind::Text) out += "%t";
        string_bytes(s.bytes);
        break;
      }
      case ExprKind::Ident: name(e->as<IdentExpr>().name); break;
      case ExprKind::IVar: out.push_back('_'); name(e->as<IVarExpr>().name); break;
      case ExprKind::Values: out += "(values "; list(e->as<ValuesExpr>().items); out += ")"; break;
      case ExprKind::Array: out += "["; list(e->as<ArrayExpr>().items); out += "]"; break;
      case ExprKind::Map: {
        const MapExpr& m = e->as<MapExpr>();
        out += "[";
        // An empty map prints as "[:]", so it can be told apart from an empty array, which prints
        // as "[]".
        if (m.entries.empty()) out += ":";
        for (uint32_t i = 0; i < m.entries.size(); ++i) {
          if (i) out.push_back(' ');
          expr(m.entries[i].key);
          out.push_back(':');
          expr(m.entries[i].value);
        }
        out += "]";
        break;
      }
      case ExprKind::Fun: fun(e->as<FunExpr>()); break;
      case ExprKind::Class: klass(e->as<ClassExpr>()); break;
      case ExprKind::Dofun: out += "(dofun "; fun(*e->as<DofunExpr>().fun); out += ")"; break;
      case ExprKind::Yield: {
        out += "(yield";
        // The space is added only when there are values, giving "(yield)" or "(yield a b)" with no
        // trailing space.
        if (!e->as<YieldExpr>().values.empty()) out.push_back(' ');
        list(e->as<YieldExpr>().values);
        out += ")";
        break;
      }
      case ExprKind::Once: out += "(once "; expr(e->as<OnceExpr>().operand); out += ")"; break;
      case ExprKind::Unary: {
        static const char* const ops[] = {"+", "-", "~", "!"};
        out += "(";
        out += ops[size_t(e->as<UnaryExpr>().op)];
        out += " ";
        expr(e->as<UnaryExpr>().operand);
        out += ")";
        break;
      }
      case ExprKind::Binary: {
        const BinaryExpr& b = e->as<BinaryExpr>();
        out += "(";
        out += binary_text(b.op);
        out += " ";
        expr(b.lhs);
        out += " ";
        expr(b.rhs);
        out += ")";
        break;
      }
      case ExprKind::Range: {
        static const char* const ops[] = {"..", "..<", "<..", "<..<"};
        const RangeExpr& r = e->as<RangeExpr>();
        out += "(";
        out += ops[size_t(r.range_kind)];
        out += " ";
        expr(r.lhs);
        out += " ";
        expr(r.rhs);
        out += ")";
        break;
      }
      case ExprKind::Ternary: {
        const TernaryExpr& t = e->as<TernaryExpr>();
        out += "(? ";
        expr(t.cond);
        out += " ";
        expr(t.then_value);
        out += " ";
        expr(t.else_value);
        out += ")";
        break;
      }
      case ExprKind::Catch: {
        const CatchExpr& c = e->as<CatchExpr>();
        out += "(catch ";
        expr(c.body);
        out += " ";
        name(c.var);
        out += " ";
        expr(c.alt);
        out += ")";
        break;
      }
      case ExprKind::Call: {
        const CallExpr& c = e->as<CallExpr>();
        out += "(call ";
        expr(c.callee);
        for (Expr* a : c.args) {
          out += " ";
          expr(a);
        }
        for (const NamedArg& n : c.named) {
          out += " ";
          name(n.name);
          out += ":";
          expr(n.value);
        }
        if (c.spread) {
          out += " ...";
          expr(c.spread);
        }
        out += ")";
        break;
      }
      case ExprKind::Member: {
        static const char* const ops[] = {".", ".?", "::", "::?"};
        const MemberExpr& m = e->as<MemberExpr>();
        out += "(";
        out += ops[size_t(m.access)];
        out += " ";
        expr(m.target);
        out += " ";
        // A computed member name is wrapped in parentheses so it cannot be mistaken for a plain
        // identifier name.
        if (m.name_expr) {
          out += "(";
          expr(m.name_expr);
          out += ")";
        } else {
          name(m.name);
        }
        // An optional key follows the name with "#", as in "(. obj name#k)".
        if (m.key) {
          out += "#";
          expr(m.key);
        }
        out += ")";
        break;
      }
      case ExprKind::Index:
        out += "([] ";
        expr(e->as<IndexExpr>().target);
        out += " ";
        expr(e->as<IndexExpr>().index);
        out += ")";
        break;
      case ExprKind::ToArray: out += "(to_array "; expr(e->as<PostfixExpr>().operand); out += ")"; break;
      case ExprKind::ToMap: out += "(to_map "; expr(e->as<PostfixExpr>().operand); out += ")"; break;
    }
  }

  // Appends " (else s)" or " (nobreak s)" after a loop body, and nothing when the loop has no
  // tail.
  void tail(const LoopTail& t) {
    if (t.kind == LoopTailKind::None) return;
    out += t.kind == LoopTailKind::Else ? " (else " : " (nobreak ";
    stmt(t.stmt);
    out += ")";
  }

  // An empty name prints nothing; otherwise the label and ": " come before the condition, as in
  // "(while outer: c ...)".
  void label(const Name& l) {
    if (l.empty()) return;
    name(l);
    out += ": ";
  }

  // With multi set, the targets and the values each get their own parentheses, as in "(def (a b)
  // (1 2))"; without it, they follow the operator directly, as in "(def x 1)".
  void targets_values(const char* op, bool multi, const List<Expr*>& targets, const List<Expr*>& values) {
    out += "(";
    out += op;
    out += " ";
    if (multi) {
      out += "(";
      list(targets);
      out += ") (";
      list(values);
      out += ")";
    } else {
      list(targets);
      out += " ";
      list(values);
    }
    out += ")";
  }

  // The statement must be non-null; optional parts such as else branches, for-loop pieces and try
  // clauses are checked before recursing.
  void stmt(const Stmt* s) {
    switch (s->kind) {
      case StmtKind::Expr: expr(s->as<ExprStmt>().expr); break;
      case StmtKind::Define: {
        const DefineStmt& d = s->as<DefineStmt>();
        targets_values("def", d.multi, d.targets, d.values);
        break;
      }
      case StmtKind::Assign: {
        const AssignStmt& a = s->as<AssignStmt>();
        targets_values("=", a.multi, a.targets, a.values);
        break;
      }
      case StmtKind::OpAssign: {
        static const char* const ops[] = {"+=", "-=", "~=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", ">>>="};
        const OpAssignStmt& o = s->as<OpAssignStmt>();
        out += "(";
        out += ops[size_t(o.op)];
        out += " ";
        expr(o.target);
        out += " ";
        expr(o.value);
        out += ")";
        break;
      }
      case StmtKind::IncDec: {
        const IncDecStmt& i = s->as<IncDecStmt>();
        out += i.increment ? "(inc " : "(dec ";
        expr(i.target);
        out += ")";
        break;
      }
      case StmtKind::Block: out += "(block"; stmts(s->as<BlockStmt>().stmts); out += ")"; break;
      case StmtKind::If: {
        const IfStmt& i = s->as<IfStmt>();
        out += "(if ";
        label(i.cond_var);
        expr(i.cond);
        out += " ";
        stmt(i.then_stmt);
        if (i.else_stmt) {
          out += " ";
          stmt(i.else_stmt);
        }
        out += ")";
        break;
      }
      case StmtKind::While: {
        const WhileStmt& w = s->as<WhileStmt>();
        out += "(while ";
        label(w.label);
        expr(w.cond);
        out += " ";
        stmt(w.body);
        tail(w.tail);
        out += ")";
        break;
      }
      case StmtKind::For: {
        const ForStmt& f = s->as<ForStmt>();
        out += "(for ";
        label(f.label);
        opt_stmt(f.init);
        out += " ";
        // A missing condition prints as "_", the same as a missing init or step, so the loop
        // always shows four parts before any tail.
        if (f.cond) expr(f.cond);
        else out += "_";
        out += " ";
        opt_stmt(f.step);
        out += " ";
        stmt(f.body);
        tail(f.tail);
        out += ")";
        break;
      }
      case StmtKind::Each: {
        const EachStmt& e = s->as<EachStmt>();
        out += "(each ";
        label(e.label);
        expr(e.target);
        // Parameters sit between bars, as in "|k v|", and body statements follow the closing bar,
        // each with a leading space.
        out += " |";
        for (uint32_t i = 0; i < e.params.size(); ++i) {
          if (i) out += " ";
          name(e.params[i]);
        }
        out += "|";
        stmts(e.body);
        tail(e.tail);
        out += ")";
        break;
      }
      case StmtKind::Switch: {
        const SwitchStmt& w = s->as<SwitchStmt>();
        out += "(switch ";
        label(w.cond_var);
        expr(w.value);
        for (const SwitchCase& c : w.cases) {
          out += " (case (";
          list(c.values);
          out += ") ";
          stmt(c.body);
          out += ")";
        }
        if (w.default_stmt) {
          out += " (default ";
          stmt(w.default_stmt);
          out += ")";
        }
        out += ")";
        break;
      }
      case StmtKind::Try: {
        const TryStmt& t = s->as<TryStmt>();
        out += "(try ";
        stmt(t.body);
        if (t.catch_stmt) {
          out += " (catch ";
          name(t.catch_var);
          out += " ";
          stmt(t.catch_stmt);
          out += ")";
        }
        if (t.finally_stmt) {
          out += " (finally ";
          stmt(t.finally_stmt);
          out += ")";
        }
        out += ")";
        break;
      }
      case StmtKind::Throw: out += "(throw "; expr(s->as<ThrowStmt>().value); out += ")"; break;
      case StmtKind::Return: {
        out += "(return";
        for (Expr* v : s->as<ReturnStmt>().values) {
          out += " ";
          expr(v);
        }
        out += ")";
        break;
      }
      case StmtKind::Break:
      case StmtKind::Continue:
        // Break and Continue share one node type, JumpStmt, and differ only in the head word; the
        // label is printed only when it is not empty.
        out += s->kind == StmtKind::Break ? "(break" : "(continue";
        if (!s->as<JumpStmt>().label.empty()) {
          out += " ";
          name(s->as<JumpStmt>().label);
        }
        out += ")";
        break;
      case StmtKind::Assert: {
        const AssertStmt& a = s->as<AssertStmt>();
        out += "(assert";
        // Both parts are optional, so a bare assert prints as "(assert)".
        if (a.cond) {
          out += " ";
          expr(a.cond);
        }
        if (a.message) {
          out += " ";
          expr(a.message);
        }
        out += ")";
        break;
      }
    }
  }
};

}  // namespace

// Uses a fresh Printer, so the result holds only this expression's text.
std::string print_expr(const Expr* e) {
  Printer p;
  p.expr(e);
  return p.out;
}

std::string print_stmt(const Stmt* s) {
  Printer p;
  p.stmt(s);
  return p.out;
}

// Separates statements with newlines and adds none after the last, so an empty tree gives an empty
// string.
std::string print_tree(const AstTree& tree) {
  Printer p;
  for (uint32_t i = 0; i < tree.stmts.size(); ++i) {
    if (i) p.out.push_back('\n');
    p.stmt(tree.stmts[i]);
  }
  return p.out;
}

}  // namespace xtal::front
