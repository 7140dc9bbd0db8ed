// The runner's two rules for host calls, each in one place: the clock that
// every time of the runner is measured on, and the one way a blocking call
// that a signal interrupted is made again. The tool's POSIX layer has rules
// of its own for the same (platform/posix/host_errors.h, the console's
// clock); the runner does not take them, since they come with the core's
// platform interface, and the runner uses nothing of the core.
#pragma once

#include <errno.h>
#include <time.h>

#include <cstdint>

namespace korvalt::unattended {

// Nanoseconds of the monotonic clock, which no change of the wall clock
// moves and which goes on while the runner is stopped.
inline std::int64_t MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Makes `call` again for as long as it fails with EINTR; gives its last
// result, errno set as it left it. Only for the runner's blocking calls
// made outside its watch's loop (which acts on the signal instead), and
// never for close, whose descriptor is gone even after EINTR.
template <class Call>
auto RetryInterrupted(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

} // namespace korvalt::unattended
