// The number scan and the conversion of its value to a long integer.
//
// ScanNumber reads a text of any length from left to right as one number. It
// never reads outside the text and never relies on a terminating zero byte.
//
// - Form: blanks, tabs and line feeds at the start are passed over. An
//   ampersand then opens the radix form; any other character, a carriage
//   return among them, begins the decimal form.
// - Decimal form: [sign] [digits] [. digits] [E|D [sign] [digits]]. Blank,
//   tab, line feed and carriage return are passed over anywhere inside it, so a
//   number may run on across a line end. Only one sign and one point are read.
// - Radix form: "&H" (hexadecimal), "&O" (octal), or "&" and any other
//   character (octal, beginning at that character); then [sign] digits, with
//   nothing passed over.
// - A number ends at the first character that cannot continue it, at a zero
//   byte, and at the end of the text. That character is the type mark: "%" asks
//   for a whole number in -32768..32767, "&" for a whole number in the long
//   integer's range, "!" and "#" change nothing, anything else is no mark.
//   Whole means: radix form, or decimal form without a point or an exponent
//   letter.
// - Letters count alike in either case.
//
// The decimal value:
// - The significant digits are gathered in an unsigned 64-bit integer W while
//   its top 16 bits are below 0x1999: at least 19 digits, 20 when they fit.
//   The value is W x 10^P, P being the written exponent less the digits after
//   the point, rounded once to the nearest 53-bit mantissa, a tie going to the
//   even one. So for every number of up to 19 significant digits, whatever its
//   exponent, the value is the double nearest to what is written.
// - A longer digit run keeps what the gathering keeps: each later digit before
//   the point raises P by one, each later digit after the point is dropped,
//   and a dropped digit other than 0 sets W's lowest bit and makes the value
//   count as lying just above W x 10^P, so that it never rounds as a tie.
// - A magnitude that rounds beyond the largest finite double is an Overflow;
//   one that rounds below the smallest normal double gives 0. No value is a
//   negative zero and none is subnormal.
// - Everything is computed with integers only, the double being assembled
//   from its bits: a 64-bit approximation of W x 10^P settles the rounding
//   unless it lies within its error bound of a rounding midpoint; then W x
//   10^P is compared with that midpoint exactly, in big-integer arithmetic. A
//   whole number without an exponent is rounded straight from W.
//
// Errors:
// - Overflow (6): a decimal value whose magnitude rounds beyond the largest
//   finite double; a hexadecimal or octal number that needs more than 32 bits.
// - Type mismatch (13): a number before "%" or "&" that is not whole or lies
//   outside the mark's range; a hexadecimal or octal number without a minus
//   sign from 2147483648 to 4294967295 before "%" (before "&" it passes as the
//   negative long integer that it stands for).
//
// A decimal mantissa of zeros only gives 0 whatever the exponent.
//
// RoundToLong takes the double apart from its bits: the integer nearest to it,
// ties to even, the range tested on the rounded integer.
#include <cstdint>
#include <span>

#include "count/number_scan.h"
#include "runtime/bytes.h"

namespace korvalt {
namespace {

// A bounded cursor over the text. Peek gives 0 at the end, which ends a number
// exactly as a zero byte does.
struct Cursor {
  const std::uint8_t* at;
  const std::uint8_t* end;

  std::uint8_t Peek() const { return at == end ? kZeroByte : *at; }
  void Advance() { ++at; }
};

void SkipIgnorable(Cursor& cursor) {
  while (IsIgnorable(cursor.Peek())) cursor.Advance();
}

// Before the choice of form only blanks, tabs and line feeds are passed over:
// an ampersand behind a carriage return does not open the radix form.
void SkipLeadingSpace(Cursor& cursor) {
  for (std::uint8_t ch = cursor.Peek(); ch == kBlank || ch == kTab || ch == kLineFeed; ch = cursor.Peek()) {
    cursor.Advance();
  }
}

// Reads an optional "+" or "-"; true for a minus.
bool ScanSign(Cursor& cursor) {
  const std::uint8_t ch = cursor.Peek();
  if (ch != '+' && ch != '-') return false;
  cursor.Advance();
  return ch == '-';
}

// ---- Type mark ----------------------------------------------------------

enum class TypeMark : std::uint8_t {
  None,    // no mark, or "!" or "#", which change nothing
  Integer, // "%": a whole number in -32768..32767
  Long,    // "&": a whole number in -2147483648..2147483647
};

TypeMark ReadTypeMark(const Cursor& cursor) {
  const std::uint8_t ch = cursor.Peek();
  if (!IsTypeMark(ch)) return TypeMark::None;
  switch (ch) {
  case '%': return TypeMark::Integer;
  case '&': return TypeMark::Long;
  default: return TypeMark::None; // "!" and "#"
  }
}

// Whether a whole number, given by its sign and magnitude, lies in the range
// of the mark. A negative range reaches one further than the positive one.
bool FitsTypeMark(TypeMark mark, bool negative, std::uint64_t magnitude) {
  std::uint64_t limit = 0;
  switch (mark) {
  case TypeMark::None: return true;
  case TypeMark::Integer: limit = 32767; break;
  case TypeMark::Long: limit = 2147483647; break;
  }
  return magnitude <= (negative ? limit + 1 : limit);
}

// ---- Decimal form: the text -------------------------------------------------

// Exponent digits and the count of digits that shift the point saturate here,
// far beyond any exponent that leaves a double finite and non-zero, and far
// below the int32 range, so that their sum cannot overflow.
constexpr std::int32_t kPowerLimit = 1000000;

struct DecimalNumber {
  bool negative = false;
  bool has_point = false;
  bool has_exponent = false;  // an exponent letter was read, with digits or without
  bool dropped_nonzero = false; // a digit other than 0 was not taken in
  std::uint64_t mantissa = 0; // the digits taken in; its lowest bit is set for non-zero digits dropped
  std::int32_t shift = 0;     // the power of ten that the point and dropped digits give the mantissa
  std::int32_t exponent = 0;  // the written exponent's magnitude, saturated
  bool exponent_negative = false;

  bool whole() const { return !has_point && !has_exponent; }
  std::int32_t power() const { return shift + (exponent_negative ? -exponent : exponent); }
  // The magnitude of a whole number: the mantissa as it stands when no digit
  // was dropped, and beyond every type mark's range when one was.
  std::uint64_t whole_magnitude() const { return shift == 0 ? mantissa : ~std::uint64_t{0}; }
};

constexpr std::int32_t SaturatingStep(std::int32_t value, std::int32_t step) {
  const std::int32_t next = value + step;
  return (next > kPowerLimit || next < -kPowerLimit) ? value : next;
}

// A digit is taken in only while the top 16 bits of the mantissa are below
// 0x1999, so that ten times it plus a digit still fits 64 bits. A later digit
// before the point raises the power of ten, a later one after the point is
// dropped, and any later non-zero digit sets the sticky lowest bit so that the
// rounding sees the value above its truncation. Leading zeros keep the
// mantissa at 0 and are always taken, so they never count.
void GatherDigit(DecimalNumber& number, std::uint8_t digit) {
  if ((number.mantissa >> 48) < 0x1999) {
    number.mantissa = number.mantissa * 10 + digit;
    if (number.has_point) number.shift = SaturatingStep(number.shift, -1);
    return;
  }
  if (!number.has_point) number.shift = SaturatingStep(number.shift, 1);
  if (digit != 0) {
    number.mantissa |= 1;
    number.dropped_nonzero = true;
  }
}

// Digits with at most one point; a second point ends the number.
void ScanMantissa(Cursor& cursor, DecimalNumber& number) {
  for (;;) {
    SkipIgnorable(cursor);
    const std::uint8_t ch = cursor.Peek();
    if (ch == kDecimalPoint && !number.has_point) {
      number.has_point = true;
    } else if (IsDecimalDigit(ch)) {
      GatherDigit(number, static_cast<std::uint8_t>(ch - '0'));
    } else {
      return;
    }
    cursor.Advance();
  }
}

// "E" or "D" opens an exponent whatever follows it; then an optional sign and
// digits, none at all meaning 0.
void ScanExponent(Cursor& cursor, DecimalNumber& number) {
  SkipIgnorable(cursor);
  if (!IsExponentLetter(cursor.Peek())) return;
  cursor.Advance();
  number.has_exponent = true;
  SkipIgnorable(cursor);
  number.exponent_negative = ScanSign(cursor);
  for (;;) {
    SkipIgnorable(cursor);
    const std::uint8_t ch = cursor.Peek();
    if (!IsDecimalDigit(ch)) return;
    if (number.exponent < kPowerLimit) {
      number.exponent = number.exponent * 10 + (ch - '0');
      if (number.exponent > kPowerLimit) number.exponent = kPowerLimit;
    }
    cursor.Advance();
  }
}

// ---- The double format --------------------------------------------------------

constexpr int kMantissaBits = 53;                                     // with the leading 1
constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << 52) - 1; // the 52 stored bits
constexpr std::int32_t kExponentBias = 1023;
constexpr std::int32_t kExponentAllOnes = 2047; // infinities and values that are not numbers
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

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

// ---- Decimal form: the value -------------------------------------------------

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

// The magnitude W x 10^P rounded once to 53 bits; `above` marks a value just
// above W x 10^P, which never rounds as a tie.
StepResult<DoubleValue> DecimalMagnitude(std::uint64_t w, std::int32_t power, bool above) {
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

StepResult<DoubleValue> WithSign(StepResult<DoubleValue> magnitude, bool negative) {
  if (magnitude.ok() && negative && magnitude.value.bits != 0) magnitude.value.bits |= kSignBit;
  return magnitude;
}

StepResult<DoubleValue> ScanDecimalForm(Cursor& cursor) {
  DecimalNumber number;
  SkipIgnorable(cursor);
  number.negative = ScanSign(cursor);
  ScanMantissa(cursor, number);
  ScanExponent(cursor, number);
  SkipIgnorable(cursor);
  const TypeMark mark = ReadTypeMark(cursor);
  // The value is settled first: a magnitude beyond the double range is an
  // overflow even before a type mark that it would not fit either.
  const StepResult<DoubleValue> value =
      WithSign(DecimalMagnitude(number.mantissa, number.power(), number.dropped_nonzero), number.negative);
  if (!value.ok() || mark == TypeMark::None) return value;
  if (!number.whole() || !FitsTypeMark(mark, number.negative, number.whole_magnitude())) {
    return StepResult<DoubleValue>::Fail(errors::TypeMismatch);
  }
  return value;
}

// ---- Radix form ------------------------------------------------------------

struct RadixNumber {
  bool negative = false;
  bool has_digits = false;
  std::uint32_t digits = 0; // the digits read as an unsigned number

  // Without a minus sign, the digits are read as a 16-bit or a 32-bit two's
  // complement number; with one, they are negated as they stand.
  std::int64_t value() const {
    const std::int64_t m = digits;
    if (!has_digits) return 0;
    if (negative) return -m;
    if (digits <= 0xFFFFu) return digits >= 0x8000u ? m - 65536 : m;
    if (digits <= 0x7FFFFFFFu) return m;
    return m - 4294967296;
  }
  bool reads_as_negative_long() const { return !negative && digits > 0x7FFFFFFFu; }
};

// The digit's value in the radix, or -1 when the character is no digit of it.
int RadixDigit(std::uint8_t ch, int bits_per_digit) {
  if (bits_per_digit == 3) return (ch >= '0' && ch <= '7') ? ch - '0' : -1;
  if (IsDecimalDigit(ch)) return ch - '0';
  const std::uint8_t up = UpperCase(ch);
  return (up >= 'A' && up <= 'F') ? up - 'A' + 10 : -1;
}

// After the ampersand: the radix letter, an optional sign directly before the
// digits, the digits. A number that needs more than 32 bits is an overflow.
StepResult<RadixNumber> ScanRadixDigits(Cursor& cursor) {
  int bits_per_digit = 3;
  const std::uint8_t letter = UpperCase(cursor.Peek());
  if (letter == 'H') bits_per_digit = 4;
  if (letter == 'H' || letter == 'O') cursor.Advance();
  RadixNumber number;
  number.negative = ScanSign(cursor);
  const std::uint32_t room = 0xFFFFFFFFu >> bits_per_digit; // the largest value that takes one more digit
  for (int digit = RadixDigit(cursor.Peek(), bits_per_digit); digit >= 0;
       digit = RadixDigit(cursor.Peek(), bits_per_digit)) {
    if (number.digits > room) return StepResult<RadixNumber>::Fail(errors::Overflow);
    number.digits = (number.digits << bits_per_digit) | static_cast<std::uint32_t>(digit);
    number.has_digits = true;
    cursor.Advance();
  }
  return StepResult<RadixNumber>::Done(number);
}

StepResult<DoubleValue> ScanRadixForm(Cursor& cursor) {
  const StepResult<RadixNumber> number = ScanRadixDigits(cursor);
  if (!number.ok()) return StepResult<DoubleValue>::Fail(number.status.error);
  const TypeMark mark = ReadTypeMark(cursor);
  // "&" lets 2147483648..4294967295 pass as the negative long integer it
  // stands for; "%" does not take it as the 16-bit value it would wrap to.
  if (mark == TypeMark::Integer && number.value.reads_as_negative_long()) {
    return StepResult<DoubleValue>::Fail(errors::TypeMismatch);
  }
  const std::int64_t value = number.value.value();
  const bool negative = value < 0;
  const auto magnitude = static_cast<std::uint64_t>(negative ? -value : value);
  if (!FitsTypeMark(mark, negative, magnitude)) return StepResult<DoubleValue>::Fail(errors::TypeMismatch);
  // At most 32 bits: exact, and never an overflow.
  return WithSign(DecimalMagnitude(magnitude, 0, false), negative);
}

} // namespace

StepResult<DoubleValue> ScanNumber(std::span<const std::uint8_t> text) {
  Cursor cursor{text.data(), text.data() + text.size()};
  SkipLeadingSpace(cursor);
  if (cursor.Peek() == '&') {
    cursor.Advance();
    return ScanRadixForm(cursor);
  }
  return ScanDecimalForm(cursor);
}

// Nearest integer, ties to even, with the range tested on the rounded value:
// 2147483647.5 rounds to 2147483648 and fails, -2147483648.5 rounds to
// -2147483648 and passes. The value is taken apart as mantissa x 2^exponent.
StepResult<std::int32_t> RoundToLong(DoubleValue value) {
  using Result = StepResult<std::int32_t>;
  const bool negative = (value.bits & kSignBit) != 0;
  const auto biased = static_cast<std::int32_t>((value.bits >> 52) & 0x7FF);
  if (biased == kExponentAllOnes) return Result::Fail(errors::Overflow); // an infinity or not a number
  if (biased == 0) return Result::Done(0);                               // zero, or far below 0.5
  const std::uint64_t mantissa = (value.bits & kFractionMask) | (std::uint64_t{1} << 52);
  const std::int32_t drop = (kMantissaBits - 1) + kExponentBias - biased; // the mantissa bits below the point
  if (drop <= 0) return Result::Fail(errors::Overflow);                  // at least 2^52
  if (drop > kMantissaBits) return Result::Done(0);                      // below 0.5
  std::uint64_t whole = mantissa >> drop;
  const std::uint64_t fraction = mantissa & ((std::uint64_t{1} << drop) - 1);
  const std::uint64_t half = std::uint64_t{1} << (drop - 1);
  if (fraction > half || (fraction == half && (whole & 1) != 0)) ++whole;
  if (whole > (negative ? 0x80000000u : 0x7FFFFFFFu)) return Result::Fail(errors::Overflow);
  const auto low = static_cast<std::uint32_t>(whole);
  return Result::Done(static_cast<std::int32_t>(negative ? 0u - low : low));
}

} // namespace korvalt
