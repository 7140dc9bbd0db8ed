// The run's environment and every end of a run. The start-up fills the
// environment, the run sequence and the console side read it, and the end
// steps put back what the start-up changed. A run error is raised here, at the
// call site of the step that failed: the report, then the end steps, which
// every end of a run goes through in their one order.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/batch_channel.h"
#include "runtime/platform.h"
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

struct RunEnvironment {
  explicit RunEnvironment(Platform& host) : platform(host) {}

  Platform& platform;
  BatchChannel channel;              // the batch file, file number 1
  bool stdinRedirected = false;      // standard input is not the console
  bool stdoutRedirected = false;     // standard output is not the console
  bool breakSettingSaved = false;    // the break setting was read at start-up and not yet set back
  bool savedBreakSetting = false;    // the break setting found at start-up
  bool criticalHandlerInstalled = false; // the run's critical-error handler is in place
  bool consoleClaimed = false;       // the console was claimed and not yet released
  std::optional<MessageKey> currentError; // the run error being ended; empty at every other end
  std::uint8_t exitCode = 0;
  bool ending = false;               // the end steps have begun
  bool paused = false;               // the pause has been shown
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
