// The number scan of the article length and its conversion to a long
// integer: the two steps that turn a header's length field into the article
// length L. The rules the scan follows are stated at the top of
// number_scan.cpp; how a decimal value is rounded to a double, at the top of
// decimal_conversion.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "count/decimal_conversion.h"
#include "runtime/bytes.h"
#include "runtime/run_error.h"

namespace korvalt {

// The characters of the decimal form that the scan and the header scan's short
// road of a plain length both judge by (see number_scan.cpp for the rules).

inline constexpr std::uint8_t kDecimalPoint = '.';

constexpr bool IsDecimalDigit(std::uint8_t ch) { return ch >= '0' && ch <= '9'; }

// Passed over everywhere in the decimal form.
constexpr bool IsIgnorable(std::uint8_t ch) {
  return ch == kBlank || ch == kTab || ch == kLineFeed || ch == kCarriageReturn;
}

// E or D in either case opens the exponent of a decimal number. Only these
// four bytes have the value of 'e' or 'd' with the bit of 32 set.
constexpr bool IsExponentLetter(std::uint8_t ch) {
  const auto folded = static_cast<std::uint8_t>(ch | 0x20);
  return folded == 'e' || folded == 'd';
}

// The characters that, ending a number, are its type mark: "%" and "&" ask
// for a whole number, "!" and "#" change nothing.
constexpr bool IsTypeMark(std::uint8_t ch) { return ch == '%' || ch == '&' || ch == '!' || ch == '#'; }

// The value of a text as the number scan reads it (see number_scan.cpp for the
// rules). Fails with Overflow (6) or Type mismatch (13).
StepResult<DoubleValue> ScanNumber(std::span<const std::uint8_t> text);

// The value taken to the nearest integer, ties to even; fails with Overflow (6)
// when the rounded integer lies outside the long integer's range, and for an
// infinity or a value that is not a number.
StepResult<std::int32_t> RoundToLong(DoubleValue value);

} // namespace korvalt
