// The runner's own signals. Their handlers only note what came, in flags
// that the watch's loop reads between its waits; every one of them is
// blocked but while the loop waits in ppoll, so a note is never half made
// when it is read.
#include "unattended/runner_signals.h"

#include <unistd.h>

#include "platform/posix/raise_with_default.h"

namespace korvalt::unattended {

namespace {

// The first of the runner's own signals that came; 0 until one comes.
volatile sig_atomic_t receivedSignal = 0;

// The signal mask while the loop waits: the mask found, with the runner's
// signals let in.
sigset_t waitMask;

// A stop of the runner's job that came and has not been acted on, or 0.
volatile sig_atomic_t stopSignal = 0;

// The runner was continued since the loop last looked.
volatile sig_atomic_t continued = 0;

extern "C" void NoteSignal(int signal) {
  switch (signal) {
    case SIGCHLD:
      return;
    case SIGCONT:
      continued = 1;
      return;
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
      stopSignal = signal;
      return;
    default:
      if (receivedSignal == 0) receivedSignal = signal;
  }
}

// The runner's signals that end korvalt too. korvalt is sent SIGTERM for
// each of them: it ignores SIGINT for its whole run.
constexpr int kForwardedSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The signals that stop the runner's job, korvalt's group with it.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

bool IgnoredAtStart(int signal) {
  struct sigaction found {};
  return sigaction(signal, nullptr, &found) == 0 && (found.sa_flags & SA_SIGINFO) == 0 &&
         found.sa_handler == SIG_IGN;
}

} // namespace

void StopAsTheJob(int signal) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  struct sigaction own {};
  sigaction(signal, &standard, &own);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  sigset_t before;
  sigprocmask(SIG_UNBLOCK, &one, &before);
  raise(signal);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(signal, &own, nullptr);
}

const sigset_t& WaitMask() { return waitMask; }

int NotedEndSignal() { return receivedSignal; }

int TakeNotedStop() {
  const int stop = stopSignal;
  stopSignal = 0;
  return stop;
}

bool TakeNotedContinue() {
  const bool came = continued != 0;
  continued = 0;
  return came;
}

void TakeSignals() {
  sigset_t taken;
  sigemptyset(&taken);
  sigaddset(&taken, SIGCHLD);
  sigaddset(&taken, SIGCONT);
  for (const int signal : kForwardedSignals) {
    if (!IgnoredAtStart(signal)) sigaddset(&taken, signal);
  }
  for (const int signal : kStopSignals) {
    if (!IgnoredAtStart(signal)) sigaddset(&taken, signal);
  }
  sigset_t found;
  sigprocmask(SIG_BLOCK, &taken, &found);
  waitMask = found;

  struct sigaction note {};
  note.sa_handler = NoteSignal;
  sigfillset(&note.sa_mask);
  note.sa_flags = SA_NOCLDSTOP;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&taken, signal) != 1) continue;
    sigdelset(&waitMask, signal);
    sigaction(signal, &note, nullptr);
  }

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void EndBySignal(int signal) {
  RaiseWithDefault(signal);
  // Only a signal whose default is to go on would come back here.
  _exit(128 + signal);
}

} // namespace korvalt::unattended
