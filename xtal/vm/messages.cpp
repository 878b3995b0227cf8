#include "xtal/vm/messages.h"

#include <cstring>

#if __has_include("xtal/front/messages.h")
#include "xtal/front/messages.h"
#define XTAL_HAVE_FRONT_MESSAGES 1
#endif

namespace xtal {

namespace {
struct En { const char* code; const char* text; };
// Our own English paraphrases (there is no English table in the reference).
const En kEnglish[] = {
  {"XCE1001", "XCE1001:syntax error."},
  {"XCE1002", "XCE1002:expected '%(required)s' but found '%(char)s'."},
  {"XCE1003", "XCE1003:';' is missing."},
  {"XCE1004", "XCE1004:invalid formal parameter."},
  {"XCE1005", "XCE1005:an unnamed argument follows a named argument."},
  {"XCE1006", "XCE1006:invalid break or continue statement."},
  {"XCE1008", "XCE1008:invalid multiple assignment statement."},
  {"XCE1009", "XCE1009:tried to assign to undefined variable '%(name)s'."},
  {"XCE1010", "XCE1010:invalid suffix on a number literal."},
  {"XCE1011", "XCE1011:file ended inside a string literal."},
  {"XCE1012", "XCE1012:invalid left-hand side of assignment."},
  {"XCE1013", "XCE1013:trying to compute with the result of a comparison."},
  {"XCE1014", "XCE1014:invalid floating-point literal."},
  {"XCE1015", "XCE1015:invalid suffix on a base-%(n)d number literal."},
  {"XCE1016", "XCE1016:wrong number of arguments to assert."},
  {"XCE1017", "XCE1017:invalid %% literal."},
  {"XCE1018", "XCE1018:default clause defined more than once."},
  {"XCE1019", "XCE1019:'%(name)s' cannot be assigned."},
  {"XCE1021", "XCE1021:file ended inside a comment."},
  {"XCE1022", "XCE1022:at most 255 values can be returned from a function."},
  {"XCE1023", "XCE1023:reference to undefined instance variable '%(name)s'."},
  {"XCE1024", "XCE1024:instance variable '%(name)s' is already defined."},
  {"XCE1025", "XCE1025:comparing the result of a comparison again."},
  {"XCE1026", "XCE1026:variable '%(name)s' is already defined in the same scope."},
  {"XCE1027", "XCE1027:code too large."},
  {"XCE1028", "XCE1028:spacing around operators does not match their precedence."},
  {"XCE1029", "XCE1029:bitwise and used as a condition; write (a&1)!=0."},
  {"XRE1001", "XRE1001:argument '%(no)s' of call to '%(object)s' has the wrong type: '%(required)s' required, '%(type)s' passed."},
  {"XRE1002", "XRE1002:a compile error occurred while compiling source."},
  {"XRE1003", "XRE1003:invalid instance variable reference."},
  {"XRE1004", "XRE1004:type error: '%(required)s' required, '%(type)s' passed."},
  {"XRE1005", "XRE1005:wrong argument count in call to '%(object)s': %(value)s passed, at least '%(min)s' wanted."},
  {"XRE1006", "XRE1006:wrong argument count in call to '%(object)s': '%(value)s' passed to a function taking '%(min)s' to '%(max)s'."},
  {"XRE1007", "XRE1007:wrong argument count in call to '%(object)s': '%(value)s' passed to a function taking none."},
  {"XRE1008", "XRE1008:'%(object)s' cannot be serialised."},
  {"XRE1009", "XRE1009:invalid compiled Xtal file."},
  {"XRE1010", "XRE1010:a compile error occurred."},
  {"XRE1011", "XRE1011:%(object)s :: '%(name)s' is already defined."},
  {"XRE1012", "XRE1012:yield executed while no fiber is running."},
  {"XRE1013", "XRE1013:cannot create an instance: %(object)s has no constructor."},
  {"XRE1014", "XRE1014:cannot open file '%(name)s'."},
  {"XRE1015", "XRE1015:%(object)s is not defined."},
  {"XRE1016", "XRE1016:a compile error occurred while compiling file '%(name)s'."},
  {"XRE1017", "XRE1017:%(object)s :: %(primary_key)s # %(secondary_key)s is %(accessibility)s."},
  {"XRE1018", "XRE1018:stream already closed."},
  {"XRE1019", "XRE1019:classes defined in C++ cannot be inherited more than once."},
  {"XRE1020", "XRE1020:array access out of range."},
  {"XRE1021", "XRE1021:%(object)s is not defined. Did you mean '%(pick)s'?"},
  {"XRE1023", "XRE1023:a string longer than one character cannot make a range."},
  {"XRE1024", "XRE1024:division by zero."},
  {"XRE1025", "XRE1025:a character range must be closed."},
  {"XRE1026", "XRE1026:cannot convert to an xpeg element."},
  {"XRE1027", "XRE1027:invalid arguments to cap."},
  {"XRE1028", "XRE1028:class '%(name)s' is final and cannot be inherited."},
  {"XRE1029", "XRE1029:class '%(name)s' defined in C++ can only be inherited when created."},
  {"XRE1030", "XRE1030:implicit variable references remain: %(name)s"},
  {"XRE1031", "XRE1031:only a singleton can inherit a singleton."},
  {"XRE1032", "XRE1032:cannot open file '%(name)s'."},
  {"XRE1033", "XRE1033:tried to read beyond the end of the stream."},
  {"XRE1034", "XRE1034:an xpeg element may loop forever."},
};
}  // namespace

const char* message_template(std::string_view code, bool japanese) {
#ifdef XTAL_HAVE_FRONT_MESSAGES
  if (const front::Message* m = front::find_message(code)) return japanese ? m->text : m->english;
#else
  (void)japanese;
#endif
  for (const En& e : kEnglish)
    if (code == e.code) return e.text;
  return nullptr;
}

std::string format_named(std::string_view t, const std::vector<std::pair<std::string, std::string>>& args) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '(') {
      size_t close = t.find(')', i + 2);
      if (close == std::string_view::npos) break;
      std::string_view name = t.substr(i + 2, close - i - 2);
      std::string val = "undefined";
      for (auto& a : args)
        if (a.first == name) val = a.second;
      out += val;
      i = close;
      if (i + 1 < t.size() && (t[i + 1] == 's' || t[i + 1] == 'd')) ++i;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace xtal
