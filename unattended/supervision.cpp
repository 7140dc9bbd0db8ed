// The runner's watch over one korvalt: one loop around ppoll, which is also
// the only place where the runner's signals are let in (runner_signals.cpp
// notes them; the loop acts on them). Each turn of the loop reaps korvalt if
// it has ended, acts on a noted stop, continue or ending signal, types the
// key or sends a signal when its time has come, and then waits for
// korvalt's report, for room on standard output, for the terminal's output,
// for a signal or for the next time.
//
// The terminal's master side stays open until korvalt has ended, so korvalt
// never sees its terminal hang up (which it would take as a key) unless it
// cannot be signalled; nothing is typed at it but the time limit's key. The
// report is read only when the bytes read before have all been written, and
// written in pieces of at most PIPE_BUF bytes once poll finds room, so that a
// pipe on standard output never holds the loop in a write. A call of the
// loop's own that fails is the runner's failure: korvalt is ended, and the
// run ends with 125 and a line naming the call.
#include "unattended/supervision.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix/host_calls.h"
#include "unattended/runner_signals.h"

namespace korvalt::unattended {

namespace {

constexpr std::int64_t kNever = -1;

class Supervisor {
 public:
  Supervisor(StartedTool& tool, std::int64_t timeLimitNs, ReportPassing& passing)
      : tool_(tool), passing_(passing), keyAt_(timeLimitNs > 0 ? ReadMonotonicClock() + timeLimitNs : kNever) {}

  RunEnd Run();

 private:
  void Reap();
  void ActOnJobControl();
  void ActOnSignal();
  void ActOnTimes();
  void BeginEnd();
  void SignalTool(int signal);
  void HangUp();
  void Fail(const char* what, const char* call, int error);
  bool Finished() const;
  bool Wait();
  bool ReadReport();
  void WriteReport();
  void DrainTerminal();
  void EndReport();
  RunEnd Ending() const;

  StartedTool& tool_;
  ReportPassing& passing_;
  std::int64_t keyAt_;            // when the key is typed, or kNever
  std::int64_t termAt_ = kNever;  // when SIGTERM is sent, or kNever
  std::int64_t killAt_ = kNever;  // when SIGKILL is sent, or kNever
  bool timedOut_ = false;         // the key was typed at the time limit
  int sentAfterKey_ = 0;          // the last signal sent because korvalt outlived the key
  int endSignal_ = 0;             // the runner's own signal that is being acted on
  bool reaped_ = false;
  int status_ = 0;                // korvalt's wait status, once reaped
  bool reportEnded_ = false;      // the report pipe has given all it will
  bool watchTerminal_ = true;     // the terminal's master side may still have output
  int writeError_ = 0;            // the errno of a write to standard output that failed
  const char* failedWhat_ = nullptr; // the runner's own first failure: what it could not do,
  const char* failedCall_ = nullptr; // the call that failed,
  int failedError_ = 0;              // and its errno; 0 when none failed
  bool outOfReach_ = false;          // korvalt cannot be signalled: its terminal was hung up
  std::int64_t giveUpAt_ = kNever;   // when korvalt that is out of reach is no longer waited for
  bool gaveUp_ = false;              // it was not seen to end
};

RunEnd Supervisor::Run() {
  for (;;) {
    Reap();
    ActOnJobControl();
    ActOnSignal();
    ActOnTimes();
    if (Finished()) return Ending();
    if (!Wait()) BeginEnd();
  }
}

void Supervisor::Reap() {
  if (reaped_) return;
  const pid_t got = waitpid(tool_.pid, &status_, WNOHANG);
  if (got == tool_.pid) reaped_ = true;
  if (got < 0 && errno != EINTR) {
    // Only a fault of the runner loses its child; it ends as its own
    // failure, and korvalt, which can no longer be waited for, is killed
    // so that it does not run on.
    Fail("lost track of korvalt", "waitpid", errno);
    SignalTool(SIGKILL);
    reaped_ = true;
  }
  // Nothing is left to time once korvalt has ended: the wait for room on
  // standard output has no bound.
  if (reaped_) keyAt_ = termAt_ = killAt_ = giveUpAt_ = kNever;
}

void Supervisor::Fail(const char* what, const char* call, int error) {
  if (failedError_ != 0) return;
  failedWhat_ = what;
  failedCall_ = call;
  failedError_ = error;
}

// korvalt runs in a session of its own, out of reach of the job control
// that stops the runner, so its group is stopped and continued with the
// runner. A grace that was running when the runner stopped has its time
// given back, as korvalt could not act on the key while stopped; the time
// limit itself goes on, and one that passed while stopped acts at once on
// the continue. SIGSTOP of the runner alone cannot be seen until the
// continue: korvalt goes on meanwhile.
void Supervisor::ActOnJobControl() {
  const int stop = TakeNotedStop();
  if (stop != 0) {
    SignalTool(SIGSTOP);
    const std::int64_t stoppedAt = ReadMonotonicClock();
    StopAsTheJob(stop);
    const std::int64_t stoppedFor = ReadMonotonicClock() - stoppedAt;
    for (std::int64_t* at : {&termAt_, &killAt_}) {
      if (*at != kNever) *at += stoppedFor;
    }
    SignalTool(SIGCONT);
  } else if (TakeNotedContinue()) {
    SignalTool(SIGCONT);
  }
}

void Supervisor::ActOnSignal() {
  if (endSignal_ != 0 || NotedEndSignal() == 0) return;
  endSignal_ = NotedEndSignal();
  BeginEnd();
}

void Supervisor::ActOnTimes() {
  if (reaped_) return;
  const std::int64_t now = ReadMonotonicClock();
  if (keyAt_ != kNever && now >= keyAt_) {
    keyAt_ = kNever;
    timedOut_ = true;
    // A key that cannot be typed leaves the grace to run out.
    (void)!write(tool_.terminal, &kTimeLimitKey, 1);
    termAt_ = now + kGraceNs;
  }
  if (termAt_ != kNever && now >= termAt_) {
    termAt_ = kNever;
    SignalTool(SIGTERM);
    if (timedOut_) sentAfterKey_ = SIGTERM;
    killAt_ = now + kGraceNs;
  }
  if (killAt_ != kNever && now >= killAt_) {
    killAt_ = kNever;
    SignalTool(SIGKILL);
    if (timedOut_) sentAfterKey_ = SIGKILL;
  }
  if (giveUpAt_ != kNever && now >= giveUpAt_) {
    giveUpAt_ = kNever;
    gaveUp_ = true;
    reaped_ = true;
  }
}

// The end that the runner decides on (its own signal, a failed write or a
// failure of its own): SIGTERM now, SIGKILL after the grace, and no key.
void Supervisor::BeginEnd() {
  keyAt_ = kNever;
  if (termAt_ == kNever && killAt_ == kNever && !reaped_) termAt_ = ReadMonotonicClock();
  ActOnTimes();
}

// The whole process group: korvalt leads it, and whatever it may have
// started goes with it. Before the child has made its session the group
// does not exist yet, and the signal goes to the child alone.
// A signal that cannot be sent leaves one way to end korvalt: its
// terminal's hang-up, which it takes as a key. It then has a grace to end.
void Supervisor::SignalTool(int signal) {
  if (reaped_ || outOfReach_) return;
  if (kill(-tool_.pid, signal) == 0) return;
  if (errno == ESRCH && kill(tool_.pid, signal) == 0) return;
  // Gone already: the wait tells how it ended.
  if (errno == ESRCH) return;
  Fail("cannot signal korvalt", "kill", errno);
  HangUp();
}

void Supervisor::HangUp() {
  outOfReach_ = true;
  keyAt_ = termAt_ = killAt_ = kNever;
  giveUpAt_ = ReadMonotonicClock() + kGraceNs;
  watchTerminal_ = false;
  if (tool_.terminal >= 0) close(tool_.terminal);
  tool_.terminal = -1;
}

// The report is passed on whole, except when the runner's own signal or a
// failed write means that nobody is to get the rest.
bool Supervisor::Finished() const {
  if (!reaped_) return false;
  if (endSignal_ != 0 || writeError_ != 0 || failedError_ != 0) return true;
  return reportEnded_ && passing_.pending().empty();
}

bool Supervisor::Wait() {
  pollfd watch[3];
  nfds_t count = 0;
  int reportAt = -1;
  int outputAt = -1;
  int terminalAt = -1;
  if (!reportEnded_ && passing_.pending().empty()) {
    if (reaped_) {
      // korvalt has ended: what its pipe holds now is all it wrote, and a
      // process that it left behind holding the pipe is not waited for.
      if (!ReadReport()) EndReport();
      return true;
    }
    reportAt = static_cast<int>(count);
    watch[count++] = {tool_.report, POLLIN, 0};
  }
  if (!passing_.pending().empty()) {
    outputAt = static_cast<int>(count);
    watch[count++] = {STDOUT_FILENO, POLLOUT, 0};
  }
  if (watchTerminal_) {
    terminalAt = static_cast<int>(count);
    watch[count++] = {tool_.terminal, POLLIN, 0};
  }

  timespec timeout{};
  timespec* bound = nullptr;
  std::int64_t next = kNever;
  for (const std::int64_t at : {keyAt_, termAt_, killAt_, giveUpAt_}) {
    if (at != kNever && (next == kNever || at < next)) next = at;
  }
  if (next != kNever) {
    const std::int64_t left = std::max<std::int64_t>(next - ReadMonotonicClock(), 0);
    timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
    bound = &timeout;
  }
  const int ready = ppoll(watch, count, bound, &WaitMask());
  if (ready < 0) {
    if (errno == EINTR) return true;
    Fail("cannot wait for korvalt", "ppoll", errno);
    return false;
  }
  if (reportAt >= 0 && watch[reportAt].revents != 0) ReadReport();
  if (outputAt >= 0 && watch[outputAt].revents != 0) WriteReport();
  if (terminalAt >= 0 && watch[terminalAt].revents != 0) DrainTerminal();
  return writeError_ == 0 && failedError_ == 0;
}

// True when bytes came.
bool Supervisor::ReadReport() {
  char bytes[PIPE_BUF];
  const ssize_t got = read(tool_.report, bytes, sizeof bytes);
  if (got > 0) {
    // After a failed write the rest is read and dropped, so that korvalt
    // never waits on a full pipe.
    if (writeError_ == 0) passing_.Take(std::string_view(bytes, static_cast<std::size_t>(got)));
    return true;
  }
  if (got == 0) {
    EndReport();
  } else if (errno != EAGAIN && errno != EINTR) {
    // The rest of the report is lost: korvalt is ended, and the run is the
    // runner's failure rather than a report with bytes missing.
    Fail("cannot read korvalt's report", "read", errno);
    reportEnded_ = true;
  }
  return false;
}

void Supervisor::EndReport() {
  if (reportEnded_) return;
  reportEnded_ = true;
  if (writeError_ == 0) passing_.End();
}

// poll found room for at least PIPE_BUF bytes, so a write of that many goes
// through at once; a file or a terminal takes its bytes without a long wait.
void Supervisor::WriteReport() {
  const std::string& pending = passing_.pending();
  const std::size_t size = std::min<std::size_t>(pending.size(), PIPE_BUF);
  const ssize_t put = write(STDOUT_FILENO, pending.data(), size);
  if (put >= 0) {
    passing_.Passed(static_cast<std::size_t>(put));
    return;
  }
  if (errno == EINTR || errno == EAGAIN) return;
  writeError_ = errno;
  passing_.Drop();
}

// korvalt writes nothing to its terminal; whatever shows there (the echo of
// the key while the terminal is still in its first settings) is dropped.
// Once korvalt has closed its side, the master has nothing more to give.
void Supervisor::DrainTerminal() {
  char sink[256];
  const ssize_t got = read(tool_.terminal, sink, sizeof sink);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) watchTerminal_ = false;
}

RunEnd Supervisor::Ending() const {
  RunEnd end;
  // The runner's own failure comes first, also while it ends by a signal:
  // the signal's end was not carried out as it should have been.
  if (failedError_ != 0) {
    end.exitCode = 125;
    end.runnerFailed = true;
    end.message = std::string(failedWhat_) + " (" + failedCall_ + "): " + strerror(failedError_);
    if (gaveUp_) {
      end.message += "; korvalt (process " + std::to_string(tool_.pid) +
                     ") did not end at its terminal's hang-up and is out of reach";
    }
  } else if (endSignal_ != 0) {
    end.endSignal = endSignal_;
  } else if (writeError_ == EPIPE) {
    // Standard output is a pipe whose reader has gone: the runner ends as a
    // writer to such a pipe ends.
    end.endSignal = SIGPIPE;
  } else if (writeError_ != 0) {
    end.exitCode = 125;
    end.runnerFailed = true;
    end.message = std::string("cannot write the report (write): ") + strerror(writeError_);
  } else if (timedOut_) {
    end.exitCode = kTimedOut;
    // A korvalt that ended by itself took the key, however late, and its
    // report is the partial count even when a signal was already on its
    // way; only one that a signal ended was cut short by it.
    if (sentAfterKey_ != 0 && WIFSIGNALED(status_)) {
      end.message = std::string("korvalt did not end at the time limit's key; it was sent SIG") +
                    sigabbrev_np(sentAfterKey_);
    }
  } else if (WIFEXITED(status_)) {
    end.exitCode = WEXITSTATUS(status_);
  } else if (WIFSIGNALED(status_)) {
    end.exitCode = 128 + WTERMSIG(status_);
  }
  return end;
}

} // namespace

RunEnd Supervise(StartedTool& tool, std::int64_t timeLimitNs, ReportPassing& passing) {
  return Supervisor(tool, timeLimitNs, passing).Run();
}

} // namespace korvalt::unattended
