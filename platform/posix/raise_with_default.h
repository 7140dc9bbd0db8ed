// Ending a process by a signal as if nothing had caught it: the signal gets
// its default disposition back, is unblocked and is raised again. The tool's
// handlers end the run this way once its terminals are put back, and
// korvalt-unattended ends itself by the signal it was sent. Only calls that
// are safe inside a signal handler are made.
#pragma once

#include <signal.h>

namespace korvalt {

inline void RaiseWithDefault(int signal) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
}

} // namespace korvalt
