// Register bytecode. Each instruction is 16 bytes: an opcode and up to five
// operands; instructions that need more are followed by an OP_EXT word.
// R[x] is register x of the running frame, K[x] a constant of the unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xtal/vm/object.h"

namespace xtal {

// ORDER OP: keep in step with the label table in interp.cpp.
#define XTAL_OPCODES(X)                                                         \
  X(NOP)        /* */                                                           \
  X(EXT)        /* operands of the previous instruction */                      \
  X(MOVE)       /* R[a] = R[b] */                                               \
  X(LOADK)      /* R[a] = K[d] */                                               \
  X(LOADI)      /* R[a] = Int d */                                              \
  X(LOADNULL)   /* R[a] = null */                                               \
  X(LOADUNDEF)  /* R[a] = undefined */                                          \
  X(LOADBOOL)   /* R[a] = b != 0 */                                             \
  X(LOADTHIS)   /* R[a] = this */                                               \
  X(LOADCALLEE) /* R[a] = running function */                                   \
  X(GETENV)     /* R[a] = env(depth b)[c] */                                    \
  X(SETENV)     /* env(depth b)[c] = R[a] */                                    \
  X(GETIVAR)    /* R[a] = this ivar b of the home class; cache e */             \
  X(SETIVAR)    /* this ivar b = R[a]; cache e */                               \
  X(GETTOP)     /* R[a] = filelocal member K[d]; cache e */                     \
  X(SETTOP)     /* filelocal member K[d] = R[a]; cache e */                     \
  X(GETNAME)    /* R[a] = run-time lookup of K[d]; cache e */                   \
  X(SETNAME)    /* run-time assignment of K[d] = R[a] (eval) */                 \
  X(DEFMEMBER)  /* R[a]::K[d]#R[c] : R[b], visibility e & 3, kDefInBody (c=0xffff: no key) */ \
  X(GETMEMBER)  /* R[a] = R[b]::K[d]#R[c]; flags e: 1 optional, 2 dyn name R[d] */ \
  X(SEND)       /* R[a] = R[a].K[d](R[a+1..a+b]); cache e; EXT may follow */    \
  X(CALL)       /* R[a] = R[a](R[a+1..a+b]) with caller's this; EXT may follow */ \
  X(RET)        /* return R[a] */                                               \
  X(RETUNDEF)   /* return undefined (or filelocal at toplevel, b=1) */          \
  X(JMP)        /* pc += d */                                                   \
  X(JMPT)       /* if R[a] truthy pc += d */                                    \
  X(JMPF)       /* if R[a] falsy pc += d */                                     \
  X(JMPNN)      /* if R[a] is not null/false/undefined... (alias of JMPT) */    \
  X(ADD) X(SUB) X(MUL) X(DIV) X(MOD)                                            \
  X(AND) X(OR) X(XOR) X(SHL) X(SHR) X(USHR) X(CAT)                              \
  X(ADDI)       /* R[a] = R[b] + d */                                           \
  X(MULI) X(DIVI) X(MODI) /* R[a] = R[b] op d (d != 0 for DIVI/MODI) */         \
  X(EQ) X(NE) X(LT) X(LE) X(GT) X(GE)                                           \
  X(SAME) X(NSAME) X(IS) X(NIS) X(IN) X(NIN)                                    \
  X(JLT)        /* if !(R[a] < R[b]) pc += d  (ints, else falls back) */        \
  X(JLTI)       /* if !(R[a] < e as int32) pc += d; else skip the generic 3 */  \
  X(NOT) X(NEG) X(POS) X(COM)                                                   \
  X(INC) X(DEC) /* R[a] = R[b] +/- 1 (op_inc/op_dec on objects) */              \
  X(OPASSIGN)   /* R[a] = R[b].op_xxx_assign(R[c]), c op index in e */          \
  X(GETIDX)     /* R[a] = R[b][R[c]] */                                         \
  X(SETIDX)     /* R[a][R[b]] = R[c] */                                         \
  X(TOARRAY) X(TOMAP) /* R[a] = R[b][] / R[b][:] */                             \
  X(RANGE)      /* R[a] = R[b].op_range(R[c], e) */                             \
  X(NEWARRAY)   /* R[a] = [R[b] .. R[b+c-1]] */                                 \
  X(NEWMAP)     /* R[a] = [R[b]:R[b+1], ...] c pairs */                         \
  X(NEWVALUES)  /* R[a] = (R[b] .. R[b+c-1]) */                                 \
  X(SPREAD)     /* spread R[a] over R[a..a+b-1] by multiple-value rules */      \
  X(PACK)       /* R[a] = Values(R[a..a+b-1]) if b>1 */                         \
  X(CLOSURE)    /* R[a] = closure of proto d, home class R[b] (0xffff: inherit), env R[c-1] (c=0: frame's) */ \
  X(NEWCLASS)   /* R[a] = class info d, bases R[b..b+c-1], env R[e-1] (e=0: frame's) */ \
  X(ENDCLASS)   /* finish class R[a] */                                         \
  X(THROW)      /* throw R[a] */                                                \
  X(TRY)        /* push handler: catch at pc+d, exception into R[a] */          \
  X(ENDTRY)     /* pop handler */                                               \
  X(YIELD)      /* R[a] = yield R[a] */                                         \
  X(ONCE)       /* if once slot d set: R[a] = it, pc += b-word jump in e */     \
  X(SETONCE)    /* once slot d = R[a] */                                        \
  X(SWITCH)     /* R[a] = case map (once slot d) lookup of R[b], -> Int index or undefined */ \
  X(ASSERTFAIL) /* throw AssertionFailed(message R[a]) */                       \
  X(DEBUGON)    /* R[a] = debugging enabled */                                  \
  X(EACHFIRST)  /* start iterating R[a]: R[a] = iterator, R[a+1..a+b] = values, R[a+b+1] state */ \
  X(EACHNEXT)   /* next step of the iteration started by EACHFIRST */          \
  X(INHERIT)    /* unused */                                                    \
  X(LINE)       /* unused */                                                    \
  X(INCJLTI)    /* R[a] = R[b] + 1; if Int and R[a] < e as int32: safe point, pc += d */ \
  X(GETFIELD)   /* R[a] = R[b].K[d](), a send with R[a] its base; cache e */    \
  X(SETFIELD)   /* R[b].K[d](R[c]), a send with R[a..a+1] its base; cache e */ \
  X(NEWENV)     /* R[a] = Env of c slots, parent R[b] (0xffff: the frame's) */  \
  X(GETRENV)    /* R[a] = Env R[b] slot c */                                    \
  X(SETRENV)    /* Env R[b] slot c = R[a] */

enum Op : uint16_t {
#define XTAL_OP_ENUM(name) OP_##name,
  XTAL_OPCODES(XTAL_OP_ENUM)
#undef XTAL_OP_ENUM
  OP_COUNT_
};

struct Ins {
  uint16_t op;
  uint16_t a;
  uint16_t b;
  uint16_t c;
  int32_t d;
  uint32_t e;
};
static_assert(sizeof(Ins) == 16);

inline constexpr uint16_t kNoReg = 0xffff;
// DEFMEMBER flag: a definition written in the class body, where the same
// name and secondary key given again replaces the earlier member.
inline constexpr uint32_t kDefInBody = 4;

// DIVI and MODI by a constant multiply instead of dividing: the compiler
// and the loader give them c = kDivMagic | sign bit 32 of the 33-bit
// multiplier << 5 | shift, and e = its low 32 bits. Divisors without a
// multiplier (1, INT32_MIN) keep c = 0 and divide.
inline constexpr uint16_t kDivMagic = 0x8000;

inline void set_div_magic(Ins& in) {
  in.c = 0;
  in.e = 0;
  int32_t d = in.d;
  if (d == INT32_MIN || d == 0 || d == 1 || d == -1) return;
  // Signed magic number (Hacker's Delight, 10-1).
  const uint32_t two31 = 0x80000000u;
  uint32_t ad = d < 0 ? 0u - (uint32_t)d : (uint32_t)d;
  uint32_t t = two31 + ((uint32_t)d >> 31);
  uint32_t anc = t - 1 - t % ad;
  int p = 31;
  uint32_t q1 = two31 / anc, r1 = two31 - q1 * anc;
  uint32_t q2 = two31 / ad, r2 = two31 - q2 * ad;
  uint32_t delta;
  do {
    ++p;
    q1 *= 2, r1 *= 2;
    if (r1 >= anc) ++q1, r1 -= anc;
    q2 *= 2, r2 *= 2;
    if (r2 >= ad) ++q2, r2 -= ad;
    delta = ad - r2;
  } while (q1 < delta || (q1 == delta && r1 == 0));
  int32_t m = (int32_t)(q2 + 1);
  if (d < 0) m = (int32_t)(0u - (uint32_t)m);
  // Fold the add/subtract of the dividend into a 33-bit multiplier.
  int64_t big = m;
  if (d > 0 && m < 0) big += (int64_t)1 << 32;
  if (d < 0 && m > 0) big -= (int64_t)1 << 32;
  in.e = (uint32_t)(uint64_t)big;
  in.c = (uint16_t)(kDivMagic | (big < 0 ? 32 : 0) | (p - 32));
}

// n / in.d, truncated, for an instruction set up by set_div_magic.
inline int32_t div_const(const Ins& in, int32_t n) {
  if (!(in.c & kDivMagic)) return n / in.d;
  int64_t m = (int64_t)(uint64_t)in.e - ((in.c & 32) ? (int64_t)1 << 32 : 0);
  int32_t q = (int32_t)((m * n) >> (32 + (in.c & 31)));
  return (int32_t)((uint32_t)q + ((uint32_t)q >> 31));
}

inline int32_t mod_const(const Ins& in, int32_t n) {
  return (int32_t)((uint32_t)n - (uint32_t)div_const(in, n) * (uint32_t)in.d);
}

// Inline cache of one instruction: the class it last saw (by id, so a freed
// class cannot be confused with a new one at the same address), the member
// table epoch and what was found.
struct Cache {
  uint32_t class_id = 0;
  uint32_t epoch = 0;
  Member* member = nullptr;
  uint32_t offset = 0;
  // Ivar a GETFIELD/SETFIELD reads or writes directly while the class and
  // epoch above still match, else UINT32_MAX.
  uint32_t slot = UINT32_MAX;
};

struct ClassInfo {
  uint32_t name;                    // K index of the name (or -1 anonymous)
  bool singleton = false;
  std::vector<uint32_t> ivars;      // K indices of ivar names
  std::vector<Vis> ivar_vis;
  std::vector<bool> ivar_accessor;
  int32_t auto_init = -1;           // proto index of the ivar initialiser
};

// A named local of a function and the instructions over which it is in
// scope; eval finds the caller's variables through these.
struct LocalName {
  int32_t name;       // K index
  bool env;           // slot of an Env, else a register
  uint16_t idx;
  uint32_t from, to;  // instruction range [from, to)
  uint16_t env_reg = kNoReg;  // register holding that Env (a block's own), else the frame's
};

// A variable of an enclosing function that eval in this one reaches: slot
// `idx` of the Env `depth` links up from the frame's.
struct OuterName {
  int32_t name;  // K index
  uint16_t depth;
  uint16_t idx;
};

struct Proto {
  std::vector<Ins> code;
  std::vector<int32_t> lines;       // per instruction
  uint16_t nregs = 0;
  uint16_t nparams = 0;
  uint16_t nrequired = 0;
  bool has_rest = false;
  FunKind kind = FunKind::Fun;
  bool toplevel = false;
  uint16_t env_size = 0;            // captured variables of this function
  bool has_env = false;             // makes an Env per call (nested functions see it)
  std::vector<uint16_t> param_env;  // per param: env slot if captured, else 0xffff
  std::vector<int32_t> param_names; // K indices
  std::vector<int32_t> param_ivar;  // per param: own ivar index for `_x` params, else -1
  std::vector<bool> param_has_default;
  int32_t rest_reg = -1;
  int32_t rest_env = -1;
  int32_t name = -1;                // K index, -1 anonymous
  int32_t getter_ivar = -1;         // generated accessor reading own ivar n
  int32_t setter_ivar = -2;         // own ivar a one-line setter writes; -1 none, -2 not known yet
  int32_t line = 0;
  std::vector<Cache> caches;
  std::vector<LocalName> locals;
  std::vector<OuterName> outer_locals;  // only in functions that call eval
  const Value* k = nullptr;         // the unit's constants, set once the unit is complete
};

// Everything one compilation produced; owned by its Code object.
struct CodeUnit {
  std::vector<std::unique_ptr<Proto>> protos;  // protos[0] is the toplevel
  std::vector<Value> consts;
  std::vector<ClassInfo> classes;
  std::vector<Value> once;          // once and switch slots
  std::string source_name;
  // The unit is complete: its functions may run (the constants no longer move).
  void seal() {
    for (auto& p : protos) p->k = consts.data();
  }
};

}  // namespace xtal
