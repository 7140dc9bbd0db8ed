// The next header position: the header line's length F (the position of the
// first line feed in the window), plus the window's position P, plus the
// article length L that the window holds from its tenth character on. The
// length is scanned and converted before the line feed is searched; a failure
// of either ends the step with nothing else done. A plain length, the header
// of nearly every article, is read on a short road that gives the same result
// and needs no search beyond the header's first nine bytes.
#include <cstdint>
#include <span>

#include "count/header_scan.h"
#include "count/number_scan.h"
#include "runtime/bytes.h"

namespace korvalt {
namespace {

// The length field begins at the tenth character of the window: the header's
// first nine characters, "#! rnews" and a blank in a news batch, are never
// looked at.
constexpr std::size_t kLengthTextStart = 9;

std::span<const std::uint8_t> LengthText(const HeaderWindow& window) {
  return std::span<const std::uint8_t>(window).subspan(kLengthTextStart);
}

// F + P + L in 32-bit two's complement arithmetic, wrapping without a test.
std::int32_t WrappingSum(std::uint16_t line_feed, std::int32_t position, std::int32_t length) {
  const std::uint32_t sum = std::uint32_t{line_feed} + static_cast<std::uint32_t>(position) +
                            static_cast<std::uint32_t>(length);
  return static_cast<std::int32_t>(sum);
}

// ---- The short road of a plain length ----------------------------------------

// Nine digits stay below 10^9: exact as a double and within the long
// integer's range, so the value is the digits' with no rounding to do.
constexpr std::size_t kPlainDigitsLimit = 9;

// What the road reads after the blanks: the digits, a carriage return, the
// line feed and the byte after it.
constexpr std::ptrdiff_t kPlainFieldRoom = kPlainDigitsLimit + 3;

// Whether a byte can go on with a decimal number whose digits came before it
// (the ignorable bytes passed over): a digit, the point, an exponent letter,
// an ignorable byte, or a type mark.
constexpr bool ContinuesOrMarksNumber(std::uint8_t ch) {
  return IsDecimalDigit(ch) || ch == kDecimalPoint || IsExponentLetter(ch) || IsIgnorable(ch) || IsTypeMark(ch);
}

// From A on only the exponent letters go on with a number, so the common
// first byte of an article, a letter, is judged by one test.
consteval bool OnlyExponentLettersFromA() {
  for (unsigned ch = 'A'; ch < 256; ++ch) {
    const auto byte = static_cast<std::uint8_t>(ch);
    if (ContinuesOrMarksNumber(byte) != IsExponentLetter(byte)) return false;
  }
  return true;
}
static_assert(OnlyExponentLettersFromA());

// Whether the byte after a plain number's line end proves that the number
// ended there without a type mark: the full scan would pass over the line
// end and look at that byte.
constexpr bool EndsPlainNumber(std::uint8_t ch) {
  if (ch >= 'A') return !IsExponentLetter(ch);
  return !ContinuesOrMarksNumber(ch);
}

// Whether one of the window's first nine bytes is a line feed. Written out
// byte by byte: it runs at every header, and a loop costs the walk on MS-DOS
// more than the nine tests.
bool LineFeedBeforeLengthText(const HeaderWindow& window) {
  static_assert(kLengthTextStart == 9);
  return window[0] == kLineFeed || window[1] == kLineFeed || window[2] == kLineFeed || window[3] == kLineFeed ||
         window[4] == kLineFeed || window[5] == kLineFeed || window[6] == kLineFeed || window[7] == kLineFeed ||
         window[8] == kLineFeed;
}

} // namespace

// The road reads no further than a plain field needs: a field that might not
// fit in the window behind its blanks, a rare window of nearly all blanks, is
// left to the full scan too.
PlainLength ReadPlainLength(const HeaderWindow& window) {
  const std::uint8_t* const end = window.data() + window.size();
  const std::uint8_t* at = window.data() + kLengthTextStart;
  while (*at == kBlank) {
    if (++at == end) return {};
  }
  if (end - at < kPlainFieldRoom) return {};
  std::uint32_t value = *at - std::uint32_t{'0'};
  if (value > 9) return {};
  // The digits after the first, up to the ninth; written out by the compiler,
  // since a counted loop costs each digit twice its own work. A tenth digit
  // is no line end, so the test of the line end below refuses it.
  std::size_t count = 1;
#pragma GCC unroll 8
  for (; count < kPlainDigitsLimit; ++count) {
    const std::uint32_t digit = at[count] - std::uint32_t{'0'};
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  at += count;
  if (*at == kCarriageReturn) ++at;
  if (at[0] != kLineFeed || !EndsPlainNumber(at[1])) return {};
  // Every byte of the length text up to this line feed was passed, none of
  // them a line feed: the window's first one is among the nine before the
  // text or else this one.
  const auto line_feed = LineFeedBeforeLengthText(window) ? FindLineFeed(window)
                                                          : static_cast<std::uint16_t>(at - window.data() + 1);
  return {true, static_cast<std::int32_t>(value), line_feed};
}

std::uint16_t FindLineFeed(const HeaderWindow& window) {
  for (std::uint16_t i = 0; i < kHeaderWindowSize; ++i) {
    if (window[i] == kLineFeed) return static_cast<std::uint16_t>(i + 1);
  }
  return 0;
}

StepResult<std::int32_t> NextHeaderPosition(const HeaderWindow& window, std::int32_t position) {
  const PlainLength plain = ReadPlainLength(window);
  if (!plain.decided) return NextHeaderPositionByFullScan(window, position);
  return StepResult<std::int32_t>::Done(WrappingSum(plain.lineFeed, position, plain.length));
}

StepResult<std::int32_t> NextHeaderPositionByFullScan(const HeaderWindow& window, std::int32_t position) {
  const StepResult<DoubleValue> scanned = ScanNumber(LengthText(window));
  if (!scanned.ok()) return StepResult<std::int32_t>::Fail(scanned.status.error);
  const StepResult<std::int32_t> length = RoundToLong(scanned.value);
  if (!length.ok()) return length;
  const std::uint16_t line_feed = FindLineFeed(window);
  return StepResult<std::int32_t>::Done(WrappingSum(line_feed, position, length.value));
}

} // namespace korvalt
