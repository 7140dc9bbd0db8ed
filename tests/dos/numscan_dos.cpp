// NUMSCAN.COM: the number-scan agreement check under MS-DOS (see
// scan_cases.h). NUMSCAN cases-file results-file.
#include "tests/dos/helper_io.h"
#include "tests/dos/scan_cases.h"

using namespace korvalt::dos::helpers;

namespace {

// Passes the check's output on to the results file. It only borrows the Output, which must outlive
// it.
class FileSink final : public korvalt::scan_check::LineSink {
 public:
  explicit FileSink(Output& out) : out_(out) {}
  void Write(std::span<const std::uint8_t> bytes) override { out_.Bytes(bytes); }
 private:
  Output& out_;
};

bool ReadExactly(std::uint16_t handle, std::span<std::uint8_t> buffer) {
  return buffer.empty() || ReadSome(handle, buffer) == buffer.size();
}

} // namespace

// Each case is a length byte, that many text bytes and a four-byte position, lowest byte first. No
// further length byte ends the run normally; a case cut short exits with 3.
extern "C" [[noreturn]] void korvalt_dos_entry() {
  Words words;
  const std::uint16_t in = OpenForReading(words.Next());
  if (in == 0) Exit(2);
  Output out(words.Next());
  FileSink sink(out);
  // The largest length one byte can hold, so each text fits.
  std::uint8_t text[255];
  for (;;) {
    std::uint8_t length = 0;
    if (!ReadExactly(in, {&length, 1})) break;
    std::uint8_t position[4];
    if (!ReadExactly(in, {text, length}) || !ReadExactly(in, position)) Exit(3);
    const std::uint32_t bits = position[0] | (std::uint32_t{position[1]} << 8) | (std::uint32_t{position[2]} << 16) |
                               (std::uint32_t{position[3]} << 24);
    korvalt::scan_check::CheckCase({text, length}, static_cast<std::int32_t>(bits), sink);
  }
  Close(in);
  // Exit never unwinds the stack, so the Output's destructor does not run; DOS closes the results
  // file when the process ends.
  Exit(0);
}
