// The start-up of a run, in its order: the platform's version, the break and
// critical-error handlers, the console, the run's memory, the redirection
// flags, the break checking and the stack. The tool's entry then starts the
// run sequence. A failure
// before the run's first step ends the run in the start-up form: the message
// alone, with no line end and no error site, and exit code 0.
#pragma once

#include "runtime/platform.h"
#include "runtime/run_end.h"

namespace korvalt {

// A standard handle counts as the console when its device information says it
// is a character device that is the console input or the console output
// device; a file, or any other device, is redirected. A handle whose
// information cannot be read counts as redirected: nothing is then written to
// the screen or awaited from it.
bool IsConsole(const Result<DeviceInformation>& info);

// The start-up on the environment given. It returns when the run's first
// step may begin; a start-up failure ends the process here instead.
void StartUp(RunEnvironment& env);

} // namespace korvalt
