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
// Errors:
// - Overflow (6): a decimal value whose magnitude rounds beyond the largest
//   finite double; a hexadecimal or octal number that needs more than 32 bits.
// - Type mismatch (13): a number before "%" or "&" that is not whole or lies
//   outside the mark's range; a hexadecimal or octal number without a minus
//   sign from 2147483648 to 4294967295 before "%" (before "&" it passes as the
//   negative long integer that it stands for).
//
// A decimal mantissa of zeros only gives 0 whatever the exponent. A magnitude
// that rounds below the smallest normal double gives 0; no value is a negative
// zero and none is subnormal.
#include <cstdint>
#include <limits>
#include <span>

#include "count/number_scan.h"

namespace korvalt {
namespace {

// A bounded cursor over the text. Peek gives 0 at the end, which ends a number
// exactly as a zero byte does.
struct Cursor {
  const std::uint8_t* at;
  const std::uint8_t* end;

  std::uint8_t Peek() const { return at == end ? std::uint8_t{0} : *at; }
  void Advance() { ++at; }
};

constexpr std::uint8_t Upper(std::uint8_t ch) {
  return (ch >= 'a' && ch <= 'z') ? static_cast<std::uint8_t>(ch - ('a' - 'A')) : ch;
}

constexpr bool IsDigit(std::uint8_t ch) { return ch >= '0' && ch <= '9'; }

// Passed over everywhere in the decimal form.
constexpr bool IsIgnorable(std::uint8_t ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

void SkipIgnorable(Cursor& cursor) {
  while (IsIgnorable(cursor.Peek())) cursor.Advance();
}

// Before the choice of form only blanks, tabs and line feeds are passed over:
// an ampersand behind a carriage return does not open the radix form.
void SkipLeadingSpace(Cursor& cursor) {
  for (std::uint8_t ch = cursor.Peek(); ch == ' ' || ch == '\t' || ch == '\n'; ch = cursor.Peek()) cursor.Advance();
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
  switch (cursor.Peek()) {
  case '%': return TypeMark::Integer;
  case '&': return TypeMark::Long;
  default: return TypeMark::None;
  }
}

StepResult<double> CheckTypeMark(TypeMark mark, bool whole, double value) {
  double low = 0;
  double high = 0;
  switch (mark) {
  case TypeMark::None: return StepResult<double>::Done(value);
  case TypeMark::Integer: low = -32768.0; high = 32767.0; break;
  case TypeMark::Long: low = -2147483648.0; high = 2147483647.0; break;
  }
  if (!whole || value < low || value > high) return StepResult<double>::Fail(errors::TypeMismatch);
  return StepResult<double>::Done(value);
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
  std::uint64_t mantissa = 0; // the digits taken in; its lowest bit is set for non-zero digits dropped
  std::int32_t shift = 0;     // the power of ten that the point and dropped digits give the mantissa
  std::int32_t exponent = 0;  // the written exponent's magnitude, saturated
  bool exponent_negative = false;

  bool whole() const { return !has_point && !has_exponent; }
  std::int32_t power() const { return shift + (exponent_negative ? -exponent : exponent); }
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
  if (digit != 0) number.mantissa |= 1;
}

// Digits with at most one point; a second point ends the number.
void ScanMantissa(Cursor& cursor, DecimalNumber& number) {
  for (;;) {
    SkipIgnorable(cursor);
    const std::uint8_t ch = cursor.Peek();
    if (ch == '.' && !number.has_point) {
      number.has_point = true;
    } else if (IsDigit(ch)) {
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
  const std::uint8_t letter = Upper(cursor.Peek());
  if (letter != 'E' && letter != 'D') return;
  cursor.Advance();
  number.has_exponent = true;
  SkipIgnorable(cursor);
  number.exponent_negative = ScanSign(cursor);
  for (;;) {
    SkipIgnorable(cursor);
    const std::uint8_t ch = cursor.Peek();
    if (!IsDigit(ch)) return;
    if (number.exponent < kPowerLimit) {
      number.exponent = number.exponent * 10 + (ch - '0');
      if (number.exponent > kPowerLimit) number.exponent = kPowerLimit;
    }
    cursor.Advance();
  }
}

// ---- Decimal form: the value -------------------------------------------------

// Exact unsigned integer of 128 bits in 32-bit pieces (the 16-bit target has
// no wider integer type), lowest piece first. Used only to settle the rare
// case in which the 64-bit intermediate lands on a 53-bit rounding midpoint.
struct Wide {
  std::uint32_t piece[4] = {0, 0, 0, 0};
};

constexpr std::uint32_t Low32(std::uint64_t v) { return static_cast<std::uint32_t>(v & 0xFFFFFFFFu); }
constexpr std::uint32_t High32(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }

Wide Multiply(std::uint64_t a, std::uint64_t b) {
  const std::uint32_t x[2] = {Low32(a), High32(a)};
  const std::uint32_t y[2] = {Low32(b), High32(b)};
  Wide product;
  for (int i = 0; i < 2; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < 2; ++j) {
      const std::uint64_t t = std::uint64_t{x[i]} * y[j] + product.piece[i + j] + carry;
      product.piece[i + j] = Low32(t);
      carry = High32(t);
    }
    product.piece[i + 2] = Low32(carry);
  }
  return product;
}

int BitLength(const Wide& w) {
  for (int i = 3; i >= 0; --i) {
    std::uint32_t top = w.piece[i];
    if (top == 0) continue;
    int bits = 0;
    while (top != 0) {
      top >>= 1;
      ++bits;
    }
    return i * 32 + bits;
  }
  return 0;
}

// w times 2^count; the caller ensures that the result fits 128 bits.
Wide ShiftLeft(const Wide& w, int count) {
  Wide out;
  const int pieces = count / 32;
  const int bits = count % 32;
  for (int i = 3; i >= pieces; --i) {
    std::uint32_t v = w.piece[i - pieces] << bits;
    if (bits != 0 && i - pieces - 1 >= 0) v |= w.piece[i - pieces - 1] >> (32 - bits);
    out.piece[i] = v;
  }
  return out;
}

int Compare(const Wide& a, const Wide& b) {
  for (int i = 3; i >= 0; --i) {
    if (a.piece[i] != b.piece[i]) return a.piece[i] < b.piece[i] ? -1 : 1;
  }
  return 0;
}

// The sign of a * 2^ea - b * 2^eb, for non-zero a and b.
int CompareScaled(const Wide& a, std::int32_t ea, const Wide& b, std::int32_t eb) {
  if (ea >= eb) {
    const std::int32_t s = ea - eb;
    if (BitLength(a) + s > 128) return 1;
    return Compare(ShiftLeft(a, static_cast<int>(s)), b);
  }
  const std::int32_t s = eb - ea;
  if (BitLength(b) + s > 128) return -1;
  return Compare(a, ShiftLeft(b, static_cast<int>(s)));
}

constexpr int kExactPowerLimit = 27; // 10^27 = 5^27 * 2^27 is the last power of ten a 64-bit mantissa holds

constexpr std::uint64_t FivePower(int k) {
  std::uint64_t p = 1;
  for (int i = 0; i < k; ++i) p *= 5;
  return p;
}

constexpr long double TenPower(int k) {
  long double p = 1;
  for (int i = 0; i < k; ++i) p *= 10;
  return p;
}

// Ten to the 0th..27th, all exact.
struct TenPowers {
  long double value[kExactPowerLimit + 1];
};

constexpr TenPowers MakeTenPowers() {
  TenPowers t{};
  for (int k = 0; k <= kExactPowerLimit; ++k) t.value[k] = TenPower(k);
  return t;
}

constexpr TenPowers kTenPowers = MakeTenPowers();

// A positive normal value as mantissa * 2^exponent, the mantissa in [2^63, 2^64).
struct Binary {
  std::uint64_t mantissa;
  std::int32_t exponent;
};

Binary Decompose(long double r) {
  std::int32_t exponent = 0;
  while (r >= 0x1p96L) { r *= 0x1p-32L; exponent += 32; }
  while (r < 0x1p31L) { r *= 0x1p32L; exponent -= 32; }
  while (r >= 0x1p64L) { r *= 0.5L; exponent += 1; }
  while (r < 0x1p63L) { r *= 2.0L; exponent -= 1; }
  return {static_cast<std::uint64_t>(r), exponent};
}

// The sign of mantissa * 10^power - r, exactly, for |power| <= 27.
int CompareWithExact(std::uint64_t mantissa, std::int32_t power, long double r) {
  const Binary b = Decompose(r);
  if (power >= 0) {
    // mantissa * 5^power * 2^power against b.mantissa * 2^b.exponent
    return CompareScaled(Multiply(mantissa, FivePower(power)), power, Multiply(b.mantissa, 1), b.exponent);
  }
  // mantissa against b.mantissa * 5^-power * 2^(b.exponent - power)
  return CompareScaled(Multiply(mantissa, 1), 0, Multiply(b.mantissa, FivePower(-power)), b.exponent - power);
}

// r, the result of one correctly rounded 64-bit operation on the exact value
// mantissa * 10^power, rounded to the nearest double. Rounding twice goes
// wrong only when r lies exactly halfway between two doubles while the exact
// value does not; the exact value then decides the side.
double RoundOnce(long double r, std::uint64_t mantissa, std::int32_t power) {
  const double nearest = static_cast<double>(r);
  const long double gap = r - nearest;
  if (gap == 0) return nearest;
  const long double other = nearest + gap + gap;
  if (static_cast<long double>(static_cast<double>(other)) != other) return nearest; // not a midpoint
  const int side = CompareWithExact(mantissa, power, r);
  if (side == 0) return nearest; // a true tie, already gone to the even neighbour
  const bool other_above = other > nearest;
  return (side > 0) == other_above ? static_cast<double>(other) : nearest;
}

// mantissa * 10^power with a 64-bit mantissa: the exact powers of ten up to
// 10^27 in steps, dividing for negative powers.
long double ScaleByTen(std::uint64_t mantissa, std::int32_t power) {
  long double r = static_cast<long double>(mantissa);
  if (power >= 0) {
    for (; power > kExactPowerLimit; power -= kExactPowerLimit) r *= kTenPowers.value[kExactPowerLimit];
    return r * kTenPowers.value[power];
  }
  for (power = -power; power > kExactPowerLimit; power -= kExactPowerLimit) r /= kTenPowers.value[kExactPowerLimit];
  return r / kTenPowers.value[power];
}

constexpr double kSmallestNormal = std::numeric_limits<double>::min();
// From here on a magnitude rounds beyond the largest finite double.
constexpr long double kOverflowFrom = static_cast<long double>(std::numeric_limits<double>::max()) + 0x1p970L;
// From here on a magnitude below the smallest normal double rounds up to it.
constexpr long double kSmallestNormalFrom = static_cast<long double>(kSmallestNormal) * (1.0L - 0x1p-54L);

// A mantissa with at least 1 and at most 20 digits lies in [1, 2^64), so a
// power above 308 always overflows and one below -330 always rounds to 0;
// between them the 64-bit intermediate neither overflows nor underflows.
constexpr std::int32_t kPowerOverflows = 308;
constexpr std::int32_t kPowerVanishes = -330;

StepResult<double> DecimalMagnitude(std::uint64_t mantissa, std::int32_t power) {
  using Result = StepResult<double>;
  if (mantissa == 0) return Result::Done(0.0);
  if (power == 0) return Result::Done(static_cast<double>(mantissa)); // one rounding
  if (power > kPowerOverflows) return Result::Fail(errors::Overflow);
  if (power < kPowerVanishes) return Result::Done(0.0);
  const long double r = ScaleByTen(mantissa, power);
  if (r >= kOverflowFrom) return Result::Fail(errors::Overflow);
  if (r < kSmallestNormal) return Result::Done(r >= kSmallestNormalFrom ? kSmallestNormal : 0.0);
  if (power >= -kExactPowerLimit && power <= kExactPowerLimit) return Result::Done(RoundOnce(r, mantissa, power));
  return Result::Done(static_cast<double>(r));
}

StepResult<double> DecimalValue(const DecimalNumber& number) {
  StepResult<double> magnitude = DecimalMagnitude(number.mantissa, number.power());
  if (magnitude.ok() && number.negative && magnitude.value != 0) magnitude.value = -magnitude.value;
  return magnitude;
}

StepResult<double> ScanDecimalForm(Cursor& cursor) {
  DecimalNumber number;
  SkipIgnorable(cursor);
  number.negative = ScanSign(cursor);
  ScanMantissa(cursor, number);
  ScanExponent(cursor, number);
  SkipIgnorable(cursor);
  const TypeMark mark = ReadTypeMark(cursor);
  // The value is settled first: a magnitude beyond the double range is an
  // overflow even before a type mark that it would not fit either.
  const StepResult<double> value = DecimalValue(number);
  if (!value.ok()) return value;
  return CheckTypeMark(mark, number.whole(), value.value);
}

// ---- Radix form ------------------------------------------------------------

struct RadixNumber {
  bool negative = false;
  bool has_digits = false;
  std::uint32_t digits = 0; // the digits read as an unsigned number

  // Without a minus sign, the digits are read as a 16-bit or a 32-bit two's
  // complement number; with one, they are negated as they stand.
  double value() const {
    if (!has_digits || digits == 0) return 0; // never a negative zero
    if (negative) return -static_cast<double>(digits);
    if (digits <= 0xFFFFu) return digits >= 0x8000u ? static_cast<double>(digits) - 65536.0 : digits;
    if (digits <= 0x7FFFFFFFu) return digits;
    return static_cast<double>(digits) - 4294967296.0;
  }
  bool reads_as_negative_long() const { return !negative && digits > 0x7FFFFFFFu; }
};

// The digit's value in the radix, or -1 when the character is no digit of it.
int RadixDigit(std::uint8_t ch, int bits_per_digit) {
  if (bits_per_digit == 3) return (ch >= '0' && ch <= '7') ? ch - '0' : -1;
  if (IsDigit(ch)) return ch - '0';
  const std::uint8_t up = Upper(ch);
  return (up >= 'A' && up <= 'F') ? up - 'A' + 10 : -1;
}

// After the ampersand: the radix letter, an optional sign directly before the
// digits, the digits. A number that needs more than 32 bits is an overflow.
StepResult<RadixNumber> ScanRadixDigits(Cursor& cursor) {
  int bits_per_digit = 3;
  const std::uint8_t letter = Upper(cursor.Peek());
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

StepResult<double> ScanRadixForm(Cursor& cursor) {
  const StepResult<RadixNumber> number = ScanRadixDigits(cursor);
  if (!number.ok()) return StepResult<double>::Fail(number.status.error);
  const TypeMark mark = ReadTypeMark(cursor);
  // "&" lets 2147483648..4294967295 pass as the negative long integer it
  // stands for; "%" does not take it as the 16-bit value it would wrap to.
  if (mark == TypeMark::Integer && number.value.reads_as_negative_long()) {
    return StepResult<double>::Fail(errors::TypeMismatch);
  }
  return CheckTypeMark(mark, true, number.value.value());
}

} // namespace

StepResult<double> ScanNumber(std::span<const std::uint8_t> text) {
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
// -2147483648 and passes. The comparisons also turn away infinities and
// values that are not numbers.
StepResult<std::int32_t> RoundToLong(double value) {
  if (!(value >= -2147483648.5 && value < 2147483647.5)) return StepResult<std::int32_t>::Fail(errors::Overflow);
  std::int32_t whole = static_cast<std::int32_t>(value); // toward zero; fits by the test above
  const double fraction = value - whole;                 // exact
  const bool odd = (whole & 1) != 0;
  if (fraction > 0.5 || (fraction == 0.5 && odd)) ++whole;
  if (fraction < -0.5 || (fraction == -0.5 && odd)) --whole;
  return StepResult<std::int32_t>::Done(whole);
}

} // namespace korvalt
