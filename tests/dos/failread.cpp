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
  const Vector previous = GetVector(0x21);
  korvalt_fail_read_previous[0] = previous.offset;
  korvalt_fail_read_previous[1] = previous.segment;
  SetVector(0x21, Near(reinterpret_cast<const void*>(&korvalt_fail_read_handler)));

  StayResident(ImageParagraphs());
}
