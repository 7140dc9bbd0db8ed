// The POSIX (Linux) console: the terminal's key mode for the run, the key poll
// and the keystroke reader (escape sequences taken whole and given as PC scan
// codes), the report's and the error report's output, the pause's flush and
// key wait, and the signal handling that stands in for the break and
// critical-error handlers.
#pragma once

#include <cstdint>

#include "runtime/platform.h"

namespace korvalt {

class PosixConsole {
 public:
  PosixConsole();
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
};

} // namespace korvalt
