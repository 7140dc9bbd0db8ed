// The runner's own signals: which it takes, the notes their handlers leave
// for the watch over korvalt (supervision.cpp), the mask it waits under,
// and its stop and its end as the signal would have had them.
#pragma once

#include <signal.h>

namespace korvalt::unattended {

// Takes the runner's signals before korvalt is started: SIGTERM, SIGINT and
// SIGHUP, and the job control stops SIGTSTP, SIGTTIN and SIGTTOU (each
// unless it was ignored when the runner started: a runner under nohup, or
// started in the background by a shell that ignores SIGINT there, keeps
// ignoring it), SIGCONT and SIGCHLD are blocked except while the runner
// waits, and SIGPIPE is ignored, so that a closed output is seen at the
// write.
void TakeSignals();

// The mask to wait under: the one found at the start, with the runner's
// signals let in.
const sigset_t& WaitMask();

// The first of SIGTERM, SIGINT and SIGHUP that came, or 0; it stays noted.
int NotedEndSignal();

// The stop that came since the last call (SIGTSTP, SIGTTIN or SIGTTOU), or 0.
int TakeNotedStop();

// Whether a SIGCONT came since the last call.
bool TakeNotedContinue();

// Stops the runner as `signal` would have without its handler: with the
// signal's default action, which the host discards for a job that nobody
// could continue (an orphaned process group). Returns once the runner is
// continued, or at once when it was not stopped; its handler and mask are
// as before.
void StopAsTheJob(int signal);

// Ends the runner by `signal`, as the process that received it would have
// ended had it not waited for korvalt.
[[noreturn]] void EndBySignal(int signal);

} // namespace korvalt::unattended
