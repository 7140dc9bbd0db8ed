// The console side of the run: the batch file name from the command tail, the
// key poll that never waits, the report of the count and the normal end.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "runtime/platform.h"
#include "runtime/run_environment.h"

namespace korvalt {

// What one key poll took: no byte when no key waits, one byte for a key with a
// character code (or a byte of redirected input), two bytes (0 and the scan
// code) for a key without one.
struct KeyText {
  std::array<std::uint8_t, 2> bytes{};
  std::uint8_t length = 0;

  constexpr bool empty() const { return length == 0; }
};

// The command tail from its first byte that is not a blank (byte 32) up to the
// first carriage return or zero byte, a to z upper-cased in place. The text
// lives in the platform's command tail.
std::string_view ReadCommandTail(Platform& platform);

// The keystroke that waits, as a key text; empty when none waits.
KeyText KeyTextOf(KeyStroke key);

// One poll of the keyboard, or one byte of redirected standard input. When
// redirected input delivers no byte, the run ends here through the normal end.
KeyText PollKey(RunEnvironment& env);

// The report: a line end, "Anzahl News:" up to the next print zone, the sign,
// the digits and a blank, a line end.
void PrintReport(RunEnvironment& env, std::int32_t count);

// Closes the batch file and ends the run with exit code 0 through the end steps.
[[noreturn]] void NormalEnd(RunEnvironment& env);

} // namespace korvalt
