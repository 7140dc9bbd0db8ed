// The POSIX layer's two rules for host calls that fail: the one table from
// the host's error codes to the platform's failures, and the one way an
// interrupted call is made again. Every file of the layer uses these and
// keeps no copy of its own.
#pragma once

#include <cerrno>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "runtime/platform.h"

namespace korvalt {

// The host call whose error is being turned into a failure: the table answers
// some codes differently for a write and for an inquiry.
// Inquire is every call that looks a name up or asks about a file or a
// handle rather than opening it: the stat of a component, the listing of a
// directory, the question of the access the host would grant, the stat of a
// descriptor, a terminal's settings.
enum class HostCall : std::uint8_t { Open, Read, Write, Close, Inquire };

// The platform's failure for a host error code met by the call; `device` is
// what the handle or the name concerned is, for the failures that depend on it.
// A code that the table does not know is Refusal::Other. An inquiry that fails
// is never a denial nor a missing file: a refusal that would deny an access
// (for any reason) and "no such entry" are Refusal::Other, so that the
// channel neither tries another access level after it nor reports the file
// not found.
Failure HostFailure(int error, HostCall call, DeviceKind device);

namespace host_errors_detail {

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

} // namespace host_errors_detail

// Makes the host call, and makes it again for as long as it fails with EINTR:
// a signal that arrives while the call waits (SIGCONT after a stop, SIGWINCH,
// a handler of the run) interrupts it before it has done anything, so the call
// made again is the same request. Every interruptible call of the layer goes
// through here: open, read, pread, write, poll, stat, fstat, fstatat, opendir,
// readdir, getcwd, tcgetattr, tcsetattr...
//
// errno is cleared before each attempt, so that a call that gives a null
// pointer without setting errno (readdir at the end of a listing) is told
// apart from one that failed: after the call, errno is 0 exactly when it
// failed without a reason or did not fail.
//
// Never for close: on Linux the descriptor is released even when close reports
// EINTR, so a close made again could close a descriptor that another open has
// just been given. Use CloseOnce.
template <class Call>
  requires std::invocable<Call&>
auto RetryInterrupted(Call&& call) -> std::invoke_result_t<Call&> {
  for (;;) {
    errno = 0;
    auto result = call();
    if (!host_errors_detail::Failed(result) || errno != EINTR) return result;
  }
}

// Closes the descriptor with one call. An interrupted close has released the
// descriptor all the same (see RetryInterrupted), so EINTR counts as done and
// gives 0; any other failure gives -1 with errno set.
int CloseOnce(int fd);

} // namespace korvalt
