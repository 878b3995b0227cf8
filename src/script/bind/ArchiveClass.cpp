// "CArchive": the archive index.
#include "core/ArchiveManager.h"
#include "script/Binding.h"

namespace script::bind {
namespace {

// 1 when the index was read, 0 otherwise.
int32_t LoadArchive(ArchiveManager& archive, const char* path) { return archive.Load(path) ? 1 : 0; }

void BindArchive(xtal::Context& cx, xtal::ClassObj* c) {
  xtal::define_method(cx, c, "LoadArchive", &LoadArchive);
}

}  // namespace

XTAL_SCRIPT_CLASS_NAMED(ArchiveManager, "ArchiveManager", "CArchive", PrebindEngineClass<ArchiveManager>, BindArchive);

void DefineArchiveClass(xtal::Context& cx) { DefineClass<ArchiveManager>(cx, "CArchive"); }

}  // namespace script::bind
