// The number scan, the grammar of the length field, and the conversion of its
// value to a long integer.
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
//   the point, converted by DecimalToDouble (decimal_conversion.cpp): rounded
//   once to the nearest double, a tie going to the even one. So for every
//   number of up to 19 significant digits, whatever its exponent, the value is
//   the double nearest to what is written.
// - A longer digit run keeps what the gathering keeps: each later digit before
//   the point raises P by one, each later digit after the point is dropped,
//   and a dropped digit other than 0 sets W's lowest bit and makes the value
//   count as lying just above W x 10^P, so that it never rounds as a tie.
// - A magnitude that rounds beyond the largest finite double is an Overflow;
//   one that rounds below the smallest normal double gives 0. No value is a
//   negative zero and none is subnormal.
// - A radix number, at most 32 bits, is converted as W with P = 0: exactly.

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

// ---- Decimal form: the value and its sign -------------------------------------

StepResult<DoubleValue> WithSign(StepResult<DoubleValue> magnitude, bool negative) {
  if (magnitude.ok() && negative && magnitude.value.bits != 0) magnitude.value.bits |= DoubleValue::kSignBit;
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
      WithSign(DecimalToDouble(number.mantissa, number.power(), number.dropped_nonzero), number.negative);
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
  return WithSign(DecimalToDouble(magnitude, 0, false), negative);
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

namespace {

constexpr int kMantissaBits = DoubleValue::kMantissaBits;
constexpr std::uint64_t kFractionMask = DoubleValue::kFractionMask;
constexpr std::int32_t kExponentBias = DoubleValue::kExponentBias;
constexpr std::int32_t kExponentAllOnes = DoubleValue::kExponentAllOnes;
constexpr std::uint64_t kSignBit = DoubleValue::kSignBit;

} // namespace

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
