// "CArchive": the archive index.
#include "core/ArchiveManager.h"
#include "script/Binding.h"

namespace script::bind {
namespace {

void BindArchive(xtal::Context& cx, xtal::ClassObj* c) {
  (void)cx;
  (void)c;
}

}  // namespace

XTAL_SCRIPT_CLASS_NAMED(ArchiveManager, "ArchiveManager", "CArchive", PrebindEngineClass<ArchiveManager>, BindArchive);

void DefineArchiveClass(xtal::Context& cx) { DefineClass<ArchiveManager>(cx, "CArchive"); }

}  // namespace script::bind
