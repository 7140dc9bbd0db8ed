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

} // namespace

std::uint16_t FindLineFeed(const HeaderWindow& window) {
  for (std::uint16_t i = 0; i < kHeaderWindowSize; ++i) {
    if (window[i] == kLineFeed) return static_cast<std::uint16_t>(i + 1);
  }
  return 0;
}

StepResult<std::int32_t> NextHeaderPosition(const HeaderWindow& window, std::int32_t position) {
  const PlainLength plain = ReadPlainLength(LengthText(window));
  if (!plain.decided) return NextHeaderPositionByFullScan(window, position);
  // The road passed every byte of the length text up to its line feed, none
  // of them a line feed: the window's first one is among the nine before the
  // text or else the one the road found.
  std::uint16_t line_feed = static_cast<std::uint16_t>(kLengthTextStart + plain.lineFeed);
  for (std::uint16_t i = 0; i < kLengthTextStart; ++i) {
    if (window[i] == kLineFeed) {
      line_feed = static_cast<std::uint16_t>(i + 1);
      break;
    }
  }
  return StepResult<std::int32_t>::Done(WrappingSum(line_feed, position, plain.length));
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
