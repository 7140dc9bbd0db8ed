// The number scan of the article length and its conversion to a long
// integer: the two steps that turn a header's length field into the article
// length L. The rules the scan follows, and how its value is rounded, are
// stated at the top of number_scan.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/run_error.h"

namespace korvalt {

// A double-precision value, held as the 64 bits of its IEEE 754 double format
// (sign, 11 exponent bits, 52 fraction bits). The core builds and takes apart
// these bits with integer arithmetic only, so the value never passes through a
// floating-point register on any machine.
struct DoubleValue {
  std::uint64_t bits = 0;

  friend constexpr bool operator==(DoubleValue, DoubleValue) = default;
};

// The value of a text as the number scan reads it (see number_scan.cpp for the
// rules). Fails with Overflow (6) or Type mismatch (13).
StepResult<DoubleValue> ScanNumber(std::span<const std::uint8_t> text);

// The value taken to the nearest integer, ties to even; fails with Overflow (6)
// when the rounded integer lies outside the long integer's range, and for an
// infinity or a value that is not a number.
StepResult<std::int32_t> RoundToLong(DoubleValue value);

// The common length field read on a short road: blanks, one to nine decimal
// digits, an optional carriage return, a line feed, and a byte that cannot
// continue the number. For such a text, `decided` is true, `length` is what
// RoundToLong(ScanNumber(text)) gives, and `lineFeed` is the position, counted
// from 1, of the text's first line feed. For any other text `decided` is
// false and the full scan must read it; the short road never fails.
struct PlainLength {
  bool decided = false;
  std::int32_t length = 0;
  std::uint16_t lineFeed = 0;
};
PlainLength ReadPlainLength(std::span<const std::uint8_t> text);

} // namespace korvalt
