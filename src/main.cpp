// Norvi: the program entry. Arguments are ignored; the game folder is the
// working directory.
#include "core/Entry.h"
#include "script/XtalHost.h"

#if NORVI_DEBUG
// The debug build reports leaks at exit. libdbus, which SDL's X11 video
// opens, keeps one block to the end that neither SDL nor we can free;
// it is not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

int main() {
  script::SetHost(&script::DefaultXtalHost());
  return NorviMain();
}
