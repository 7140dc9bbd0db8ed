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
// checked against FindLineFeed; and the step must give what the full scan
// gives, and the short road of a plain length, where it decides, the full
// scan's length and the window's first line feed (PlainLengthDisagrees). L
// must be the host's nearest integer to the scanned value, ties to even. And
// a decimal length whose non-zero digits all stand among its first 19
// significant ones, which the scan keeps exactly,
// must have the host strtod's value: the same double, an overflow where
// strtod overflows, and 0 where strtod gives a subnormal value (0 or the
// smallest normal double where strtod gives that).
#pragma once

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "count/header_scan.h"
#include "count/number_scan.h"

namespace korvalt::fuzzing {

inline constexpr std::size_t kInputSize = kHeaderWindowSize + 4;

inline std::string Key(MessageKey key) { return "run error " + std::to_string(key.code); }

// The short road of a plain length, where it decides a window, must give the
// full scan's length and the window's first line feed, both worked out here
// without the road: what the road gives otherwise, or nothing. The one
// statement of the road's contract that the fuzz target and the tests hold it
// to.
inline std::optional<std::string> PlainLengthDisagrees(const HeaderWindow& window) {
  const PlainLength plain = ReadPlainLength(window);
  if (!plain.decided) return std::nullopt;
  const StepResult<DoubleValue> scanned = ScanNumber(std::span<const std::uint8_t>(window).subspan(9));
  if (!scanned.ok()) return "the short road gives " + std::to_string(plain.length) + ", the full scan " + Key(scanned.status.error);
  const StepResult<std::int32_t> length = RoundToLong(scanned.value);
  if (!length.ok()) return "the short road gives " + std::to_string(plain.length) + ", the conversion " + Key(length.status.error);
  if (plain.length != length.value) {
    return "the short road gives " + std::to_string(plain.length) + ", the full scan " + std::to_string(length.value);
  }
  std::uint16_t first = 0;
  for (std::size_t i = 0; i < window.size() && first == 0; ++i) {
    if (window[i] == '\n') first = static_cast<std::uint16_t>(i + 1);
  }
  if (plain.lineFeed != first) {
    return "the short road gives the line feed at " + std::to_string(plain.lineFeed) + ", the window's first is at " +
           std::to_string(first);
  }
  return std::nullopt;
}

// The decimal number that a length field begins with, written plainly for the
// host's strtod (the ignorable characters left out, "D" written as "e"), when
// the scan's gathering keeps every digit of it; nothing for the radix form
// and for a non-zero digit after the 19th significant one.
inline std::optional<std::string> PlainDecimal(std::span<const std::uint8_t> text) {
  std::size_t at = 0;
  const auto peek = [&] { return at < text.size() ? text[at] : std::uint8_t{0}; };
  const auto is_digit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
  const auto skip_ignorable = [&] {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++at;
  };
  while (peek() == ' ' || peek() == '\t' || peek() == '\n') ++at;
  if (peek() == '&') return std::nullopt;
  std::string plain;
  skip_ignorable();
  if (peek() == '+' || peek() == '-') {
    if (peek() == '-') plain += '-';
    ++at;
  }
  bool point = false;
  bool any_digit = false;
  int significant = 0;
  for (;; ++at) {
    skip_ignorable();
    const std::uint8_t c = peek();
    if (c == '.' && !point) {
      point = true;
    } else if (is_digit(c)) {
      if (significant > 0 || c != '0') ++significant;
      if (significant > 19 && c != '0') return std::nullopt;
      any_digit = true;
    } else {
      break;
    }
    plain += static_cast<char>(c);
  }
  if (!any_digit) return "0";
  skip_ignorable();
  if (peek() != 'E' && peek() != 'e' && peek() != 'D' && peek() != 'd') return plain;
  ++at;
  std::string exponent = "e";
  skip_ignorable();
  if (peek() == '+' || peek() == '-') exponent += static_cast<char>(text[at++]);
  for (skip_ignorable(); is_digit(peek()); ++at, skip_ignorable()) exponent += static_cast<char>(peek());
  return exponent.size() > 1 && is_digit(static_cast<std::uint8_t>(exponent.back())) ? plain + exponent : plain;
}

// The first property that the scanned value of a decimal length breaks
// against strtod, if any.
inline std::optional<std::string> DisagreesWithStrtod(std::span<const std::uint8_t> text,
                                                      const StepResult<DoubleValue>& scanned) {
  const std::optional<std::string> plain = PlainDecimal(text);
  if (!plain) return std::nullopt;
  const double want = std::strtod(plain->c_str(), nullptr);
  if (std::isinf(want)) {
    if (scanned.ok() || scanned.status.error != errors::Overflow) return "no overflow where strtod overflows: " + *plain;
    return std::nullopt;
  }
  if (!scanned.ok()) {
    if (scanned.status.error == errors::Overflow) return "an overflow where strtod does not: " + *plain;
    return std::nullopt; // a type mark the number does not fit
  }
  const double magnitude = std::fabs(want);
  const std::uint64_t bits = scanned.value.bits;
  if (magnitude < std::numeric_limits<double>::min() ||
      (magnitude == std::numeric_limits<double>::min() && bits == 0)) {
    if (bits != 0) return "not 0 where strtod gives a subnormal value: " + *plain;
    return std::nullopt;
  }
  if (bits != std::bit_cast<std::uint64_t>(want)) return "not strtod's double: " + *plain;
  return std::nullopt;
}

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
  const StepResult<std::int32_t> full = NextHeaderPositionByFullScan(*window, position);
  if (next.ok() != full.ok() || next.value != full.value || next.status.error != full.status.error) {
    return "the step and the full scan give different results";
  }

  const std::span<const std::uint8_t> length_text = std::span<const std::uint8_t>(*window).subspan(9);
  const StepResult<DoubleValue> scanned = ScanNumber(length_text);
  if (auto broken = PlainLengthDisagrees(*window)) return broken;
  if (auto broken = DisagreesWithStrtod(length_text, scanned)) return broken;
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

  // The host rounds to the nearest integer, ties to even, in its default
  // rounding mode.
  const double nearest = std::nearbyint(value);
  const bool in_range = nearest >= -2147483648.0 && nearest <= 2147483647.0;
  const StepResult<std::int32_t> length = RoundToLong(scanned.value);
  if (!length.ok()) {
    if (length.status.error != errors::Overflow) return "the conversion raises " + Key(length.status.error);
    if (in_range) return "the conversion overflows for a value in range";
    if (next.ok() || next.status.error != errors::Overflow) return "the conversion's overflow is not the step's";
    return std::nullopt;
  }
  if (!in_range) return "the conversion gives a long integer for a value out of range";
  if (static_cast<double>(length.value) != nearest) return "the long integer is not the nearest to the value, ties to even";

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
