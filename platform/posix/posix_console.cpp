// The POSIX (Linux) console. The input terminal is put in a key mode for the
// run (a key is delivered at once, without echo and without signals) through
// its settings only, never through the open file's flags, which the shell
// shares; every end puts back the settings found. A waiting key is seen by
// asking the terminal with a zero-timeout poll, at most about once a
// millisecond and at once after a short read of the batch, so that the walk
// pays far less than a system call per pass. A keystroke is read whole: an
// escape sequence byte by byte up to its last byte and no further, given as a
// PC scan code. The signals that end or stop a process from outside put the
// terminal back first.
#include "platform/posix/posix_console.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace korvalt {

namespace {

constexpr std::uint8_t kEscape = 27;

// The spacing of the key poll's real checks of the terminal.
constexpr std::int64_t kRealCheckSpacing = 1'000'000; // 1 ms in nanoseconds

// How long the next byte of an escape sequence that has begun may take.
constexpr int kSequenceByteWaitMs = 30;

// The quiet that ends the discarding of keys, and the bound on its whole.
constexpr int kQuietMs = 30;
constexpr int kDiscardBoundMs = 300;

// Bytes taken after "ESC [" before a sequence without a final byte is given up.
constexpr int kControlSequenceBound = 32;

// The modes whose settings the signal handlers put back; set while the run's
// critical handlers are installed.
std::atomic<TerminalModes*> handledModes{nullptr};

// Sets the terminal's settings at once, without discarding anything, retried
// when a signal interrupts it. SIGTTOU is blocked around the call so that a
// process in the background is not stopped by it. Only async-signal-safe calls:
// the signal handlers use it too.
void SetTerminalSettings(int fd, const termios& settings) {
  sigset_t ttou;
  sigset_t before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &before);
  while (tcsetattr(fd, TCSANOW, &settings) != 0 && errno == EINTR) {
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Puts the found settings back when the run's mode is in force.
void PutBackFromHandler() {
  TerminalModes* modes = handledModes.load();
  if (modes != nullptr && modes->claimed != 0) SetTerminalSettings(modes->fd, modes->found);
}

// Gives the signal its default disposition, unblocks it and raises it again.
void RaiseWithDefault(int signal) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
}

// SIGTERM, SIGHUP, SIGQUIT: the terminal back, then the end by the same signal.
extern "C" void EndBySignal(int signal) {
  PutBackFromHandler();
  RaiseWithDefault(signal);
}

// SIGTSTP: the terminal back, then the stop; once continued, this handler is
// armed again (the SIGCONT handler applies the key mode again).
extern "C" void StopBySignal(int signal) {
  const int savedErrno = errno;
  PutBackFromHandler();
  struct sigaction ours {};
  sigaction(signal, nullptr, &ours);
  RaiseWithDefault(signal);
  sigaction(signal, &ours, nullptr);
  errno = savedErrno;
}

// SIGCONT: the run's key mode again, unless the terminal belongs to another
// process group in the foreground (it is applied when the run comes back to
// the foreground, which sends SIGCONT again).
extern "C" void ContinueBySignal(int) {
  const int savedErrno = errno;
  TerminalModes* modes = handledModes.load();
  if (modes != nullptr && modes->claimed != 0) {
    const pid_t foreground = tcgetpgrp(modes->fd);
    if (foreground == -1 || foreground == getpgrp()) SetTerminalSettings(modes->fd, modes->keyMode);
  }
  errno = savedErrno;
}

// Blocks the signals given for the life of the object, so that a handler never
// sees the terminal's settings half changed.
class SignalBlock {
 public:
  explicit SignalBlock(const int* signals, int count) {
    sigset_t set;
    sigemptyset(&set);
    for (int i = 0; i < count; ++i) sigaddset(&set, signals[i]);
    sigprocmask(SIG_BLOCK, &set, &before_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t before_;
};

// The key mode made from the settings found: no line editing, no echo, no
// signal keys, no translation of carriage return and line feed, no output flow
// control keys, and a read that never waits. The output flags stay as found.
constexpr tcflag_t kLocalOff = ICANON | ECHO | ISIG | IEXTEN;
constexpr tcflag_t kInputOff = ICRNL | INLCR | IGNCR | IXON;

termios KeyModeOf(const termios& found) {
  termios mode = found;
  mode.c_lflag &= ~kLocalOff;
  mode.c_iflag &= ~kInputOff;
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  return mode;
}

bool IsKeyMode(const termios& settings) {
  return (settings.c_lflag & kLocalOff) == 0 && (settings.c_iflag & kInputOff) == 0 &&
         settings.c_cc[VMIN] == 0 && settings.c_cc[VTIME] == 0;
}

// --- The PC scan codes of the keys that send escape sequences ---

constexpr std::uint8_t kScanF1 = 0x3B;
constexpr std::uint8_t kScanShiftTab = 0x0F;

// The final byte of "ESC [ x" and "ESC O x": cursor keys, Home and End, F1 to F4.
struct FinalKey {
  char last; // the sequence's last byte
  std::uint8_t scan;
};
constexpr FinalKey kFinalKeys[] = {
    {'A', 0x48}, // Up
    {'B', 0x50}, // Down
    {'C', 0x4D}, // Right
    {'D', 0x4B}, // Left
    {'H', 0x47}, // Home
    {'F', 0x4F}, // End
    {'P', 0x3B}, // F1
    {'Q', 0x3C}, // F2
    {'R', 0x3D}, // F3
    {'S', 0x3E}, // F4
};

// "ESC [ n ~" by its number n: editing keys and F1 to F12; 0 for no key.
constexpr std::uint8_t kNumberedKeys[] = {
    0,    0x47, 0x52, 0x53, 0x4F, 0x49, 0x51, 0x47, 0x4F, 0,    // 0-9: Home Insert Delete End PgUp PgDn Home End
    0,    0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0,    0x40, 0x41, 0x42, // 10-19: F1-F5, F6-F8
    0x43, 0x44, 0,    0x85, 0x86,                               // 20-24: F9 F10, F11 F12
};

// Alt with a letter, a digit, minus or equals, sent as ESC and the key.
std::uint8_t AltScan(std::uint8_t key) {
  // The PC scan codes of the letter keys a to z.
  constexpr std::uint8_t kLetterScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                             0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                             0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (key >= 'a' && key <= 'z') return kLetterScans[key - 'a'];
  if (key >= 'A' && key <= 'Z') return kLetterScans[key - 'A'];
  if (key >= '1' && key <= '9') return static_cast<std::uint8_t>(0x78 + (key - '1'));
  if (key == '0') return 0x81;
  if (key == '-') return 0x82;
  if (key == '=') return 0x83;
  return 0;
}

std::uint8_t FinalScan(std::uint8_t last) {
  for (const FinalKey& key : kFinalKeys) {
    if (static_cast<std::uint8_t>(key.last) == last) return key.scan;
  }
  return 0;
}

KeyStroke ScanKey(std::uint8_t scan) { return {0, scan}; }

} // namespace

std::int64_t ReadMonotonicClock() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

PosixConsole::PosixConsole(int input, int output, MonotonicNanoseconds clock)
    : input_(input), output_(output), inputIsTerminal_(isatty(input) == 1), clock_(clock) {
  modes_.fd = input;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

// The terminal first, so that no signal finds the key mode without its handlers.
PosixConsole::~PosixConsole() {
  ReleaseConsole();
  RestoreCriticalHandler();
}

// --- The key mode ---

void PosixConsole::ClaimConsole() {
  if (!inputIsTerminal_ || modes_.claimed != 0) return;
  termios found{};
  if (tcgetattr(input_, &found) != 0) return;
  SignalBlock block(kHandledSignals, kHandledCount);
  modes_.found = found;
  modes_.keyMode = KeyModeOf(found);
  // Marked first, so that a signal from here on puts the found settings back.
  modes_.claimed = 1;
  // Not SetTerminalSettings: a run started in the background stops here, as
  // job control wants, until it is brought to the foreground.
  while (tcsetattr(input_, TCSANOW, &modes_.keyMode) != 0 && errno == EINTR) {
  }
  termios now{};
  if (tcgetattr(input_, &now) != 0 || !IsKeyMode(now)) {
    // The terminal did not take the whole key mode: it gets back the settings
    // found, and the run goes on in them (keys then arrive line by line).
    SetTerminalSettings(input_, modes_.found);
    modes_.claimed = 0;
  }
  ForgetPoll();
}

void PosixConsole::ReleaseConsole() {
  if (modes_.claimed == 0) return;
  SignalBlock block(kHandledSignals, kHandledCount);
  SetTerminalSettings(input_, modes_.found);
  modes_.claimed = 0;
}

// --- The key poll ---

void PosixConsole::NoteShortRead() { mustAsk_ = true; }

void PosixConsole::ForgetPoll() {
  keySeen_ = false;
  mustAsk_ = true;
}

bool PosixConsole::KeyWaiting() {
  if (!inputIsTerminal_) return false;
  // A key seen and not yet taken stays waiting, and so does a byte kept from
  // the last keystroke's reading.
  if (keySeen_ || pending_) return true;
  // Even the clock is read only every few polls: each pass of the walk makes
  // a positioned read of the host, so a few polls take a few microseconds.
  if (!mustAsk_ && --pollsBeforeClock_ > 0) return false;
  pollsBeforeClock_ = kPollsPerClockRead;
  const std::int64_t now = clock_();
  if (!mustAsk_ && now - lastCheck_ < kRealCheckSpacing) return false;
  mustAsk_ = false;
  lastCheck_ = now;
  // A terminal that has hung up counts as a key, so that an endless walk on it ends.
  keySeen_ = WaitForInput(0) != Wait::Quiet;
  return keySeen_;
}

PosixConsole::Wait PosixConsole::WaitForInput(int timeoutMs) {
  pollfd watch{input_, POLLIN, 0};
  const std::int64_t deadline = ReadMonotonicClock() + std::int64_t{timeoutMs} * 1'000'000;
  int wait = timeoutMs;
  for (;;) {
    const int ready = poll(&watch, 1, wait);
    if (ready > 0) {
      if ((watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Wait::HungUp;
      return Wait::Ready;
    }
    if (ready == 0) return Wait::Quiet;
    if (errno != EINTR) return Wait::HungUp;
    if (timeoutMs > 0) {
      const std::int64_t left = deadline - ReadMonotonicClock();
      if (left <= 0) return Wait::Quiet;
      wait = static_cast<int>(left / 1'000'000) + 1;
    }
  }
}

// --- The keystroke reader ---

std::optional<std::uint8_t> PosixConsole::NextByte(int timeoutMs) {
  if (pending_) {
    const std::uint8_t byte = *pending_;
    pending_.reset();
    return byte;
  }
  if (WaitForInput(timeoutMs) != Wait::Ready) return std::nullopt;
  std::uint8_t byte = 0;
  ssize_t got = 0;
  do {
    got = read(input_, &byte, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) return std::nullopt;
  return byte;
}

KeyStroke PosixConsole::ReadKey() {
  ForgetPoll();
  const auto first = NextByte(0);
  if (!first) return {};
  if (*first == kEscape) return ReadEscapeSequence();
  TakeCharacterRest(*first);
  return {*first, 0};
}

// A character key of a UTF-8 terminal sends its character as several bytes
// (an umlaut two, the euro sign three): the continuation bytes that the lead
// byte announces are taken too, so that none is left for the next reader. The
// keystroke is given by its lead byte. A byte that cannot continue the
// character (a terminal that sends single bytes above 127, then the next key)
// is kept as the first byte of the next keystroke.
void PosixConsole::TakeCharacterRest(std::uint8_t lead) {
  int rest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) rest = 1;
  if (lead >= 0xE0 && lead <= 0xEF) rest = 2;
  if (lead >= 0xF0 && lead <= 0xF4) rest = 3;
  for (; rest > 0; --rest) {
    const auto next = NextByte(kSequenceByteWaitMs);
    if (!next) return;
    if ((*next & 0xC0) != 0x80) {
      pending_ = *next;
      return;
    }
  }
}

// After ESC: nothing within the wait is the Escape key itself; "[" begins a
// control sequence, "O" a single shift with one byte; any other byte is Alt
// with that key.
KeyStroke PosixConsole::ReadEscapeSequence(bool afterMeta) {
  const auto second = NextByte(kSequenceByteWaitMs);
  if (!second) return {kEscape, 0};
  if (*second == '[') return ReadControlSequence();
  // ESC ahead of a whole sequence: a terminal that sends Meta as a prefix
  // (Alt with a cursor or function key). The sequence behind it is taken
  // whole and gives the key; one prefix is all a key has.
  if (*second == kEscape && !afterMeta) return ReadEscapeSequence(true);
  if (*second == 'O') {
    const auto third = NextByte(kSequenceByteWaitMs);
    if (!third) return ScanKey(AltScan('O'));
    return ScanKey(FinalScan(*third));
  }
  return ScanKey(AltScan(*second));
}

// After "ESC [": parameter bytes (0x30-0x3F) and intermediate bytes
// (0x20-0x2F) up to a final byte (0x40-0x7E). "ESC [ [" and one more byte is
// the Linux console's F1 to F5. A byte out of those ranges, or a wait that
// runs out, ends the sequence as an unknown key.
KeyStroke PosixConsole::ReadControlSequence() {
  auto next = NextByte(kSequenceByteWaitMs);
  if (!next) return ScanKey(AltScan('['));
  if (*next == '[') {
    const auto key = NextByte(kSequenceByteWaitMs);
    if (!key || *key < 'A' || *key > 'E') return {};
    return ScanKey(static_cast<std::uint8_t>(kScanF1 + (*key - 'A')));
  }
  int number = 0;      // the first parameter's value, while it has only digits
  bool plain = true;   // one parameter of digits, nothing else
  bool noParameter = true;
  for (int taken = 0; taken < kControlSequenceBound; ++taken) {
    const std::uint8_t byte = *next;
    if (byte >= 0x40 && byte <= 0x7E) {
      if (byte == '~') {
        const bool known = plain && !noParameter && number < static_cast<int>(sizeof kNumberedKeys);
        return ScanKey(known ? kNumberedKeys[number] : 0);
      }
      // The key without modifiers: no parameter, or the parameter 1.
      if (!plain || (!noParameter && number != 1)) return {};
      if (byte == 'Z') return ScanKey(noParameter ? kScanShiftTab : 0);
      return ScanKey(FinalScan(byte));
    }
    if (byte < 0x20 || byte > 0x3F) return {};
    if (byte >= '0' && byte <= '9') {
      noParameter = false;
      if (number < 1000) number = number * 10 + (byte - '0');
    } else {
      plain = false;
    }
    next = NextByte(kSequenceByteWaitMs);
    if (!next) return {};
  }
  return {};
}

// --- Output ---

void PosixConsole::WriteByte(std::uint8_t byte) {
  for (int tries = 0; tries < 3; ++tries) {
    const ssize_t put = write(output_, &byte, 1);
    if (put == 1) return;
    if (put < 0 && errno == EINTR) continue;
    // An output left non-blocking by another program is given a moment.
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd watch{output_, POLLOUT, 0};
      poll(&watch, 1, 1000);
      continue;
    }
    return; // a failure is passed over
  }
}

void PosixConsole::ScreenOut(std::uint8_t character) { WriteByte(character); }

void PosixConsole::ConsoleOut(std::uint8_t byte) { WriteByte(byte); }

// --- The pause's flush and key wait ---

// Discards what the terminal holds now: its input queue, and whatever reaches
// it before the read.
void PosixConsole::DiscardWaiting() {
  pending_.reset();
  tcflush(input_, TCIFLUSH);
  std::uint8_t sink[256];
  for (int rounds = 0; rounds < 64 && WaitForInput(0) == Wait::Ready; ++rounds) {
    ssize_t got = 0;
    do {
      got = read(input_, sink, sizeof sink);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) break;
  }
  ForgetPoll();
}

void PosixConsole::FlushKeyboard() {
  if (!inputIsTerminal_) return;
  const bool temporary = modes_.claimed == 0;
  if (temporary) ClaimConsole();
  // Discarded until the input has been quiet for a while, so that the rest of
  // a keystroke whose bytes are still arriving goes too.
  const std::int64_t deadline = ReadMonotonicClock() + std::int64_t{kDiscardBoundMs} * 1'000'000;
  DiscardWaiting();
  while (ReadMonotonicClock() < deadline && WaitForInput(kQuietMs) == Wait::Ready) DiscardWaiting();
  if (temporary) ReleaseConsole();
}

std::uint8_t PosixConsole::FlushAndReadKey() {
  const bool temporary = inputIsTerminal_ && modes_.claimed == 0;
  if (temporary) ClaimConsole();
  if (inputIsTerminal_) DiscardWaiting();
  std::uint8_t key = 0;
  // Blocks in the poll until a key comes; a hang-up ends the wait with 0. A
  // readable input that keeps giving nothing (the end of a file) ends it too.
  for (int empty = 0; empty < 100;) {
    if (WaitForInput(-1) != Wait::Ready) break;
    std::uint8_t byte = 0;
    const ssize_t got = read(input_, &byte, 1);
    if (got == 1) {
      key = byte;
      break;
    }
    if (got < 0 && errno != EINTR && errno != EAGAIN) break;
    if (got == 0) ++empty;
  }
  ForgetPoll();
  if (temporary) ReleaseConsole();
  return key;
}

// --- Break checking and the signals ---

bool PosixConsole::BreakChecking() { return breakChecking_; }

void PosixConsole::SetBreakChecking(bool on) { breakChecking_ = on; }

// The break handler that does nothing: SIGINT ignored for the rest of the process.
void PosixConsole::InstallBreakHandler() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, nullptr);
}

void PosixConsole::InstallCriticalHandler() {
  if (handlersInstalled_) return;
  handledModes.store(&modes_);
  struct sigaction handler {};
  sigemptyset(&handler.sa_mask);
  for (int signal : kHandledSignals) sigaddset(&handler.sa_mask, signal);
  handler.sa_flags = SA_RESTART;
  for (int i = 0; i < kHandledCount; ++i) {
    const int signal = kHandledSignals[i];
    if (signal == SIGTSTP) {
      handler.sa_handler = StopBySignal;
    } else if (signal == SIGCONT) {
      handler.sa_handler = ContinueBySignal;
    } else {
      handler.sa_handler = EndBySignal;
    }
    sigaction(signal, &handler, &savedActions_[i]);
  }
  handlersInstalled_ = true;
}

void PosixConsole::RestoreCriticalHandler() {
  if (!handlersInstalled_) return;
  for (int i = 0; i < kHandledCount; ++i) sigaction(kHandledSignals[i], &savedActions_[i], nullptr);
  handledModes.store(nullptr);
  handlersInstalled_ = false;
}

} // namespace korvalt
