// The number-scan agreement check: one program, built for MS-DOS and for the
// host, that runs the core's ScanNumber, RoundToLong and NextHeaderPosition
// over a file of cases and writes one line of results per case. The two
// builds must write the same lines.
//
// The case file is a run of records: one byte n, n bytes of text, then the
// position as four bytes, least significant first. Each result line holds the
// text in hexadecimal, the scan's outcome (the double's 64 bits in hexadecimal,
// or the run error's number), the conversion's outcome, and the next position
// for the text as an 80-byte window (zero-filled or cut) read at the position.
#pragma once

#include <cstdint>
#include <span>

namespace korvalt::scan_check {

// Where the result lines go.
class LineSink {
 public:
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
 protected:
  ~LineSink() = default;
};

// The result line of one case.
void CheckCase(std::span<const std::uint8_t> text, std::int32_t position, LineSink& sink);

} // namespace korvalt::scan_check
