// The end-to-end harness: a pseudo-terminal, a child process in its own
// session with that terminal as its controlling terminal, and a parent loop
// that plays the user's steps while it collects everything the terminal shows.
#include "tests/end_to_end/pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvalt::e2e {

using testing::ReadWholeFile;
using testing::WriteWholeFile;

namespace {

std::int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Puts `fd` on the standard handle `target`, or fails the child.
void PlaceOn(int fd, int target) {
  if (fd < 0 || dup2(fd, target) < 0) _exit(126);
}

// The child's side: its own session with the terminal as controlling
// terminal, the standard handles as the plan says, the scratch folder as
// working directory, default signal dispositions, then the program.
[[noreturn]] void StartChild(const std::string& program, const ScratchDir& dir, const RunPlan& plan,
                             int slave, const std::string& inPath, const std::string& outPath,
                             const std::string& errPath) {
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  // A program ended by SIGQUIT leaves no core file behind.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  PlaceOn(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
  if (plan.output == Output::Terminal) {
    PlaceOn(slave, 1);
  } else {
    PlaceOn(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
  }
  switch (plan.input) {
    case Input::Terminal: PlaceOn(slave, 0); break;
    case Input::File: PlaceOn(open(inPath.c_str(), O_RDONLY), 0); break;
    case Input::NullDevice: PlaceOn(open("/dev/null", O_RDONLY), 0); break;
    case Input::Closed: close(0); break;
  }
  // Nothing else of the parent's stays open in the program.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  if (chdir(dir.path().c_str()) != 0) _exit(126);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : plan.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// The parent's side of one run.
class Session {
 public:
  Session(int master, int slave, pid_t child, std::int64_t deadline, RunOutcome& outcome)
      : master_(master), slave_(slave), child_(child), deadline_(deadline), outcome_(outcome) {}

  // Reads what the terminal shows for up to `ms` milliseconds, returning early
  // when the child ends.
  void Pump(int ms) {
    const std::int64_t until = std::min(NowMs() + ms, deadline_);
    for (;;) {
      Drain();
      if (Reap()) return;
      const std::int64_t left = until - NowMs();
      if (left <= 0) return;
      pollfd watch{master_, POLLIN, 0};
      poll(&watch, 1, static_cast<int>(std::min<std::int64_t>(left, 5)));
    }
  }

  void Play(const Step& step) {
    switch (step.kind) {
      case Step::Kind::Type: {
        const std::int64_t began = NowMs();
        TypeBytes(step.bytes);
        outcome_.typed.emplace_back(began, NowMs());
        break;
      }
      case Step::Kind::AwaitOutput:
        while (outcome_.terminal.find(step.bytes) == std::string::npos) {
          if (ended_ || NowMs() >= deadline_) {
            outcome_.stepFailed = true;
            return;
          }
          Pump(5);
        }
        break;
      case Step::Kind::AwaitKeyMode:
        for (;;) {
          termios now{};
          if (tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) == 0) break;
          if (ended_ || NowMs() >= deadline_) {
            outcome_.stepFailed = true;
            return;
          }
          Pump(2);
        }
        break;
      case Step::Kind::Sleep: Pump(step.ms); break;
      case Step::Kind::Signal:
        if (!ended_) kill(child_, step.signal);
        break;
      case Step::Kind::NoteRunning: outcome_.running.push_back(!Reap()); break;
    }
  }

  // Waits for the end of the child until the deadline, then kills it.
  void Finish() {
    while (!Reap() && NowMs() < deadline_) Pump(50);
    if (!ended_) {
      kill(child_, SIGKILL);
      outcome_.timedOut = true;
      int status = 0;
      while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
      }
      ended_ = true;
    }
    // Whatever the program wrote last is read until the terminal is quiet.
    for (int quiet = 0; quiet < 4;) {
      pollfd watch{master_, POLLIN, 0};
      if (poll(&watch, 1, 5) > 0 && Drain()) {
        quiet = 0;
      } else {
        ++quiet;
      }
    }
  }

  bool ended() const { return ended_; }

 private:
  bool Drain() {
    bool any = false;
    char chunk[4096];
    for (;;) {
      const ssize_t got = read(master_, chunk, sizeof chunk);
      if (got <= 0) return any;
      outcome_.terminal.append(chunk, static_cast<std::size_t>(got));
      any = true;
    }
  }

  bool Reap() {
    if (ended_) return true;
    int status = 0;
    const pid_t done = waitpid(child_, &status, WNOHANG);
    if (done != child_) return false;
    ended_ = true;
    outcome_.endedAt = NowMs();
    if (WIFEXITED(status)) {
      outcome_.exited = true;
      outcome_.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      outcome_.signalled = true;
      outcome_.signal = WTERMSIG(status);
    }
    return true;
  }

  void TypeBytes(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size() && NowMs() < deadline_) {
      const ssize_t put = write(master_, bytes.data() + done, bytes.size() - done);
      if (put > 0) {
        done += static_cast<std::size_t>(put);
      } else {
        Pump(1);
      }
    }
  }

  int master_;
  int slave_;
  pid_t child_;
  std::int64_t deadline_;
  RunOutcome& outcome_;
  bool ended_ = false;
};

// The bytes still waiting in the terminal's input queue. The queue is looked
// at with line editing off, since in cooked mode the count covers only whole
// lines; switching it off keeps what the queue holds.
void TakeLeftover(int slave, RunOutcome& outcome) {
  termios look = outcome.after;
  look.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  look.c_cc[VMIN] = 0;
  look.c_cc[VTIME] = 0;
  if (tcsetattr(slave, TCSANOW, &look) != 0) return;
  int waiting = 0;
  if (ioctl(slave, FIONREAD, &waiting) != 0) return;
  outcome.unread = waiting;
  std::string bytes(static_cast<std::size_t>(waiting), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(slave, bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  outcome.leftover = bytes;
}

// Bytes written to the master reach the terminal's input queue a little
// later, when the kernel's line discipline takes them in, and only then are
// they echoed. Keys typed "before the start" must be in the queue before the
// program starts: otherwise a program that switches echo off or polls for a
// key at once races the kernel, and sees the keys or their echo only now and
// then. The echo is produced when the whole write has been taken in, so the
// first echoed byte says that the keys wait in the queue. Gives what the
// terminal showed by then (the echo); the rest of it is read with the run.
std::string AwaitTypedAhead(int master, const termios& settings) {
  std::string shown;
  if ((settings.c_lflag & ECHO) == 0) return shown;
  const std::int64_t until = NowMs() + 10000;
  while (shown.empty() && NowMs() < until) {
    pollfd watch{master, POLLIN, 0};
    poll(&watch, 1, 50);
    char chunk[4096];
    for (ssize_t got; (got = read(master, chunk, sizeof chunk)) > 0;) shown.append(chunk, static_cast<std::size_t>(got));
  }
  if (shown.empty()) throw std::runtime_error("the keys typed before the start were never taken in");
  return shown;
}

std::string Escaped(const std::string& bytes) {
  std::string text;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\\') {
      text += "\\\\";
    } else if (c >= 32 && c < 127) {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    }
  }
  return text;
}

} // namespace

// --- Steps ---

Step Type(std::string bytes) { return {Step::Kind::Type, std::move(bytes), 0, 0}; }
Step AwaitOutput(std::string bytes) { return {Step::Kind::AwaitOutput, std::move(bytes), 0, 0}; }
Step AwaitKeyMode() { return {Step::Kind::AwaitKeyMode, {}, 0, 0}; }
Step Sleep(int ms) { return {Step::Kind::Sleep, {}, ms, 0}; }
Step Signal(int signal) { return {Step::Kind::Signal, {}, 0, signal}; }
Step NoteRunning() { return {Step::Kind::NoteRunning, {}, 0, 0}; }

// --- A run ---

RunOutcome RunProgram(const std::string& program, const ScratchDir& dir, const RunPlan& plan) {
  RunOutcome outcome;
  // The harness's own files (input, output, errors) live apart from the
  // program's folder, so that they never show among its entries.
  ScratchDir io;
  const std::string inPath = io.PathOf("in");
  const std::string outPath = io.PathOf("out");
  const std::string errPath = io.PathOf("err");
  if (plan.input == Input::File) WriteWholeFile(inPath, plan.inputBytes);

  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  termios cooked{};
  tcgetattr(slave, &cooked);
  cooked.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(slave, TCSANOW, &cooked);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);

  if (!plan.typedBeforeStart.empty()) {
    const ssize_t put = write(master, plan.typedBeforeStart.data(), plan.typedBeforeStart.size());
    if (put != static_cast<ssize_t>(plan.typedBeforeStart.size())) throw std::runtime_error("typing failed");
    outcome.terminal = AwaitTypedAhead(master, cooked);
  }
  tcgetattr(slave, &outcome.before);

  const std::int64_t deadline = NowMs() + plan.timeoutMs;
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) StartChild(program, dir, plan, slave, inPath, outPath, errPath);

  Session session(master, slave, child, deadline, outcome);
  for (const Step& step : plan.steps) {
    session.Play(step);
    if (outcome.stepFailed) break;
  }
  session.Finish();

  tcgetattr(slave, &outcome.after);
  TakeLeftover(slave, outcome);
  close(master);
  close(slave);
  if (plan.output == Output::File) outcome.output = ReadWholeFile(outPath);
  outcome.errors = ReadWholeFile(errPath);
  return outcome;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string Describe(const RunOutcome& outcome) {
  std::ostringstream text;
  if (outcome.timedOut) text << "timed out (killed); ";
  if (outcome.stepFailed) text << "a step ran out of time; ";
  if (outcome.exited) text << "exit " << outcome.exitCode << "; ";
  if (outcome.signalled) text << "signal " << outcome.signal << "; ";
  text << "terminal \"" << Escaped(outcome.terminal) << "\"; output \"" << Escaped(outcome.output)
       << "\"; errors \"" << Escaped(outcome.errors) << "\"; unread " << outcome.unread << " \""
       << Escaped(outcome.leftover) << "\"";
  return text.str();
}

} // namespace korvalt::e2e
