// The signal handling of the run; see run_signals.h.
#include "platform/posix/run_signals.h"

#include <errno.h>

#include "platform/posix/raise_with_default.h"
#include "platform/posix/terminal_settings.h"

namespace korvalt {
namespace {

// The signals whose default action ends the process and that a handler can
// meet, besides the real-time signals (SIGRTMIN to SIGRTMAX, known only when
// the program runs). SIGINT is not among them: the break handler ignores it
// for the whole run. Nor is SIGPIPE, ignored so that a closed output never
// ends the run. SIGKILL cannot be met by any handler.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The stack the handlers run on, so that a fault caused by a full stack still
// puts the terminals back.
alignas(16) char alternateStack[64 * 1024];

void SetUpAlternateStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return; // one is in place
  stack_t ours{};
  ours.ss_sp = alternateStack;
  ours.ss_size = sizeof alternateStack;
  sigaltstack(&ours, nullptr);
}

// SIGTSTP: every changed terminal back, then the stop; once continued, this
// handler is armed again. A stopped process is continued by SIGCONT, which
// waits (blocked while this handler runs) and whose handler applies the run's
// settings again. Where the stop is discarded (a process group that no shell
// controls), no SIGCONT comes and the run goes on at once, so its settings
// are applied again here.
extern "C" void StopBySignal(int signal) {
  const int savedErrno = errno;
  PutBackEveryTerminal();
  struct sigaction ours {};
  sigaction(signal, nullptr, &ours);
  RaiseWithDefault(signal);
  sigaction(signal, &ours, nullptr);
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0 || sigismember(&pending, SIGCONT) != 1) ApplyEveryTerminalAgain();
  errno = savedErrno;
}

// SIGCONT: the settings the run had set, on each terminal where the run is in
// the foreground (elsewhere they are applied when the run comes back to the
// foreground, which sends SIGCONT again).
extern "C" void ContinueBySignal(int) { ApplyEveryTerminalAgain(); }

void Ignore(int signal) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(signal, &ignore, nullptr);
}

} // namespace

extern "C" void EndBySignal(int signal) {
  PutBackEveryTerminal();
  RaiseWithDefault(signal);
}

void IgnoreClosedPipes() { Ignore(SIGPIPE); }

void IgnoreBreak() { Ignore(SIGINT); }

void RunSignals::Install() {
  if (installed_) return;
  SetUpAlternateStack();
  struct sigaction handler {};
  sigfillset(&handler.sa_mask);
  handler.sa_flags = SA_RESTART | SA_ONSTACK;
  const auto install = [&](int signal, void (*function)(int), bool keepIgnored) {
    struct sigaction found {};
    if (sigaction(signal, nullptr, &found) != 0) return;
    if (keepIgnored && (found.sa_flags & SA_SIGINFO) == 0 && found.sa_handler == SIG_IGN) return;
    handler.sa_handler = function;
    if (sigaction(signal, &handler, &saved_[signal]) == 0) taken_[signal] = true;
  };
  for (const int signal : kEndingSignals) install(signal, EndBySignal, true);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) install(signal, EndBySignal, true);
  install(SIGTSTP, StopBySignal, true);
  install(SIGCONT, ContinueBySignal, false);
  installed_ = true;
}

void RunSignals::Restore() {
  if (!installed_) return;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (!taken_[signal]) continue;
    sigaction(signal, &saved_[signal], nullptr);
    taken_[signal] = false;
  }
  installed_ = false;
}

} // namespace korvalt
