// End-to-end tests of the built tool's keys, waits and terminal settings on
// Linux, run as a user runs it from a terminal (a pseudo-terminal):
// - a key is found by the first poll after it, however slow the walk (a FIFO
//   fed one article at a time), and ends the walk within the pass in
//   progress however suddenly the reads slow down (a FIFO whose writer
//   stalls or trickles, a file whose reads strace holds back);
// - a keystroke is read whole and no further, so the keys typed after it stay
//   for the shell byte for byte, on a terminal in UTF-8 mode or not;
// - a failing poll of the terminal is no key (faults injected with strace);
// - a terminal whose status or settings cannot be read is the console or
//   redirected input, decided before anything changes, and a key still ends
//   the walk; a pause whose reads keep failing ends as at a hang-up;
// - a wait for the batch (a FIFO without a writer, a pipe or a terminal that
//   sends nothing) ends on a key, with the report;
// - every terminal whose settings the run changed is put back at every end:
//   every signal that ends the process, a stop and a resume, and a put-back
//   that the host refused once.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/end_to_end/pty_runner.h"
#include "tests/end_to_end/run_checks.h"
#include "tests/end_to_end/tracer.h"

namespace korvalt::e2e {
namespace {

// The rows of this file's tables print as their names (see run_checks.h).
using e2e::PrintTo;

using namespace std::chrono_literals;

// --- Batches and what the tool prints ---

// One article of `length` bytes behind its header.
std::string Article(std::size_t length, int serial) {
  std::string body = "Path: news.example.org!not-for-mail\nSubject: article " + std::to_string(serial) + "\n\n";
  while (body.size() < length) body += "Some body text of the article, one line of it.\n";
  body.resize(length);
  return "#! rnews " + std::to_string(length) + "\n" + body;
}

std::string Articles(int count) {
  std::string batch;
  for (int i = 1; i <= count; ++i) batch += Article(200, i);
  return batch;
}

// A batch whose first header's next position is its own: the walk only ends by a key.
std::string EndlessBatch() { return "#! rnews 0" + std::string(200, 'x'); }

void ExpectSignalled(const RunOutcome& run, int signal) {
  EXPECT_TRUE(run.signalled) << Describe(run);
  EXPECT_EQ(run.signal, signal) << Describe(run);
}

// --- Test names ---

std::string SignalName(int signal) {
  if (signal == SIGRTMIN) return "RTMIN";
  if (signal == SIGRTMAX) return "RTMAX";
  return sigabbrev_np(signal);
}

// --- Running the tool ---

RunPlan ToolPlan(std::vector<std::string> args) {
  RunPlan plan;
  plan.args = std::move(args);
  plan.timeoutMs = 20000;
  return plan;
}

RunOutcome RunTool(const ScratchDir& dir, const RunPlan& plan) { return RunProgram(KORVALT_BINARY, dir, plan); }

// Runs the tool through a shell command, the tool's path as $0 and the
// arguments as $1 and on.
RunOutcome RunThroughShell(const ScratchDir& dir, const std::string& shell, const std::string& command,
                           RunPlan plan) {
  std::vector<std::string> args = {"-c", command, KORVALT_BINARY};
  args.insert(args.end(), plan.args.begin(), plan.args.end());
  plan.args = std::move(args);
  return RunProgram(shell, dir, plan);
}

// A FIFO in the scratch folder, fed from a thread: each piece at its own time
// after the tool opens the FIFO, then nothing, the FIFO held open without a
// byte more until the feeder goes (so that the walk can only end by a key).
// The tool's open is seen by the feeder's own open, which only succeeds once
// a reader is there.
struct TimedPiece {
  std::string bytes;
  std::chrono::milliseconds at; // after the tool's open
};

class FifoFeeder {
 public:
  FifoFeeder(std::string path, std::vector<TimedPiece> pieces)
      : thread_([this, path = std::move(path), pieces = std::move(pieces)] { Feed(path, pieces); }) {}
  ~FifoFeeder() {
    stop_ = true;
    thread_.join();
  }
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

 private:
  void Feed(const std::string& path, const std::vector<TimedPiece>& pieces) {
    // A write to a FIFO whose reader has gone fails with EPIPE instead of
    // ending the test program.
    signal(SIGPIPE, SIG_IGN);
    int fd = -1;
    while (!stop_ && (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) std::this_thread::sleep_for(2ms);
    if (fd < 0) return;
    const auto start = std::chrono::steady_clock::now();
    for (const TimedPiece& piece : pieces) {
      // Waited for in short steps, so that a feeder told to go goes at once.
      while (!stop_ && std::chrono::steady_clock::now() < start + piece.at) std::this_thread::sleep_for(2ms);
      if (stop_) break;
      if (write(fd, piece.bytes.data(), piece.bytes.size()) != static_cast<ssize_t>(piece.bytes.size())) break;
    }
    while (!stop_) std::this_thread::sleep_for(5ms);
    close(fd);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A second pseudo-terminal, for a terminal named as the batch: the tool
// reads it as a device (in raw mode) and must put its settings back.
class OtherTerminal {
 public:
  OtherTerminal() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    tcgetattr(slave_, &found_);
  }
  ~OtherTerminal() {
    close(master_);
    close(slave_);
  }
  OtherTerminal(const OtherTerminal&) = delete;
  OtherTerminal& operator=(const OtherTerminal&) = delete;

  std::string Path() const { return ttyname(slave_); }
  // Bytes that the terminal's other end sends, waiting for the reader.
  void Send(const std::string& bytes) const {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("write to the terminal failed");
    }
  }
  termios Settings() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
  }
  const termios& found() const { return found_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  termios found_{};
};

// ===========================================================================
// A key is found by the first poll after it, however slow the walk: a FIFO
// fed one article every 20 ms (each pass of the walk a wait twenty times the
// spacing of the key poll's asks), a key typed 400 ms after article k. The
// walk is then waiting for article k + 1, in the pass after the k articles
// counted. The articles after k come 1.5 s after the key, so that a key that
// is not seen at once is counted against a later article, while no load on
// the machine can make article k + 1 come before the key. Articles that a
// busy machine feeds late come bunched, which changes nothing: all k are in
// the FIFO long before the key.
// ===========================================================================

struct SlowFeedCase {
  const char* name;
  int keyAfter; // the article after which the key is typed
};

class KeyOnASlowWalk : public ::testing::TestWithParam<SlowFeedCase> {};

TEST_P(KeyOnASlowWalk, CountsExactlyTheArticlesBeforeTheKey) {
  constexpr auto kGap = 20ms;
  constexpr auto kKeyAfterArticle = 400ms;
  constexpr auto kHeldBack = 1500ms;
  const int k = GetParam().keyAfter;
  const auto keyAt = kGap * (k - 1) + kKeyAfterArticle;
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.PathOf("SLOW.BAT").c_str(), 0600), 0);
  std::vector<TimedPiece> pieces;
  for (int i = 1; i <= k; ++i) pieces.push_back({Article(200, i), kGap * (i - 1)});
  for (int i = k + 1; i <= k + 3; ++i) pieces.push_back({Article(200, i), keyAt + kHeldBack + kGap * (i - k - 1)});
  RunPlan plan = ToolPlan({"slow.bat"});
  plan.steps = {AwaitKeyMode(), Sleep(static_cast<int>(keyAt.count())), Type("k")};
  RunOutcome run;
  {
    FifoFeeder feeder(dir.PathOf("SLOW.BAT"), pieces);
    run = RunTool(dir, plan);
  }
  ExpectExit(run, 0);
  EXPECT_EQ(run.output, Report(k)) << Describe(run);
  ExpectTerminalKept(run);
  EXPECT_EQ(run.unread, 0) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyOnASlowWalk,
                         ::testing::Values(SlowFeedCase{"AfterArticle1", 1}, SlowFeedCase{"AfterArticle3", 3},
                                           SlowFeedCase{"AfterArticle20", 20}),
                         CaseName());

// ===========================================================================
// A keystroke is read whole and no further: what the shell gets after the
// run is every byte typed after the key that ended the walk.
// ===========================================================================

struct TypedAheadCase {
  const char* name;
  bool utf8;            // the terminal's input is in UTF-8 mode (stty iutf8)
  std::string typed;    // typed before the tool starts
  std::string leftover; // what the shell gets afterwards
};

// The terminal put in UTF-8 mode for the run and back afterwards, so that the
// settings before and after the whole command still agree.
const std::string kInUtf8Mode = "stty iutf8 && \"$0\" \"$1\"; status=$?; stty -iutf8; exit $status";

class TypedAheadKeys : public ::testing::TestWithParam<TypedAheadCase> {};

TEST_P(TypedAheadKeys, OnlyTheFirstKeystrokeIsTaken) {
  const TypedAheadCase& c = GetParam();
  ScratchDir dir;
  dir.Write("NEWS.BAT", Articles(20));
  RunPlan plan = ToolPlan({"news.bat"});
  plan.typedBeforeStart = c.typed;
  const RunOutcome run = c.utf8 ? RunThroughShell(dir, "/bin/sh", kInUtf8Mode, plan) : RunTool(dir, plan);
  ExpectExit(run, 0);
  EXPECT_EQ(run.output, Report(0)) << Describe(run);
  ExpectTerminalKept(run);
  EXPECT_EQ(run.leftover, c.leftover) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TypedAheadKeys,
    ::testing::Values(
        // Not in UTF-8 mode: one byte is one character, whatever its value.
        TypedAheadCase{"ByteAbove127ThenLetters", false, "\xe4" "bc", "bc"},
        TypedAheadCase{"ByteAbove127ThenAnUmlaut", false, "\xe4\xc3\xa4" "c", "\xc3\xa4" "c"},
        TypedAheadCase{"UmlautBytesAreTwoKeys", false, "\xc3\xa4", "\xa4"},
        // In UTF-8 mode: a character of several bytes is one keystroke.
        TypedAheadCase{"Utf8UmlautThenALetter", true, "\xc3\xa4" "c", "c"},
        TypedAheadCase{"Utf8EuroSignThenAnUmlaut", true, "\xe2\x82\xac\xc3\xa4", "\xc3\xa4"},
        TypedAheadCase{"Utf8CursorKeyThenAnUmlaut", true, "\x1b[A\xc3\xa4", "\xc3\xa4"},
        // Alt with a character: Escape and the whole character, and no more.
        TypedAheadCase{"Utf8AltUmlautThenALetter", true, "\x1b\xc3\xa4" "c", "c"},
        TypedAheadCase{"AltByteAbove127ThenLetters", false, "\x1b\xe4" "bc", "bc"}),
    CaseName());

// A character of several bytes typed during an endless walk, on a UTF-8
// terminal: taken whole, nothing of it left.
TEST(KeysDuringTheWalk, Utf8UmlautIsTakenWhole) {
  ScratchDir dir;
  dir.Write("LOOP.BAT", EndlessBatch());
  RunPlan plan = ToolPlan({"loop.bat"});
  plan.steps = {AwaitKeyMode(), Sleep(200), NoteRunning(), Type("\xc3\xa4")};
  const RunOutcome run = RunThroughShell(dir, "/bin/sh", kInUtf8Mode, plan);
  ExpectExit(run, 0);
  EXPECT_EQ(run.running, std::vector<bool>{true});
  EXPECT_GT(ReportedCount(run.output), 100) << Describe(run);
  ExpectTerminalKept(run);
  EXPECT_EQ(run.unread, 0) << Describe(run);
}

// ===========================================================================
// Host failures injected with strace: a failing terminal poll, a put-back of
// the settings that the host refuses once, a status or settings read of the
// input terminal that fails, reads of the terminal that fail in the pause.
// ===========================================================================

// The tool's run under strace, tracing `syscall` (only its calls on `path`
// when one is given) and, with `inject`, failing the calls it picks.
struct TracedRun {
  RunOutcome outcome;
  std::string trace; // strace's account of the traced calls
};

TracedRun RunTraced(const ScratchDir& dir, RunPlan plan, const std::string& syscall, const std::string& path,
                    const std::string& inject = {}) {
  const ScratchDir logs;
  std::vector<std::string> args = {"-f", "-qq", "-o", logs.PathOf("trace"), "-e", "trace=" + syscall};
  if (!inject.empty()) {
    args.push_back("-e");
    args.push_back("inject=" + syscall + ":" + inject);
  }
  if (!path.empty()) {
    args.push_back("-P");
    args.push_back(path);
  }
  args.push_back(KORVALT_BINARY);
  args.insert(args.end(), plan.args.begin(), plan.args.end());
  plan.args = std::move(args);
  plan.timeoutMs = 30000;
  TracedRun run;
  run.outcome = RunProgram(FindTracer().path, dir, plan);
  run.trace = logs.Read("trace");
  // strace says on its standard error what a link among the paths led to;
  // only the tool's own errors are looked at.
  const std::regex resolved("[^\n]*: Requested path \"[^\n]*\" resolved into [^\n]*\n");
  run.outcome.errors = std::regex_replace(run.outcome.errors, resolved, "");
  return run;
}

// The lines of a trace that begin a call (not those that resume one).
std::vector<std::string> CallsOf(const std::string& trace) {
  std::vector<std::string> calls;
  std::size_t start = 0;
  while (start < trace.size()) {
    std::size_t end = trace.find('\n', start);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(start, end - start);
    if (line.find("resumed>") == std::string::npos && line.find('(') != std::string::npos) calls.push_back(line);
    start = end + 1;
  }
  return calls;
}

// --- A key after a sudden slowdown ---

// A key ends the walk within a millisecond plus the pass in progress however
// suddenly the reads slow down, made slow from outside the tool after a fast
// start: a FIFO whose writer stalls, or trickles a byte at a time, after 250
// articles written at once; a file whose reads strace holds back by 100 ms
// each from the 2,000th on. The key comes a second after the start, well into the slow part; the run must end within the slow pass in
// progress, a millisecond, and a margin for a busy machine and the run's own
// end, far below the further slow passes that a missed poll would let go by.

struct SlowdownCase {
  const char* name;
  bool fifo;              // the batch is a FIFO; else a file
  int fastArticles;       // articles at the start, written at once
  int trickled;           // bytes written one at a time, 2 ms apart, after them (FIFO)
  std::int64_t slowPassMs; // the longest pass of the slow part
};

class KeyAfterASlowdown : public ::testing::TestWithParam<SlowdownCase> {};

TEST_P(KeyAfterASlowdown, EndsTheWalkWithinThePassInProgress) {
  const SlowdownCase& c = GetParam();
  constexpr std::int64_t kMarginMs = 400;
  if (!c.fifo && !FindTracer().unusable.empty()) GTEST_SKIP() << FindTracer().unusable;
  ScratchDir dir;
  RunPlan plan = ToolPlan({"slow.bat"});
  plan.steps = {AwaitKeyMode(), Sleep(1000), Type("k")};
  RunOutcome run;
  if (c.fifo) {
    ASSERT_EQ(mkfifo(dir.PathOf("SLOW.BAT").c_str(), 0600), 0);
    std::vector<TimedPiece> pieces = {{Articles(c.fastArticles), 0ms}};
    const std::string more = Articles(c.fastArticles + c.trickled / 200 + 1).substr(pieces[0].bytes.size());
    for (int i = 0; i < c.trickled; ++i) pieces.push_back({more.substr(static_cast<std::size_t>(i), 1), 2ms * (i + 1)});
    FifoFeeder feeder(dir.PathOf("SLOW.BAT"), pieces);
    run = RunTool(dir, plan);
  } else {
    dir.Write("SLOW.BAT", EndlessBatch());
    run = RunTraced(dir, plan, "pread64", "", "delay_exit=100000:when=2000+").outcome;
  }
  ExpectExit(run, 0);
  EXPECT_GE(ReportedCount(run.output), c.fifo ? c.fastArticles : 0) << Describe(run);
  ExpectTerminalKept(run);
  ASSERT_EQ(run.typed.size(), 1u);
  ASSERT_GE(run.endedAt, 0);
  const std::int64_t afterKey = run.endedAt - run.typed[0].second;
  EXPECT_LE(afterKey, c.slowPassMs + 1 + kMarginMs) << "the run ended " << afterKey << " ms after the key";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyAfterASlowdown,
    ::testing::Values(SlowdownCase{"FifoWhoseWriterStalls", true, 250, 0, 0},
                      SlowdownCase{"FifoWhoseWriterTrickles", true, 250, 1'500, 430},
                      SlowdownCase{"FileWhoseReadsStraceHoldsBack", false, 0, 0, 100}),
    CaseName());

// --- A failing terminal poll ---

struct FailingPollCase {
  const char* name;
  std::string batch;
  std::string when; // strace's pick of the polls that fail
  long count;       // the count reported; -1: any count (the walk is endless)
};

class FailingTerminalPoll : public ::testing::TestWithParam<FailingPollCase> {};

// A poll that fails is no key: it is asked again at the next poll, and a
// terminal whose polls keep failing is taken as hung up, which ends an
// endless walk with its report as a key would.
TEST_P(FailingTerminalPoll, IsNoKeyAndATerminalThatKeepsFailingEndsTheWalk) {
  if (!FindTracer().unusable.empty()) GTEST_SKIP() << FindTracer().unusable;
  const FailingPollCase& c = GetParam();
  ScratchDir dir;
  dir.Write("NEWS.BAT", c.batch);
  const TracedRun run = RunTraced(dir, ToolPlan({"news.bat"}), "poll", "", "error=ENOMEM:when=" + c.when);
  ASSERT_NE(run.trace.find("(INJECTED)"), std::string::npos) << "no poll failed:\n" << run.trace;
  ExpectExit(run.outcome, 0);
  if (c.count >= 0) {
    EXPECT_EQ(run.outcome.output, Report(c.count)) << Describe(run.outcome);
  } else {
    EXPECT_GE(ReportedCount(run.outcome.output), 0) << Describe(run.outcome);
  }
  ExpectTerminalKept(run.outcome);
}

INSTANTIATE_TEST_SUITE_P(Keys, FailingTerminalPoll,
                         ::testing::Values(FailingPollCase{"FirstPollFails", Articles(20), "1", 20},
                                           FailingPollCase{"EveryOtherPollFails", Articles(20), "1+2", 20},
                                           FailingPollCase{"EveryPollFails", EndlessBatch(), "1+", -1}),
                         CaseName());

// --- A put-back that the host refuses once ---

struct RefusedPutBackCase {
  const char* name;
  bool batchTerminal; // the refused put-back is the batch terminal's (else the input terminal's)
};

class RefusedPutBack : public ::testing::TestWithParam<RefusedPutBackCase> {};

// The last setting of a terminal's settings in a run is its put-back. Refused
// once (EIO), it is tried again at the process end, and the terminal ends up
// with the settings it had before the run. The batch is a terminal that has
// sent a few bytes: one short read, and the walk ends with 0.
TEST_P(RefusedPutBack, IsTriedAgainAtTheProcessEnd) {
  if (!FindTracer().unusable.empty()) GTEST_SKIP() << FindTracer().unusable;
  OtherTerminal batch;
  ScratchDir dir;
  const RunPlan plan = ToolPlan({batch.Path()});
  batch.Send("xyz");
  // strace's own standard input is the input terminal, so /dev/stdin names it.
  const std::string path = GetParam().batchTerminal ? batch.Path() : "/dev/stdin";

  const TracedRun clean = RunTraced(dir, plan, "ioctl", path);
  ExpectExit(clean.outcome, 0);
  const std::vector<std::string> calls = CallsOf(clean.trace);
  std::size_t putBack = 0; // 1-based, strace's counting
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].find("TCSETS") != std::string::npos) putBack = i + 1;
  }
  ASSERT_GT(putBack, 0u) << clean.trace;

  batch.Send("xyz");
  const TracedRun refused = RunTraced(dir, plan, "ioctl", path, "error=EIO:when=" + std::to_string(putBack));
  const std::vector<std::string> refusedCalls = CallsOf(refused.trace);
  ASSERT_GE(refusedCalls.size(), putBack) << refused.trace;
  ASSERT_NE(refusedCalls[putBack - 1].find("TCSETS"), std::string::npos) << refused.trace;
  ASSERT_NE(refusedCalls[putBack - 1].find("(INJECTED)"), std::string::npos) << refused.trace;
  ExpectExit(refused.outcome, 0);
  EXPECT_EQ(refused.outcome.output, Report(0)) << Describe(refused.outcome);
  ExpectTerminalKept(refused.outcome);
  EXPECT_TRUE(SameSettings(batch.found(), batch.Settings())) << "batch terminal left changed";
}

INSTANTIATE_TEST_SUITE_P(Terminals, RefusedPutBack,
                         ::testing::Values(RefusedPutBackCase{"InputTerminal", false},
                                           RefusedPutBackCase{"BatchTerminal", true}),
                         CaseName());

// --- Device information of the input terminal that cannot be read ---

// What the input terminal is is decided once, before its settings are
// changed, and the key poll and the redirection flag both follow that
// decision: a terminal whose settings can be read is the console, whatever
// its status says; one whose settings the host will not give (but does not
// say it has none) is the console if its status says it is a character
// device, and keeps its settings, so its keys arrive line by line; one of
// which neither can be learnt is read as redirected input. No row ends the
// run before a key, and a key always ends the walk.
struct UnreadableInputCase {
  std::string name;
  std::string syscalls; // strace's names of the calls on the input terminal that fail
  std::string when;     // strace's pick of them, counted for each call apart
  std::string error;
  bool met;             // a call that fails is made (the status is asked only of a terminal without settings)
  bool keyMode;         // the run takes the terminal into its key mode
  bool walkGoesOn;      // the walk goes on until the key (else its first poll waits for it)
};

class UnreadableInputTerminal : public ::testing::TestWithParam<UnreadableInputCase> {};

TEST_P(UnreadableInputTerminal, IsTheConsoleOrRedirectedInputAndAKeyEndsTheWalk) {
  if (!FindTracer().unusable.empty()) GTEST_SKIP() << FindTracer().unusable;
  const UnreadableInputCase& c = GetParam();
  ScratchDir dir;
  dir.Write("LOOP.BAT", EndlessBatch());
  RunPlan plan = ToolPlan({"loop.bat"});
  // In the terminal's own settings a key reaches the tool with its line.
  const std::string key = c.keyMode ? "x" : "x\r";
  plan.steps = {c.keyMode ? AwaitKeyMode() : Sleep(500), Sleep(300), NoteRunning(), Type(key)};
  // strace's own standard input is the input terminal, so /dev/stdin names it.
  const TracedRun run =
      RunTraced(dir, plan, c.syscalls, "/dev/stdin", "error=" + c.error + ":when=" + c.when);
  EXPECT_EQ(run.trace.find("(INJECTED)") != std::string::npos, c.met) << run.trace;
  ExpectExit(run.outcome, 0);
  EXPECT_EQ(run.outcome.running, std::vector<bool>{true}) << "the run ended before the key";
  if (c.walkGoesOn) {
    EXPECT_GT(ReportedCount(run.outcome.output), 0) << Describe(run.outcome);
  } else {
    EXPECT_EQ(run.outcome.output, Report(0)) << Describe(run.outcome);
  }
  ExpectTerminalKept(run.outcome);
  // The key's first byte is taken; the line end behind it stays for the shell.
  EXPECT_EQ(run.outcome.leftover, c.keyMode ? "" : "\n") << Describe(run.outcome);
}

INSTANTIATE_TEST_SUITE_P(Keys, UnreadableInputTerminal, ::testing::ValuesIn([] {
                           std::vector<UnreadableInputCase> rows;
                           for (const std::string error : {"EIO", "ENOSPC", "EAGAIN"}) {
                             rows.push_back({"EveryStatusFails" + error, "newfstatat", "1+", error, false, true, true});
                             rows.push_back({"FirstSettingsReadFails" + error, "ioctl", "1", error, true, true, true});
                             rows.push_back(
                                 {"EverySettingsCallFails" + error, "ioctl", "1+", error, true, false, true});
                             rows.push_back({"FirstStatusAndSettingsReadFail" + error, "newfstatat,ioctl", "1", error,
                                             true, false, false});
                           }
                           return rows;
                         }()),
                         CaseName());

// --- A pause whose terminal reads fail ---

struct FailingPauseReadCase {
  const char* name;
  std::string when; // strace's pick of the reads of the input terminal that fail (EAGAIN)
  bool keyRead;     // a read after the failing ones takes the key
};

class FailingPauseRead : public ::testing::TestWithParam<FailingPauseReadCase> {};

// A read of the terminal that finds no byte where its poll said one waits
// (EAGAIN) is no key: the pause asks again after a short rest. A terminal
// whose reads keep failing ends the pause after a second, as a hang-up does:
// the line end, exit code 255, and the key, which could not be read, goes
// with the flush after the wait. The pause never spins meanwhile.
TEST_P(FailingPauseRead, IsAskedAgainAndATerminalThatKeepsFailingEndsThePause) {
  if (!FindTracer().unusable.empty()) GTEST_SKIP() << FindTracer().unusable;
  const FailingPauseReadCase& c = GetParam();
  ScratchDir dir;
  // The first header's length takes the next position below 1: a run error
  // at the second pass's read.
  dir.Write("NEG.BAT", "#! rnews -100\n" + std::string(200, 'x'));
  RunPlan plan = ToolPlan({"neg.bat"});
  plan.output = Output::Terminal;
  const std::string pause = "\r\nHit any key to return to system";
  plan.steps = {AwaitOutput(pause), Sleep(300), NoteRunning(), Type("k")};
  const TracedRun run = RunTraced(dir, plan, "read", "/dev/stdin", "error=EAGAIN:when=" + c.when);
  ASSERT_NE(run.trace.find("(INJECTED)"), std::string::npos) << "no read failed:\n" << run.trace;
  ExpectExit(run.outcome, 255);
  EXPECT_EQ(run.outcome.running, std::vector<bool>{true}) << "the pause did not wait";
  const std::regex shown("\r\nBad record number in module KORVALT  at address [0-9A-F]{4}:[0-9A-F]{4}\r\n" +
                         pause + "\r\n");
  EXPECT_TRUE(std::regex_match(run.outcome.terminal, shown)) << Describe(run.outcome);
  ExpectTerminalKept(run.outcome);
  EXPECT_EQ(run.outcome.unread, 0) << Describe(run.outcome);
  EXPECT_EQ(std::regex_search(run.trace, std::regex(R"(read\(0, "k", 1\) += 1\n)")), c.keyRead) << run.trace;
  // A rest between the asks: a second of failing reads is a few hundred
  // reads at most, not the hundred thousands of a wait that spins.
  EXPECT_LT(CallsOf(run.trace).size(), 1000u);
}

INSTANTIATE_TEST_SUITE_P(Keys, FailingPauseRead,
                         ::testing::Values(FailingPauseReadCase{"FirstReadFails", "1", true},
                                           FailingPauseReadCase{"EveryOtherReadFails", "1+2", true},
                                           FailingPauseReadCase{"EveryReadFails", "1+", false}),
                         CaseName());

// ===========================================================================
// Waits for the batch that a key ends: the run ends with the report, exit
// code 0 and every setting put back. The key ends the walk in the pass whose
// read waited, so the count is the passes before it.
// ===========================================================================

// Each row is a wait of its own kind: a FIFO that never gets a writer; one
// whose writer stops after one article (the key comes well after it, so that
// the walk has read it); one whose wait's poll fails once (the host short of
// memory: it is asked again, and the key still ends the wait of a FIFO whose
// writer holds it open and sends nothing); a pipe from a process
// substitution whose writer writes nothing for a minute (the shell ends the
// writer after the run); and a terminal named as the batch that sends
// nothing, read as a device in raw mode and put back after the run.
enum class BatchWaitKind : std::uint8_t { FifoWithoutWriter, FifoAfterOneArticle, FifoWhosePollFails, StallingPipe, Terminal };

struct WaitCase {
  const char* name;
  BatchWaitKind kind;
  int keyAfterMs; // after the key mode is set
  long count;     // the passes before the one that waited
};

class WaitEndedByAKey : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitEndedByAKey, EndsWithTheReportAndEverySettingPutBack) {
  const WaitCase& c = GetParam();
  if (c.kind == BatchWaitKind::FifoWhosePollFails && !FindTracer().unusable.empty()) {
    GTEST_SKIP() << FindTracer().unusable;
  }
  ScratchDir dir;
  OtherTerminal batch;
  RunPlan plan = ToolPlan({c.kind == BatchWaitKind::Terminal ? batch.Path() : "fifo.bat"});
  plan.steps = {AwaitKeyMode(), Sleep(c.keyAfterMs), NoteRunning(), Type("k")};
  plan.timeoutMs = c.kind == BatchWaitKind::FifoWhosePollFails ? 20000 : 5000;
  if (c.kind != BatchWaitKind::Terminal && c.kind != BatchWaitKind::StallingPipe) {
    ASSERT_EQ(mkfifo(dir.PathOf("FIFO.BAT").c_str(), 0600), 0);
  }
  RunOutcome run;
  switch (c.kind) {
    case BatchWaitKind::FifoWithoutWriter:
    case BatchWaitKind::Terminal: run = RunTool(dir, plan); break;
    case BatchWaitKind::FifoAfterOneArticle: {
      FifoFeeder feeder(dir.PathOf("FIFO.BAT"), {{Article(200, 1), 0ms}});
      run = RunTool(dir, plan);
      break;
    }
    case BatchWaitKind::FifoWhosePollFails: {
      FifoFeeder feeder(dir.PathOf("FIFO.BAT"), {});
      const TracedRun traced = RunTraced(dir, plan, "poll", "", "error=ENOMEM:when=1");
      ASSERT_NE(traced.trace.find("(INJECTED)"), std::string::npos) << "no poll failed:\n" << traced.trace;
      run = traced.outcome;
      break;
    }
    case BatchWaitKind::StallingPipe:
      plan.args.clear();
      plan.timeoutMs = 10000;
      run = RunThroughShell(dir, "/bin/bash", "\"$0\" <(sleep 60); status=$?; kill $! 2>/dev/null; exit $status",
                            plan);
      break;
  }
  ExpectExit(run, 0);
  EXPECT_EQ(run.running, std::vector<bool>{true}) << "the run did not wait";
  EXPECT_EQ(run.output, Report(c.count)) << Describe(run);
  ExpectTerminalKept(run);
  EXPECT_EQ(run.unread, 0) << Describe(run);
  if (c.kind == BatchWaitKind::Terminal) {
    EXPECT_TRUE(SameSettings(batch.found(), batch.Settings())) << "batch terminal left changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Waits, WaitEndedByAKey,
                         ::testing::Values(WaitCase{"FifoThatNeverGetsAWriter", BatchWaitKind::FifoWithoutWriter, 300, 0},
                                           WaitCase{"FifoWhoseWriterStopsAfterOneArticle",
                                                    BatchWaitKind::FifoAfterOneArticle, 600, 1},
                                           WaitCase{"FailingPollOfTheWaitIsAskedAgain",
                                                    BatchWaitKind::FifoWhosePollFails, 600, 0},
                                           WaitCase{"PipeFromAProcessThatStalls", BatchWaitKind::StallingPipe, 300, 0},
                                           WaitCase{"TerminalNamedAsTheBatchThatSendsNothing", BatchWaitKind::Terminal,
                                                    300, 0}),
                         CaseName());

// ===========================================================================
// Every terminal the run changed is put back at every end.
// ===========================================================================

// Every signal whose default action ends the process, sent while the tool
// waits for a terminal named as the batch: both terminals are put back, and
// the process ends by that same signal.
class EndingSignalWithABatchTerminal : public ::testing::TestWithParam<int> {};

TEST_P(EndingSignalWithABatchTerminal, PutsBothTerminalsBackAndEndsByTheSignal) {
  OtherTerminal batch;
  ScratchDir dir;
  RunPlan plan = ToolPlan({batch.Path()});
  plan.steps = {AwaitKeyMode(), Sleep(200), Signal(GetParam())};
  plan.timeoutMs = 5000;
  const RunOutcome run = RunTool(dir, plan);
  ExpectSignalled(run, GetParam());
  EXPECT_EQ(run.output, "");
  ExpectTerminalKept(run);
  EXPECT_TRUE(SameSettings(batch.found(), batch.Settings())) << "batch terminal left changed";
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalWithABatchTerminal,
                         ::testing::ValuesIn([] {
                           std::vector<int> all = {SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                                   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSEGV, SIGBUS,
                                                   SIGFPE,  SIGILL,  SIGABRT, SIGTRAP, SIGSYS,  SIGIO,
                                                   SIGPWR,  SIGSTKFLT};
                           all.push_back(SIGRTMIN);
                           all.push_back(SIGRTMAX);
                           return all;
                         }()),
                         [](const auto& row) { return SignalName(row.param); });

// A run started in the background of a shell with job control is stopped by
// job control when it sets the key mode. A signal that ends the process still
// ends it there, as a shell's kill of a stopped job does (the signal, then
// SIGCONT): the run must not hold the signal back while it waits to be let
// set the terminal, where it would stop again at once and stay stopped.
class EndingSignalWhileStoppedInTheBackground : public ::testing::TestWithParam<int> {};

TEST_P(EndingSignalWhileStoppedInTheBackground, EndsTheRun) {
  ScratchDir dir;
  dir.Write("LOOP.BAT", EndlessBatch());
  const int signal = GetParam();
  // The shell reports how the job ended; a job still there after the wait is
  // killed, so that no stopped process outlives the test. The shell's own
  // notices of the job go to the null device, the tool's errors are kept.
  const std::string command =
      "exec 3>&2 2>/dev/null; set -m; \"$0\" loop.bat 2>&3 & job=$!\n"
      "state=; for i in $(seq 400); do read -r _ _ state _ < /proc/$job/stat; [ \"$state\" = T ] && break; "
      "sleep 0.01; done\n"
      "echo \"state $state\"\n"
      "kill -" + std::string(sigabbrev_np(signal)) + " $job; kill -CONT $job\n"
      "for i in $(seq 300); do kill -0 $job 2>/dev/null || break; sleep 0.01; done\n"
      "if kill -0 $job 2>/dev/null; then echo stuck; kill -KILL $job; fi\n"
      "wait $job; echo \"status $?\"\n";
  RunPlan plan;
  plan.timeoutMs = 20000;
  const RunOutcome run = RunThroughShell(dir, "/bin/bash", command, plan);
  ExpectExit(run, 0);
  EXPECT_EQ(run.output, "state T\nstatus " + std::to_string(128 + signal) + "\n") << Describe(run);
  ExpectTerminalKept(run);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalWhileStoppedInTheBackground, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& row) { return SignalName(row.param); });

// An endless walk under a limit of one second of processor time: the limit's
// SIGXCPU ends the run, with the terminal put back.
TEST(EndingSignal, CpuTimeLimitPutsTheTerminalBack) {
  ScratchDir dir;
  dir.Write("LOOP.BAT", EndlessBatch());
  RunPlan plan = ToolPlan({"loop.bat"});
  plan.timeoutMs = 20000;
  const RunOutcome run = RunThroughShell(dir, "/bin/sh", "ulimit -S -t 1 && exec \"$0\" \"$1\"", plan);
  ExpectSignalled(run, SIGXCPU);
  EXPECT_EQ(run.output, "");
  ExpectTerminalKept(run);
}

// The input terminal named as the batch too (/dev/tty): a stop and a resume
// put back the settings and then apply again exactly those of the run, the
// batch's raw mode over the key mode, so the walk goes on reading the
// terminal; a byte typed then is the batch's, and its short read ends the
// walk. (The harness's process group has no shell to stop it, so the stop
// itself is discarded; its put-back and the resume are what is seen.)
TEST(StopAndResume, WithTheInputTerminalAsTheBatchTheWalkGoesOn) {
  ScratchDir dir;
  RunPlan plan = ToolPlan({"/dev/tty"});
  plan.steps = {AwaitKeyMode(), Sleep(200),   Signal(SIGTSTP), Sleep(200), Signal(SIGCONT),
                Sleep(300),     NoteRunning(), Type("x")};
  plan.timeoutMs = 5000;
  const RunOutcome run = RunTool(dir, plan);
  ExpectExit(run, 0);
  EXPECT_EQ(run.running, std::vector<bool>{true}) << "the resume ended the walk: " << Describe(run);
  EXPECT_EQ(run.output, Report(0)) << Describe(run);
  ExpectTerminalKept(run);
  EXPECT_EQ(run.unread, 0) << Describe(run);
}

} // namespace
} // namespace korvalt::e2e
