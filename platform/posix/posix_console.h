// The POSIX (Linux) console: the run's terminal as its keyboard and screen.
// The input terminal's key mode for the run, the key poll and the reading of
// one keystroke (decoded by key_decoding.h), the report's and the error
// report's output, and the pause's flush and key wait. The signals of the run
// (run_signals.h) are put in place and taken away through it, as the
// platform's break and critical-error handlers.
#pragma once

#include <signal.h>

#include <cstdint>
#include <optional>

#include "platform/posix/failing_poll.h"
#include "platform/posix/host_calls.h"
#include "platform/posix/run_signals.h"
#include "platform/posix/terminal_settings.h"
#include "runtime/platform.h"

namespace korvalt {

// Nanoseconds of a clock that never goes back.
using MonotonicNanoseconds = std::int64_t (*)();

// The key poll asks the terminal before this much time has passed since it
// last asked (and always on the first poll, after a short read of the batch
// and when the terminal has signalled input), so a key that has waited this
// long when a poll begins is found by that poll.
inline constexpr std::int64_t kKeyAskSpacing = 1'000'000; // 1 ms in nanoseconds

// The key poll reads the clock only every so many polls: as many as the passes
// of the walk measured since the last reading take in this much time, and at
// most kMostPollsPerClockRead; every poll when a pass takes longer. At 32 the
// clock costs a hot pass about a nanosecond. A key does not wait for these
// readings: the terminal signals its arrival (KeyAsks::BySignal), and the next
// poll asks. They serve what sends no signal: a terminal that hangs up, and
// one whose polls fail.
inline constexpr std::int64_t kClockReadSpacing = 100'000; // 0.1 ms in nanoseconds
inline constexpr std::int32_t kMostPollsPerClockRead = 32;

// How the key poll learns that a key may be waiting.
enum class KeyAsks : std::uint8_t {
  // The terminal signals each arrival of input (SIGIO on a descriptor of its
  // own), so that the next poll asks, however the speed of the walk changes.
  BySignal,
  // The clock, read at every poll: where the terminal gives no signal, and for
  // tests that move a clock of their own.
  ByClock,
};


class PosixConsole {
 public:
  // The console on the input and output descriptors given; the clock serves
  // the key poll's spacing of its asks. Decides here, before anything is
  // changed, whether the input is a terminal. Ignores SIGPIPE from here on: a
  // closed pipe never ends the run.
  explicit PosixConsole(int input = 0, int output = 1, MonotonicNanoseconds clock = ReadMonotonicClock,
                        KeyAsks asks = KeyAsks::BySignal);
  ~PosixConsole();
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  void ClaimConsole();
  void ReleaseConsole();
  bool KeyWaiting();
  KeyStroke ReadKey();
  void ScreenOut(std::uint8_t character);
  void ConsoleOut(std::uint8_t byte);
  void FlushKeyboard();
  std::uint8_t FlushAndReadKey();
  bool BreakChecking();
  void SetBreakChecking(bool on);
  void InstallBreakHandler();
  void InstallCriticalHandler();
  void RestoreCriticalHandler();

  // Told by the platform when a read of the batch came back short, so that
  // the next key poll asks the terminal whatever the clock says.
  void NoteShortRead();

  // The terminal whose keys are the run's keys, for the waits of the files
  // layer to watch; -1 when the input is not a terminal.
  int KeyTerminal() const { return inputIsTerminal_ ? input_ : -1; }

  // True when the input is the console: a terminal, as decided when the
  // console was made. Only then does a claim set the key mode.
  bool InputIsTerminal() const { return inputIsTerminal_; }

 private:
  // How a wait for the input ended.
  enum class Wait : std::uint8_t { Ready, Quiet, HungUp, Failed };

  Wait WaitForInput(int timeoutMs);
  void SpaceClockReads(std::int64_t now);
  bool AskTerminal(std::int64_t now);
  void WatchInput();
  void UnwatchInput();
  std::optional<std::uint8_t> NextByte(int timeoutMs);
  void ForgetPoll();
  void DiscardWaiting();
  void WriteByte(std::uint8_t byte);

  int input_;
  int output_;
  bool inputIsTerminal_;
  MonotonicNanoseconds clock_;
  TerminalChange keyMode_ = 0; // the key mode in force on the input terminal, 0 when not
  bool utf8Input_ = false;     // the terminal's input is UTF-8 (IUTF8): a character may take several bytes
  bool breakChecking_ = true;  // this host has no extended break checking; the value is kept
  bool keySeen_ = false;       // the last ask found a key (or a hang-up) not yet taken
  bool mustAsk_ = true;        // the next poll asks the terminal whatever the clock says
  std::int64_t lastAsk_ = 0;   // clock reading at the last ask
  std::int64_t lastClockRead_ = 0;    // clock reading at the last poll that read it
  std::int32_t pollsSinceClockRead_ = 0;
  std::int32_t pollsPerClockRead_ = 1; // the spacing of the clock readings, in polls
  std::int64_t unreadTime_ = 0;        // the measured time of the polls until the next reading
  KeyAsks asks_;               // BySignal falls to ByClock for good when the terminal gives no signal
  int inputWatch_ = -1;        // the descriptor of the input terminal that signals input, when set up
  FailingPolls failing_;       // the asks of the key poll that failed in a row
  RunSignals signals_;          // the run's handlers, put in place and taken away
};

} // namespace korvalt
