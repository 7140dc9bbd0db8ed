// The harness of the unattended runs; see unattended_harness.h.
#include "tests/end_to_end/unattended_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

// Runs one program in a session of its own and collects what it wrote and how it ended.
// RunUnattended makes two pipes and forks; StartRunner turns the child into the runner, while the
// parent first lets the plan's step finish and then alternates between a non-blocking waitpid and
// short polls of the pipes. That loop ends when the runner is reaped and both pipes are finished,
// or when the limit passes and KillEverything acts. The process lookups read /proc afresh at each
// call, so a step can use them meanwhile.
extern char** environ;

namespace korvalt::e2e {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The harness's environment less HOME and PATH, with the plan's PATH.
std::vector<std::string> Environment(const UnattendedPlan& plan) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("HOME=", 0) == 0 || text.rfind("PATH=", 0) == 0) continue;
    entries.push_back(text);
  }
  // An unset path leaves the runner with no PATH entry at all; a path holding an empty string
  // gives "PATH=".
  if (plan.path) entries.push_back("PATH=" + *plan.path);
  return entries;
}

// The child's side: a new session without a terminal, the null device as
// standard input, no other descriptor than the three standard ones, the
// signals as a daemon leaves them (default, none blocked) unless the plan
// says otherwise, then the runner.
[[noreturn]] void StartRunner(const testing::ScratchDir& dir, const UnattendedPlan& plan, int output, int errors) {
  // The child's process id becomes its group id too, which the kill of -runner in KillEverything
  // relies on.
  setsid();
  const int null = open("/dev/null", O_RDONLY);
  // The copies made by dup2 lack the close-on-exec flag of the pipe ends, so they survive the
  // execve.
  dup2(null, STDIN_FILENO);
  dup2(output, STDOUT_FILENO);
  dup2(errors, STDERR_FILENO);
  // Nothing of the test program's reaches the runner, which keeps what it
  // inherits open for korvalt.
  close_range(3, ~0U, 0);
  // An ignored signal stays ignored across execve, so the defaults must be restored here, before
  // the plan's own list is applied.
  for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::signal(signal, SIG_DFL);
  }
  for (int signal : plan.ignoredSignals) ::signal(signal, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal : plan.blockedSignals) sigaddset(&blocked, signal);
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  // An exit code of 200 means that the folder could not be entered, 201 below that the program
  // could not be executed.
  if (chdir(dir.path().c_str()) != 0) _exit(200);
  std::vector<std::string> args{plan.program};
  args.insert(args.end(), plan.args.begin(), plan.args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change or grow before the execve.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = Environment(plan);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  execve(plan.program.c_str(), argv.data(), envp.data());
  _exit(201);
}

// Kills the runner and whatever korvalt it started, for a run past its limit.
void KillEverything(pid_t runner) {
  // The tools go first: they are found by their parent's id, and a dead runner's children would
  // have been given another parent.
  for (pid_t tool : ChildrenNamed(runner, "korvalt")) {
    kill(-tool, SIGKILL);
    kill(tool, SIGKILL);
  }
  kill(-runner, SIGKILL);
  kill(runner, SIGKILL);
}

} // namespace

std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    // A process may end during the scan; its line then stays empty and is skipped below for want
    // of parentheses.
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...; the name may hold blanks and parentheses.
    const auto open = line.find('(');
    // Searching from the end copes with a name such as "a) b": "42 (a) b) S 7" gives that name,
    // state S and parent 7.
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && line.substr(open + 1, close - open - 1) == name) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

pid_t AwaitChild(pid_t parent, const std::string& name, int timeoutMs) {
  const auto start = Clock::now();
  while (MillisecondsSince(start) < timeoutMs) {
    const auto found = ChildrenNamed(parent, name);
    if (!found.empty()) return found.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  // The state stands two places after the parenthesis: in "42 (sh) Z 1" that is 8 after 6, and Z
  // makes the answer false.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

UnattendedOutcome RunUnattended(const testing::ScratchDir& dir, const UnattendedPlan& plan) {
  UnattendedOutcome outcome;
  int output[2];
  int errors[2];
  if (pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) {
    outcome.errors = "harness: no pipe";
    return outcome;
  }
  if (plan.outputFull) {
    const int flags = fcntl(output[1], F_GETFL);
    // Without this the write that finds the pipe full would block for good. The flags are shared
    // with the child's copy, so they are put back after the filling. The dots stay at the head of
    // the collected output.
    fcntl(output[1], F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, '.');
    while (write(output[1], filler.data(), filler.size()) > 0) {
    }
    fcntl(output[1], F_SETFL, flags);
  }
  // The reader is gone before the runner starts, so that no write of the
  // runner can come before it, however long this process waits for its turn.
  if (plan.outputClosed) {
    close(output[0]);
    // The loop below takes -1 for a finished pipe, and poll skips a negative descriptor.
    output[0] = -1;
  }
  const auto start = Clock::now();
  const pid_t runner = fork();
  if (runner == 0) StartRunner(dir, plan, output[1], errors[1]);
  // While this process held a write end, the reads would never come to an end of file.
  close(output[1]);
  close(errors[1]);
  if (runner < 0) {
    outcome.errors = "harness: no fork";
    return outcome;
  }
  // The step's time counts towards the limit: after a step of 3500 ms, 16500 of 20000 ms are left.
  if (plan.whileRunning) plan.whileRunning(runner);

  int status = 0;
  bool ended = false;
  for (;;) {
    const std::int64_t left = plan.timeoutMs - MillisecondsSince(start);
    if (left <= 0) {
      outcome.timedOut = true;
      KillEverything(runner);
      break;
    }
    // Once reaped, the runner must not be waited for again, as a second waitpid would fail and
    // lose nothing but the meaning of `ended`.
    if (!ended) ended = waitpid(runner, &status, WNOHANG) == runner;
    if (ended && output[0] < 0 && errors[0] < 0) break;
    pollfd watch[2] = {{output[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
    // The end of the runner does not wake poll, so the cap of 5 ms bounds how late it is noticed.
    poll(watch, 2, static_cast<int>(std::min<std::int64_t>(left, 5)));
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? output[0] : errors[0];
      // A hang-up counts as well as data, since only the read that returns 0 closes the pipe.
      if (fd < 0 || watch[i].revents == 0) continue;
      char bytes[4096];
      const ssize_t got = read(fd, bytes, sizeof bytes);
      if (got > 0) {
        (i == 0 ? outcome.output : outcome.errors).append(bytes, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
      }
    }
  }
  if (!ended) waitpid(runner, &status, 0);
  for (int fd : {output[0], errors[0]}) {
    if (fd >= 0) close(fd);
  }
  outcome.elapsedMs = MillisecondsSince(start);
  // A run past its limit counts as neither exited nor signalled, even if the runner itself had
  // ended and only its output was still held open.
  if (!outcome.timedOut && WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exitCode = WEXITSTATUS(status);
  } else if (!outcome.timedOut && WIFSIGNALED(status)) {
    outcome.signalled = true;
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

std::string Describe(const UnattendedOutcome& outcome) {
  std::ostringstream text;
  text << (outcome.timedOut ? "timed out" : outcome.exited ? "exit " + std::to_string(outcome.exitCode)
                                           : outcome.signalled ? std::string("signal ") + sigabbrev_np(outcome.signal)
                                                               : std::string("no end"))
       << " after " << outcome.elapsedMs << " ms; output [";
  for (const char byte : outcome.output) {
    // A plain char may be negative; the cast makes byte 0xff print as \xff, not as a sign-extended
    // number.
    const auto c = static_cast<unsigned char>(byte);
    if (c == '\r') text << "\\r";
    else if (c == '\n') text << "\\n";
    else if (c < 32 || c >= 127) text << "\\x" << std::hex << int{c} << std::dec;
    else text << c;
  }
  text << "]; errors [" << outcome.errors << "]";
  return text.str();
}

} // namespace korvalt::e2e
