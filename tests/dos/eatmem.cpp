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
  ShrinkToImage();
  if (HoldAllBut(keep) == 0) Exit(2);
  StayResident(ImageParagraphs());
}
