// BAREHOP.COM, the bare hop loop that the DOS walk benchmark measures the
// tool against (bench/dos_walk.py). Per header it makes the calls the tool
// makes (a seek by function 42h, an 80-byte read by function 3Fh, a key poll
// by interrupt 16h function 01h) and nothing more than a walk of plain
// decimal lengths needs: the digits from the window's tenth byte on, after
// blanks, and the first line feed of the window. It ends at the first short
// read or at a key, as the tool does, and prints the count of headers before
// that pass on a line of its own. It reads no other length format; a batch
// that needs one is not a batch of this benchmark.
//
//   BAREHOP file
#include <cstdint>

#include "platform/dos/dos_registers.h"

namespace {

using korvalt::dos::Near;

constexpr std::uint16_t kWindowSize = 80;

std::uint8_t window[kWindowSize];
char name[128];

[[noreturn]] void Exit(std::uint8_t code) {
  asm volatile("int $0x21" : : "a"(static_cast<std::uint16_t>(0x4C00 | code)));
  __builtin_unreachable();
}

std::uint16_t Open(const char* text) {
  std::uint16_t ax = 0x3D00;
  bool failed;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "d"(Near(text)) : "memory");
  return failed ? 0 : ax;
}

// The two calls of a positioned read, as the tool makes them: a seek from
// the start of the file, then the read of the window; the bytes delivered.
std::uint16_t ReadAt(std::uint16_t handle, std::uint32_t offset) {
  std::uint16_t ax = 0x4200;
  asm volatile("int $0x21"
               : "+a"(ax)
               : "b"(handle), "c"(static_cast<std::uint16_t>(offset >> 16)),
                 "d"(static_cast<std::uint16_t>(offset))
               : "cc");
  ax = 0x3F00;
  bool failed;
  asm volatile("int $0x21"
               : "+a"(ax), "=@ccc"(failed)
               : "b"(handle), "c"(kWindowSize), "d"(Near(window))
               : "memory");
  return failed ? 0 : ax;
}

bool KeyWaiting() {
  std::uint16_t ax = 0x0100;
  bool none;
  asm volatile("int $0x16" : "+a"(ax), "=@ccz"(none) : : "cc");
  return !none;
}

void Print(std::uint32_t value) {
  char text[12];
  char* at = text + sizeof text;
  *--at = '\n';
  *--at = '\r';
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::uint16_t ax = 0x4000;
  asm volatile("int $0x21"
               : "+a"(ax)
               : "b"(std::uint16_t{1}), "c"(static_cast<std::uint16_t>(text + sizeof text - at)), "d"(Near(at))
               : "memory", "cc");
}

} // namespace

extern "C" [[noreturn]] void korvalt_dos_entry() {
  const char* tail = korvalt_psp + 0x81;
  while (*tail == ' ') ++tail;
  std::uint16_t length = 0;
  while (length + 1u < sizeof name && tail[length] > ' ') {
    name[length] = tail[length];
    ++length;
  }
  name[length] = '\0';
  const std::uint16_t handle = Open(name);
  if (handle == 0) Exit(1);

  std::uint32_t position = 1;
  std::uint32_t passes = 0;
  for (;;) {
    ++passes;
    const std::uint16_t got = ReadAt(handle, position - 1);
    for (std::uint16_t i = got; i < kWindowSize; ++i) window[i] = 0;
    std::uint16_t at = 9;
    while (at < kWindowSize && window[at] == ' ') ++at;
    std::uint32_t article = 0;
    for (; at < kWindowSize && window[at] >= '0' && window[at] <= '9'; ++at) article = article * 10 + (window[at] - '0');
    std::uint16_t lineFeed = 0;
    while (lineFeed < kWindowSize && window[lineFeed] != '\n') ++lineFeed;
    if (lineFeed == kWindowSize) lineFeed = 0; else ++lineFeed;
    position += lineFeed + article;
    const bool key = KeyWaiting();
    if (key || got != kWindowSize) break;
  }
  Print(passes - 1);
  Exit(0);
}
