// The number scan of the article length and its conversion to a long
// integer: the two steps that turn a header's length field into the article
// length L. The rules the scan follows are stated at the top of
// number_scan.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/run_error.h"

namespace korvalt {

// The value of a text as the number scan reads it (see number_scan.cpp for the
// rules). Fails with Overflow (6) or Type mismatch (13).
StepResult<double> ScanNumber(std::span<const std::uint8_t> text);

// The value taken to the nearest integer, ties to even; fails with Overflow (6)
// when the rounded integer lies outside the long integer's range, and for an
// infinity or a value that is not a number.
StepResult<std::int32_t> RoundToLong(double value);

} // namespace korvalt
