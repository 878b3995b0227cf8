// xpeg: pattern elements built with operators on strings, ranges and
// functions, and an executor that matches them over a string, a stream or
// the text of an iterator. Matching backtracks through continuations so
// that shortest-match repetition and back references work; repetition of a
// single-character element runs in a loop so long inputs don't deepen the
// C++ stack. Declared rules and repetition steps remember what they matched
// at each position (see Memo), so recursive grammars stay polynomial.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "xtal/front/sjis.h"
#include "xtal/lib/parts.h"

namespace xtal {

namespace {

// Builds pattern elements from strings, character ranges and callables, through operators and
// namespace functions, and matches them against an executor's text with a backtracking matcher.
// Elements are collected holders linked through their a and b fields, so grammars may form cycles
// through decl. The executor keeps the source, the next start position, the captures, the errors
// and the tree. run builds a fresh Matcher for each start position and shares one Memo between
// them when the pattern allows it; every matching method offers each end position to a
// continuation and undoes its captures and tree pushes when that continuation fails. String,
// stream and iterator helpers wrap their receiver's text in an executor and loop over run, and
// init_xpeg registers every class, function and helper.
enum EType : uint8_t {
  eStr, eRange, eSet, eAny, eBos, eEos, eBol, eEol, eEmpty, eDigit, eLalpha, eUalpha, eAlpha, eWord,
  eSeq, eOr, eRep, eNot, eCap, eBackRef, eDecl, eLookahead, eLookbehind, eFun, eCall, eError,
  eLeaf, eLeafs, eNode, eSplice,
};
// Only kShortest is tested by the matcher, so kPlain takes the same longest-first path as kGreedy.
enum RepMode : uint8_t { kGreedy, kShortest, kPlain };

// One pattern node. Children live in a and b according to type: eSeq and eOr use both, eCap keeps
// its name in a and its body in b, eNode and eSplice keep an optional name in b, and eFun, eCall
// and eError keep a callable or a message in a.
struct Elem {
  EType type = eEmpty;
  Value a = Value::undefined();
  Value b = Value::undefined();
  // Also read by eLookbehind as the most bytes to step back, and by eSplice as how many tree items
  // to gather.
  int32_t lo = 0, hi = -1;  // repetition bounds (hi < 0: unbounded); node/splice counts
  RepMode mode = kGreedy;
  std::string text;         // literal text or set characters
  uint32_t c1 = 0, c2 = 0;  // character range codes
};
// Only a and b hold collectable values; text and the range codes are plain data that need no
// marking.
void trace_elem(void* p, Context& cx) {
  Elem* e = static_cast<Elem*>(p);
  cx.mark_value(e->a);
  cx.mark_value(e->b);
}
const HolderOps kElemOps{&destroy_holder<Elem>, &trace_elem, sizeof(Elem)};

// A capture's name and the half-open byte span [b, e) of the source it covered.
struct Cap {
  Value name;
  size_t b, e;
};
// Per-text matching state, which every executor method and every helper reads and updates.
struct Exec {
  std::string src;
  size_t pos = 0;           // where the next match/parse starts
  size_t cur = 0;           // position while a custom matcher runs
  int in_matcher = 0;       // custom matchers running
  // prefix_b is where the successful run started searching; match_b and match_e bound the match
  // itself.
  size_t prefix_b = 0, match_b = 0, match_e = 0;
  bool matched = false;
  // Captures in match order; numbered access n reads caps[n - 1].
  std::vector<Cap> caps;
  // errors stays null until an error element pushes into it; tree stays null until a tree element
  // or tree() creates it.
  Value errors = Value::null();
  Value tree = Value::null();
};
// Marks every capture name plus the errors and tree arrays; src and the positions hold no
// collectable values.
void trace_exec(void* p, Context& cx) {
  Exec* x = static_cast<Exec*>(p);
  for (Cap& c : x->caps) cx.mark_value(c.name);
  cx.mark_value(x->errors);
  cx.mark_value(x->tree);
}
const HolderOps kExecOps{&destroy_holder<Exec>, &trace_exec, sizeof(Exec)};

// Every native below has the same signature, and CX is its context.
#define N(name) void name(CallInfo& ci)
#define CX (ci.ctx)

// The namespace object registered by init_xpeg, or null when it isn't defined.
ClassObj* xpeg_ns(Context& cx) {
  Member* m = cx.find_own(cx.builtin, cx.intern("xpeg"));
  return m ? as<ClassObj>(m->value) : nullptr;
}
// Falls back to the Any class when the namespace or the named class can't be found.
ClassObj* xpeg_class(Context& cx, const char* name) {
  ClassObj* ns = xpeg_ns(cx);
  Member* m = ns ? cx.find_own(ns, cx.intern(name)) : nullptr;
  return m ? as<ClassObj>(m->value) : cx.cls.Any;
}

// The holder's value is written to out, so the caller can root it or return it; the caller fills
// in the remaining fields.
Elem* new_elem(Context& cx, EType t, Value* out) {
  Elem* e = new_holder<Elem>(cx, xpeg_class(cx, "Element"), &kElemOps, out);
  e->type = t;
  return e;
}
// Null for any value that isn't an element holder.
Elem* elem_of(Value v) { return holder_of<Elem>(v, &kElemOps); }

bool callable(Context& cx, Value v) {
  return is_kind(v, Kind::Closure) || is_kind(v, Kind::Native) || is_kind(v, Kind::Fiber) ||
         cx.is_a(v, cx.cls.Method);
}

// Converts a value to an element; undefined (with XRE1026 pending) if it can't.
Value to_elem(Context& cx, Value v) {
  // An existing element is returned as is, so the same node can be shared by several patterns.
  if (elem_of(v)) return v;
  Value out;
  if (is_string(v)) {
    new_elem(cx, eStr, &out)->text = std::string(sv(v));
    return out;
  }
  // Only ranges of the ChRange class qualify; both ends are stored as SJIS character codes and are
  // compared inclusively in one().
  if (is_kind(v, Kind::Range) && v.o()->cls == cx.cls.ChRange) {
    Range* r = as<Range>(v);
    Elem* e = new_elem(cx, eRange, &out);
    e->c1 = sjis::char_code(sv(r->left));
    e->c2 = sjis::char_code(sv(r->right));
    return out;
  }
  // A callable is kept as it is and called at match time with the executor as its only argument.
  if (callable(cx, v)) {
    new_elem(cx, eFun, &out)->a = v;
    return out;
  }
  cx.raise(cx.cls.RuntimeError, "XRE1026");
  return Value::undefined();
}

// ---------------------------------------------------------------- memo

// What a rule (a decl) or a repetition step matched at a position, for a
// pattern whose matching depends on positions only: without back
// references, custom matchers, error elements or spliced nodes. Then the
// continuation after an element succeeds or fails by the end position
// alone, so among the ways the element can match only the first one to
// reach each end matters: an entry keeps those ends in the order the
// backtracking would offer them, each with what it captured and built.
// Offering the kept ends again gives the same matches and captures as
// running the element again, without its exponential re-running.
//
// An entry is made on the first visit (which just runs), filled on the
// second, and replayed afterwards; one left incomplete (a continuation
// succeeded early) runs again for the ends it has not offered yet.
struct Memo {
  // Identifies one visit: the element, the rule or repetition state, and the byte position.
  struct Key {
    const Elem* e;
    int32_t state;  // -1: a rule; >= 0: a repetition step after that many rounds
    size_t p;
    bool operator==(const Key& o) const { return e == o.e && state == o.state && p == o.p; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      // Mixes the three fields; a collision only costs a probe, because operator== compares all of
      // them.
      return std::hash<const void*>()(k.e) ^ (std::hash<size_t>()(k.p) * 31u + (size_t)(uint32_t)k.state * 0x9e3779b9u);
    }
  };
  // One recorded end: its position plus slices of the memo's caps and of keep to replay with it.
  struct End {
    size_t q;
    uint32_t cap_at, ncap;    // in `caps`
    uint32_t tree_at, ntree;  // in `keep`
  };
  struct Entry {
    bool busy = false;      // being filled by a call further up
    bool complete = false;  // every end is known
    std::vector<End> ends;
    // Every end already recorded, so a re-run never offers the same end twice.
    std::unordered_set<size_t> seen;
  };
  std::unordered_map<Key, Entry, KeyHash> table;  // nodes stay put as it grows
  std::vector<Cap> caps;
  Array* keep;  // the tree items of every entry (rooted by the run)

  explicit Memo(Array* k) : keep(k) {}

  // Whether `pat` may be matched with a memo.
  static bool fits(Value pat) {
    // Walks the element graph without recursion and uses a seen set, so cycles built through decl
    // end and deep grammars can't overflow the stack here.
    std::vector<Elem*> todo;
    std::unordered_set<Elem*> seen;
    if (Elem* e = elem_of(pat)) todo.push_back(e);
    while (!todo.empty()) {
      Elem* e = todo.back();
      todo.pop_back();
      if (!seen.insert(e).second) continue;
      switch (e->type) {
        // These types make a match depend on more than the position, so a single one anywhere in
        // the pattern disables the memo.
        case eBackRef: case eFun: case eCall: case eError: case eSplice: return false;
        default: break;
      }
      for (Value v : {e->a, e->b})
        if (Elem* c = elem_of(v)) todo.push_back(c);
    }
    return true;
  }
};

// ---------------------------------------------------------------- matching

struct Matcher {
  Context& cx;
  Exec* x;
  // The executor's own value, passed to custom matchers and used as the write-barrier owner.
  Value exec;
  // Refers to the executor's source, which must stay unchanged while the matcher runs.
  const std::string& s;
  bool failed = false;  // a script error or the stack guard stopped matching
  // The address of a local in the constructor; m() measures how deep the stack has grown from
  // here.
  uintptr_t stack_top;

  // Bytes of stack that m() may use beyond stack_top before it reports an error.
  uintptr_t budget;

  Memo* memo;  // null: plain backtracking

  // run makes one matcher per start position, so stack_top, budget and failed start afresh each
  // time.
  Matcher(Context& c, Exec* ex, Value ev, Memo* mm) : cx(c), x(ex), exec(ev), s(ex->src), memo(mm) {
    char here;
    stack_top = (uintptr_t)&here;
    budget = stack_budget(stack_top);
  }

  // Native stack the matcher may use before a deep pattern becomes an
  // error: what is left of this thread's stack, less a safety margin.
  static uintptr_t stack_budget(uintptr_t here) {
    // One MiB is used when the thread's stack can't be found, and on every platform other than
    // Linux.
    uintptr_t fallback = 1u << 20;
#if defined(__linux__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return fallback;
    void* addr = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || !addr) return fallback;
    uintptr_t low = (uintptr_t)addr;
    // The current address must lie inside the reported stack, or the figures can't be trusted.
    if (here <= low || here - low > size) return fallback;
    uintptr_t left = here - low;
    uintptr_t margin = 512u << 10;
    // With 8 MiB left the budget is 7.5 MiB; with 600 KiB left, which is not above 1 MiB, it is
    // half of that, 300 KiB.
    return left > 2 * margin ? left - margin : left / 2;
#else
    (void)here;
    return fallback;
#endif
  }

  using K = const std::function<bool(size_t)>&;

  // 0 at or past the end; otherwise the byte width of the SJIS character at p.
  size_t csize(size_t p) const { return p < s.size() ? sjis::char_size(s, p) : 0; }
  // The code of the character at p, in the same form as the codes stored for ranges.
  uint32_t code_at(size_t p) const { return sjis::char_code(std::string_view(s).substr(p, csize(p))); }

  // Single-character elements: the end of the character on success, else npos.
  bool is_single(Elem* e) const {
    switch (e->type) {
      case eRange: case eSet: case eAny: case eDigit: case eLalpha: case eUalpha: case eAlpha: case eWord:
      // A negation consumes exactly one character when its inner element fails, so it counts as
      // single.
      case eNot:
        return true;
      // A literal counts as single only when it is exactly one character.
      case eStr: return sjis::is_single_char(e->text);
      default: return false;
    }
  }
  // The matching core shared by step() and the fast repetition loop; at the end of text every type
  // fails, negation included.
  size_t one(Elem* e, size_t p) {
    if (p >= s.size()) return std::string::npos;
    // n is the width of the whole character, so a character that passes a test is consumed with
    // all its bytes.
    size_t n = csize(p);
    // The ASCII class tests look only at the first byte of the character.
    unsigned char c = (unsigned char)s[p];
    bool ok = false;
    switch (e->type) {
      case eAny: ok = true; break;
      case eDigit: ok = c >= '0' && c <= '9'; break;
      case eLalpha: ok = c >= 'a' && c <= 'z'; break;
      case eUalpha: ok = c >= 'A' && c <= 'Z'; break;
      case eAlpha: ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); break;
      case eWord: ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; break;
      case eRange: {
        uint32_t code = code_at(p);
        ok = code >= e->c1 && code <= e->c2;
        break;
      }
      case eSet: {
        // Walks the set one character at a time and compares the full bytes of each against the
        // character at p.
        std::string_view ch = std::string_view(s).substr(p, n);
        for (size_t i = 0; i < e->text.size() && !ok; i += sjis::char_size(e->text, i))
          ok = std::string_view(e->text).substr(i, sjis::char_size(e->text, i)) == ch;
        break;
      }
      // A literal consumes its own length rather than one character's width.
      case eStr: ok = s.compare(p, e->text.size(), e->text) == 0; n = e->text.size(); break;
      case eNot: {
        // Any way for the inner element to match at p counts, so it runs with a continuation that
        // accepts at once; the negation succeeds only when none exists.
        bool inner = m(e->a, p, [](size_t) { return true; });
        if (failed) return std::string::npos;
        ok = !inner;
        break;
      }
      default: break;
    }
    return ok ? p + n : std::string::npos;
  }

  // Zero while no tree array exists.
  size_t tree_size() const { return is_kind(x->tree, Kind::Array) ? as<Array>(x->tree)->size : 0; }
  // Truncates by lowering the size; items past the new size stay in storage.
  void tree_cut(size_t n) {
    if (is_kind(x->tree, Kind::Array)) as<Array>(x->tree)->size = (uint32_t)n;
  }

  // Runs `body` (the element's own matching) through the memo entry `key`.
  template <class Body> bool memoised(const Memo::Key& key, K k, Body&& body) {
    // second is true on the first visit, which creates the entry; the entry pointer stays valid
    // while the table grows.
    auto got = memo->table.try_emplace(key);
    Memo::Entry* en = &got.first->second;
    // The first visit just runs; so does a visit while the entry is being
    // filled further up, as the backtracking would.
    if (got.second || en->busy) return body(k);
    // The capture and tree lengths before replay; both are restored after each end whose
    // continuation fails.
    size_t nc = x->caps.size(), nt = tree_size();
    for (size_t i = 0; i < en->ends.size(); ++i) {
      Memo::End end = en->ends[i];
      // Replays the captures that were recorded with this end.
      for (uint32_t c = 0; c < end.ncap; ++c) x->caps.push_back(memo->caps[end.cap_at + c]);
      if (end.ntree) {
        if (!is_kind(x->tree, Kind::Array)) x->tree = Value::object(cx.new_array());
        cx.barrier(exec.o(), x->tree);
        for (uint32_t t = 0; t < end.ntree; ++t) array_push(cx, as<Array>(x->tree), memo->keep->items[end.tree_at + t]);
      }
      // Ends are offered in the order they were first found, which is the order the backtracking
      // would use.
      if (k(end.q)) return true;
      x->caps.resize(nc);
      tree_cut(nt);
      if (failed) return false;
    }
    // A complete entry has no ends left to offer.
    if (en->complete) return false;
    // Run again, offering only the ends not offered yet, and keep them.
    en->busy = true;
    // Recorded ends are in seen, so the re-run skips them. With 3 and 5 recorded and the entry
    // incomplete, it passes over 3 and 5 and records and offers only a new end such as 7.
    bool ok = body([&](size_t q) {
      if (!en->seen.insert(q).second) return false;
      // The new captures are copied from nc onward into the memo's caps, and the new tree items
      // from nt onward into keep.
      Memo::End end{q, (uint32_t)memo->caps.size(), (uint32_t)(x->caps.size() - nc), memo->keep->size, 0};
      memo->caps.insert(memo->caps.end(), x->caps.begin() + (long)nc, x->caps.end());
      for (size_t t = nt; t < tree_size(); ++t) array_push(cx, memo->keep, as<Array>(x->tree)->items[t]);
      end.ntree = memo->keep->size - end.tree_at;
      en->ends.push_back(end);
      return k(q);
    });
    en->busy = false;
    // An entry is complete only when the body ran out of ends without an error; a success leaves
    // it open for a later re-run.
    if (!ok && !failed) en->complete = true;
    return ok;
  }

  // Dispatches a repetition step either directly or through the memo, keyed by element, state and
  // position.
  bool rep(Value ev, Elem* e, Elem* sub, int32_t count, size_t p, K k) {
    if (!memo) return rep_step(ev, e, sub, count, p, k);
    // Past the lower bound an unbounded repetition is in the same state
    // whatever the count.
    int32_t state = e->hi < 0 && count > e->lo ? e->lo : count;
    return memoised(Memo::Key{e, state, p}, k, [&](K kk) { return rep_step(ev, e, sub, count, p, kk); });
  }

  // One round of a general repetition: either match the body once more and recurse with count + 1,
  // or stop at p once the lower bound is met.
  bool rep_step(Value ev, Elem* e, Elem* sub, int32_t count, size_t p, K k) {
    // more is false once hi rounds are done.
    bool more = e->hi < 0 || count < e->hi;
    auto next = [&](size_t q) {
      if (q == p) return false;  // an empty step would repeat forever
      return rep(ev, e, sub, count + 1, q, k);
    };
    // Shortest mode offers stopping before it tries another round.
    if (e->mode == kShortest) {
      if (count >= e->lo && k(p)) return true;
      if (failed || !more) return false;
      return m(e->a, p, next);
    }
    // Greedy and plain modes try another round first and fall back to stopping here.
    if (more && m(e->a, p, next)) return true;
    if (failed) return false;
    return count >= e->lo && k(p);
  }

  // Every element's matching passes through here, so the stack guard and the failed flag cover all
  // the recursion.
  bool m(Value ev, size_t p, K k) {
    if (failed) return false;
    Elem* e = elem_of(ev);
    if (!e) return false;
    char here;
    uintptr_t at = (uintptr_t)&here;
    // The distance is taken in either direction, so no stack growth direction is assumed.
    if ((at < stack_top ? stack_top - at : at - stack_top) > budget) {
      // Setting failed makes every pending frame return false, so the error unwinds the whole
      // match.
      cx.raise(cx.make_exception(cx.cls.RuntimeError, "xpeg: pattern nests too deep"));
      failed = true;
      return false;
    }
    return step(ev, e, p, k);
  }

  // Matches e at p and calls k with each end position it allows; it returns true as soon as some
  // continuation accepts.
  bool step(Value ev, Elem* e, size_t p, K k) {
    switch (e->type) {
      case eStr:
        // compare fails for a literal that runs past the end of the text.
        return s.compare(p, e->text.size(), e->text) == 0 && k(p + e->text.size());
      case eBos: return p == 0 && k(p);
      case eEos: return p >= s.size() && k(p);
      // Start of line is the start of text or the position right after a newline.
      case eBol: return (p == 0 || s[p - 1] == '\n') && k(p);
      // End of line is the end of text or the position before a newline or a carriage return.
      case eEol: return (p >= s.size() || s[p] == '\n' || s[p] == '\r') && k(p);
      case eEmpty: return k(p);
      case eSeq:
        // The second element runs inside the first's continuation, so a failure in b backtracks
        // into the other ends of a.
        return m(e->a, p, [&](size_t q) { return m(e->b, q, k); });
      case eOr: {
        // Captures pushed by a failed first branch are dropped before the second is tried.
        size_t nc = x->caps.size();
        if (m(e->a, p, k)) return true;
        if (failed) return false;
        x->caps.resize(nc);
        return m(e->b, p, k);
      }
      case eRep: {
        Elem* sub = elem_of(e->a);
        if (!sub) return false;
        if (is_single(sub)) {
          // Collect every end position first, then offer them longest (or
          // shortest) first.
          std::vector<size_t> ends{p};
          size_t q = p;
          // ends.size() - 1 is the number of characters taken so far, which is checked against hi.
          while (e->hi < 0 || (int32_t)ends.size() - 1 < e->hi) {
            size_t r = one(sub, q);
            if (failed) return false;
            // A step that doesn't advance would loop forever, so it ends the scan.
            if (r == std::string::npos || r == q) break;
            ends.push_back(r);
            q = r;
          }
          // With a digit element, lo 1, no hi and text "12a" at 0, ends is {0, 1, 2} and maxc is
          // 2; greedy offers 2 and then 1, while shortest offers 1 and then 2.
          int32_t maxc = (int32_t)ends.size() - 1;
          if (maxc < e->lo) return false;
          if (e->mode == kShortest) {
            for (int32_t c = e->lo; c <= maxc; ++c)
              if (k(ends[c])) return true;
              else if (failed) return false;
          } else {
            for (int32_t c = maxc; c >= e->lo; --c)
              if (k(ends[c])) return true;
              else if (failed) return false;
          }
          return false;
        }
        // Every other body goes through the general path, starting at round 0.
        return rep(ev, e, sub, 0, p, k);
      }
      case eRange: case eSet: case eAny: case eDigit: case eLalpha: case eUalpha: case eAlpha: case eWord:
      case eNot: {
        size_t r = one(e, p);
        return r != std::string::npos && k(r);
      }
      // The capture is pushed only when the body reaches an end, and popped again if the rest of
      // the match fails from that end.
      case eCap: {
        size_t nc = x->caps.size();
        bool ok = m(e->b, p, [&](size_t q) {
          x->caps.push_back(Cap{e->a, p, q});
          // caps holds name values, so the executor needs a write barrier after each push.
          cx.barrier_obj(exec.o());
          if (k(q)) return true;
          x->caps.pop_back();
          return false;
        });
        if (!ok) x->caps.resize(nc);
        return ok;
      }
      // Scans the newest captures first, so the latest capture of a name wins; a reference with no
      // capture fails.
      case eBackRef: {
        for (size_t i = x->caps.size(); i-- > 0;) {
          Cap& c = x->caps[i];
          bool hit = e->a.is_int() ? false : c.name == e->a;
          if (e->a.is_int()) {
            // Numbered references count captures from 1 in match order.
            hit = (int32_t)i + 1 == e->a.i();
          }
          if (hit) {
            // The captured text must appear again at p, byte for byte.
            std::string t = s.substr(c.b, c.e - c.b);
            return s.compare(p, t.size(), t) == 0 && k(p + t.size());
          }
        }
        return false;
      }
      // The body is undefined until set_body runs, and m() fails on a non-element.
      case eDecl:
        if (memo) return memoised(Memo::Key{e, -1, p}, k, [&](K kk) { return m(e->a, p, kk); });
        return m(e->a, p, k);
      // The body only has to match somewhere; its captures are discarded and no input is consumed.
      case eLookahead: {
        size_t nc = x->caps.size();
        bool ok = m(e->a, p, [](size_t) { return true; });
        x->caps.resize(nc);
        return ok && !failed && k(p);
      }
      // Starts the body 1, 2 and so on up to lo bytes before p (one byte when lo is not positive)
      // and requires it to end exactly at p. The first start that fits decides, and k runs only
      // for it.
      case eLookbehind: {
        int32_t back = e->lo > 0 ? e->lo : 1;
        for (int32_t nb = 1; nb <= back && (size_t)nb <= p; ++nb) {
          bool ok = m(e->a, p - nb, [&](size_t q) { return q == p; });
          if (failed) return false;
          if (ok) return k(p);
        }
        return false;
      }
      // cur is set so that read and peek work at p, and in_matcher keeps read from moving pos
      // while the call runs.
      case eFun: case eCall: {
        x->cur = p;
        ++x->in_matcher;
        Value r = cx.call(e->a, Value::undefined(), &exec, 1);
        --x->in_matcher;
        if (cx.has_error()) {
          failed = true;
          return false;
        }
        // A call element turns its result into an element and matches that at p, keeping both
        // values rooted meanwhile.
        if (e->type == eCall) {
          Root rr(cx, r);
          Value el = to_elem(cx, r);
          if (cx.has_error()) {
            failed = true;
            return false;
          }
          Root er(cx, el);
          return m(el, p, k);
        }
        // A truthy result continues at the cursor the callable left behind, never before p.
        return r.truthy() && k(x->cur < p ? p : x->cur);
      }
      // Records the message, or the callable's result, in errors and continues at p without
      // consuming input.
      case eError: {
        Value f = e->a;
        Value msg = f;
        if (callable(cx, f)) {
          x->cur = p;
          ++x->in_matcher;
          msg = cx.call(f, Value::undefined(), &exec, 1);
          --x->in_matcher;
          if (cx.has_error()) {
            failed = true;
            return false;
          }
        }
        Root mr(cx, msg);
        if (!is_kind(x->errors, Kind::Array)) x->errors = Value::object(cx.new_array());
        cx.barrier(exec.o(), x->errors);
        array_push(cx, as<Array>(x->errors), msg);
        return k(p);
      }
      // mark is the tree length before the body; anything past it was pushed by the body.
      case eLeaf: case eLeafs: case eNode: case eSplice: {
        if (!is_kind(x->tree, Kind::Array)) {
          x->tree = Value::object(cx.new_array());
          cx.barrier(exec.o(), x->tree);
        }
        Array* t = as<Array>(x->tree);
        uint32_t mark = t->size;
        return m(e->a, p, [&](size_t q) {
          uint32_t after = t->size;
          // The items the body pushed are kept so they can be put back if the continuation fails.
          std::vector<Value> saved(t->items + (after > mark ? mark : after), t->items + after);
          if (e->type == eLeaf) {
            t->size = mark;
            array_push(cx, t, str(cx, s.substr(p, q - p)));
          } else if (e->type == eLeafs) {
            t->size = mark;
            for (size_t i = p; i < q; i += sjis::char_size(s, i)) array_push(cx, t, str(cx, s.substr(i, sjis::char_size(s, i))));
          } else {
            // A node gathers what its body pushed (splice_node: the last n items).
            uint32_t from = e->type == eNode ? mark : (after >= (uint32_t)e->lo ? after - (uint32_t)e->lo : 0);
            Array* node = cx.new_array();
            Root nr(cx, Value::object(node));
            // A name given to node or splice_node becomes the node's first item.
            if (!e->b.is_undefined()) array_push(cx, node, e->b);
            for (uint32_t i = from; i < after; ++i) array_push(cx, node, t->items[i]);
            t->size = from;
            array_push(cx, t, Value::object(node));
          }
          if (k(q)) return true;
          // Undo what this step built before trying elsewhere.
          t->size = mark;
          for (Value v : saved) array_push(cx, t, v);
          t->size = after;
          return false;
        });
      }
    }
    return false;
  }
};

// Tries `pat` at `start` (parse) or at every position from `start` (match).
bool run(Context& cx, Value exec, Exec* x, Value pat, bool search) {
  Root pr(cx, pat);
  // A run begins at the executor's pos, which an earlier match or read left behind.
  size_t start = x->pos;
  x->matched = false;
  // One memo serves every start position: what an element matches at a
  // position does not depend on where the match began.
  Root kept(cx, Value::object(cx.new_array()));
  Memo memo(as<Array>(kept.get()));
  // Without a memo the matcher falls back to plain backtracking.
  Memo* mm = Memo::fits(pat) ? &memo : nullptr;
  for (size_t p = start; p <= x->src.size();) {
    // Each start position begins with no captures and an empty tree.
    x->caps.clear();
    if (is_kind(x->tree, Kind::Array)) as<Array>(x->tree)->size = 0;
    Matcher mt(cx, x, exec, mm);
    size_t end = 0;
    // The outer continuation accepts the first end it is offered, which is the match end.
    bool ok = mt.m(pat, p, [&](size_t q) {
      end = q;
      return true;
    });
    // A script error or a stack overflow ends the whole search.
    if (mt.failed || cx.has_error()) return false;
    if (ok) {
      // A successful match moves pos and cur to its end, so the next run continues from there.
      x->prefix_b = start;
      x->match_b = p;
      x->match_e = end;
      x->pos = end;
      x->cur = end;
      x->matched = true;
      return true;
    }
    // parse tries only the first position; match also tries each later character start, including
    // the end of text, where an empty match can succeed.
    if (!search || p >= x->src.size()) break;
    p += sjis::char_size(x->src, p);
  }
  return false;
}

// ---------------------------------------------------------------- executor

// Text of a source value: a string, the rest of a stream, or the values of
// an iterator concatenated.
bool source_text(Context& cx, Value v, std::string* out) {
  // An undefined or null source leaves the text empty and counts as success.
  if (v.is_undefined() || v.is_null()) return true;
  if (is_string(v)) {
    *out = std::string(sv(v));
    return true;
  }
  if (cx.is_a(v, cx.cls.Stream)) {
    // A stream's remaining text is read in one call; a result that isn't a string leaves the text
    // unchanged.
    Value r = cx.send(v, cx.intern("get_s_all"), nullptr, 0);
    if (cx.has_error()) return false;
    if (is_string(r)) *out = std::string(sv(r));
    return true;
  }
  // Anything else is iterated, and the string form of each value is appended until an error
  // occurs.
  return for_each_step(cx, v, [&](const Value* vs, uint32_t n) {
    *out += cx.to_s(step_value(cx, vs, n));
    return !cx.has_error();
  });
}

// Makes an executor holder with an empty source and returns its value; the Exec pointer is written
// to out.
Value new_exec(Context& cx, Exec** out) {
  Value v;
  *out = new_holder<Exec>(cx, xpeg_class(cx, "Executor"), &kExecOps, &v);
  return v;
}

// The source may be given positionally or by the name "source"; if reading it fails the result is
// left unset and the error stays pending.
N(exec_new) {
  Exec* x;
  Value v = new_exec(CX, &x);
  Root r(CX, v);
  if (source_text(CX, ci.arg_or(0, CX.intern("source"), Value::undefined()), &x->src)) ci.result = v;
}
// Raises an ArgumentError and returns null when the receiver isn't an executor.
Exec* this_exec(CallInfo& ci) {
  Exec* x = holder_of<Exec>(ci.self, &kExecOps);
  if (!x) {
    CX.raise(CX.cls.ArgumentError, "XRE1001", {{"object", "NativeFunction"}, {"no", "0"}, {"required", "lib::builtin::xpeg::Executor"},
                                               {"type", CX.object_name(Value::object(CX.class_of(ci.self)))}});
  }
  return x;
}
void exec_run(CallInfo& ci, bool search) {
  Exec* x = this_exec(ci);
  if (!x) return;
  Value pat = to_elem(CX, ci.arg(0));
  if (CX.has_error()) return;
  // Passes the receiver as the executor value, so custom matchers receive this same executor.
  ci.result = Value::boolean(run(CX, ci.self, x, pat, search));
}
N(exec_match) { exec_run(ci, true); }
N(exec_parse) { exec_run(ci, false); }
// Index 0 is the whole match, 1 to n are captures in match order, and a string is interned so it
// can match capture names, the newest capture winning; anything else gives undefined.
Value cap_text(Context& cx, Exec* x, Value key) {
  if (key.is_int()) {
    int32_t i = key.i();
    if (i == 0 && x->matched) return str(cx, x->src.substr(x->match_b, x->match_e - x->match_b));
    if (i >= 1 && (size_t)i <= x->caps.size()) {
      Cap& c = x->caps[i - 1];
      return str(cx, x->src.substr(c.b, c.e - c.b));
    }
    return Value::undefined();
  }
  Value k = is_string(key) ? Value::object(cx.intern(as<String>(key))) : key;
  for (size_t i = x->caps.size(); i-- > 0;)
    if (x->caps[i].name == k) return str(cx, x->src.substr(x->caps[i].b, x->caps[i].e - x->caps[i].b));
  return Value::undefined();
}
N(exec_at) {
  if (Exec* x = this_exec(ci)) ci.result = cap_text(CX, x, ci.arg(0));
}
// Builds a map from capture name to captured text and returns an iterator over it.
N(exec_captures) {
  Exec* x = this_exec(ci);
  if (!x) return;
  Map* m = CX.new_map();
  Root r(CX, Value::object(m));
  for (Cap& c : x->caps) {
    Value t = str(CX, x->src.substr(c.b, c.e - c.b));
    map_set(CX, m, map_key(CX, c.name), t);
  }
  ci.result = CX.send(Value::object(m), CX.names.each, nullptr, 0);
}
// The captured texts in match order, as an iterator.
N(exec_captures_values) {
  Exec* x = this_exec(ci);
  if (!x) return;
  Array* a = CX.new_array();
  Root r(CX, Value::object(a));
  for (Cap& c : x->caps) array_push(CX, a, str(CX, x->src.substr(c.b, c.e - c.b)));
  ci.result = CX.send(Value::object(a), CX.names.each, nullptr, 0);
}
// The text skipped between the start of the run and the match, or an empty string without a match.
N(exec_prefix) {
  if (Exec* x = this_exec(ci))
    ci.result = str(CX, x->matched ? x->src.substr(x->prefix_b, x->match_b - x->prefix_b) : std::string());
}
// Text after the match, or from pos when the last run failed.
N(exec_suffix) {
  if (Exec* x = this_exec(ci)) ci.result = str(CX, x->matched ? x->src.substr(x->match_e) : x->src.substr(x->pos));
}
N(exec_text) {
  if (Exec* x = this_exec(ci))
    ci.result = x->matched ? str(CX, x->src.substr(x->match_b, x->match_e - x->match_b)) : Value::undefined();
}
// Each SJIS character is interned and put in an array, and the array's iterator is returned.
Value chars_iter(Context& cx, const std::string& s) {
  Array* a = cx.new_array();
  Root r(cx, Value::object(a));
  for (size_t i = 0; i < s.size(); i += sjis::char_size(s, i))
    array_push(cx, a, Value::object(cx.intern(s.substr(i, sjis::char_size(s, i)))));
  return cx.send(Value::object(a), cx.names.each, nullptr, 0);
}
N(exec_prefix_values) {
  if (Exec* x = this_exec(ci))
    ci.result = chars_iter(CX, x->matched ? x->src.substr(x->prefix_b, x->match_b - x->prefix_b) : std::string());
}
N(exec_suffix_values) {
  if (Exec* x = this_exec(ci)) ci.result = chars_iter(CX, x->src.substr(x->matched ? x->match_e : x->pos));
}
// Null when no error element has recorded anything.
N(exec_errors) {
  Exec* x = this_exec(ci);
  if (!x) return;
  ci.result = is_kind(x->errors, Kind::Array) ? CX.send(x->errors, CX.names.each, nullptr, 0) : Value::null();
}
// The tree is created on demand, so the caller always gets the live array that later tree elements
// push into.
N(exec_tree) {
  Exec* x = this_exec(ci);
  if (!x) return;
  if (!is_kind(x->tree, Kind::Array)) {
    x->tree = Value::object(CX.new_array());
    CX.barrier(ci.self.o(), x->tree);
  }
  ci.result = x->tree;
}
// While a custom matcher runs, read/peek work at the matcher's position.
size_t& cursor(Exec* x) { return x->cur; }
// Returns one character at the cursor and moves past it, or nothing at the end of text.
N(exec_read) {
  Exec* x = this_exec(ci);
  if (!x) return;
  size_t& p = cursor(x);
  if (p >= x->src.size()) return;
  size_t n = sjis::char_size(x->src, p);
  ci.result = Value::object(CX.intern(x->src.substr(p, n)));
  p += n;
  // Outside a matcher what is read is consumed: the next match starts after it.
  if (!x->in_matcher) x->pos = p;
}
// Looks k characters ahead of the cursor without moving it; a missing or non-integer argument
// means 0, and nothing is returned past the end.
N(exec_peek) {
  Exec* x = this_exec(ci);
  if (!x) return;
  int32_t k = ci.arg(0).is_int() ? ci.arg(0).i() : 0;
  size_t p = cursor(x);
  for (int32_t i = 0; i < k && p < x->src.size(); ++i) p += sjis::char_size(x->src, p);
  if (p < x->src.size()) ci.result = Value::object(CX.intern(x->src.substr(p, sjis::char_size(x->src, p))));
}
// Both test the cursor, which equals the match end after a successful run.
N(exec_bos) {
  if (Exec* x = this_exec(ci)) ci.result = Value::boolean(cursor(x) == 0);
}
N(exec_eos) {
  if (Exec* x = this_exec(ci)) ci.result = Value::boolean(cursor(x) >= x->src.size());
}
// Clears every bit of matching state but keeps the source text.
N(exec_reset) {
  Exec* x = this_exec(ci);
  if (!x) return;
  x->pos = x->cur = 0;
  x->matched = false;
  x->caps.clear();
  x->errors = Value::null();
  x->tree = Value::null();
}

// ---------------------------------------------------------------- element makers

Value binary(Context& cx, EType t, Value a, Value b) {
  Value ea = to_elem(cx, a);
  if (cx.has_error()) return Value::undefined();
  Root ra(cx, ea);
  Value eb = to_elem(cx, b);
  if (cx.has_error()) return Value::undefined();
  Root rb(cx, eb);
  Value out;
  Elem* e = new_elem(cx, t, &out);
  e->a = ea;
  e->b = eb;
  return out;
}
Value repeat(Context& cx, Value a, Value n, RepMode mode) {
  Value ea = to_elem(cx, a);
  if (cx.has_error()) return Value::undefined();
  Root ra(cx, ea);
  Value out;
  Elem* e = new_elem(cx, eRep, &out);
  e->a = ea;
  e->mode = mode;
  // For an integer range, bit 2 of rkind raises lo by one and bit 1 lowers hi by one; with bit 1
  // set, 2 to 5 gives lo 2 and hi 4.
  if (is_kind(n, Kind::Range) && as<Range>(n)->left.is_int()) {
    Range* r = as<Range>(n);
    e->lo = r->left.i() + ((r->rkind & 2) ? 1 : 0);
    e->hi = r->right.i() - ((r->rkind & 1) ? 1 : 0);
    return out;
  }
  // A non-negative n means at least n; -1 means 0 or 1; any other negative -n means 0 to n, so -3
  // gives lo 0 and hi 3. A value that is neither a range nor an integer counts as 0.
  int32_t k = n.is_int() ? n.i() : 0;
  if (k >= 0) e->lo = k, e->hi = -1;
  else if (k == -1) e->lo = 0, e->hi = 1;
  else e->lo = 0, e->hi = -k;
  return out;
}
// The operator class maps >> to sequence, | to choice, * to greedy, / to shortest and % to plain
// repetition.
N(op_shr) { ci.result = binary(CX, eSeq, ci.self, ci.arg(0)); }
N(op_or) { ci.result = binary(CX, eOr, ci.self, ci.arg(0)); }
N(op_mul) { ci.result = repeat(CX, ci.self, ci.arg(0), kGreedy); }
N(op_div) { ci.result = repeat(CX, ci.self, ci.arg(0), kShortest); }
N(op_mod) { ci.result = repeat(CX, ci.self, ci.arg(0), kPlain); }
// Negation matches one character wherever the operand fails to match.
N(op_com) {
  Value ea = to_elem(CX, ci.self);
  if (CX.has_error()) return;
  Root r(CX, ea);
  Value out;
  new_elem(CX, eNot, &out)->a = ea;
  ci.result = out;
}

N(x_elem) { ci.result = to_elem(CX, ci.arg(0)); }
// The characters of the string argument form the set.
N(x_set) {
  Value out;
  new_elem(CX, eSet, &out)->text = std::string(sv(ci.arg(0)));
  ci.result = out;
}
N(x_cap) {
  Value name, body;
  // Accepts cap(name: body) as a named argument, or a string name followed by a body; any other
  // call returns null.
  if (ci.nnamed > 0) {
    name = ci.named_names[0];
    body = ci.named_values[0];
  } else if (ci.nargs >= 2 && is_string(ci.arg(0))) {
    name = Value::object(CX.intern(as<String>(ci.arg(0))));
    body = ci.arg(1);
  } else {
    ci.result = Value::null();
    return;
  }
  Value eb = to_elem(CX, body);
  if (CX.has_error()) return;
  Root r(CX, eb);
  Value out;
  Elem* e = new_elem(CX, eCap, &out);
  e->a = name;
  e->b = eb;
  ci.result = out;
}
// Shared maker for single-body elements: the body goes to a, the extra value to b and the count to
// lo.
Value wrap(CallInfo& ci, EType t, Value body, Value extra = Value::undefined(), int32_t lo = 0) {
  Value eb = to_elem(CX, body);
  if (CX.has_error()) return Value::undefined();
  Root r(CX, eb);
  Value out;
  Elem* e = new_elem(CX, t, &out);
  e->a = eb;
  e->b = extra;
  e->lo = lo;
  return out;
}
N(x_lookahead) { ci.result = wrap(ci, eLookahead, ci.arg(0)); }
// Without an integer second argument, lookbehind looks back a single byte.
N(x_lookbehind) { ci.result = wrap(ci, eLookbehind, ci.arg(0), Value::undefined(), ci.arg(1).is_int() ? ci.arg(1).i() : 1); }
N(x_leaf) { ci.result = wrap(ci, eLeaf, ci.arg(0)); }
N(x_leafs) { ci.result = wrap(ci, eLeafs, ci.arg(0)); }
// node(e) or node(name, e)
N(x_node) {
  if (ci.nargs >= 2) ci.result = wrap(ci, eNode, ci.arg(1), ci.arg(0));
  else ci.result = wrap(ci, eNode, ci.arg(0));
}
// splice_node(n, e) or splice_node(n, name, e)
N(x_splice_node) {
  // n becomes the element's lo, the number of tree items the node gathers.
  int32_t n = ci.arg(0).i();
  if (ci.nargs >= 3) ci.result = wrap(ci, eSplice, ci.arg(2), ci.arg(1), n);
  else ci.result = wrap(ci, eSplice, ci.arg(1), Value::undefined(), n);
}
// An integer refers to a capture by number; a string is interned so it compares equal to capture
// names.
N(x_back_ref) {
  Value out;
  Value k = ci.arg(0);
  new_elem(CX, eBackRef, &out)->a = is_string(k) ? Value::object(CX.intern(as<String>(k))) : k;
  ci.result = out;
}
// A placeholder rule whose body is given later through set_body, so a grammar can refer to itself.
N(x_decl) {
  Value out;
  new_elem(CX, eDecl, &out)->a = Value::undefined();
  ci.result = out;
}
// Only a decl accepts a body; the barrier is needed because a new value is stored in an existing
// object.
N(elem_set_body) {
  Elem* e = elem_of(ci.self);
  if (!e || e->type != eDecl) return;
  Value eb = to_elem(CX, ci.arg(0));
  if (CX.has_error()) return;
  e->a = eb;
  CX.barrier(ci.self.o(), eb);
}
N(elem_body) {
  Elem* e = elem_of(ci.self);
  if (e && e->type == eDecl) ci.result = e->a;
}
N(x_bound) {
  // body >> (sep >> body) * 0
  Value tail = binary(CX, eSeq, ci.arg(1), ci.arg(0));
  if (CX.has_error()) return;
  Root r(CX, tail);
  Value many = repeat(CX, tail, Value::integer(0), kGreedy);
  if (CX.has_error()) return;
  Root r2(CX, many);
  ci.result = binary(CX, eSeq, ci.arg(0), many);
}
N(x_error) {
  Value out;
  new_elem(CX, eError, &out)->a = ci.arg(0);
  ci.result = out;
}
// Builds the same element as lookahead.
N(x_pred) { ci.result = wrap(ci, eLookahead, ci.arg(0)); }
N(x_call) {
  Value out;
  new_elem(CX, eCall, &out)->a = ci.arg(0);
  ci.result = out;
}
N(x_select) { ci.result = binary(CX, eOr, ci.arg(0), ci.arg(1)); }
N(x_concat) { ci.result = binary(CX, eSeq, ci.arg(0), ci.arg(1)); }

// ---------------------------------------------------------------- helpers on strings and streams

// An executor over the receiver's text, or undefined (error pending).
Value exec_over(CallInfo& ci, Exec** x) {
  Value v = new_exec(CX, x);
  Root r(CX, v);
  if (!source_text(CX, ci.self, &(*x)->src)) return Value::undefined();
  return v;
}
// The first argument's pattern over the receiver's text: the executor and
// the pattern, rooted while the caller runs them. Check for a pending
// error before use.
struct Matching {
  // The pattern is converted only when setting up the executor left no error pending; otherwise it
  // stays undefined.
  explicit Matching(CallInfo& ci)
      : ev_(CX, exec_over(ci, &x)), pat_(CX, CX.has_error() ? Value::undefined() : to_elem(CX, ci.arg(0))) {}
  Exec* x = nullptr;  // first: the roots' initialisers set it
  Value ev() const { return ev_.get(); }
  Value pat() const { return pat_.get(); }

 private:
  Root ev_, pat_;
};

// Returns the executor on a match and null otherwise.
void helper_run(CallInfo& ci, bool search) {
  Matching m(ci);
  if (CX.has_error()) return;
  bool ok = run(CX, m.ev(), m.x, m.pat(), search);
  if (!CX.has_error()) ci.result = ok ? m.ev() : Value::null();
}
N(s_match) { helper_run(ci, true); }
N(s_parse) { helper_run(ci, false); }

// Every successive match as its own executor.
N(s_scan) {
  Matching m(ci);
  if (CX.has_error()) return;
  Exec* x = m.x;
  const Value ev = m.ev(), pat = m.pat();
  Array* out = CX.new_array();
  Root orr(CX, Value::object(out));
  // Each run continues from the previous match's end, because run moves pos there.
  while (x->pos <= x->src.size()) {
    if (!run(CX, ev, x, pat, true)) break;
    Exec* y;
    // The new executor receives a full copy of the current state, captures included.
    Value one = new_exec(CX, &y);
    *y = *x;
    array_push(CX, out, one);
    // After an empty match pos moves one character ahead, or the same empty match would be found
    // forever.
    if (x->match_e == x->match_b) {
      if (x->pos >= x->src.size()) break;
      x->pos += sjis::char_size(x->src, x->pos);
    }
  }
  if (!CX.has_error()) ci.result = fiber_over(CX, Value::object(out));
}
// The pieces between matches.
N(s_split) {
  Matching m(ci);
  if (CX.has_error()) return;
  Exec* x = m.x;
  const Value ev = m.ev(), pat = m.pat();
  Array* a = CX.new_array();
  Root ar(CX, Value::object(a));
  // last is where the current piece starts.
  size_t last = 0;
  while (x->pos < x->src.size()) {
    if (!run(CX, ev, x, pat, true)) break;
    if (x->match_e == x->match_b) {
      // An empty match splits between characters.
      if (x->match_b >= x->src.size()) break;
      size_t n = sjis::char_size(x->src, x->match_b);
      // An empty match at the start of a piece only advances pos. Splitting "ab" with an empty
      // pattern: the match at 0 skips ahead, the match at 1 yields "a", the repeated match at 1
      // skips to 2, and the tail gives "b".
      if (x->match_b == last) {
        x->pos = x->match_b + n;
        continue;
      }
      array_push(CX, a, str(CX, x->src.substr(last, x->match_b - last)));
      last = x->match_b;
      continue;
    }
    // A non-empty match ends the piece before it, and the next piece starts at its end.
    array_push(CX, a, str(CX, x->src.substr(last, x->match_b - last)));
    last = x->match_e;
  }
  if (CX.has_error()) return;
  // Whatever follows the last split point is always the final piece.
  array_push(CX, a, str(CX, x->src.substr(last)));
  ci.result = fiber_over(CX, Value::object(a));
}
// sub/gsub replace the first/every match with f(executor).to_s.
void substitute(CallInfo& ci, bool all) {
  std::string out;
  size_t copied = 0;
  bool any = false;
  // f is called with the executor as its only argument.
  Value f = ci.arg(1);
  Matching m(ci);
  if (CX.has_error()) return;
  Exec* x = m.x;
  const Value ev = m.ev(), pat = m.pat();
  while (x->pos <= x->src.size()) {
    if (!run(CX, ev, x, pat, true)) break;
    any = true;
    // Text between the previous match and this one is copied unchanged.
    out += x->src.substr(copied, x->match_b - copied);
    Value rep = CX.call(f, Value::undefined(), &ev, 1);
    if (CX.has_error()) return;
    Root rr(CX, rep);
    out += CX.to_s(rep);
    if (CX.has_error()) return;
    copied = x->match_e;
    if (!all) break;
    // After an empty match one character is copied and skipped. gsub over "ab" with an empty
    // pattern and f giving "-" produces "-a-b-".
    if (x->match_e == x->match_b) {
      if (x->pos >= x->src.size()) break;
      size_t n = sjis::char_size(x->src, x->pos);
      out += x->src.substr(x->pos, n);
      x->pos += n;
      copied = x->pos;
    }
  }
  // With no match the receiver is returned as it is when it is a string, and its text otherwise.
  if (!any) {
    ci.result = is_string(ci.self) ? ci.self : str(CX, x->src);
    return;
  }
  // copied is clamped so that substr is never given a start past the end.
  out += x->src.substr(copied < x->src.size() ? copied : x->src.size());
  ci.result = str(CX, out);
}
N(s_sub) { substitute(ci, false); }
N(s_gsub) { substitute(ci, true); }

#undef N
#undef CX
}  // namespace

// Declared classes of the parameters (see LibParam); elements are made
// from any convertible value and checked by that conversion (XRE1026).
constexpr LibParam kAny[] = {{&kSymAny}};
constexpr LibParam kSet[] = {{&kSymAny}, {&kSymString}};
constexpr LibParam kSplice[] = {{&kSymAny}, {&kSymInt}};
constexpr LibParam kLookbehind[] = {{&kSymAny}, {&kSymAny}, {&kSymInt}};
constexpr LibParam kPeek[] = {{&kSymAny}, {&kSymInt, "n"}};

void init_xpeg(Context& cx) {
  // A singleton namespace class defined in builtin, holding the element functions and the
  // predefined elements.
  ClassObj* ns = def_class(cx, "xpeg", nullptr, cx.builtin, kClsSingleton);
  // Element and the classes that inherit below share these operator methods.
  ClassObj* op = def_class(cx, "XpegOperator", nullptr, ns);
  ClassObj* el = def_class(cx, "Element", op, ns);
  el->flags |= kClsNative;
  ClassObj* ex = def_class(cx, "Executor", nullptr, ns);
  // The Executor constructor takes an optional source.
  ex->ctor = Value::object(cx.new_native(cx.intern("Executor"), exec_new, 0, 1));

  def_method(cx, op, "op_shr", op_shr, 1, 1);
  def_method(cx, op, "op_or", op_or, 1, 1);
  def_method(cx, op, "op_mul", op_mul, 1, 1);
  def_method(cx, op, "op_div", op_div, 1, 1);
  def_method(cx, op, "op_mod", op_mod, 1, 1);
  def_method(cx, op, "op_com", op_com, 0, 0);
  // Strings, character ranges and functions gain the operators, so they can be combined directly
  // into elements.
  for (ClassObj* c : {cx.cls.String, cx.cls.ChRange, cx.cls.Fun}) cx.inherit(c, op);
  def_method(cx, el, "set_body", elem_set_body, 1, 1);
  def_method(cx, el, "body", elem_body, 0, 0);

  struct M { const char* n; NativeFn f; int lo, hi; const LibParam* decl = kAny; size_t count = 1; };
  // Parameter classes are declared only for entries whose list isn't kAny, which is checked by
  // pointer.
  auto define = [&](ClassObj* c, const M& m) {
    NativeFun* nf = def_method(cx, c, m.n, m.f, m.lo, m.hi);
    if (m.decl != kAny) declare_params(cx, nf, m.decl, m.count);
  };
  static const M fns[] = {
      {"elem", x_elem, 1, 1}, {"set", x_set, 1, 1, kSet, 2}, {"cap", x_cap, 0, 2}, {"node", x_node, 1, 2},
      {"splice_node", x_splice_node, 2, 3, kSplice, 2}, {"leaf", x_leaf, 1, 1}, {"leafs", x_leafs, 1, 1},
      {"back_ref", x_back_ref, 1, 1}, {"decl", x_decl, 0, 0}, {"lookahead", x_lookahead, 1, 1},
      {"lookbehind", x_lookbehind, 1, 2, kLookbehind, 3}, {"bound", x_bound, 2, 2}, {"error", x_error, 1, 1},
      {"pred", x_pred, 1, 1}, {"call", x_call, 1, 1}, {"select", x_select, 2, 2}, {"concat", x_concat, 2, 2},
  };
  for (const M& m : fns) define(ns, m);
  struct P { const char* n; EType t; };
  // Each name gets a single shared element of that type, defined as a constant in the namespace.
  static const P pre[] = {{"any", eAny}, {"bos", eBos}, {"eos", eEos}, {"bol", eBol}, {"eol", eEol},
                          {"empty", eEmpty}, {"degit", eDigit}, {"lalpha", eLalpha}, {"ualpha", eUalpha},
                          {"alpha", eAlpha}, {"word", eWord}};
  for (const P& p : pre) {
    Value out;
    new_elem(cx, p.t, &out);
    cx.def(ns, cx.intern(p.n), out);
  }

  // Indexing and calling an executor both read captures through exec_at.
  static const M exm[] = {
      {"match", exec_match, 1, 1}, {"parse", exec_parse, 1, 1}, {"captures", exec_captures, 0, 0},
      {"captures_values", exec_captures_values, 0, 0}, {"op_at", exec_at, 1, 1}, {"op_call", exec_at, 1, 1},
      {"prefix", exec_prefix, 0, 0}, {"suffix", exec_suffix, 0, 0}, {"prefix_values", exec_prefix_values, 0, 0},
      {"suffix_values", exec_suffix_values, 0, 0}, {"errors", exec_errors, 0, 0}, {"read", exec_read, 0, 0},
      {"peek", exec_peek, 0, 1, kPeek, 2}, {"tree", exec_tree, 0, 0}, {"bos", exec_bos, 0, 0},
      {"eos", exec_eos, 0, 0}, {"reset", exec_reset, 0, 0}, {"to_s", exec_text, 0, 0},
  };
  for (const M& m : exm) define(ex, m);

  static const M helpers[] = {
      {"match", s_match, 1, 1}, {"parse", s_parse, 1, 1}, {"scan", s_scan, 1, 1}, {"split", s_split, 1, 1},
      {"sub", s_sub, 2, 2}, {"gsub", s_gsub, 2, 2},
  };
  // Every helper goes on String; Stream gets all of them except sub and gsub.
  for (const M& m : helpers) {
    def_method(cx, cx.cls.String, m.n, m.f, m.lo, m.hi);
    if (std::string_view(m.n) != "sub" && std::string_view(m.n) != "gsub") def_method(cx, cx.cls.Stream, m.n, m.f, m.lo, m.hi);
  }
  // Iterators search over the text of their values.
  def_method(cx, cx.cls.Iterator, "scan", s_scan, 1, 1);
  // Iterable gets scan only when it doesn't already define its own.
  if (!cx.find_own(cx.cls.Iterable, cx.intern("scan"))) def_method(cx, cx.cls.Iterable, "scan", s_scan, 1, 1);
}

}  // namespace xtal
