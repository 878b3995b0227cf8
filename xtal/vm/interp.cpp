// The interpreter loop. Script-to-script calls push a Frame on the running
// Thread and continue in the same loop, so deep recursion costs no C++
// stack and a fiber switch is a change of the current Thread. The loop is
// re-entered only when native code calls back into scripts (Context::call);
// such a frame returns with kRetExit and ends that loop.
#include <cmath>
#include <cstring>

#include "xtal/front/sjis.h"
#include "xtal/vm/context.h"
#include "xtal/vm/interp.h"

namespace xtal {

// Holds what the nested run loops of one Context::call share: the context and a list that outlives
// each spread call. Each Context::call builds its own Interp. Its helpers set up calls, fibers and
// sends; each returns a Res, or a bool where false means an error is pending in cx. run and loop
// then execute frames on cx.cur until the frame marked kRetExit returns or throws.
struct Interp {
  // Every helper works through this context: its current thread (cur), its pending error, its
  // caches' epoch and its collector.
  Context& cx;
  // Names of a call expanded from `...args`. A member, not a local of the
  // loop: computed gotos would skip a local's destructor.
  std::vector<Value> spread_names_;
  explicit Interp(Context& c) : cx(c) {}

  // A Res of kExit comes from a delivery with mode kRetExit, the mode Context::call gives the one
  // frame it pushes for its nested loop.
  enum Res { kDone, kPushed, kError, kExit };

  // ---------------------------------------------------------------- helpers

  bool ensure(Thread* th, uint32_t need) {
    // The stack only ever grows here; a need the stack already covers costs nothing.
    if (need <= th->stack.size()) return true;
    // A need past kMaxStack raises a RuntimeError and leaves the stack as it was.
    if (need > kMaxStack) {
      cx.raise(cx.make_exception(cx.cls.RuntimeError, "stack overflow"));
      return false;
    }
    // The stack doubles, with a floor of need + 64 and a cap of kMaxStack. With 256 slots and need
    // 300 it grows to 512; with 100 slots and need 300 the floor gives 364. Resizing may move the
    // stack, so any Value* into it (R in the loop) must be read again afterwards.
    size_t n = th->stack.size() * 2;
    if (n < need + 64) n = need + 64;
    if (n > kMaxStack) n = kMaxStack;
    th->stack.resize(n, Value::undefined());
    return true;
  }

  // Gives the first slot free for a nested call: the end of the top frame's registers, or ntop_
  // when a native call has raised it past them. Base 10 with 6 registers gives 16, but ntop_ 20
  // gives 20. With no frames it is ntop_.
  static uint32_t top_of(Thread* th) {
    uint32_t t = th->frames.empty() ? 0 : th->frames.back().base + th->frames.back().fn->proto->nregs;
    return t > th->ntop_ ? t : th->ntop_;
  }

  // Multiple-value adjustment of k produced values to m targets.
  void adjust(const Value* items, uint32_t k, Value* out, uint32_t m, int depth = 0) {
    // Zero targets take nothing. No produced values leave every target undefined.
    if (m == 0) return;
    if (k == 0) {
      for (uint32_t i = 0; i < m; ++i) out[i] = Value::undefined();
      return;
    }
    // The surplus becomes one Values in the last target. With k = 4 and m = 2, out[0] = items[0]
    // and out[1] = (items[1], items[2], items[3]).
    if (k > m) {
      Value last = Value::object(cx.new_values(items + m - 1, k - m + 1));
      for (uint32_t i = 0; i + 1 < m; ++i) out[i] = items[i];
      out[m - 1] = last;
      return;
    }
    Value tail = items[k - 1];
    for (uint32_t i = 0; i + 1 < k; ++i) out[i] = items[i];
    // Too few values, with a Values in last place: that Values is opened over the targets left, up
    // to 8 levels deep. Items (1, (2, 3)) over 3 targets give 1, 2, 3.
    if (k < m && is_kind(tail, Kind::Values) && depth < 8) {
      Values* vs = as<Values>(tail);
      std::vector<Value> copy(vs->items, vs->items + vs->n);
      adjust(copy.data(), (uint32_t)copy.size(), out + k - 1, m - k + 1, depth + 1);
      return;
    }
    // Otherwise the last value is kept whole and the missing targets are undefined: (1, 2) over 4
    // targets gives 1, 2, undefined, undefined.
    out[k - 1] = tail;
    for (uint32_t i = k; i < m; ++i) out[i] = Value::undefined();
  }

  // A Values counts as its items and any other value as one item. So 5 over 3 targets gives 5,
  // undefined, undefined, and (1, 2, 3) over 2 gives 1 and (2, 3).
  void spread(Value* out, Value v, uint32_t m) {
    if (is_kind(v, Kind::Values)) {
      Values* vs = as<Values>(v);
      std::vector<Value> copy(vs->items, vs->items + vs->n);
      adjust(copy.data(), (uint32_t)copy.size(), out, m);
    } else {
      adjust(&v, 1, out, m);
    }
  }

  // Delivers a call's value to its destination; true when the loop must exit.
  bool deliver(Thread* th, uint32_t dst, Value v, uint8_t mode) {
    // kRetTruth and kRetNotTruth turn an operator's answer into a boolean, as the comparisons and
    // `in` need. kRetDiscard writes nothing. kRetExit writes the value and ends the loop. A mode
    // of kRetSpread + m spreads the value over the m registers from dst, as the each-loop sends
    // use with m = nv + 1.
    switch (mode) {
      case kRetTruth: v = Value::boolean(v.truthy()); break;
      case kRetNotTruth: v = Value::boolean(!v.truthy()); break;
      case kRetDiscard: return false;
      case kRetExit: th->stack[dst] = v; return true;
      default:
        if (mode >= kRetSpread) {
          spread(th->stack.data() + dst, v, mode - kRetSpread);
          return false;
        }
        break;
    }
    th->stack[dst] = v;
    return false;
  }

  // XRE1005 is for natives with no upper bound. XRE1007 is for a bounded function that takes
  // nothing. Every other case gets XRE1006 with both bounds. A native is always reported under the
  // name NativeFunction.
  void arg_error(Value f, uint32_t n, uint32_t req, uint32_t max, bool unbounded) {
    // Built-in functions are named as the reference names them.
    bool native = is_kind(f, Kind::Native);
    std::string name = native ? std::string("NativeFunction") : cx.object_name(f);
    if (native && unbounded)
      cx.raise(cx.cls.ArgumentError, "XRE1005", {{"object", name}, {"min", std::to_string(req)}, {"value", std::to_string(n)}});
    else if (max == 0 && !unbounded)
      cx.raise(cx.cls.ArgumentError, "XRE1007", {{"object", name}, {"value", std::to_string(n)}});
    else
      cx.raise(cx.cls.ArgumentError, "XRE1006",
               {{"object", name}, {"min", std::to_string(req)}, {"max", std::to_string(max)}, {"value", std::to_string(n)}});
  }

  // The common call, inlined into the loop: exactly the declared
  // arguments, nothing named, no rest, room on the stack, no budget. Null
  // when push_closure must bind the call.
  __attribute__((always_inline)) Frame* push_plain(Thread* th, Closure* c, Value self, uint32_t argbase, uint32_t n,
                                                   uint32_t dst) {
    Proto* p = c->proto;
    // Any of these sends the call on to push_closure. The count is not exactly nparams, or there
    // is a rest parameter or an own Env to bind. A live step budget must be counted down there.
    // The stack may lack push_closure's headroom, which push_plain never grows. Or the frame limit
    // is reached.
    if (n != p->nparams || p->has_rest || p->has_env || cx.step_budget >= 0 ||
        argbase + p->nregs + 8 > th->stack.size() || th->frames.size() >= kMaxFrames)
      return nullptr;
    Value* R = th->stack.data() + argbase;
    // Since n equals nparams, the registers cleared here are exactly the function's locals.
    for (uint32_t i = n; i < p->nregs; ++i) R[i] = Value::undefined();
    // The frame is filled in place and handed back, so ENTER_PLAIN has it without reading the
    // vector again.
    Frame* f = th->frames.push();
    f->pc = p->code.data();
    f->fn = c;
    // A method takes the receiver as self. Any other function keeps the self captured when the
    // closure was made.
    f->self = p->kind == FunKind::Method ? self : c->self;
    f->env = static_cast<Env*>(c->env);
    f->base = argbase;
    f->dst = dst;
    f->ret_mode = kRetNormal;
    f->hook_line = kHookUnseen;
    return f;
  }

  // Pushes a frame for a script function whose arguments sit at
  // stack[argbase .. argbase+n) followed by `nnamed` named values.
  bool push_closure(Thread* th, Closure* c, Value self, uint32_t argbase, uint32_t n,
                    const Value* names, uint32_t nnamed, uint32_t dst, uint8_t mode) {
    Proto* p = c->proto;
    // A negative budget means no limit. Otherwise each script call spends one step, as each
    // backward jump does in LOOP_SAFE_POINT. The call that takes it below zero fails.
    if (cx.step_budget >= 0 && --cx.step_budget < 0) {
      cx.raise(cx.make_exception(cx.cls.RuntimeError, "execution budget exhausted"));
      return false;
    }
    if (th->frames.size() >= kMaxFrames) {
      cx.raise(cx.make_exception(cx.cls.RuntimeError, "stack overflow"));
      return false;
    }
    // Growing the stack here may move it: callers read register pointers again after a push
    // (ENTER, REFRESH).
    if (!ensure(th, argbase + p->nregs + 8)) return false;
    Value* R = th->stack.data() + argbase;
    uint32_t np = p->nparams;
    // A lambda binds leniently: there is no arity error, and named arguments are ignored.
    if (p->kind == FunKind::Lambda) {
      // Multiple-value binding, named arguments dropped.
      if (n == 1 && np > 1 && is_kind(R[0], Kind::Values)) {
        Values* vs = as<Values>(R[0]);
        Value tmp[64];
        uint32_t m = vs->n < 64 ? vs->n : 64;
        for (uint32_t i = 0; i < m; ++i) tmp[i] = vs->items[i];
        for (uint32_t i = 0; i < np; ++i) R[i] = i < m ? tmp[i] : Value::undefined();
        if (m > np) R[np - 1] = Value::object(cx.new_values(tmp + np - 1, m - np + 1));
        n = np;
      } else if (n > np && np >= 1) {
        R[np - 1] = Value::object(cx.new_values(R + np - 1, n - np + 1));
        n = np;
      }
      // The named values that followed the positional ones are overwritten here, which is how a
      // lambda drops them.
      for (uint32_t i = n; i < p->nregs; ++i) R[i] = Value::undefined();
    } else {
      // A fiber body gets no arity check. Any other function needs nrequired <= n, and at most np
      // arguments unless it has a rest parameter.
      if (p->kind != FunKind::Fiber && (n < p->nrequired || (n > np && !p->has_rest))) {
        arg_error(Value::object(c), n, p->nrequired, np, p->has_rest);
        return false;
      }
      Arguments* rest = nullptr;
      // The rest parameter collects the positional arguments past np.
      if (p->has_rest) {
        rest = cx.new_arguments();
        for (uint32_t i = np; i < n; ++i) rest->pos->push_back(R[i]);
      }
      // Named values sit right after the positional ones, so they are copied out (at most 32)
      // before the registers from n on are cleared. Each parameter not filled by position then
      // takes the named value whose name equals its own.
      if (nnamed) {
        Value nv[32];
        uint32_t k = nnamed < 32 ? nnamed : 32;
        for (uint32_t i = 0; i < k; ++i) nv[i] = R[n + i];
        for (uint32_t i = n; i < p->nregs; ++i) R[i] = Value::undefined();
        std::vector<bool> used(k, false);
        // With a rest parameter no named value binds to a parameter: all of them end up in
        // rest->named.
        if (!p->has_rest) {
          for (uint32_t i = n; i < np; ++i) {
            Value pn = c->code->code->consts[p->param_names[i]];
            for (uint32_t j = 0; j < k; ++j)
              if (names[j] == pn) { R[i] = nv[j]; used[j] = true; break; }
          }
        }
        if (rest)
          for (uint32_t j = 0; j < k; ++j)
            if (!used[j]) rest->named->push_back({names[j], nv[j]});
      } else {
        // When n > np (only possible with a rest parameter), the surplus already sits in rest, and
        // its registers are cleared too.
        for (uint32_t i = n < np ? n : np; i < p->nregs; ++i) R[i] = Value::undefined();
      }
      // Stored last, since the clearing above could otherwise overwrite the rest register.
      if (rest) R[p->rest_reg] = Value::object(rest);
    }
    Frame f;
    f.pc = p->code.data();
    f.fn = c;
    f.self = p->kind == FunKind::Method ? self : c->self;
    f.env = static_cast<Env*>(c->env);
    // A function whose variables closures capture gets a fresh Env each call, with the closure's
    // Env as its parent.
    if (p->has_env) f.env = cx.new_env(f.env, p->env_size);
    f.base = argbase;
    f.dst = dst;
    f.ret_mode = mode;
    f.hook_line = kHookUnseen;
    // push_back may reallocate the frame vector: the loop reads frames.back() again afterwards
    // (ENTER).
    th->frames.push_back(f);
    return true;
  }

  // Generic call: returns kDone (value delivered), kPushed (a frame or a
  // fiber now runs), kExit (delivered and the loop must end) or kError.
  Res invoke(Thread* th, Value f, Value self, uint32_t argbase, uint32_t n, const Value* names,
             uint32_t nnamed, uint32_t dst, uint8_t mode, int depth = 0) {
    // A value that is no object (an Int, a Float, null) is called through its class's op_call.
    if (!f.is_obj()) return call_op_call(th, f, argbase, n, names, nnamed, dst, mode, depth);
    Obj* o = f.o();
    switch (o->kind) {
      case Kind::Closure: {
        Closure* c = static_cast<Closure*>(o);
        if (c->proto->kind == FunKind::Fiber) {
          // A fiber literal evaluates to a Fiber object; a closure of kind
          // Fiber only appears as the body inside one.
        }
        return push_closure(th, c, self, argbase, n, names, nnamed, dst, mode) ? kPushed : kError;
      }
      case Kind::Native: return call_native(th, static_cast<NativeFun*>(o), self, argbase, n, names, nnamed, dst, mode);
      case Kind::Fiber: return resume(th, static_cast<Fiber*>(o), argbase, n, dst, mode, false);
      case Kind::Class: {
        ClassObj* c = static_cast<ClassObj*>(o);
        // A Code class called runs its top level. A singleton class is called through op_call. Any
        // other class makes an instance.
        if (c->flags & kClsCode) return run_code(th, c, argbase, n, names, nnamed, dst, mode);
        if (c->flags & kClsSingleton) return call_op_call(th, f, argbase, n, names, nnamed, dst, mode, depth);
        return instantiate(th, c, argbase, n, names, nnamed, dst, mode);
      }
      default: return call_op_call(th, f, argbase, n, names, nnamed, dst, mode, depth);
    }
  }

  Res call_op_call(Thread* th, Value f, uint32_t argbase, uint32_t n, const Value* names,
                   uint32_t nnamed, uint32_t dst, uint8_t mode, int depth) {
    // op_call is looked up plainly, then keyed by the class of the first argument.
    ClassObj* c = cx.class_of(f);
    Member* m = cx.find_member(c, cx.names.op_call);
    if (!m && n) m = cx.find_member(c, cx.names.op_call, Value::object(cx.class_of(th->stack[argbase])));
    // depth counts op_call hops. A member that is itself not callable leads here again, and past 4
    // hops the call fails with XRE1015.
    if (!m || depth > 4) {
      cx.raise(cx.cls.UnsupportedError, "XRE1015", {{"object", cx.object_name(Value::object(c)) + "::op_call"}});
      return kError;
    }
    // The called object becomes self of its op_call.
    return invoke(th, m->value, f, argbase, n, names, nnamed, dst, mode, depth + 1);
  }

  Res call_native(Thread* th, NativeFun* nf, Value self, uint32_t argbase, uint32_t n,
                  const Value* names, uint32_t nnamed, uint32_t dst, uint8_t mode) {
    // Flag bit 1 marks natives that step the fiber they are called on as an iteration (iter true),
    // so the result has the iterator shape.
    if (nf->flags & 1) {  // resume-style fiber methods
      if (!is_kind(self, Kind::Fiber)) {
        cx.raise(cx.cls.ArgumentError, "XRE1001", {{"object", "NativeFunction"}, {"no", "0"}, {"required", "Fiber"}, {"type", cx.object_name(Value::object(cx.class_of(self)))}});
        return kError;
      }
      return resume(th, as<Fiber>(self), argbase, n, dst, mode, true);
    }
    // A negative min_args turns the check off, and a negative max_args means no upper bound. With
    // min 1 and max 2, three arguments raise XRE1006.
    if (nf->min_args >= 0 && ((int)n < nf->min_args || (nf->max_args >= 0 && (int)n > nf->max_args))) {
      arg_error(Value::object(nf), n, nf->min_args, nf->max_args < 0 ? 0 : nf->max_args, nf->max_args < 0);
      return kError;
    }
    // The arguments are copied: the stack may move while the native runs.
    // The local room is left uninitialised (filled just below).
    alignas(Value) unsigned char local[16 * sizeof(Value)];
    // Up to 16 arguments stay in the local buffer; more go to `big`.
    std::vector<Value> big;
    uint32_t total = n + nnamed;
    Value* copy = reinterpret_cast<Value*>(local);
    if (total > 16) {
      big.resize(total);
      copy = big.data();
    }
    for (uint32_t i = 0; i < total; ++i) copy[i] = th->stack[argbase + i];
    // ntop_ is raised over the argument slots so that a call back into scripts (Context::call
    // starts at top_of) builds above them. It is restored on every way out.
    uint32_t saved = th->ntop_;
    uint32_t end = argbase + total;
    if (end > th->ntop_) th->ntop_ = end;
    // Positional values are copy[0..n) and named values copy[n..n+nnamed). The names pointer is
    // passed as given.
    CallInfo ci{cx, self, copy, n, names, copy + n, nnamed, Value::object(nf)};
    try {
      nf->fn(ci);
    } catch (const std::bad_alloc&) {
      th->ntop_ = saved;
      cx.raise_out_of_memory();
      return kError;
    }
    th->ntop_ = saved;
    if (cx.has_error()) return kError;
    // The result goes to the thread current after the native returns, read again from the context
    // rather than taken from th.
    Thread* t = cx.cur;
    return deliver(t, dst, ci.result, mode) ? kExit : kDone;
  }

  Res run_code(Thread* th, ClassObj* code, uint32_t argbase, uint32_t n, const Value* names,
               uint32_t nnamed, uint32_t dst, uint8_t mode) {
    // The call's arguments become one Arguments stored as the class's `arg` member. The code's
    // first proto then runs as a zero-argument closure whose self is the code object.
    Arguments* a = cx.new_arguments();
    for (uint32_t i = 0; i < n; ++i) a->pos->push_back(th->stack[argbase + i]);
    for (uint32_t i = 0; i < nnamed; ++i) a->named->push_back({names[i], th->stack[argbase + n + i]});
    cx.set_member(code, cx.names.arg, Value::object(a));
    Closure* c = cx.alloc<Closure>(Kind::Closure, cx.cls.Fun);
    c->proto = code->code->protos[0].get();
    c->code = code;
    c->self = Value::object(code);
    return push_closure(th, c, Value::object(code), argbase, 0, nullptr, 0, dst, mode) ? kPushed : kError;
  }

  // The nearest ancestor of script class `c` whose instances the standard
  // library's constructor makes (Map, the streams, ...), when `c` adds no
  // instance variables that such an object could not hold.
  ClassObj* library_base(ClassObj* c) {
    // Any instance variable of its own rules the library base out.
    if (c->total_ivars) return nullptr;
    auto& l = *c->layout;
    // The layout is walked from its end. The first ancestor other than c that has a constructor
    // decides: a native without info is the base, and anything else means none.
    for (size_t i = l.size(); i-- > 0;) {
      ClassObj* b = l[i].first;
      if (b == c || !b->ctor.is_obj()) continue;
      if (!is_kind(b->ctor, Kind::Native) || as<NativeFun>(b->ctor)->info) return nullptr;
      return b;
    }
    return nullptr;
  }

  // An instance of a script subclass of a library class: the library's
  // constructor makes the object, then the script's `initialize` runs. The
  // constructor gets the call's arguments unless `initialize` takes them.
  Res instantiate_host(Thread* th, ClassObj* c, ClassObj* host, uint32_t argbase, uint32_t n,
                       const Value* names, uint32_t nnamed, uint32_t dst, uint8_t mode) {
    Member* init = cx.find_member(c, cx.names.initialize);
    bool script_init = init && is_kind(init->value, Kind::Closure);
    // The arguments are copied: both calls below may move the stack.
    std::vector<Value> args(th->stack.begin() + argbase, th->stack.begin() + argbase + n + nnamed);
    uint32_t saved = th->ntop_;
    if (argbase + n + nnamed > th->ntop_) th->ntop_ = argbase + n + nnamed;
    // When the script has its own initialize, the library constructor gets no arguments.
    Value obj = script_init ? cx.call(host->ctor, Value::object(c), nullptr, 0)
                            : cx.call(host->ctor, Value::object(c), args.data(), n, names, args.data() + n, nnamed);
    // The constructor may make an object of its own class. When c inherits from that class, the
    // object is relabelled as c so that c's methods apply, and the barrier records the changed
    // object.
    if (!cx.has_error() && obj.is_obj() && obj.o()->cls != c && cx.inherits(c, obj.o()->cls)) {
      obj.o()->cls = c;
      cx.barrier_obj(obj.o());
    }
    if (!cx.has_error() && script_init) {
      // The new object lives only in a local here, so it is rooted while initialize runs.
      Root r(cx, obj);
      cx.call(init->value, obj, args.data(), n, names, args.data() + n, nnamed);
    }
    // The result is the object itself; what initialize returned is dropped.
    th->ntop_ = saved;
    if (cx.has_error()) return kError;
    return deliver(cx.cur, dst, obj, mode) ? kExit : kDone;
  }

  // An instance of a script subclass of a bound host class (a record, an
  // engine class): the host class's constructor makes its host part, then
  // the instance variables start and `initialize` runs. A script
  // `initialize` takes the call's arguments, and the part is made without
  // any (or, for a constructor that needs some, by the `Base::initialize`
  // it calls, else after it); without one the constructor gets them.
  Res instantiate_bound(Thread* th, ClassObj* c, uint32_t argbase, uint32_t n, const Value* names,
                        uint32_t nnamed, uint32_t dst, uint8_t mode) {
    ClassObj* host = cx.host_base(c);
    if (!host || !is_kind(host->ctor, Kind::Native)) {
      cx.raise(cx.cls.RuntimeError, "XRE1013", {{"object", cx.object_name(Value::object(host ? host : c))}});
      return kError;
    }
    Member* init = cx.find_member(c, cx.names.initialize);
    bool script_init = init && is_kind(init->value, Kind::Closure);
    std::vector<Value> args(th->stack.begin() + argbase, th->stack.begin() + argbase + n + nnamed);
    uint32_t saved = th->ntop_;
    if (argbase + n + nnamed > th->ntop_) th->ntop_ = argbase + n + nnamed;
    Value part = Value::null();
    const NativeFun* ctor = as<NativeFun>(host->ctor);
    // bare: the constructor can run with no arguments, judged by info's required count or else by
    // min_args.
    bool bare = ctor->info ? ctor->required == 0 : ctor->min_args <= 0;
    // There are three cases. Without a script initialize, the constructor gets the call's
    // arguments. With one and a bare constructor, it gets none. With one and a constructor that
    // needs arguments, the part stays null for now.
    if (!script_init || bare) {
      part = script_init ? cx.call(host->ctor, Value::object(host), nullptr, 0)
                         : cx.call(host->ctor, Value::object(host), args.data(), n, names, args.data() + n, nnamed);
    }
    // part and inst live only in locals across the calls below, so both are rooted.
    Root keep_part(cx, part);
    // If the constructor failed, no instance is made and every later step is skipped.
    Value inst = cx.has_error() ? Value::undefined() : Value::object(cx.new_instance(c));
    Root keep_inst(cx, inst);
    if (!cx.has_error()) {
      *host_part(as<Instance>(inst)) = part;
      cx.barrier(inst.o(), part);
      // Instance variables start before initialize runs, so initialize sees them set.
      cx.run_auto_init(c, inst);
    }
    if (!cx.has_error() && script_init) {
      // Still null after initialize: the script never made the part (through Base::initialize), so
      // the constructor makes it now with no arguments.
      Value* was = host_part(as<Instance>(inst));
      cx.call(init->value, inst, args.data(), n, names, args.data() + n, nnamed);
      if (!cx.has_error() && was->is_null()) {
        Value made = cx.call(host->ctor, Value::object(host), nullptr, 0);
        if (!cx.has_error()) {
          *host_part(as<Instance>(inst)) = made;
          cx.barrier(inst.o(), made);
        }
      }
    }
    th->ntop_ = saved;
    if (cx.has_error()) return kError;
    return deliver(cx.cur, dst, inst, mode) ? kExit : kDone;
  }

  Res instantiate(Thread* th, ClassObj* c, uint32_t argbase, uint32_t n, const Value* names,
                  uint32_t nnamed, uint32_t dst, uint8_t mode) {
    // A class with its own constructor is called as one, with the class as self.
    cx.prepare(c);
    if (c->ctor.is_obj()) {
      return invoke(th, c->ctor, Value::object(c), argbase, n, names, nnamed, dst, mode);
    }
    // A native class without a constructor cannot be instantiated here: XRE1013.
    if (c->flags & kClsNative) {
      cx.raise(cx.cls.RuntimeError, "XRE1013", {{"object", cx.object_name(Value::object(c))}});
      return kError;
    }
    // A layout marked dirty is fixed before any instance is made from it.
    if (c->flags & kClsLayoutDirty) cx.fix_layout(c);
    if (c->flags & kClsHostPart) return instantiate_bound(th, c, argbase, n, names, nnamed, dst, mode);
    // Without a library base, a class flagged this way is instantiated as an ordinary script
    // class.
    if (c->flags & kClsHostBase) {
      if (ClassObj* host = library_base(c)) return instantiate_host(th, c, host, argbase, n, names, nnamed, dst, mode);
    }
    Value inst = cx.instantiate_fast(c);
    if (cx.has_error()) return kError;
    Member* m;
    // The initialize lookup is cached per class and holds while cx.epoch is unchanged. ENDCLASS
    // bumps the epoch, which drops every such cache.
    if (c->init_epoch == cx.epoch) {
      m = c->init_member;
    } else {
      m = cx.find_member(c, cx.names.initialize);
      c->init_member = m;
      c->init_epoch = cx.epoch;
    }
    // Without an initialize object the new instance is the result at once.
    if (!m || !m->value.is_obj()) return deliver(cx.cur, dst, inst, mode) ? kExit : kDone;
    Value init = m->value;
    if (init.o()->kind == Kind::Closure) {
      // A plain construction pushes initialize with kRetSelf, so its return delivers the instance
      // (L_return swaps in fr->self) without nesting a loop.
      uint8_t md = mode == kRetNormal ? (uint8_t)kRetSelf : mode;
      if (md != kRetSelf) {
        // Rare: construction whose result is post-processed; run it nested.
        Value args[16];
        // The nested call passes at most 16 positional arguments; named ones are not passed.
        uint32_t k = n < 16 ? n : 16;
        for (uint32_t i = 0; i < k; ++i) args[i] = th->stack[argbase + i];
        Root r(cx, inst);
        cx.call(init, inst, args, k);
        if (cx.has_error()) return kError;
        return deliver(cx.cur, dst, inst, mode) ? kExit : kDone;
      }
      if (!push_closure(th, static_cast<Closure*>(init.o()), inst, argbase, n, names, nnamed, dst, kRetSelf))
        return kError;
      return kPushed;
    }
    // A native initialize runs to completion with its own result discarded; the instance is then
    // delivered.
    Res r = invoke(th, init, inst, argbase, n, names, nnamed, dst, kRetDiscard);
    if (r == kError) return kError;
    if (r == kPushed) return kPushed;  // not reached for natives
    return deliver(cx.cur, dst, inst, mode) ? kExit : kDone;
  }

  // ---------------------------------------------------------------- fibers

  // The call that finds a fiber at its end gets no values; an iteration
  // step gets a null iterator.
  Res deliver_end(Thread* th, uint32_t dst, uint8_t mode, bool iter) {
    // The null tells an each loop (which tests R[a]) that it is over.
    return deliver(th, dst, iter ? Value::null() : Value::undefined(), mode) ? kExit : kDone;
  }

  // A library fiber: counters step right here, generators in the library.
  Res resume_native(Thread* th, Fiber* f, uint32_t argbase, uint32_t n, uint32_t dst, uint8_t mode, bool iter) {
    // A library fiber already stepping (its generator is running) cannot be resumed again.
    if (f->state == FiberState::Running) {
      cx.raise(cx.make_exception(cx.cls.RuntimeError, "fiber is already running"));
      return kError;
    }
    // A dead fiber, or one with neither a counter nor a generator, answers as ended.
    if (f->state == FiberState::Dead || (!(f->flags & kFiberCounter) && !f->gen)) return deliver_end(th, dst, mode, iter);
    bool fresh = f->state == FiberState::Fresh;
    if (f->flags & kFiberCounter) {
      // The first resume starts the counter at `first` with its wrap flag cleared; counter_next
      // reports when it is used up.
      if (fresh) {
        f->at = f->first;
        f->flags &= ~kFiberWrapped;
      }
      int32_t i;
      if (!counter_next(f, &i)) {
        f->state = FiberState::Dead;
        return deliver_end(th, dst, mode, iter);
      }
      f->state = FiberState::Suspended;
      Value v = Value::integer(i);
      // An iteration step gets (fiber, value), the same shape fiber_leave builds for script
      // fibers.
      if (iter) {
        Value two[2] = {Value::object(f), v};
        v = Value::object(cx.new_values(two, 2));
      }
      return deliver(th, dst, v, mode) ? kExit : kDone;
    }
    // The generator calls back into scripts above what this call uses.
    uint32_t saved = th->ntop_;
    if (argbase + n > saved) th->ntop_ = argbase + n;
    // Running while its generator runs, so a resume from inside it fails rather than re-entering.
    f->state = FiberState::Running;
    // Rooted across the generator, which may collect.
    Root keep(cx, Value::object(f));
    Value r = Value::undefined();
    try {
      r = cx.fiber_gen_step(cx, Value::object(f), fresh);
    } catch (const std::bad_alloc&) {
      cx.raise_out_of_memory();
    }
    th->ntop_ = saved;
    if (cx.has_error()) {
      f->state = FiberState::Dead;
      return kError;
    }
    // The generator ends the fiber with anything but a non-empty Values. Its first item is the
    // fiber.
    if (!is_kind(r, Kind::Values) || as<Values>(r)->n == 0) {
      f->state = FiberState::Dead;
      return deliver_end(th, dst, mode, iter);
    }
    f->state = FiberState::Suspended;
    if (!iter) {
      Values* vs = as<Values>(r);
      const Value* rest = vs->items + 1;  // the values after the fiber
      // A plain resume drops the fiber item: (f) gives undefined, (f, 7) gives 7, and (f, 1, 2)
      // gives (1, 2). An iteration keeps the whole Values.
      r = vs->n == 1 ? Value::undefined() : vs->n == 2 ? rest[0] : Value::object(cx.new_values(rest, vs->n - 1));
    }
    return deliver(th, dst, r, mode) ? kExit : kDone;
  }

  Res resume(Thread* th, Fiber* f, uint32_t argbase, uint32_t n, uint32_t dst, uint8_t mode, bool iter) {
    // A fiber without a script body is a library fiber.
    if (!f->fn) return resume_native(th, f, argbase, n, dst, mode, iter);
    if (f->state == FiberState::Dead || (f->state == FiberState::Fresh && !f->fn)) {
      // A finished fiber yields the end value: null for an iteration, undefined for a plain
      // resume.
      Value v = iter ? Value::null() : Value::undefined();
      return deliver(th, dst, v, mode) ? kExit : kDone;
    }
    if (f->state == FiberState::Running) {
      cx.raise(cx.make_exception(cx.cls.RuntimeError, "fiber is already running"));
      return kError;
    }
    // depth counts th and each thread that resumed it. Past kMaxFiberChain nested resumes, the
    // resume fails.
    int depth = 0;
    for (Thread* t = th; t; t = t->resumer) ++depth;
    if (depth > kMaxFiberChain) {
      cx.raise(cx.make_exception(cx.cls.RuntimeError, "fiber chain too deep"));
      return kError;
    }
    if (f->state == FiberState::Fresh) {
      // A fresh fiber reuses its Thread when it has one, cleared of old frames and handlers.
      if (!f->th) f->th = new Thread();
      Thread* ft = f->th;
      ft->fiber = f;
      ft->frames.clear();
      ft->handlers.clear();
      ft->ntop_ = 0;
      // The arguments start at slot 1. Slot 0 is the destination of the body's final return, so
      // its value never lands in a register of the body.
      if (!ensure(ft, n + f->fn->proto->nregs + 16)) return kError;
      for (uint32_t i = 0; i < n; ++i) ft->stack[1 + i] = th->stack[argbase + i];
      if (!push_closure(ft, f->fn, f->self, 1, n, nullptr, 0, 0, kRetNormal)) return kError;
    } else {
      Thread* ft = f->th;
      // A suspended fiber receives the resume's arguments as the value of its pending yield. None
      // gives undefined, one gives itself, and more give a Values.
      Value v = n == 0 ? Value::undefined() : n == 1 ? th->stack[argbase]
                                                      : Value::object(cx.new_values(&th->stack[argbase], n));
      ft->stack[ft->yield_dst] = v;
    }
    Thread* ft = f->th;
    // These say where and how the fiber's next yield or return reaches the resumer.
    ft->resumer = th;
    ft->resume_dst = dst;
    ft->resume_mode = mode;
    ft->resume_iter = iter;
    // The fiber takes the current run level; L_YIELD refuses a yield made at any other level, that
    // is, from inside a nested native call.
    ft->run_level = cx.run_level;
    f->state = FiberState::Running;
    // The fiber's state changed, so the barrier records it.
    cx.barrier_obj(f);
    // After kPushed the loop reloads from cx.cur and so continues on the fiber's top frame.
    cx.cur = ft;
    if (!ft->halt_with.is_undefined()) {
      // halt/reset: the fiber unwinds from its yield, running its finally
      // clauses; the loop throws the pending error on entry.
      cx.raise(ft->halt_with);
      ft->halt_with = Value::undefined();
    }
    return kPushed;
  }

  // The fiber running on `th` yields `v` (or ends when `done`).
  bool fiber_leave(Thread* th, Value v, bool done) {
    // Returns true when the resumer's delivery ends the loop (its mode is kRetExit).
    Fiber* f = th->fiber;
    Thread* to = th->resumer;
    th->resumer = nullptr;
    f->state = done ? FiberState::Dead : FiberState::Suspended;
    // Its stack changed while it ran, unseen by the barrier; it is no root
    // once it has left.
    cx.barrier_obj(f);
    // The resumer becomes current before the value is delivered to it.
    cx.cur = to;
    Value out = v;
    // For an iteration, the end is null and a yield becomes (fiber, values...): yielding (1, 2)
    // gives (f, 1, 2), and yielding 5 gives (f, 5).
    if (th->resume_iter) {
      // The resumer runs from here on: memory that runs out is its error
      // (pending; the caller throws it).
      try {
        if (done) out = Value::null();
        else if (is_kind(v, Kind::Values)) {
          Values* vs = as<Values>(v);
          std::vector<Value> items(vs->n + 1);
          items[0] = Value::object(f);
          for (uint32_t i = 0; i < vs->n; ++i) items[i + 1] = vs->items[i];
          out = Value::object(cx.new_values(items.data(), (uint32_t)items.size()));
        } else {
          Value two[2] = {Value::object(f), v};
          out = Value::object(cx.new_values(two, 2));
        }
      } catch (const std::bad_alloc&) {
        out = Value::undefined();
        cx.raise_out_of_memory();
      }
    } else if (done) {
      // A plain resume that finds the body returning gets undefined: the body's return value is
      // not passed on.
      out = Value::undefined();
    }
    if (done) {
      // A finished fiber keeps no frames or handlers.
      th->frames.clear();
      th->handlers.clear();
    }
    return deliver(to, th->resume_dst, out, th->resume_mode);
  }

  // ---------------------------------------------------------------- sends

  Member* lookup(ClassObj* c, String* name, Value key, uint32_t nargs, Value arg0) {
    // An unkeyed lookup falls back to the member keyed by the first argument's class, which is how
    // operators defined per argument class are found.
    Member* m = cx.find_member(c, name, key);
    if (!m && key.is_undefined() && nargs) m = cx.find_member(c, name, Value::object(cx.class_of(arg0)));
    return m;
  }

  // Protected needs the caller's self to be a c. Private needs the caller's self to be exactly of
  // class c, so a subclass instance is refused.
  bool check_vis(Member* m, ClassObj* c, Value caller_self, String* name) {
    if (m->vis == Vis::Public) return true;
    bool ok = m->vis == Vis::Protected ? cx.is_a(caller_self, c) : cx.class_of(caller_self) == c;
    if (ok) return true;
    cx.raise(cx.cls.AccessibilityError, "XRE1017",
             {{"object", cx.object_name(Value::object(c))}, {"primary_key", std::string(name->view())},
              {"secondary_key", "undefined"}, {"accessibility", m->vis == Vis::Protected ? "protected" : "private"}});
    return false;
  }

  void missing(ClassObj* c, String* name, Value key) {
    // The error names the member as Class::name, with #Key appended when it was keyed.
    std::string obj = cx.object_name(Value::object(c)) + "::" + std::string(name->view());
    if (!key.is_undefined()) obj += "#" + cx.object_name(key);
    cx.raise(cx.cls.UnsupportedError, "XRE1015", {{"object", obj}});
  }

  // Where the ivars of accessor `cl` start in `in`, kept in the send's
  // cache while the cache holds `m` for the instance's class.
  uint32_t accessor_offset(Cache& ch, Instance* in, Closure* cl, Member* m) {
    // The offset is kept only while the cache still holds this member for this class in this
    // epoch. UINT32_MAX there means it is not yet worked out, and a stale cache gets the offset
    // computed but not stored.
    bool cached = ch.member == m && ch.class_id == in->cls->id && ch.epoch == cx.epoch;
    if (cached && ch.offset != UINT32_MAX) return ch.offset;
    uint32_t off = cx.ivar_offset(in->cls, cl->home);
    if (cached) ch.offset = off;
    return off;
  }

  // Sends an operator message; the receiver and argument are copied to the
  // scratch area above the frame's registers.
  Res op_send(Thread* th, Frame* fr, String* name, Value recv, const Value* args, uint32_t n,
              uint32_t dst, uint8_t mode) {
    // The arguments are copied from `args` (often a local) to top + 1 onward, the slots just above
    // the frame's registers, where invoke expects them contiguous. ensure may move the stack, so
    // `s` is read after it.
    uint32_t top = fr->base + fr->fn->proto->nregs;
    if (!ensure(th, top + n + 2)) return kError;
    Value* s = th->stack.data();
    for (uint32_t i = 0; i < n; ++i) s[top + 1 + i] = args[i];
    ClassObj* c = cx.class_of(recv);
    Member* m = lookup(c, name, Value::undefined(), n, n ? args[0] : Value::undefined());
    if (!m) {
      // Equality with no op_eq member answers false instead of raising.
      if (name == cx.names.op_eq) return deliver(th, dst, Value::boolean(false), mode) ? kExit : kDone;
      // Any's operator stub has re-sent the message keyed by the argument's
      // class: that is the member found missing.
      missing(c, name, n ? Value::object(cx.class_of(args[0])) : Value::undefined());
      return kError;
    }
    return invoke(th, m->value, recv, top + 1, n, nullptr, 0, dst, mode);
  }

  // Expands `...args` (the last positional argument, an Arguments) in
  // place: its positional values join ours, its named ones follow ours.
  // `names` is replaced by a list owned by `store`. False on error.
  bool expand_spread(Thread* th, uint32_t argbase, uint32_t* n, const Value** names, uint32_t* nnamed,
                     std::vector<Value>& store) {
    // np positional arguments come before the spread one. Take f(1, ...a) with y: 5, where a holds
    // positions 2, 3 and named x: 4. This gives positions 1, 2, 3, then the named y, x: n = 3 and
    // nnamed = 2.
    uint32_t np = *n - 1;
    Value sp = th->stack[argbase + np];
    std::vector<Value> pos, nvals;
    store.assign(*names, *names + *nnamed);
    // The named values are read before anything is written, since the spread's positions take over
    // their slots.
    for (uint32_t i = 0; i < *nnamed; ++i) nvals.push_back(th->stack[argbase + *n + i]);
    if (is_kind(sp, Kind::Arguments)) {
      Arguments* ar = as<Arguments>(sp);
      pos = *ar->pos;
      for (auto& p : *ar->named) {
        store.push_back(p.first);
        nvals.push_back(p.second);
      }
    } else if (!sp.is_undefined() && !sp.is_null()) {
      cx.raise(cx.cls.ArgumentError, "XRE1001", {{"object", "..."}, {"no", std::to_string(*n)}, {"required", "Arguments"},
                                                   {"type", cx.object_name(Value::object(cx.class_of(sp)))}});
      return false;
    }
    uint32_t total = np + (uint32_t)pos.size() + (uint32_t)nvals.size();
    // The stack is grown before the writes; the old named slots are rewritten after the new
    // positions.
    if (!ensure(th, argbase + total + 8)) return false;
    for (uint32_t i = 0; i < pos.size(); ++i) th->stack[argbase + np + i] = pos[i];
    for (uint32_t i = 0; i < nvals.size(); ++i) th->stack[argbase + np + pos.size() + i] = nvals[i];
    *n = np + (uint32_t)pos.size();
    *nnamed = (uint32_t)nvals.size();
    *names = store.data();
    return true;
  }

  // Backtraces stop growing after 256 lines (deep recursion).
  bool backtrace_room(Value exc) {
    // The backtrace is the second instance variable of the Exception part, an Array. A value with
    // no such part or array gets no lines.
    if (!is_kind(exc, Kind::Instance)) return false;
    uint32_t off = cx.ivar_offset(exc.o()->cls, cx.cls.Exception);
    Instance* in = as<Instance>(exc);
    if (off == UINT32_MAX || off + 2 > in->n || !is_kind(in->ivars[off + 1], Kind::Array)) return false;
    return as<Array>(in->ivars[off + 1])->size < 256;
  }

  Value make_rethrow(Value v) {
    // A thrown value that is not an Exception becomes a RuntimeError whose message is its to_s. v
    // is rooted since to_s may run scripts and collect.
    if (cx.is_a(v, cx.cls.Exception)) return v;
    Root r(cx, v);
    std::string msg = cx.to_s(v);
    return cx.make_exception(cx.cls.RuntimeError, msg);
  }

  // Calls debug hook `slot` about the top frame of the running thread. The
  // hook runs with hooks off; false when it threw (the error is pending).
  bool fire_hook(int slot, int kind, Value exc) {
    // A hook set to a falsy value means no hook, and counts as success.
    Value fn = cx.hooks[slot];
    if (!fn.truthy()) return true;
    Thread* th = cx.cur;
    std::string fun, file;
    int32_t line = 0;
    if (!th->frames.empty()) {
      const Frame& f = th->frames.back();
      const Proto* p = f.fn->proto;
      // The line comes from the pc's index into the proto's line table, falling back to the
      // proto's own line.
      size_t idx = f.pc ? (size_t)(f.pc - p->code.data()) : 0;
      line = idx < p->lines.size() ? p->lines[idx] : p->line;
      fun = p->toplevel ? "toplevel" : cx.object_name(Value::object(f.fn));
      file = f.fn->code->code->source_name;
    }
    try {
      Root keep(cx, fn);
      Value info = make_hook_info(cx, kind, line, fun, file, exc);
      Root keep_info(cx, info);
      // Hooks are off while the hook runs, so its own code is not reported.
      cx.in_hook = true;
      cx.update_hooks();
      cx.call(fn, Value::undefined(), &info, 1);
    } catch (const std::bad_alloc&) {
      cx.raise_out_of_memory();
    }
    cx.in_hook = false;
    cx.update_hooks();
    return !cx.has_error();
  }

  // The backtrace line of frame `top` on exception `exc`; left out when
  // there is no room for it.
  void add_backtrace(const Frame& top, Value exc) {
    // Running out of memory here drops the line silently, keeping the exception being thrown
    // instead of replacing it.
    try {
      const Proto* p = top.fn->proto;
      size_t idx = top.pc ? (size_t)(top.pc - p->code.data()) : 0;
      int line = idx < p->lines.size() ? p->lines[idx] : p->line;
      std::string where = top.fn->code->code->source_name;
      std::string fname = p->toplevel ? "toplevel" : cx.object_name(Value::object(top.fn));
      append_backtrace(cx, exc, "\t" + where + ":" + std::to_string(line) + ": in " + fname);
    } catch (const std::bad_alloc&) {
    }
  }

  // Runs loop again after each out-of-memory error until it returns.
  Value run(Thread* entry_thread, uint32_t entry_dst);
  // The dispatch loop proper, run from entry_thread until the frame that delivers to entry_dst
  // with kRetExit is gone.
  Value loop(Thread* entry_thread, uint32_t entry_dst);
};

// ---------------------------------------------------------------- arithmetic

namespace {

// Every op other than + - * / is taken as the remainder; num_arith only sends it ops up to OP_MOD.
inline Value arith_ff(int op, float a, float b) {
  switch (op) {
    case OP_ADD: return Value::real(a + b);
    case OP_SUB: return Value::real(a - b);
    case OP_MUL: return Value::real(a * b);
    case OP_DIV: return Value::real(a / b);
    default: return Value::real(std::fmod(a, b));
  }
}

// Maps an arithmetic opcode to the message sent when no fast path applies. An unknown opcode falls
// back to op_add.
String* op_name(Context& cx, int op) {
  switch (op) {
    case OP_ADD: return cx.names.op_add;
    case OP_SUB: return cx.names.op_sub;
    case OP_MUL: return cx.names.op_mul;
    case OP_DIV: return cx.names.op_div;
    case OP_MOD: return cx.names.op_mod;
    case OP_AND: return cx.names.op_and;
    case OP_OR: return cx.names.op_or;
    case OP_XOR: return cx.names.op_xor;
    case OP_SHL: return cx.names.op_shl;
    case OP_SHR: return cx.names.op_shr;
    case OP_USHR: return cx.names.op_ushr;
    case OP_CAT: return cx.names.op_cat;
    default: return cx.names.op_add;
  }
}

// Indexed in AssignOp order, where index 2 is concatenation. An index of 12 or more falls back to
// index 0.
String* assign_name(Context& cx, uint32_t i) {
  String* t[] = {cx.names.op_add_assign, cx.names.op_sub_assign, cx.names.op_cat_assign,
                 cx.names.op_mul_assign, cx.names.op_div_assign, cx.names.op_mod_assign,
                 cx.names.op_and_assign, cx.names.op_or_assign, cx.names.op_xor_assign,
                 cx.names.op_shl_assign, cx.names.op_shr_assign, cx.names.op_ushr_assign};
  return t[i < 12 ? i : 0];
}
// Arithmetic opcode for an op-assign index, in AssignOp order.
int assign_arith(uint32_t i) {
  int t[] = {OP_ADD, OP_SUB, OP_CAT, OP_MUL, OP_DIV, OP_MOD, OP_AND, OP_OR, OP_XOR, OP_SHL, OP_SHR, OP_USHR};
  return t[i < 12 ? i : 0];
}

}  // namespace

// Number op number; returns false when an operand is not a number.
static bool num_arith(Context& cx, int op, Value a, Value b, Value* out) {
  // Int results wrap through unsigned arithmetic: 2147483647 + 1 gives -2147483648.
  if (a.is_int() && b.is_int()) {
    int32_t x = a.i(), y = b.i();
    switch (op) {
      case OP_ADD: *out = Value::integer((int32_t)((uint32_t)x + (uint32_t)y)); return true;
      case OP_SUB: *out = Value::integer((int32_t)((uint32_t)x - (uint32_t)y)); return true;
      case OP_MUL: *out = Value::integer((int32_t)((uint32_t)x * (uint32_t)y)); return true;
      case OP_DIV:
      case OP_MOD:
        // A zero divisor raises XRE1024 but still returns true, so the caller finds the pending
        // error.
        if (y == 0) {
          cx.raise(cx.cls.RuntimeError, "XRE1024");
          *out = Value::undefined();
          return true;
        }
        // Dividing by -1 is done as a negation that wraps, so -2147483648 / -1 gives -2147483648;
        // any x % -1 is 0.
        if (y == -1) *out = Value::integer(op == OP_DIV ? (int32_t)(0u - (uint32_t)x) : 0);
        else *out = Value::integer(op == OP_DIV ? x / y : x % y);
        return true;
      case OP_AND: *out = Value::integer(x & y); return true;
      case OP_OR: *out = Value::integer(x | y); return true;
      case OP_XOR: *out = Value::integer(x ^ y); return true;
      // Shift counts are masked to 0..31: 1 << 33 gives 2.
      case OP_SHL: *out = Value::integer((int32_t)((uint32_t)x << (y & 31))); return true;
      case OP_SHR: *out = Value::integer(x >> (y & 31)); return true;
      case OP_USHR: *out = Value::integer((int32_t)((uint32_t)x >> (y & 31))); return true;
      default: return false;
    }
  }
  // Mixed or Float operands take only the operations up to OP_MOD. Bitwise ones return false, so
  // the operator is sent as a message.
  if (a.is_number() && b.is_number() && op <= OP_MOD) {
    float fb = b.num();
    // A zero divisor on Floats also raises XRE1024 rather than giving an infinity.
    if ((op == OP_DIV || op == OP_MOD) && fb == 0.0f) {
      cx.raise(cx.cls.RuntimeError, "XRE1024");
      *out = Value::undefined();
      return true;
    }
    *out = arith_ff(op, a.num(), fb);
    return true;
  }
  return false;
}

// The own ivar that `p` only stores its one argument into (a generated
// setter, or one written the same way), or -1; worked out on first use.
static int32_t setter_ivar(Proto* p) {
  // -2 marks a proto not yet examined; the answer is stored in the proto.
  if (p->setter_ivar == -2) {
    // This recognises exactly two instructions: a SETIVAR of register 0 (the one argument) into
    // ivar b, then a RETUNDEF with b == 0 (returning undefined, not self).
    bool store_only = p->kind == FunKind::Method && p->nparams == 1 && !p->has_rest && !p->has_env &&
                      p->code.size() == 2 && p->code[0].op == OP_SETIVAR && p->code[0].a == 0 &&
                      p->code[1].op == OP_RETUNDEF && p->code[1].b == 0;
    p->setter_ivar = store_only ? p->code[0].b : -1;
  }
  return p->setter_ivar;
}

// A shorter string always orders first, so "z" < "aa". Equal lengths compare bytewise.
bool string_less(String* a, String* b) {
  if (a->len != b->len) return a->len < b->len;
  return std::memcmp(a->data, b->data, a->len) < 0;
}

Value concat(Context& cx, String* a, String* b) {
  // The sum is taken in size_t, so two large lengths cannot wrap before the limit check.
  size_t n = (size_t)a->len + b->len;
  if (n > kMaxStringBytes) {
    cx.raise(cx.make_exception(cx.cls.RuntimeError, "string too long"));
    return Value::undefined();
  }
  String* s = static_cast<String*>(cx.alloc_raw(string_bytes(n), Kind::String, cx.cls.String));
  s->len = (uint32_t)n;
  std::memcpy(s->data, a->data, a->len);
  std::memcpy(s->data + a->len, b->data, b->len);
  s->data[n] = 0;
  // The new string gets a terminating zero and its hash, as other strings have.
  s->hash = hash_bytes(s->view());
  return Value::object(s);
}

// ---------------------------------------------------------------- the loop

// Memory that runs out inside the loop (std::bad_alloc from an
// allocation the emergency collection could not save) becomes a script
// error thrown at the running instruction: the loop starts again and
// throws it from the frame on top, which every instruction leaves whole
// when it allocates.
Value Interp::run(Thread* entry_thread, uint32_t entry_dst) {
  // After an out-of-memory error the loop starts again with the error pending, and its entry
  // throws it.
  for (;;) {
    try {
      return loop(entry_thread, entry_dst);
    } catch (const std::bad_alloc&) {
      cx.raise_out_of_memory();
      // A thread with no frames has nowhere to throw from: the error stays pending for the caller.
      if (cx.cur->frames.empty()) return Value::undefined();
    }
  }
}

Value Interp::loop(Thread* entry_thread, uint32_t entry_dst) {
  // One label per opcode, indexed by op.
  static void* const labels[] = {
#define XTAL_OP_LABEL(name) &&L_##name,
      XTAL_OPCODES(XTAL_OP_LABEL)
#undef XTAL_OP_LABEL
  };
  // While debug hooks are live every instruction passes L_hook first.
  static void* const hook_labels[] = {
#define XTAL_OP_HOOK(name) &&L_hook,
      XTAL_OPCODES(XTAL_OP_HOOK)
#undef XTAL_OP_HOOK
  };
  // The table in use: labels, or hook_labels while hooks are live. Reloads pick it again.
  void* const* disp = labels;

  // These locals cache the running thread, its top frame, the frame's registers, pc, proto and
  // constants. They go stale whenever the stack or the frame vector can move.
  Thread* th;
  Frame* fr;
  Value* R;
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
  // Every instruction reads and advances pc: keep it out of the spill slots.
  register const Ins* pc asm("rbx");
#else
  const Ins* pc;
#endif
  const Value* K;
  Proto* proto;
  // exc is the value being thrown; ret is the value being returned.
  Value exc;
  Value ret;

// Reads all of the loop's state from cx.cur, including which dispatch table applies.
#define RELOAD()                                  \
  do {                                            \
    th = cx.cur;                                  \
    fr = &th->frames.back();                      \
    R = th->stack.data() + fr->base;              \
    pc = fr->pc;                                  \
    proto = fr->fn->proto;                        \
    K = proto->k;                                 \
    disp = cx.hooks_live ? hook_labels : labels;  \
  } while (0)
// pc is written back before anything that may read it: an error, a hook, a backtrace or a
// collection.
#define SAVE() (fr->pc = pc)
// After a nested call into scripts the frame vector and the stack may have
// moved: re-read the frame and register pointers (pc stays).
#define REFRESH()                                 \
  do {                                            \
    th = cx.cur;                                  \
    fr = &th->frames.back();                      \
    R = th->stack.data() + fr->base;              \
  } while (0)
#define DISPATCH() goto *disp[pc->op]
#define NEXT() do { ++pc; DISPATCH(); } while (0)
// An absolute stack index, used for argument bases and destinations that must survive the stack
// moving.
#define ABS(r) (fr->base + (r))
// A safe point after an instruction that may have allocated: every value
// in use sits in a register. The collector may run destructors that call
// scripts, which may move the stack.
#define CHECK_GC()                                \
  do {                                            \
    if (cx.gc_due()) {                            \
      SAVE();                                     \
      cx.safe_point();                            \
      REFRESH();                                  \
    }                                             \
  } while (0)
// A native call's result is delivered: its allocations are paid for here,
// so that loops over natives (and natives calling back) collect as they go.
#define AFTER_CALL(res_)                                   \
  do {                                                     \
    Res r_ = (res_);                                       \
    if (r_ == kError) goto L_error;                        \
    if (r_ == kExit) goto L_exit;                          \
    RELOAD();                                              \
    if (r_ == kDone) {                                     \
      ++pc;                                                \
      CHECK_GC();                                          \
    }                                                      \
    DISPATCH();                                            \
  } while (0)
// The error is already pending in cx; L_error takes it and throws it.
#define RAISE() goto L_error
// A backward jump: a safe point, and where a step budget runs out.
#define LOOP_SAFE_POINT()                                                         \
  do {                                                                            \
    CHECK_GC();                                                                   \
    if (cx.step_budget >= 0 && --cx.step_budget < 0) {                            \
      SAVE();                                                                     \
      cx.raise(cx.make_exception(cx.cls.RuntimeError, "execution budget exhausted")); \
      goto L_error;                                                               \
    }                                                                             \
  } while (0)
// A collection due when a frame is entered runs first; the frame is then
// read back as any safe point leaves it.
#define ENTRY_SAFE_POINT()                        \
  do {                                            \
    if (cx.gc_due()) {                            \
      cx.safe_point();                            \
      RELOAD();                                   \
      DISPATCH();                                 \
    }                                             \
  } while (0)
// A script frame was just pushed on this thread: run it. Only a safe point
// may change more than the frame.
#define ENTER()                                   \
  do {                                            \
    ENTRY_SAFE_POINT();                           \
    fr = &th->frames.back();                      \
    R = th->stack.data() + fr->base;              \
    pc = fr->pc;                                  \
    proto = fr->fn->proto;                        \
    K = proto->k;                                 \
    DISPATCH();                                   \
  } while (0)
// push_plain just made frame nf_ for closure cl_: what the loop needs of
// it is at hand, without reading the frame back.
#define ENTER_PLAIN(nf_, cl_)                     \
  do {                                            \
    ENTRY_SAFE_POINT();                           \
    fr = (nf_);                                   \
    proto = (cl_)->proto;                         \
    R = th->stack.data() + fr->base;              \
    pc = proto->code.data();                      \
    K = proto->k;                                 \
    DISPATCH();                                   \
  } while (0)

  // An error already pending at entry, such as one left by an out-of-memory restart or a halt, is
  // thrown at once.
  RELOAD();
  if (cx.has_error()) goto L_error;
  DISPATCH();

L_hook: {
  // Hooks were turned off meanwhile: go back to the plain table and run the instruction.
  if (!cx.hooks_live) {
    disp = labels;
    goto *labels[pc->op];
  }
  SAVE();
  // A frame first seen under hooks reports a call only when it stands at its first instruction.
  if (fr->hook_line == kHookUnseen) {
    fr->hook_line = -1;
    // Frames already running when the hooks came on are not new calls.
    if (pc == proto->code.data()) {
      if (!fire_hook(kHookCall, 1, Value::undefined())) RAISE();
      REFRESH();
    }
  }
  size_t idx = (size_t)(pc - proto->code.data());
  int32_t line = idx < proto->lines.size() ? proto->lines[idx] : 0;
  // The line hook fires when the line changes, and only for lines above 0.
  if (line > 0 && line != fr->hook_line) {
    fr->hook_line = line;
    if (!fire_hook(kHookLine, 0, Value::undefined())) RAISE();
    REFRESH();
  }
  // The return hook fires before RET or RETUNDEF runs.
  if (pc->op == OP_RET || pc->op == OP_RETUNDEF) {
    if (!fire_hook(kHookReturn, 2, Value::undefined())) RAISE();
    REFRESH();
  }
  if (!cx.hooks_live) disp = labels;
  // Jumps through labels, not disp, which would come back to L_hook.
  goto *labels[pc->op];
}

// EXT carries operands for the SEND or CALL before it, which step over it. The others do nothing
// here.
L_NOP:
L_EXT:
L_JMPNN:
L_INHERIT:
L_LINE:
  NEXT();
L_MOVE:
  R[pc->a] = R[pc->b];
  NEXT();
L_LOADK:
  R[pc->a] = K[pc->d];
  NEXT();
L_LOADI:
  R[pc->a] = Value::integer(pc->d);
  NEXT();
L_LOADNULL:
  R[pc->a] = Value::null();
  NEXT();
L_LOADUNDEF:
  R[pc->a] = Value::undefined();
  NEXT();
L_LOADBOOL:
  R[pc->a] = Value::boolean(pc->b != 0);
  NEXT();
L_LOADTHIS:
  R[pc->a] = fr->self;
  NEXT();
L_LOADCALLEE:
  R[pc->a] = Value::object(fr->fn);
  NEXT();
L_GETENV: {
  Env* e = fr->env;
  // b counts parent hops up the Env chain; c is the slot in the Env reached.
  for (int i = pc->b; i > 0; --i) e = e->parent;
  R[pc->a] = e->slots[pc->c];
  NEXT();
}
L_SETENV: {
  Env* e = fr->env;
  for (int i = pc->b; i > 0; --i) e = e->parent;
  e->slots[pc->c] = R[pc->a];
  // Each store of a value into a heap object is reported to the collector with cx.barrier.
  cx.barrier(e, R[pc->a]);
  NEXT();
}
L_GETIVAR:
L_SETIVAR: {
  Value self = fr->self;
  // The cache keeps, per receiver class, where the ivars of the function's home class start in the
  // instance. The instruction's b is the ivar's index inside that part: start 3 with b = 1 reads
  // slot 4.
  Cache& ch = proto->caches[pc->e];
  ClassObj* c = cx.class_of(self);
  uint32_t n = 0;
  Value* slots = cx.ivar_slots(self, &n);
  uint32_t off;
  if (ch.class_id == c->id && slots) {
    off = ch.offset;
  } else {
    ClassObj* home = fr->fn->home;
    off = (slots && home) ? cx.ivar_offset(c, home) : UINT32_MAX;
    // No ivar slots, no home class, or a home the receiver doesn't have: InstanceVariableError.
    if (off == UINT32_MAX) {
      SAVE();
      cx.raise(cx.make_exception(cx.cls.InstanceVariableError, "instance variable not available"));
      RAISE();
    }
    ch.class_id = c->id;
    ch.offset = off;
  }
  off += pc->b;
  // The slot is checked against the instance's count even on a cache hit.
  if (off >= n) {
    SAVE();
    cx.raise(cx.make_exception(cx.cls.InstanceVariableError, "instance variable not available"));
    RAISE();
  }
  if (pc->op == OP_GETIVAR) {
    R[pc->a] = slots[off];
  } else {
    slots[off] = R[pc->a];
    cx.barrier(self.o(), R[pc->a]);
  }
  NEXT();
}
// A proto runs only in the Code that holds it, and a Code's member
// records live as long as it does: a filled cache stays right.
L_GETTOP: {
  // A filled cache is trusted without a class check.
  Member* m = proto->caches[pc->e].member;
  if (m) {
    R[pc->a] = m->value;
    NEXT();
  }
  goto L_top_any;
}
L_SETTOP: {
  Member* m = proto->caches[pc->e].member;
  if (m) {
    Value v = R[pc->a];
    m->value = v;
    cx.barrier(fr->fn->code, v);
    NEXT();
  }
  goto L_top_any;
}
L_top_any: {
  Cache& ch = proto->caches[pc->e];
  ClassObj* code = fr->fn->code;
  Member* m = ch.member;
  // The cache is filled from the code object's own members.
  if (!m || ch.class_id != code->id) {
    String* name = as<String>(K[pc->d]);
    m = cx.find_own(code, name);
    if (!m) {
      // An assignment marked with c == 1 defines a top-level name that does not exist yet; any
      // other miss is an error.
      if (pc->op == OP_SETTOP && pc->c == 1) {
        cx.def(code, name, R[pc->a]);
        m = cx.find_own(code, name);
      } else {
        SAVE();
        cx.raise(cx.cls.UnsupportedError, "XRE1015", {{"object", std::string(name->view())}});
        RAISE();
      }
    }
    ch.member = m;
    ch.class_id = code->id;
  }
  if (pc->op == OP_GETTOP) {
    R[pc->a] = m->value;
  } else {
    m->value = R[pc->a];
    cx.barrier(code, R[pc->a]);
  }
  NEXT();
}
L_GETNAME: {
  Cache& ch = proto->caches[pc->e];
  ClassObj* code = fr->fn->code;
  // Unlike GETTOP, this cache also checks the epoch: the member may be inherited or come from lib.
  if (ch.member && ch.epoch == cx.epoch && ch.class_id == code->id) {
    R[pc->a] = ch.member->value;
    NEXT();
  }
  String* name = as<String>(K[pc->d]);
  Member* m = cx.find_member(code, name);
  // A name the code does not have is looked up in lib.
  if (!m) m = cx.find_member(cx.lib, name);
  if (!m) {
    SAVE();
    // When a close name exists the error suggests it (XRE1021).
    if (String* pick = cx.near_name(code, name->view(), true))
      cx.raise(cx.cls.UnsupportedError, "XRE1021", {{"object", std::string(name->view())}, {"pick", std::string(pick->view())}});
    else
      cx.raise(cx.cls.UnsupportedError, "XRE1015", {{"object", std::string(name->view())}});
    RAISE();
  }
  ch.member = m;
  ch.epoch = cx.epoch;
  ch.class_id = code->id;
  R[pc->a] = m->value;
  NEXT();
}
L_SETNAME: {
  String* name = as<String>(K[pc->d]);
  ClassObj* code = fr->fn->code;
  // Always a fresh member store: SETNAME has no cache.
  cx.set_member(code, name, R[pc->a]);
  NEXT();
}
L_DEFMEMBER: {
  Value target = R[pc->a];
  SAVE();
  if (!is_kind(target, Kind::Class)) {
    cx.raise(cx.cls.UnsupportedError, "XRE1015", {{"object", cx.object_name(target)}});
    RAISE();
  }
  Value key = pc->c == kNoReg ? Value::undefined() : R[pc->c];
  // A negative d names a register holding a computed name: d = -1 means R[0]. Its to_s may run
  // scripts, so registers are read again.
  String* name = pc->d >= 0 ? as<String>(K[pc->d]) : cx.intern(as<String>(cx.to_s_value(R[-pc->d - 1])));
  REFRESH();
  if (cx.has_error()) RAISE();
  ClassObj* home = static_cast<ClassObj*>(target.o());
  // Inside a class body, a keyed member defined again replaces the existing one and takes the new
  // visibility (the low 2 bits of e) instead of being defined twice.
  Member* again = (pc->e & kDefInBody) && !key.is_undefined() ? cx.find_own(home, cx.intern(name), key) : nullptr;
  if (again) {
    cx.set_member(home, again->name, R[pc->b], key);
    again->vis = (Vis)(pc->e & 3);
  } else if (!cx.def(home, name, R[pc->b], key, (Vis)(pc->e & 3))) {
    RAISE();
  }
  NEXT();
}
L_GETMEMBER: {
  // Without a register, the target is the function's home class.
  Value target = pc->b != kNoReg ? R[pc->b] : fr->fn->home ? Value::object(fr->fn->home) : Value::undefined();
  SAVE();
  String* name;
  // Bit 2 of e: the name is computed from register d. Bit 1: the access is optional, and a missing
  // target or member gives undefined.
  if (pc->e & 2) {
    Value nv = cx.to_s_value(R[pc->d]);
    REFRESH();
    // The target is read again, since to_s may have moved the stack.
    target = pc->b != kNoReg ? R[pc->b] : target;
    if (cx.has_error()) RAISE();
    name = cx.intern(as<String>(nv));
  } else {
    name = as<String>(K[pc->d]);
  }
  Value key = pc->c == kNoReg ? Value::undefined() : R[pc->c];
  if (!is_kind(target, Kind::Class)) {
    if (pc->e & 1) { R[pc->a] = Value::undefined(); NEXT(); }
    cx.raise(cx.cls.UnsupportedError, "XRE1015", {{"object", cx.object_name(target) + "::" + std::string(name->view())}});
    RAISE();
  }
  ClassObj* c = static_cast<ClassObj*>(target.o());
  Member* m = cx.find_member(c, name, key);
  // This is the one case where a missing member triggers a load before the lookup is tried again.
  if (!m && c == cx.lib && key.is_undefined()) {
    // An explicit lib::name that lib lacks: try the load path.
    Value v = cx.autoload(name);
    REFRESH();
    if (cx.has_error()) RAISE();
    m = cx.find_own(cx.lib, name);
    (void)v;
  }
  if (!m) {
    if (pc->e & 1) { R[pc->a] = Value::undefined(); NEXT(); }
    missing(c, name, key);
    RAISE();
  }
  // A member named plainly inside its own class body is not checked.
  if (m->vis != Vis::Public && pc->b != kNoReg && !check_vis(m, c, fr->self, name)) RAISE();
  R[pc->a] = m->value;
  NEXT();
}
L_SEND: {
  // The common send: plain arguments and a cache hit on a script method.
  if (pc[1].op != OP_EXT) {
    // The fast path needs no EXT after the send, and a cache hit by class id and epoch on a script
    // function.
    uint32_t a = pc->a;
    Value recv = R[a];
    ClassObj* c = cx.class_of(recv);
    Cache& ch = proto->caches[pc->e];
    if (ch.class_id == c->id && ch.epoch == cx.epoch) {
      Member* m = ch.member;
      Value f = m->value;
      if (f.is_obj() && f.o()->kind == Kind::Closure) {
        Closure* cl = static_cast<Closure*>(f.o());
        uint32_t n = pc->b;
        if (recv.is_obj() && recv.o()->kind == Kind::Instance) {
          Instance* in = as<Instance>(recv);
          // A generated getter called with no arguments reads the ivar straight from the instance.
          if (cl->proto->getter_ivar >= 0) {
            if (n == 0) {
              uint32_t off = accessor_offset(ch, in, cl, m);
              if (off != UINT32_MAX && off + cl->proto->getter_ivar < in->n) {
                R[a] = in->ivars[off + cl->proto->getter_ivar];
                NEXT();
              }
            }
          } else if (n == 1 && !cx.hooks_live && setter_ivar(cl->proto) >= 0) {
            // A store-only setter called with one argument stores it, and the send's value is
            // undefined. Hooks must be off, since they would see no frame.
            uint32_t off = accessor_offset(ch, in, cl, m);
            if (off != UINT32_MAX && off + cl->proto->setter_ivar < in->n) {
              Value v = R[a + 1];
              in->ivars[off + cl->proto->setter_ivar] = v;
              cx.barrier(in, v);
              R[a] = Value::undefined();
              NEXT();
            }
          }
        }
        SAVE();
        // If push_plain declines, control falls through to the general send, which finds the same
        // member by the cache.
        if (Frame* nf = push_plain(th, cl, recv, ABS(a + 1), n, ABS(a))) ENTER_PLAIN(nf, cl);
      } else if (f.o() == cx.int_times && pc->b == 0 && recv.is_int()) {
        // `n.times{ ... }`: the send, the move to the loop's register and
        // the loop's start. The loop counts in its registers, as over an Int
        // but upwards; the fiber it would have read is never seen by the
        // script, so none is made.
        const Ins* mv = pc + 1;
        const Ins* first = pc + 2;
        // The shape needed is MOVE of the result, then EACHFIRST on the moved register, with hooks
        // off. pc += 3 then lands past the EACHFIRST.
        if (mv->op == OP_MOVE && mv->b == a && first->op == OP_EACHFIRST && first->a == mv->a &&
            disp == labels) {
          uint32_t it = first->a, nv = first->b;
          R[a] = recv;
          R[it] = recv;
          // The first value is 0 and the state ~1 stands for next value 1. For 3.times, EACHNEXT
          // then gives 1 and 2, and at state ~3 the loop ends.
          if (recv.i() > 0) {
            R[it + 1] = Value::integer(0);
            for (uint32_t k = 2; k <= nv; ++k) R[it + k] = Value::undefined();
            R[it + nv + 1] = Value::integer(~1);
          } else {
            // A count of 0 or less sets the iterator to null, so the loop runs no step.
            R[it] = Value::null();
          }
          pc += 3;
          DISPATCH();
        }
        // Otherwise the result is a counter fiber from 0 up to the count, stepping by 1.
        R[a] = Value::object(cx.new_counter(0, recv.i(), 1, false));
        ++pc;
        CHECK_GC();
        DISPATCH();
      }
    }
  }
  goto L_send_any;
}
L_GETFIELD: {
  // `obj.x` through a generated accessor: the ivar straight from the cache.
  Value recv = R[pc->b];
  if (recv.is_obj() && recv.o()->kind == Kind::Instance) {
    Instance* in = static_cast<Instance*>(recv.o());
    const Cache& ch = proto->caches[pc->e];
    // ch.slot is filled by the general send after an accessor hit on this cache.
    if (ch.class_id == in->cls->id && ch.epoch == cx.epoch && ch.slot < in->n) {
      R[pc->a] = in->ivars[ch.slot];
      NEXT();
    }
  }
  // The receiver moves to R[a], where the general send expects it; the result lands there too.
  R[pc->a] = recv;
  goto L_send_any;
}
L_SETFIELD: {
  Value recv = R[pc->b];
  // With hooks live, the cached store is skipped, so the setter runs as a call.
  if (recv.is_obj() && recv.o()->kind == Kind::Instance && !cx.hooks_live) {
    Instance* in = static_cast<Instance*>(recv.o());
    const Cache& ch = proto->caches[pc->e];
    if (ch.class_id == in->cls->id && ch.epoch == cx.epoch && ch.slot < in->n) {
      Value v = R[pc->c];
      in->ivars[ch.slot] = v;
      cx.barrier(in, v);
      NEXT();
    }
  }
  // The value goes to R[a + 1] as the one argument and the receiver to R[a].
  R[pc->a + 1] = R[pc->c];
  R[pc->a] = recv;
  goto L_send_any;
}
// A block whose variables closures capture gets an Env per entry, so a
// closure made in one loop iteration keeps that iteration's variables.
L_NEWENV: {
  SAVE();
  // The new Env's parent is an Env in register b, or else the frame's own Env.
  Env* parent = pc->b == kNoReg ? fr->env : static_cast<Env*>(R[pc->b].o());
  R[pc->a] = Value::object(cx.new_env(parent, pc->c));
  NEXT();
}
L_GETRENV:
  R[pc->a] = static_cast<Env*>(R[pc->b].o())->slots[pc->c];
  NEXT();
L_SETRENV: {
  Env* e = static_cast<Env*>(R[pc->b].o());
  e->slots[pc->c] = R[pc->a];
  cx.barrier(e, R[pc->a]);
  NEXT();
}
L_send_any: {
  const Ins* ins = pc;
  uint32_t a = ins->a;
  // SEND carries its count in b, SETFIELD sends one argument and GETFIELD none.
  uint32_t n = ins->op == OP_SEND ? ins->b : ins->op == OP_SETFIELD ? 1 : 0;
  Value recv = R[a];
  String* name = nullptr;
  Value key = Value::undefined();
  uint32_t nnamed = 0;
  const Value* names = nullptr;
  uint32_t flags = 0;
  // The EXT fields are: a, the count of named values; d, a constant Values of their names; b, a
  // key register; c, flags. The flags are 1 optional, 2 computed name (register e) and 4 spread.
  const Ins* ext = ins->op == OP_SEND && pc[1].op == OP_EXT ? pc + 1 : nullptr;
  if (ext) {
    nnamed = ext->a;
    if (nnamed) names = as<Values>(K[ext->d])->items;
    if (ext->b != kNoReg) key = R[ext->b];
    flags = ext->c;
  }
  if (flags & 4) {
    SAVE();
    if (!expand_spread(th, ABS(a + 1), &n, &names, &nnamed, spread_names_)) RAISE();
    REFRESH();
  }
  ClassObj* c = cx.class_of(recv);
  Member* m;
  Cache& ch = proto->caches[ins->e];
  SAVE();
  // The cache serves only plain sends: a constant name and no key.
  if (!(flags & 2) && key.is_undefined() && ch.class_id == c->id && ch.epoch == cx.epoch) {
    m = ch.member;
  } else {
    if (flags & 2) {
      Value nv = cx.to_s_value(R[ext->e]);
      REFRESH();
      recv = R[a];
      if (cx.has_error()) RAISE();
      name = cx.intern(as<String>(nv));
    } else {
      name = as<String>(K[ins->d]);
    }
    m = lookup(c, name, key, n, n ? R[a + 1] : Value::undefined());
    if (!m) {
      // An optional send to a missing member gives undefined and steps past the EXT too.
      if (flags & 1) {
        R[a] = Value::undefined();
        pc += ext ? 2 : 1;
        DISPATCH();
      }
      missing(c, name, key);
      RAISE();
    }
    if (m->vis != Vis::Public && !check_vis(m, c, fr->self, name)) RAISE();
    // Only public members are cached, so a cache hit never needs the visibility check. Refilling
    // resets the cached offset and slot.
    if (!(flags & 2) && key.is_undefined() && m->vis == Vis::Public) {
      ch.class_id = c->id;
      ch.epoch = cx.epoch;
      ch.member = m;
      ch.offset = UINT32_MAX;
      ch.slot = UINT32_MAX;
    }
  }
  Value f = m->value;
  // pc moves onto the EXT, so the return (saved pc + 1) resumes after it.
  if (ext) pc = ext;
  fr->pc = pc;
  if (f.is_obj() && f.o()->kind == Kind::Closure) {
    Closure* cl = static_cast<Closure*>(f.o());
    if (cl->proto->getter_ivar >= 0 && n == 0 && nnamed == 0 && is_kind(recv, Kind::Instance)) {
      // Generated accessor: read the ivar without a frame.
      Instance* in = as<Instance>(recv);
      uint32_t off = accessor_offset(ch, in, cl, m);
      if (off != UINT32_MAX && off + cl->proto->getter_ivar < in->n) {
        R[a] = in->ivars[off + cl->proto->getter_ivar];
        // The slot is kept for GETFIELD and SETFIELD only while the cache still holds this member.
        if (ch.member == m && ch.class_id == in->cls->id && ch.epoch == cx.epoch) ch.slot = off + cl->proto->getter_ivar;
        ++pc;
        DISPATCH();
      }
    } else if (n == 1 && nnamed == 0 && is_kind(recv, Kind::Instance) && !cx.hooks_live &&
               setter_ivar(cl->proto) >= 0) {
      // A setter: store the ivar without a frame.
      Instance* in = as<Instance>(recv);
      uint32_t off = accessor_offset(ch, in, cl, m);
      if (off != UINT32_MAX && off + cl->proto->setter_ivar < in->n) {
        Value v = R[a + 1];
        in->ivars[off + cl->proto->setter_ivar] = v;
        cx.barrier(in, v);
        R[a] = Value::undefined();
        if (ch.member == m && ch.class_id == in->cls->id && ch.epoch == cx.epoch) ch.slot = off + cl->proto->setter_ivar;
        ++pc;
        DISPATCH();
      }
    }
    // push_plain handles only calls without named values.
    if (!nnamed)
      if (Frame* nf = push_plain(th, cl, recv, ABS(a + 1), n, ABS(a))) ENTER_PLAIN(nf, cl);
    if (!push_closure(th, cl, recv, ABS(a + 1), n, names, nnamed, ABS(a), kRetNormal)) RAISE();
    ENTER();
  }
  // Everything that is not a script function goes through invoke.
  AFTER_CALL(invoke(th, f, recv, ABS(a + 1), n, names, nnamed, ABS(a), kRetNormal));
}
L_CALL: {
  uint32_t a = pc->a;
  uint32_t n = pc->b;
  uint32_t nnamed = 0;
  const Value* names = nullptr;
  bool spread = false;
  // The EXT is stepped over before SAVE, so the return resumes past it.
  if (pc[1].op == OP_EXT) {
    nnamed = pc[1].a;
    if (nnamed) names = as<Values>(K[pc[1].d])->items;
    spread = pc[1].c & 4;
    ++pc;
  }
  SAVE();
  if (spread) {
    if (!expand_spread(th, ABS(a + 1), &n, &names, &nnamed, spread_names_)) RAISE();
    REFRESH();
  }
  Value f = R[a];
  if (f.is_obj() && f.o()->kind == Kind::Closure) {
    Closure* cl = static_cast<Closure*>(f.o());
    // The caller's self is passed on; only a method takes it, since other closures keep their own.
    if (!nnamed)
      if (Frame* nf = push_plain(th, cl, fr->self, ABS(a + 1), n, ABS(a))) ENTER_PLAIN(nf, cl);
    if (!push_closure(th, cl, fr->self, ABS(a + 1), n, names, nnamed, ABS(a), kRetNormal)) RAISE();
    ENTER();
  }
  AFTER_CALL(invoke(th, f, fr->self, ABS(a + 1), n, names, nnamed, ABS(a), kRetNormal));
}
L_RET:
  ret = R[pc->a];
  goto L_return;
L_RETUNDEF:
  // RETUNDEF with b set returns self.
  ret = pc->b ? fr->self : Value::undefined();
L_return: {
  // Handlers of the returning frame are dropped.
  uint32_t depth = (uint32_t)th->frames.size();
  while (!th->handlers.empty() && th->handlers.back().frame >= depth) th->handlers.pop_back();
  uint32_t dst = fr->dst;
  uint8_t mode = fr->ret_mode;
  // kRetSelf returns the instance an initialize ran on, whatever it returned.
  if (mode == kRetSelf) ret = fr->self;
  th->frames.pop_back();
  // The thread's last frame: a fiber ends and hands its value to its resumer; any other thread has
  // reached the kRetExit frame.
  if (th->frames.empty()) {
    if (th->fiber) {
      if (fiber_leave(th, ret, true)) goto L_exit;
      RELOAD();
      if (cx.has_error()) goto L_error;
      // Back on the resumer, pc steps past the call that resumed the fiber.
      ++pc;
      DISPATCH();
    }
    deliver(th, dst, ret, mode);
    goto L_exit;
  }
  // Normal returns write straight into the caller's register; other modes go through deliver.
  if (mode == kRetNormal || mode == kRetSelf) th->stack[dst] = ret;
  else if (deliver(th, dst, ret, mode)) goto L_exit;
  // Back in the caller on the same thread: its frame sits just below.
  --fr;
  R = th->stack.data() + fr->base;
  pc = fr->pc + 1;
  proto = fr->fn->proto;
  K = proto->k;
  disp = cx.hooks_live ? hook_labels : labels;
  DISPATCH();
}
// d is relative to the jump itself. Jumping backwards passes a safe point.
L_JMP:
  if (pc->d < 0) LOOP_SAFE_POINT();
  pc += pc->d;
  DISPATCH();
L_JMPT:
  if (R[pc->a].truthy()) {
    if (pc->d < 0) LOOP_SAFE_POINT();  // a block-each loop's backward jump
    pc += pc->d;
  } else {
    ++pc;
  }
  DISPATCH();
L_JMPF:
  if (!R[pc->a].truthy()) pc += pc->d;
  else ++pc;
  DISPATCH();
// Each operator has its own Int path so that dispatch goes straight to it;
// everything else shares the generic path.
#define ARITH_INT(OPN, COND, EXPR)                          \
  L_##OPN: {                                                \
    Value a = R[pc->b], b = R[pc->c];                       \
    if (a.is_int() && b.is_int()) {                         \
      int32_t x = a.i(), y = b.i();                         \
      (void)y;                                              \
      if (COND) {                                           \
        R[pc->a] = Value::integer(EXPR);                    \
        NEXT();                                             \
      }                                                     \
    }                                                       \
    goto L_arith_slow;                                      \
  }
// Int + and - on the tagged words themselves: the high halves wrap as
// 32-bit Ints do and the tags add up to one tag.
#define ARITH_WORD(OPN, EXPR)                               \
  L_##OPN: {                                                \
    Value a = R[pc->b], b = R[pc->c];                       \
    if (a.is_int() && b.is_int()) {                         \
      R[pc->a] = Value::from_bits(EXPR);                    \
      NEXT();                                               \
    }                                                       \
    goto L_arith_slow;                                      \
  }
// The Int sits in the high 32 bits with the tag below. Adding two words adds the tag twice, so one
// kTagInt is taken off, and a carry out of the word is the 32-bit wrap.
ARITH_WORD(ADD, a.bits + b.bits - kTagInt)
ARITH_WORD(SUB, a.bits - b.bits + kTagInt)
#undef ARITH_WORD
ARITH_INT(MUL, true, (int32_t)((uint32_t)x * (uint32_t)y))
ARITH_INT(DIV, y != 0 && y != -1, x / y)
ARITH_INT(MOD, y != 0 && y != -1, x % y)
ARITH_INT(AND, true, x & y)
ARITH_INT(OR, true, x | y)
ARITH_INT(XOR, true, x ^ y)
ARITH_INT(SHL, true, (int32_t)((uint32_t)x << (y & 31)))
ARITH_INT(SHR, true, x >> (y & 31))
ARITH_INT(USHR, true, (int32_t)((uint32_t)x >> (y & 31)))
#undef ARITH_INT
L_arith_slow: {
  Value a = R[pc->b], b = R[pc->c];
  Value out;
  SAVE();
  // Numbers are handled directly. Anything else sends the operator, so String * 2 asks String for
  // op_mul.
  if (num_arith(cx, pc->op, a, b, &out)) {
    if (cx.has_error()) RAISE();
    R[pc->a] = out;
    NEXT();
  }
  AFTER_CALL(op_send(th, fr, op_name(cx, pc->op), a, &b, 1, ABS(pc->a), kRetNormal));
}
L_ADDI: {
  Value a = R[pc->b];
  if (a.is_int()) {
    // d is added into the Int's high half: with R[b] = 5 and d = 3 the result is 8, wrapping at 32
    // bits.
    R[pc->a] = Value::from_bits(a.bits + ((uint64_t)(uint32_t)pc->d << 32));
    NEXT();
  }
  if (a.is_float()) {
    R[pc->a] = Value::real(a.f() + (float)pc->d);
    NEXT();
  }
  Value b = Value::integer(pc->d);
  SAVE();
  AFTER_CALL(op_send(th, fr, cx.names.op_add, a, &b, 1, ABS(pc->a), kRetNormal));
}
L_MULI: {
  Value a = R[pc->b];
  if (a.is_int()) {
    R[pc->a] = Value::integer((int32_t)((uint32_t)a.i() * (uint32_t)pc->d));
    NEXT();
  }
  goto L_arithi_slow;
}
L_DIVI: {
  // The compiler and the loader never let a zero or -1 divisor through.
  Value a = R[pc->b];
  if (a.is_int()) {
    R[pc->a] = Value::integer(div_const(*pc, a.i()));
    NEXT();
  }
  goto L_arithi_slow;
}
L_MODI: {
  Value a = R[pc->b];
  if (a.is_int()) {
    R[pc->a] = Value::integer(mod_const(*pc, a.i()));
    NEXT();
  }
  goto L_arithi_slow;
}
L_arithi_slow: {
  Value a = R[pc->b];
  Value b = Value::integer(pc->d);
  Value out;
  SAVE();
  // The immediate forms map back to their binary ops, with d as an Int operand.
  int op = pc->op == OP_MULI ? OP_MUL : pc->op == OP_DIVI ? OP_DIV : OP_MOD;
  if (num_arith(cx, op, a, b, &out)) {
    if (cx.has_error()) RAISE();
    R[pc->a] = out;
    NEXT();
  }
  AFTER_CALL(op_send(th, fr, op_name(cx, op), a, &b, 1, ABS(pc->a), kRetNormal));
}
L_CAT: {
  Value a = R[pc->b], b = R[pc->c];
  SAVE();
  // Two strings are joined directly; the new string may make a collection due.
  if (is_kind(a, Kind::String) && is_kind(b, Kind::String)) {
    Value v = concat(cx, as<String>(a), as<String>(b));
    if (cx.has_error()) RAISE();
    R[pc->a] = v;
    ++pc;
    CHECK_GC();
    DISPATCH();
  }
  AFTER_CALL(op_send(th, fr, cx.names.op_cat, a, &b, 1, ABS(pc->a), kRetNormal));
}
L_EQ:
L_NE: {
  Value a = R[pc->b], b = R[pc->c];
  bool neg = pc->op == OP_NE;
  // Ints compare as Ints, and mixed numbers as Floats, so 1 == 1.0 holds.
  if (a.is_int() && b.is_int()) { R[pc->a] = Value::boolean((a.i() == b.i()) != neg); NEXT(); }
  if (a.is_number() && b.is_number()) { R[pc->a] = Value::boolean((a.num() == b.num()) != neg); NEXT(); }
  // The same value is always equal, before any message.
  if (a == b) { R[pc->a] = Value::boolean(!neg); NEXT(); }
  if (is_kind(a, Kind::String) && is_kind(b, Kind::String)) {
    R[pc->a] = Value::boolean((as<String>(a)->view() == as<String>(b)->view()) != neg);
    NEXT();
  }
  // A non-object, or a number, against anything but an object is unequal without a send: null == 0
  // is false. A number against an object asks the number's class for op_eq.
  if (!a.is_obj() || a.is_number()) {
    if (!(a.is_number() && b.is_obj())) { R[pc->a] = Value::boolean(neg); NEXT(); }
  }
  SAVE();
  AFTER_CALL(op_send(th, fr, cx.names.op_eq, a, &b, 1, ABS(pc->a), neg ? kRetNotTruth : kRetTruth));
}
#define COMPARE_INT(OPN, CMP)                  \
  L_##OPN: {                                   \
    Value a = R[pc->b], b = R[pc->c];          \
    if (a.is_int() && b.is_int()) {            \
      R[pc->a] = Value::boolean(a.i() CMP b.i()); \
      NEXT();                                  \
    }                                          \
    goto L_compare_slow;                       \
  }
COMPARE_INT(LT, <)
COMPARE_INT(LE, <=)
COMPARE_INT(GT, >)
COMPARE_INT(GE, >=)
#undef COMPARE_INT
L_compare_slow: {
  Value a = R[pc->b], b = R[pc->c];
  int op = pc->op;
  // Mixed numbers compare as Floats; strings compare by string_less.
  if (a.is_number() && b.is_number()) {
    float x = a.num(), y = b.num();
    bool r = op == OP_LT ? x < y : op == OP_LE ? x <= y : op == OP_GT ? x > y : x >= y;
    R[pc->a] = Value::boolean(r);
    NEXT();
  }
  if (is_kind(a, Kind::String) && is_kind(b, Kind::String)) {
    String *x = as<String>(a), *y = as<String>(b);
    bool r = op == OP_LT ? string_less(x, y) : op == OP_LE ? !string_less(y, x)
             : op == OP_GT ? string_less(y, x) : !string_less(x, y);
    R[pc->a] = Value::boolean(r);
    NEXT();
  }
  SAVE();
  // a > b is b.op_lt(a); a <= b is !(b < a); a >= b is !(a < b).
  Value recv = (op == OP_GT || op == OP_LE) ? b : a;
  Value arg = (op == OP_GT || op == OP_LE) ? a : b;
  uint8_t mode = (op == OP_LE || op == OP_GE) ? kRetNotTruth : kRetTruth;
  AFTER_CALL(op_send(th, fr, cx.names.op_lt, recv, &arg, 1, ABS(pc->a), mode));
}
L_JLT: {
  Value a = R[pc->a], b = R[pc->b];
  if (a.is_int() && b.is_int()) {
    // On true, pc skips 3 instructions; on false, it jumps by d.
    if (a.i() < b.i()) pc += 3;
    else pc += pc->d;
    DISPATCH();
  }
  if (a.is_number() && b.is_number()) {
    if (a.num() < b.num()) pc += 3;
    else pc += pc->d;
    DISPATCH();
  }
  // Not numbers: the compiler never emits JLT without a fallback.
  ++pc;
  DISPATCH();
}
L_JLTI: {
  Value a = R[pc->a];
  // The limit is the immediate in e; true skips 4 instructions.
  int32_t y = (int32_t)pc->e;
  if (a.is_int()) {
    if (a.i() < y) pc += 4;
    else pc += pc->d;
    DISPATCH();
  }
  if (a.is_float()) {
    if (a.f() < (float)y) pc += 4;
    else pc += pc->d;
    DISPATCH();
  }
  ++pc;
  DISPATCH();
}
L_INCJLTI: {
  // A counted loop's step, test and backward jump in one: `++i` then
  // `i < limit` on Ints. Past the limit the JLTI that follows exits; other
  // values go the way INC and JLTI go.
  Value a = R[pc->b];
  if (a.is_int()) {
    // +1 is added in the word's high half, as in ADD.
    Value n = Value::from_bits(a.bits + ((uint64_t)1 << 32));
    R[pc->a] = n;
    // Below the limit, the loop jumps back through a safe point; otherwise it falls into the JLTI.
    if (n.i() < (int32_t)pc->e) {
      LOOP_SAFE_POINT();
      pc += pc->d;
      DISPATCH();
    }
    NEXT();
  }
  if (a.is_float()) {
    // A Float is stepped and falls through, and the JLTI after it does the test.
    R[pc->a] = Value::real(a.f() + 1.0f);
    NEXT();
  }
  SAVE();
  AFTER_CALL(op_send(th, fr, cx.names.op_inc, a, nullptr, 0, ABS(pc->a), kRetNormal));
}
L_SAME:
L_NSAME: {
  // Short strings (under 4 bytes) and one-character strings are stored by
  // value in the reference, so equal ones are identical.
  Value a = R[pc->b], b = R[pc->c];
  bool same = a == b;
  if (!same && is_kind(a, Kind::String) && is_kind(b, Kind::String)) {
    String *x = as<String>(a), *y = as<String>(b);
    // Only strings shorter than 4 bytes, or of one character, compare by content. Longer equal
    // strings held in different objects are not the same.
    if (x->len == y->len && (x->len < 4 || sjis::is_single_char(x->view())))
      same = x->view() == y->view();
  }
  R[pc->a] = Value::boolean(same == (pc->op == OP_SAME));
  NEXT();
}
L_IS:
L_NIS: {
  Value c = R[pc->c];
  // A right side that is not a class gives false for IS and true for NIS.
  bool r = is_kind(c, Kind::Class) && cx.is_a(R[pc->b], static_cast<ClassObj*>(c.o()));
  R[pc->a] = Value::boolean(r != (pc->op == OP_NIS));
  NEXT();
}
L_IN:
L_NIN: {
  Value a = R[pc->b], b = R[pc->c];
  if (a.is_int() && is_kind(b, Kind::Range) && b.o()->cls == cx.cls.IntRange) {
    Range* r = as<Range>(b);
    // rkind bit 2 leaves out the left end and bit 1 leaves out the right. For 1..3 with rkind 0,
    // lo = 1 and hi = 4, so 3 is in.
    int32_t lo = r->left.i() + ((r->rkind & 2) ? 1 : 0);
    int32_t hi = r->right.i() + ((r->rkind & 1) ? 0 : 1);
    R[pc->a] = Value::boolean((a.i() >= lo && a.i() < hi) != (pc->op == OP_NIN));
    NEXT();
  }
  SAVE();
  AFTER_CALL(op_send(th, fr, cx.names.op_in, a, &b, 1, ABS(pc->a), pc->op == OP_NIN ? kRetNotTruth : kRetTruth));
}
L_NOT:
  R[pc->a] = Value::boolean(!R[pc->b].truthy());
  NEXT();
L_NEG:
L_POS:
L_COM: {
  Value a = R[pc->b];
  if (pc->op == OP_NEG) {
    // Negation wraps: -(-2147483648) stays -2147483648.
    if (a.is_int()) { R[pc->a] = Value::integer((int32_t)(0u - (uint32_t)a.i())); NEXT(); }
    if (a.is_float()) { R[pc->a] = Value::real(-a.f()); NEXT(); }
  } else if (pc->op == OP_POS) {
    // Unary plus keeps any number unchanged. COM is a bitwise not on Ints only.
    if (a.is_number()) { R[pc->a] = a; NEXT(); }
  } else if (a.is_int()) {
    R[pc->a] = Value::integer(~a.i());
    NEXT();
  }
  SAVE();
  String* nm = pc->op == OP_NEG ? cx.names.op_neg : pc->op == OP_POS ? cx.names.op_pos : cx.names.op_com;
  AFTER_CALL(op_send(th, fr, nm, a, nullptr, 0, ABS(pc->a), kRetNormal));
}
L_INC:
L_DEC: {
  Value a = R[pc->b];
  int32_t d = pc->op == OP_INC ? 1 : -1;
  // Steps wrap at 32 bits, as ADD does.
  if (a.is_int()) { R[pc->a] = Value::integer((int32_t)((uint32_t)a.i() + (uint32_t)d)); NEXT(); }
  if (a.is_float()) { R[pc->a] = Value::real(a.f() + (float)d); NEXT(); }
  SAVE();
  AFTER_CALL(op_send(th, fr, pc->op == OP_INC ? cx.names.op_inc : cx.names.op_dec, a, nullptr, 0, ABS(pc->a), kRetNormal));
}
L_OPASSIGN: {
  Value a = R[pc->b], b = R[pc->c];
  // `+=` and `-=` on Ints (e: AssignOp order, add first).
  if (pc->e <= 1 && a.is_int() && b.is_int()) {
    Value v = Value::from_bits(pc->e == 0 ? a.bits + b.bits - kTagInt : a.bits - b.bits + kTagInt);
    R[pc->a] = v;
    // `x += e` on a top-level variable: its store follows, done here (an
    // Int needs no barrier).
    const Ins* st = pc + 1;
    // With hooks off, a following SETTOP of the same register to a cached top-level name is done
    // here, and both instructions are passed.
    if (st->op == OP_SETTOP && st->a == pc->a && disp == labels) {
      if (Member* m = proto->caches[st->e].member) {
        m->value = v;
        pc += 2;
        DISPATCH();
      }
    }
    NEXT();
  }
  int op = assign_arith(pc->e);
  Value out;
  SAVE();
  // Concatenation never goes to num_arith.
  if (op != OP_CAT && num_arith(cx, op, a, b, &out)) {
    if (cx.has_error()) RAISE();
    R[pc->a] = out;
    NEXT();
  }
  if (op == OP_CAT && is_kind(a, Kind::String) && is_kind(b, Kind::String)) {
    Value v = concat(cx, as<String>(a), as<String>(b));
    if (cx.has_error()) RAISE();
    R[pc->a] = v;
    ++pc;
    CHECK_GC();
    DISPATCH();
  }
  AFTER_CALL(op_send(th, fr, assign_name(cx, pc->e), a, &b, 1, ABS(pc->a), kRetNormal));
}
L_GETIDX: {
  Value t = R[pc->b], k = R[pc->c];
  if (t.is_obj()) {
    if (t.o()->kind == Kind::Array && k.is_int()) {
      Array* arr = as<Array>(t);
      uint32_t i;
      // array_index decides whether the index is valid; an invalid one raises XRE1020.
      if (array_index(arr, k.i(), &i)) {
        R[pc->a] = arr->items[i];
        NEXT();
      }
      SAVE();
      cx.raise(cx.cls.RuntimeError, "XRE1020");
      RAISE();
    }
    // Only a plain Map is read directly; a subclass gets op_at.
    if (t.o()->kind == Kind::Map && t.o()->cls == cx.cls.Map) {
      R[pc->a] = map_get(cx, as<Map>(t), k);
      NEXT();
    }
  }
  SAVE();
  AFTER_CALL(op_send(th, fr, cx.names.op_at, t, &k, 1, ABS(pc->a), kRetNormal));
}
L_SETIDX: {
  Value t = R[pc->a], k = R[pc->b], v = R[pc->c];
  if (t.is_obj()) {
    if (t.o()->kind == Kind::Array && k.is_int()) {
      Array* arr = as<Array>(t);
      uint32_t i;
      if (array_index(arr, k.i(), &i)) {
        arr->items[i] = v;
        cx.barrier(arr, v);
        NEXT();
      }
      SAVE();
      cx.raise(cx.cls.RuntimeError, "XRE1020");
      RAISE();
    }
    // Only a plain Map is written directly; a subclass gets op_set_at.
    if (t.o()->kind == Kind::Map && t.o()->cls == cx.cls.Map) {
      map_set(cx, as<Map>(t), k, v);
      NEXT();
    }
  }
  SAVE();
  Value args[2] = {k, v};
  // kRetDiscard writes nothing, so the frame's last register is only a destination to pass.
  AFTER_CALL(op_send(th, fr, cx.names.op_set_at, t, args, 2, ABS(proto->nregs - 1), kRetDiscard));
}
L_TOARRAY:
L_TOMAP: {
  Value a = R[pc->b];
  SAVE();
  AFTER_CALL(op_send(th, fr, pc->op == OP_TOARRAY ? cx.names.op_to_array : cx.names.op_to_map, a, nullptr, 0,
                     ABS(pc->a), kRetNormal));
}
L_RANGE: {
  // e is the range kind, passed on to op_range as an Int.
  Value args[2] = {R[pc->c], Value::integer((int32_t)pc->e)};
  Value a = R[pc->b];
  SAVE();
  // Two Ints make an IntRange directly; anything else asks the left value's class for op_range.
  if (a.is_int() && args[0].is_int()) {
    R[pc->a] = Value::object(cx.new_range(cx.cls.IntRange, a, args[0], (int)pc->e));
    ++pc;
    CHECK_GC();
    DISPATCH();
  }
  AFTER_CALL(op_send(th, fr, cx.names.op_range, a, args, 2, ABS(pc->a), kRetNormal));
}
L_NEWARRAY: {
  SAVE();
  Array* arr = cx.new_array(pc->c);
  // The elements are c registers from b.
  for (uint32_t i = 0; i < pc->c; ++i) arr->items[i] = R[pc->b + i];
  R[pc->a] = Value::object(arr);
  ++pc;
  CHECK_GC();
  DISPATCH();
}
L_NEWMAP: {
  SAVE();
  Map* m = cx.new_map();
  // The map is stored in R[a] before entries are added, so it stays rooted while they allocate.
  // Keys go through map_key.
  R[pc->a] = Value::object(m);
  for (uint32_t i = 0; i < pc->c; ++i) map_set(cx, m, map_key(cx, R[pc->b + 2 * i]), R[pc->b + 2 * i + 1]);
  ++pc;
  CHECK_GC();
  DISPATCH();
}
L_NEWVALUES: {
  SAVE();
  // Zero values give undefined and one value gives itself, the convention resume and yield use.
  if (pc->c == 0) R[pc->a] = Value::undefined();
  else if (pc->c == 1) R[pc->a] = R[pc->b];
  else R[pc->a] = Value::object(cx.new_values(R + pc->b, pc->c));
  ++pc;
  CHECK_GC();
  DISPATCH();
}
L_SPREAD: {
  // R[a] holds what was produced for the last target(s): adjust it over b
  // targets by the multiple-value rules.
  SAVE();
  spread(R + pc->a, R[pc->a], pc->b);
  NEXT();
}
L_PACK: {
  SAVE();
  // More than one register is packed into a Values at a; one or none leaves R[a].
  if (pc->b > 1) R[pc->a] = Value::object(cx.new_values(R + pc->a, pc->b));
  NEXT();
}
L_CLOSURE: {
  SAVE();
  Proto* p = fr->fn->code->code->protos[pc->d].get();
  // The closure's class follows the function kind: Lambda, Method, or else Fun.
  ClassObj* fcls = p->kind == FunKind::Lambda ? cx.cls.Lambda : p->kind == FunKind::Method ? cx.cls.Method : cx.cls.Fun;
  Closure* c = cx.alloc<Closure>(Kind::Closure, fcls);
  c->proto = p;
  c->code = fr->fn->code;
  // A non-zero c names register c - 1 holding a block's Env (from NEWENV); zero takes the frame's
  // Env.
  c->env = pc->c ? static_cast<Env*>(R[pc->c - 1].o()) : fr->env;
  c->self = fr->self;
  // The home class comes from register b when it holds a class, else from the running function.
  c->home = pc->b == kNoReg ? fr->fn->home : (is_kind(R[pc->b], Kind::Class) ? as<ClassObj>(R[pc->b]) : nullptr);
  // Functions written in a class body see the class as `this`.
  if (pc->b != kNoReg) c->self = R[pc->b];
  // A fiber function is wrapped in a fresh Fiber. Its self is the frame's self even in a class
  // body.
  if (p->kind == FunKind::Fiber) {
    Fiber* f = cx.alloc<Fiber>(Kind::Fiber, cx.cls.Fiber);
    R[pc->a] = Value::object(f);  // root before the next allocation
    f->fn = c;
    f->self = fr->self;
    f->state = FiberState::Fresh;
  } else {
    R[pc->a] = Value::object(c);
  }
  ++pc;
  CHECK_GC();
  DISPATCH();
}
L_NEWCLASS: {
  SAVE();
  const ClassInfo& ci = fr->fn->code->code->classes[pc->d];
  // Each class made here is marked as a script class, and as a singleton when declared so.
  uint16_t flags = kClsScript | (ci.singleton ? kClsSingleton : 0);
  String* name = ci.name != UINT32_MAX ? as<String>(K[ci.name]) : nullptr;
  ClassObj* c = cx.new_class(name, flags);
  R[pc->a] = Value::object(c);
  for (uint32_t k = 0; k < ci.ivars.size(); ++k) {
    c->ivar_names->push_back(as<String>(K[ci.ivars[k]]));
    c->ivar_vis->push_back(ci.ivar_vis[k]);
  }
  for (uint32_t i = 0; i < pc->c; ++i) {
    Value b = R[pc->b + i];
    if (!is_kind(b, Kind::Class)) {
      cx.raise(cx.make_exception(cx.cls.RuntimeError, ""));
      RAISE();
    }
    ClassObj* base = as<ClassObj>(b);
    // Only a singleton may inherit from a singleton (XRE1031).
    if ((base->flags & kClsSingleton) && !ci.singleton) {
      cx.raise(cx.cls.RuntimeError, "XRE1031");
      RAISE();
    }
    // From the second base on, two host classes cannot meet in one class (XRE1019).
    if (i > 0 && cx.has_host_class(base) && cx.has_host_class(c)) {
      cx.raise(cx.cls.RuntimeError, "XRE1019");
      RAISE();
    }
    // A final class cannot be inherited (XRE1028).
    if (base->flags & kClsFinal) {
      cx.raise(cx.cls.RuntimeError, "XRE1028", {{"name", cx.object_name(b)}});
      RAISE();
    }
    cx.inherit(c, base);
  }
  // The ivar initialiser is kept as a Method homed in the class. Its Env comes from register e -
  // 1, or from the frame when e is 0.
  if (ci.auto_init >= 0) {
    Closure* ai = cx.alloc<Closure>(Kind::Closure, cx.cls.Method);
    ai->proto = fr->fn->code->code->protos[ci.auto_init].get();
    ai->code = fr->fn->code;
    ai->env = pc->e ? static_cast<Env*>(R[pc->e - 1].o()) : fr->env;
    ai->self = fr->self;
    ai->home = c;
    c->auto_init = Value::object(ai);
  }
  NEXT();
}
L_ENDCLASS: {
  SAVE();
  ClassObj* c = as<ClassObj>(R[pc->a]);
  // The epoch bump makes every send, name and initialize cache look up again.
  cx.fix_layout(c);
  ++cx.epoch;
  // A singleton is its own instance: its ivars are made null, each class in the layout runs its
  // ivar initialiser in layout order, then its own initialize runs.
  if (c->flags & kClsSingleton) {
    c->self_ivars->assign(c->total_ivars, Value::null());
    for (auto& l : *c->layout)
      if (l.first->auto_init.is_obj()) {
        cx.call(l.first->auto_init, Value::object(c), nullptr, 0);
        REFRESH();
        if (cx.has_error()) RAISE();
      }
    if (Member* m = cx.find_own(c, cx.names.initialize)) {
      cx.call(m->value, Value::object(c), nullptr, 0);
      REFRESH();
      if (cx.has_error()) RAISE();
    }
  }
  NEXT();
}
L_THROW: {
  SAVE();
  // make_rethrow may run to_s, so registers are read again.
  exc = make_rethrow(R[pc->a]);
  REFRESH();
  if (cx.has_error()) RAISE();
  goto L_throw;
}
L_TRY:
  // A handler records the frame depth, the catch target (d from here) and the absolute register
  // that receives the exception.
  th->handlers.push_back(Handler{(uint32_t)th->frames.size(), pc + pc->d, ABS(pc->a)});
  NEXT();
L_ENDTRY:
  if (!th->handlers.empty()) th->handlers.pop_back();
  NEXT();
L_YIELD: {
  SAVE();
  // A yield needs a fiber and must run at the run level the fiber was resumed at.
  if (!th->fiber || th->run_level != cx.run_level) {
    cx.raise(cx.cls.YieldError, "XRE1012");
    RAISE();
  }
  // yield_dst is where the next resume's value will land.
  th->yield_dst = ABS(pc->a);
  // The frame will continue after the yield when resumed.
  fr->pc = pc + 1;
  if (fiber_leave(th, R[pc->a], false)) goto L_exit;
  RELOAD();
  if (cx.has_error()) goto L_error;
  ++pc;
  DISPATCH();
}
L_ONCE: {
  // Each code keeps one slot per once-expression. A value there is loaded and jumps by e;
  // undefined means not yet computed, and falls through to the computation, whose SETONCE stores
  // it.
  Value v = fr->fn->code->code->once[pc->d];
  if (!v.is_undefined() || (pc->b & 1 && false)) {
    R[pc->a] = v;
    pc += (int32_t)pc->e;
    DISPATCH();
  }
  NEXT();
}
L_SETONCE:
  fr->fn->code->code->once[pc->d] = R[pc->a];
  cx.barrier(fr->fn->code, R[pc->a]);
  NEXT();
L_SWITCH: {
  Value m = R[pc->c];
  if (is_kind(m, Kind::Map)) {
    R[pc->a] = map_get(as<Map>(m), R[pc->b]);
  } else {
    // A table that is not a Map gives undefined.
    R[pc->a] = Value::undefined();
  }
  NEXT();
}
L_ASSERTFAIL: {
  SAVE();
  Value msg = cx.to_s_value(R[pc->a]);
  REFRESH();
  if (cx.has_error()) RAISE();
  exc = cx.make_exception(cx.cls.AssertionFailed, as<String>(msg)->view());
  goto L_throw;
}
L_DEBUGON:
  // Reports whether debugging is enabled, that is, whether debug_enabled is above zero.
  R[pc->a] = Value::boolean(cx.debug_enabled > 0);
  NEXT();

L_EACHFIRST:
L_EACHNEXT: {
  // R[a] is the iterator, R[a + 1 .. a + nv] are the loop's variables, and R[a + nv + 1] is the
  // state. The loop ends when R[a] becomes null.
  uint32_t a = pc->a, nv = pc->b;
  Value t = R[a];
  Value& state = R[a + nv + 1];
  if (pc->op == OP_EACHFIRST) {
    state = Value::undefined();
    // Only a plain Array, an IntRange or an Int get an Int state. Anything else leaves it
    // undefined and goes to the counter or the message paths.
    if (is_kind(t, Kind::Array) && t.o()->cls == cx.cls.Array) {
      state = Value::integer(0);
    } else if (is_kind(t, Kind::Range) && t.o()->cls == cx.cls.IntRange) {
      Range* rg = as<Range>(t);
      // An open left end starts one higher.
      state = Value::integer(rg->left.i() + ((rg->rkind & 2) ? 1 : 0));
    } else if (t.is_int()) {
      state = t;
    }
  }
  if (state.is_int()) {
    int32_t i = state.i();
    if (t.is_int()) {
      // An Int n counts down n .. 1; a state below zero is `n.times`
      // started in place (see L_SEND): ~state is the next value, 0 .. n-1.
      if (i >= 1) {
        R[a + 1] = Value::integer(i);
        for (uint32_t k = 2; k <= nv; ++k) R[a + k] = Value::undefined();
        state = Value::integer(i - 1);
      } else if (i < 0 && ~i < t.i()) {
        R[a + 1] = Value::integer(~i);
        for (uint32_t k = 2; k <= nv; ++k) R[a + k] = Value::undefined();
        state = Value::integer(~(~i + 1));
      } else {
        R[a] = Value::null();
      }
    } else if (t.o()->kind == Kind::Array) {
      Array* arr = as<Array>(t);
      if ((uint32_t)i < arr->size) {
        Value v = arr->items[i];
        state = Value::integer(i + 1);
        // With several variables each element is spread over them: [[1, 2]] with |a, b| gives a =
        // 1 and b = 2.
        if (nv == 1) R[a + 1] = v;
        else { SAVE(); spread(R + a + 1, v, nv); }
      } else {
        R[a] = Value::null();
      }
    } else {
      Range* rg = as<Range>(t);
      // An open right end stops before it.
      int32_t end = rg->right.i() + ((rg->rkind & 1) ? 0 : 1);
      if (i < end) {
        R[a + 1] = Value::integer(i);
        for (uint32_t k = 2; k <= nv; ++k) R[a + k] = Value::undefined();
        state = Value::integer(i + 1);
      } else {
        R[a] = Value::null();
      }
    }
    NEXT();
  }
  if (is_kind(t, Kind::Fiber) && (t.o()->flags & kFiberCounter)) {
    // n.times, range(...), forever(): the counter steps in place.
    Fiber* f = as<Fiber>(t);
    // Only a counter with no other flag and step 1 takes this path.
    if (f->flags == kFiberCounter && f->step == 1 && f->state == FiberState::Suspended && f->at < f->end) {
      // The usual step: below its end, so one more cannot wrap.
      int32_t i = f->at++;
      R[a + 1] = Value::integer(i);
      for (uint32_t k = 2; k <= nv; ++k) R[a + k] = Value::undefined();
      NEXT();
    }
    // A fresh counter is reset to its first value.
    if (f->state == FiberState::Fresh) {
      f->at = f->first;
      f->flags &= ~kFiberWrapped;
    }
    int32_t i;
    if (f->state != FiberState::Dead && counter_next(f, &i)) {
      f->state = FiberState::Suspended;
      R[a + 1] = Value::integer(i);
      for (uint32_t k = 2; k <= nv; ++k) R[a + k] = Value::undefined();
    } else {
      f->state = FiberState::Dead;
      R[a] = Value::null();
    }
    NEXT();
  }
  // Anything else is asked for block_first or block_next. The result is spread over the iterator
  // and the nv variables.
  SAVE();
  AFTER_CALL(op_send(th, fr, pc->op == OP_EACHFIRST ? cx.names.block_first : cx.names.block_next, t, nullptr, 0,
                     ABS(a), (uint8_t)(kRetSpread + nv + 1)));
}

L_error:
  // A native or helper left an exception pending; throw it in the VM.
  exc = cx.take_error();
  goto L_throw;

L_throw: {
  // Unwind to the innermost handler, crossing fiber boundaries, but not
  // past the frame that this run loop was entered for.
  // The exception is kept in a root slot while unwinding (no RAII here:
  // leaving through DISPATCH would skip a destructor).
  size_t keep_at = cx.roots.size();
  // Without room to root it, nothing that could collect runs while it
  // unwinds: no hook, no backtrace.
  bool kept = true;
  try {
    cx.roots.push_back(exc);
  } catch (const std::bad_alloc&) {
    kept = false;
  }
  // The throw hook needs the exception rooted, and fires only when there is a frame to report.
  if (kept && cx.hooks_live && exc != cx.hook_thrown && !cx.cur->frames.empty()) {
    // Once per exception, not again in each run loop it passes.
    cx.hook_thrown = exc;
    // A hook that throws replaces the exception being thrown.
    if (!fire_hook(kHookThrow, 3, exc)) cx.roots[keep_at] = exc = cx.take_error();
  }
#define KEEP() (kept ? cx.roots[keep_at] : exc)
#define UNKEEP() do { if (kept) cx.roots.resize(keep_at); } while (0)
  for (;;) {
    th = cx.cur;
    if (th->frames.empty()) {
      // There is no frame left to unwind: the error stays pending for the caller.
      cx.raise(KEEP());
      UNKEEP();
      return Value::undefined();
    }
    Frame& top = th->frames.back();
    uint32_t depth = (uint32_t)th->frames.size();
    // The innermost handler belongs to this frame. The frame continues at the catch with the
    // exception in the handler's register.
    if (!th->handlers.empty() && th->handlers.back().frame == depth) {
      Handler h = th->handlers.back();
      th->handlers.pop_back();
      top.pc = h.pc;
      th->stack[h.reg] = KEEP();
      UNKEEP();
      RELOAD();
      DISPATCH();
    }
    while (!th->handlers.empty() && th->handlers.back().frame >= depth) th->handlers.pop_back();
    if (kept && backtrace_room(KEEP())) add_backtrace(top, KEEP());
    uint8_t mode = top.ret_mode;
    th->frames.pop_back();
    // The frame a Context::call set up: the error stops here and passes to that call's caller.
    if (mode == kRetExit) {
      cx.raise(KEEP());
      UNKEEP();
      return Value::undefined();
    }
    // A fiber whose last frame went is dead, and the throw continues in its resumer's top frame.
    if (th->frames.empty() && th->fiber) {
      // The fiber dies; the exception continues in its resumer.
      Fiber* f = th->fiber;
      f->state = FiberState::Dead;
      cx.barrier_obj(f);
      Thread* to = th->resumer;
      uint8_t rmode = th->resume_mode;
      th->resumer = nullptr;
      th->handlers.clear();
      cx.cur = to;
      // A resumer that was waiting through kRetExit gets the error pending instead.
      if (rmode == kRetExit) {
        cx.raise(KEEP());
        UNKEEP();
        return Value::undefined();
      }
      continue;
    }
  }
}
#undef KEEP
#undef UNKEEP

L_exit:
  (void)entry_thread;
  // The kRetExit delivery wrote the result into this slot of the entry thread.
  return entry_thread->stack[entry_dst];

#undef RELOAD
#undef SAVE
#undef REFRESH
#undef DISPATCH
#undef NEXT
#undef ABS
#undef AFTER_CALL
#undef CHECK_GC
#undef LOOP_SAFE_POINT
#undef RAISE
#undef ENTER
}

// ---------------------------------------------------------------- entry points

Value Context::call(Value f, Value self, const Value* args, uint32_t nargs, const Value* names,
                    const Value* named, uint32_t nnamed) {
  // With an error already pending, or during shutdown, nothing runs and the result is undefined.
  if (has_error() || shutting_down) return Value::undefined();
  // Each nested call from native code raises run_level; kMaxRunLevel bounds how deep that nesting
  // goes.
  if (run_level >= kMaxRunLevel) {
    raise(make_exception(cls.RuntimeError, "native call nesting too deep"));
    return Value::undefined();
  }
  Interp in(*this);
  Thread* th = cur;
  // The call's stack is laid out from the first free slot: the result slot, then the positional
  // arguments, then the named values.
  uint32_t dst = Interp::top_of(th);
  try {
    if (!in.ensure(th, dst + 1 + nargs + nnamed + 8)) return Value::undefined();
  } catch (const std::bad_alloc&) {
    raise_out_of_memory();
    return Value::undefined();
  }
  th->stack[dst] = Value::undefined();
  for (uint32_t i = 0; i < nargs; ++i) th->stack[dst + 1 + i] = args[i];
  for (uint32_t i = 0; i < nnamed; ++i) th->stack[dst + 1 + nargs + i] = named[i];
  uint32_t saved_ntop = th->ntop_;
  // ntop_ covers the arguments, so calls made while this one runs build above them.
  th->ntop_ = dst + 1 + nargs + nnamed;
  ++run_level;
  Value out = Value::undefined();
  try {
    // kRetExit marks the one frame whose return ends the nested loop.
    Interp::Res r = in.invoke(th, f, self, dst + 1, nargs, names, nnamed, dst, kRetExit);
    // kPushed means a script frame or fiber runs, through its own loop. kDone and kExit mean the
    // value is already in the result slot.
    if (r == Interp::kPushed) {
      out = in.run(th, dst);
    } else if (r == Interp::kExit || r == Interp::kDone) {
      out = th->stack[dst];
    }
  } catch (const std::bad_alloc&) {
    // No frame of this call was pushed (the loop catches its own).
    raise_out_of_memory();
  }
  // run_level and ntop_ are restored on every path, errors included.
  --run_level;
  th->ntop_ = saved_ntop;
  // On an error the result is undefined, with the error left pending.
  if (has_error()) return Value::undefined();
  return out;
}

Value Context::send(Value target, String* name, const Value* args, uint32_t nargs, const Value* names,
                    const Value* named, uint32_t nnamed, bool optional) {
  if (has_error() || shutting_down) return Value::undefined();
  Member* m;
  try {
    name = intern(name);
    ClassObj* c = class_of(target);
    m = find_member(c, name);
    // As in the loop, an unkeyed miss tries the member keyed by the first argument's class.
    if (!m && nargs) m = find_member(c, name, Value::object(class_of(args[0])));
    if (!m) {
      // An optional send to a missing member gives undefined without an error.
      if (optional) return Value::undefined();
      std::string obj = object_name(Value::object(c)) + "::" + std::string(name->view());
      raise(cls.UnsupportedError, "XRE1015", {{"object", obj}});
      return Value::undefined();
    }
  } catch (const std::bad_alloc&) {
    raise_out_of_memory();
    return Value::undefined();
  }
  return call(m->value, target, args, nargs, names, named, nnamed);
}

Value Context::instantiate_fast(ClassObj* c) {
  Value inst = Value::object(new_instance(c));
  // If an ivar initialiser fails, the instance is dropped and the error stays pending.
  return run_auto_init(c, inst) ? inst : Value::undefined();
}

bool Context::run_auto_init(ClassObj* c, Value inst) {
  // Nothing is rooted or called unless some class in the layout has an initialiser.
  bool any = false;
  for (auto& l : *c->layout)
    if (l.first->auto_init.is_obj()) any = true;
  if (!any) return true;
  Root r(*this, inst);
  // The initialisers run in layout order, stopping at the first error.
  for (auto& l : *c->layout)
    if (l.first->auto_init.is_obj()) {
      call(l.first->auto_init, inst, nullptr, 0);
      if (has_error()) return false;
    }
  return true;
}

Value CallInfo::named(String* name) const {
  // Names are compared by String identity, so the name asked for must be the same String object as
  // the caller passed.
  for (uint32_t i = 0; i < nnamed; ++i)
    if (named_names[i].o() == name) return named_values[i];
  return Value::undefined();
}

Value CallInfo::arg_or(uint32_t i, String* name, Value def) const {
  // A positional argument wins unless it is undefined; then the named one applies, then the
  // default.
  if (i < nargs && !args[i].is_undefined()) return args[i];
  Value v = named(name);
  return v.is_undefined() ? def : v;
}

}  // namespace xtal
