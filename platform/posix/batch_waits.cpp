// The waits of a pipe, FIFO or device named as the batch; see batch_waits.h.
#include "platform/posix/batch_waits.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/failing_poll.h"
#include "platform/posix/host_errors.h"
#include "platform/posix/posix_console.h"

namespace korvalt {

namespace {

// Waits until the descriptor is ready for the events asked for. A descriptor
// left non-blocking by another program (the flags of an open file are shared)
// answers EAGAIN instead of waiting; the wait makes it behave as the blocking
// one that the run expects.
void AwaitReady(int fd, short events) {
  pollfd watch{fd, events, 0};
  RetryInterrupted([&] { return poll(&watch, 1, -1); });
}

} // namespace

ssize_t ReadRetrying(int fd, void* buffer, std::size_t count) {
  for (;;) {
    const ssize_t n = RetryInterrupted([&] { return read(fd, buffer, count); });
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    AwaitReady(fd, POLLIN);
  }
}

BatchWait AwaitBatchOrKey(int fd, int keyTerminal) {
  pollfd watch[2] = {{fd, POLLIN, 0}, {keyTerminal, POLLIN, 0}};
  FailingPolls failing;
  for (;;) {
    const int ready = RetryInterrupted([&] { return poll(watch, 2, -1); });
    if (ready < 0) {
      if (failing.GiveUp(ReadMonotonicClock())) return BatchWait::Ready;
      RestAfterFailedPoll();
      continue;
    }
    failing.Answered();
    if (watch[0].revents != 0) return BatchWait::Ready;
    if (watch[1].revents != 0) return BatchWait::Key;
  }
}

void MakeBlocking(int fd) {
  const int flags = RetryInterrupted([&] { return fcntl(fd, F_GETFL); });
  if (flags >= 0) RetryInterrupted([&] { return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); });
}

} // namespace korvalt
