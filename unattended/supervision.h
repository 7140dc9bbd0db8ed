// The runner's watch over one korvalt from its start to its end: korvalt's
// report passed on to standard output (report_passing.h), the terminal's
// output drained, the time limit's key, the runner's own signals passed on,
// and the run's end, which says how korvalt ended.
#pragma once

#include <cstdint>
#include <string>

#include "unattended/report_passing.h"
#include "unattended/tool_start.h"

namespace korvalt::unattended {

// The key typed at the time limit: a blank. It is a character in every
// encoding, one byte long, and neither a signal key, the end-of-file key nor
// the Escape that begins a key sequence, so korvalt takes it as one key
// whether its terminal is in its key mode or still in its first settings.
inline constexpr char kTimeLimitKey = ' ';

// How long korvalt has after the key before it is sent SIGTERM, and after a
// SIGTERM before it is sent SIGKILL.
inline constexpr std::int64_t kGraceNs = 2'000'000'000;

// The exit code after the time limit was reached.
inline constexpr int kTimedOut = 124;

struct RunEnd {
  int exitCode = 0;    // the exit code of this run, when endSignal is 0
  bool runnerFailed = false; // the runner's own failure (125): no further batch is counted
  int endSignal = 0;   // the signal that the runner ends by, or 0
  std::string message; // a line for standard error, without the runner's name, or empty
};

// Watches korvalt until it has ended and its report has been passed on in
// `passing`'s form. A time limit of 0 is none. Closes nothing of `tool`'s
// but the terminal, which it hangs up (and sets to -1) when korvalt cannot
// be signalled. The runner's own failures (a call of its watch that fails)
// end korvalt and give 125 with a message that names the call.
RunEnd Supervise(StartedTool& tool, std::int64_t timeLimitNs, ReportPassing& passing);

} // namespace korvalt::unattended
