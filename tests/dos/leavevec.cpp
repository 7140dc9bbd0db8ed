// LEAVEVEC.COM, a test helper that does what the tool must not: points the
// break and critical-error vectors (23h, 24h) at code of its own and ends
// without putting them back, so that the real-kernel tests can show that
// their check of the vectors a run leaves catches it (DOS itself puts both
// back from the program segment prefix at the end, so a look after the run
// cannot).
#include "tests/dos/helper_io.h"

using namespace korvalt::dos;
using namespace korvalt::dos::helpers;

namespace {

[[gnu::naked]] void Ignore() { asm volatile("iret"); }

} // namespace

extern "C" [[noreturn]] void korvalt_dos_entry() {
  SetVector(0x23, Near(reinterpret_cast<const void*>(&Ignore)));
  SetVector(0x24, Near(reinterpret_cast<const void*>(&Ignore)));
  Exit(0);
}
