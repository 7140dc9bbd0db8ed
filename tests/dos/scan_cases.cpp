// The result lines of the number-scan agreement check; see scan_cases.h.
#include "tests/dos/scan_cases.h"

#include <array>
#include <type_traits>

#include "count/header_scan.h"
#include "count/number_scan.h"

namespace korvalt::scan_check {
namespace {

// Formats into a small fixed buffer: no host library on MS-DOS.
class Line {
 public:
  void Text(const char* text) {
    while (*text != '\0') Byte(static_cast<std::uint8_t>(*text++));
  }
  void Hex(std::uint64_t value, unsigned digits) {
    // Takes four bits at a time, highest first: 2Ah with two digits shifts by 4 for '2', then by 0
    // for 'A'.
    for (unsigned i = digits; i > 0; --i) Byte(static_cast<std::uint8_t>("0123456789ABCDEF"[(value >> (4 * (i - 1))) & 0xFu]));
  }
  void Decimal(std::int32_t value) {
    std::array<std::uint8_t, 11> digits{};
    std::size_t count = 0;
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
      Byte('-');
      // Negating as unsigned lets -2147483648 become 2147483648, which a signed negation could not
      // hold.
      magnitude = 0u - magnitude;
    }
    // Digits come out lowest first and are sent backwards; the body runs once even for 0, which
    // prints "0".
    do {
      digits[count++] = static_cast<std::uint8_t>('0' + magnitude % 10u);
      magnitude /= 10u;
    } while (magnitude != 0);
    while (count > 0) Byte(digits[--count]);
  }
  // Sends the whole line in one Write but does not reset the length, so a Line serves for one line
  // only.
  void Send(LineSink& sink) {
    Text("\r\n");
    sink.Write({bytes_.data(), length_});
  }
 private:
  void Byte(std::uint8_t byte) {
    // Once the buffer is full, further bytes are dropped.
    if (length_ < bytes_.size()) bytes_[length_++] = byte;
  }
  std::array<std::uint8_t, 400> bytes_{};
  std::size_t length_ = 0;
};

// The 64 bits of the scan's value, whether the scan hands back a double or
// the bits themselves.
template <class Value>
std::uint64_t BitsOf(const Value& value) {
  if constexpr (requires { value.bits; }) {
    return value.bits;
  } else {
    std::uint64_t bits = 0;
    // Copies the representation without converting the number: a double of 1.0 gives
    // 3FF0000000000000h.
    __builtin_memcpy(&bits, &value, sizeof bits);
    return bits;
  }
}

template <class T>
void Outcome(Line& line, const StepResult<T>& result) {
  // The value is read only after this check; an error prints its code instead.
  if (!result.ok()) {
    line.Text("error ");
    line.Decimal(result.status.error.code);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    line.Decimal(result.value);
  } else {
    line.Hex(BitsOf(result.value), 16);
  }
}

} // namespace

void CheckCase(std::span<const std::uint8_t> text, std::int32_t position, LineSink& sink) {
  Line line;
  for (const std::uint8_t byte : text) line.Hex(byte, 2);
  line.Text(" @");
  line.Decimal(position);
  line.Text(" scan ");
  const auto scanned = ScanNumber(text);
  Outcome(line, scanned);
  line.Text(" long ");
  // RoundToLong needs a scanned value; the dash keeps the field in place when there is none.
  if (scanned.ok()) {
    Outcome(line, RoundToLong(scanned.value));
  } else {
    line.Text("-");
  }
  HeaderWindow window{};
  for (std::size_t i = 0; i < text.size() && i < window.size(); ++i) window[i] = text[i];
  line.Text(" next ");
  // Runs even after a failed scan, so one line can show both errors.
  Outcome(line, NextHeaderPosition(window, position));
  line.Send(sink);
}

} // namespace korvalt::scan_check
