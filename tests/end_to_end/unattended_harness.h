// A harness that runs korvalt-unattended as cron runs it: a session of its
// own with no controlling terminal, standard input the null device, HOME
// unset and PATH as the plan says; standard output and standard error are
// pipes that the harness reads to their ends, and no other descriptor is
// open. A step of the plan can act while the runner runs (find korvalt, send
// a signal); the pipes are read only once it has returned. A run that
// outlasts its limit is killed with everything it started, and says so.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace korvalt::e2e {

struct UnattendedPlan {
  std::string program;                // the runner to start
  std::vector<std::string> args;      // its arguments
  std::optional<std::string> path;    // PATH, or unset when empty
  bool outputClosed = false;          // standard output a pipe whose reader has gone before the start
  std::vector<int> ignoredSignals;    // ignored when the runner starts (all others at their default)
  std::vector<int> blockedSignals;    // blocked when the runner starts (none others)
  bool outputFull = false;            // standard output a pipe filled to the brim before the start
  std::function<void(pid_t runner)> whileRunning; // called once, soon after the start
  int timeoutMs = 20000;              // the whole run's limit
};

struct UnattendedOutcome {
  bool timedOut = false;   // killed by the harness after the limit
  bool exited = false;     // ended by exit() with `exitCode`
  int exitCode = -1;
  bool signalled = false;  // ended by the signal `signal`
  int signal = 0;
  std::string output;      // every byte written to standard output
  std::string errors;      // every byte written to standard error
  std::int64_t elapsedMs = 0; // from the start to the end of the runner and of its output
};

// Runs the plan in `dir`.
UnattendedOutcome RunUnattended(const testing::ScratchDir& dir, const UnattendedPlan& plan);

// The processes whose parent is `parent` and whose command name is `name`.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name);

// The first child of `parent` named `name` to appear within `timeoutMs`, or -1.
pid_t AwaitChild(pid_t parent, const std::string& name, int timeoutMs);

// True while `pid` is a process that has not ended (a zombie has ended).
bool Running(pid_t pid);

// A readable account of an outcome for failure messages.
std::string Describe(const UnattendedOutcome& outcome);

} // namespace korvalt::e2e
