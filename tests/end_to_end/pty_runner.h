// A small harness that runs a program as a user runs it from a shell: in a
// scratch folder, with standard input a pseudo-terminal, a file, the null
// device or closed, and standard output the terminal or a file. The parent
// plays the user: it types bytes to the terminal at chosen moments, waits for
// output or for the terminal's key mode, sends signals, and gives up (killing
// the program) when a run takes longer than its time limit, so that a test
// never hangs.
//
// The terminal is a fresh pseudo-terminal in its usual cooked settings (line
// editing, echo, signal keys) except that output processing (OPOST) is off, so
// that the bytes the terminal shows are exactly the bytes the program wrote
// (and the echo of keys typed while the terminal is cooked). The program is a
// session leader with the terminal as its controlling terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace korvalt::e2e {

using testing::ScratchDir;

enum class Input { Terminal, File, NullDevice, Closed };
enum class Output { Terminal, File };

// One action of the user during a run, taken in order.
struct Step {
  enum class Kind {
    Type,          // write `bytes` to the terminal
    AwaitOutput,   // wait until the terminal has shown `bytes` (anywhere in its output)
    AwaitKeyMode,  // wait until the terminal's line editing is off (the program took it)
    Sleep,         // wait `ms` milliseconds
    Signal,        // send `signal` to the program
    NoteRunning,   // record whether the program is still running
  };
  Kind kind = Kind::Sleep;
  std::string bytes;
  int ms = 0;
  int signal = 0;
};

Step Type(std::string bytes);
Step AwaitOutput(std::string bytes);
Step AwaitKeyMode();
Step Sleep(int ms);
Step Signal(int signal);
Step NoteRunning();

struct RunPlan {
  std::vector<std::string> args;   // the arguments after the program's name
  Input input = Input::Terminal;
  std::string inputBytes;          // the contents of the input file (Input::File)
  Output output = Output::File;
  std::string typedBeforeStart;    // bytes typed to the terminal before the program starts
  std::vector<Step> steps;         // the user's actions while the program runs
  int timeoutMs = 10000;           // the whole run's limit, steps included
};

struct RunOutcome {
  bool timedOut = false;           // killed by the harness after the limit
  bool stepFailed = false;         // an AwaitOutput or AwaitKeyMode step ran out of time
  bool exited = false;             // ended by exit() with `exitCode`
  int exitCode = -1;
  bool signalled = false;          // ended by the signal `signal`
  int signal = 0;
  std::string terminal;            // every byte the terminal showed
  std::string output;              // the output file's bytes (Output::File)
  std::string errors;              // what the program wrote to standard error
  termios before{};                // the terminal's settings before the start
  termios after{};                 // and after the end
  int unread = -1;                 // input bytes left unread in the terminal afterwards
  std::string leftover;            // those bytes
  std::vector<bool> running;       // one entry per NoteRunning step
  // One entry per Type step: when its write began and when it ended, in
  // milliseconds of the monotonic clock, so that a test can tell whether a
  // busy machine kept the harness from typing at the pace the plan asked.
  std::vector<std::pair<std::int64_t, std::int64_t>> typed;
  // When the harness saw the program end, in the same milliseconds (within
  // the 5 ms at which it looks while it waits); -1 when it never did.
  std::int64_t endedAt = -1;
};

// Runs `program` with the arguments of the plan, in the folder given.
RunOutcome RunProgram(const std::string& program, const ScratchDir& dir, const RunPlan& plan);

// True when the two settings agree in every flag, control character and speed.
bool SameSettings(const termios& a, const termios& b);

// A readable account of an outcome for failure messages.
std::string Describe(const RunOutcome& outcome);

} // namespace korvalt::e2e
