// The rest of a wait whose poll fails; see failing_poll.h.
#include "platform/posix/failing_poll.h"

#include <time.h>

#include "platform/posix/host_errors.h"

namespace korvalt {

void RestAfterFailedPoll() {
  timespec rest{0, 10'000'000}; // 10 ms
  RetryInterrupted([&] { return nanosleep(&rest, &rest); });
}

} // namespace korvalt
