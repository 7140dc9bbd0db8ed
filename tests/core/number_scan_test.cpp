// The number scan and the conversion to a long integer: one table of texts
// per rule of the scan, each row the text and the value or the run error it
// gives; the agreement of the decimal value with the host's correctly rounded
// conversion; and the rounding of a double to a long integer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "count/number_scan.h"
#include "tests/core/scan_test_support.h"

namespace korvalt::testing {
namespace {

using namespace std::string_literals;

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMinNormal = std::numeric_limits<double>::min();

struct ScanCase {
  std::string text;
  Outcome<double> want;
};

std::string Repeat(char c, std::size_t count) { return std::string(count, c); }

void ExpectScans(const std::vector<ScanCase>& table) {
  for (const ScanCase& row : table) {
    SCOPED_TRACE("text " + Shown(row.text));
    ExpectOutcome(ScanNumber(Bytes(row.text)), row.want);
  }
}

TEST(ScanNumber, ChoosesTheFormAfterLeadingSpace) {
  ExpectScans({
      {"", Value(0)},
      {"   ", Value(0)},
      {"1234", Value(1234)},
      {" \t\n 1234", Value(1234)},
      {" &H10", Value(16)},                 // a blank ahead of the ampersand is passed over
      {"\t\n&H10", Value(16)},
      {"\r&H10", Value(0)},                 // not behind a carriage return: decimal, "&" is the mark
      {" \r &H10", Value(0)},
      {"\r 12", Value(12)},                 // in decimal form the carriage return is passed over
      {"x12", Value(0)},                    // a letter ends the number before it begins
  });
}

TEST(ScanNumber, PassesOverIgnorableCharactersInDecimalForm) {
  ExpectScans({
      {"1 2\t3\r4\n5", Value(12345)},       // between digits
      {"- 12", Value(-12)},                 // between the sign and the digits
      {"\r\n-\r\n1", Value(-1)},
      {"1 . 5", Value(1.5)},                // on either side of the point
      {"1 E 5", Value(100000)},             // before and after the exponent letter
      {"1E - 2", Value(0.01)},              // between the letter, the sign and the digits
      {"1E1 0", Value(1e10)},               // between the exponent's digits
      {"1234\n5678 words", Value(12345678)}, // runs on across a line end
      {"1234 5678", Value(12345678)},
  });
}

TEST(ScanNumber, ReadsOneSignAndOnePoint) {
  ExpectScans({
      {"+7", Value(7)},
      {"-20", Value(-20)},
      {"--5", Value(0)},                    // a second sign ends the number
      {"+-5", Value(0)},
      {"-", Value(0)},
      {"-0", Value(0)},                     // never a negative zero
      {"-0.000", Value(0)},
      {"5-3", Value(5)},                    // a sign after the mantissa ends it
      {"5+3", Value(5)},
      {"1.2.3", Value(1.2)},                // a second point ends the number
      {".", Value(0)},
      {".5", Value(0.5)},
      {"5.", Value(5)},
      {"-.25", Value(-0.25)},
      {"12.5", Value(12.5)},
  });
}

TEST(ScanNumber, ReadsTheExponentAfterEOrD) {
  ExpectScans({
      {"1E3", Value(1000)},
      {"12e2", Value(1200)},
      {"1D-2", Value(0.01)},
      {"1d+2", Value(100)},
      {"1E", Value(1)},                     // an exponent without digits is 0
      {"1E+", Value(1)},
      {"1E-", Value(1)},
      {"1E:", Value(1)},                    // a colon is no digit
      {"1E+-3", Value(1)},                  // one sign only
      {"1E5E3", Value(1e5)},                // a second letter ends the number
      {"1234\nDate: today", Value(1234)},   // the word Date leaves the length unchanged
      {"1234\nE5 x", Value(123400000)},
      {"1234\n.5", Value(1234.5)},
      {"E5", Value(0)},                     // no mantissa digit: 0
      {"-D", Value(0)},
  });
}

TEST(ScanNumber, EndsAtAZeroByteOrTheEndOfTheText) {
  ExpectScans({
      {"12\0"s "34", Value(12)},
      {"\0"s "12", Value(0)},
      {"1 \0"s "2", Value(1)},
      {"1E\0"s "5", Value(1)},
      {"1.\0"s "5", Value(1)},
      {"&H1\0"s "2", Value(1)},
      {"12\0"s "%", Value(12)},             // the zero byte is the character looked at, not the "%"
  });
}

// Bytes beyond the end of the text would continue the number: the scan must
// stop at the end and never look at them.
TEST(ScanNumber, NeverReadsBeyondTheText) {
  struct Case {
    std::string buffer;
    std::size_t length;
    double value;
  };
  const Case cases[] = {
      {"1234", 2, 12}, {"1 5", 2, 1},    {"1.5", 2, 1},     {"1E5", 2, 1},    {"&H1F", 3, 1},
      {"&17", 2, 1},   {" &H10", 1, 0},  {"-5", 1, 0},      {"12%", 2, 12},   {"40000%", 5, 40000},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE("the first " + std::to_string(row.length) + " bytes of " + Shown(row.buffer));
    ExpectOutcome(ScanNumber(Bytes(row.buffer).first(row.length)), Value(row.value));
  }
}

TEST(ScanNumber, ChecksTheTypeMark) {
  ExpectScans({
      {"4000\n%", Value(4000)},
      {"40000\n%", Fails(errors::TypeMismatch)},
      {"32767%", Value(32767)},
      {"32768%", Fails(errors::TypeMismatch)},
      {"-32768%", Value(-32768)},
      {"-32769%", Fails(errors::TypeMismatch)},
      {"2147483647&", Value(2147483647)},
      {"2147483648&", Fails(errors::TypeMismatch)}, // a mismatch, not an overflow
      {"3000000000&", Fails(errors::TypeMismatch)},
      {"-2147483648&", Value(-2147483648.0)},
      {"-2147483649&", Fails(errors::TypeMismatch)},
      {"12 &H10", Value(12)},                        // "&" after a decimal number is its mark
      {"1.0%", Fails(errors::TypeMismatch)},         // a point makes it not whole
      {"1E2%", Fails(errors::TypeMismatch)},         // so does an exponent letter
      {"1E&", Fails(errors::TypeMismatch)},
      {".%", Fails(errors::TypeMismatch)},           // with digits or without
      {"E%", Fails(errors::TypeMismatch)},
      {"%", Value(0)},                               // nothing but a sign before the mark: whole 0
      {"-%", Value(0)},
      {"+ &", Value(0)},
      {"12!", Value(12)},                            // "!" and "#" change nothing
      {"12.5#", Value(12.5)},
      {"1E20#", Value(1e20)},
      {"12 x%", Value(12)},                          // only the first character after the number counts
  });
}

TEST(ScanNumber, ReadsTheRadixForms) {
  ExpectScans({
      {"&H10", Value(16)},
      {"&h1f", Value(31)},
      {"&HaBcD", Value(-21555)},            // 0xABCD as a 16-bit number
      {"&O17", Value(15)},
      {"&o17", Value(15)},
      {"&17", Value(15)},                   // any other character: octal from that character on
      {"&178", Value(15)},                  // 8 is no octal digit
      {"&8", Value(0)},
      {"&HFFFF", Value(-1)},
      {"&H8000", Value(-32768)},
      {"&H7FFF", Value(32767)},
      {"&H10000", Value(65536)},
      {"&H7FFFFFFF", Value(2147483647)},
      {"&H80000000", Value(-2147483648.0)},
      {"&HFFFFFFFF", Value(-1)},
      {"&O37777777777", Value(-1)},
      {"&H-10", Value(-16)},
      {"&H+10", Value(16)},
      {"&-17", Value(-15)},                 // the character after "&" may be the sign
      {"&H-FFFF", Value(-65535)},           // with a minus sign: no reinterpretation
      {"&H-FFFFFFFF", Value(-4294967295.0)},
      {"&H-0", Value(0)},
      {"&H 10", Value(0)},                  // nothing is passed over in radix form
      {"&H\r10", Value(0)},
      {"&H1 0", Value(1)},
      {"&H- 10", Value(0)},
      {"&H1G", Value(1)},
      {"&B101", Value(0)},                  // no base-2 form: octal, and B is no digit
      {"&H:", Value(0)},
      {"&H-", Value(0)},
      {"&H+", Value(0)},
      {"&", Value(0)},
      {"&H", Value(0)},
      {"&H00000000010", Value(16)},         // leading zeros need no bits
      {"&H10%", Value(16)},
      {"&HFFFF%", Value(-1)},
      {"&H8000%", Value(-32768)},
      {"&H10000%", Fails(errors::TypeMismatch)},
      {"&H-8000%", Value(-32768)},
      {"&H-8001%", Fails(errors::TypeMismatch)},
      {"&H-80000000&", Value(-2147483648.0)},
      {"&H-80000001&", Fails(errors::TypeMismatch)},
      {"&H10!", Value(16)},
      {"&%", Value(0)},
      {"&&", Value(0)},
  });
}

// The three rules this system fixes where the scan's behaviour was open.
TEST(ScanNumber, FixedChoices) {
  ExpectScans({
      // A decimal mantissa of zeros only gives 0 whatever the exponent.
      {"0E401", Value(0)},
      {"E401", Value(0)},
      {"0.000E404", Value(0)},
      {"-0E99999", Value(0)},
      {"0\nE401 x", Value(0)},
      // A hexadecimal or octal number that needs more than 32 bits overflows.
      {"&H123456789", Fails(errors::Overflow)},
      {"&H100000000", Fails(errors::Overflow)},
      {"&H-100000000", Fails(errors::Overflow)},
      {"&O40000000000", Fails(errors::Overflow)},
      {"&77777777777", Fails(errors::Overflow)},
      // Without a minus sign, 2147483648..4294967295 passes "&" as the negative
      // long integer it stands for, and fails "%".
      {"&HFFFFFFFF&", Value(-1)},
      {"&H80000000&", Value(-2147483648.0)},
      {"&O37777777777&", Value(-1)},
      {"&HFFFFFFFF%", Fails(errors::TypeMismatch)},
      {"&H80000000%", Fails(errors::TypeMismatch)},
      {"&H7FFFFFFF%", Fails(errors::TypeMismatch)}, // out of range as it stands
  });
}

TEST(ScanNumber, RoundsToTheNearestDouble) {
  ExpectScans({
      {"0.1", Value(0.1)},
      {"9007199254740993", Value(9007199254740992.0)},        // a tie goes to the even mantissa
      {"9007199254740995", Value(9007199254740996.0)},
      {"123456789012345678901234567890", Value(1.2345678901234568e29)},
      {"1" + Repeat('0', 30), Value(1e30)},                    // dropped digits before the point raise the power
      {"." + Repeat('0', 1000) + "1E1000", Value(0.1)},        // leading zeros after the point are counted
      {Repeat('0', 40) + "12.5", Value(12.5)},                 // leading zeros are not significant
      {"1.7976931348623157E308", Value(kMax)},
      {"1.7976931348623158E308", Value(kMax)},                 // still below the midpoint to 2^1024
      {"17976931348623157" + Repeat('0', 292), Value(kMax)},
      {"1.7976931348623159E308", Fails(errors::Overflow)},
      {"-1.7976931348623159E308", Fails(errors::Overflow)},
      {"1E309", Fails(errors::Overflow)},
      {"1E400", Fails(errors::Overflow)},
      {"1E400%", Fails(errors::Overflow)},                     // the value's overflow comes before the mark
      {"1E" + Repeat('9', 69), Fails(errors::Overflow)},       // a field of 71 characters: saturates, no wrap
      {"2.2250738585072014E-308", Value(kMinNormal)},
      {"2.2250738585072013E-308", Value(kMinNormal)},          // rounds up to the smallest normal double
      {"2.2250738585072012E-308", Value(0)},                   // rounds below it: 0, no subnormal
      {"-2.2250738585072012E-308", Value(0)},
      {"4.9E-324", Value(0)},
      {"1E-400", Value(0)},
      {"1E-" + Repeat('9', 68), Value(0)},
  });
}

// The 64-bit gathering admits a digit only while the top 16 bits are below
// 0x1999; later digits raise the power or are dropped, and a dropped non-zero
// digit sets the sticky bit. These rows sit on 53-bit rounding midpoints, where
// that shows in the result.
TEST(ScanNumber, GathersDigitsInSixtyFourBits) {
  ExpectScans({
      // 1e19 + 1024 lies halfway between 1e19 and 1e19 + 2048; its 20th digit
      // is taken in, so the tie goes to the even 1e19.
      {"10000000000000001024", Value(1e19)},
      {"10000000000000001024.0", Value(1e19)},
      {"000" "10000000000000001024", Value(1e19)},
      // The dropped digit 5 after the point sets the sticky bit: above the tie.
      {"10000000000000001024.5", Value(10000000000000002048.0)},
      {"10000000000000001024." + Repeat('0', 30) + "1", Value(10000000000000002048.0)},
      // 2^64 - 3072 is a midpoint too, but its 19 leading digits already fill
      // the top bits: the 20th digit raises the power and sets the sticky
      // bit, which lifts the value above the tie.
      {"18446744073709548544", Value(18446744073709549568.0)},
      // Either side of the threshold 0x1999 * 2^48 = 1844505522384928768 for
      // the 19 leading digits: below it the 20th digit is taken and the tie
      // goes to the even neighbour below; at or above it, it is dropped.
      {"18445055213849289728", Value(18445055213849288704.0)},
      {"18445055223849288704", Value(18445055223849289728.0)},
  });
}

// For at most 19 significant digits and a power of ten from -22 to 22 the
// value is the correctly rounded double, which the host's strtod gives.
class StrtodAgreement : public ::testing::Test {
protected:
  std::mt19937_64 random_{20240601}; // fixed seed: the same inputs on every run

  void Check(const std::string& text) {
    const double want = std::strtod(text.c_str(), nullptr);
    const StepResult<double> got = ScanNumber(Bytes(text));
    ASSERT_TRUE(got.ok()) << Shown(text);
    ASSERT_EQ(got.value, want) << Shown(text) << " gives " << Exact(got.value) << ", strtod " << Exact(want);
  }

  std::uint64_t Below(std::uint64_t bound) { return random_() % bound; }

  // Digits 1..19 significant, with leading zeros, a point somewhere and an
  // exponent chosen so that the value is that integer times 10^power.
  std::string Compose(const std::string& digits, int power) {
    const std::size_t point = static_cast<std::size_t>(Below(digits.size() + 1));
    const int after_point = static_cast<int>(digits.size() - point);
    std::string text = Below(4) == 0 ? "-" : "";
    text += Repeat('0', static_cast<std::size_t>(Below(3)));
    if (Below(3) == 0) {
      text += digits;
      if (power != 0 || Below(2) == 0) text += (Below(2) ? "E" : "e") + std::to_string(power);
      return text;
    }
    text += digits.substr(0, point) + "." + digits.substr(point);
    text += (Below(2) ? "E" : "e") + std::to_string(power + after_point);
    return text;
  }
};

std::string DecimalDigits(std::uint64_t value) { return std::to_string(value); }

TEST_F(StrtodAgreement, RandomDigitsAndPowers) {
  for (int i = 0; i < 100000; ++i) {
    const int count = 1 + static_cast<int>(Below(19));
    std::string digits = std::to_string(1 + Below(9));
    for (int d = 1; d < count; ++d) digits += static_cast<char>('0' + Below(10));
    const int power = static_cast<int>(Below(45)) - 22;
    ASSERT_NO_FATAL_FAILURE(Check(Compose(digits, power)));
  }
}

// Halfway between two neighbouring doubles, written with 17 to 19 digits: the
// 64-bit intermediate often lands exactly on the midpoint, where rounding it
// again to 53 bits would go to the even neighbour whatever the exact value.
TEST_F(StrtodAgreement, NearRoundingMidpoints) {
  for (int i = 0; i < 100000; ++i) {
    double d = 0;
    do {
      const std::uint64_t bits = random_() & 0x7FFFFFFFFFFFFFFFu;
      std::memcpy(&d, &bits, sizeof d);
    } while (!(d >= 1e-3 && d < 1e38));
    const long double midpoint = (static_cast<long double>(d) + std::nextafter(d, kMax)) / 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.*Le", 16 + static_cast<int>(Below(3)), midpoint);
    ASSERT_NO_FATAL_FAILURE(Check(text));
  }
}

// Exact ties: an odd 54-bit integer times 2^s written out, an odd m with
// m * 5^k an odd 54-bit integer written as mEk, and m = q * 5^k for an odd
// 54-bit q written as mE-k. Each must go to the even neighbour.
TEST_F(StrtodAgreement, ExactTies) {
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t odd54 = (std::uint64_t{1} << 53) | Below(std::uint64_t{1} << 53) | 1;
    const std::uint64_t tie = odd54 << Below(10); // below 2^63 < 10^19
    ASSERT_NO_FATAL_FAILURE(Check(DecimalDigits(tie)));

    const int k = 1 + static_cast<int>(Below(22));
    std::uint64_t five = 1;
    for (int j = 0; j < k; ++j) five *= 5;
    const std::uint64_t low = ((std::uint64_t{1} << 53) + five - 1) / five;
    const std::uint64_t high = (std::uint64_t{1} << 54) / five;
    if (high > low) {
      std::uint64_t m = low + Below(high - low);
      if (m % 2 == 0) ++m;
      if (m * five < (std::uint64_t{1} << 54)) {
        ASSERT_NO_FATAL_FAILURE(Check(DecimalDigits(m) + "E" + std::to_string(k)));
      }
    }

    const int small_k = 1 + static_cast<int>(Below(3));
    std::uint64_t small_five = 1;
    for (int j = 0; j < small_k; ++j) small_five *= 5;
    ASSERT_NO_FATAL_FAILURE(Check(DecimalDigits(odd54 * small_five) + "E-" + std::to_string(small_k)));
  }
}

struct RoundCase {
  double value;
  Outcome<std::int32_t> want;
};

TEST(RoundToLong, RoundsHalfwayToEvenAndChecksTheRoundedInteger) {
  const double infinity = std::numeric_limits<double>::infinity();
  const RoundCase cases[] = {
      {0.0, Long(0)},
      {-0.0, Long(0)},
      {0.5, Long(0)},
      {1.5, Long(2)},
      {2.5, Long(2)},
      {-1.5, Long(-2)},
      {-2.5, Long(-2)},
      {0.49999999999999994, Long(0)},
      {-0.49999999999999994, Long(0)},
      {0.5000000000000001, Long(1)},
      {12.5, Long(12)},
      {13.5, Long(14)},
      {1234.5, Long(1234)},
      {1235.5, Long(1236)},
      {-20.0, Long(-20)},
      {2147483646.5, Long(2147483646)},
      {2147483647.0, Long(2147483647)},
      {2147483647.4999998, Long(2147483647)},
      {2147483647.5, Fails<std::int32_t>(errors::Overflow)}, // rounds to 2147483648
      {2147483648.0, Fails<std::int32_t>(errors::Overflow)},
      {-2147483648.0, Long(-2147483647 - 1)},
      {-2147483648.5, Long(-2147483647 - 1)},                // rounds to the even -2147483648
      {-2147483648.5000005, Fails<std::int32_t>(errors::Overflow)},
      {-2147483649.5, Fails<std::int32_t>(errors::Overflow)},
      {1e300, Fails<std::int32_t>(errors::Overflow)},
      {-1e300, Fails<std::int32_t>(errors::Overflow)},
      {infinity, Fails<std::int32_t>(errors::Overflow)},
      {-infinity, Fails<std::int32_t>(errors::Overflow)},
      {std::numeric_limits<double>::quiet_NaN(), Fails<std::int32_t>(errors::Overflow)},
  };
  for (const RoundCase& row : cases) {
    SCOPED_TRACE("value " + Exact(row.value));
    ExpectOutcome(RoundToLong(row.value), row.want);
  }
}

} // namespace
} // namespace korvalt::testing
