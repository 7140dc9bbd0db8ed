// BREAKSET.COM, a test helper: sets DOS's extended break checking before a
// run, or writes the setting that a run left behind into a file, so that a
// case can see that the tool put back the setting it found.
//
//   BREAKSET ON          switches break checking on (21h, 3301h, DL 1)
//   BREAKSET OFF         switches it off (DL 0)
//   BREAKSET SAVE file   writes "break on" or "break off" (21h, 3300h) into the file
#include "tests/dos/helper_io.h"

using namespace korvalt::dos;
using namespace korvalt::dos::helpers;

namespace {

void SetBreakChecking(bool on) {
  Registers r;
  r.ax = 0x3301;
  r.dx = on ? 1 : 0;
  korvalt_int21(&r);
}

} // namespace

extern "C" [[noreturn]] void korvalt_dos_entry() {
  Words words;
  const std::string_view command = words.Next();
  if (command == "ON" || command == "OFF") {
    SetBreakChecking(command == "ON");
  } else if (command == "SAVE") {
    Output out(words.Next());
    out.Text(BreakChecking() ? "break on" : "break off");
    out.LineEnd();
  } else {
    Exit(1);
  }
  Exit(0);
}
