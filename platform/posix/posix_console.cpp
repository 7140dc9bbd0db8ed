// The POSIX (Linux) console. The input terminal is put in a key mode for the
// run (a key is delivered at once, without echo and without signals) through
// its settings only, never through the open file's flags, which the shell
// shares; the change is kept in the record of changed terminals
// (terminal_settings.h), which every end puts back. A waiting key is seen by
// asking the terminal with a zero-timeout poll. A key does not wait for the
// next ask to come round: the terminal signals each arrival of input (SIGIO,
// set on a descriptor of the terminal that the console opens for it alone),
// and the next poll asks, whatever the walk's speed does (a batch that falls
// out of the page cache, a disk that stalls, a slow pipe), since nothing is
// measured or predicted from the passes before. A poll without a signal costs
// a flag and a count. The asks also come round by the clock, so that what
// sends no signal is seen too (a terminal that hangs up, one whose polls fail):
// no more than a millisecond passes between two asks (and at once after a
// short read of the batch), and the monotonic clock (read without a system
// call, but at a twentieth of a pass on a file in the page cache) is read only
// every so many polls, as many as the passes measured take a tenth of a
// millisecond, and at every poll when a pass is slower; an ask comes early
// enough that the polls until the next reading cannot carry it past the
// millisecond. Where the terminal cannot signal, the clock is read at every
// poll, and a key that has waited a millisecond is found all the same. A
// keystroke is read whole and no further: an escape sequence byte by byte up
// to its last byte, given as a PC scan code; a character of several bytes only
// on a terminal whose input is UTF-8. Every signal that would end or stop the process puts
// the changed terminals back first.
#include "platform/posix/posix_console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <string>

#include "platform/posix/blocking_write.h"
#include "platform/posix/host_errors.h"
#include "platform/posix/raise_with_default.h"

namespace korvalt {

namespace {

constexpr std::uint8_t kEscape = 27;

// How long the next byte of a keystroke that has begun may take.
constexpr int kSequenceByteWaitMs = 30;

// The quiet that ends the discarding of keys, and the bound on its whole.
constexpr int kQuietMs = 30;
constexpr int kDiscardBoundMs = 300;

// The rest between the asks of a pause whose terminal fails.
constexpr long kFailedPollRestNs = 10'000'000; // 10 ms

// Bytes taken after "ESC [" before a sequence without a final byte is given up.
constexpr int kControlSequenceBound = 32;

// The signals whose default action ends the process and that a handler can
// meet, besides the real-time signals (SIGRTMIN to SIGRTMAX, known only when
// the program runs). SIGINT is not among them: the break handler ignores it
// for the whole run. Nor is SIGPIPE, ignored so that a closed output never
// ends the run. SIGKILL cannot be met by any handler.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The stack the handlers run on, so that a fault caused by a full stack still
// puts the terminals back.
alignas(16) char alternateStack[64 * 1024];

void SetUpAlternateStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return; // one is in place
  stack_t ours{};
  ours.ss_sp = alternateStack;
  ours.ss_size = sizeof alternateStack;
  sigaltstack(&ours, nullptr);
}

// A signal that ends the process: every changed terminal back, then the end
// by the same signal, so that the parent sees what ended the run.
extern "C" void EndBySignal(int signal) {
  PutBackEveryTerminal();
  RaiseWithDefault(signal);
}

// --- The signal that tells the key poll that input has arrived ---

// Set by the input signal, cleared at each ask.
volatile std::sig_atomic_t inputArrived = 0;
struct sigaction beforeInputSignal {}; // SIGIO's disposition before the console took it over
const void* inputWatchHolder = nullptr; // the console that watches; one per process

// SIGIO from the kernel is the terminal's (the console sets up no other
// descriptor to signal); one sent by a process does what it did before the
// console took the signal over: it ends the run, or stays ignored.
extern "C" void InputSignalled(int signal, siginfo_t* info, void* context) {
  if (info != nullptr && info->si_code > 0) {
    inputArrived = 1;
    return;
  }
  if ((beforeInputSignal.sa_flags & SA_SIGINFO) != 0) {
    beforeInputSignal.sa_sigaction(signal, info, context);
  } else if (beforeInputSignal.sa_handler == SIG_DFL) {
    EndBySignal(signal);
  } else if (beforeInputSignal.sa_handler != SIG_IGN) {
    beforeInputSignal.sa_handler(signal);
  }
}

sigset_t OnlyInputSignal() {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGIO);
  return only;
}

// SIGTSTP: every changed terminal back, then the stop; once continued, this
// handler is armed again. A stopped process is continued by SIGCONT, which
// waits (blocked while this handler runs) and whose handler applies the run's
// settings again. Where the stop is discarded (a process group that no shell
// controls), no SIGCONT comes and the run goes on at once, so its settings
// are applied again here.
extern "C" void StopBySignal(int signal) {
  const int savedErrno = errno;
  PutBackEveryTerminal();
  struct sigaction ours {};
  sigaction(signal, nullptr, &ours);
  RaiseWithDefault(signal);
  sigaction(signal, &ours, nullptr);
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0 || sigismember(&pending, SIGCONT) != 1) ApplyEveryTerminalAgain();
  errno = savedErrno;
}

// SIGCONT: the settings the run had set, on each terminal where the run is in
// the foreground (elsewhere they are applied when the run comes back to the
// foreground, which sends SIGCONT again).
extern "C" void ContinueBySignal(int) { ApplyEveryTerminalAgain(); }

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

// The milliseconds left of a wait that ends at the deadline, for a poll made
// again after an interruption; a wait of 0 or without end (-1) stays as it is.
int MillisecondsLeft(std::int64_t deadline, int timeoutMs) {
  if (timeoutMs <= 0) return timeoutMs;
  const std::int64_t left = deadline - ReadMonotonicClock();
  if (left <= 0) return 0;
  return static_cast<int>(left / 1'000'000) + 1;
}

// Whether the run takes the descriptor as a terminal, decided once, before
// anything is changed: its settings can be read; or the host would not give
// them (a terminal that has hung up answers EIO) while the descriptor is a
// character device and the host did not say that it has no settings (ENOTTY,
// or EINVAL from some devices). A terminal taken without its settings keeps
// them as found, so its keys arrive line by line. A descriptor of which
// neither can be learnt is no terminal.
bool IsTerminal(int fd) {
  termios settings{};
  if (ReadTerminalSettings(fd, settings)) return true;
  if (errno == ENOTTY || errno == EINVAL) return false;
  struct stat status {};
  return RetryInterrupted([&] { return fstat(fd, &status); }) == 0 && S_ISCHR(status.st_mode);
}

// A short rest, made again for the time left when a signal interrupts it.
void Rest(long nanoseconds) {
  timespec rest{0, nanoseconds};
  RetryInterrupted([&] { return nanosleep(&rest, &rest); });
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

PosixConsole::PosixConsole(int input, int output, MonotonicNanoseconds clock, KeyAsks asks)
    : input_(input), output_(output), inputIsTerminal_(IsTerminal(input)), clock_(clock), asks_(asks) {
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
  if (!inputIsTerminal_ || keyMode_ != 0) return;
  termios found{};
  if (!ReadTerminalSettings(input_, found)) return;
  utf8Input_ = (found.c_iflag & IUTF8) != 0;
  // A run started in the background stops here, as job control wants, until
  // it is brought to the foreground.
  keyMode_ = ChangeTerminal(input_, found, KeyModeOf(found), InBackground::Stop);
  termios now{};
  if (keyMode_ != 0 && (!ReadTerminalSettings(input_, now) || !IsKeyMode(now))) {
    // The terminal did not take the whole key mode: it gets back the settings
    // found, and the run goes on in them (keys then arrive line by line).
    PutBackTerminal(keyMode_);
    keyMode_ = 0;
  }
  ForgetPoll();
}

// A put-back that the host refuses stays in the record of changed terminals
// and is tried again when the process ends. The walk is over: the terminal's
// input signal goes too, and a later poll sets it up again.
void PosixConsole::ReleaseConsole() {
  UnwatchInput();
  if (keyMode_ == 0) return;
  PutBackTerminal(keyMode_);
  keyMode_ = 0;
}

// --- The key poll ---

void PosixConsole::NoteShortRead() { mustAsk_ = true; }

void PosixConsole::ForgetPoll() {
  keySeen_ = false;
  mustAsk_ = true;
}

bool PosixConsole::KeyWaiting() {
  if (!inputIsTerminal_) return false;
  // A key seen and not yet taken stays waiting.
  if (keySeen_) return true;
  // Input signalled since the last ask: this poll asks.
  if (inputArrived != 0) mustAsk_ = true;
  ++pollsSinceClockRead_;
  if (!mustAsk_ && pollsSinceClockRead_ < pollsPerClockRead_) return false;
  const std::int64_t now = clock_();
  SpaceClockReads(now);
  // The polls until the next reading cannot ask: this one asks if they would
  // otherwise end more than a millisecond after the last ask.
  if (!mustAsk_ && now - lastAsk_ < kKeyAskSpacing - unreadTime_) return false;
  return AskTerminal(now);
}

// The time of a pass, measured over the polls since the last reading, gives
// the number of polls that take a tenth of a millisecond: the spacing of the
// next readings. The spacing falls at once when the passes grow slower and
// at most doubles at a reading when they grow faster, so that a few fast
// passes among slow ones do not space the readings widely. The first reading
// and one after a wait for a key measure a long time and read at every poll;
// a clock that did not move measures nothing and keeps the spacing.
void PosixConsole::SpaceClockReads(std::int64_t now) {
  const std::int64_t elapsed = now - lastClockRead_;
  const std::int64_t polls = pollsSinceClockRead_;
  lastClockRead_ = now;
  pollsSinceClockRead_ = 0;
  // Without the input signal, a key has nothing but the clock: read at every poll.
  if (asks_ == KeyAsks::ByClock) {
    pollsPerClockRead_ = 1;
    unreadTime_ = 0;
    return;
  }
  if (elapsed <= 0) return;
  const std::int64_t fitting = kClockReadSpacing * polls / elapsed;
  const std::int64_t bound = std::min<std::int64_t>(2 * std::int64_t{pollsPerClockRead_}, kMostPollsPerClockRead);
  pollsPerClockRead_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(fitting, 1, bound));
  unreadTime_ = (pollsPerClockRead_ - 1) * elapsed / polls;
}

// The real check: a zero-timeout poll of the terminal. A waiting byte is a
// key, and so is a terminal that has hung up, so that an endless walk on it
// ends. A poll that fails says nothing of a key: the terminal is asked again
// at the next poll, and one whose every ask has failed for a while is taken
// as hung up.
bool PosixConsole::AskTerminal(std::int64_t now) {
  mustAsk_ = false;
  lastAsk_ = now;
  // Set up before the first ask and cleared before each, so that input that
  // comes after the ask's answer is signalled.
  WatchInput();
  inputArrived = 0;
  const Wait wait = WaitForInput(0);
  if (wait != Wait::Failed) {
    failing_ = false;
    keySeen_ = wait != Wait::Quiet;
    return keySeen_;
  }
  if (!failing_) {
    failing_ = true;
    failingSince_ = now;
  }
  if (now - failingSince_ >= kFailingPollBound) {
    keySeen_ = true;
    return true;
  }
  mustAsk_ = true;
  return false;
}

// Has the input terminal signal each arrival of input: a descriptor of the
// terminal of the console's own (so that no open file that the shell shares
// gets the setting), owned by this process, with O_ASYNC. Where the terminal
// cannot be opened again (no /proc), or another console already watches, the
// asks go by the clock at every poll from here on.
void PosixConsole::WatchInput() {
  if (asks_ != KeyAsks::BySignal || inputWatch_ >= 0) return;
  // Opened again through the process's own name of the descriptor, which
  // leads to the same terminal without asking anything of it.
  int fd = -1;
  if (inputWatchHolder == nullptr) {
    const std::string path = "/proc/self/fd/" + std::to_string(input_);
    fd = RetryInterrupted([&] { return open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); });
  }
  if (fd < 0) {
    asks_ = KeyAsks::ByClock;
    return;
  }
  // Blocked while it is taken over, so that no signal meets the handler
  // before the disposition it stands in for is known.
  const sigset_t only = OnlyInputSignal();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &only, &before);
  struct sigaction ours {};
  ours.sa_sigaction = InputSignalled;
  sigfillset(&ours.sa_mask);
  ours.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  bool watching = sigaction(SIGIO, &ours, &beforeInputSignal) == 0;
  if (watching) {
    const int flags = RetryInterrupted([&] { return fcntl(fd, F_GETFL); });
    watching = flags >= 0 && fcntl(fd, F_SETOWN, getpid()) == 0 && fcntl(fd, F_SETSIG, SIGIO) == 0 &&
               RetryInterrupted([&] { return fcntl(fd, F_SETFL, flags | O_ASYNC); }) == 0;
    if (!watching) sigaction(SIGIO, &beforeInputSignal, nullptr);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (!watching) {
    CloseOnce(fd);
    asks_ = KeyAsks::ByClock;
    return;
  }
  inputWatch_ = fd;
  inputWatchHolder = this;
}

// Closes the watching descriptor and gives SIGIO back the disposition it had.
// A signal of the terminal still pending is taken first, so that it never
// meets that disposition (the default would end the process); one sent by a
// process and taken with it is sent again once the disposition is back.
void PosixConsole::UnwatchInput() {
  if (inputWatch_ < 0) return;
  const sigset_t only = OnlyInputSignal();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &only, &before);
  CloseOnce(inputWatch_);
  bool fromOutside = false;
  for (;;) {
    siginfo_t info{};
    const timespec none{0, 0};
    const int taken = sigtimedwait(&only, &info, &none);
    if (taken == SIGIO) {
      if (info.si_code <= 0) fromOutside = true;
      continue;
    }
    if (taken < 0 && errno == EINTR) continue;
    break;
  }
  sigaction(SIGIO, &beforeInputSignal, nullptr);
  inputWatch_ = -1;
  inputWatchHolder = nullptr;
  inputArrived = 0;
  if (fromOutside) raise(SIGIO);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

PosixConsole::Wait PosixConsole::WaitForInput(int timeoutMs) {
  pollfd watch{input_, POLLIN, 0};
  const std::int64_t deadline = ReadMonotonicClock() + std::int64_t{timeoutMs} * 1'000'000;
  const int ready = RetryInterrupted([&] { return poll(&watch, 1, MillisecondsLeft(deadline, timeoutMs)); });
  if (ready < 0) return Wait::Failed;
  if (ready == 0) return Wait::Quiet;
  if ((watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Wait::HungUp;
  return Wait::Ready;
}

// --- The keystroke reader ---

std::optional<std::uint8_t> PosixConsole::NextByte(int timeoutMs) {
  if (WaitForInput(timeoutMs) != Wait::Ready) return std::nullopt;
  std::uint8_t byte = 0;
  const ssize_t got = RetryInterrupted([&] { return read(input_, &byte, 1); });
  if (got != 1) return std::nullopt;
  return byte;
}

KeyStroke PosixConsole::ReadKey() {
  ForgetPoll();
  const auto first = NextByte(0);
  if (!first) return {};
  if (*first == kEscape) return ReadEscapeSequence();
  if (utf8Input_) TakeCharacterRest(*first);
  return {*first, 0};
}

// On a terminal whose input is UTF-8 (IUTF8), a character key sends its
// character as several bytes (an umlaut two, the euro sign three): the
// continuation bytes that the lead byte announces are taken too, and no more,
// so that none is left for the next reader and nothing of the next key is
// taken. The keystroke is given by its lead byte. A terminal's input cannot be
// looked at without taking it, so a byte that turns out not to continue the
// character (text that is not UTF-8 from a terminal that says it is) ends the
// keystroke and goes with it. A terminal that is not in UTF-8 mode sends one
// byte per character, and only that byte is taken.
void PosixConsole::TakeCharacterRest(std::uint8_t lead) {
  int rest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) rest = 1;
  if (lead >= 0xE0 && lead <= 0xEF) rest = 2;
  if (lead >= 0xF0 && lead <= 0xF4) rest = 3;
  for (; rest > 0; --rest) {
    const auto next = NextByte(kSequenceByteWaitMs);
    if (!next || (*next & 0xC0) != 0x80) return;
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
  // Alt with a character of several bytes sends Escape and the whole
  // character: its continuation bytes belong to this keystroke too.
  if (utf8Input_) TakeCharacterRest(*second);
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

// The one policy for an output that would block (blocking_write.h); a write
// that fails is passed over.
void PosixConsole::WriteByte(std::uint8_t byte) { (void)WriteAsBlocking(output_, {&byte, 1}); }

void PosixConsole::ScreenOut(std::uint8_t character) { WriteByte(character); }

void PosixConsole::ConsoleOut(std::uint8_t byte) { WriteByte(byte); }

// --- The pause's flush and key wait ---

// Discards what the terminal holds now: its input queue, and whatever reaches
// it before the read.
void PosixConsole::DiscardWaiting() {
  RetryInterrupted([&] { return tcflush(input_, TCIFLUSH); });
  std::uint8_t sink[256];
  for (int rounds = 0; rounds < 64 && WaitForInput(0) == Wait::Ready; ++rounds) {
    const ssize_t got = RetryInterrupted([&] { return read(input_, sink, sizeof sink); });
    if (got <= 0) break;
  }
  ForgetPoll();
}

void PosixConsole::FlushKeyboard() {
  if (!inputIsTerminal_) return;
  const bool temporary = keyMode_ == 0;
  if (temporary) ClaimConsole();
  // Discarded until the input has been quiet for a while, so that the rest of
  // a keystroke whose bytes are still arriving goes too.
  const std::int64_t deadline = ReadMonotonicClock() + std::int64_t{kDiscardBoundMs} * 1'000'000;
  DiscardWaiting();
  while (ReadMonotonicClock() < deadline && WaitForInput(kQuietMs) == Wait::Ready) DiscardWaiting();
  if (temporary) ReleaseConsole();
}

std::uint8_t PosixConsole::FlushAndReadKey() {
  const bool temporary = inputIsTerminal_ && keyMode_ == 0;
  if (temporary) ClaimConsole();
  if (inputIsTerminal_) DiscardWaiting();
  std::uint8_t key = 0;
  // Blocks in the poll until a key comes; a hang-up ends the wait with 0. A
  // readable input that keeps giving nothing (the end of a file) ends it too.
  // A failing poll, and a read that finds no byte where the poll said one
  // waits (EAGAIN), say nothing of a key: the terminal is asked again after a
  // short rest, and one that has failed at every ask for as long as the key
  // poll allows is taken as hung up, so that the wait never spins.
  std::int64_t failingSince = -1;
  for (int empty = 0; empty < 100;) {
    const Wait wait = WaitForInput(-1);
    if (wait == Wait::Ready) {
      std::uint8_t byte = 0;
      const ssize_t got = RetryInterrupted([&] { return read(input_, &byte, 1); });
      if (got == 1) {
        key = byte;
        break;
      }
      if (got < 0 && errno != EAGAIN) break;
      if (got == 0) {
        ++empty;
        failingSince = -1;
        continue;
      }
    } else if (wait != Wait::Failed) {
      break;
    }
    const std::int64_t now = ReadMonotonicClock();
    if (failingSince < 0) failingSince = now;
    if (now - failingSince >= kFailingPollBound) break;
    Rest(kFailedPollRestNs);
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

// The run's handlers for every signal that would end the process, for the
// stop and for the continue. A signal that the run found ignored stays
// ignored: it would not end the process (a run under nohup keeps running when
// the terminal hangs up). Every handler runs with all signals blocked, on the
// alternate stack.
void PosixConsole::InstallCriticalHandler() {
  // SIGIO is among the signals taken over here.
  UnwatchInput();
  if (handlersInstalled_) return;
  SetUpAlternateStack();
  struct sigaction handler {};
  sigfillset(&handler.sa_mask);
  handler.sa_flags = SA_RESTART | SA_ONSTACK;
  const auto install = [&](int signal, void (*function)(int), bool keepIgnored) {
    struct sigaction found {};
    if (sigaction(signal, nullptr, &found) != 0) return;
    if (keepIgnored && (found.sa_flags & SA_SIGINFO) == 0 && found.sa_handler == SIG_IGN) return;
    handler.sa_handler = function;
    if (sigaction(signal, &handler, &savedActions_[signal]) == 0) installed_[signal] = true;
  };
  for (const int signal : kEndingSignals) install(signal, EndBySignal, true);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) install(signal, EndBySignal, true);
  install(SIGTSTP, StopBySignal, true);
  install(SIGCONT, ContinueBySignal, false);
  handlersInstalled_ = true;
}

void PosixConsole::RestoreCriticalHandler() {
  UnwatchInput();
  if (!handlersInstalled_) return;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (!installed_[signal]) continue;
    sigaction(signal, &savedActions_[signal], nullptr);
    installed_[signal] = false;
  }
  handlersInstalled_ = false;
}

} // namespace korvalt
