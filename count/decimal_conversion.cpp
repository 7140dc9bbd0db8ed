// The exact conversion of a decimal W x 10^P to the nearest double.
//
// DecimalToDouble takes the significant digits W, an unsigned 64-bit integer,
// and the power of ten P, and gives W x 10^P rounded once to the nearest
// 53-bit mantissa, a tie going to the even one; `above` says that the value
// lies just above W x 10^P (digits were dropped that were not all 0), so that
// it never rounds as a tie.
// - W = 0 gives 0 whatever P.
// - A magnitude that rounds beyond the largest finite double is an Overflow
//   (6); one that rounds below the smallest normal double gives 0. No value is
//   subnormal; the sign is the caller's.
// - Everything is computed with integers only, the double being assembled
//   from its bits: a 64-bit approximation of W x 10^P settles the rounding
//   unless it lies within its error bound of a rounding midpoint; then W x
//   10^P is compared with that midpoint exactly, in big-integer arithmetic.
//   P = 0 is rounded straight from W.
// - The powers of five it needs, 5^(27k) rounded to 64 bits, are computed when
//   the program is compiled; no table of the conversion is written by hand.
#include "count/decimal_conversion.h"

#include <cstdint>

namespace korvalt {
namespace {

// ---- The double format --------------------------------------------------------

constexpr int kMantissaBits = DoubleValue::kMantissaBits;
constexpr std::uint64_t kFractionMask = DoubleValue::kFractionMask;
constexpr std::int32_t kExponentBias = DoubleValue::kExponentBias;
constexpr std::int32_t kExponentAllOnes = DoubleValue::kExponentAllOnes;

// The positive double mantissa x 2^exponent, mantissa in [2^52, 2^53); an
// exponent beyond the largest finite double is an Overflow, one below the
// smallest normal double gives 0.
StepResult<DoubleValue> Assemble(std::uint64_t mantissa, std::int32_t exponent) {
  const std::int32_t biased = exponent + (kMantissaBits - 1) + kExponentBias;
  if (biased >= kExponentAllOnes) return StepResult<DoubleValue>::Fail(errors::Overflow);
  if (biased <= 0) return StepResult<DoubleValue>::Done(DoubleValue{0});
  const std::uint64_t bits = (static_cast<std::uint64_t>(biased) << 52) | (mantissa & kFractionMask);
  return StepResult<DoubleValue>::Done(DoubleValue{bits});
}

// ---- Integer helpers ---------------------------------------------------------

// The count of 0 bits above the highest 1 bit of a non-zero value.
int LeadingZeros(std::uint64_t value) {
  int count = 0;
  for (int step = 32; step != 0; step >>= 1) {
    if ((value >> (64 - step)) == 0) {
      value <<= step;
      count += step;
    }
  }
  return count;
}

constexpr std::uint32_t Low32(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
constexpr std::uint32_t High32(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }

// An unsigned 128-bit product.
struct Product {
  std::uint64_t high;
  std::uint64_t low;
};

// a x b in 32-bit pieces, each piece product a native 32 x 32 -> 64 multiply.
constexpr Product Multiply(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t low_low = std::uint64_t{Low32(a)} * Low32(b);
  const std::uint64_t low_high = std::uint64_t{Low32(a)} * High32(b);
  const std::uint64_t high_low = std::uint64_t{High32(a)} * Low32(b);
  const std::uint64_t high_high = std::uint64_t{High32(a)} * High32(b);
  const std::uint64_t middle = std::uint64_t{High32(low_low)} + Low32(low_high) + Low32(high_low);
  return {high_high + High32(low_high) + High32(high_low) + High32(middle),
          (middle << 32) | Low32(low_low)};
}

// 5^n for 0 <= n <= 27, the powers that fit 64 bits, by squaring.
constexpr std::uint64_t FiveToThe(std::uint32_t n) {
  std::uint64_t result = 1;
  std::uint64_t base = 5;
  for (; n != 0; n >>= 1) {
    if ((n & 1) != 0) result *= base;
    base *= base;
  }
  return result;
}

// ---- Big integers for the exact comparison ------------------------------------

// An unsigned integer of up to kBigWords 32-bit words, lowest word first. It
// holds W x 5^P for the largest power that does not overflow, and a midpoint's
// odd 54-bit mantissa times 5^-P for the smallest power that does not vanish
// (both checked below).
constexpr int kBigWords = 26;
constexpr int kBigBits = kBigWords * 32;

struct BigNumber {
  std::uint32_t word[kBigWords] = {};
  int size = 0; // words in use; the highest one is not 0

  constexpr explicit BigNumber(std::uint64_t value) {
    word[0] = Low32(value);
    word[1] = High32(value);
    size = word[1] != 0 ? 2 : (word[0] != 0 ? 1 : 0);
  }

  constexpr void MultiplyBy(std::uint32_t factor) {
    std::uint32_t carry = 0;
    for (int i = 0; i < size; ++i) {
      const std::uint64_t t = std::uint64_t{word[i]} * factor + carry;
      word[i] = Low32(t);
      carry = High32(t);
    }
    if (carry != 0) word[size++] = carry;
  }

  // Times 5^n, in steps of 5^13, the largest power of five in 32 bits.
  constexpr void MultiplyByFivePower(std::int32_t n) {
    for (; n >= 13; n -= 13) MultiplyBy(1220703125u);
    if (n > 0) MultiplyBy(Low32(FiveToThe(static_cast<std::uint32_t>(n))));
  }

  constexpr int BitLength() const {
    if (size == 0) return 0;
    int bits = (size - 1) * 32;
    for (std::uint32_t top = word[size - 1]; top != 0; top >>= 1) ++bits;
    return bits;
  }

  constexpr bool Bit(int index) const { return ((word[index >> 5] >> (index & 31)) & 1) != 0; }

  // Times 2^count; the caller ensures that the result fits.
  constexpr void ShiftLeft(int count) {
    if (size == 0) return;
    const int words = count >> 5;
    const int bits = count & 31;
    const int top = (BitLength() + count - 1) >> 5; // the word of the new highest bit
    for (int i = top; i >= 0; --i) {
      const int from = i - words;
      std::uint32_t v = 0;
      if (from >= 0 && from < size) v = word[from] << bits;
      if (bits != 0 && from - 1 >= 0 && from - 1 < size) v |= word[from - 1] >> (32 - bits);
      word[i] = v;
    }
    size = top + 1;
  }

  // Subtracts a value that is not larger.
  constexpr void Subtract(const BigNumber& other) {
    std::uint32_t borrow = 0;
    for (int i = 0; i < size; ++i) {
      const std::uint64_t take = std::uint64_t{i < other.size ? other.word[i] : 0u} + borrow;
      borrow = word[i] < take ? 1u : 0u;
      word[i] = Low32(std::uint64_t{word[i]} + (std::uint64_t{borrow} << 32) - take);
    }
    while (size > 0 && word[size - 1] == 0) --size;
  }
};

constexpr int Compare(const BigNumber& a, const BigNumber& b) {
  if (a.size != b.size) return a.size < b.size ? -1 : 1;
  for (int i = a.size - 1; i >= 0; --i) {
    if (a.word[i] != b.word[i]) return a.word[i] < b.word[i] ? -1 : 1;
  }
  return 0;
}

// The sign of a x 2^ea - b x 2^eb, for non-zero a and b. The values are
// brought to the same power of two only when their highest bits stand at the
// same place, so the shifted one never grows beyond the other.
int CompareScaled(BigNumber& a, std::int32_t ea, BigNumber& b, std::int32_t eb) {
  const std::int32_t top_a = a.BitLength() + ea;
  const std::int32_t top_b = b.BitLength() + eb;
  if (top_a != top_b) return top_a < top_b ? -1 : 1;
  if (ea > eb) a.ShiftLeft(ea - eb);
  else b.ShiftLeft(eb - ea);
  return Compare(a, b);
}

// ---- Powers of five ------------------------------------------------------------

// A mantissa of 64 bits, in [2^63, 2^64), and its power of two.
struct Scaled {
  std::uint64_t mantissa;
  std::int32_t exponent;
  bool exact; // the mantissa times 2^exponent is the value itself
};

// The powers of ten that a decimal value can need: a mantissa of at most 20
// digits lies in [1, 2^64), so a power above 308 always overflows and one below
// -326 always rounds below the smallest normal double.
constexpr std::int32_t kPowerOverflows = 308;
constexpr std::int32_t kPowerVanishes = -326;

// 5^(27k) for k from -13 to 11, rounded to 64 bits, is computed when the
// program is compiled; 5^r for 0 <= r < 27 is exact in 64 bits, so their
// product gives any power of five the decimal value can need.
constexpr std::int32_t kFivePowerStep = 27;
constexpr std::int32_t kFivePowerFirst = -13; // the step of the first entry
constexpr int kFivePowerEntries = 25;
static_assert(kFivePowerFirst * kFivePowerStep <= kPowerVanishes);
static_assert((kFivePowerFirst + kFivePowerEntries) * kFivePowerStep > kPowerOverflows);

// 5^n rounded to a 64-bit mantissa. For a negative n this is 2^K / 5^-n, worked
// out by long division.
consteval Scaled FivePowerOf(std::int32_t n) {
  BigNumber power(1);
  power.MultiplyByFivePower(n < 0 ? -n : n);
  const int length = power.BitLength();
  if (n >= 0) {
    if (length <= 64) {
      const std::uint64_t value = std::uint64_t{power.word[0]} | std::uint64_t{power.word[1]} << 32;
      return {value << (64 - length), length - 64, true};
    }
    std::uint64_t top = 0;
    for (int i = length - 1; i >= length - 64; --i) top = top << 1 | (power.Bit(i) ? 1u : 0u);
    bool rest = false;
    for (int i = length - 65; i >= 0; --i) rest = rest || power.Bit(i);
    const bool round_up = power.Bit(length - 65);
    if (round_up) ++top; // never to 2^64, which the check of the table below would show
    return {top, length - 64, !rest};
  }
  // 2^(length - 1) < 5^-n < 2^length, so 2^(length + 63) / 5^-n lies in
  // (2^63, 2^64). The leading length bits of the dividend leave a remainder of
  // 2^(length - 1) and no quotient bit; the 64 zero bits after it give the
  // quotient.
  BigNumber remainder(1);
  remainder.ShiftLeft(length - 1);
  std::uint64_t quotient = 0;
  for (int i = 0; i < 64; ++i) {
    remainder.ShiftLeft(1);
    quotient <<= 1;
    if (Compare(remainder, power) >= 0) {
      remainder.Subtract(power);
      quotient |= 1;
    }
  }
  remainder.ShiftLeft(1);
  if (Compare(remainder, power) > 0) ++quotient; // never equal: 5^-n is odd
  return {quotient, -(length + 63), false};
}

struct FivePowerTable {
  Scaled entry[kFivePowerEntries];
};

consteval FivePowerTable MakeFivePowerTable() {
  FivePowerTable table{};
  for (int i = 0; i < kFivePowerEntries; ++i) table.entry[i] = FivePowerOf((kFivePowerFirst + i) * kFivePowerStep);
  return table;
}

constexpr FivePowerTable kFivePowers = MakeFivePowerTable();

// Entries checked against values worked out independently.
static_assert(kFivePowers.entry[0].mantissa == 0x8049A4AC0C5811AEu && kFivePowers.entry[0].exponent == -878);
static_assert(kFivePowers.entry[12].mantissa == 0x9E74D1B791E07E48u && kFivePowers.entry[12].exponent == -126);
static_assert(kFivePowers.entry[13].mantissa == 0x8000000000000000u && kFivePowers.entry[13].exponent == -63);
static_assert(kFivePowers.entry[14].mantissa == 0xCECB8F27F4200F3Au && kFivePowers.entry[14].exponent == -1);
static_assert(kFivePowers.entry[15].mantissa == 0xA70C3C40A64E6C52u && kFivePowers.entry[15].exponent == 62);
static_assert(kFivePowers.entry[24].mantissa == 0xC3B8358109E84F07u && kFivePowers.entry[24].exponent == 626);
static_assert(kFivePowers.entry[13].exact && kFivePowers.entry[14].exact && !kFivePowers.entry[15].exact);

consteval bool EveryEntryHasItsTopBitSet() {
  for (const Scaled& entry : kFivePowers.entry) {
    if ((entry.mantissa >> 63) == 0) return false;
  }
  return true;
}
static_assert(EveryEntryHasItsTopBitSet());

// The exact comparison's big integers have room for their largest values.
static_assert(FivePowerOf(kPowerOverflows).exponent + 64 + 64 <= kBigBits);
static_assert(-FivePowerOf(kPowerVanishes).exponent - 63 + 54 <= kBigBits);

// The product with the step's power keeps its top 64 bits; when they are not
// the whole product, its relative error stays below 2^-63.
Scaled Normalize(Product p, std::int32_t exponent, bool exact) {
  exponent += 64;
  if ((p.high >> 63) == 0) {
    p.high = p.high << 1 | p.low >> 63;
    p.low <<= 1;
    --exponent;
  }
  return {p.high, exponent, exact && p.low == 0};
}

// 5^q for kPowerVanishes <= q <= kPowerOverflows: exact for 0 <= q <= 27,
// within 1.5 x 2^-63 of the value otherwise.
Scaled FivePower(std::int32_t q) {
  const auto biased = static_cast<std::uint32_t>(q - kFivePowerFirst * kFivePowerStep);
  const std::uint32_t index = biased / kFivePowerStep;
  const std::uint32_t rest = biased - index * kFivePowerStep;
  const Scaled& step = kFivePowers.entry[index];
  if (rest == 0) return step;
  const std::uint64_t small = FiveToThe(rest);
  const int zeros = LeadingZeros(small);
  return Normalize(Multiply(step.mantissa, small << zeros), step.exponent - zeros, step.exact);
}

// ---- The value -----------------------------------------------------------------

// W x 10^P as a 64-bit mantissa in [2^63, 2^64) times a power of two. When
// exact, the mantissa is the value's leading 64 bits and `beyond` tells
// whether any 1 bit follows them; otherwise the mantissa lies within
// kApproximationSlack units of its last bit from the value.
struct Approximation {
  std::uint64_t mantissa;
  std::int32_t exponent;
  bool exact;
  bool beyond;
};

// The three truncations and roundings of an inexact approximation (the table
// entry, its product with 5^r, the product with W) keep it within 2.5 x 2^-63
// of the value, less than 6 units of the mantissa's last bit.
constexpr std::uint64_t kApproximationSlack = 8;

// W x 10^P = W x 5^P x 2^P.
Approximation Approximate(std::uint64_t w, std::int32_t power) {
  const int zeros = LeadingZeros(w);
  const std::uint64_t normalized = w << zeros;
  if (power == 0) return {normalized, -zeros, true, false};
  const Scaled five = FivePower(power);
  // Normalize tells whether the product's low half holds any 1 bit.
  const Scaled value = Normalize(Multiply(normalized, five.mantissa), five.exponent - zeros + power, true);
  return {value.mantissa, value.exponent, five.exact, !value.exact};
}

// The sign of W x 10^P - h x 2^e, exactly. For a negative P both sides are
// multiplied by 10^-P, so that no division is needed.
int CompareWithHalfway(std::uint64_t w, std::int32_t power, std::uint64_t h, std::int32_t e) {
  BigNumber value(w);
  BigNumber halfway(h);
  if (power >= 0) {
    value.MultiplyByFivePower(power);
    return CompareScaled(value, power, halfway, e);
  }
  halfway.MultiplyByFivePower(-power);
  return CompareScaled(value, 0, halfway, e - power);
}

// The bits below a double's mantissa in the 64-bit approximation, and the
// pattern they show at the midpoint between two neighbouring doubles.
constexpr std::uint64_t kRoundingBits = 0x7FF;
constexpr std::uint64_t kHalfway = 0x400;

// Whether W x 10^P, approximated by `a`, rounds up from the mantissa that the
// approximation's leading 53 bits give. `above` makes a tie round up.
bool RoundsUp(const Approximation& a, std::uint64_t w, std::int32_t power, bool above) {
  const std::uint64_t below = a.mantissa & kRoundingBits;
  const std::uint64_t kept = a.mantissa >> (64 - kMantissaBits);
  const bool tie_goes_up = above || (kept & 1) != 0;
  if (a.exact) return below > kHalfway || (below == kHalfway && (a.beyond || tie_goes_up));
  if (below + kApproximationSlack < kHalfway) return false;
  if (below > kHalfway + kApproximationSlack) return true;
  const int side = CompareWithHalfway(w, power, 2 * kept + 1, a.exponent + (64 - kMantissaBits) - 1);
  return side > 0 || (side == 0 && tie_goes_up);
}

} // namespace

StepResult<DoubleValue> DecimalToDouble(std::uint64_t w, std::int32_t power, bool above) {
  if (w == 0) return StepResult<DoubleValue>::Done(DoubleValue{0});
  if (power > kPowerOverflows) return StepResult<DoubleValue>::Fail(errors::Overflow);
  if (power < kPowerVanishes) return StepResult<DoubleValue>::Done(DoubleValue{0});
  const Approximation a = Approximate(w, power);
  std::uint64_t mantissa = a.mantissa >> (64 - kMantissaBits);
  std::int32_t exponent = a.exponent + (64 - kMantissaBits);
  if (RoundsUp(a, w, power, above)) {
    ++mantissa;
    if ((mantissa >> kMantissaBits) != 0) {
      mantissa >>= 1;
      ++exponent;
    }
  }
  return Assemble(mantissa, exponent);
}

} // namespace korvalt
