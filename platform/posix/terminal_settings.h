// The POSIX layer's one way of reading and setting a terminal's settings, its
// one rule of what a terminal is, and the record of every terminal whose
// settings the run has changed: the input
// terminal in its key mode, a terminal named as the batch in raw mode. The
// record is what every end puts back (the normal end, a run error, the end of
// the process, a signal that ends or stops the process) and what a resume
// after a stop applies again, so no end leaves a terminal in the run's mode.
//
// The record is a small fixed table with no allocation. The signal handlers
// read it while the run may be changing it, so every change is made with all
// signals blocked, and everything a handler calls here is async-signal-safe.
#pragma once

#include <termios.h>

#include <cstdint>

namespace korvalt {

// How a change of settings meets job control.
enum class InBackground : std::uint8_t {
  // A process in the background is stopped by SIGTTOU until it is brought to
  // the foreground, as job control wants when a run takes a terminal over.
  Stop,
  // SIGTTOU is blocked around the call, so that settings are put back also by
  // a process in the background and by a signal handler.
  Proceed,
};

// Reads the terminal's settings; false with errno set when they cannot be read.
bool ReadTerminalSettings(int fd, termios& settings);

// The POSIX layer's one rule of what a terminal is: a descriptor whose
// settings can be read; or one whose settings the host would not give (a
// terminal that has hung up answers EIO) while it is a character device and
// the host did not say that it has no settings (ENOTTY, or EINVAL from some
// devices). A descriptor of which neither can be learnt is no terminal.
bool IsTerminal(int fd);

// Sets the terminal's settings at once, without discarding input that waits,
// made again when a signal interrupts it; false with errno set when the host
// refuses. Async-signal-safe.
bool SetTerminalSettings(int fd, const termios& settings, InBackground background = InBackground::Proceed);

// A change of a terminal's settings in the record; 0 is none.
using TerminalChange = int;

// Sets `during` on the terminal, after recording that `found` is to be put
// back. Gives the change, or 0 with errno set when `during` could not be set
// (the found settings are then put back at once, or at the process end when
// that fails too) or when the record is full.
TerminalChange ChangeTerminal(int fd, const termios& found, const termios& during,
                              InBackground background = InBackground::Stop);

// Puts back the settings found before the change; a change that is not in the
// record (0 included) is passed over. When they are back, the change leaves
// the record. When the host refuses, the change stays in the record, no longer
// applied again at a resume, and is tried again by PutBackEveryTerminal at the
// process end; the record keeps a descriptor of its own for that, so the
// caller may close its descriptor. No caller could do more about a refusal,
// so none is told of it.
void PutBackTerminal(TerminalChange change);

// Puts back the found settings of every terminal in the record, the latest
// change first, so that a terminal changed twice (the input terminal named as
// the batch too) ends with the settings found before the first change. The
// record stays as it is. Async-signal-safe: the signal handlers and the end of
// the process call it.
void PutBackEveryTerminal();

// After a stop: applies again the settings the run set on each terminal still
// in force, the earliest change first so that the latest one wins, and only
// where the run is in the foreground (or the terminal is not its controlling
// one). A change whose put-back failed is tried again instead.
// Async-signal-safe.
void ApplyEveryTerminalAgain();

} // namespace korvalt
