// The record of changed terminals on pseudo-terminals: each put-back restores
// its own change once, the ends (the put-back of every terminal, the resume's
// apply again) work over the whole record in their order, a full record
// refuses a change, a change or a put-back that the host refuses (a filter of
// system calls in a child makes it refuse) leaves the record as the end of the
// process needs it, a refused raw mode of a batch terminal is a failure, and
// job control: a change made in the background stops the process, a put-back
// does not.
//
// Single-point changes of terminal_settings.cpp that no test here can catch,
// and why:
// - The first id, the start of the ids, or ids counted down instead of up: a
//   change needs only an id that is not 0 and that no other change has.
// - The defaults of a change's fields, Remove's clearing of the slot it
//   frees, and ChangeTerminal's setting of ownFd to -1: a change is recorded
//   by writing each field, and a freed slot is cleared to the defaults.
// - ownFd compared with 1 instead of 0 (>= 1, > 0, < 1), or taken from 2 or
//   4 instead of 3: the record's own descriptor is at least 3, since the
//   standard numbers are always held (the files layer reopens a closed one
//   on the null device at the start), or it is -1.
// - IndexOf giving -2 for none: its callers only ask for a negative index.
// - Remove's loop, PutBackEveryTerminal's and ApplyEveryTerminalAgain's
//   running one slot further: that slot is the cleared one, whose descriptor
//   -1 makes every call on it fail and change nothing (in a full record it
//   lies beyond the table, an undefined read that the sanitizer build
//   reports).
// - SetTerminalSettings's errno put back after the mask's restore:
//   sigprocmask with a valid set never fails, so errno is the set's.
// - The copy and the assignment of AllSignalsBlocked not deleted: nothing
//   copies it.
// - The sets of AllSignalsBlocked and of SetTerminalSettings's SIGTTOU left
//   unfilled (sigfillset, sigemptyset gone): the set is then whatever the
//   stack held, which only a signal arriving within the few instructions of
//   a change could show.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix/posix_files.h"
#include "platform/posix/terminal_settings.h"
#include "tests/support/child_process.h"
#include "tests/support/syscall_filter.h"

namespace korvalt {
namespace {

using testing::FailCalls;
using testing::InChild;
using testing::kNoFilter;
using testing::LowestFreeDescriptor;

// Makes the host refuse with EIO, for the rest of the process, every change of
// a terminal's settings made through the descriptor (-1: through any), as
// tcsetattr asks for it. Reads of the settings still work.
bool RefuseSettingsThrough(int fd) { return FailCalls(__NR_ioctl, fd, {TCSETS, TCSETSW, TCSETSF}, EIO); }

// The local modes of a terminal: the settings of each step below differ there.
tcflag_t LocalModes(int fd) {
  termios now{};
  return tcgetattr(fd, &now) == 0 ? now.c_lflag : 0;
}

// Two pseudo-terminals with their found settings and two further settings of each.
class TerminalRecord : public ::testing::Test {
 protected:
  struct Terminal {
    int master = -1;
    int slave = -1;
    termios found{};
    termios noEcho{};  // found without echo
    termios noLines{}; // found without echo and without line editing
  };

  void SetUp() override {
    for (Terminal* t : {&a_, &b_}) {
      ASSERT_EQ(openpty(&t->master, &t->slave, nullptr, nullptr, nullptr), 0);
      ASSERT_EQ(tcgetattr(t->slave, &t->found), 0);
      ASSERT_NE(t->found.c_lflag & ECHO, 0u);
      ASSERT_NE(t->found.c_lflag & ICANON, 0u);
      t->noEcho = t->found;
      t->noEcho.c_lflag &= ~tcflag_t{ECHO};
      t->noLines = t->noEcho;
      t->noLines.c_lflag &= ~tcflag_t{ICANON};
    }
  }
  void TearDown() override {
    for (Terminal* t : {&a_, &b_}) {
      close(t->master);
      close(t->slave);
    }
  }

  // Sets the settings directly, as another program would.
  static void Set(const Terminal& t, const termios& settings) { ASSERT_EQ(tcsetattr(t.slave, TCSANOW, &settings), 0); }

  Terminal a_;
  Terminal b_;
};

// A terminal is a descriptor whose settings can be read, or a character
// device whose settings the host will not give for another reason than that
// it has none: a terminal that has hung up is one still.
TEST_F(TerminalRecord, ATerminalIsOneWhoseSettingsCanBeReadOrACharacterDeviceThatHungUp) {
  const int null = open("/dev/null", O_RDONLY);
  int ends[2];
  ASSERT_GE(null, 0);
  ASSERT_EQ(pipe(ends), 0);
  const int file = open("/proc/self/exe", O_RDONLY);
  ASSERT_GE(file, 0);
  EXPECT_TRUE(IsTerminal(a_.slave));
  EXPECT_TRUE(IsTerminal(a_.master)) << "the controller end has settings too";
  EXPECT_FALSE(IsTerminal(null)) << "a device without settings";
  EXPECT_FALSE(IsTerminal(ends[0])) << "a pipe";
  EXPECT_FALSE(IsTerminal(file)) << "a regular file";
  close(b_.master);
  b_.master = open("/dev/null", O_RDONLY); // closed again by TearDown
  EXPECT_TRUE(IsTerminal(b_.slave)) << "a terminal that has hung up";
  close(ends[1]);
  EXPECT_FALSE(IsTerminal(ends[1])) << "a descriptor that is not open";
  for (const int fd : {null, ends[0], file}) close(fd);
}

TEST_F(TerminalRecord, EachPutBackRestoresItsOwnChangeOnceAndTheEndsWorkOverTheWholeRecord) {
  const TerminalChange first = ChangeTerminal(a_.slave, a_.found, a_.noEcho);
  const TerminalChange other = ChangeTerminal(b_.slave, b_.found, b_.noEcho);
  const TerminalChange second = ChangeTerminal(a_.slave, a_.noEcho, a_.noLines); // the same terminal again
  ASSERT_NE(first, 0);
  ASSERT_NE(other, 0);
  ASSERT_NE(second, 0);
  EXPECT_NE(first, other);
  EXPECT_NE(other, second);
  EXPECT_NE(first, second);
  EXPECT_EQ(LocalModes(a_.slave), a_.noLines.c_lflag);
  EXPECT_EQ(LocalModes(b_.slave), b_.noEcho.c_lflag);

  // No change, and a change already put back, are passed over.
  PutBackTerminal(0);
  PutBackTerminal(other);
  EXPECT_EQ(LocalModes(b_.slave), b_.found.c_lflag);
  Set(b_, b_.noLines);
  PutBackTerminal(other);
  EXPECT_EQ(LocalModes(b_.slave), b_.noLines.c_lflag) << "a change put back twice";
  Set(b_, b_.found);

  // Every terminal put back, the latest change first: the terminal changed
  // twice ends with the settings found before the first change.
  errno = EDOM;
  PutBackEveryTerminal();
  EXPECT_EQ(errno, EDOM);
  EXPECT_EQ(LocalModes(a_.slave), a_.found.c_lflag);
  EXPECT_EQ(LocalModes(b_.slave), b_.found.c_lflag);
  // Applied again, the earliest first, so that the latest change wins; the
  // test process is not in the terminals' session, so they are its to set.
  ApplyEveryTerminalAgain();
  EXPECT_EQ(errno, EDOM);
  EXPECT_EQ(LocalModes(a_.slave), a_.noLines.c_lflag);
  EXPECT_EQ(LocalModes(b_.slave), b_.found.c_lflag);

  PutBackTerminal(second);
  EXPECT_EQ(LocalModes(a_.slave), a_.noEcho.c_lflag);
  PutBackTerminal(first);
  EXPECT_EQ(LocalModes(a_.slave), a_.found.c_lflag);

  // The record is empty: the ends change nothing. They keep errno, as the
  // signal handlers that call them must.
  Set(a_, a_.noLines);
  errno = EDOM;
  PutBackEveryTerminal();
  EXPECT_EQ(errno, EDOM);
  ApplyEveryTerminalAgain();
  EXPECT_EQ(errno, EDOM);
  EXPECT_EQ(LocalModes(a_.slave), a_.noLines.c_lflag);
}

TEST_F(TerminalRecord, AFullRecordRefusesAChangeAndLeavesTheTerminalAlone) {
  std::vector<TerminalChange> made;
  for (;;) {
    const termios& during = made.size() % 2 == 0 ? a_.noEcho : a_.found;
    const termios& found = made.size() % 2 == 0 ? a_.found : a_.noEcho;
    errno = 0;
    const TerminalChange change = ChangeTerminal(a_.slave, found, during);
    if (change == 0) break;
    made.push_back(change);
    ASSERT_LE(made.size(), 64u) << "the record never fills";
  }
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(made.size(), 8u);
  const tcflag_t before = LocalModes(a_.slave);
  EXPECT_EQ(before, made.size() % 2 == 0 ? a_.found.c_lflag : a_.noEcho.c_lflag) << "the refused change was set";
  for (auto change = made.rbegin(); change != made.rend(); ++change) PutBackTerminal(*change);
  EXPECT_EQ(LocalModes(a_.slave), a_.found.c_lflag);
}

// A put-back that the host refuses through the run's descriptor stays in the
// record with a descriptor of its own, so the caller may close its own: the
// resume then tries the found settings again instead of the run's, and so
// does the end of the process; a later put-back that the host takes puts it
// back once and closes that descriptor.
TEST_F(TerminalRecord, ARefusedPutBackIsKeptWithADescriptorOfItsOwnAndNoLongerApplied) {
  const Terminal a = a_;
  const int status = InChild([&] {
    const int lowest = LowestFreeDescriptor();
    const int fd = dup(a.slave);
    const TerminalChange change = ChangeTerminal(fd, a.found, a.noEcho);
    if (change == 0) return 1;
    if (!RefuseSettingsThrough(fd)) return kNoFilter;
    PutBackTerminal(change);
    if (LocalModes(a.slave) != a.noEcho.c_lflag) return 2; // refused: still the run's settings
    close(fd);
    ApplyEveryTerminalAgain();
    if (LocalModes(a.slave) != a.found.c_lflag) return 3;
    if (tcsetattr(a.slave, TCSANOW, &a.noLines) != 0) return 4;
    PutBackEveryTerminal();
    if (LocalModes(a.slave) != a.found.c_lflag) return 5;
    if (tcsetattr(a.slave, TCSANOW, &a.noLines) != 0) return 4;
    PutBackTerminal(change);
    if (LocalModes(a.slave) != a.found.c_lflag) return 6;
    if (LowestFreeDescriptor() != lowest) return 7; // the record's own descriptor is closed
    if (tcsetattr(a.slave, TCSANOW, &a.noLines) != 0) return 4;
    PutBackEveryTerminal();
    if (LocalModes(a.slave) != a.noLines.c_lflag) return 8; // it left the record
    return 0;
  });
  if (status == kNoFilter) GTEST_SKIP() << "no filter of system calls can be installed here";
  EXPECT_EQ(status, 0) << "first failed check in the child";
}

// A change that the host refuses is reported (0, errno the host's), and
// leaves nothing of the run's settings in force. The found settings are put
// back at once; where the host refuses that too, the record keeps their
// put-back, with a descriptor of its own, for the resume and the end of the
// process: they are what is applied again, never the run's.
TEST_F(TerminalRecord, ARefusedChangeIsReportedAndLeavesNothingInForce) {
  const Terminal a = a_;
  const int status = InChild([&] {
    const int fd = dup(a.slave);
    if (!RefuseSettingsThrough(fd)) return kNoFilter;
    errno = 0;
    if (ChangeTerminal(fd, a.found, a.noEcho) != 0) return 1;
    if (errno != EIO) return 2;
    close(fd);
    if (LocalModes(a.slave) != a.found.c_lflag) return 3;
    if (tcsetattr(a.slave, TCSANOW, &a.noLines) != 0) return 4; // changed since, by another program
    ApplyEveryTerminalAgain();
    if (LocalModes(a.slave) != a.found.c_lflag) return 5;
    if (tcsetattr(a.slave, TCSANOW, &a.noLines) != 0) return 4;
    PutBackEveryTerminal();
    if (LocalModes(a.slave) != a.found.c_lflag) return 6;
    return 0;
  });
  if (status == kNoFilter) GTEST_SKIP() << "no filter of system calls can be installed here";
  EXPECT_EQ(status, 0) << "first failed check in the child";
}

// A terminal named as the batch whose raw mode the host refuses: the failure
// reaches the channel (which ends the run with "Device I/O error"), and the
// terminal keeps its settings.
TEST_F(TerminalRecord, ARefusedRawModeOfABatchTerminalIsAFailure) {
  std::string name = std::string("C:") + ttyname(b_.slave);
  for (char& c : name) c = c == '/' ? '\\' : c;
  const Terminal b = b_;
  const int status = InChild([&] {
    PosixFiles files;
    const Result<Handle> opened = files.OpenFile(name, Access::ReadOnly);
    if (!opened.ok()) return 1;
    if (!RefuseSettingsThrough(-1)) return kNoFilter;
    if (files.SetRawMode(opened.value).ok()) return 2;
    if (LocalModes(b.slave) != b.found.c_lflag) return 3;
    if (!files.CloseFile(opened.value).ok()) return 4;
    return 0;
  });
  if (status == kNoFilter) GTEST_SKIP() << "no filter of system calls can be installed here";
  EXPECT_EQ(status, 0) << "first failed check in the child";
}

// Job control, in a session of the child's own whose controlling terminal is
// the pseudo-terminal, the checks made by a grandchild in a process group of
// its own (never an orphaned one): from the background, a setting put back
// (InBackground::Proceed) is set at once and the signal mask is as it was;
// the run's change (InBackground::Stop) stops the process by SIGTTOU until it
// is brought to the foreground; the resume applies nothing to a terminal
// whose foreground it is not in, but goes on to one that is not the
// controlling terminal; and a put-back does not stop it.
TEST_F(TerminalRecord, FromTheBackgroundAChangeStopsTheProcessAndAPutBackDoesNot) {
  const std::string path = ttyname(a_.slave);
  const Terminal a = a_;
  const Terminal b = b_;
  const int status = InChild([&] {
    alarm(20);
    if (setsid() < 0) return 1;
    const int tty = open(path.c_str(), O_RDWR); // the session's controlling terminal from here on
    if (tty < 0 || tcgetsid(tty) != getpid()) return 2;
    int progress[2];
    int resumed[2];
    if (pipe(progress) != 0 || pipe(resumed) != 0) return 3;
    const pid_t checker = fork();
    if (checker == 0) {
      // Whatever the test program was started with, SIGTTOU has its default
      // action and nothing is blocked.
      alarm(20);
      close(progress[0]);
      close(resumed[1]);
      setpgid(0, 0);
      signal(SIGTTOU, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      sigset_t maskBefore;
      sigset_t maskAfter;
      sigprocmask(SIG_SETMASK, nullptr, &maskBefore);
      if (!SetTerminalSettings(tty, a.noEcho) || LocalModes(tty) != a.noEcho.c_lflag) _exit(20);
      sigprocmask(SIG_SETMASK, nullptr, &maskAfter);
      if (sigismember(&maskAfter, SIGTTOU) != sigismember(&maskBefore, SIGTTOU)) _exit(21);
      if (write(progress[1], "1", 1) != 1) _exit(22);
      const TerminalChange change = ChangeTerminal(tty, a.noEcho, a.noLines); // stops here
      if (change == 0 || LocalModes(tty) != a.noLines.c_lflag) _exit(23);
      char go = 0;
      if (write(progress[1], "2", 1) != 1 || read(resumed[0], &go, 1) != 1) _exit(24);
      // A terminal that is not the controlling one is the process's to set
      // from the background too, and is changed without a stop.
      const TerminalChange other = ChangeTerminal(b.slave, b.found, b.noEcho);
      if (other == 0) _exit(25);
      if (!SetTerminalSettings(tty, a.found) || !SetTerminalSettings(b.slave, b.found)) _exit(26);
      ApplyEveryTerminalAgain();
      if (LocalModes(tty) != a.found.c_lflag) _exit(27); // not in the foreground: left alone
      if (LocalModes(b.slave) != b.noEcho.c_lflag) _exit(28); // applied again all the same
      PutBackTerminal(other);
      PutBackTerminal(change);
      if (LocalModes(tty) != a.noEcho.c_lflag || LocalModes(b.slave) != b.found.c_lflag) _exit(29);
      _exit(0);
    }
    if (checker < 0) return 4;
    close(progress[1]);
    close(resumed[0]);
    setpgid(checker, checker);
    signal(SIGTTOU, SIG_IGN); // this process moves the foreground while in the background
    int state = 0;
    if (waitpid(checker, &state, WUNTRACED) != checker) return 5;
    if (!WIFSTOPPED(state)) return WIFEXITED(state) ? WEXITSTATUS(state) : 6;
    if (WSTOPSIG(state) != SIGTTOU) return 7;
    pollfd watch{progress[0], POLLIN, 0};
    char step = 0;
    if (poll(&watch, 1, 0) != 1 || read(progress[0], &step, 1) != 1 || step != '1') return 8; // stopped at the put-back
    if (tcsetpgrp(tty, checker) != 0) return 9;
    kill(checker, SIGCONT);
    if (read(progress[0], &step, 1) != 1 || step != '2') return 10;
    if (tcsetpgrp(tty, getpgrp()) != 0 || write(resumed[1], "y", 1) != 1) return 11;
    if (waitpid(checker, &state, WUNTRACED) != checker) return 12;
    if (WIFSTOPPED(state)) {
      kill(checker, SIGKILL);
      return 13; // stopped by the put-back from the background
    }
    return WIFEXITED(state) ? WEXITSTATUS(state) : 14;
  });
  EXPECT_EQ(status, 0) << "first failed check (a grandchild's from 20)";
}

} // namespace
} // namespace korvalt
