// The properties that every input of the header scan must keep, checked by
// the fuzz target and, for the seed corpus and every input the fuzzer ever
// found, by an ordinary test.
//
// An input is 80 window bytes and 4 bytes of the position P (little-endian);
// a shorter input is filled up with zero bytes, bytes beyond 84 are ignored.
// The window is copied into a heap block of exactly 80 bytes, so that the
// address sanitizer catches any read beyond it.
//
// The next position must be either run error 6 or 13, or F + P + L wrapped to
// 32 bits, with F, P and L worked out independently of NextHeaderPosition: L
// from RoundToLong(ScanNumber(bytes 10..80)), F from a search of our own
// checked against FindLineFeed.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "count/header_scan.h"
#include "count/number_scan.h"

namespace korvalt::fuzzing {

inline constexpr std::size_t kInputSize = kHeaderWindowSize + 4;

inline std::string Key(MessageKey key) { return "run error " + std::to_string(key.code); }

// The first property the input breaks, or nothing when it keeps them all.
inline std::optional<std::string> BrokenProperty(const std::uint8_t* data, std::size_t size) {
  std::uint8_t input[kInputSize] = {};
  for (std::size_t i = 0; i < size && i < kInputSize; ++i) input[i] = data[i];
  const auto window = std::make_unique<HeaderWindow>();
  static_assert(sizeof(HeaderWindow) == kHeaderWindowSize);
  for (std::size_t i = 0; i < kHeaderWindowSize; ++i) (*window)[i] = input[i];
  const std::uint8_t* p = input + kHeaderWindowSize;
  const auto position = static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                                  std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);

  const StepResult<std::int32_t> next = NextHeaderPosition(*window, position);
  const StepResult<std::int32_t> again = NextHeaderPosition(*window, position);
  if (next.ok() != again.ok() || next.value != again.value || next.status.error != again.status.error) {
    return "two calls on the same window give different results";
  }
  if (!next.ok() && next.status.error != errors::Overflow && next.status.error != errors::TypeMismatch) {
    return "an error other than 6 or 13: " + Key(next.status.error);
  }

  const StepResult<DoubleValue> scanned = ScanNumber(std::span<const std::uint8_t>(*window).subspan(9));
  if (!scanned.ok()) {
    if (scanned.status.error != errors::Overflow && scanned.status.error != errors::TypeMismatch) {
      return "the number scan raises " + Key(scanned.status.error);
    }
    if (next.ok() || next.status.error != scanned.status.error) return "the scan's error is not the step's";
    return std::nullopt;
  }
  const double value = std::bit_cast<double>(scanned.value.bits);
  if (!std::isfinite(value)) return "the scanned value is not finite";
  if (value == 0 && std::signbit(value)) return "the scanned value is a negative zero";
  if (value != 0 && std::fabs(value) < std::numeric_limits<double>::min()) return "the scanned value is subnormal";

  const StepResult<std::int32_t> length = RoundToLong(scanned.value);
  if (!length.ok()) {
    if (length.status.error != errors::Overflow) return "the conversion raises " + Key(length.status.error);
    if (value > -2147483648.5 && value < 2147483647.5) return "the conversion overflows for a value in range";
    if (next.ok() || next.status.error != errors::Overflow) return "the conversion's overflow is not the step's";
    return std::nullopt;
  }
  if (std::fabs(value - length.value) > 0.5) return "the long integer is not the nearest to the value";

  std::uint16_t line_feed = 0;
  for (std::size_t i = 0; i < kHeaderWindowSize && line_feed == 0; ++i) {
    if ((*window)[i] == '\n') line_feed = static_cast<std::uint16_t>(i + 1);
  }
  if (FindLineFeed(*window) != line_feed) return "FindLineFeed misses the first line feed";

  const std::uint32_t sum = std::uint32_t{line_feed} + static_cast<std::uint32_t>(position) +
                            static_cast<std::uint32_t>(length.value);
  if (!next.ok()) return "the step fails where its parts succeed: " + Key(next.status.error);
  if (next.value != static_cast<std::int32_t>(sum)) return "the next position is not F + P + L";
  return std::nullopt;
}

} // namespace korvalt::fuzzing
