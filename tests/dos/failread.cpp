// FAILREAD.COM, a test helper: stays resident and makes the next read of a
// file (not a standard handle) report a drive that is not ready through the
// critical-error interrupt (see fail_read.S). A critical error cannot be
// provoked on a folder mounted from the host, so this one stands in for DOS
// and lets a whole run of the tool meet one.
#include "tests/dos/helper_io.h"

using namespace korvalt::dos;
using namespace korvalt::dos::helpers;

extern "C" {
void korvalt_fail_read_handler();
extern std::uint16_t korvalt_fail_read_previous[2];
}

extern "C" [[noreturn]] void korvalt_dos_entry() {
  Registers get;
  get.ax = 0x3521;
  korvalt_int21(&get);
  korvalt_fail_read_previous[0] = get.bx;
  korvalt_fail_read_previous[1] = get.es;
  Registers set;
  set.ax = 0x2521;
  set.dx = Near(reinterpret_cast<const void*>(&korvalt_fail_read_handler));
  korvalt_int21(&set);

  const auto top = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__korvalt_stack_top));
  Registers keep;
  keep.ax = 0x3100;
  keep.dx = static_cast<std::uint16_t>((top + 15u) >> 4);
  korvalt_int21(&keep);
  Exit(1);
}
