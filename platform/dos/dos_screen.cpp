// The report on the text screen; see dos_screen.h.
#include "platform/dos/dos_screen.h"

#include "platform/dos/dos_registers.h"

namespace korvalt::dos {
namespace {

constexpr std::uint16_t kBiosData = 0x0040;
constexpr std::uint16_t kEquipmentWord = 0x0010; // bits 4 and 5: 11 for a monochrome adapter
constexpr std::uint16_t kPageStartOffset = 0x004E;
constexpr std::uint16_t kLastRowOffset = 0x0084; // rows less one; 0 on adapters that do not keep it
constexpr std::uint16_t kBlankCell = 0x0720;      // a blank in attribute 7
constexpr std::uint16_t kAttribute = 0x0700;
constexpr std::uint8_t kMonochromeTextMode = 7;

bool IsTextMode(std::uint8_t mode) { return mode <= 3 || mode == kMonochromeTextMode; }

bool IsKnownRowCount(std::uint16_t rows) { return rows == 25 || rows == 43 || rows == 50; }

} // namespace

void Screen::ReadState() {
  Registers r;
  r.SetAh(0x0F); // current video mode: AL mode, AH columns, BH page
  korvalt_int10(&r);
  mode_ = static_cast<std::uint8_t>(r.Al() & 0x7Fu);
  columns_ = r.Ah();
  page_ = r.Bh();
  const std::uint8_t lastRow = PeekByte(kBiosData, kLastRowOffset);
  rows_ = lastRow == 0 ? 25 : static_cast<std::uint16_t>(lastRow + 1u);
  segment_ = mode_ == kMonochromeTextMode ? 0xB000 : 0xB800;
  pageStart_ = PeekWord(kBiosData, kPageStartOffset);
  textMode_ = IsTextMode(mode_) && (columns_ == 40 || columns_ == 80) && IsKnownRowCount(rows_);

  Registers cursor;
  cursor.SetAh(0x03); // cursor position of the page: DH row, DL column
  cursor.bx = static_cast<std::uint16_t>(unsigned{page_} << 8);
  korvalt_int10(&cursor);
  row_ = cursor.Dh();
  column_ = cursor.Dl();
}

void Screen::SwitchToTextMode() {
  const bool monochrome = (PeekWord(kBiosData, kEquipmentWord) & 0x0030u) == 0x0030u;
  Registers r;
  r.ax = monochrome ? kMonochromeTextMode : 3; // AH 0: set the mode
  korvalt_int10(&r);
  ReadState();
  rows_ = 25;
  textMode_ = true;
}

std::uint16_t Screen::CellOffset(std::uint16_t row, std::uint16_t column) const {
  return static_cast<std::uint16_t>(pageStart_ + (unsigned{row} * columns_ + column) * 2u);
}

// Lines 1 to rows-2 move up one line; line rows-2 becomes blank. The bottom
// line is left as it is.
void Screen::ScrollTextArea() {
  const std::uint16_t lastTextRow = static_cast<std::uint16_t>(rows_ - 2u);
  for (std::uint16_t row = 0; row < lastTextRow; ++row) {
    for (std::uint16_t column = 0; column < columns_; ++column) {
      PokeWord(segment_, CellOffset(row, column), PeekWord(segment_, CellOffset(static_cast<std::uint16_t>(row + 1u), column)));
    }
  }
  for (std::uint16_t column = 0; column < columns_; ++column) PokeWord(segment_, CellOffset(lastTextRow, column), kBlankCell);
}

void Screen::NewLine() {
  if (row_ + 2u >= rows_) {
    ScrollTextArea();
    row_ = static_cast<std::uint16_t>(rows_ - 2u);
  } else {
    ++row_;
  }
}

void Screen::PlaceCursor() {
  Registers r;
  r.SetAh(0x02);
  r.bx = static_cast<std::uint16_t>(unsigned{page_} << 8);
  r.dx = static_cast<std::uint16_t>((row_ << 8) | column_);
  korvalt_int10(&r);
}

void Screen::Out(std::uint8_t character) {
  if (!textMode_) SwitchToTextMode();
  if (!started_) {
    started_ = true;
    // A cursor on the bottom line: the text area moves up to make room above it.
    if (row_ + 1u >= rows_) {
      ScrollTextArea();
      row_ = static_cast<std::uint16_t>(rows_ - 2u);
    }
  }
  if (character == '\r') {
    column_ = 0;
  } else if (character == '\n') {
    NewLine();
  } else {
    PokeWord(segment_, CellOffset(row_, column_), static_cast<std::uint16_t>(kAttribute | character));
    if (++column_ >= columns_) {
      column_ = 0;
      NewLine();
    }
  }
  PlaceCursor();
}

} // namespace korvalt::dos
