// What the end-to-end tests share: the report they expect, the checks they
// make of a run (the terminal kept as it was, the exit code, the count of a
// report) and the names of their table rows.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>

#include "tests/end_to_end/pty_runner.h"

namespace korvalt::e2e {

// The report for a count: a line end, the label, two blanks up to the next
// print zone, the sign's blank, the digits, a blank and a line end.
inline std::string Report(long count) {
  return std::string("\r\nAnzahl News:  ") + (count < 0 ? "-" : " ") + std::to_string(count < 0 ? -count : count) +
         " \r\n";
}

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

// A table row prints as its name, which is also its test's name, so that a
// test's name and messages never show a row's raw bytes. The rows live in
// each test file's unnamed namespace, which takes this in with a
// using-declaration so that the test framework finds it.
template <class Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& row) const {
    return row.param.name;
  }
};

} // namespace korvalt::e2e
