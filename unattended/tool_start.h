// The start of korvalt under the runner: a fresh pseudo-terminal that
// becomes korvalt's controlling terminal and standard input, a pipe that is
// its standard output, the runner's standard error shared, and of the rest
// only what the runner inherited. The runner keeps the terminal's master
// side, which nobody types at, and the pipe's read end.
#pragma once

#include <sys/types.h>

#include <string>

namespace korvalt::unattended {

// Makes descriptors 0, 1 and 2 open (on the null device where they are not),
// so that no descriptor of the runner's own takes their numbers; every other
// inherited descriptor is left open for korvalt. A missing standard output is
// opened for reading only, so that the report's write fails and is reported
// instead of vanishing. False when the null device cannot be opened.
bool PrepareDescriptors();

struct StartedTool {
  pid_t pid = -1;     // korvalt, the leader of its own session and process group
  int terminal = -1;  // the terminal's master side, non-blocking
  int report = -1;    // the read end of korvalt's standard output, non-blocking
};

struct StartOutcome {
  StartedTool tool;   // valid when exitCode is 0
  int exitCode = 0;   // the runner's exit code when korvalt could not be started
  std::string message; // the runner's message then, without its name
};

// Starts `korvalt` on the batch open as `batch`, which it inherits, with
// `batchName` (the descriptor's `/dev/fd/N`) as its one argument, so that
// the name is korvalt's whole command line. The child gives every signal its default
// action and clears its signal mask before the start: korvalt keeps a signal
// that it finds ignored ignored, and the runner must be able to end it.
StartOutcome StartTool(const std::string& korvalt, int batch, std::string batchName);

// Closes the runner's sides of a korvalt that has been reaped.
void CloseTool(StartedTool& tool);

} // namespace korvalt::unattended
