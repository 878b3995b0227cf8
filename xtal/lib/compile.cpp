// compile, compile_file, load, eval and the filelocal's inherit.
#include <algorithm>
#include <utility>
#include <vector>

#include "xtal/compiler/compiler.h"
#include "xtal/lib/parts.h"
#include "xtal/lib/serialize.h"
#include "xtal/vm/native.h"

namespace xtal {

namespace {
Value compile_or_load(Context& cx, std::string_view src, const std::string& name, bool eval_mode) {
  if (!eval_mode && is_precompiled(src)) return load_code(cx, src, name);
  // Binary bytes behind the original's magic; a source file may well begin
  // with the letters "xtal" but never holds a zero byte.
  if (src.substr(0, 4) == "xtal" && src.substr(0, 64).find('\0') != std::string_view::npos) {
    cx.raise(cx.cls.RuntimeError, "XRE1009");
    return Value::undefined();
  }
  CompileResult r = compile_source(cx, src, name, eval_mode);
  if (!r.code) {
    raise_compile_error(cx, r, name, eval_mode);
    return Value::undefined();
  }
  return Value::object(r.code);
}
}  // namespace

// Source or our precompiled code; original-Xtal compiled files give XRE1009.
// Code is given only when nothing went wrong on the way: an error left
// pending (a name over the size a string may have) means no code, so that
// no caller runs a unit made in part.
Value compile_named(Context& cx, std::string_view src, const std::string& name, bool eval_mode) {
  Value code = compile_or_load(cx, src, name, eval_mode);
  return cx.has_error() ? Value::undefined() : code;
}

namespace {

#define N(name) void name(CallInfo& ci)
#define CX (ci.ctx)

// The compiled variant first, then the source; a missing file gives null
// (and leaves no error) when `quiet`, else XRE1032 naming the source file.
Value require_code(Context& cx, const std::string& base, bool quiet = false) {
  std::string src;
  for (const char* ext : {".xtalc", ".xtal"}) {
    std::string path = base + ext;
    if (!read_mapped_file(path, &src)) continue;
    Value code = compile_named(cx, src, path, false);
    if (!code.is_undefined()) (*cx.loaded)[path] = code;
    return code;
  }
  if (quiet) return Value::null();
  cx.raise(cx.cls.RuntimeError, "XRE1032", {{"name", base + ".xtal"}});
  return Value::undefined();
}

// Code compiled from a string without a name goes by this one in
// backtraces and to_s; its compile errors keep an empty file name.
constexpr std::string_view kStringCodeName = "(string)";
constexpr std::string_view kEvalCodeName = "(eval)";

void rename_code(Context& cx, Value code, std::string_view name) {
  ClassObj* c = as<ClassObj>(code);
  c->name = cx.intern(name);
  c->code->source_name = std::string(name);
}

// The source text of compile: a String, or what a Stream holds from its
// position on. Undefined with an error pending otherwise.
Value source_of(CallInfo& ci) {
  Value s = ci.arg(0);
  if (is_string(s)) return s;
  if (!CX.is_a(s, CX.cls.Stream)) {
    check_arg(ci, 1, CX.cls.String);
    return Value::undefined();
  }
  Value all = CX.send(s, CX.intern("get_s_all"), nullptr, 0);
  if (!CX.has_error() && !is_string(all)) check_arg(ci, 1, CX.cls.String);
  return CX.has_error() ? Value::undefined() : all;
}

N(b_compile) {
  Value s = source_of(ci);
  if (CX.has_error()) return;
  Root keep(CX, s);
  Value name = ci.arg_or(1, CX.intern("name"), Value::undefined());
  std::string given = name.is_undefined() ? std::string() : std::string(sv(name));
  Value code = compile_named(CX, sv(s), given, false);
  if (CX.has_error()) return;
  // Precompiled bytes bring the name they were made from.
  if (!given.empty() || as<ClassObj>(code)->code->source_name.empty())
    rename_code(CX, code, given.empty() ? kStringCodeName : std::string_view(given));
  ci.result = code;
}
Value compile_file_value(CallInfo& ci) {
  std::string path(sv(ci.arg(0)));
  std::string src;
  if (!read_mapped_file(path, &src)) {
    CX.raise(CX.cls.RuntimeError, "XRE1032", {{"name", path}});
    return Value::undefined();
  }
  Value code = compile_named(CX, src, path, false);
  if (!code.is_undefined()) (*CX.loaded)[path] = code;
  return code;
}
N(b_compile_file) { ci.result = compile_file_value(ci); }
N(b_load) {
  Value code = compile_file_value(ci);
  if (CX.has_error()) return;
  Root r(CX, code);
  ci.result = CX.call(code, Value::undefined(), ci.args + 1, ci.nargs ? ci.nargs - 1 : 0, ci.named_names,
                      ci.named_values, ci.nnamed);
}
N(b_require_source) {
  ci.result = require_code(CX, std::string(sv(ci.arg(0))));
}
N(b_require) {
  Value code = require_code(CX, std::string(sv(ci.arg(0))));
  if (CX.has_error()) return;
  Root r(CX, code);
  ci.result = CX.call(code, Value::undefined(), nullptr, 0);
}
// eval_compile(source): the statement compiled for eval, to run later
// with eval(code), once or many times.
N(b_eval_compile) {
  Value code = compile_named(CX, sv(ci.arg(0)), "", true);
  if (CX.has_error()) return;
  rename_code(CX, code, kEvalCodeName);
  ci.result = code;
}
// The caller's named locals in scope where it called eval, one per name.
struct EvalLocal {
  String* name;
  Value* slot;
  Obj* owner;  // the Env holding the slot, or null for a register
};
std::vector<EvalLocal> caller_locals(Context& cx, Frame& fr) {
  std::vector<EvalLocal> out;
  Proto* p = fr.fn->proto;
  if (!fr.pc || p->code.empty()) return out;
  // The variables of the functions around it first: its own hide them.
  for (const OuterName& o : p->outer_locals) {
    Env* e = fr.env;
    for (uint16_t d = 0; e && d < o.depth; ++d) e = e->parent;
    if (!e || o.idx >= e->n) continue;
    out.push_back({as<String>(fr.fn->code->code->consts[o.name]), &e->slots[o.idx], e});
  }
  uint32_t at = (uint32_t)(fr.pc - p->code.data());
  for (const LocalName& l : p->locals) {
    if (at < l.from || at >= l.to) continue;
    Value* slot = nullptr;
    Obj* owner = nullptr;
    if (l.env) {
      Env* e = fr.env;
      if (l.env_reg != kNoReg) {
        Value r = fr.base + l.env_reg < cx.cur->stack.size() ? cx.cur->stack[fr.base + l.env_reg] : Value::undefined();
        e = is_kind(r, Kind::Env) ? static_cast<Env*>(r.o()) : nullptr;
      }
      if (e && l.idx < e->n) slot = &e->slots[l.idx];
      owner = e;
    } else if (fr.base + l.idx < cx.cur->stack.size()) {
      slot = &cx.cur->stack[fr.base + l.idx];
    }
    if (!slot) continue;
    // An inner variable hides an outer one of the same name.
    String* name = as<String>(fr.fn->code->code->consts[l.name]);
    auto same = std::find_if(out.begin(), out.end(), [&](const EvalLocal& e) { return e.name == name; });
    if (same != out.end()) out.erase(same);
    out.push_back({name, slot, owner});
  }
  return out;
}

N(b_eval) {
  // Runs one statement in the caller's context: names it does not define
  // resolve among the caller's local variables (read and written), then
  // in the caller's file, where definitions go.
  Value s = ci.arg(0);
  bool compiled = is_kind(s, Kind::Class) && (as<ClassObj>(s)->flags & kClsCode) &&
                  as<ClassObj>(s)->code->source_name == kEvalCodeName;
  if (!compiled && !check_arg(ci, 1, CX.cls.String)) return;
  Value dv = ci.arg_or(1, CX.intern("depth"), Value::undefined());
  int32_t depth = dv.is_int() && dv.i() > 0 ? dv.i() : 0;
  // The caller: the script frame that called eval, `depth` frames up.
  size_t nframes = CX.cur->frames.size();
  size_t fi = (size_t)depth < nframes ? nframes - 1 - (size_t)depth : nframes;
  ClassObj* caller = fi < nframes ? CX.cur->frames[fi].fn->code : nullptr;
  // Called from a method of a class with instance variables: `_x` in the
  // statement is the caller's, on the caller's `this`.
  ClassObj* home = fi < nframes ? CX.cur->frames[fi].fn->home : nullptr;
  Value self = fi < nframes ? CX.cur->frames[fi].self : Value::undefined();
  const std::vector<String*>* ivars = home && !home->ivar_names->empty() ? home->ivar_names : nullptr;
  Value code = s;
  if (!compiled) {
    if (ivars) {
      CompileResult cr = compile_source(CX, sv(s), "", true, ivars);
      if (!cr.code) return raise_compile_error(CX, cr, "", true);
      code = Value::object(cr.code);
    } else {
      code = compile_named(CX, sv(s), "", true);
      if (CX.has_error()) return;
    }
    rename_code(CX, code, kEvalCodeName);
  }
  Root r(CX, code);
  ClassObj* c = as<ClassObj>(code);
  // Names the statement does not define resolve in the caller's file.
  if (caller) CX.inherit(c, caller);
  // The caller's locals are copied into a scope searched first and copied
  // back afterwards, so the statement reads and assigns them.
  std::vector<EvalLocal> locals;
  ClassObj* scope = nullptr;
  if (fi < nframes) locals = caller_locals(CX, CX.cur->frames[fi]);
  Root keep_scope(CX, Value::undefined());
  if (!locals.empty()) {
    scope = CX.new_class(nullptr, kClsSingleton);
    keep_scope.set(Value::object(scope));
    for (const EvalLocal& l : locals) CX.set_member(scope, l.name, *l.slot);
    CX.inherit(c, scope);
  }
  std::vector<Member*> had(c->members->begin(), c->members->end());
  if (ivars && !compiled) {
    Closure* run = CX.alloc<Closure>(Kind::Closure, CX.cls.Fun);
    run->proto = c->code->protos[0].get();
    run->code = c;
    run->env = nullptr;
    run->self = self;
    run->home = home;
    Root keep_run(CX, Value::object(run));
    ci.result = CX.call(Value::object(run), self, nullptr, 0);
  } else {
    ci.result = CX.call(code, Value::undefined(), nullptr, 0);
  }
  if (is_kind(ci.result, Kind::Class) && ci.result.o() == code.o()) ci.result = Value::undefined();
  // What the statement defined goes to the caller's file (a caller's local
  // of that name gets the value below instead).
  if (caller && caller != c && !CX.has_error()) {
    Root keep_result(CX, ci.result);
    std::vector<Member*> made;
    for (Member* m : *c->members)
      if (std::find(had.begin(), had.end(), m) == had.end()) made.push_back(m);
    for (Member* m : made) {
      bool local = std::any_of(locals.begin(), locals.end(), [&](const EvalLocal& l) { return l.name == m->name; });
      if (!local) CX.set_member(caller, m->name, m->value, m->key);
    }
  }
  if (scope) {
    // The frames may have moved during the call: find the slots again.
    std::vector<EvalLocal> now = caller_locals(CX, CX.cur->frames[fi]);
    for (const EvalLocal& l : now) {
      Member* m = CX.find_own(c, l.name);
      if (!m) m = CX.find_own(scope, l.name);
      if (!m) continue;
      *l.slot = m->value;
      if (l.owner) CX.barrier(l.owner, m->value);
    }
    auto& bases = *c->bases;
    bases.erase(std::remove(bases.begin(), bases.end(), scope), bases.end());
    ++CX.epoch;
  }
}

// current_context(): the caller's variable frame, a debugging aid: a
// class whose members are the caller's local variables with their values
// at this point (a copy), and through which names the caller's file
// defines are found too.
N(b_current_context) {
  if (CX.cur->frames.empty()) return;
  Frame& fr = CX.cur->frames.back();
  ClassObj* code = fr.fn->code;
  std::vector<EvalLocal> locals = caller_locals(CX, fr);
  ClassObj* frame = CX.new_class(nullptr, kClsSingleton);
  Root keep(CX, Value::object(frame));
  for (const EvalLocal& l : locals) CX.set_member(frame, l.name, *l.slot);
  if (code) CX.inherit(frame, code);
  ci.result = Value::object(frame);
}

N(code_inspect) {
  if (is_kind(ci.self, Kind::Class) && as<ClassObj>(ci.self)->code) ci.result = str(CX, disassemble(*as<ClassObj>(ci.self)->code));
}

N(code_check_implicit_lookup) {
  // Every run-time looked-up name of this file that resolves nowhere now.
  if (!is_kind(ci.self, Kind::Class)) return;
  ClassObj* c = as<ClassObj>(ci.self);
  if (!c->code) return;
  std::string list;
  std::vector<std::pair<String*, int32_t>> seen;
  for (auto& p : c->code->protos)
    for (size_t i = 0; i < p->code.size(); ++i) {
      const Ins& in = p->code[i];
      if (in.op != OP_GETNAME) continue;
      String* name = as<String>(c->code->consts[in.d]);
      if (CX.find_member(c, name) || CX.find_member(CX.lib, name)) continue;
      int32_t line = i < p->lines.size() ? p->lines[i] : p->line;
      if (std::find(seen.begin(), seen.end(), std::make_pair(name, line)) != seen.end()) continue;
      seen.push_back({name, line});
      if (!list.empty()) list += ", ";
      list += std::string(name->view()) + "(" + std::to_string(line) + ")";
    }
  if (!list.empty()) CX.raise(CX.cls.RuntimeError, "XRE1030", {{"name", list}});
}

N(lib_append_load_path) {
  CX.load_path.push_back(std::string(sv(ci.arg(0))));
}

#undef N
#undef CX
}  // namespace

Value Context::autoload(String* name) {
  Root keep(*this, Value::object(name));
  for (size_t i = 0; i < load_path.size(); ++i) {
    Value code = require_code(*this, load_path[i] + "/" + std::string(name->view()), true);
    if (has_error()) return Value::undefined();
    if (code.is_null()) continue;
    Root r(*this, code);
    Value v = call(code, Value::undefined(), nullptr, 0);
    if (has_error()) return Value::undefined();
    if (!find_own(lib, name)) def(lib, name, v);
    return v;
  }
  return Value::undefined();
}

// Declared classes of `this` and of the parameters (see LibParam). The
// source of compile may be a String or a Stream, that of eval a String or
// code from eval_compile: those two are checked by the functions.
constexpr LibParam kPath[] = {{&kSymAny}, {&kSymString}};
constexpr LibParam kCompile[] = {{&kSymAny}, {&kSymAny}, {&kSymString, "name"}};
constexpr LibParam kEval[] = {{&kSymAny}, {&kSymAny}, {&kSymInt, "depth"}};
constexpr LibParam kCode[] = {{&kSymCode}};

void init_compile_functions(Context& cx) {
  ClassObj* b = cx.builtin;
  def_method(cx, b, "compile", b_compile, 1, 2, kCompile);
  def_method(cx, b, "compile_file", b_compile_file, 1, 1, kPath);
  def_method(cx, b, "load", b_load, 1, -1, kPath);
  def_method(cx, b, "eval", b_eval, 1, 2, kEval);
  def_method(cx, b, "eval_compile", b_eval_compile, 1, 1, kPath);
  def_method(cx, b, "current_context", b_current_context, 0, 0);
  def_method(cx, b, "require_source", b_require_source, 1, 1, kPath);
  def_method(cx, b, "require", b_require, 1, 1, kPath);
  def_method(cx, cx.cls.Code, "inspect", code_inspect, 0, 0, kCode);
  def_method(cx, cx.cls.Code, "check_implicit_lookup", code_check_implicit_lookup, 0, 0, kCode);
  // lib is the AutoLoader: a missing lib::name is looked for on its load path.
  ClassObj* loader = def_class(cx, "AutoLoader");
  def_method(cx, loader, "append_load_path", lib_append_load_path, 1, 1, kPath);
  cx.inherit(cx.lib, loader);
}

}  // namespace xtal
