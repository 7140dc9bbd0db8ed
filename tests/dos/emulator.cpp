// EMULATOR.COM, a test helper for the runs under QEMU: talks to the machine
// around the emulated PC through two of its I/O ports.
//
//   EMULATOR SAY text    writes the text and a line feed to the debug console
//                        (port E9h), which the test reads as the runs go on
//   EMULATOR HOLD text   says the text, then waits for a key (16h, 00h), so
//                        that the screen stays as it is until the test has
//                        read it and typed the key
//   EMULATOR END         flushes DOS's buffers (21h, 0Dh), so that the files
//                        written reach the disk image, and ends the emulator
//                        through its exit device (port F4h)
#include "tests/dos/helper_io.h"

using namespace korvalt::dos;
using namespace korvalt::dos::helpers;

namespace {

void OutByte(std::uint16_t port, std::uint8_t value) {
  asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

void Say(std::string_view text) {
  for (const char c : text) OutByte(0xE9, static_cast<std::uint8_t>(c));
  OutByte(0xE9, '\n');
}

} // namespace

extern "C" [[noreturn]] void korvalt_dos_entry() {
  Words words;
  const std::string_view command = words.Next();
  if (command == "SAY") {
    Say(words.Next());
  } else if (command == "HOLD") {
    Say(words.Next());
    Registers key;
    key.ax = 0x0000;
    korvalt_int16(&key);
  } else if (command == "END") {
    Registers flush;
    flush.ax = 0x0D00;
    korvalt_int21(&flush);
    // QEMU ends with status 1 + 2 * the value written: 0 gives 1.
    OutByte(0xF4, 0);
    for (;;) asm volatile("hlt");
  } else {
    Exit(1);
  }
  Exit(0);
}
