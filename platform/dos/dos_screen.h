// The report on the console: characters stored straight into the text screen
// with attribute 7 (light grey on black), the BIOS cursor kept in step. The
// text area is the whole screen but its bottom line, which is never written or
// scrolled; a line end on the text area's last line scrolls it up one line.
// In a mode other than a text mode of 40 or 80 columns and 25, 43 or 50 lines,
// the first character switches the screen to a 25-line text mode (which
// clears it).
#pragma once

#include <cstdint>

namespace korvalt::dos {

class Screen {
 public:
  // Reads the mode, the columns, the rows, the page and the cursor; writes nothing.
  void ReadState();
  // One character of the report: CR to column 0, LF to the next line, any
  // other byte stored at the cursor.
  void Out(std::uint8_t character);

 private:
  void SwitchToTextMode();
  void ScrollTextArea();
  void NewLine();
  void PlaceCursor();
  std::uint16_t CellOffset(std::uint16_t row, std::uint16_t column) const;

  bool textMode_ = true;        // the mode is one the report writes into unchanged
  bool started_ = false;        // the first character has been written
  std::uint8_t mode_ = 3;
  std::uint8_t page_ = 0;
  std::uint16_t segment_ = 0xB800; // the text memory: B800h, B000h in mode 7
  std::uint16_t pageStart_ = 0;    // the offset of the page shown
  std::uint16_t columns_ = 80;
  std::uint16_t rows_ = 25;
  std::uint16_t row_ = 0;          // the cursor
  std::uint16_t column_ = 0;
};

} // namespace korvalt::dos
