// SCREEN.COM, a test helper for the report on the console:
//
//   SCREEN DUMP file          the text screen and the cursor into the file
//   SCREEN AT row column      moves the cursor (page 0)
//   SCREEN MARK row column t  stores the text at that place in attribute 1Eh,
//                             leaving the cursor where it is
//   SCREEN MODE number        sets the video mode (10h, function 00h)
//   SCREEN FONT8              the 8x8 font: 50 lines on a VGA (10h, 1112h)
//
// The dump's first line is "mode M columns C rows R cursor ROW COLUMN"; then
// each row of the screen as its characters; then each row as the attribute
// bytes in hexadecimal.
#include "tests/dos/helper_io.h"

using namespace korvalt::dos;
using namespace korvalt::dos::helpers;

namespace {

struct ScreenState {
  std::uint8_t mode = 3;
  std::uint16_t columns = 80;
  std::uint16_t rows = 25;
  std::uint16_t segment = 0xB800;
  std::uint16_t start = 0;
  std::uint8_t row = 0;
  std::uint8_t column = 0;
};

ScreenState ReadScreen() {
  ScreenState s;
  Registers mode;
  mode.ax = 0x0F00;
  korvalt_int10(&mode);
  s.mode = static_cast<std::uint8_t>(mode.Al() & 0x7Fu);
  s.columns = mode.Ah();
  const std::uint8_t lastRow = PeekByte(0x40, 0x84);
  s.rows = lastRow == 0 ? 25 : static_cast<std::uint16_t>(lastRow + 1u);
  s.segment = s.mode == 7 ? 0xB000 : 0xB800;
  s.start = PeekWord(0x40, 0x4E);
  Registers cursor;
  cursor.ax = 0x0300;
  cursor.bx = 0;
  korvalt_int10(&cursor);
  s.row = cursor.Dh();
  s.column = cursor.Dl();
  return s;
}

std::uint16_t Cell(const ScreenState& s, unsigned row, unsigned column) {
  return static_cast<std::uint16_t>(s.start + (row * s.columns + column) * 2u);
}

void Dump(std::string_view file) {
  const ScreenState s = ReadScreen();
  Output out(file);
  out.Text("mode ");
  out.Decimal(s.mode);
  out.Text(" columns ");
  out.Decimal(s.columns);
  out.Text(" rows ");
  out.Decimal(s.rows);
  out.Text(" cursor ");
  out.Decimal(s.row);
  out.Text(" ");
  out.Decimal(s.column);
  out.LineEnd();
  for (unsigned row = 0; row < s.rows; ++row) {
    for (unsigned column = 0; column < s.columns; ++column) {
      const auto character = static_cast<std::uint8_t>(PeekWord(s.segment, Cell(s, row, column)) & 0xFFu);
      out.Bytes({&character, 1});
    }
    out.LineEnd();
  }
  for (unsigned row = 0; row < s.rows; ++row) {
    for (unsigned column = 0; column < s.columns; ++column) {
      out.Hex(PeekWord(s.segment, Cell(s, row, column)) >> 8, 2);
    }
    out.LineEnd();
  }
}

} // namespace

extern "C" [[noreturn]] void korvalt_dos_entry() {
  Words words;
  const std::string_view command = words.Next();
  if (command == "DUMP") {
    Dump(words.Next());
  } else if (command == "AT") {
    const std::uint16_t row = NumberOf(words.Next());
    const std::uint16_t column = NumberOf(words.Next());
    Registers r;
    r.ax = 0x0200;
    r.bx = 0;
    r.dx = static_cast<std::uint16_t>((row << 8) | column);
    korvalt_int10(&r);
  } else if (command == "MODE") {
    Registers r;
    r.ax = static_cast<std::uint16_t>(NumberOf(words.Next()) & 0xFFu);
    korvalt_int10(&r);
  } else if (command == "FONT8") {
    Registers r;
    r.ax = 0x1112;
    r.bx = 0;
    korvalt_int10(&r);
  } else if (command == "MARK") {
    const ScreenState s = ReadScreen();
    const std::uint16_t row = NumberOf(words.Next());
    const std::uint16_t column = NumberOf(words.Next());
    const std::string_view text = words.Next();
    for (std::size_t i = 0; i < text.size(); ++i) {
      PokeWord(s.segment, Cell(s, row, column + static_cast<unsigned>(i)),
               static_cast<std::uint16_t>(0x1E00u | static_cast<std::uint8_t>(text[i])));
    }
  } else {
    Exit(1);
  }
  Exit(0);
}
