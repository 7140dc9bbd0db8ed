// Reading and setting a terminal's settings, the rule of what a terminal is,
// and the record of the terminals whose settings the run changed; see
// terminal_settings.h.
#include "platform/posix/terminal_settings.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/host_errors.h"

namespace korvalt {

namespace {

// One terminal whose settings the run changed.
struct Change {
  TerminalChange id = 0;
  int fd = -1;          // the descriptor the change was made through
  int ownFd = -1;       // the record's own descriptor, taken when a put-back failed
  bool inForce = false; // the run's settings are wanted; false once only the put-back is
  termios found{};      // the settings before the change
  termios during{};     // the settings the run set
};

// Room for the input terminal and a batch terminal, with some to spare.
constexpr int kCapacity = 8;

// The changes in the order they were made. Changed only with every signal
// blocked (AllSignalsBlocked), so a handler always finds it whole.
Change changes[kCapacity];
int changeCount = 0;
TerminalChange lastId = 0;

// Blocks every signal for the life of the object: no handler runs while the
// record is being changed. Nothing made within it can be stopped by job
// control: the only settings set there are put-backs, which block SIGTTOU
// themselves (InBackground::Proceed); the run's own change, which a process in
// the background must be stopped by, is set outside it.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before_);
  }
  ~AllSignalsBlocked() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

int DescriptorOf(const Change& change) { return change.ownFd >= 0 ? change.ownFd : change.fd; }

int IndexOf(TerminalChange id) {
  for (int i = 0; i < changeCount; ++i) {
    if (changes[i].id == id) return i;
  }
  return -1;
}

void Remove(int index) {
  for (int i = index; i + 1 < changeCount; ++i) changes[i] = changes[i + 1];
  --changeCount;
  changes[changeCount] = Change{};
}

// The put-back of one change, with every signal blocked.
void PutBackAt(int index) {
  Change& change = changes[index];
  if (SetTerminalSettings(DescriptorOf(change), change.found)) {
    if (change.ownFd >= 0) CloseOnce(change.ownFd);
    Remove(index);
    return;
  }
  change.inForce = false;
  if (change.ownFd < 0) {
    // The caller may close its descriptor now; the retry at the process end
    // needs one that still names this terminal. Without one, a retry could
    // reach whatever file took the number since, so the change is dropped.
    change.ownFd = RetryInterrupted([&] { return fcntl(change.fd, F_DUPFD_CLOEXEC, 3); });
    if (change.ownFd < 0) Remove(index);
  }
}

// True when the run may set the terminal's settings now: it is in the
// foreground of the terminal, or the terminal is not its controlling one.
bool OursToSet(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground == -1 || foreground == getpgrp();
}

} // namespace

bool ReadTerminalSettings(int fd, termios& settings) {
  return RetryInterrupted([&] { return tcgetattr(fd, &settings); }) == 0;
}

bool IsTerminal(int fd) {
  termios settings{};
  if (ReadTerminalSettings(fd, settings)) return true;
  if (errno == ENOTTY || errno == EINVAL) return false;
  struct stat status {};
  return RetryInterrupted([&] { return fstat(fd, &status); }) == 0 && S_ISCHR(status.st_mode);
}

bool SetTerminalSettings(int fd, const termios& settings, InBackground background) {
  sigset_t before;
  if (background == InBackground::Proceed) {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
  }
  const bool done = RetryInterrupted([&] { return tcsetattr(fd, TCSANOW, &settings); }) == 0;
  const int error = errno;
  if (background == InBackground::Proceed) sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return done;
}

TerminalChange ChangeTerminal(int fd, const termios& found, const termios& during, InBackground background) {
  TerminalChange id = 0;
  {
    AllSignalsBlocked block;
    if (changeCount == kCapacity) {
      errno = ENOMEM;
      return 0;
    }
    // Recorded first, so that a signal from here on puts the found settings back.
    Change& change = changes[changeCount++];
    change.id = id = ++lastId;
    change.fd = fd;
    change.ownFd = -1;
    change.inForce = true;
    change.found = found;
    change.during = during;
  }
  // Set with the signals let through: in the background the set stops the
  // process until it is brought to the foreground, and made again on every
  // resume, so a signal held back here would never arrive (a shell's kill of
  // a stopped job sends the signal and then SIGCONT). A handler that runs
  // meanwhile finds the change recorded and does with it what it does with
  // any other.
  if (SetTerminalSettings(fd, during, background)) return id;
  const int error = errno;
  {
    AllSignalsBlocked block;
    if (const int index = IndexOf(id); index >= 0) PutBackAt(index);
  }
  errno = error;
  return 0;
}

void PutBackTerminal(TerminalChange id) {
  AllSignalsBlocked block;
  if (const int index = IndexOf(id); index >= 0) PutBackAt(index);
}

void PutBackEveryTerminal() {
  const int savedErrno = errno;
  for (int i = changeCount - 1; i >= 0; --i) SetTerminalSettings(DescriptorOf(changes[i]), changes[i].found);
  errno = savedErrno;
}

void ApplyEveryTerminalAgain() {
  const int savedErrno = errno;
  for (int i = 0; i < changeCount; ++i) {
    const Change& change = changes[i];
    const int fd = DescriptorOf(change);
    if (!OursToSet(fd)) continue;
    SetTerminalSettings(fd, change.inForce ? change.during : change.found);
  }
  errno = savedErrno;
}

} // namespace korvalt
