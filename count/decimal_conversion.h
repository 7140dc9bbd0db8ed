// The exact conversion of a decimal, significant digits W and a power of ten
// P, to the nearest double, and the double as the core holds it. The contract
// is stated at the top of decimal_conversion.cpp.
#pragma once

#include <cstdint>

#include "runtime/run_error.h"

namespace korvalt {

// A double-precision value, held as the 64 bits of its IEEE 754 double format
// (sign, 11 exponent bits, 52 fraction bits). The core builds and takes apart
// these bits with integer arithmetic only, so the value never passes through a
// floating-point register on any machine.
struct DoubleValue {
  std::uint64_t bits = 0;

  static constexpr int kMantissaBits = 53;                                     // with the leading 1
  static constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << 52) - 1; // the 52 stored bits
  static constexpr std::int32_t kExponentBias = 1023;
  static constexpr std::int32_t kExponentAllOnes = 2047; // infinities and values that are not numbers
  static constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

  friend constexpr bool operator==(DoubleValue, DoubleValue) = default;
};

// W x 10^P rounded once to the nearest double, ties to even, never as a tie
// when `above` says the value lies just above W x 10^P; positive or 0. Fails
// with Overflow (6) when the magnitude rounds beyond the largest finite double.
StepResult<DoubleValue> DecimalToDouble(std::uint64_t w, std::int32_t power, bool above);

} // namespace korvalt
