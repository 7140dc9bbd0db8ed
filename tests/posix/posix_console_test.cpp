// Tests of the POSIX console on a pseudo-terminal: the console stands on the
// terminal's slave side, and the test types keys into the master side and
// reads the settings back from the slave. The signal handling runs in forked
// children, so that the test process keeps its own dispositions.
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_files.h"
#include "tests/posix/keystroke_cases.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvalt {

// Found by the checks through argument-dependent lookup; file-local.
static bool operator==(const KeyStroke& a, const KeyStroke& b) { return a.character == b.character && a.scan == b.scan; }

static void PrintTo(const KeyStroke& key, std::ostream* os) {
  *os << "{" << int{key.character} << ", 0x" << std::hex << int{key.scan} << std::dec << "}";
}

namespace testing {
namespace {

using namespace std::chrono_literals;

// A clock that stands still until the test moves it.
std::int64_t frozenNow = 0;
std::int64_t FrozenClock() { return frozenNow; }

// The same clock, counting how often it is read.
int clockReadings = 0;
std::int64_t CountedClock() {
  ++clockReadings;
  return frozenNow;
}

::testing::AssertionResult SameSettings(const termios& want, const termios& got) {
  if (want.c_iflag != got.c_iflag) return ::testing::AssertionFailure() << "c_iflag differs";
  if (want.c_oflag != got.c_oflag) return ::testing::AssertionFailure() << "c_oflag differs";
  if (want.c_cflag != got.c_cflag) return ::testing::AssertionFailure() << "c_cflag differs";
  if (want.c_lflag != got.c_lflag) return ::testing::AssertionFailure() << "c_lflag differs";
  if (want.c_line != got.c_line) return ::testing::AssertionFailure() << "c_line differs";
  for (std::size_t i = 0; i < NCCS; ++i) {
    if (want.c_cc[i] != got.c_cc[i]) return ::testing::AssertionFailure() << "c_cc[" << i << "] differs";
  }
  if (cfgetispeed(&want) != cfgetispeed(&got)) return ::testing::AssertionFailure() << "input speed differs";
  if (cfgetospeed(&want) != cfgetospeed(&got)) return ::testing::AssertionFailure() << "output speed differs";
  return ::testing::AssertionSuccess();
}

bool InKeyMode(const termios& t) {
  return (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (t.c_iflag & (ICRNL | INLCR | IGNCR | IXON)) == 0 &&
         t.c_cc[VMIN] == 0 && t.c_cc[VTIME] == 0;
}

// A pseudo-terminal whose slave carries settings that differ from the host's
// defaults in a few fields, so that a put-back of some standard mode instead
// of the found one shows.
class ConsoleOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios settings{};
    ASSERT_EQ(tcgetattr(slave_, &settings), 0);
    settings.c_cc[VERASE] = 8;
    settings.c_cc[VMIN] = 3;
    settings.c_iflag |= IXANY;
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHOK);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &settings), 0);
    found_ = Settings();
  }
  void TearDown() override {
    WaitEnded();
    if (master_ >= 0) close(master_);
    close(slave_);
  }

  termios Settings() const {
    termios t{};
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return t;
  }
  void Type(std::string_view keys) const {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Waits (bounded) until a byte has reached the slave's input.
  bool Arrived(int timeoutMs = 2000) const {
    pollfd watch{slave_, POLLIN, 0};
    return poll(&watch, 1, timeoutMs) == 1 && (watch.revents & POLLIN) != 0;
  }
  // What the slave side wrote, as far as it has reached the master.
  std::string Shown() const {
    std::string shown;
    pollfd watch{master_, POLLIN, 0};
    char buffer[256];
    while (poll(&watch, 1, 50) == 1 && (watch.revents & POLLIN) != 0) {
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(got));
    }
    return shown;
  }
  // No key waits, and the next key read is the one typed now, not a leftover.
  void ExpectNothingLeft(PosixConsole& console) const {
    EXPECT_FALSE(console.KeyWaiting());
    Type("z");
    ASSERT_TRUE(Arrived());
    EXPECT_EQ(console.ReadKey(), (KeyStroke{'z', 0}));
  }
  void HangUp() {
    close(master_);
    master_ = -1;
  }
  // Takes every byte waiting in the slave's input (the console in key mode,
  // whose reads never wait), until the input has been quiet for a while.
  std::string Waiting() const {
    std::string bytes;
    char buffer[64];
    for (;;) {
      pollfd watch{slave_, POLLIN, 0};
      if (poll(&watch, 1, 100) != 1) break;
      const ssize_t got = read(slave_, buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  // Types the keys from another thread once a wait has begun; hangs the
  // terminal up if the wait has not ended two seconds later, so that a fault
  // fails the test instead of blocking it.
  void TypeLater(std::string keys) {
    typist_ = std::thread([this, keys = std::move(keys)] {
      std::this_thread::sleep_for(50ms);
      Type(keys);
      for (int i = 0; i < 200 && !waitEnded_; ++i) std::this_thread::sleep_for(10ms);
      if (!waitEnded_) HangUp();
    });
  }
  void WaitEnded() {
    waitEnded_ = true;
    if (typist_.joinable()) typist_.join();
  }

  int master_ = -1;
  int slave_ = -1;
  termios found_{};
  std::thread typist_;
  std::atomic<bool> waitEnded_{false};
};

// --- The key mode and its put-back ---

TEST_F(ConsoleOnPty, ClaimSetsTheKeyModeAndReleasePutsBackExactlyWhatWasFound) {
  PosixConsole console(slave_, slave_);
  console.ClaimConsole();
  console.ClaimConsole(); // a second claim must not save the key mode as the found one
  const termios claimed = Settings();
  EXPECT_TRUE(InKeyMode(claimed));
  EXPECT_EQ(claimed.c_oflag, found_.c_oflag);
  EXPECT_EQ(claimed.c_cflag, found_.c_cflag);
  EXPECT_EQ(claimed.c_cc[VERASE], found_.c_cc[VERASE]);

  console.ReleaseConsole();
  EXPECT_TRUE(SameSettings(found_, Settings()));

  // Put back once: a second release leaves settings changed since alone.
  termios later = Settings();
  later.c_cc[VERASE] = 127;
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &later), 0);
  console.ReleaseConsole();
  EXPECT_EQ(Settings().c_cc[VERASE], 127);
}

TEST_F(ConsoleOnPty, ReleaseWithoutAClaimChangesNothing) {
  PosixConsole console(slave_, slave_);
  console.ReleaseConsole();
  EXPECT_TRUE(SameSettings(found_, Settings()));
}

TEST_F(ConsoleOnPty, KeysStillWaitingAtTheReleaseReachTheNextReader) {
  {
    PosixConsole console(slave_, slave_);
    console.ClaimConsole();
    Type("ab");
    ASSERT_TRUE(Arrived());
    console.ReleaseConsole();
  }
  ASSERT_TRUE(Arrived(1000));
  char left[8] = {};
  ASSERT_EQ(read(slave_, left, sizeof left), 2);
  EXPECT_EQ(std::string_view(left, 2), "ab");
}

TEST(PosixConsoleOnPipe, InputThatIsNoTerminalIsNeitherClaimedNorPolled) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "x", 1), 1);
  {
    PosixConsole console(ends[0], ends[1]);
    console.ClaimConsole();
    EXPECT_FALSE(console.KeyWaiting());
    console.ReleaseConsole();
  }
  char byte = 0;
  EXPECT_EQ(read(ends[0], &byte, 1), 1); // the byte is still there
  EXPECT_EQ(byte, 'x');
  close(ends[0]);
  close(ends[1]);
}

// --- The key poll ---

TEST_F(ConsoleOnPty, FirstPollFindsAKeyThatWaitsBeforeIt) {
  frozenNow = 0; // a clock at its start must not keep the first poll from asking
  PosixConsole console(slave_, slave_, FrozenClock);
  console.ClaimConsole();
  Type("x");
  ASSERT_TRUE(Arrived());
  EXPECT_TRUE(console.KeyWaiting());
  EXPECT_EQ(console.ReadKey(), (KeyStroke{'x', 0}));
}

// A key that has waited a millisecond when a poll begins is found by that
// very poll, however many polls came before it and however slow they are:
// the asks timed by the clock, where no timer can be had.
TEST_F(ConsoleOnPty, PollAsksAtTheFirstPollAMillisecondAfterTheLastAskAndKeepsASeenKey) {
  frozenNow = 5'000'000;
  PosixConsole console(slave_, slave_, FrozenClock, KeyAsks::ByClock);
  console.ClaimConsole();
  EXPECT_FALSE(console.KeyWaiting()); // nothing typed
  Type("k");
  ASSERT_TRUE(Arrived());
  EXPECT_FALSE(console.KeyWaiting()); // answered from the ask just made
  frozenNow += kKeyAskSpacing - 1;
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(console.KeyWaiting()) << i;
  frozenNow += 1;
  EXPECT_TRUE(console.KeyWaiting());
  EXPECT_TRUE(console.KeyWaiting()); // seen and not taken: still waiting
  EXPECT_EQ(console.ReadKey(), (KeyStroke{'k', 0}));
  EXPECT_FALSE(console.KeyWaiting()); // asked again after the key was taken

  // A walk whose every pass takes longer than a millisecond (a slow pipe):
  // every poll asks, so a key typed between two polls ends the next one.
  for (int pass = 1; pass <= 5; ++pass) {
    frozenNow += 100'000'000;
    if (pass == 3) {
      Type("q");
      ASSERT_TRUE(Arrived());
    }
    EXPECT_EQ(console.KeyWaiting(), pass >= 3) << "pass " << pass;
    if (pass >= 3) break;
  }
  EXPECT_EQ(console.ReadKey(), (KeyStroke{'q', 0}));
}

TEST_F(ConsoleOnPty, PollAsksAtOnceAfterAShortRead) {
  frozenNow = 5'000'000;
  PosixConsole console(slave_, slave_, FrozenClock, KeyAsks::ByClock);
  console.ClaimConsole();
  EXPECT_FALSE(console.KeyWaiting());
  Type("e");
  ASSERT_TRUE(Arrived());
  EXPECT_FALSE(console.KeyWaiting());
  console.NoteShortRead();
  EXPECT_TRUE(console.KeyWaiting());
}

// The clock is read only every so many polls, as many as the passes measured
// take a tenth of a millisecond, and at every poll when a pass takes longer;
// whatever the spacing, a key typed just after a poll is found by the first
// poll that begins a millisecond later. Each row is a walk whose every pass
// takes the time given; the times divide neither the millisecond nor the
// tenth, so that an ask that comes late by the polls between two readings
// shows.
struct PassTimeCase {
  const char* name;
  std::int64_t passNs; // the time of each pass, from one poll's start to the next
};

void PrintTo(const PassTimeCase& c, std::ostream* os) { *os << c.name; }

class ConsoleClockSpacing : public ConsoleOnPty, public ::testing::WithParamInterface<PassTimeCase> {
 protected:
  // One pass of the walk, then its poll.
  bool Pass(PosixConsole& console) {
    frozenNow += GetParam().passNs;
    return console.KeyWaiting();
  }
};

TEST_P(ConsoleClockSpacing, ReadsTheClockAsRarelyAsThePassTimeAllowsAndFindsAKeyWithinAMillisecond) {
  const std::int64_t pass = GetParam().passNs;
  // The spacing that the passes allow once it has grown: 1 for a slow pass.
  const std::int64_t spacing = std::clamp<std::int64_t>(kClockReadSpacing / pass, 1, kMostPollsPerClockRead);
  frozenNow = 5'000'000;
  clockReadings = 0;
  PosixConsole console(slave_, slave_, CountedClock);
  console.ClaimConsole();

  // The cost: 20 ms of passes without a key.
  const std::int64_t polls = 20'000'000 / pass;
  for (std::int64_t i = 0; i < polls; ++i) ASSERT_FALSE(Pass(console)) << "poll " << i;
  if (spacing == 1) {
    EXPECT_EQ(clockReadings, polls);
  } else {
    // Never spaced wider than the passes allow; after the spacing has grown
    // (doubling at each reading), about one reading per spacing.
    EXPECT_GE(clockReadings, polls / spacing);
    EXPECT_LE(clockReadings, 2 * polls / spacing + 16);
  }

  // The promise: a key typed at sixteen points, each 83 us further on from
  // the ask that follows the key taken before, so that together they cover
  // more than the time between two asks.
  const std::int64_t bound = (kKeyAskSpacing + pass - 1) / pass; // the first poll a millisecond on
  for (int point = 0; point < 16; ++point) {
    const std::int64_t before = point * 83'000 / pass;
    for (std::int64_t i = 0; i < before; ++i) ASSERT_FALSE(Pass(console)) << "point " << point;
    Type("k");
    ASSERT_TRUE(Arrived());
    std::int64_t poll = 1;
    while (!Pass(console) && poll <= bound) ++poll;
    EXPECT_LE(poll, bound) << "point " << point << ": the key was not found by the first poll a millisecond on";
    EXPECT_EQ(console.ReadKey(), (KeyStroke{'k', 0})) << "point " << point;
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, ConsoleClockSpacing,
                         ::testing::Values(PassTimeCase{"HotFile", 430}, PassTimeCase{"WarmFile", 5'300},
                                           PassTimeCase{"PassNearTheReadingSpacing", 61'000},
                                           PassTimeCase{"PassNearHalfTheAskSpacing", 470'000},
                                           PassTimeCase{"SlowPipe", 2'100'000}),
                         [](const auto& row) { return std::string(row.param.name); });

// Whatever the speed of the walk does, a key is found within a millisecond
// plus the pass in progress: every poll that begins a millisecond after the
// key arrived finds it. Each row is a walk of segments, each of its passes a
// rest of the time given (0: polls one after the other, as fast as a walk on
// a file in the page cache); the key is typed before the segment marked. The
// terminal's signal and the clock are the host's own. A busy machine may hold the test
// back between taking the time and polling; the margin covers it, and is far
// below the passes that a poll missing the key would let go by.
struct SpeedSegment {
  int passes;
  std::chrono::microseconds pass;
  bool keyBefore = false;
};

struct SpeedCase {
  const char* name;
  std::vector<SpeedSegment> segments;
};

void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class ConsoleKeySignal : public ConsoleOnPty, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(ConsoleKeySignal, FindsAKeyWithinAMillisecondPlusThePassInProgress) {
  constexpr std::int64_t kMargin = 20'000'000; // 20 ms
  PosixConsole console(slave_, slave_);
  console.ClaimConsole();
  std::int64_t arrived = -1; // when the key had reached the terminal
  std::int64_t foundAfter = -1;
  std::int64_t missedAfter = -1; // the latest poll that began past the bound and missed the key
  for (const SpeedSegment& segment : GetParam().segments) {
    if (segment.keyBefore) {
      Type("k");
      ASSERT_TRUE(Arrived());
      arrived = ReadMonotonicClock();
    }
    for (int i = 0; i < segment.passes && foundAfter < 0; ++i) {
      if (segment.pass.count() > 0) std::this_thread::sleep_for(segment.pass);
      const std::int64_t began = ReadMonotonicClock();
      const bool waiting = console.KeyWaiting();
      ASSERT_TRUE(!waiting || arrived >= 0) << "a key seen before one was typed";
      if (arrived < 0) continue;
      if (waiting) {
        foundAfter = began - arrived;
      } else if (began - arrived > kKeyAskSpacing + kMargin) {
        missedAfter = began - arrived;
      }
    }
    if (foundAfter >= 0) break;
  }
  EXPECT_LT(missedAfter, 0) << "a poll " << missedAfter / 1000 << " us after the key did not find it";
  ASSERT_GE(foundAfter, 0) << "the key was never found";
  EXPECT_EQ(console.ReadKey(), (KeyStroke{'k', 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ConsoleKeySignal,
    ::testing::Values(
        // A walk on a file in the page cache that falls out of it: the key
        // comes in the third slow pass.
        SpeedCase{"FastThenSlow", {{200'000, 0us}, {2, 10ms}, {60, 10ms, true}}},
        // A slow start (a cold cache, a slow pipe), then fast.
        SpeedCase{"SlowThenFast", {{10, 10ms}, {200'000, 0us}, {2'000'000, 0us, true}}},
        // A fast walk with one stall in which the key comes: the first poll
        // after the stall finds it.
        SpeedCase{"StallAfterAFastStart", {{200'000, 0us}, {1, 200ms, true}, {200'000, 0us}}},
        // Fast, slow, fast again, and the key in a stall after that.
        SpeedCase{"FastSlowFastThenAStall", {{100'000, 0us}, {5, 10ms}, {100'000, 0us}, {1, 100ms, true}, {10, 0us}}}),
    [](const auto& row) { return std::string(row.param.name); });

// The terminal's input signal (SIGIO) is the run's: one sent by a process
// does what it did before the console took it over (it ends the run, or stays
// ignored), and the release gives the signal back its disposition with no
// signal of the terminal left to meet it. Each case runs in a child; its exit status is the number
// of the first check that failed.
TEST_F(ConsoleOnPty, TheInputSignalFromAProcessDoesWhatItDidAndIsGivenBack) {
  const auto child = [&](const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  };
  const int ended = child([&] {
    signal(SIGIO, SIG_DFL);
    PosixConsole console(slave_, slave_);
    console.ClaimConsole();
    if (console.KeyWaiting()) return 1;
    struct sigaction now {};
    sigaction(SIGIO, nullptr, &now);
    if ((now.sa_flags & SA_SIGINFO) == 0) return 2; // the console's handler in place
    kill(getpid(), SIGIO);
    return 3;
  });
  EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGIO) << "status " << ended;
  EXPECT_TRUE(SameSettings(found_, Settings())) << "the terminal was not put back by the signal's end";

  const int kept = child([&] {
    signal(SIGIO, SIG_IGN);
    PosixConsole console(slave_, slave_);
    console.ClaimConsole();
    if (console.KeyWaiting()) return 1;
    kill(getpid(), SIGIO);
    Type("k"); // the terminal signals meanwhile
    std::this_thread::sleep_for(5ms);
    console.ReleaseConsole();
    struct sigaction now {};
    sigaction(SIGIO, nullptr, &now);
    if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_IGN) return 2;
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(kept) && WEXITSTATUS(kept) == 0) << "status " << kept;

  // Released at once after input arrived, so that the terminal's signal is
  // pending or on its way: the default disposition given back never meets it.
  const int released = child([&] {
    signal(SIGIO, SIG_DFL);
    std::this_thread::sleep_for(50ms); // the key of the case before goes first
    tcflush(slave_, TCIFLUSH);
    for (int round = 0; round < 100; ++round) {
      PosixConsole console(slave_, slave_);
      console.ClaimConsole();
      if (console.KeyWaiting()) return 1;
      if (write(master_, "k\n", 2) != 2) return 3;
      std::this_thread::sleep_for(std::chrono::microseconds(round * 5));
      console.ReleaseConsole();
      // The line reaches the terminal by now or soon; it goes before the next round.
      pollfd arrived{slave_, POLLIN, 0};
      poll(&arrived, 1, 500);
      tcflush(slave_, TCIFLUSH);
      struct sigaction now {};
      sigaction(SIGIO, nullptr, &now);
      if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) return 2;
    }
    std::this_thread::sleep_for(5ms);
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(released) && WEXITSTATUS(released) == 0) << "status " << released;
}

TEST_F(ConsoleOnPty, KeyTypedDuringAnEndlessSeriesOfPollsIsSeenWithinMilliseconds) {
  PosixConsole console(slave_, slave_);
  console.ClaimConsole();
  std::atomic<bool> typing{false};
  std::atomic<std::int64_t> typedAt{0};
  std::thread typist([&] {
    std::this_thread::sleep_for(20ms);
    typing = true;
    Type("k");
    typedAt = ReadMonotonicClock();
  });
  bool seen = false;
  bool seenBeforeTyped = false;
  const std::int64_t giveUp = ReadMonotonicClock() + 2'000'000'000;
  while (!seen && ReadMonotonicClock() < giveUp) {
    seen = console.KeyWaiting();
    // The flag is set before the key is written, so a key seen while it is
    // still clear was reported before anything was typed.
    if (seen && !typing) seenBeforeTyped = true;
  }
  const std::int64_t seenAt = ReadMonotonicClock();
  typist.join();
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seenBeforeTyped);
  // Far more than the spacing of the asks, so that a busy machine that holds
  // this thread back for a while does not decide the outcome.
  EXPECT_LT(seenAt - typedAt.load(), 500'000'000) << "seen only after " << (seenAt - typedAt.load()) << " ns";
  EXPECT_EQ(console.ReadKey(), (KeyStroke{'k', 0}));
}

TEST_F(ConsoleOnPty, HungUpTerminalCountsAsAKeySoThatAnEndlessWalkEnds) {
  PosixConsole console(slave_, slave_);
  console.ClaimConsole();
  EXPECT_FALSE(console.KeyWaiting());
  HangUp();
  console.NoteShortRead();
  EXPECT_TRUE(console.KeyWaiting());
  EXPECT_EQ(console.ReadKey(), (KeyStroke{0, 0}));
}

// --- Keystrokes ---

class ConsoleKeystroke : public ConsoleOnPty, public ::testing::WithParamInterface<KeystrokeCase> {};

// The keystroke is taken whole and nothing beyond it: every byte typed after
// it is still in the terminal afterwards, for the next reader.
TEST_P(ConsoleKeystroke, IsTakenWholeAndEveryLaterByteStays) {
  const KeystrokeCase& c = GetParam();
  termios settings = Settings();
  if (c.utf8) {
    settings.c_iflag |= IUTF8;
  } else {
    settings.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
  }
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &settings), 0);
  PosixConsole console(slave_, slave_);
  console.ClaimConsole();
  Type(c.bytes);
  if (!c.alone) Type("z");
  ASSERT_TRUE(Arrived());
  ASSERT_TRUE(console.KeyWaiting());
  EXPECT_EQ(console.ReadKey(), c.key);
  if (c.alone) Type("z");
  EXPECT_EQ(Waiting(), std::string(c.leftover) + "z");
}

INSTANTIATE_TEST_SUITE_P(Keys, ConsoleKeystroke, ::testing::ValuesIn(kKeystrokes),
                         [](const auto& row) { return std::string(row.param.name); });

// --- The pause's flush and key wait ---

// The flush goes on until the input has been quiet for a while, so a
// function key whose bytes arrive a few milliseconds apart goes whole. The
// gaps between the pieces are measured: a try in which a busy machine held
// the typist back for about as long as that quiet says nothing of the flush
// and is made again, so that only the flush decides the outcome.
TEST_F(ConsoleOnPty, FlushDiscardsEarlierKeysAndAFunctionKeyStillArriving) {
  constexpr std::chrono::nanoseconds kWidestFairGap = 15ms;
  PosixConsole console(slave_, slave_);
  console.ClaimConsole();
  for (int attempt = 0; attempt < 10; ++attempt) {
    Type("abc");
    ASSERT_TRUE(Arrived());
    // The function key's first byte is there before the flush begins.
    Type("\x1b");
    auto last = std::chrono::steady_clock::now();
    std::chrono::nanoseconds widest{0};
    std::thread typist([&] {
      for (const char* piece : {"[1", "5~"}) {
        std::this_thread::sleep_for(3ms);
        widest = std::max<std::chrono::nanoseconds>(widest, std::chrono::steady_clock::now() - last);
        Type(piece);
        last = std::chrono::steady_clock::now();
      }
    });
    console.FlushKeyboard();
    typist.join();
    if (widest < kWidestFairGap) {
      ExpectNothingLeft(console);
      return;
    }
    (void)Waiting(); // what a try out of pace left
  }
  FAIL() << "the typist never kept its pace of a few milliseconds";
}

TEST_F(ConsoleOnPty, FlushAndReadKeyWaitsForAFreshKeyAndGivesItsFirstByte) {
  PosixConsole console(slave_, slave_);
  console.ClaimConsole();
  Type("old");
  ASSERT_TRUE(Arrived());
  TypeLater("\x1bOP"); // F1
  const std::uint8_t key = console.FlushAndReadKey();
  WaitEnded();
  EXPECT_EQ(key, 27);
  console.FlushKeyboard(); // the rest of the function key
  ExpectNothingLeft(console);
}

TEST_F(ConsoleOnPty, FlushAndReadKeyWithoutAClaimUsesTheKeyModeForTheWaitOnly) {
  PosixConsole console(slave_, slave_);
  Type("old\r");
  ASSERT_TRUE(Arrived());
  (void)Shown(); // the echo of the old line
  TypeLater("q");
  const std::uint8_t key = console.FlushAndReadKey();
  WaitEnded();
  EXPECT_EQ(key, 'q'); // at once, without Enter, and not the old line
  EXPECT_EQ(Shown(), ""); // no echo
  EXPECT_TRUE(SameSettings(found_, Settings()));
}

// A hang-up ends the pause at once, whether it comes during the wait or
// before it: far sooner than the second after which a terminal whose every
// ask fails is taken as hung up.
TEST_F(ConsoleOnPty, FlushAndReadKeyEndsAtOnceWhenTheTerminalHangsUp) {
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "hung up before the pause" : "hung up during the pause");
    if (master_ < 0) {
      TearDown();
      SetUp();
    }
    PosixConsole console(slave_, slave_);
    console.ClaimConsole();
    if (before) HangUp();
    std::thread hangUp([&] {
      if (before) return;
      std::this_thread::sleep_for(20ms);
      HangUp();
    });
    const auto start = std::chrono::steady_clock::now();
    const std::uint8_t key = console.FlushAndReadKey();
    const auto took = std::chrono::steady_clock::now() - start;
    hangUp.join();
    EXPECT_EQ(key, 0);
    EXPECT_LT(took, 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
}

// The pause claims the key mode for itself only where the run has not: the
// terminal afterwards is as the pause found it, in the run's key mode when
// the run had claimed the console, in its own settings when not.
struct PauseClaimCase {
  const char* name;
  bool claimed;   // the run claimed the console before the pause
  bool readsKey;  // FlushAndReadKey (else FlushKeyboard alone)
};

void PrintTo(const PauseClaimCase& c, std::ostream* os) { *os << c.name; }

class ConsolePauseClaim : public ConsoleOnPty, public ::testing::WithParamInterface<PauseClaimCase> {};

TEST_P(ConsolePauseClaim, LeavesTheTerminalAsThePauseFoundIt) {
  const PauseClaimCase& c = GetParam();
  PosixConsole console(slave_, slave_);
  if (c.claimed) console.ClaimConsole();
  const termios before = Settings();
  ASSERT_EQ(InKeyMode(before), c.claimed);
  if (c.readsKey) {
    TypeLater("q");
    EXPECT_EQ(console.FlushAndReadKey(), 'q');
    WaitEnded();
  } else {
    Type("old");
    console.FlushKeyboard();
  }
  EXPECT_TRUE(SameSettings(before, Settings()));
  console.ReleaseConsole();
  EXPECT_TRUE(SameSettings(found_, Settings()));
}

INSTANTIATE_TEST_SUITE_P(Pause, ConsolePauseClaim,
                         ::testing::Values(PauseClaimCase{"FlushClaimed", true, false},
                                           PauseClaimCase{"FlushUnclaimed", false, false},
                                           PauseClaimCase{"KeyWaitClaimed", true, true},
                                           PauseClaimCase{"KeyWaitUnclaimed", false, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// The discard loop of the flush ends at a read that gives nothing or fails.
// Without that end it would go on at most 64 rounds and only while the poll
// still says a byte waits, and the flush's own bound of 300 ms holds: the
// keys discarded and what the pause waits for afterwards are the same, only
// the number of reads made differs. That change is equivalent as far as any
// outcome shows, and no test is made for it.

// --- Output ---

TEST(PosixConsoleOutput, ConsoleOutPassesEveryByteUnchanged) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  {
    PosixConsole console(ends[0], ends[1]);
    for (const std::uint8_t byte : {std::uint8_t{13}, std::uint8_t{10}, std::uint8_t{'A'}, std::uint8_t{0}, std::uint8_t{255}}) {
      console.ConsoleOut(byte);
    }
  }
  std::uint8_t got[8] = {};
  ASSERT_EQ(read(ends[0], got, sizeof got), 5);
  EXPECT_EQ(got[0], 13);
  EXPECT_EQ(got[1], 10);
  EXPECT_EQ(got[2], 'A');
  EXPECT_EQ(got[3], 0);
  EXPECT_EQ(got[4], 255);
  close(ends[0]);
  close(ends[1]);
}

// An output left non-blocking by another program and full for now: the byte
// waits until the output can take it, as on a blocking output, and is never
// dropped however long the reader takes.
TEST(PosixConsoleOutput, ConsoleOutToAFullNonBlockingOutputWaitsAndLosesNothing) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
  std::size_t filled = 0;
  const std::string chunk(4096, 'f');
  for (;;) {
    const ssize_t put = write(ends[1], chunk.data(), chunk.size());
    if (put <= 0) break;
    filled += static_cast<std::size_t>(put);
  }
  ASSERT_EQ(errno, EAGAIN);
  std::string drained;
  std::thread reader([&] {
    std::this_thread::sleep_for(200ms);
    pollfd watch{ends[0], POLLIN, 0};
    char buffer[4096];
    while (drained.size() < filled + 2 && poll(&watch, 1, 2000) == 1) {
      const ssize_t got = read(ends[0], buffer, sizeof buffer);
      if (got <= 0) break;
      drained.append(buffer, static_cast<std::size_t>(got));
    }
  });
  {
    PosixConsole console(ends[0], ends[1]);
    console.ConsoleOut('A');
    console.ScreenOut('B');
  }
  reader.join();
  ASSERT_EQ(drained.size(), filled + 2);
  EXPECT_EQ(drained.substr(filled), "AB");
  close(ends[0]);
  close(ends[1]);
}

TEST_F(ConsoleOnPty, ScreenOutWritesToTheTerminal) {
  PosixConsole console(slave_, slave_);
  for (const char c : std::string_view("Anzahl")) console.ScreenOut(static_cast<std::uint8_t>(c));
  EXPECT_EQ(Shown(), "Anzahl");
}

TEST(PosixConsoleBreak, BreakCheckingIsAValueKeptByTheConsole) {
  PosixConsole console(0, 1);
  EXPECT_TRUE(console.BreakChecking());
  console.SetBreakChecking(false);
  EXPECT_FALSE(console.BreakChecking());
  console.SetBreakChecking(true);
  EXPECT_TRUE(console.BreakChecking());
}

// --- Signals, in forked children ---

// The signal tests rely on what each signal does by default, but the test
// program may have been started with signals ignored or blocked (a background
// job of a script, nohup, a scheduler), its children inherit that, and the
// console tests above leave SIGPIPE ignored in this process. A child gives
// every ignored signal its default action back and unblocks every signal
// before its test begins; a handler in place (a sanitizer's) stays.
void GiveIgnoredSignalsTheirDefaults() {
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction found {};
    if (sigaction(signal, nullptr, &found) != 0) continue;
    if ((found.sa_flags & SA_SIGINFO) != 0 || found.sa_handler != SIG_IGN) continue;
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs the body in a child process whose signals have their default actions
// (or a handler found in place) and gives its wait status.
template <class Body>
int StatusOfChild(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    GiveIgnoredSignalsTheirDefaults();
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(PosixConsoleSignals, BreakSignalIsIgnoredAfterTheBreakHandler) {
  const int status = StatusOfChild([] {
    PosixConsole console(0, 1);
    console.InstallBreakHandler();
    raise(SIGINT);
    return 7;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(PosixConsoleSignals, ClosedPipeDoesNotEndTheProcess) {
  const int status = StatusOfChild([] {
    int ends[2];
    if (pipe(ends) != 0) return 1;
    close(ends[0]);
    PosixConsole console(0, ends[1]);
    console.ConsoleOut('x'); // the failure is passed over
    const bool refused = write(ends[1], "y", 1) == -1 && errno == EPIPE;
    return refused ? 7 : 8;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

extern "C" void NoteSignal(int) {}

// The run's handlers take over every signal that would end the process, the
// stop and the continue, but a signal found ignored stays ignored (it would
// not end the process); the restore puts back every disposition found.
TEST(PosixConsoleSignals, HandlersTakeOverEndingSignalsKeepIgnoredOnesAndAreRestored) {
  const int status = StatusOfChild([] {
    struct sigaction note {};
    note.sa_handler = NoteSignal;
    sigemptyset(&note.sa_mask);
    sigaction(SIGHUP, &note, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGUSR1, &ignore, nullptr);
    const auto handlerOf = [](int signal) {
      struct sigaction now {};
      sigaction(signal, nullptr, &now);
      return now.sa_handler;
    };
    // A sanitizer may have its own handler for the fault signals: what was
    // there before is what must come back.
    const std::vector<int> taken = {SIGHUP,  SIGTERM,  SIGQUIT,  SIGSEGV, SIGXCPU,
                                    SIGALRM, SIGRTMIN, SIGRTMAX, SIGTSTP, SIGCONT};
    std::vector<void (*)(int)> before;
    for (const int signal : taken) before.push_back(handlerOf(signal));
    const auto interrupt = handlerOf(SIGINT);
    PosixConsole console(0, 1);
    console.InstallCriticalHandler();
    bool ok = true;
    for (std::size_t i = 0; i < taken.size(); ++i) {
      ok = ok && handlerOf(taken[i]) != before[i] && handlerOf(taken[i]) != SIG_IGN && handlerOf(taken[i]) != SIG_DFL;
    }
    ok = ok && handlerOf(SIGUSR1) == SIG_IGN && handlerOf(SIGINT) == interrupt;
    console.RestoreCriticalHandler();
    for (std::size_t i = 0; i < taken.size(); ++i) ok = ok && handlerOf(taken[i]) == before[i];
    ok = ok && handlerOf(SIGHUP) == NoteSignal && handlerOf(SIGUSR1) == SIG_IGN;
    return ok ? 7 : 8;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

// A child that a signal ends leaves no core file behind.
void LeaveNoCore() {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  prctl(PR_SET_DUMPABLE, 0);
}

// The handler in place for the signal.
void (*HandlerOf(int signal))(int) {
  struct sigaction now {};
  sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

// A child whose checks all held ends with 7; else with the number of the first that failed.
void ExpectChildPassed(int status) {
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 7) << "first failed check in the child";
}

// A stop found ignored stays ignored, as an ending signal does; a continue
// found ignored is taken over all the same (ignoring it would not keep the
// process from going on, and the run's settings must come back with it); the
// restore puts both back as found.
TEST(PosixConsoleSignals, AStopFoundIgnoredStaysIgnoredAContinueFoundIgnoredIsTakenOver) {
  const int status = StatusOfChild([] {
    signal(SIGTSTP, SIG_IGN);
    signal(SIGCONT, SIG_IGN);
    PosixConsole console(0, 1);
    console.InstallCriticalHandler();
    if (HandlerOf(SIGTSTP) != SIG_IGN) return 1;
    if (HandlerOf(SIGCONT) == SIG_IGN || HandlerOf(SIGCONT) == SIG_DFL) return 2;
    console.RestoreCriticalHandler();
    if (HandlerOf(SIGTSTP) != SIG_IGN || HandlerOf(SIGCONT) != SIG_IGN) return 3;
    return 7;
  });
  ExpectChildPassed(status);
}

// The handlers put in place twice are taken away to what was found before
// the first time, and a second round after a restore takes over and gives
// back only what it found then: a signal ignored in between stays ignored.
TEST(PosixConsoleSignals, HandlersPutInPlaceTwiceOrInASecondRoundGiveBackWhatWasFound) {
  const int status = StatusOfChild([] {
    signal(SIGHUP, NoteSignal);
    PosixConsole console(0, 1);
    console.InstallCriticalHandler();
    console.InstallCriticalHandler();
    console.RestoreCriticalHandler();
    if (HandlerOf(SIGHUP) != NoteSignal || HandlerOf(SIGUSR2) != SIG_DFL) return 1;
    signal(SIGUSR2, SIG_IGN);
    console.InstallCriticalHandler();
    if (HandlerOf(SIGUSR2) != SIG_IGN || HandlerOf(SIGHUP) == NoteSignal) return 2;
    console.RestoreCriticalHandler();
    if (HandlerOf(SIGUSR2) != SIG_IGN || HandlerOf(SIGHUP) != NoteSignal) return 3;
    return 7;
  });
  ExpectChildPassed(status);
}

// A stop that the host discards (the process group is orphaned: its own
// session, no shell to continue it) brings no SIGCONT, so the stop handler
// gives the terminal the run's key mode back at once.
TEST_F(ConsoleOnPty, AStopThatTheHostDiscardsLeavesTheKeyModeInForce) {
  const int status = StatusOfChild([&] {
    if (setsid() < 0) return 1;
    PosixConsole console(slave_, slave_);
    console.InstallCriticalHandler();
    console.ClaimConsole();
    termios now{};
    if (tcgetattr(slave_, &now) != 0 || !InKeyMode(now)) return 2;
    raise(SIGTSTP);
    if (tcgetattr(slave_, &now) != 0 || !InKeyMode(now)) return 3;
    console.ReleaseConsole();
    return 7;
  });
  ExpectChildPassed(status);
  EXPECT_TRUE(SameSettings(found_, Settings()));
}

// Deep enough to fill any stack: each frame holds a kilobyte.
volatile int stackBudget = 1 << 30;
int FillTheStack(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  const int left = stackBudget;
  stackBudget = left - 1;
  if (left <= 0) return frame[0];
  return FillTheStack(depth + 1) + frame[0];
}

// A fault caused by a full stack still puts the terminal back: the handlers
// run on a stack of their own. (Under the address sanitizer the sanitizer
// takes the overflow itself.)
TEST_F(ConsoleOnPty, AFaultFromAFullStackStillPutsTheTerminalBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer handles a stack overflow itself";
#endif
  const int status = StatusOfChild([&] {
    LeaveNoCore();
    PosixConsole console(slave_, slave_);
    console.InstallCriticalHandler();
    console.ClaimConsole();
    return FillTheStack(0);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_TRUE(SameSettings(found_, Settings()));
}

// Two changes of the run's handlers show in no test and are left: handlers
// that let other signals in while they run (the mask filled) differ only
// when a second signal comes within the few instructions of a handler; and
// a restore with no handlers in place restores nothing either way.

// Raw mode as the files layer sets it on a terminal named as the batch.
bool InRawMode(const termios& t) {
  return (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (t.c_oflag & OPOST) == 0 && t.c_cc[VMIN] == 1;
}

// Where the child's batch is: none, a second terminal, or the input terminal
// itself (as /dev/tty names it).
enum class Batch { None, OtherTerminal, InputTerminal };

// A child that claims the console on the pty's slave with the run's handlers
// in place (over the default actions, whatever the test program was started
// with), opens the batch as the files layer does (a terminal switched to raw
// mode), then waits to be signalled.
class ConsoleSignalledChild : public ConsoleOnPty {
 protected:
  void SetUp() override {
    ConsoleOnPty::SetUp();
    ASSERT_EQ(openpty(&otherMaster_, &otherSlave_, nullptr, nullptr, nullptr), 0);
    otherFound_ = OtherSettings();
  }
  void TearDown() override {
    if (child_ > 0 && waitpid(child_, nullptr, WNOHANG) == 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    close(otherMaster_);
    close(otherSlave_);
    ConsoleOnPty::TearDown();
  }

  void Start(Batch batch = Batch::None) {
    std::string name;
    if (batch != Batch::None) {
      // The platform's name of the terminal: C: and the path with backslashes.
      const char* path = ttyname(batch == Batch::InputTerminal ? slave_ : otherSlave_);
      ASSERT_NE(path, nullptr);
      name = std::string("C:") + path;
      for (char& c : name) c = c == '/' ? '\\' : c;
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      close(ready[0]);
      GiveIgnoredSignalsTheirDefaults();
      setpgid(0, 0); // its own process group, never an orphaned one, so that a stop stops it
      LeaveNoCore();
      PosixConsole console(slave_, slave_);
      console.InstallCriticalHandler();
      console.ClaimConsole();
      PosixFiles files;
      if (!name.empty()) {
        const Result<Handle> opened = files.OpenFile(name, Access::ReadOnly);
        if (!opened.ok() || !files.SetRawMode(opened.value).ok()) _exit(2);
      }
      alarm(10); // a child nobody ends dies by SIGALRM, which fails the test
      if (write(ready[1], "r", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child could not open the batch";
    close(ready[0]);
  }
  int Wait(int options = 0) {
    int status = 0;
    EXPECT_EQ(waitpid(child_, &status, options), child_);
    return status;
  }
  termios OtherSettings() const {
    termios t{};
    EXPECT_EQ(tcgetattr(otherSlave_, &t), 0);
    return t;
  }
  // Waits (bounded) until the terminal's settings are exactly those given.
  ::testing::AssertionResult Settles(int fd, const termios& wanted) {
    termios now{};
    for (int i = 0; i < 2000; ++i) {
      if (tcgetattr(fd, &now) == 0 && SameSettings(wanted, now)) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(1ms);
    }
    return SameSettings(wanted, now);
  }

  pid_t child_ = -1;
  int otherMaster_ = -1;
  int otherSlave_ = -1;
  termios otherFound_{};
};

std::string SignalName(int signal) {
  if (signal == SIGRTMIN) return "RTMIN";
  if (signal == SIGRTMAX) return "RTMAX";
  return sigabbrev_np(signal);
}

// Every signal whose default action ends the process: the ones that come from
// outside, the timers and limits, the faults, and the real-time signals.
const int kEndingSignals[] = {SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,  SIGXFSZ,
                              SIGVTALRM, SIGPROF, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGTRAP,
                              SIGSYS,  SIGIO,   SIGPWR,    SIGSTKFLT};

class ConsoleEndingSignal : public ConsoleSignalledChild, public ::testing::WithParamInterface<int> {};

TEST_P(ConsoleEndingSignal, PutsEveryChangedTerminalBackThenEndsTheProcessBySameSignal) {
  Start(Batch::OtherTerminal);
  ASSERT_TRUE(InKeyMode(Settings()));
  ASSERT_TRUE(InRawMode(OtherSettings()));
  kill(child_, GetParam());
  const int status = Wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_TRUE(SameSettings(found_, Settings())) << "input terminal";
  EXPECT_TRUE(SameSettings(otherFound_, OtherSettings())) << "batch terminal";
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleEndingSignal,
                         ::testing::ValuesIn([] {
                           std::vector<int> all(std::begin(kEndingSignals), std::end(kEndingSignals));
                           all.push_back(SIGRTMIN);
                           all.push_back(SIGRTMAX);
                           return all;
                         }()),
                         [](const auto& row) { return SignalName(row.param); });

TEST_F(ConsoleSignalledChild, StopPutsTheTerminalBackAndContinueAppliesTheKeyModeAgain) {
  Start();
  const termios keyMode = Settings();
  ASSERT_TRUE(InKeyMode(keyMode));
  kill(child_, SIGTSTP);
  const int stopped = Wait(WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(stopped));
  EXPECT_EQ(WSTOPSIG(stopped), SIGTSTP);
  EXPECT_TRUE(SameSettings(found_, Settings()));

  kill(child_, SIGCONT);
  EXPECT_TRUE(Settles(slave_, keyMode));

  // Stopped and continued once more: the stop handler was armed again.
  kill(child_, SIGTSTP);
  ASSERT_TRUE(WIFSTOPPED(Wait(WUNTRACED)));
  EXPECT_TRUE(SameSettings(found_, Settings()));
  kill(child_, SIGCONT);
  EXPECT_TRUE(Settles(slave_, keyMode));

  kill(child_, SIGTERM);
  const int ended = Wait();
  ASSERT_TRUE(WIFSIGNALED(ended));
  EXPECT_EQ(WTERMSIG(ended), SIGTERM);
  EXPECT_TRUE(SameSettings(found_, Settings()));
}

// The stop puts back every terminal the run changed, and the resume gives
// each exactly the settings it had in the run: the input terminal its key
// mode, the batch terminal its raw mode; and where the batch is the input
// terminal itself, the raw mode set last, not the key mode beneath it.
struct StopCase {
  const char* name;
  Batch batch;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ConsoleStopAndResume : public ConsoleSignalledChild, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ConsoleStopAndResume, PutsBackEveryTerminalAndRestoresEachOnesSettingsFromTheRun) {
  Start(GetParam().batch);
  const termios inputDuring = Settings();
  const termios otherDuring = OtherSettings();
  if (GetParam().batch == Batch::InputTerminal) {
    ASSERT_TRUE(InRawMode(inputDuring));
  } else {
    ASSERT_TRUE(InKeyMode(inputDuring));
    ASSERT_TRUE(InRawMode(otherDuring));
  }

  kill(child_, SIGTSTP);
  ASSERT_TRUE(WIFSTOPPED(Wait(WUNTRACED)));
  EXPECT_TRUE(SameSettings(found_, Settings())) << "input terminal while stopped";
  EXPECT_TRUE(SameSettings(otherFound_, OtherSettings())) << "batch terminal while stopped";

  kill(child_, SIGCONT);
  EXPECT_TRUE(Settles(slave_, inputDuring)) << "input terminal after the resume";
  EXPECT_TRUE(Settles(otherSlave_, otherDuring)) << "batch terminal after the resume";

  kill(child_, SIGTERM);
  ASSERT_TRUE(WIFSIGNALED(Wait()));
  EXPECT_TRUE(SameSettings(found_, Settings()));
  EXPECT_TRUE(SameSettings(otherFound_, OtherSettings()));
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleStopAndResume,
                         ::testing::Values(StopCase{"BatchOnAnotherTerminal", Batch::OtherTerminal},
                                           StopCase{"BatchOnTheInputTerminal", Batch::InputTerminal}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace testing
} // namespace korvalt
