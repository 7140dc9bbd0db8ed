// The POSIX (Linux) console: the terminal's key mode for the run, the key poll
// and the keystroke reader (escape sequences taken whole and given as PC scan
// codes), the report's and the error report's output, the pause's flush and
// key wait, and the signal handling that stands in for the break and
// critical-error handlers.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstdint>
#include <optional>

#include "runtime/platform.h"

namespace korvalt {

// Nanoseconds of a clock that never goes back.
using MonotonicNanoseconds = std::int64_t (*)();

// The host's monotonic clock, read without a system call.
std::int64_t ReadMonotonicClock();

// The key poll reads the clock once in this many polls; it asks the terminal
// for real when the clock shows that a millisecond has passed.
inline constexpr int kPollsPerClockRead = 16;

// The terminal's settings as the run found them and as the run wants them,
// kept where the signal handlers can reach them.
struct TerminalModes {
  int fd = -1;                       // the input terminal
  termios found{};                   // the settings found at the claim
  termios keyMode{};                 // the run's key mode
  volatile sig_atomic_t claimed = 0; // the run's mode was applied and not yet put back
};

class PosixConsole {
 public:
  // The console on the input and output descriptors given; the clock serves
  // the key poll's spacing of its real checks. Ignores SIGPIPE from here on:
  // a closed pipe never ends the run.
  explicit PosixConsole(int input = 0, int output = 1, MonotonicNanoseconds clock = ReadMonotonicClock);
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

  // Told by the platform when a positioned read of the batch came back short,
  // so that the next key poll asks the terminal for real.
  void NoteShortRead();

 private:
  // The signals whose handlers put the terminal back: those that end the
  // process, the stop and the continue.
  static constexpr int kHandledSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
  static constexpr int kHandledCount = static_cast<int>(sizeof kHandledSignals / sizeof kHandledSignals[0]);

  // How a wait for the input ended.
  enum class Wait : std::uint8_t { Ready, Quiet, HungUp };

  Wait WaitForInput(int timeoutMs);
  std::optional<std::uint8_t> NextByte(int timeoutMs);
  KeyStroke ReadEscapeSequence(bool afterMeta = false);
  void TakeCharacterRest(std::uint8_t lead);
  KeyStroke ReadControlSequence();
  void ForgetPoll();
  void DiscardWaiting();
  void WriteByte(std::uint8_t byte);

  int input_;
  int output_;
  bool inputIsTerminal_;
  MonotonicNanoseconds clock_;
  TerminalModes modes_;
  bool breakChecking_ = true;  // this host has no extended break checking; the value is kept
  bool keySeen_ = false;       // the last real check found a key not yet taken
  std::optional<std::uint8_t> pending_; // a byte read ahead that begins the next keystroke
  bool mustAsk_ = true;        // the next poll asks the terminal whatever the clock says
  std::int64_t lastCheck_ = 0; // clock reading of the last real check
  int pollsBeforeClock_ = kPollsPerClockRead; // polls left until the clock is read again
  bool handlersInstalled_ = false;
  struct sigaction savedActions_[kHandledCount] = {};
};

} // namespace korvalt
