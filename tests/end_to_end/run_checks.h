// The checks that the end-to-end tests make of a run: the terminal kept as it
// was, the exit code, and the count of a report.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/end_to_end/pty_runner.h"

namespace korvalt::e2e {

// What every run with the terminal at hand must leave: the terminal's
// settings as they were, and no end by the harness's own timeout.
inline void ExpectTerminalKept(const RunOutcome& run) {
  EXPECT_FALSE(run.timedOut) << Describe(run);
  EXPECT_FALSE(run.stepFailed) << Describe(run);
  EXPECT_TRUE(SameSettings(run.before, run.after)) << "terminal settings changed: " << Describe(run);
  EXPECT_EQ(run.errors, "") << Describe(run);
}

inline void ExpectExit(const RunOutcome& run, int code) {
  EXPECT_TRUE(run.exited) << Describe(run);
  EXPECT_EQ(run.exitCode, code) << Describe(run);
}

// The count of the report that is the whole of `bytes`, or -1.
inline long ReportedCount(const std::string& bytes) {
  static const std::regex report("\r\nAnzahl News:   ([0-9]+) \r\n");
  std::smatch match;
  if (!std::regex_match(bytes, match, report)) return -1;
  return std::stol(match[1].str());
}

} // namespace korvalt::e2e
