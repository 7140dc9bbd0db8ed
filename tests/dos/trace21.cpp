// TRACE21.COM, a test helper: records the DOS calls (interrupt 21h) that a
// run makes, so that a case can hold the tool to the registers and the order
// of its start-up and end steps (see trace_calls.S for the resident part).
//
//   TRACE21 ON          empties the log and starts recording; the first ON
//                       stays resident, later ones re-arm that copy
//   TRACE21 DUMP file   stops recording and writes one line per call,
//                       "AX BX CX DX DS ES" in hexadecimal, then a last line
//                       "vector24 SSSS:OOOO", the critical-error vector now
#include "tests/dos/helper_io.h"

using namespace korvalt::dos;
using namespace korvalt::dos::helpers;

extern "C" {
void korvalt_trace_handler();
extern std::uint16_t korvalt_trace_block[1];
extern std::uint16_t korvalt_trace_armed;
extern std::uint16_t korvalt_trace_next;
extern std::uint16_t korvalt_trace_previous[2];
extern std::uint16_t korvalt_trace_log[1];
}

namespace {

constexpr std::uint16_t kMark = 0x5254;
constexpr std::uint8_t kFinderVector = 0x61; // a vector left to user programs

// The segment of the resident copy, or 0 when none is in place.
std::uint16_t ResidentSegment() {
  const Vector finder = GetVector(kFinderVector);
  if (finder.segment == 0 || finder.offset != Near(korvalt_trace_block)) return 0;
  return PeekWord(finder.segment, finder.offset) == kMark ? finder.segment : 0;
}

void Arm(std::uint16_t segment) {
  PokeWord(segment, Near(&korvalt_trace_next), Near(korvalt_trace_log));
  PokeWord(segment, Near(&korvalt_trace_armed), 1);
}

[[noreturn]] void Install() {
  const Vector previous = GetVector(0x21);
  korvalt_trace_previous[0] = previous.offset;
  korvalt_trace_previous[1] = previous.segment;
  SetVector(kFinderVector, Near(korvalt_trace_block));
  SetVector(0x21, Near(reinterpret_cast<const void*>(&korvalt_trace_handler)));
  korvalt_trace_next = Near(korvalt_trace_log);
  korvalt_trace_armed = 1;
  StayResident(ImageParagraphs());
}

void Dump(std::uint16_t segment, std::string_view file) {
  PokeWord(segment, Near(&korvalt_trace_armed), 0);
  const std::uint16_t end = PeekWord(segment, Near(&korvalt_trace_next));
  Output out(file);
  for (std::uint16_t entry = Near(korvalt_trace_log); entry < end; entry = static_cast<std::uint16_t>(entry + 12u)) {
    for (std::uint16_t word = 0; word < 6; ++word) {
      if (word != 0) out.Text(" ");
      out.Hex(PeekWord(segment, static_cast<std::uint16_t>(entry + 2u * word)), 4);
    }
    out.LineEnd();
  }
  const Vector critical = GetVector(0x24);
  out.Text("vector24 ");
  out.Hex(critical.segment, 4);
  out.Text(":");
  out.Hex(critical.offset, 4);
  out.LineEnd();
}

} // namespace

extern "C" [[noreturn]] void korvalt_dos_entry() {
  Words words;
  const std::string_view command = words.Next();
  const std::uint16_t resident = ResidentSegment();
  if (command == "ON") {
    if (resident == 0) Install();
    Arm(resident);
  } else if (command == "DUMP" && resident != 0) {
    Dump(resident, words.Next());
  } else {
    Exit(1);
  }
  Exit(0);
}
