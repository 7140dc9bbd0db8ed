// Small helpers shared by the tests of the number scan and the header scan:
// texts as byte spans, windows built from text, readable traces of texts with
// control bytes, and the expected outcome of a step (a value or a run error).
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "count/header_scan.h"
#include "count/number_scan.h"
#include "fuzz/header_scan_properties.h"
#include "runtime/run_error.h"

namespace korvalt::testing {

inline std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The window as a read delivers it: the text, then zero bytes up to 80.
inline HeaderWindow WindowOf(std::string_view text) {
  HeaderWindow window{};
  for (std::size_t i = 0; i < text.size() && i < window.size(); ++i) window[i] = static_cast<std::uint8_t>(text[i]);
  return window;
}

// The text with its control bytes spelled out, for failure messages.
inline std::string Shown(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (byte < 32 || byte > 126) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else out += c;
  }
  return out + "\"";
}

// Doubles printed with every digit that tells them apart.
inline std::string Exact(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

inline std::string ErrorName(MessageKey key) { return "run error " + std::to_string(key.code); }

// What a step should give: a value, or a run error.
template <class T>
struct Outcome {
  bool fails = false;
  T value{};
  MessageKey error{};
};

inline Outcome<double> Value(double value) { return {false, value, {}}; }
inline Outcome<std::int32_t> Long(std::int32_t value) { return {false, value, {}}; }
template <class T = double>
Outcome<T> Fails(MessageKey error) { return {true, T{}, error}; }

// Values compare exactly; a zero must be a positive zero.
template <class T>
void ExpectOutcome(const StepResult<T>& got, const Outcome<T>& want) {
  if (want.fails) {
    ASSERT_FALSE(got.ok()) << "expected " << ErrorName(want.error) << ", got the value " << Exact(double(got.value));
    EXPECT_EQ(got.status.error, want.error) << "expected " << ErrorName(want.error) << ", got "
                                            << ErrorName(got.status.error);
    return;
  }
  ASSERT_TRUE(got.ok()) << "expected " << Exact(double(want.value)) << ", got " << ErrorName(got.status.error);
  EXPECT_EQ(got.value, want.value) << "got " << Exact(double(got.value)) << ", expected " << Exact(double(want.value));
  if constexpr (std::is_floating_point_v<T>) {
    if (want.value == 0) {
      EXPECT_FALSE(std::signbit(got.value)) << "a negative zero";
    }
  }
}

// The scan's value as the host's double, and back, bit for bit.
inline double AsDouble(DoubleValue value) { return std::bit_cast<double>(value.bits); }
inline DoubleValue FromDouble(double value) { return DoubleValue{std::bit_cast<std::uint64_t>(value)}; }

inline void ExpectOutcome(const StepResult<DoubleValue>& got, const Outcome<double>& want) {
  ExpectOutcome(StepResult<double>{AsDouble(got.value), got.status}, want);
}

// When the short road of a plain length decides a window, it must give what
// the full scan and the conversion give, and the window's first line feed.
inline void ExpectPlainLengthAgrees(const HeaderWindow& window) {
  if (const auto broken = fuzzing::PlainLengthDisagrees(window)) ADD_FAILURE() << *broken;
}

// The step gives, on every window and position, what the full steps give:
// the same next position or the same run error.
inline void ExpectStepAgreesWithFullScan(const HeaderWindow& window, std::int32_t position) {
  const StepResult<std::int32_t> step = NextHeaderPosition(window, position);
  const StepResult<std::int32_t> full = NextHeaderPositionByFullScan(window, position);
  ASSERT_EQ(step.ok(), full.ok()) << "one road fails, the other does not";
  if (full.ok()) {
    EXPECT_EQ(step.value, full.value) << "at position " << position;
  } else {
    EXPECT_EQ(step.status.error, full.status.error) << "the roads fail with different run errors";
  }
}

} // namespace korvalt::testing
