// Every end of a run: the end steps put back what the start-up changed. A run
// error is raised here, at the call site of the step that failed: the report,
// then the end steps, which every end of a run goes through in their one order.
#pragma once

#include <cstdint>

#include "runtime/run_environment.h"
#include "runtime/run_error.h"

namespace korvalt {

// The calls of the run sequence at which a run error can be raised. Each call
// has its own fixed offset, printed as the error site's second number, so that
// two different failing calls never print the same site; the first number is
// the code segment that the platform reports, the same for every call.
enum class CallSite : std::uint16_t {
  Open = 0x0031,         // the open of the batch file
  Read = 0x0047,         // the read of the header window
  NextPosition = 0x005C, // the next header position
  KeyPoll = 0x0072,      // the key poll (redirected standard input)
  Report = 0x0088,       // the report (redirected standard output)
  Close = 0x009E,        // the close of the normal end
};

// The end steps: close all files; unless the current error is a memory-system
// error, the pause (with a current error), the console released, the break
// setting set back and the platform's critical-error handler put back; then
// the end of the process with the exit code. Reached a second time (a failure
// while ending), it does only what is not yet done. A refused close is passed
// over here: the run is ending already.
[[noreturn]] void EndRun(RunEnvironment& env);

// The current error becomes the key, the exit code 255; the error report
// names the call site; then the end steps.
[[noreturn]] void RaiseRunError(RunEnvironment& env, MessageKey key, CallSite site);

// Raises the step's run error at the call site when the step failed.
inline void RaiseIfFailed(RunEnvironment& env, StepStatus status, CallSite site) {
  if (!status.ok()) RaiseRunError(env, status.error, site);
}

} // namespace korvalt
