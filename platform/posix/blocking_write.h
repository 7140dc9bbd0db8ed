// The POSIX layer's one policy for writes to an output that would block: the
// report, the error report and the pause text all go through here, whether
// the console or the files layer writes them.
//
// An output is written as a blocking write would write it. Standard output
// may have been left non-blocking by another program (the flags of an open
// file are shared with whoever else holds it), and then a full pipe or a busy
// terminal answers EAGAIN instead of waiting; the write then waits until the
// output can take bytes and goes on, exactly as it would have on a blocking
// descriptor. No byte is dropped because the output was slow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvalt {

struct WriteOutcome {
  std::size_t written = 0; // the bytes the output took
  int error = 0;           // the host's error code of the write that failed; 0 when none failed
};

// Writes all the bytes, made again when interrupted and waited for when the
// output would block. Stops early at a write that fails (its error code given)
// or that writes nothing (no error: the count says so).
WriteOutcome WriteAsBlocking(int fd, std::span<const std::uint8_t> bytes);

} // namespace korvalt
