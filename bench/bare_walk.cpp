// The bare walk that the tool's walk is measured against: only the positioned
// read of the 80-byte window at each header (one pread) and the header
// arithmetic of the library's NextHeaderPosition, ended by the first short
// read. No key poll, no channel, no report: it prints the count that the tool
// would print (the passes less one) on a line of its own.
//
//   bare_walk FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "count/header_scan.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  korvalt::HeaderWindow window{};
  std::int32_t position = 1;
  std::uint32_t passes = 0;
  for (;;) {
    ++passes;
    if (position < 1) {
      std::fprintf(stderr, "position %d below 1\n", position);
      return 1;
    }
    const ssize_t got = pread(fd, window.data(), window.size(), static_cast<off_t>(position) - 1);
    if (got < 0) {
      std::perror("pread");
      return 1;
    }
    for (std::size_t i = static_cast<std::size_t>(got); i < window.size(); ++i) window[i] = 0;
    const auto next = korvalt::NextHeaderPosition(window, position);
    if (!next.ok()) {
      std::fprintf(stderr, "header scan failed at %d\n", position);
      return 1;
    }
    position = next.value;
    if (got < static_cast<ssize_t>(window.size())) break;
  }
  std::printf("%u\n", passes - 1);
  return 0;
}
