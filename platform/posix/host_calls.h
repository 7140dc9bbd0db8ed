// Two rules for host calls, each in one place, shared by the tool's POSIX
// layer and korvalt-unattended: the monotonic clock that every time is
// measured on, and the one way a call that a signal interrupted is made
// again. Like raise_with_default.h it includes nothing of the core, so the
// runner, which uses nothing of the core, takes it too.
#pragma once

#include <time.h>

#include <cerrno>
#include <concepts>
#include <cstdint>
#include <type_traits>

namespace korvalt {

// Nanoseconds of the host's monotonic clock, which no change of the wall
// clock moves and which goes on while the process is stopped; read without
// a system call.
inline std::int64_t ReadMonotonicClock() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

namespace host_calls_detail {

// How a host call's result says that it failed: -1 (any negative value) for
// the calls that give a number, a null pointer for those that give a pointer.
template <class T>
constexpr bool Failed(T result) {
  if constexpr (std::is_pointer_v<T>) {
    return result == nullptr;
  } else {
    static_assert(std::is_signed_v<T>, "a host call that gives a number fails with -1");
    return result < 0;
  }
}

} // namespace host_calls_detail

// Makes the host call, and makes it again for as long as it fails with EINTR:
// a signal that arrives while the call waits (SIGCONT after a stop, SIGWINCH,
// a handler of the run) interrupts it before it has done anything, so the call
// made again is the same request. Every interruptible call of the tool's layer
// goes through here: open, read, pread, write, poll, stat, fstat, fstatat,
// opendir, readdir, getcwd, tcgetattr, tcsetattr...; the runner's blocking
// calls made outside its watch's loop (which acts on the signal instead) too.
//
// errno is cleared before each attempt, so that a call that gives a null
// pointer without setting errno (readdir at the end of a listing) is told
// apart from one that failed: after the call, errno is 0 exactly when it
// failed without a reason or did not fail.
//
// Never for close: on Linux the descriptor is released even when close reports
// EINTR, so a close made again could close a descriptor that another open has
// just been given. Use CloseOnce (host_errors.h).
template <class Call>
  requires std::invocable<Call&>
auto RetryInterrupted(Call&& call) -> std::invoke_result_t<Call&> {
  for (;;) {
    errno = 0;
    auto result = call();
    if (!host_calls_detail::Failed(result) || errno != EINTR) return result;
  }
}

} // namespace korvalt
