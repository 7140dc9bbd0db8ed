// Every end of a run: the end steps put back what the start-up changed. A run
// error is raised here, at the call site of the step that failed: the report,
// then the end steps, which every end of a run goes through in their one order.
#pragma once

#include <cstdint>

#include "runtime/run_environment.h"
#include "runtime/run_error.h"

namespace korvalt {

// The end steps: close all files; unless the current error is a memory-system
// error, the pause (with a current error), the console released, the break
// setting set back and the platform's critical-error handler put back; then
// the end of the process with the exit code. Reached a second time, it does
// only what is not yet done. A refused close is passed over here: the run is
// ending already.
[[noreturn]] void EndRun(RunEnvironment& env);

// The current error becomes the key, the exit code 255; the error report
// names the call site by the platform's code segment and the site's offset,
// the number that the caller gives its call; then the end steps.
[[noreturn]] void RaiseRunError(RunEnvironment& env, MessageKey key, std::uint16_t siteOffset);

} // namespace korvalt
