// The number scan and the conversion to a long integer: one table of texts
// per rule of the scan, each row the text and the value or the run error it
// gives; the agreement of the decimal value with the host's correctly rounded
// conversion; and the rounding of a double to a long integer.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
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
    if (row.text.size() <= kHeaderWindowSize - 9) ExpectPlainLengthAgrees(WindowOf("#! rnews " + row.text));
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
      // Either side of 2^-1022 less 2^-1076, the midpoint between the
      // smallest normal double and the 53-bit value below it. Below it the
      // scan gives 0, where rounding to the subnormal values would still
      // give the smallest normal double.
      {"2.225073858507201260E-308", Value(kMinNormal)},
      {"2.225073858507201259E-308", Value(0)},
      // Either side of 2^1024 less 2^970, the midpoint between the largest
      // double and 2^1024.
      {"1.797693134862315807E308", Value(kMax)},
      {"1.797693134862315808E308", Fails(errors::Overflow)},
      {"-1.797693134862315808E308", Fails(errors::Overflow)},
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
      // 1900000000000000.125 lies halfway between 1900000000000000 and the
      // next double, .25 above it. Written out, the tie goes to the even
      // neighbour below; with a further non-zero digit, dropped because the
      // 19 digits fill the top bits, the value lies above the tie. The
      // dropped 1 of .1241 sets the lowest bit of ...124 and so makes it the
      // same ...125 lying above the tie.
      {"1900000000000000.125", Value(1900000000000000.0)},
      {"1900000000000000.1250", Value(1900000000000000.0)},   // a dropped 0 leaves the tie
      {"1900000000000000.1251", Value(1900000000000000.25)},
      {"1900000000000000.1241", Value(1900000000000000.25)},
  });
}

// For every text of up to 19 significant digits, whatever its exponent, the
// value is the correctly rounded double, which the host's strtod gives; the
// scan's range differs from strtod's only at the bottom, where strtod rounds
// into the subnormal values and the scan gives 0. The inputs are drawn from a
// fixed seed, so every run checks the same ones, band by band over the powers
// of ten.
struct PowerBand {
  const char* name;
  int lowest;  // the decimal exponent of the smallest values drawn
  int highest; // and of the largest
};

void PrintTo(const PowerBand& band, std::ostream* os) { *os << band.name; }

std::string BandName(const ::testing::TestParamInfo<PowerBand>& info) { return info.param.name; }

const PowerBand kPowerBands[] = {
    {"BelowTheSmallestNormal", -345, -300},
    {"Small", -299, -23},
    {"Moderate", -22, 22},
    {"Large", 23, 299},
    {"BeyondTheLargest", 300, 330},
};

// The 19 leading digits below which the gathering takes in a 20th.
constexpr std::uint64_t kGatherLimit = std::uint64_t{0x1999} << 48;

std::uint64_t FiveToThe(int k) {
  std::uint64_t power = 1;
  for (int i = 0; i < k; ++i) power *= 5;
  return power;
}

// The drawn inputs and the check of each against strtod.
class Agreement {
public:
  std::mt19937_64 random_{20240601}; // fixed seed: the same inputs on every run

  // The scan against strtod: an infinity is an overflow, a value below the
  // smallest normal double is 0, and where strtod gives the smallest normal
  // double the scan gives it or 0 (the rows of RoundsToTheNearestDouble
  // settle that boundary exactly).
  void Check(const std::string& text) {
    SCOPED_TRACE("text " + Shown(text));
    const double want = std::strtod(text.c_str(), nullptr);
    const StepResult<DoubleValue> got = ScanNumber(Bytes(text));
    if (std::isinf(want)) {
      ASSERT_FALSE(got.ok()) << "gives " << Exact(AsDouble(got.value)) << ", strtod overflows";
      ASSERT_EQ(got.status.error, errors::Overflow);
      return;
    }
    ASSERT_TRUE(got.ok()) << "gives " << ErrorName(got.status.error) << ", strtod " << Exact(want);
    const double value = AsDouble(got.value);
    const double magnitude = std::fabs(want);
    if (magnitude < kMinNormal || (magnitude == kMinNormal && got.value.bits == 0)) {
      ASSERT_EQ(got.value.bits, 0u) << "gives " << Exact(value) << ", strtod " << Exact(want);
      return;
    }
    ASSERT_EQ(got.value, FromDouble(want)) << "gives " << Exact(value) << ", strtod " << Exact(want);
  }

  std::uint64_t Below(std::uint64_t bound) { return random_() % bound; }
  int Between(int lowest, int highest) {
    return lowest + static_cast<int>(Below(static_cast<std::uint64_t>(highest - lowest + 1)));
  }

  // Significant digits, 1 to 19, or 20 where the gathering takes in all of
  // them.
  std::string Digits() {
    const int count = Between(1, 20);
    std::string digits = std::to_string(1 + Below(9));
    for (int d = 1; d < count && d < 19; ++d) digits += static_cast<char>('0' + Below(10));
    if (count == 20 && std::stoull(digits) < kGatherLimit) digits += static_cast<char>('0' + Below(10));
    return digits;
  }

  // The digits with leading zeros, a point somewhere and an exponent chosen
  // so that the value is that integer times 10^power.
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

  // A double of the band, as its bits; for the lowest band, from the
  // smallest normal double on.
  double DoubleOfBand(const PowerBand& band) {
    // 10^x lies in the binade of 2^floor(x * log2(10)).
    const int lowest = std::max(-1022, band.lowest * 3322 / 1000 - 1);
    const int highest = std::min(1023, band.highest * 3322 / 1000 + 1);
    const auto biased = static_cast<std::uint64_t>(Between(lowest, highest) + 1023);
    return std::bit_cast<double>(biased << 52 | (random_() & ((std::uint64_t{1} << 52) - 1)));
  }
};

class StrtodAgreement : public ::testing::TestWithParam<PowerBand>, protected Agreement {};

std::string DecimalDigits(std::uint64_t value) { return std::to_string(value); }

TEST_P(StrtodAgreement, RandomDigitsAndPowers) {
  const PowerBand& band = GetParam();
  for (int i = 0; i < 20000; ++i) {
    const std::string digits = Digits();
    const int power = Between(band.lowest, band.highest) - static_cast<int>(digits.size() - 1);
    ASSERT_NO_FATAL_FAILURE(Check(Compose(digits, power)));
  }
}

// Halfway between two neighbouring doubles, written with 17 to 19 digits: the
// text lies within a hair of the midpoint or on it, where only an exact
// comparison settles the side. The largest double's upper neighbour is 2^1024,
// the smallest normal one's lower neighbour is 2^-1022 less 2^-1075.
TEST_P(StrtodAgreement, NearRoundingMidpoints) {
  const PowerBand& band = GetParam();
  for (int i = 0; i < 20000; ++i) {
    const double d = DoubleOfBand(band);
    const long double up = d == kMax ? 0x1p1024L : static_cast<long double>(std::nextafter(d, HUGE_VAL));
    long double midpoint = (static_cast<long double>(d) + up) / 2;
    if (Below(2) == 0) {
      const long double down = d == kMinNormal ? kMinNormal - 0x1p-1075L : std::nextafter(d, 0.0);
      midpoint = (static_cast<long double>(d) + down) / 2;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s%.*Le", Below(4) == 0 ? "-" : "", 16 + static_cast<int>(Below(3)), midpoint);
    ASSERT_NO_FATAL_FAILURE(Check(text));
  }
}

// Exact ties between two doubles exist in short decimal form only for a few
// powers of ten: an odd 54-bit integer times 2^s written out; an odd m with m *
// 5^k an odd 54-bit integer, written as mEk (k up to 22); and m = q * 5^k * 2^j
// for an odd 54-bit q, written as mE-k (k up to 4, m below 2^64). Each must go
// to the even neighbour.
TEST(StrtodAgreementAtTies, ExactTiesGoToTheEvenNeighbour) {
  Agreement ties;
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t odd54 = (std::uint64_t{1} << 53) | ties.Below(std::uint64_t{1} << 53) | 1;
    const std::uint64_t tie = odd54 << ties.Below(10); // below 2^63 < 10^19
    ASSERT_NO_FATAL_FAILURE(ties.Check(DecimalDigits(tie)));

    const int k = ties.Between(1, 22);
    const std::uint64_t five = FiveToThe(k);
    const std::uint64_t low = ((std::uint64_t{1} << 53) + five - 1) / five;
    const std::uint64_t high = (std::uint64_t{1} << 54) / five;
    if (high > low) {
      std::uint64_t m = low + ties.Below(high - low);
      if (m % 2 == 0) ++m;
      if (m * five < (std::uint64_t{1} << 54)) {
        ASSERT_NO_FATAL_FAILURE(ties.Check(DecimalDigits(m) + "E" + std::to_string(k)));
      }
    }

    const int small_k = ties.Between(1, 4);
    std::uint64_t m = odd54 * FiveToThe(small_k);
    while (m < (std::uint64_t{1} << 63) && ties.Below(2) == 0) m <<= 1;
    ASSERT_NO_FATAL_FAILURE(ties.Check(DecimalDigits(m) + "E-" + std::to_string(small_k)));
  }
}

INSTANTIATE_TEST_SUITE_P(Powers, StrtodAgreement, ::testing::ValuesIn(kPowerBands), BandName);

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
      {-std::numeric_limits<double>::quiet_NaN(), Fails<std::int32_t>(errors::Overflow)},
      {std::numeric_limits<double>::denorm_min(), Long(0)},  // the conversion takes any double
      {kMinNormal, Long(0)},
      {0.25, Long(0)},
      {0.75, Long(1)},
      {-0.75, Long(-1)},
      {0.9999999999999999, Long(1)},
      {1.0, Long(1)},
      {3.5, Long(4)},
      {-3.5, Long(-4)},
      {4503599627370495.5, Fails<std::int32_t>(errors::Overflow)}, // the last value with a fraction bit
      {4503599627370496.0, Fails<std::int32_t>(errors::Overflow)}, // 2^52, no bit below the point
  };
  for (const RoundCase& row : cases) {
    SCOPED_TRACE("value " + Exact(row.value));
    ExpectOutcome(RoundToLong(FromDouble(row.value)), row.want);
  }
}

} // namespace
} // namespace korvalt::testing
