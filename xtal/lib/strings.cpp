// String methods and formatting by calling a string.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xtal/front/sjis.h"
#include "xtal/lib/parts.h"
#include "xtal/vm/native.h"

namespace xtal {

namespace {

#define N(name) void name(CallInfo& ci)
#define CX (ci.ctx)

N(str_length) { ci.result = Value::integer((int32_t)sjis::length(sv(ci.self))); }
N(str_to_s) { ci.result = ci.self; }
N(str_intern) { ci.result = Value::object(CX.intern(as<String>(ci.self))); }
N(str_is_ch) { ci.result = Value::boolean(sjis::is_single_char(sv(ci.self))); }
N(str_ascii) {
  std::string_view s = sv(ci.self);
  // Empty gives -1, a first byte below 128 gives its code ("A" gives 65), and any higher lead
  // byte, single or double-byte, gives 255.
  ci.result = Value::integer(s.empty() ? -1 : (unsigned char)s[0] < 128 ? s[0] : 255);
}
N(str_to_i) {
  std::string_view s = sv(ci.self);
  size_t i = 0;
  bool neg = false;
  // An optional sign is consumed first; "-42" sets neg and leaves i at 1.
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  uint32_t v = 0;
  // Each byte adds its offset from '0' and the sum wraps modulo 2^32; "42" gives 4*10+2 = 42.
  for (; i < s.size(); ++i) v = v * 10 + (uint32_t)((unsigned char)s[i] - '0');
  // Negation is done unsigned and then cast, so "-2147483648" yields INT32_MIN without signed
  // overflow.
  ci.result = Value::integer((int32_t)(neg ? 0u - v : v));
}
N(str_to_f) {
  // A copy is made because strtof needs a terminated C string; text with no number gives 0.
  std::string s(sv(ci.self));
  ci.result = Value::real(std::strtof(s.c_str(), nullptr));
}
N(str_cat) {
  ci.result = concat(CX, as<String>(ci.self), as<String>(ci.arg(0)));
}
// A non-string argument yields false instead of raising, unlike the other operators.
N(str_eq) { ci.result = Value::boolean(is_string(ci.arg(0)) && sv(ci.self) == sv(ci.arg(0))); }
N(str_lt) {
  ci.result = Value::boolean(string_less(as<String>(ci.self), as<String>(ci.arg(0))));
}
N(str_range) {
  Value r = ci.arg(0);
  // Both ends must be single characters and the right end a string; anything else raises XRE1023.
  if (!is_string(r) || !sjis::is_single_char(sv(ci.self)) || !sjis::is_single_char(sv(r))) {
    CX.raise(CX.cls.RuntimeError, "XRE1023");
    return;
  }
  // A missing or non-integer second argument counts as kind 0, the only kind accepted.
  int kind = ci.arg(1).is_int() ? ci.arg(1).i() : 0;
  if (kind != 0) {
    CX.raise(CX.cls.RuntimeError, "XRE1025");
    return;
  }
  ci.result = Value::object(CX.new_range(CX.cls.ChRange, ci.self, r, 0));
}
N(str_in_chrange) {
  Range* r = as<Range>(ci.arg(0));
  std::string_view s = sv(ci.self);
  // Inclusive on both ends: the character is in the range when left <= s <= right by sjis
  // character order.
  ci.result = Value::boolean(sjis::compare_char(sv(r->left), s) <= 0 && sjis::compare_char(s, sv(r->right)) <= 0);
}
N(str_block_first) {
  // An empty string yields null, so no iteration starts.
  if (as<String>(ci.self)->len == 0) { ci.result = Value::null(); return; }
  Range* it = CX.new_range(CX.cls.Iterator, ci.self, Value::integer(0), 4);
  // Root keeps the new iterator reachable while block_next runs and may allocate.
  Root r(CX, Value::object(it));
  // The first step is delegated to the iterator's own block_next, so the first and later steps
  // share one path.
  ci.result = CX.send(Value::object(it), CX.names.block_next, nullptr, 0);
}
// A fiber over the characters.
N(str_each) { ci.result = fiber_over(CX, ci.self); }

// ---------------------------------------------------------------- formatting

std::string format_one(Context& cx, char type, const std::string& flags, Value v) {
  char conversion[64];
  switch (type) {
    case 'd': case 'i': case 'x': case 'X': {
      int32_t i;
      // Floats are converted with float_to_int; other values are asked for to_i, and a non-integer
      // answer counts as 0.
      if (v.is_int()) i = v.i();
      else if (v.is_float()) i = float_to_int(v.f());
      else {
        Value r = cx.send(v, cx.names.to_i, nullptr, 0);
        // Returning empty here relies on the caller checking has_error.
        if (cx.has_error()) return "";
        i = r.is_int() ? r.i() : 0;
      }
      // Builds e.g. "%05x" from flags "05" and type 'x'; 'i' is written as 'd'.
      std::snprintf(conversion, sizeof conversion, "%%%s%c", flags.c_str(), type == 'i' ? 'd' : type);
      char buf[300];
      std::snprintf(buf, sizeof buf, conversion, i);
      return buf;
    }
    case 'e': case 'E': case 'f': case 'g': case 'G': {
      float f;
      if (v.is_number()) f = v.num();
      else {
        Value r = cx.send(v, cx.names.to_f, nullptr, 0);
        if (cx.has_error()) return "";
        f = r.is_number() ? r.num() : 0.0f;
      }
      std::snprintf(conversion, sizeof conversion, "%%%s%c", flags.c_str(), type);
      char buf[300];
      // The float is widened to double as varargs require.
      int n = std::snprintf(buf, sizeof buf, conversion, (double)f);
      if (n < 0) return "";
      // snprintf returns the untruncated length, so a 400-character result is cut to the 299 bytes
      // in buf.
      return std::string(buf, (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1);
    }
    default:
      // 's' and any other letter use the value's to_s.
      return cx.to_s(v);
  }
}

}  // namespace

// Formats `fmt` with the call's arguments (strings are callable formats).
Value format_string(CallInfo& ci, std::string_view fmt) {
  Context& cx = ci.ctx;
  std::string out;
  // Counts placeholders that take their value by position, not by a name in parentheses.
  uint32_t counter = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      // Whole sjis characters are copied so a trail byte equal to '%' is never read as a
      // directive.
      size_t n = sjis::char_size(fmt, i);
      out.append(fmt.substr(i, n));
      i += n - 1;
      continue;
    }
    if (i + 1 >= fmt.size()) break;  // a lone % at the end is dropped
    if (fmt[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    Value arg;
    bool have = false;
    // "%(2)d" takes the second positional argument; "%(0)", an index past nargs, or a non-numeric
    // name is looked up as a named argument.
    if (fmt[j] == '(') {
      size_t close = fmt.find(')', j);
      // An unclosed parenthesis ends formatting; the rest of fmt is dropped.
      if (close == std::string_view::npos) break;
      std::string_view name = fmt.substr(j + 1, close - j - 1);
      j = close + 1;
      bool digits = !name.empty();
      for (char d : name) digits = digits && d >= '0' && d <= '9';
      if (digits) {
        uint32_t k = (uint32_t)std::atoi(std::string(name).c_str());
        if (k >= 1 && k <= ci.nargs) {
          arg = ci.args[k - 1];
          have = true;
        }
      }
      if (!have) arg = ci.named(cx.intern(name));
      have = true;
    }
    std::string flags;
    while (j < fmt.size() && std::strchr("-+ #0", fmt[j])) flags += fmt[j++];
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && flags.size() < 20) flags += fmt[j++];
    if (j < fmt.size() && fmt[j] == '.') {
      flags += fmt[j++];
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && flags.size() < 30) flags += fmt[j++];
    }
    // Unnamed placeholders take positional arguments in order; with 2 positional arguments the
    // third takes the named argument "2".
    if (!have) {
      if (counter < ci.nargs) arg = ci.args[counter];
      else arg = ci.named(cx.intern(std::to_string(counter)));
      ++counter;
    }
    // A directive at the very end of fmt defaults to 's'.
    char type = j < fmt.size() ? fmt[j] : 's';
    // Only these letters convert; any other is ordinary text after the value.
    if (std::strchr("dixXeEfgGs", type) && type != 0) {
      // Flags are not passed for 's'.
      std::string piece = format_one(cx, type, type == 's' ? std::string() : flags, arg);
      if (cx.has_error()) return Value::undefined();
      out += piece;
      // i lands on the type letter and the loop's ++i steps past it.
      i = j;
    } else {
      out += cx.to_s(arg);
      if (cx.has_error()) return Value::undefined();
      i = j - 1;  // the unknown type letter is ordinary text
    }
  }
  return str(cx, out);
}

namespace {
// Calling a string formats it with the call's arguments.
N(str_call) { ci.result = format_string(ci, std::string(sv(ci.self))); }
#undef N
#undef CX
}  // namespace

// Declared classes of `this` and of the parameters (see LibParam).
constexpr LibParam kString[] = {{&kSymString}};
constexpr LibParam kStringString[] = {{&kSymString}, {&kSymString}};
// The right end is checked by the method: another class is XRE1023.
constexpr LibParam kStringRange[] = {{&kSymString}, {&kSymAny}, {&kSymInt}};
constexpr LibParam kStringInRange[] = {{&kSymString}, {&kSymChRange}};

void init_strings(Context& cx) {
  ClassObj* s = cx.cls.String;
  // size is an alias of length and counts characters, not bytes.
  def_method(cx, s, "length", str_length, 0, 0, kString);
  def_method(cx, s, "size", str_length, 0, 0, kString);
  def_method(cx, s, "to_s", str_to_s, 0, 0, kString);
  // clone returns the receiver itself.
  def_method(cx, s, "clone", str_to_s, 0, 0, kString);
  def_method(cx, s, "intern", str_intern, 0, 0, kString);
  def_method(cx, s, "is_ch", str_is_ch, 0, 0, kString);
  def_method(cx, s, "ascii", str_ascii, 0, 0, kString);
  def_method(cx, s, "to_i", str_to_i, 0, 0, kString);
  def_method(cx, s, "to_f", str_to_f, 0, 0, kString);
  Value ks = Value::object(s);
  def_method(cx, s, "op_cat", str_cat, 1, 1, kStringString, ks);
  // op_cat_assign shares str_cat and yields a new concatenated string.
  def_method(cx, s, "op_cat_assign", str_cat, 1, 1, kStringString, ks);
  def_method(cx, s, "op_eq", str_eq, 1, 1, kString, ks);
  def_method(cx, s, "op_lt", str_lt, 1, 1, kStringString, ks);
  // op_range takes the right end plus an optional kind.
  def_method(cx, s, "op_range", str_range, 1, 2, kStringRange, ks);
  def_method(cx, s, "op_in", str_in_chrange, 1, 1, kStringInRange, Value::object(cx.cls.ChRange));
  def_method(cx, s, "op_call", str_call, -1, -1, kString);
  def_method(cx, s, "block_first", str_block_first, 0, 0, kString);
  def_method(cx, s, "each", str_each, 0, 0, kString);
}

}  // namespace xtal
