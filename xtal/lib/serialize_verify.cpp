// What a loaded code unit must prove before it runs. Three passes:
//  1. each instruction on its own: registers inside the frame, constants of
//     the kind the instruction reads, table indices, jump targets inside
//     the function, no way to fall off its end;
//  2. per function, a flow analysis over what the interpreter reads without
//     looking: the class that ENDCLASS finishes, the iteration registers
//     that EACHNEXT continues, the handler stack of TRY/ENDTRY, and the
//     block Env (made by one NEWENV) that a register holds where it is used;
//  3. the environments: a function's closures capture the frame's Env
//     chain or a block's Env on top of it, so every function gets the one
//     chain of Env sizes its creators give it, and GETENV/SETENV stay
//     inside it.
// Apart from JMP and JMPT (whose backward jumps count against the step
// budget), control only moves forward, so no loop escapes the budget.
#include "xtal/lib/serialize_verify.h"

#include <algorithm>
#include <vector>

#include "xtal/vm/context.h"

namespace xtal {

namespace {

// Caps the length of every Env chain built in pass 3 and the number of steps block_chain takes
// along the NEWENV parent links; a longer chain fails the unit.
constexpr size_t kMaxEnvDepth = 256;
// Caps the handler stack of any State, so comparing handler stacks where paths meet stays bounded.
constexpr size_t kMaxTryDepth = 256;
// EACHFIRST/EACHNEXT hand the value count to the return mode, one byte.
constexpr uint32_t kMaxEachValues = 255 - kRetSpread - 1;

bool is_str(Value v) { return is_kind(v, Kind::String); }

// What a register is known to hold; registers without a tag hold anything.
enum TagKind : uint8_t {
  kTagClass = 1,   // a class made by NEWCLASS
  kTagIterMaybe,   // iteration object of EACHFIRST/EACHNEXT (null at the end)
  kTagIterLive,    // the same, seen truthy
  kTagIterState,   // the iteration state belonging to the iteration at `arg`
  kTagEnv,         // the block Env made by the NEWENV at `arg`
};
// One fact about one register. `arg` depends on `kind`: the value count (the instruction's b) for
// IterMaybe and IterLive, the iteration's base register for IterState, the NEWENV's instruction
// index for Env, and 0 for Class. Merging compares all three fields.
struct Tag {
  uint32_t reg;
  uint8_t kind;
  uint32_t arg;
  bool operator==(const Tag& o) const { return reg == o.reg && kind == o.kind && arg == o.arg; }
};

// One open TRY. `target` is where its handler code starts (the TRY's index plus d), and `reg` is
// the register the TRY names, which the handler sees as unknown.
struct Handler {
  uint32_t target;
  uint32_t reg;
  bool operator==(const Handler& o) const { return target == o.target && reg == o.reg; }
};

// The abstract state in front of one instruction. `reached` stays false until some path arrives.
// `tags` holds at most one tag per register, because put removes the old one first.
struct State {
  bool reached = false;
  std::vector<Tag> tags;  // sorted by register
  std::vector<Handler> handlers;

  // A binary search, which works only because `tags` is kept sorted by register.
  const Tag* find(uint32_t reg) const {
    auto it = std::lower_bound(tags.begin(), tags.end(), reg, [](const Tag& t, uint32_t r) { return t.reg < r; });
    return it != tags.end() && it->reg == reg ? &*it : nullptr;
  }
  // Forgets registers [lo, hi).
  void kill(uint64_t lo, uint64_t hi) {
    tags.erase(std::remove_if(tags.begin(), tags.end(), [&](const Tag& t) { return t.reg >= lo && t.reg < hi; }),
               tags.end());
  }
  // Replaces any earlier tag of `reg`, then inserts at the sorted position. With tags on registers
  // {2, 5}, put(3, ...) lands between them.
  void put(uint32_t reg, uint8_t kind, uint32_t arg) {
    kill(reg, (uint64_t)reg + 1);
    auto it = std::lower_bound(tags.begin(), tags.end(), reg, [](const Tag& t, uint32_t r) { return t.reg < r; });
    tags.insert(it, Tag{reg, kind, arg});
  }
};

// Carries results from one pass to the next. Pass 2 fills env_src, then pass 3 reads it and builds
// chains and has_chain.
struct Verifier {
  const CodeUnit& u;
  std::string* why;
  std::vector<std::vector<uint32_t>> chains;  // per function: Env sizes, innermost first
  std::vector<bool> has_chain;
  // Per function and instruction: the NEWENV whose Env it uses, or -1.
  std::vector<std::vector<int64_t>> env_src;

  // Only the first reason is kept; later failures leave `why` alone. The result is always false,
  // so callers can `return fail(...)`. Example text: "function 2 @7: bad operands".
  bool fail(size_t fn, size_t at, const char* what) {
    if (why && why->empty()) *why = "function " + std::to_string(fn) + " @" + std::to_string(at) + ": " + what;
    return false;
  }

  // A usable name constant: a non-negative index inside the constant table whose entry is a
  // String.
  bool kstr(int64_t k) const { return k >= 0 && (uint64_t)k < u.consts.size() && is_str(u.consts[(size_t)k]); }

  // ---------------------------------------------------------------- pass 1
  bool check_function(size_t fi) {
    // Pass 1 for one function: the header fields, then each instruction's operands by opcode. The
    // checks work in 64-bit, so sums of 32-bit fields such as a + n cannot wrap.
    const Proto& p = *u.protos[fi];
    const uint64_t nregs = p.nregs, size = p.code.size();
    auto reg = [&](uint64_t r) { return r < nregs; };
    // n consecutive registers from `first`. With n == 0, `first` may still be at most nregs, e.g.
    // NEWARRAY of no elements with b == nregs passes.
    auto regs = [&](uint64_t first, uint64_t n) { return first + n <= nregs; };
    // kNoReg marks an absent operand.
    auto opt_reg = [&](uint16_t r) { return r == kNoReg || r < nregs; };
    // The jump at `at` plus `d` must land inside the code: at=5, d=-6 gives -1 and fails.
    auto target = [&](uint64_t at, int64_t d) { return (int64_t)at + d >= 0 && (uint64_t)((int64_t)at + d) < size; };
    // Empty code is rejected here, which also guarantees that pass 2's entry at 0 exists.
    if (size == 0) return fail(fi, 0, "no code");
    // One line entry per instruction.
    if (p.lines.size() != size) return fail(fi, 0, "line table");
    // Keeps nrequired <= nparams <= nregs.
    if (p.nparams > nregs || p.nrequired > p.nparams) return fail(fi, 0, "parameters");
    if (p.param_names.size() < p.nparams) return fail(fi, 0, "parameter names");
    for (int32_t k : p.param_names)
      if (!kstr(k)) return fail(fi, 0, "parameter name");
    // A rest parameter needs a real register.
    if (p.has_rest && (p.rest_reg < 0 || !reg((uint64_t)p.rest_reg))) return fail(fi, 0, "rest register");
    // -1 means an unnamed function.
    if (p.name != -1 && !kstr(p.name)) return fail(fi, 0, "name");
    for (uint64_t i = 0; i < size; ++i) {
      const Ins& in = p.code[i];
      bool ok = true;
      switch (in.op) {
        case OP_NOP: case OP_EXT: case OP_RETUNDEF: case OP_ENDTRY: break;
        case OP_MOVE: case OP_NOT: case OP_NEG: case OP_POS: case OP_COM: case OP_INC: case OP_DEC:
        case OP_TOARRAY: case OP_TOMAP: case OP_ADDI: case OP_MULI:
          ok = reg(in.a) && reg(in.b);
          break;
        // The immediate divisor in d may be neither 0 nor -1.
        case OP_DIVI: case OP_MODI: ok = reg(in.a) && reg(in.b) && in.d != 0 && in.d != -1; break;
        case OP_LOADK: ok = reg(in.a) && in.d >= 0 && (uint64_t)in.d < u.consts.size(); break;
        case OP_LOADI: case OP_LOADNULL: case OP_LOADUNDEF: case OP_LOADBOOL: case OP_LOADTHIS:
        case OP_LOADCALLEE: case OP_DEBUGON: case OP_YIELD: case OP_RET: case OP_THROW: case OP_ASSERTFAIL:
        case OP_ENDCLASS: case OP_GETENV: case OP_SETENV:
          ok = reg(in.a);
          break;
        case OP_GETIVAR: case OP_SETIVAR: ok = reg(in.a) && in.e < p.caches.size(); break;
        case OP_GETTOP: case OP_SETTOP: case OP_GETNAME:
          ok = reg(in.a) && in.e < p.caches.size() && kstr(in.d);
          break;
        case OP_SETNAME: ok = reg(in.a) && kstr(in.d); break;
        case OP_DEFMEMBER:
          // e is a visibility up to Private, possibly with the kDefInBody bit. A d >= 0 is a name
          // constant; a negative d names a register as -d-1, so d=-3 means register 2.
          ok = reg(in.a) && reg(in.b) && opt_reg(in.c) && (in.e & ~kDefInBody) <= (uint32_t)Vis::Private &&
               (in.d >= 0 ? kstr(in.d) : reg((uint64_t)(-(int64_t)in.d - 1)));
          break;
        case OP_GETMEMBER:
          // Only bits 0 and 1 of e may be set. With bit 2 (value 2) set, d is a register holding
          // the name; otherwise d is a string constant.
          ok = reg(in.a) && opt_reg(in.b) && opt_reg(in.c) && (in.e & ~3u) == 0 &&
               ((in.e & 2) ? in.d >= 0 && reg((uint64_t)in.d) : kstr(in.d));
          break;
        case OP_SEND:
        case OP_CALL: {
          // A SEND/CALL may be followed by an EXT. Its a is the named-argument count, c the flags,
          // b an optional register, d the names constant, and e a register used with flag 2.
          const Ins* ext = i + 1 < size && p.code[i + 1].op == OP_EXT ? &p.code[i + 1] : nullptr;
          uint32_t nnamed = ext ? ext->a : 0, flags = ext ? ext->c : 0;
          // The callee's arguments fill registers a+1 through a+b+nnamed. With a=4, b=2, nnamed=1
          // that is 5..7, so nregs must be at least 8.
          ok = reg(in.a) && regs((uint64_t)in.a + 1, (uint64_t)in.b + nnamed);
          if (flags & 4) ok = ok && in.b >= 1;  // the spread Arguments is the last positional one
          if (in.op == OP_SEND) {
            // SEND accepts flag bits 1, 2 and 4. Without flag 2 the message name is string
            // constant d; with it, the name comes from register ext->e.
            ok = ok && in.e < p.caches.size() && (flags & ~7u) == 0 && ((flags & 2) || kstr(in.d));
            if (ext) ok = ok && opt_reg(ext->b) && (!(flags & 2) || reg(ext->e));
          } else {
            // CALL takes only the spread flag, and its EXT may not name a b register.
            ok = ok && (flags & ~4u) == 0 && (!ext || ext->b == kNoReg);
          }
          if (ok && nnamed) {
            // The names constant must be a Values with at least nnamed entries, each of them a
            // String.
            Value names = ext->d >= 0 && (size_t)ext->d < u.consts.size() ? u.consts[(size_t)ext->d] : Value();
            ok = is_kind(names, Kind::Values) && as<Values>(names)->n >= nnamed;
            for (uint32_t k = 0; ok && k < nnamed; ++k) ok = is_str(as<Values>(names)->items[k]);
          }
          break;
        }
        case OP_GETFIELD: ok = reg(in.a) && reg(in.b) && in.e < p.caches.size() && kstr(in.d); break;
        case OP_SETFIELD:
          // SETFIELD uses registers a and a+1.
          ok = regs(in.a, 2) && reg(in.b) && reg(in.c) && in.e < p.caches.size() && kstr(in.d);
          break;
        // A zero displacement would jump to itself; backward JMPs are allowed and counted by pass
        // 2's step budget.
        case OP_JMP: ok = in.d != 0 && target(i, in.d); break;
        case OP_JMPT: ok = reg(in.a) && in.d != 0 && target(i, in.d); break;
        // JMPF may only jump forward.
        case OP_JMPF: ok = reg(in.a) && in.d > 0 && target(i, in.d); break;
        case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_MOD: case OP_AND: case OP_OR:
        case OP_XOR: case OP_SHL: case OP_SHR: case OP_USHR: case OP_CAT: case OP_EQ: case OP_NE:
        case OP_LT: case OP_LE: case OP_GT: case OP_GE: case OP_SAME: case OP_NSAME: case OP_IS:
        case OP_NIS: case OP_IN: case OP_NIN: case OP_GETIDX: case OP_SETIDX: case OP_SWITCH:
          ok = reg(in.a) && reg(in.b) && reg(in.c);
          break;
        case OP_OPASSIGN: ok = reg(in.a) && reg(in.b) && reg(in.c) && in.e < 12; break;
        case OP_RANGE: ok = reg(in.a) && reg(in.b) && reg(in.c) && in.e < 4; break;
        // Pass 2 continues JLT at i+1, i+3 and i+d, so all three must be inside the code.
        case OP_JLT: ok = reg(in.a) && reg(in.b) && in.d > 0 && target(i, in.d) && target(i, 3); break;
        // The same for JLTI, with its second successor at i+4.
        case OP_JLTI: ok = reg(in.a) && in.d > 0 && target(i, in.d) && target(i, 4); break;
        // INCJLTI's jump lands on itself or earlier.
        case OP_INCJLTI: ok = reg(in.a) && reg(in.b) && in.d <= 0 && target(i, in.d); break;
        case OP_NEWARRAY: case OP_NEWVALUES: ok = reg(in.a) && regs(in.b, in.c); break;
        // c key/value pairs take 2c registers starting at b.
        case OP_NEWMAP: ok = reg(in.a) && regs(in.b, 2ull * in.c); break;
        // SPREAD and PACK touch at least one register, even when b is 0.
        case OP_SPREAD: case OP_PACK: ok = regs(in.a, std::max<uint64_t>(in.b, 1)); break;
        case OP_CLOSURE:
          // d names a prototype other than 0. c is 0 for no block Env, otherwise register c-1
          // holds it.
          ok = reg(in.a) && opt_reg(in.b) && (in.c == 0 || reg(in.c - 1u)) && in.d >= 1 &&
               (uint64_t)in.d < u.protos.size();
          break;
        case OP_NEWCLASS:
          // d indexes the class table, b..b+c-1 are the operand registers, and e is 0 or a
          // block-Env register plus one.
          ok = reg(in.a) && in.d >= 0 && (uint64_t)in.d < u.classes.size() && regs(in.b, in.c) &&
               (in.e == 0 || reg((uint64_t)in.e - 1));
          break;
        case OP_NEWENV: ok = reg(in.a) && opt_reg(in.b); break;
        case OP_GETRENV: case OP_SETRENV: ok = reg(in.a) && reg(in.b); break;
        case OP_TRY: ok = reg(in.a) && in.d > 0 && target(i, in.d); break;
        case OP_ONCE:
          // e is read as a signed forward skip, so a value with the top bit set is negative and
          // rejected.
          ok = reg(in.a) && in.d >= 0 && (uint64_t)in.d < u.once.size() && (int32_t)in.e > 0 &&
               target(i, (int32_t)in.e);
          break;
        case OP_SETONCE: ok = reg(in.a) && in.d >= 0 && (uint64_t)in.d < u.once.size(); break;
        case OP_EACHFIRST:
        // The iteration uses registers a through a+b+1: the iterator, b values and the state. With
        // a=3, b=2 these are 3..6, and the state is register 6.
        case OP_EACHNEXT: ok = in.b >= 1 && in.b <= kMaxEachValues && regs(in.a, (uint64_t)in.b + 2); break;
        default: ok = false;  // unused opcodes: never made by the compiler
      }
      if (!ok) return fail(fi, i, "bad operands");
      // Whatever continues with the next instruction needs one.
      bool ends = in.op == OP_JMP || in.op == OP_RET || in.op == OP_RETUNDEF || in.op == OP_THROW ||
                  in.op == OP_ASSERTFAIL;
      // After a SEND/CALL with an EXT, execution resumes past the EXT. A CALL in the
      // second-to-last slot followed by an EXT therefore falls off the end.
      uint64_t next = i + 1 + ((in.op == OP_SEND || in.op == OP_CALL) && i + 1 < size && p.code[i + 1].op == OP_EXT);
      // A fall-through instruction in the last slot would run past the code.
      if (!ends && next >= size) return fail(fi, i, "falls off the end");
    }
    return true;
  }

  // Each class entry: a name constant or UINT32_MAX for none, ivar names that are strings with one
  // visibility each, and auto_init either -1 or a prototype index of 1 or more.
  bool check_classes() {
    for (size_t k = 0; k < u.classes.size(); ++k) {
      const ClassInfo& ci = u.classes[k];
      bool ok = (ci.name == UINT32_MAX || kstr(ci.name)) && ci.ivar_vis.size() == ci.ivars.size() &&
                (ci.auto_init == -1 || (ci.auto_init >= 1 && (size_t)ci.auto_init < u.protos.size()));
      for (uint32_t iv : ci.ivars) ok = ok && kstr(iv);
      for (Vis v : ci.ivar_vis) ok = ok && v <= Vis::Private;
      if (!ok) return fail(0, 0, "class table");
    }
    return true;
  }

  // The Env chain of the block Env made by NEWENV `j` of function q.
  bool block_chain(size_t q, size_t j, std::vector<uint32_t>* out) {
    // Follows the parent register of each NEWENV back through env_src, collecting Env sizes (c),
    // innermost first, then appends the function's own chain. Example: NEWENV@14 (c=2) nested in
    // NEWENV@10 (c=3, no parent), with the function's chain [5], gives [2,3,5].
    std::vector<uint32_t> sizes;
    for (size_t k = 0;; ++k) {
      if (k > kMaxEnvDepth) return fail(q, j, "environments nested too deep");
      const Ins& in = u.protos[q]->code[j];
      sizes.push_back(in.c);
      if (in.b == kNoReg) break;
      j = (size_t)env_src[q][j];
    }
    sizes.insert(sizes.end(), chains[q].begin(), chains[q].end());
    if (sizes.size() > kMaxEnvDepth) return fail(q, j, "environments nested too deep");
    *out = std::move(sizes);
    return true;
  }

  // ---------------------------------------------------------------- pass 3
  bool check_envs() {
    // Pass 3 walks outward from function 0 over every CLOSURE and NEWCLASS that has an auto_init.
    // A child's chain is its own Env, if it has one, followed by the block chain or its creator's
    // chain. Each function is queued once, the first time it gets a chain.
    size_t n = u.protos.size();
    chains.assign(n, {});
    has_chain.assign(n, false);
    auto own = [&](size_t f) {
      std::vector<uint32_t> c;
      if (u.protos[f]->has_env) c.push_back(u.protos[f]->env_size);
      return c;
    };
    chains[0] = own(0);
    has_chain[0] = true;
    // has_chain is set before a push, so no function is processed twice.
    std::vector<size_t> work{0};
    while (!work.empty()) {
      size_t q = work.back();
      work.pop_back();
      const std::vector<Ins>& code = u.protos[q]->code;
      for (size_t i = 0; i < code.size(); ++i) {
        const Ins& in = code[i];
        int64_t child = -1;
        bool block = false;
        if (in.op == OP_CLOSURE) child = in.d, block = in.c != 0;
        else if (in.op == OP_NEWCLASS) child = u.classes[(size_t)in.d].auto_init, block = in.e != 0;
        if (child < 0) continue;
        // An instruction the flow never reaches makes nothing.
        if (block && env_src[q][i] < 0) continue;
        std::vector<uint32_t> c = own((size_t)child);
        if (block) {
          std::vector<uint32_t> outer;
          if (!block_chain(q, (size_t)env_src[q][i], &outer)) return false;
          c.insert(c.end(), outer.begin(), outer.end());
        } else {
          c.insert(c.end(), chains[q].begin(), chains[q].end());
        }
        // Block Envs stacked on a deep chain can pass the cap here even when each piece was under
        // it.
        if (c.size() > kMaxEnvDepth) return fail((size_t)child, 0, "environments nested too deep");
        if (has_chain[(size_t)child]) {
          // A function made in two places must see the same Env sizes; otherwise its GETENV/SETENV
          // checks could hold for one creator and not the other.
          if (chains[(size_t)child] != c) return fail((size_t)child, 0, "created in different environments");
          continue;
        }
        chains[(size_t)child] = std::move(c);
        has_chain[(size_t)child] = true;
        work.push_back((size_t)child);
      }
    }
    // A function nothing creates never runs; the others stay in their chain.
    for (size_t f = 0; f < n; ++f) {
      if (!has_chain[f]) continue;
      const Proto& p = *u.protos[f];
      for (size_t i = 0; i < p.code.size(); ++i) {
        const Ins& in = p.code[i];
        if (in.op != OP_GETENV && in.op != OP_SETENV) continue;
        // b is the depth into the chain (innermost first) and c a slot in that Env. With chain
        // [2,3,5], GETENV b=1 c=2 passes, while c=3 or b=3 fails.
        if (in.b >= chains[f].size() || in.c >= chains[f][in.b]) return fail(f, i, "outside the environment");
      }
    }
    return true;
  }

  // ---------------------------------------------------------------- pass 2
  bool check_flow(size_t fi) {
    // Pass 2 runs a worklist flow analysis. Each instruction keeps the tags that hold on every
    // path reaching it, and handler stacks must be equal on every path.
    const Proto& p = *u.protos[fi];
    const size_t size = p.code.size();
    std::vector<State> at(size);
    std::vector<size_t> work;
    std::vector<bool> queued(size, false);
    // flow() cannot return a failure, so the first mismatch is remembered here and ends the loop.
    bool bad = false;
    const char* bad_what = "";
    size_t bad_at = 0;
    auto flow = [&](size_t to, const State& s) {
      State& d = at[to];
      bool changed = false;
      if (!d.reached) {
        d = s;
        d.reached = true;
        changed = true;
      } else {
        // Merging two different handler stacks would leave the interpreter's ENDTRY and throw
        // targets ambiguous, so it fails.
        if (d.handlers != s.handlers) {
          if (!bad) bad = true, bad_what = "handler stacks differ where paths meet", bad_at = to;
          return;
        }
        // Keeps the tags the two states agree on. A Maybe and a Live tag of the same iteration
        // meet as Maybe. Walking d.tags in order keeps `met` sorted.
        std::vector<Tag> met;
        for (const Tag& t : d.tags) {
          const Tag* o = s.find(t.reg);
          if (!o) continue;
          if (*o == t) met.push_back(t);
          else if (o->arg == t.arg && ((o->kind == kTagIterMaybe && t.kind == kTagIterLive) ||
                                       (o->kind == kTagIterLive && t.kind == kTagIterMaybe)))
            met.push_back(Tag{t.reg, kTagIterMaybe, t.arg});
        }
        // States only ever lose tags here, which is why re-queuing ends.
        if (met.size() != d.tags.size() || !std::equal(met.begin(), met.end(), d.tags.begin())) {
          d.tags = std::move(met);
          changed = true;
        }
      }
      // `queued` keeps an instruction on the worklist at most once at a time.
      if (changed && !queued[to]) {
        queued[to] = true;
        work.push_back(to);
      }
    };
    State entry;
    flow(0, entry);
    // Each instruction's state only shrinks: a generous bound on the steps.
    size_t budget = 256 * size + 65536;
    while (!work.empty() && !bad) {
      // Backward JMP/JMPT/INCJLTI edges can re-queue instructions. The budget turns a state that
      // never settles into a failure instead of an endless loop.
      if (budget-- == 0) return fail(fi, 0, "flow analysis does not settle");
      size_t i = work.back();
      work.pop_back();
      queued[i] = false;
      const Ins& in = p.code[i];
      State s = at[i];
      // Pass 1 guaranteed that a SEND/CALL is never last, so i+1 is in range.
      bool has_ext = (in.op == OP_SEND || in.op == OP_CALL) && p.code[i + 1].op == OP_EXT;
      size_t next = i + 1 + (has_ext ? 1 : 0);
      // Registers this instruction may change (a call's callee frame starts
      // right above its result register).
      uint64_t lo = in.a, hi = (uint64_t)in.a + 1;
      // Calls and field accesses may clobber every register from a upward; SPREAD/PACK and the
      // EACH instructions write fixed ranges. The listed ones write no register and get the empty
      // range [0,0).
      switch (in.op) {
        case OP_SEND: case OP_CALL: case OP_GETFIELD: case OP_SETFIELD: hi = UINT64_MAX; break;
        case OP_SPREAD: case OP_PACK: hi = (uint64_t)in.a + std::max<uint16_t>(in.b, 1); break;
        case OP_EACHFIRST: case OP_EACHNEXT: hi = (uint64_t)in.a + in.b + 2; break;
        case OP_NOP: case OP_EXT: case OP_SETENV: case OP_SETRENV: case OP_SETIVAR: case OP_SETTOP: case OP_SETNAME:
        case OP_DEFMEMBER: case OP_SETIDX: case OP_RET: case OP_RETUNDEF: case OP_JMP: case OP_JMPT:
        case OP_JMPF: case OP_JLT: case OP_JLTI: case OP_THROW: case OP_TRY: case OP_ENDTRY:
        case OP_SETONCE: case OP_ASSERTFAIL: case OP_ENDCLASS:
          lo = hi = 0;
          break;
        default: break;
      }
      // Any instruction may throw (debug hooks run before each one): the
      // innermost handler sees the registers it may have changed as unknown.
      if (!s.handlers.empty()) {
        // The handler state is built before this instruction's checks and writes, so throws in the
        // middle of it are covered.
        State e = s;
        Handler h = e.handlers.back();
        e.handlers.pop_back();
        e.kill(lo, hi);
        // The TRY's register is written before the handler runs, so nothing known about it
        // survives.
        e.kill(h.reg, (uint64_t)h.reg + 1);
        flow(h.target, e);
      }
      switch (in.op) {
        case OP_ENDCLASS: {
          // ENDCLASS must find register a still tagged by a NEWCLASS on every path.
          const Tag* t = s.find(in.a);
          if (!t || t->kind != kTagClass) return fail(fi, i, "ENDCLASS without its class");
          break;
        }
        case OP_EACHNEXT: {
          const Tag* t = s.find(in.a);
          // EACHNEXT needs a Live iterator with the same value count, plus the state register
          // a+b+1 tagged as belonging to a. That holds only after a truthy test of the iterator.
          const Tag* st = s.find((uint32_t)in.a + in.b + 1);
          if (!t || t->kind != kTagIterLive || t->arg != in.b || !st || st->kind != kTagIterState || st->arg != in.a)
            return fail(fi, i, "EACHNEXT without its iteration");
          break;
        }
        case OP_ENDTRY:
          // Without this check, the pop below would underflow.
          if (s.handlers.empty()) return fail(fi, i, "ENDTRY without TRY");
          break;
        default: break;
      }
      // A register used as a block Env holds the Env of one NEWENV.
      uint32_t env_reg = UINT32_MAX;
      // Picks the register each instruction reads as a block Env: a nested NEWENV's parent,
      // GETRENV/SETRENV's b, and the c-1 or e-1 of a block CLOSURE/NEWCLASS.
      if (in.op == OP_NEWENV && in.b != kNoReg) env_reg = in.b;
      else if (in.op == OP_GETRENV || in.op == OP_SETRENV) env_reg = in.b;
      else if (in.op == OP_CLOSURE && in.c != 0) env_reg = in.c - 1u;
      else if (in.op == OP_NEWCLASS && in.e != 0) env_reg = in.e - 1;
      if (env_reg != UINT32_MAX) {
        const Tag* t = s.find(env_reg);
        if (!t || t->kind != kTagEnv) return fail(fi, i, "no block environment");
        // The slot must lie below the size (c) of the NEWENV that made this Env.
        if ((in.op == OP_GETRENV || in.op == OP_SETRENV) && in.c >= p.code[t->arg].c)
          return fail(fi, i, "outside the environment");
        // Records which NEWENV's Env this instruction uses, for block_chain and check_envs.
        env_src[fi][i] = t->arg;
      }
      // Registers are forgotten only after this instruction's reads have been checked against the
      // old tags.
      s.kill(lo, hi);
      // On the edge where register a tested truthy, a possibly-ended iterator becomes Live.
      auto live = [&](State x) {
        const Tag* t = x.find(in.a);
        if (t && t->kind == kTagIterMaybe) x.put(in.a, kTagIterLive, t->arg);
        return x;
      };
      switch (in.op) {
        case OP_RET: case OP_RETUNDEF: case OP_THROW: case OP_ASSERTFAIL: break;
        case OP_JMP: flow((size_t)((int64_t)i + in.d), s); break;
        case OP_JMPT:
          // JMPT jumps when the value is truthy, so the taken edge carries Live.
          flow((size_t)((int64_t)i + in.d), live(s));
          flow(i + 1, s);
          break;
        case OP_JMPF:
          flow((size_t)((int64_t)i + in.d), s);
          // JMPF falls through when the value is truthy.
          flow(i + 1, live(s));
          break;
        case OP_INCJLTI:
          flow(i + 1, s);
          flow((size_t)((int64_t)i + in.d), s);
          break;
        case OP_JLT:
        case OP_JLTI:
          flow(i + 1, s);
          // Flows to the same three successors that pass 1 checked.
          flow(i + (in.op == OP_JLT ? 3 : 4), s);
          flow((size_t)((int64_t)i + in.d), s);
          break;
        case OP_ONCE:
          flow(i + 1, s);
          // e is the forward skip checked in pass 1.
          flow(i + (int32_t)in.e, s);
          break;
        case OP_TRY:
          if (s.handlers.size() >= kMaxTryDepth) return fail(fi, i, "handlers nested too deep");
          // The handler target is absolute: TRY at 8 with d=5 gives 13.
          s.handlers.push_back(Handler{(uint32_t)((int64_t)i + in.d), in.a});
          flow(i + 1, s);
          break;
        case OP_ENDTRY:
          // Non-empty was checked above.
          s.handlers.pop_back();
          flow(i + 1, s);
          break;
        case OP_NEWCLASS:
          // Tags register a as holding a class; the arg is 0.
          s.put(in.a, kTagClass, 0);
          flow(i + 1, s);
          break;
        case OP_NEWENV:
          // The arg remembers this NEWENV, so later users can find its size and parent.
          s.put(in.a, kTagEnv, (uint32_t)i);
          flow(i + 1, s);
          break;
        case OP_EACHFIRST:
        case OP_EACHNEXT:
          // Tags the iterator (arg = value count) and its state register (arg = iterator
          // register).
          s.put(in.a, kTagIterMaybe, in.b);
          s.put((uint32_t)in.a + in.b + 1, kTagIterState, in.a);
          flow(i + 1, s);
          break;
        // Ordinary instructions continue at `next`, past any EXT.
        default: flow(next, s); break;
      }
    }
    // Reports the merge failure that stopped the loop.
    if (bad) return fail(fi, bad_at, bad_what);
    return true;
  }

  bool run() {
    // The order matters. Pass 1 makes every index valid for the later passes. The class table is
    // checked before pass 3 reads auto_init. env_src is sized before check_flow writes it, and
    // check_envs reads it last.
    if (u.protos.empty()) return fail(0, 0, "no functions");
    for (size_t f = 0; f < u.protos.size(); ++f)
      if (!check_function(f)) return false;
    if (!check_classes()) return false;
    env_src.resize(u.protos.size());
    for (size_t f = 0; f < u.protos.size(); ++f) {
      env_src[f].assign(u.protos[f]->code.size(), -1);
      if (!check_flow(f)) return false;
    }
    return check_envs();
  }
};

}  // namespace

bool verify_code_unit(const CodeUnit& unit, std::string* why) {
  // The fields are chains, has_chain and env_src, all empty until run() fills them.
  Verifier v{unit, why, {}, {}, {}};
  return v.run();
}

}  // namespace xtal
