// The rule for a wait whose poll fails: it gives up only when every ask has
// failed in a row for the whole bound, an ask that did not fail begins the
// count again, and the rest before the next ask lasts its 10 ms.
//
// Single-point changes of failing_poll.h that these tests do not catch: the
// start of the failing asks set to -2 instead of -1, by an answer or at the
// beginning, which reads as "none" all the same.
#include <time.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/posix/failing_poll.h"

namespace korvalt {
namespace {

TEST(FailingPolls, GiveUpOnlyWhenEveryAskHasFailedForTheBound) {
  const std::int64_t start = 5'000'000'000;
  FailingPolls polls;
  EXPECT_FALSE(polls.GiveUp(start));
  EXPECT_FALSE(polls.GiveUp(start + kFailingPollBound - 1));
  EXPECT_TRUE(polls.GiveUp(start + kFailingPollBound));
  // An answer ends the failing asks in a row: the bound counts from the next failure.
  polls.Answered();
  EXPECT_FALSE(polls.GiveUp(start + kFailingPollBound + 1));
  EXPECT_FALSE(polls.GiveUp(start + 2 * kFailingPollBound));
  EXPECT_TRUE(polls.GiveUp(start + 2 * kFailingPollBound + 1));

  // A clock that reads 0 at the first failure counts like any other.
  FailingPolls fromZero;
  EXPECT_FALSE(fromZero.GiveUp(0));
  EXPECT_TRUE(fromZero.GiveUp(kFailingPollBound));
}

std::int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

TEST(FailingPolls, TheRestBeforeTheNextAskLastsTenMilliseconds) {
  const std::int64_t before = Now();
  RestAfterFailedPoll();
  EXPECT_GE(Now() - before, 10'000'000);
}

} // namespace
} // namespace korvalt
