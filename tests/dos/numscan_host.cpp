// The number-scan agreement check on the host (see scan_cases.h), built from
// the same core sources: numscan_host cases-file results-file.
#include <cstdio>
#include <vector>

#include "tests/dos/scan_cases.h"

namespace {

class FileSink final : public korvalt::scan_check::LineSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  void Write(std::span<const std::uint8_t> bytes) override { std::fwrite(bytes.data(), 1, bytes.size(), file_); }
 private:
  // Borrowed: main opens and closes the stream, which must outlive the sink.
  std::FILE* file_;
};

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::FILE* in = std::fopen(argv[1], "rb");
  std::FILE* out = std::fopen(argv[2], "wb");
  if (in == nullptr || out == nullptr) return 2;
  FileSink sink(out);
  // The int keeps a length byte of 255 distinct from EOF; a length of 0 is a valid record with
  // empty text.
  for (int length; (length = std::fgetc(in)) != EOF;) {
    std::vector<std::uint8_t> text(static_cast<std::size_t>(length));
    std::uint8_t position[4];
    if (std::fread(text.data(), 1, text.size(), in) != text.size() || std::fread(position, 1, 4, in) != 4) return 3;
    // Widening before the shifts keeps the top byte out of a signed int's sign bit: FE FF FF FF
    // gives FFFFFFFEh, position -2.
    const std::uint32_t bits = position[0] | (std::uint32_t{position[1]} << 8) | (std::uint32_t{position[2]} << 16) |
                               (std::uint32_t{position[3]} << 24);
    korvalt::scan_check::CheckCase(text, static_cast<std::int32_t>(bits), sink);
  }
  std::fclose(in);
  // Closing flushes buffered lines, so a failure there becomes exit code 4.
  return std::fclose(out) == 0 ? 0 : 4;
}
