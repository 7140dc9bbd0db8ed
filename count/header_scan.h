// The header scan: from the window read at a header and the position it was
// read at, the position of the next header. The next header lies at F + P + L,
// F being the position of the first line feed in the window (0 for none), P the
// position of the window and L the article length, the number that the window
// holds from its tenth character on. Nothing else of the window is looked at.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "runtime/run_error.h"

namespace korvalt {

inline constexpr std::uint16_t kHeaderWindowSize = 80;

// The 80 bytes read at each header.
using HeaderWindow = std::array<std::uint8_t, kHeaderWindowSize>;

// F + P + L in 32-bit two's complement arithmetic, wrapping without an error.
// Fails with Overflow (6) or Type mismatch (13) from the number scan or the
// conversion; the line-feed search and the sum then do not take place.
StepResult<std::int32_t> NextHeaderPosition(const HeaderWindow& window, std::int32_t position);

// The same result by the full steps alone, the number scan, the conversion,
// the line-feed search and the sum, for every window and position.
// NextHeaderPosition takes a shorter road for a plain length (see
// ReadPlainLength); this is what it is held to.
StepResult<std::int32_t> NextHeaderPositionByFullScan(const HeaderWindow& window, std::int32_t position);

// The short road of the length field that nearly every header holds: from the
// tenth byte on, blanks, one to nine decimal digits, an optional carriage
// return, a line feed, and a byte that can neither continue the number nor be
// its type mark, where the blanks leave at least twelve bytes of the window
// for the digits and the line end. For such a window `decided` is true,
// `length` is what the number scan and the conversion give (L) and `lineFeed`
// the position, counted from 1, of the window's first line feed (F). For any
// other window `decided` is false and the full scan must read it; the short
// road never fails.
struct PlainLength {
  bool decided = false;
  std::int32_t length = 0;
  std::uint16_t lineFeed = 0;
};
PlainLength ReadPlainLength(const HeaderWindow& window);

// The position, counted from 1, of the first line feed in the whole window; 0
// when there is none.
std::uint16_t FindLineFeed(const HeaderWindow& window);

} // namespace korvalt
