// WAKEKEY.COM, a test helper: stays resident and puts one key into the BIOS
// keyboard buffer a given number of timer ticks (18.2 a second) later, so that
// a run that waits for a key (the pause after an error) gets one while it
// waits and not before.
//
//   WAKEKEY ticks        the Enter key
//   WAKEKEY ticks F1     the F1 key (character 0, scan code 3Bh)
//   WAKEKEY ticks CTRLC  Ctrl-C (character 3, scan code 2Eh)
#include "tests/dos/helper_io.h"

using namespace korvalt::dos;
using namespace korvalt::dos::helpers;

extern "C" {
void korvalt_wake_handler();
extern std::uint16_t korvalt_wake_ticks;
extern std::uint16_t korvalt_wake_key;
extern std::uint16_t korvalt_wake_previous[2];
}

extern "C" [[noreturn]] void korvalt_dos_entry() {
  Words words;
  const std::uint16_t ticks = NumberOf(words.Next());
  if (ticks == 0) Exit(1);
  const std::string_view key = words.Next();
  korvalt_wake_key = key == "F1" ? 0x3B00 : key == "CTRLC" ? 0x2E03 : 0x1C0D;

  const Vector previous = GetVector(0x1C);
  korvalt_wake_previous[0] = previous.offset;
  korvalt_wake_previous[1] = previous.segment;
  korvalt_wake_ticks = ticks;
  SetVector(0x1C, Near(reinterpret_cast<const void*>(&korvalt_wake_handler)));

  // The whole program stays resident: it is small.
  StayResident(ImageParagraphs());
}
