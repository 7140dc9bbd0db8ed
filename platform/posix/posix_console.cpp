// The POSIX (Linux) console: the run's terminal as its keyboard and screen;
// see posix_console.h. The input terminal is put in a key mode for the run (a
// key is delivered at once, without echo and without signals) through its
// settings only, never through the open file's flags, which the shell shares;
// the change is kept in the record of changed terminals (terminal_settings.h),
// which every end puts back. A waiting key is seen by asking the terminal with
// a zero-timeout poll. A key does not wait for the next ask to come round: the
// terminal signals each arrival of input (SIGIO, set on a descriptor of the
// terminal that the console opens for it alone), and the next poll asks,
// whatever the walk's speed does (a batch that falls out of the page cache, a
// disk that stalls, a slow pipe), since nothing is measured or predicted from
// the passes before. A poll without a signal costs a flag and a count. The
// asks also come round by the clock, so that what sends no signal is seen too
// (a terminal that hangs up, one whose polls fail): no more than a millisecond
// passes between two asks (and at once after a short read of the batch), and
// the monotonic clock (read without a system call, but at a twentieth of a
// pass on a file in the page cache) is read only every so many polls, as many
// as the passes measured take a tenth of a millisecond, and at every poll when
// a pass is slower; an ask comes early enough that the polls until the next
// reading cannot carry it past the millisecond. Where the terminal cannot
// signal, the clock is read at every poll, and a key that has waited a
// millisecond is found all the same. A keystroke is read whole and no further,
// as the key decoding (key_decoding.h) asks for its bytes.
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
#include "platform/posix/key_decoding.h"
#include "platform/posix/run_signals.h"

namespace korvalt {

namespace {

// How long the next byte of a keystroke that has begun may take.
constexpr int kSequenceByteWaitMs = 30;

// The quiet that ends the discarding of keys, and the bound on its whole.
constexpr int kQuietMs = 30;
constexpr int kDiscardBoundMs = 300;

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

} // namespace

// Whether the input is a terminal is decided here, once, before anything is
// changed, by the layer's one rule (terminal_settings.h). A terminal taken
// without its settings keeps them as found, so its keys arrive line by line.
PosixConsole::PosixConsole(int input, int output, MonotonicNanoseconds clock, KeyAsks asks)
    : input_(input), output_(output), inputIsTerminal_(IsTerminal(input)), clock_(clock), asks_(asks) {
  IgnoreClosedPipes();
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
    failing_.Answered();
    keySeen_ = wait != Wait::Quiet;
    return keySeen_;
  }
  if (failing_.GiveUp(now)) {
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

// The keystroke whole and no further: its first byte if one waits, then
// each further byte that the decoder asks for, as long as the rest of a
// keystroke that has begun may take to arrive.
KeyStroke PosixConsole::ReadKey() {
  ForgetPoll();
  const auto first = NextByte(0);
  if (!first) return {};
  KeyDecoder decoder(utf8Input_);
  KeyDecoder::Step step = decoder.Begin(*first);
  while (!step.done) step = decoder.Next(NextByte(kSequenceByteWaitMs));
  return step.key;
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
  FailingPolls failing;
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
        failing.Answered();
        continue;
      }
    } else if (wait != Wait::Failed) {
      break;
    }
    if (failing.GiveUp(ReadMonotonicClock())) break;
    RestAfterFailedPoll();
  }
  ForgetPoll();
  if (temporary) ReleaseConsole();
  return key;
}

// --- Break checking and the signals of the run ---

bool PosixConsole::BreakChecking() { return breakChecking_; }

void PosixConsole::SetBreakChecking(bool on) { breakChecking_ = on; }

void PosixConsole::InstallBreakHandler() { IgnoreBreak(); }

// SIGIO is among the signals that the run's handlers take over, and the key
// poll's input signal gives it back first.
void PosixConsole::InstallCriticalHandler() {
  UnwatchInput();
  signals_.Install();
}

void PosixConsole::RestoreCriticalHandler() {
  UnwatchInput();
  signals_.Restore();
}

} // namespace korvalt
