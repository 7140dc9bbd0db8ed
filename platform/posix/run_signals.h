// The signal handling of the run, which stands in for the break and
// critical-error handlers: the handlers of every signal whose default action
// would end the process (each puts the changed terminals back, then ends the
// process by that same signal), of the stop and of the continue, the stack
// they run on, and the signals the run ignores (the break, a closed pipe).
#pragma once

#include <signal.h>

namespace korvalt {

// A signal that ends the process: every changed terminal back, then the end
// by the same signal, so that the parent sees what ended the run. For a
// handler of the run that takes a signal over for a while and must end the
// run as this one would.
extern "C" void EndBySignal(int signal);

// SIGPIPE ignored from here on: a closed pipe never ends the run.
void IgnoreClosedPipes();

// The break handler that does nothing: SIGINT ignored for the rest of the process.
void IgnoreBreak();

// The run's handlers for the ending signals, the stop and the continue, put
// in place and taken away again, with the dispositions found.
class RunSignals {
 public:
  // A signal that the run found ignored stays ignored: it would not end the
  // process (a run under nohup keeps running when the terminal hangs up).
  // Every handler runs with all signals blocked, on the alternate stack.
  void Install();
  // Every disposition as it was found.
  void Restore();

 private:
  bool installed_ = false;
  bool taken_[NSIG] = {};                // the run's handler is in place for the signal
  struct sigaction saved_[NSIG] = {};    // the disposition found, for those taken
};

} // namespace korvalt
