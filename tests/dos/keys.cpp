// KEYS.COM, a test helper: puts keystrokes into the BIOS keyboard buffer
// before a run, or takes out and records the keys that are left after it.
//
//   KEYS PUT text    each character of the text as one keystroke (16h, 05h)
//   KEYS F1          the F1 key: character 0, scan code 3Bh
//   KEYS CTRLC       Ctrl-C: character 3, scan code 2Eh
//   KEYS TAKE file   every key still waiting, as DOS delivers it (function 06h,
//                    which also gives the second byte of a two-byte key), into the file
#include "tests/dos/helper_io.h"

using namespace korvalt::dos;
using namespace korvalt::dos::helpers;

namespace {

void PutKeystroke(std::uint8_t character, std::uint8_t scan) {
  Registers r;
  r.ax = 0x0500;
  r.cx = static_cast<std::uint16_t>((unsigned{scan} << 8) | character);
  korvalt_int16(&r);
}

void TakeKeys(std::string_view file) {
  Output out(file);
  for (int guard = 0; guard < 64; ++guard) {
    Registers r;
    r.ax = 0x0600;
    r.dx = 0x00FF; // input, no wait
    korvalt_int21(&r);
    if (r.Zero()) break;
    const std::uint8_t byte = r.Al();
    out.Bytes({&byte, 1});
  }
}

} // namespace

extern "C" [[noreturn]] void korvalt_dos_entry() {
  Words words;
  const std::string_view command = words.Next();
  if (command == "PUT") {
    for (const char c : words.Next()) PutKeystroke(static_cast<std::uint8_t>(c), 0x1E);
  } else if (command == "F1") {
    PutKeystroke(0, 0x3B);
  } else if (command == "CTRLC") {
    PutKeystroke(3, 0x2E);
  } else if (command == "TAKE") {
    TakeKeys(words.Next());
  } else {
    Exit(1);
  }
  Exit(0);
}
