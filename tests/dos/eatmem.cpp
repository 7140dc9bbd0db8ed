// EATMEM.COM, a test helper: leaves only the given number of paragraphs of
// memory free for the programs after it, by taking the rest in a block that
// stays allocated when it ends resident. The next program is then loaded
// into less memory than it asks for.
//
//   EATMEM paragraphs     e.g. EATMEM 0x600
#include "tests/dos/helper_io.h"

using namespace korvalt::dos;
using namespace korvalt::dos::helpers;

extern "C" [[noreturn]] void korvalt_dos_entry() {
  Words words;
  const std::uint16_t keep = NumberOf(words.Next());
  if (keep == 0) Exit(1);
  const std::uint16_t own = ImageParagraphs();

  Registers shrink;
  shrink.ax = 0x4A00;
  shrink.es = korvalt_segment;
  shrink.bx = own;
  korvalt_int21(&shrink);
  Registers largest;
  largest.ax = 0x4800;
  largest.bx = 0xFFFF;
  korvalt_int21(&largest);
  // One paragraph more for the block's own header.
  if (largest.bx <= keep + 1u) Exit(2);
  Registers take;
  take.ax = 0x4800;
  take.bx = static_cast<std::uint16_t>(largest.bx - keep - 1u);
  korvalt_int21(&take);
  if (take.Carry()) Exit(3);

  StayResident(own);
}
