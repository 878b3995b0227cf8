// Bound members as one line each, for checking a class's rows against its
// table: the class of `this`, the name, and each parameter's class with its
// name and default where it has them.
#pragma once

#include <string>
#include <vector>

#include "xtal/api/native_bind.h"

namespace scripttest {

inline std::string DescribeMember(xtal::Value v) {
  if (!xtal::is_kind(v, xtal::Kind::Native)) return "not a native function";
  auto* f = static_cast<xtal::NativeFun*>(v.o());
  if (!f->info) return "unchecked";
  auto symbol = [](const xtal::ClassSymbol* s) -> std::string {
    if (s->std == xtal::ClassSymbol::Std::None && s->script_name) return s->script_name;
    return s->name;
  };
  std::string out = symbol(f->info->classes[0]) + "." + std::string(f->name->view()) + "(";
  unsigned defaults = 0;
  for (unsigned i = 1; i <= f->info->param_count; ++i) {
    if (i > 1) out += ", ";
    out += symbol(f->info->classes[i]);
    const auto& [name, def] = (*f->params)[i - 1];
    if (name) out += " " + std::string(name->view());
    if (def.is_undefined()) continue;
    ++defaults;
    if (def.is_int()) out += " = Int(" + std::to_string(def.i()) + ")";
    else if (def.is_float()) out += " = Float(" + std::to_string(def.f()) + ")";
    else if (def.is_bool()) out += def.bits == xtal::kTagTrue ? " = true" : " = false";
    else out += " = ?";
  }
  out += ")";
  if (f->required + defaults != f->info->param_count) out += " required " + std::to_string(f->required);
  return out;
}

// Every member of a class in definition order, its bodies run first.
inline std::vector<std::string> MembersOf(xtal::Context& cx, xtal::Value cls) {
  auto* c = static_cast<xtal::ClassObj*>(cls.o());
  cx.find_member(c, cx.intern("?"));
  std::vector<std::string> out;
  for (xtal::Member* m : *c->members) out.push_back(DescribeMember(m->value));
  return out;
}

}  // namespace scripttest
