// The exact conversion of W x 10^P to the nearest double, called directly:
// the edges of the double range, ties with and without a value just above
// them, and sweeps against the host's correctly rounding strtod and against
// midpoints built here, on both sides of the big-integer comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "count/decimal_conversion.h"
#include "tests/core/scan_test_support.h"

namespace korvalt::testing {
namespace {

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMinNormal = std::numeric_limits<double>::min();

struct ConversionCase {
  const char* what;
  std::uint64_t w;
  std::int32_t power;
  bool above;
  Outcome<double> want;
};

TEST(DecimalToDouble, GivesTheNearestDoubleAtTheEdges) {
  const ConversionCase cases[] = {
      {"zero whatever the power", 0, 400, false, Value(0)},
      {"zero with a power far below", 0, -400, true, Value(0)},
      {"one", 1, 0, false, Value(1)},
      {"the largest W, rounded", 18446744073709551615u, 0, false, Value(18446744073709551616.0)},
      {"2^53 + 1 ties to the even 2^53", 9007199254740993u, 0, false, Value(9007199254740992.0)},
      {"2^53 + 1 just above goes up", 9007199254740993u, 0, true, Value(9007199254740994.0)},
      {"2^53 + 3 ties to the even 2^53 + 4", 9007199254740995u, 0, false, Value(9007199254740996.0)},
      {"2^53 + 3 just above goes up too", 9007199254740995u, 0, true, Value(9007199254740996.0)},
      {"one tenth", 1, -1, false, Value(0.1)},
      {"the largest finite double", 17976931348623157u, 292, false, Value(kMax)},
      {"just below the midpoint to 2^1024", 17976931348623158u, 292, false, Value(kMax)},
      {"beyond the largest finite double", 17976931348623159u, 292, false, Fails(errors::Overflow)},
      {"a power beyond any finite double", 1, 309, false, Fails(errors::Overflow)},
      {"the smallest normal double", 22250738585072014u, -324, false, Value(kMinNormal)},
      {"just below the smallest normal, rounded up to it", 22250738585072013u, -324, false, Value(kMinNormal)},
      {"below the midpoint under the smallest normal double", 22250738585072012u, -324, false, Value(0)},
      {"a power below any normal double", 1, -326, false, Value(0)},
      {"a large W far down", 18446744073709551615u, -343, false, Value(0)},
  };
  for (const ConversionCase& row : cases) {
    SCOPED_TRACE(row.what);
    ExpectOutcome(DecimalToDouble(row.w, row.power, row.above), row.want);
  }
}

// What strtod gives for W x 10^P, written in decimal, against the conversion:
// the same double; an overflow where strtod overflows; 0, or the smallest
// normal double when the value rounds up to it, where strtod gives a
// subnormal value or 0.
void ExpectStrtodValue(std::uint64_t w, std::int32_t power) {
  const std::string text = std::to_string(w) + "e" + std::to_string(power);
  SCOPED_TRACE(text);
  const double want = std::strtod(text.c_str(), nullptr);
  const StepResult<DoubleValue> got = DecimalToDouble(w, power, false);
  if (std::isinf(want)) {
    ASSERT_FALSE(got.ok()) << "gives " << Exact(AsDouble(got.value)) << ", strtod overflows";
    EXPECT_EQ(got.status.error, errors::Overflow);
    return;
  }
  ASSERT_TRUE(got.ok()) << "gives " << ErrorName(got.status.error) << ", strtod " << Exact(want);
  if (want < kMinNormal) {
    const double value = AsDouble(got.value);
    EXPECT_TRUE(got.value.bits == 0 || value == kMinNormal) << "gives " << Exact(value) << ", strtod " << Exact(want);
    return;
  }
  EXPECT_EQ(got.value, FromDouble(want)) << "gives " << Exact(AsDouble(got.value)) << ", strtod " << Exact(want);
}

// W of every width from 1 to 64 bits and powers over the whole range that
// can give a normal double, and beyond it.
TEST(DecimalToDouble, AgreesWithStrtodOverTheRange) {
  std::mt19937_64 random(20270102);
  for (int i = 0; i < 40000; ++i) {
    const int bits = 1 + static_cast<int>(random() % 64);
    const std::uint64_t w = bits == 64 ? random() : (random() & ((std::uint64_t{1} << bits) - 1)) | 1;
    const auto power = static_cast<std::int32_t>(random() % 680) - 345;
    ExpectStrtodValue(w, power);
    if (::testing::Test::HasFailure()) return;
  }
}

// Midpoints built here: t, an odd 54-bit integer, times 2^k lies halfway
// between the doubles (t - 1) x 2^k and (t + 1) x 2^k. It must go to the one
// whose 53-bit mantissa is even, and up when the value lies just above it. W
// x 10^P is such a midpoint when W x 5^P is t (0 < P <= 23), or when W is
// t x 5^-P (-4 <= P < 0); the second kind the conversion can settle only by
// its exact comparison.
void ExpectTie(std::uint64_t w, std::int32_t power, std::uint64_t t, int k) {
  SCOPED_TRACE(std::to_string(w) + "e" + std::to_string(power));
  const std::uint64_t down = (t - 1) / 2;
  const std::uint64_t up = (t + 1) / 2;
  const double even = std::ldexp(static_cast<double>(down % 2 == 0 ? down : up), k + 1);
  ExpectOutcome(DecimalToDouble(w, power, false), Value(even));
  ExpectOutcome(DecimalToDouble(w, power, true), Value(std::ldexp(static_cast<double>(up), k + 1)));
}

TEST(DecimalToDouble, TiesGoToTheEvenNeighbourAndUpJustAboveThem) {
  std::mt19937_64 random(20270103);
  for (int i = 0; i < 4000; ++i) {
    const auto power = static_cast<std::int32_t>(1 + random() % 23);
    std::uint64_t five = 1;
    for (std::int32_t p = 0; p < power; ++p) five *= 5;
    // An odd W with W x 5^P in [2^53, 2^54).
    const std::uint64_t low = ((std::uint64_t{1} << 53) + five - 1) / five;
    const std::uint64_t high = (std::uint64_t{1} << 54) / five;
    if (high <= low) continue;
    std::uint64_t w = low + random() % (high - low);
    if (w % 2 == 0) ++w;
    if (w * five >= (std::uint64_t{1} << 54)) continue;
    ExpectTie(w, power, w * five, power);
    if (::testing::Test::HasFailure()) return;
  }
  for (int i = 0; i < 4000; ++i) {
    const auto k = static_cast<std::int32_t>(1 + random() % 4);
    std::uint64_t five = 1;
    for (std::int32_t p = 0; p < k; ++p) five *= 5;
    const std::uint64_t t = (std::uint64_t{1} << 53) | random() % (std::uint64_t{1} << 53) | 1;
    ExpectTie(t * five, -k, t, -k);
    if (::testing::Test::HasFailure()) return;
  }
}

// Values a hair off a midpoint: (2m + 1) x 2^a plus or less 2^b, with m a
// 53-bit mantissa and b below a, made a multiple of 5^P so that W x 10^P is
// that value times 2^P (0 < P <= 22, where the power of five is exact). The
// hair may stand among the bits below the mantissa that the rounding reads
// or far below them; just above the midpoint goes up, just below goes down.
TEST(DecimalToDouble, AHairOffATieDecidesTheRounding) {
  __extension__ typedef unsigned __int128 Wide;
  std::mt19937_64 random(20270104);
  int made = 0;
  for (int i = 0; i < 20000 && made < 4000; ++i) {
    const auto power = static_cast<std::int32_t>(1 + random() % 22);
    std::uint64_t five = 1;
    for (std::int32_t p = 0; p < power; ++p) five *= 5;
    const int room = 9 + static_cast<int>(2.32 * power);
    const int total = 1 + static_cast<int>(random() % static_cast<std::uint64_t>(room));
    const int d = 1 + static_cast<int>(random() % static_cast<std::uint64_t>(total));
    const int b = total - d;
    const bool above = random() % 2 == 0;
    // (2m + 1) x 2^d + 1 or - 1 divisible by 5^P: 2m + 1 is the inverse of
    // 2^d modulo 5^P, negated for the value above, plus a multiple of 5^P.
    std::uint64_t inverse = 1;
    for (int k = 0; k < d; ++k) inverse = static_cast<std::uint64_t>((Wide{inverse} * ((five + 1) / 2)) % five);
    const std::uint64_t residue = above ? (five - inverse) % five : inverse;
    const std::uint64_t multiples = (std::uint64_t{1} << 53) / five; // of 5^P in [2^53, 2^54), about
    if (multiples < 2) continue;
    std::uint64_t odd = multiples * five + residue + (random() % (multiples - 1)) * five;
    if (odd % 2 == 0) odd += five;
    if (odd < (std::uint64_t{1} << 53) || odd >= (std::uint64_t{1} << 54)) continue;
    const Wide k_value = (Wide{odd} << d) + (above ? 1 : 0) - (above ? 0 : 1);
    if (k_value % five != 0) continue;
    const Wide h = k_value << b;
    const Wide w = h / five;
    if (w >> 64 != 0) continue;
    ++made;
    const std::uint64_t m = odd / 2;
    const double want = std::ldexp(static_cast<double>(above ? m + 1 : m), d + b + 1 + power);
    SCOPED_TRACE(std::to_string(static_cast<std::uint64_t>(w)) + "e" + std::to_string(power));
    ExpectOutcome(DecimalToDouble(static_cast<std::uint64_t>(w), power, false), Value(want));
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(made, 1000) << "too few values were made";
}

} // namespace
} // namespace korvalt::testing
