// The calls of the run sequence at which a run error can be raised, each with
// the offset that the error report prints for it, and the raising of a step's
// run error at its call.
#pragma once

#include <cstdint>

#include "runtime/run_end.h"
#include "runtime/run_environment.h"
#include "runtime/run_error.h"

namespace korvalt {

// Each call has its own fixed offset, printed as the error site's second
// number, so that two different failing calls never print the same site; the
// first number is the code segment that the platform reports, the same for
// every call.
enum class CallSite : std::uint16_t {
  Open = 0x0031,         // the open of the batch file
  Read = 0x0047,         // the read of the header window
  NextPosition = 0x005C, // the next header position
  KeyPoll = 0x0072,      // the key poll (redirected standard input)
  Report = 0x0088,       // the report (redirected standard output)
  Close = 0x009E,        // the close of the normal end
};

// The run error raised at the call site: see RaiseRunError in run_end.h.
[[noreturn]] inline void RaiseRunError(RunEnvironment& env, MessageKey key, CallSite site) {
  RaiseRunError(env, key, static_cast<std::uint16_t>(site));
}

// Raises the step's run error at the call site when the step failed.
inline void RaiseIfFailed(RunEnvironment& env, StepStatus status, CallSite site) {
  if (!status.ok()) RaiseRunError(env, status.error, static_cast<std::uint16_t>(site));
}

} // namespace korvalt
