// The POSIX layer's one rule for a wait whose poll fails (the host short of
// memory): the failure says nothing of a key or of bytes, so the wait asks
// again, resting a little first where it would otherwise spin, and only when
// every ask has failed for kFailingPollBound does it give up: the key poll and
// the pause then take the terminal as one that hung up, and the wait of a
// batch reads as it would have without a key to watch.
#pragma once

#include <cstdint>

namespace korvalt {

// How long the asks of a wait may all fail before it gives up.
inline constexpr std::int64_t kFailingPollBound = 1'000'000'000; // 1 s in nanoseconds

// The failing asks of one wait in a row.
class FailingPolls {
 public:
  // An ask that did not fail: the failing asks in a row, if any, are over.
  void Answered() { since_ = -1; }

  // An ask that failed at `now` (a monotonic clock's nanoseconds). True when
  // the asks have failed in a row for kFailingPollBound: the wait gives up.
  bool GiveUp(std::int64_t now) {
    if (since_ < 0) since_ = now;
    return now - since_ >= kFailingPollBound;
  }

 private:
  std::int64_t since_ = -1; // the clock at the first of the failing asks in a row; -1 when none
};

// The rest before a wait whose poll failed asks again (10 ms), made again for
// the time left when a signal interrupts it.
void RestAfterFailedPoll();

} // namespace korvalt
