// The run error for a failure that the platform reports as critical (on
// MS-DOS, through its critical-error interrupt). The run's critical-error
// handling uses this one table for every platform call of the run: the
// channel's, the key poll's read of redirected standard input and the report's
// writes to redirected standard output.
#pragma once

#include "runtime/platform.h"
#include "runtime/run_error.h"

namespace korvalt {

// The first matching row of the table wins. A write-protected disk resets the
// platform's disk buffers before the error is given.
MessageKey CriticalFailureError(Platform& platform, const Failure& failure);

// The run error of a failed platform call: for a critical failure the one of
// the table above, for a refusal the one the caller names.
MessageKey CallFailureError(Platform& platform, const Failure& failure, MessageKey refusedError);

} // namespace korvalt
