// Writes to an output as a blocking write would; see blocking_write.h.
#include "platform/posix/blocking_write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/host_errors.h"

namespace korvalt {

namespace {

// Waits until the output can take bytes; false when the host cannot wait.
bool AwaitWritable(int fd) {
  pollfd watch{fd, POLLOUT, 0};
  return RetryInterrupted([&] { return poll(&watch, 1, -1); }) > 0;
}

} // namespace

WriteOutcome WriteAsBlocking(int fd, std::span<const std::uint8_t> bytes) {
  WriteOutcome outcome;
  while (outcome.written < bytes.size()) {
    const std::span<const std::uint8_t> rest = bytes.subspan(outcome.written);
    const ssize_t n = RetryInterrupted([&] { return write(fd, rest.data(), rest.size()); });
    if (n > 0) {
      outcome.written += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    const int error = errno;
    if ((error == EAGAIN || error == EWOULDBLOCK) && AwaitWritable(fd)) continue;
    outcome.error = error;
    break;
  }
  return outcome;
}

} // namespace korvalt
