// Starting one korvalt. Everything the runner opens is closed on exec, so the
// child's start gives korvalt the terminal's slave side as standard input,
// the pipe as standard output, its batch's descriptor, and otherwise what
// the runner was given: the shared standard error and any other descriptor
// the runner inherited. Between the fork and the exec the child calls only
// functions that are safe there; a step that fails sends its step and error
// number back through a pipe that the exec closes, so that the runner tells
// a korvalt that could not be run from one that ran and ended.
#include "unattended/tool_start.h"

#include "platform/posix/host_calls.h"


#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvalt::unattended {

namespace {

// What the child sends back when a step before or at the exec fails.
struct ChildFailure {
  int step;  // one of the Step values
  int error; // the errno of the failure
};

enum Step : int { kSession = 1, kControllingTerminal = 2, kStandardHandles = 3, kBatch = 4, kExec = 5 };

void Close(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

StartOutcome Failed(int exitCode, std::string message) {
  StartOutcome outcome;
  outcome.exitCode = exitCode;
  outcome.message = std::move(message);
  return outcome;
}

std::string WithError(const std::string& what, int error) { return what + ": " + strerror(error); }

// korvalt was found as a file that may be run, so an exec that fails is a
// korvalt that cannot be run (126), also when the host says that a file is
// missing: that is the interpreter a script names, or the loader of a
// program. Only a korvalt that is gone since it was found is none found.
StartOutcome CannotRun(const std::string& korvalt, int error) {
  const std::string message = WithError("cannot run " + korvalt, error);
  if (error != ENOENT) return Failed(126, message);
  struct stat info {};
  if (stat(korvalt.c_str(), &info) != 0) return Failed(127, message);
  return Failed(126, message + " (its interpreter or loader is missing)");
}

// The terminal: master and slave, both closed on exec; the slave is opened
// without becoming the runner's controlling terminal.
bool OpenTerminal(int& master, int& slave, std::string& problem) {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    problem = WithError("cannot make a pseudo-terminal", errno);
    return false;
  }
  slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    problem = WithError(std::string("cannot open the pseudo-terminal ") + name, errno);
    return false;
  }
  if (!SetNonBlocking(master)) {
    problem = WithError("cannot set up the pseudo-terminal", errno);
    return false;
  }
  return true;
}

[[noreturn]] void FailInChild(int statusPipe, Step step) {
  const ChildFailure failure{step, errno};
  // The runner reads the whole record or nothing; a write that fails leaves
  // it only the exit code.
  (void)!write(statusPipe, &failure, sizeof failure);
  _exit(127);
}

// The child's side, from the fork to the exec.
[[noreturn]] void BecomeTool(const char* korvalt, char* batchName, int batch, int slave, int reportWrite,
                             int statusPipe) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  // SIGKILL and SIGSTOP refuse the change, as do the numbers that the C
  // library keeps for itself; they have their default action anyway.
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (setsid() < 0) FailInChild(statusPipe, kSession);
  if (ioctl(slave, TIOCSCTTY, 0) != 0) FailInChild(statusPipe, kControllingTerminal);
  if (dup2(slave, STDIN_FILENO) < 0 || dup2(reportWrite, STDOUT_FILENO) < 0) {
    FailInChild(statusPipe, kStandardHandles);
  }
  if (fcntl(batch, F_SETFD, 0) != 0) FailInChild(statusPipe, kBatch);
  char* const args[] = {const_cast<char*>("korvalt"), batchName, nullptr};
  execv(korvalt, args);
  FailInChild(statusPipe, kExec);
}

// The child's record of a failure, or a step of 0 when the exec succeeded.
ChildFailure AwaitExec(int statusPipe) {
  ChildFailure failure{0, 0};
  const ssize_t got = RetryInterrupted([&] { return read(statusPipe, &failure, sizeof failure); });
  if (got != static_cast<ssize_t>(sizeof failure)) return {0, 0};
  return failure;
}

} // namespace

bool PrepareDescriptors() {
  // Going up from 0, every number below `fd` is open, so the open takes
  // the number `fd` itself, the lowest one free.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    if (open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY) != fd) return false;
  }
  // Descriptors inherited from the runner's parent stay open for korvalt, as
  // for any command a shell starts: a batch named by one, as a shell's
  // process substitution names a pipe (/dev/fd/63), must still be there.
  // The runner's own descriptors are all opened close-on-exec.
  return true;
}

StartOutcome StartTool(const std::string& korvalt, int batch, std::string batchName) {
  int master = -1;
  int slave = -1;
  std::string problem;
  if (!OpenTerminal(master, slave, problem)) {
    Close(master);
    Close(slave);
    return Failed(125, problem);
  }
  int report[2] = {-1, -1};
  int status[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0 || !SetNonBlocking(report[0])) {
    const int error = errno;
    for (int* fd : {&master, &slave, &report[0], &report[1], &status[0], &status[1]}) Close(*fd);
    return Failed(125, WithError("cannot make a pipe", error));
  }

  const pid_t pid = fork();
  if (pid == 0) BecomeTool(korvalt.c_str(), batchName.data(), batch, slave, report[1], status[1]);
  const int forkError = errno;
  // The child holds the slave side from the fork on, so the terminal has
  // not hung up while korvalt runs; the runner keeps only the master.
  Close(slave);
  Close(report[1]);
  Close(status[1]);
  if (pid < 0) {
    for (int* fd : {&master, &report[0], &status[0]}) Close(*fd);
    return Failed(125, WithError("cannot start korvalt", forkError));
  }

  const ChildFailure failure = AwaitExec(status[0]);
  Close(status[0]);
  if (failure.step != 0) {
    RetryInterrupted([&] { return waitpid(pid, nullptr, 0); });
    Close(master);
    Close(report[0]);
    if (failure.step == kExec) {
      return CannotRun(korvalt, failure.error);
    }
    if (failure.step == kBatch) return Failed(125, WithError("cannot give korvalt its batch", failure.error));
    return Failed(125, WithError("cannot give korvalt its terminal", failure.error));
  }

  StartOutcome started;
  started.tool = {pid, master, report[0]};
  return started;
}

void CloseTool(StartedTool& tool) {
  for (int* fd : {&tool.terminal, &tool.report}) Close(*fd);
}

} // namespace korvalt::unattended
