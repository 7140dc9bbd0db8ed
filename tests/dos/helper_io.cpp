// The shared services of the test helpers; see helper_io.h.
#include "tests/dos/helper_io.h"

namespace korvalt::dos::helpers {

Words::Words() {
  // The tail starts right after its length byte at 80h of the program segment prefix. The scan
  // stops at the carriage return instead of using that byte, and 127 characters reach exactly to
  // the prefix's end at FFh.
  const char* tail = korvalt_psp + 0x81;
  std::size_t length = 0;
  while (length < 127 && tail[length] != '\r' && tail[length] != '\0') ++length;
  rest_ = {tail, length};
}

// Only blanks separate words, so a tab stays inside one. From " SAVE a.txt" the first call gives
// "SAVE" and leaves " a.txt"; once the tail is used up, each call gives an empty word. The words
// are views into the tail, not copies.
std::string_view Words::Next() {
  std::size_t start = 0;
  while (start < rest_.size() && rest_[start] == ' ') ++start;
  std::size_t end = start;
  while (end < rest_.size() && rest_[end] != ' ') ++end;
  // No substr: it may throw, and there is nothing to catch it here.
  const std::string_view word{rest_.data() + start, end - start};
  rest_ = {rest_.data() + end, rest_.size() - end};
  return word;
}

std::uint16_t NumberOf(std::string_view word) {
  unsigned base = 10;
  // A bare "0x" is too short for this branch and ends as 0, because x is no digit.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  }
  unsigned value = 0;
  for (const char c : word) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else return 0;
    // Refuses the letters A to F in a number without 0x, so "1F" gives 0 but "0x1F" gives 31.
    if (digit >= base) return 0;
    value = value * base + digit;
  }
  return static_cast<std::uint16_t>(value);
}

Output::Output(std::string_view name) {
  if (name.empty()) return;
  const Name zeroEnded(name);
  Registers r;
  r.ax = 0x3C00;
  r.cx = 0;
  r.dx = Near(zeroEnded.text);
  korvalt_int21(&r);
  // On failure the handle stays 1, so the output goes to standard output.
  if (!r.Carry()) handle_ = r.ax;
}

Output::~Output() {
  if (handle_ != 1) Close(handle_);
}

void Output::Bytes(std::span<const std::uint8_t> bytes) {
  Registers r;
  r.ax = 0x4000;
  r.bx = handle_;
  r.cx = static_cast<std::uint16_t>(bytes.size());
  r.dx = Near(bytes.data());
  korvalt_int21(&r);
}

void Output::Text(std::string_view text) {
  Bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void Output::Hex(std::uint32_t value, unsigned digits) {
  char text[8];
  for (unsigned i = 0; i < digits && i < 8; ++i) {
    // The highest digit comes first: with four digits, 1A2Bh is shifted by 12, 8, 4 and 0 bits.
    const unsigned digit = (value >> (4 * (digits - 1 - i))) & 0xFu;
    text[i] = "0123456789ABCDEF"[digit];
  }
  Text({text, digits < 8 ? digits : 8});
}

void Output::Decimal(std::int32_t value) {
  char text[12];
  std::size_t at = sizeof text;
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  // Negating the unsigned copy also works for -2147483648, whose magnitude does not fit a signed
  // 32-bit value.
  if (value < 0) magnitude = 0u - magnitude;
  // The digits are filled in from the end backwards; the body runs at least once, so 0 prints as
  // "0".
  do {
    text[--at] = static_cast<char>('0' + magnitude % 10u);
    magnitude /= 10u;
  } while (magnitude != 0);
  if (value < 0) text[--at] = '-';
  Text({text + at, sizeof text - at});
}

std::uint16_t OpenForReading(std::string_view name) {
  const Name zeroEnded(name);
  Registers r;
  r.ax = 0x3D00;
  r.dx = Near(zeroEnded.text);
  korvalt_int21(&r);
  return r.Carry() ? 0 : r.ax;
}

std::uint16_t ReadSome(std::uint16_t handle, std::span<std::uint8_t> buffer) {
  Registers r;
  r.ax = 0x3F00;
  r.bx = handle;
  r.cx = static_cast<std::uint16_t>(buffer.size());
  r.dx = Near(buffer.data());
  korvalt_int21(&r);
  return r.Carry() ? 0 : r.ax;
}

void Close(std::uint16_t handle) {
  Registers r;
  r.ax = 0x3E00;
  r.bx = handle;
  korvalt_int21(&r);
}

void Exit(std::uint8_t code) {
  Registers r;
  r.ax = static_cast<std::uint16_t>(0x4C00u | code);
  korvalt_int21(&r);
  for (;;) asm volatile("hlt");
}

Vector GetVector(std::uint8_t number) {
  Registers r;
  r.ax = static_cast<std::uint16_t>(0x3500u | number);
  korvalt_int21(&r);
  return {r.es, r.bx};
}

void SetVector(std::uint8_t number, std::uint16_t offset) {
  Registers r;
  r.ax = static_cast<std::uint16_t>(0x2500u | number);
  r.dx = offset;
  korvalt_int21(&r);
}

std::uint16_t ImageParagraphs() {
  const auto top = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__korvalt_stack_top));
  // Rounds up to whole paragraphs: a top of 1234h gives 124h, not 123h.
  return static_cast<std::uint16_t>((top + 15u) >> 4);
}

bool ShrinkToImage() {
  Registers r;
  r.ax = 0x4A00;
  r.es = korvalt_segment;
  r.bx = ImageParagraphs();
  korvalt_int21(&r);
  return !r.Carry();
}

std::uint16_t HoldAllBut(std::uint16_t keep) {
  Registers largest;
  largest.ax = 0x4800;
  // No free block is this large, so the call is refused and DOS puts the size of the largest free
  // block into BX.
  largest.bx = 0xFFFF;
  korvalt_int21(&largest);
  // One paragraph more for the block's own header.
  if (largest.bx <= keep + 1u) return 0;
  Registers take;
  take.ax = 0x4800;
  // With 9000h paragraphs free and 600h to keep, 89FFh are taken; the new header uses one more and
  // 600h remain.
  take.bx = static_cast<std::uint16_t>(largest.bx - keep - 1u);
  korvalt_int21(&take);
  return take.Carry() ? 0 : take.ax;
}

bool BreakChecking() {
  Registers r;
  r.ax = 0x3300;
  korvalt_int21(&r);
  return r.Dl() != 0;
}

void ForceDuplicate(std::uint16_t from, std::uint16_t to) {
  Registers r;
  r.ax = 0x4600;
  r.bx = from;
  r.cx = to;
  korvalt_int21(&r);
}

void StayResident(std::uint16_t paragraphs) {
  Registers keep;
  keep.ax = 0x3100;
  keep.dx = paragraphs;
  korvalt_int21(&keep);
  // Reached only if DOS returns from the call above; it keeps the promise not to return.
  Exit(1);
}

} // namespace korvalt::dos::helpers
