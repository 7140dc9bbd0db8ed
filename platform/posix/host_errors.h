// The POSIX layer's rules for host calls that fail: the one table from the
// host's error codes to the platform's failures, and the close made once. The
// one way an interrupted call is made again is host_calls.h's, included here
// for every file of the layer; none keeps a copy of its own.
#pragma once

#include <cstdint>

#include "platform/posix/host_calls.h"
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

// Closes the descriptor with one call. An interrupted close has released the
// descriptor all the same (see RetryInterrupted), so EINTR counts as done and
// gives 0; any other failure gives -1 with errno set.
int CloseOnce(int fd);

} // namespace korvalt
