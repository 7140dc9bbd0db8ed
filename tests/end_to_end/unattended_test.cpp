// End-to-end tests of korvalt-unattended with the built korvalt, each run
// started as cron starts a job: no controlling terminal, standard input the
// null device, HOME unset (unattended_harness.h). They check the report
// passed through byte for byte and the exit codes: korvalt's own, 128 + n
// for a signal that ended korvalt, 124 at the time limit, and the runner's
// 125, 126 and 127; how korvalt is found (beside the runner, then on PATH);
// that the runner's own signals and a closed output end korvalt too, and
// that no korvalt is left running after any of them.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/end_to_end/run_checks.h"
#include "tests/end_to_end/tracer.h"
#include "tests/end_to_end/unattended_harness.h"

namespace korvalt::e2e {
namespace {

using e2e::PrintTo;
using testing::ScratchDir;
namespace fs = std::filesystem;

// --- Batches ---

std::string SampleBatch() { return testing::ReadWholeFile(std::string(KORVALT_SOURCE_DIR) + "/samples/news.bat"); }

// A header whose length field is 0 with no line feed in its 80 bytes: the
// next position is its own, and the walk only ends by a key.
std::string EndlessBatch() { return "#! rnews 0" + std::string(70, '\0'); }

// A well-formed batch padded with zero bytes at its end: the first window of
// the padding gives a length of 0 and no line feed, and so stays put.
std::string PaddedBatch() { return SampleBatch() + std::string(200, '\0'); }

// --- Runs ---

// The folders a daemon's PATH holds, for the shell scripts that stand in for
// korvalt.
const std::string kSystemPath = "/usr/bin:/bin";

UnattendedPlan Plan(std::vector<std::string> args) {
  UnattendedPlan plan;
  plan.program = KORVALT_UNATTENDED_BINARY;
  plan.args = std::move(args);
  plan.path = kSystemPath;
  return plan;
}

void ExpectExit(const UnattendedOutcome& run, int code) {
  EXPECT_TRUE(run.exited) << Describe(run);
  EXPECT_EQ(run.exitCode, code) << Describe(run);
}

void ExpectSignal(const UnattendedOutcome& run, int signal) {
  EXPECT_TRUE(run.signalled) << Describe(run);
  EXPECT_EQ(run.signal, signal) << Describe(run);
}

// The error report of an open that failed: the platform's segment is 0000,
// the open's call is at 0031.
std::string OpenFailure(const std::string& message) {
  return "\r\n" + message + " in module KORVALT  at address 0000:0031\r\n";
}

// A program file in the scratch folder, with the permissions given.
void PutProgram(const ScratchDir& dir, const std::string& name, const std::string& bytes, fs::perms mode) {
  fs::create_directories(fs::path(dir.PathOf(name)).parent_path());
  dir.Write(name, bytes);
  fs::permissions(dir.PathOf(name), mode);
}

void CopyProgram(const ScratchDir& dir, const std::string& from, const std::string& name) {
  PutProgram(dir, name, testing::ReadWholeFile(from), fs::perms::owner_all);
}

// Looks again every 5 ms, for up to 5 s, until `look` says what was sought
// has come.
template <class Look>
void LookUntil(Look look) {
  for (int tries = 0; tries < 1000 && !look(); ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Records the first korvalt that the runner starts, once it is there, and
// then acts on it. A korvalt that was never seen is not acted on: its process
// id of -1 given to kill() would signal every process there is.
struct ToolWatch {
  pid_t tool = -1;
  std::function<void(pid_t)> Then(std::function<void(pid_t runner, pid_t tool)> act) {
    return [this, act](pid_t runner) {
      tool = AwaitChild(runner, "korvalt", 5000);
      if (act && tool > 0) act(runner, tool);
    };
  }
};

// ===========================================================================
// The count and the error report, as korvalt gives them
// ===========================================================================

// The terminal that korvalt polls is one that nobody types at and that never
// hangs up while it runs: not a single run of many sees a key.
TEST(Unattended, CountsTheSampleInEveryRun) {
  ScratchDir dir;
  dir.Write("news.bat", SampleBatch());
  for (int run = 1; run <= 200; ++run) {
    const UnattendedOutcome outcome = RunUnattended(dir, Plan({"news.bat"}));
    ASSERT_TRUE(outcome.exited && outcome.exitCode == 0 && outcome.output == Report(3) && outcome.errors.empty())
        << "run " << run << ": " << Describe(outcome);
  }
}

// A batch named by a descriptor the runner inherited, as a shell's process
// substitution names a pipe, reaches korvalt still open.
TEST(Unattended, CountsABatchNamedByAnInheritedDescriptor) {
  ScratchDir dir;
  dir.Write("news.bat", SampleBatch());
  UnattendedPlan plan = Plan({"-c", "exec 7<news.bat && exec \"$0\" /dev/fd/7", KORVALT_UNATTENDED_BINARY});
  plan.program = "/bin/sh";
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ExpectExit(run, 0);
  EXPECT_EQ(run.output, Report(3)) << Describe(run);
}

// The descriptors open in a process, by number, each with what it leads to.
std::map<int, std::string> OpenDescriptors(pid_t pid) {
  std::map<int, std::string> open;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    open[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), error).string();
  }
  return open;
}

// korvalt holds its terminal as standard input, the report's pipe as
// standard output, what the runner inherited (standard error, descriptor 7),
// the batch that the runner opened for it and its own open of that (and,
// once it walks, its own second descriptor of its terminal), and nothing
// else of the runner's: neither the terminal's master side nor
// another end of a pipe.
TEST(Unattended, KorvaltHoldsOnlyWhatTheRunnerInheritedBesideItsTerminalAndPipe) {
  ScratchDir dir;
  dir.Write("loop.bat", EndlessBatch());
  UnattendedPlan plan = Plan({"-c", "exec 7</dev/null && exec \"$0\" loop.bat", KORVALT_UNATTENDED_BINARY});
  plan.program = "/bin/sh";
  std::map<int, std::string> held;
  ToolWatch watch;
  plan.whileRunning = watch.Then([&held](pid_t runner, pid_t tool) {
    // korvalt walks once it has opened its batch a second time, by the
    // name of the descriptor that it inherited.
    LookUntil([&held, tool] {
      held = OpenDescriptors(tool);
      return std::count_if(held.begin(), held.end(), [](const auto& fd) { return fd.second.ends_with("/loop.bat"); }) ==
             2;
    });
    kill(runner, SIGTERM);
  });
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ASSERT_GT(watch.tool, 0);
  ExpectSignal(run, SIGTERM);
  std::ostringstream all;
  for (const auto& [fd, target] : held) all << fd << " -> " << target << "\n";
  // The key poll opens korvalt's own terminal once more, for its input
  // signal, once the walk has begun: that descriptor is korvalt's, not the
  // runner's.
  const std::string terminal = held[0];
  std::erase_if(held, [&terminal](const auto& fd) { return fd.first > 2 && fd.second == terminal; });
  ASSERT_EQ(held.size(), 6u) << all.str();
  EXPECT_EQ(held[0].rfind("/dev/pts/", 0), 0u) << all.str();
  EXPECT_EQ(held[1].rfind("pipe:", 0), 0u) << all.str();
  EXPECT_EQ(held[2].rfind("pipe:", 0), 0u) << all.str();
  EXPECT_NE(held[1], held[2]) << all.str();
  EXPECT_EQ(held[7], "/dev/null") << all.str();
}

// The name after `--` is a batch even when it looks like an option.
TEST(Unattended, NameAfterTheEndOfOptionsIsABatch) {
  ScratchDir dir;
  dir.Write("--help", SampleBatch());
  const UnattendedOutcome run = RunUnattended(dir, Plan({"--", "--help"}));
  ExpectExit(run, 0);
  EXPECT_EQ(run.output, Report(3)) << Describe(run);
}

struct ErrorCase {
  const char* name;
  std::string folder; // a folder to make in the scratch folder, or empty
  std::string batch;  // the name given
  std::string message;
};

// Standard output is a pipe, so korvalt does not pause after its report: a
// pause would wait for a key that never comes.
class UnattendedError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(UnattendedError, PassesTheReportOnWithoutAPause) {
  const ErrorCase& c = GetParam();
  ScratchDir dir;
  if (!c.folder.empty()) fs::create_directory(dir.PathOf(c.folder));
  UnattendedPlan plan = Plan({c.batch});
  plan.timeoutMs = 5000;
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ExpectExit(run, 255);
  EXPECT_EQ(run.output, OpenFailure(c.message)) << Describe(run);
  EXPECT_EQ(run.errors, "") << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Reports, UnattendedError,
                         ::testing::Values(ErrorCase{"DirectoryAsTheBatch", "sub", "sub", "Path/File access error"}),
                         CaseName());

// ===========================================================================
// Batches by the names a spool gives them, from a pipe, several at once
// ===========================================================================

struct BatchCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files; // put in the scratch folder first
  std::vector<std::string> args;  // the runner's arguments, or
  std::string shell;              // a command for sh, in which "$0" is the runner
  int exitCode;
  std::string output;
  std::string errors;
};

const std::string kGzipToStandardInput = "gzip -c news.example.com > news.gz && gzip -dc news.gz | \"$0\" ";

// Any name the shell can give counts; a name that names no file is the
// runner's message and status 2, and creates nothing; several batches are
// counted in turn, each by its own korvalt, and the status is that of the
// first that did not end with 0.
const BatchCase kBatchCases[] = {
    {"NameOfANewsServer", {{"news.example.com", SampleBatch()}}, {"news.example.com"}, "", 0, Report(3), ""},
    {"NameWithBlanks", {{"out going 1234", SampleBatch()}}, {"out going 1234"}, "", 0, Report(3), ""},
    {"LongName", {{"news-2024-01-01.outgoing.batch", SampleBatch()}}, {"news-2024-01-01.outgoing.batch"}, "", 0,
     Report(3), ""},
    {"MissingName", {}, {"nws.example.com"}, "", 2, "",
     "korvalt-unattended: cannot open 'nws.example.com': No such file or directory\n"},
    {"EmptyName", {}, {""}, "", 2, "", "korvalt-unattended: cannot open '': No such file or directory\n"},
    // The message shows the name's control characters escaped.
    {"MissingNameWithAnEscapeSequence", {}, {"nws\x1b[2J.bat"}, "", 2, "",
     "korvalt-unattended: cannot open 'nws\\x1b[2J.bat': No such file or directory\n"},
    // A name is the file's own: korvalt's device names and upper-casing no
    // longer come into it.
    {"DeviceNameIsAFile", {{"com1:", SampleBatch()}}, {"com1:"}, "", 0, Report(3), ""},
    {"NameWithAWildcard", {{"news*.bat", SampleBatch()}}, {"news*.bat"}, "", 0, Report(3), ""},
    {"NameMatchesOnlyItsOwnCase", {{"NEWS.BAT", SampleBatch()}}, {"news.bat"}, "", 2, "",
     "korvalt-unattended: cannot open 'news.bat': No such file or directory\n"},
    {"StandardInputFromAPipe", {{"news.example.com", SampleBatch()}}, {}, kGzipToStandardInput + "-", 0, Report(3), ""},
    {"ThreeBatchesTheSecondMissing", {{"a.example", SampleBatch()}, {"c.example", SampleBatch()}},
     {"a.example", "b.example", "c.example"}, "", 2, Report(3) + Report(3),
     "korvalt-unattended: cannot open 'b.example': No such file or directory\n"},
    {"StatusOfTheFirstThatFailed", {{"a.example", SampleBatch()}}, {"a.example", ".", "b.example"}, "", 255,
     Report(3) + OpenFailure("Path/File access error"),
     "korvalt-unattended: cannot open 'b.example': No such file or directory\n"},
    // A FIFO is opened without waiting for its writer; korvalt's own open
    // waits, and counts what the writer gives.
    {"FifoWhoseWriterComesLater", {{"news.bat", SampleBatch()}}, {},
     "mkfifo spool.fifo && { \"$0\" spool.fifo & } && sleep 0.3 && cat news.bat > spool.fifo && wait $! && "
     "rm spool.fifo",
     0, Report(3), ""},
    {"CountLines", {{"news.example.com", SampleBatch()}, {"out going", SampleBatch() + SampleBatch()}},
     {"--count", "news.example.com", "out going"}, "", 0, "3 news.example.com\n6 out going\n", ""},
    {"CountLineOfStandardInput", {{"news.example.com", SampleBatch()}}, {}, kGzipToStandardInput + "--count -", 0,
     "3 -\n", ""},
    {"CountOfAnErrorReport", {{"a.example", SampleBatch()}}, {"--count", ".", "a.example"}, "", 255,
     "3 a.example\n", "korvalt-unattended: .: Path/File access error in module KORVALT  at address 0000:0031\n"},
    {"CountOfAMissingBatch", {{"a.example", SampleBatch()}}, {"--count", "b.example", "a.example"}, "", 2,
     "3 a.example\n", "korvalt-unattended: cannot open 'b.example': No such file or directory\n"},
};

class UnattendedBatches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(UnattendedBatches, CountsEachByItsNameAndCreatesNothing) {
  const BatchCase& c = GetParam();
  ScratchDir dir;
  for (const auto& [name, bytes] : c.files) dir.Write(name, bytes);
  const std::vector<std::string> before = dir.Entries();
  UnattendedPlan plan = Plan(c.args);
  if (!c.shell.empty()) {
    plan.program = "/bin/sh";
    plan.args = {"-c", c.shell, KORVALT_UNATTENDED_BINARY};
  }
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ExpectExit(run, c.exitCode);
  EXPECT_EQ(run.output, c.output) << Describe(run);
  EXPECT_EQ(run.errors, c.errors) << Describe(run);
  std::vector<std::string> after = dir.Entries();
  std::erase(after, "news.gz");
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Names, UnattendedBatches, ::testing::ValuesIn(kBatchCases), CaseName());

// ===========================================================================
// The time limit
// ===========================================================================

struct LimitCase {
  const char* name;
  std::string batch;
  std::vector<std::string> limit; // the time limit's arguments
  std::int64_t limitMs;
  long atLeast; // the count reached, at least
};

// The key is typed when the time is up, not before; korvalt takes it as a
// key, reports what it has counted and ends, and the runner ends with 124
// and no message of its own (none was needed beyond the key).
class UnattendedTimeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(UnattendedTimeLimit, TypesOneKeyAndEndsWith124) {
  const LimitCase& c = GetParam();
  ScratchDir dir;
  dir.Write("loop.bat", c.batch);
  ToolWatch watch;
  UnattendedPlan plan = Plan(c.limit);
  plan.args.push_back("loop.bat");
  plan.whileRunning = watch.Then(nullptr);
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ExpectExit(run, 124);
  EXPECT_GE(ReportedCount(run.output), c.atLeast) << Describe(run);
  EXPECT_EQ(run.errors, "") << Describe(run);
  EXPECT_GE(run.elapsedMs, c.limitMs) << Describe(run);
  ASSERT_GT(watch.tool, 0);
  EXPECT_FALSE(Running(watch.tool));
}

INSTANTIATE_TEST_SUITE_P(Walks, UnattendedTimeLimit,
                         ::testing::Values(
                             LimitCase{"LengthZeroNoLineFeed", EndlessBatch(), {"--time-limit", "0.5"}, 500, 1},
                             LimitCase{"PaddedWithZeroBytes", PaddedBatch(), {"--time-limit", "1"}, 1000, 4},
                             LimitCase{"GivenWithAnEqualsSign", EndlessBatch(), {"--time-limit=.25"}, 250, 1},
                             LimitCase{"InSeconds", EndlessBatch(), {"--time-limit", "0.3s"}, 300, 1},
                             LimitCase{"InMinutes", EndlessBatch(), {"--time-limit", "0.01m"}, 600, 1}),
                         CaseName());

// With --count the partial figure is the batch's line; each batch has the
// whole limit, and the next batch is counted after the first's key.
TEST(UnattendedTimeLimit, GivesThePartialFigureOfEachBatchInItsLine) {
  ScratchDir dir;
  dir.Write("padded.example", PaddedBatch());
  dir.Write("news.example.com", SampleBatch());
  UnattendedPlan plan =
      Plan({"--count", "--time-limit", "0.4", "padded.example", "news.example.com", "padded.example"});
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ExpectExit(run, 124);
  static const std::regex lines("([0-9]+) padded.example\n3 news.example.com\n([0-9]+) padded.example\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(run.output, match, lines)) << Describe(run);
  EXPECT_GE(std::stol(match[1].str()), 4) << Describe(run);
  EXPECT_GE(std::stol(match[2].str()), 4) << Describe(run);
  EXPECT_EQ(run.errors, "") << Describe(run);
  EXPECT_GE(run.elapsedMs, 800) << Describe(run);
}

// A FIFO that no writer opens: the runner is not held in its open, so its
// SIGTERM ends korvalt, which waits there, and then the runner.
TEST(UnattendedSignals, EndsAWaitForTheWriterOfAFifo) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.PathOf("spool.fifo").c_str(), 0600), 0);
  ToolWatch watch;
  UnattendedPlan plan = Plan({"spool.fifo"});
  plan.timeoutMs = 10000;
  plan.whileRunning = watch.Then([](pid_t runner, pid_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(runner, SIGTERM);
  });
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ASSERT_GT(watch.tool, 0);
  ExpectSignal(run, SIGTERM);
  EXPECT_FALSE(Running(watch.tool));
}

// A batch on a FIFO whose writer gives five batches' worth quickly and
// then stalls: korvalt waits in its read, the time limit's key ends that
// wait, and the partial report comes well within the grace, not lost to a
// SIGTERM.
TEST(UnattendedTimeLimit, KeyEndsAWaitForAWriterThatStalls) {
  ScratchDir dir;
  dir.Write("news.bat", SampleBatch());
  UnattendedPlan plan = Plan({"-c",
                              "mkfifo spool.fifo || exit 1; (cat news.bat news.bat news.bat news.bat news.bat; exec sleep 10) "
                              "> spool.fifo 2>/dev/null & writer=$!; \"$0\" --time-limit 0.5 spool.fifo; status=$?; "
                              "kill $writer; rm spool.fifo; exit $status",
                              KORVALT_UNATTENDED_BINARY});
  plan.program = "/bin/sh";
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ExpectExit(run, 124);
  EXPECT_EQ(run.output, Report(15)) << Describe(run);
  EXPECT_EQ(run.errors, "") << Describe(run);
  EXPECT_LT(run.elapsedMs, 2000) << Describe(run);
}

// The processor time a process has used, in clock ticks.
long ProcessorTicks(pid_t pid) {
  const std::string line = testing::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long user = 0, system = 0;
  // state is the 3rd field of the line, utime and stime the 14th and 15th.
  for (int number = 3; number <= 13 && fields >> field; ++number) {
  }
  fields >> user >> system;
  return user + system;
}

// korvalt has ended at the key, but standard output has no room for its
// report: the runner waits for room, idle, past the time when it would
// have sent korvalt SIGTERM, and then passes the report on whole.
TEST(UnattendedTimeLimit, WaitsIdleForRoomOnStandardOutput) {
  ScratchDir dir;
  dir.Write("loop.bat", EndlessBatch());
  long ticks = -1;
  UnattendedPlan plan = Plan({"--time-limit", "0.2", "loop.bat"});
  plan.outputFull = true;
  plan.whileRunning = [&ticks](pid_t runner) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const long before = ProcessorTicks(runner);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ticks = ProcessorTicks(runner) - before;
  };
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ExpectExit(run, 124);
  const auto reportAt = run.output.find("\r\nAnzahl News:");
  ASSERT_NE(reportAt, std::string::npos) << Describe(run);
  EXPECT_GE(ReportedCount(run.output.substr(reportAt)), 1) << Describe(run);
  EXPECT_EQ(run.errors, "") << Describe(run);
  // A wait that spins takes about all of the second, 100 ticks.
  EXPECT_LT(ticks, 20);
}

// A korvalt that neither takes the key nor ends at SIGTERM: SIGKILL after
// the second grace, to its whole process group, so that what it started
// goes too; still 124, with a line that says so.
TEST(UnattendedTimeLimit, KillsAToolThatOutlivesTheKeyWithWhatItStarted) {
  ScratchDir dir;
  CopyProgram(dir, KORVALT_UNATTENDED_BINARY, "bin/korvalt-unattended");
  PutProgram(dir, "bin/korvalt",
             "#!/bin/sh\ntrap '' TERM\necho $$ > pids\nsleep 60 &\necho $! >> pids\nwait\n", fs::perms::owner_all);
  dir.Write("loop.bat", "");
  UnattendedPlan plan = Plan({"--time-limit", "0.5", "loop.bat"});
  plan.program = dir.PathOf("bin/korvalt-unattended");
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ExpectExit(run, 124);
  EXPECT_EQ(run.errors, "korvalt-unattended: korvalt did not end at the time limit's key; it was sent SIGKILL\n")
      << Describe(run);
  EXPECT_GE(run.elapsedMs, 4500) << Describe(run);
  std::istringstream pids(dir.Read("pids"));
  int count = 0;
  for (pid_t pid = 0; pids >> pid; ++count) EXPECT_FALSE(Running(pid)) << pid;
  EXPECT_EQ(count, 2);
}

struct LateCase {
  const char* name;
  std::string tool;    // the stand-in for korvalt, a script
  std::string output;  // what reaches standard output
  std::string errors;
};

// A korvalt that takes the key only after the first grace, when it has been
// sent SIGTERM, still gives the partial report, and no line says that it
// was cut short; one that SIGTERM ends gives 124 with whatever report it had
// written before.
const LateCase kLateCases[] = {
    {"EndsByTheKeyAfterTheSigterm",
     "#!/bin/sh\ntrap '' TERM\nsleep 2.6\nprintf '\\r\\nAnzahl News:   5 \\r\\n'\n", Report(5), ""},
    {"EndedBySigtermInItsReport", "#!/bin/sh\nprintf '\\r\\nAnzahl'\nsleep 30\n", "\r\nAnzahl",
     "korvalt-unattended: korvalt did not end at the time limit's key; it was sent SIGTERM\n"},
};

class UnattendedLateKey : public ::testing::TestWithParam<LateCase> {};

TEST_P(UnattendedLateKey, PassesWhatKorvaltWroteWith124) {
  const LateCase& c = GetParam();
  ScratchDir dir;
  CopyProgram(dir, KORVALT_UNATTENDED_BINARY, "bin/korvalt-unattended");
  PutProgram(dir, "bin/korvalt", c.tool, fs::perms::owner_all);
  dir.Write("loop.bat", "");
  UnattendedPlan plan = Plan({"--time-limit", "0.2", "loop.bat"});
  plan.program = dir.PathOf("bin/korvalt-unattended");
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ExpectExit(run, 124);
  EXPECT_EQ(run.output, c.output) << Describe(run);
  EXPECT_EQ(run.errors, c.errors) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Tools, UnattendedLateKey, ::testing::ValuesIn(kLateCases), CaseName());

// A korvalt that ends with 0 but gives no count: with --count no figure is
// printed, so the status may not say that all is well.
TEST(UnattendedCount, NoCountWithStatusZeroIsTheRunnersFailure) {
  ScratchDir dir;
  CopyProgram(dir, KORVALT_UNATTENDED_BINARY, "bin/korvalt-unattended");
  PutProgram(dir, "bin/korvalt", "#!/bin/sh\nexit 0\n", fs::perms::owner_all);
  dir.Write("news.bat", "");
  UnattendedPlan plan = Plan({"--count", "news.bat"});
  plan.program = dir.PathOf("bin/korvalt-unattended");
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ExpectExit(run, 125);
  EXPECT_EQ(run.output, "") << Describe(run);
  EXPECT_EQ(run.errors, "korvalt-unattended: news.bat: korvalt's report holds no count\n") << Describe(run);
}

// ===========================================================================
// Signals
// ===========================================================================

// An endless walk under the runner, which only a key or a signal ends; `act`
// is called once korvalt runs, with the runner's and korvalt's process ids.
UnattendedOutcome RunEndlessWalk(ToolWatch& watch, std::function<void(pid_t runner, pid_t tool)> act,
                                 std::vector<int> ignoredSignals = {}) {
  ScratchDir dir;
  dir.Write("loop.bat", EndlessBatch());
  UnattendedPlan plan = Plan({"loop.bat"});
  plan.ignoredSignals = std::move(ignoredSignals);
  plan.whileRunning = watch.Then(std::move(act));
  return RunUnattended(dir, plan);
}

class UnattendedRunnerSignal : public ::testing::TestWithParam<int> {};

// The runner's SIGTERM, SIGINT or SIGHUP during an endless walk: korvalt is
// sent SIGTERM (it ignores SIGINT) and ends without a report, and then the
// runner ends by the signal it was sent.
TEST_P(UnattendedRunnerSignal, EndsKorvaltThenItselfByTheSignal) {
  const int signal = GetParam();
  ToolWatch watch;
  const UnattendedOutcome run = RunEndlessWalk(watch, [signal](pid_t runner, pid_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(runner, signal);
  });
  ExpectSignal(run, signal);
  EXPECT_EQ(run.output, "") << Describe(run);
  EXPECT_EQ(run.errors, "") << Describe(run);
  ASSERT_GT(watch.tool, 0);
  EXPECT_FALSE(Running(watch.tool));
}

struct SignalName {
  std::string operator()(const ::testing::TestParamInfo<int>& row) const { return sigabbrev_np(row.param); }
};

INSTANTIATE_TEST_SUITE_P(Signals, UnattendedRunnerSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP), SignalName());

class UnattendedToolSignal : public ::testing::TestWithParam<int> {};

TEST_P(UnattendedToolSignal, KorvaltEndedByASignalGives128PlusItsNumber) {
  const int signal = GetParam();
  ToolWatch watch;
  const UnattendedOutcome run = RunEndlessWalk(watch, [signal](pid_t, pid_t tool) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(tool, signal);
  });
  ASSERT_GT(watch.tool, 0);
  ExpectExit(run, 128 + signal);
  EXPECT_EQ(run.output, "") << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Signals, UnattendedToolSignal, ::testing::Values(SIGKILL, SIGTERM, SIGUSR1), SignalName());

// The signal state of a process, from /proc/PID/status: the masks of the
// signals blocked, ignored and caught.
struct SignalState {
  std::uint64_t blocked = 0, ignored = 0, caught = 0;
  bool Has(std::uint64_t mask, int signal) const { return (mask >> (signal - 1) & 1) != 0; }
};

SignalState ReadSignalState(pid_t pid) {
  SignalState state;
  std::istringstream status(testing::ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    const auto mask = [&] { return std::stoull(line.substr(line.find(':') + 1), nullptr, 16); };
    if (line.rfind("SigBlk:", 0) == 0) state.blocked = mask();
    if (line.rfind("SigIgn:", 0) == 0) state.ignored = mask();
    if (line.rfind("SigCgt:", 0) == 0) state.caught = mask();
  }
  return state;
}

// A runner started as nohup or a script's background job starts it, with
// SIGHUP, SIGINT, SIGQUIT and SIGTERM ignored: korvalt still gets them at
// their defaults and nothing blocked, so it installs its handlers for them
// and the runner can end it; the runner itself keeps ignoring them.
TEST(UnattendedSignals, KorvaltStartsWithDefaultSignalsWhenTheRunnerIgnoresThem) {
  SignalState seen;
  ToolWatch watch;
  const auto act = [&seen](pid_t runner, pid_t tool) {
    // korvalt has installed its handlers once it catches SIGTERM.
    LookUntil([&seen, tool] {
      seen = ReadSignalState(tool);
      return seen.Has(seen.caught, SIGTERM);
    });
    kill(runner, SIGHUP);
    kill(runner, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(tool, SIGKILL);
  };
  const UnattendedOutcome run = RunEndlessWalk(watch, act, {SIGHUP, SIGINT, SIGQUIT, SIGTERM});
  ASSERT_GT(watch.tool, 0);
  EXPECT_EQ(seen.blocked, 0u);
  for (const int signal : {SIGHUP, SIGQUIT, SIGTERM}) {
    EXPECT_TRUE(seen.Has(seen.caught, signal)) << sigabbrev_np(signal);
    EXPECT_FALSE(seen.Has(seen.ignored, signal)) << sigabbrev_np(signal);
  }
  // Neither SIGHUP nor SIGTERM ended the runner: korvalt's SIGKILL did.
  ExpectExit(run, 128 + SIGKILL);
}

// ===========================================================================
// Job control
// ===========================================================================

// A shell with job control on a terminal: the runner is its foreground job
// with a time limit of 2.5 s, the user types Ctrl-Z at it after 0.7 s, and
// the shell then looks at the runner and at its korvalt, waits 3 s (the
// limit passes while the job is stopped), brings the job back with `fg` and
// times how long it takes to end: at once, not after the 1.8 s that were
// left of the limit when the job was stopped. `$0` is the runner, `$1` the signal the job is
// stopped by when it is not Ctrl-Z's SIGTSTP (sent by `kill` to the job).
// bash takes its standard error for the terminal of its job control, so
// that goes to the terminal.
// The end of the scripts below: the job brought back to the foreground,
// and how long it then takes to end.
const std::string kBringBackAndTime = R"script(start=$(date +%s%N)
fg > /dev/null
status=$?
echo "ended $status after $((($(date +%s%N) - start) / 1000000)) ms"
)script";

// The milliseconds from the job's continue to its end with 124, or -1.
long EndedWith124After(const RunOutcome& run) {
  static const std::regex ended("ended 124 after ([0-9]+) ms\n");
  std::smatch match;
  return std::regex_search(run.output, match, ended) ? std::stol(match[1].str()) : -1;
}

const std::string kJobControlScript = R"script(exec 2>/dev/tty
set -m
state() { sed 's/^.*) \(.\).*$/\1/' /proc/$1/stat; }
if [ -n "$1" ]; then
  "$0" --time-limit 2.5 loop.bat > report &
  sleep 0.7
  kill -$1 %1
  sleep 0.3
else
  "$0" --time-limit 2.5 loop.bat > report
fi
runner=$(jobs -p %1)
tool=$(cat /proc/$runner/task/$runner/children)
echo "stopped: runner $(state $runner) korvalt $(state $tool)"
sleep 3
)script" + kBringBackAndTime;

struct JobStopCase {
  const char* name;
  std::string signal;     // sent with kill, or empty for Ctrl-Z typed
  bool korvaltStopped;    // korvalt is stopped while the job is
};

class UnattendedJobControl : public ::testing::TestWithParam<JobStopCase> {};

// The stopped job holds korvalt's group stopped too; the continue lets it
// go on, and the time limit that passed meanwhile types its key at once:
// the partial report and 124 well within the grace. A SIGSTOP, which no
// program can catch, stops the runner alone, and korvalt walks on until
// the continue; the key then comes at once all the same.
TEST_P(UnattendedJobControl, StoppedJobStopsKorvaltAndTheLimitActsOnTheContinue) {
  const JobStopCase& c = GetParam();
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash for a shell with job control";
  ScratchDir dir;
  dir.Write("loop.bat", EndlessBatch());
  RunPlan plan;
  plan.args = {"-c", kJobControlScript, KORVALT_UNATTENDED_BINARY};
  if (!c.signal.empty()) plan.args.push_back(c.signal);
  plan.output = Output::File;
  if (c.signal.empty()) plan.steps = {Sleep(700), Type("\x1a")};
  plan.steps.push_back(AwaitOutput("\n"));
  plan.timeoutMs = 15000;
  const RunOutcome run = RunProgram("/bin/bash", dir, plan);
  ASSERT_FALSE(run.timedOut) << Describe(run);
  static const std::regex states("stopped: runner (.) korvalt (.)\n");
  std::smatch seen;
  ASSERT_TRUE(std::regex_search(run.output, seen, states)) << Describe(run);
  EXPECT_EQ(seen[1].str(), "T") << Describe(run);
  EXPECT_EQ(seen[2].str() == "T", c.korvaltStopped) << Describe(run);
  const long ended = EndedWith124After(run);
  ASSERT_GE(ended, 0) << Describe(run);
  EXPECT_LT(ended, 1000) << Describe(run);
  EXPECT_GE(ReportedCount(dir.Read("report")), 1) << dir.Read("report");
}

INSTANTIATE_TEST_SUITE_P(Stops, UnattendedJobControl,
                         ::testing::Values(JobStopCase{"CtrlZ", "", true}, JobStopCase{"Sigttin", "TTIN", true},
                                           JobStopCase{"Sigttou", "TTOU", true}, JobStopCase{"Sigtstp", "TSTP", true},
                                           JobStopCase{"SigstopOfTheRunnerAlone", "STOP", false}),
                         CaseName());

// The grace after the key is korvalt's time to act on it, which it has not
// while the job is stopped: a job stopped 0.5 s into the grace for 3 s gets
// the rest of the grace, about 1.5 s, after the continue before SIGTERM.
// The stand-in takes no key and ends at SIGTERM by itself.
TEST(UnattendedJobControl, GraceAfterTheKeyDoesNotCountTheTimeStopped) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash for a shell with job control";
  ScratchDir dir;
  CopyProgram(dir, KORVALT_UNATTENDED_BINARY, "bin/korvalt-unattended");
  PutProgram(dir, "bin/korvalt", "#!/bin/sh\ntrap 'exit 0' TERM\nwhile :; do sleep 0.05; done\n",
             fs::perms::owner_all);
  dir.Write("loop.bat", "");
  const std::string script = R"script(exec 2>/dev/tty
set -m
"$0" --time-limit 0.2 loop.bat > report &
sleep 0.7
kill -TSTP %1
sleep 3
)script" + kBringBackAndTime;
  RunPlan plan;
  plan.args = {"-c", script, dir.PathOf("bin/korvalt-unattended")};
  plan.output = Output::File;
  plan.steps = {AwaitOutput("\n")};
  plan.timeoutMs = 15000;
  const RunOutcome run = RunProgram("/bin/bash", dir, plan);
  ASSERT_FALSE(run.timedOut) << Describe(run);
  const long ended = EndedWith124After(run);
  ASSERT_GE(ended, 0) << Describe(run);
  EXPECT_GE(ended, 1000) << Describe(run);
  EXPECT_LT(ended, 3500) << Describe(run);
}

// ===========================================================================
// Standard output closed early
// ===========================================================================

struct ClosedCase {
  const char* name;
  std::string batch;
  std::vector<std::string> args;
  bool walksOn; // korvalt is still walking when the runner has been watching a while
};

// The report cannot be passed on: the runner ends as a writer to a pipe
// without a reader does, by SIGPIPE, and korvalt is not left walking.
class UnattendedClosedOutput : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(UnattendedClosedOutput, EndsBySigpipeWithNothingLeft) {
  const ClosedCase& c = GetParam();
  ScratchDir dir;
  dir.Write("news.bat", c.batch);
  ToolWatch watch;
  UnattendedPlan plan = Plan(c.args);
  plan.outputClosed = true;
  plan.timeoutMs = 10000;
  if (c.walksOn) plan.whileRunning = watch.Then(nullptr);
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ExpectSignal(run, SIGPIPE);
  if (c.walksOn) {
    ASSERT_GT(watch.tool, 0);
    EXPECT_FALSE(Running(watch.tool));
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, UnattendedClosedOutput,
                         ::testing::Values(ClosedCase{"Sample", SampleBatch(), {"news.bat"}, false},
                                           ClosedCase{"EndlessWalkAtTheTimeLimit", EndlessBatch(),
                                                      {"--time-limit", "0.3", "news.bat"}, true}),
                         CaseName());

// ===========================================================================
// Finding korvalt
// ===========================================================================

// A stand-in that a test must never reach.
const std::string kWrongTool = "#!/bin/sh\necho wrong korvalt\nexit 42\n";

struct FindCase {
  const char* name;
  // Puts programs in the scratch folder and points the plan at them.
  std::function<void(const ScratchDir&, UnattendedPlan&)> setUp;
  int exitCode;
  std::string output;
  std::string errorsBegin; // how standard error begins
};

// The runner alone in bin/, with PATH the folders given (inside the scratch
// folder) after an empty one.
void RunnerAlone(const ScratchDir& dir, UnattendedPlan& plan, const std::vector<std::string>& path) {
  CopyProgram(dir, KORVALT_UNATTENDED_BINARY, "bin/korvalt-unattended");
  plan.program = dir.PathOf("bin/korvalt-unattended");
  fs::create_directory(dir.PathOf("empty"));
  std::string folders = dir.PathOf("empty");
  for (const auto& folder : path) folders += ":" + dir.PathOf(folder);
  plan.path = folders;
}

const FindCase kFindCases[] = {
    {"BesideTheRunnerBeforePath",
     [](const ScratchDir& dir, UnattendedPlan& plan) {
       RunnerAlone(dir, plan, {"path"});
       CopyProgram(dir, KORVALT_BINARY, "bin/korvalt");
       PutProgram(dir, "path/korvalt", kWrongTool, fs::perms::owner_all);
     },
     0, Report(3), ""},
    {"OnPathWhenNotBeside",
     [](const ScratchDir& dir, UnattendedPlan& plan) {
       RunnerAlone(dir, plan, {"path"});
       CopyProgram(dir, KORVALT_BINARY, "path/korvalt");
     },
     0, Report(3), ""},
    // The runner's folder is that of its program file, links followed.
    {"BesideTheFileALinkLeadsTo",
     [](const ScratchDir& dir, UnattendedPlan& plan) {
       RunnerAlone(dir, plan, {});
       CopyProgram(dir, KORVALT_BINARY, "bin/korvalt");
       fs::create_directory(dir.PathOf("link"));
       fs::create_symlink(dir.PathOf("bin/korvalt-unattended"), dir.PathOf("link/korvalt-unattended"));
       PutProgram(dir, "link/korvalt", kWrongTool, fs::perms::owner_all);
       plan.program = dir.PathOf("link/korvalt-unattended");
     },
     0, Report(3), ""},
    // One that may not be run does not end the search.
    {"NotRunnableBesideRunnableOnPath",
     [](const ScratchDir& dir, UnattendedPlan& plan) {
       RunnerAlone(dir, plan, {"path"});
       PutProgram(dir, "bin/korvalt", "not a program", fs::perms::owner_read | fs::perms::owner_write);
       CopyProgram(dir, KORVALT_BINARY, "path/korvalt");
     },
     0, Report(3), ""},
    {"NotFound", [](const ScratchDir& dir, UnattendedPlan& plan) { RunnerAlone(dir, plan, {}); }, 127, "",
     "korvalt-unattended: korvalt not found beside this program or on PATH\n"},
    {"FoundButMayNotBeRun",
     [](const ScratchDir& dir, UnattendedPlan& plan) {
       RunnerAlone(dir, plan, {});
       PutProgram(dir, "bin/korvalt", "not a program", fs::perms::owner_read | fs::perms::owner_write);
     },
     126, "", "korvalt-unattended: cannot run "},
    // The file is there and may be run, but the interpreter it names is
    // not: found but not runnable.
    {"FoundButItsInterpreterIsMissing",
     [](const ScratchDir& dir, UnattendedPlan& plan) {
       RunnerAlone(dir, plan, {});
       PutProgram(dir, "bin/korvalt", "#!/nonexistent/interpreter\n", fs::perms::owner_all);
     },
     126, "", "korvalt-unattended: cannot run "},
    {"FoundButNotAProgram",
     [](const ScratchDir& dir, UnattendedPlan& plan) {
       RunnerAlone(dir, plan, {});
       PutProgram(dir, "bin/korvalt", std::string("\x7f" "ELF but not really", 19), fs::perms::owner_all);
     },
     126, "", "korvalt-unattended: cannot run "},
};

class UnattendedFinding : public ::testing::TestWithParam<FindCase> {};

TEST_P(UnattendedFinding, FindsKorvaltBesideItselfThenOnPath) {
  const FindCase& c = GetParam();
  ScratchDir dir;
  dir.Write("news.bat", SampleBatch());
  UnattendedPlan plan = Plan({"news.bat"});
  c.setUp(dir, plan);
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ExpectExit(run, c.exitCode);
  EXPECT_EQ(run.output, c.output) << Describe(run);
  EXPECT_EQ(run.errors.substr(0, c.errorsBegin.size()), c.errorsBegin) << Describe(run);
  if (c.exitCode != 0) {
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << Describe(run);
  }
}

INSTANTIATE_TEST_SUITE_P(Places, UnattendedFinding, ::testing::ValuesIn(kFindCases), CaseName());

// ===========================================================================
// The runner's own calls failing
// ===========================================================================

// The korvalt processes still running whose working directory is `dir`:
// those of a run in it, wherever they were reparented.
std::vector<pid_t> KorvaltsRunningIn(const ScratchDir& dir) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    std::error_code linkError;
    if (fs::read_symlink(entry.path() / "cwd", linkError) != fs::path(dir.path())) continue;
    const std::string comm = testing::ReadWholeFile(entry.path().string() + "/comm");
    if (comm == "korvalt\n" && Running(pid)) found.push_back(pid);
  }
  return found;
}

// How a run ended and what it said, in one line that a row's outcomes begin.
std::string Summary(const UnattendedOutcome& run) {
  if (run.exited) return "exit " + std::to_string(run.exitCode) + ": " + run.errors;
  if (run.signalled) return std::string("signal ") + sigabbrev_np(run.signal) + ": " + run.errors;
  return "no end: " + run.errors;
}

enum class Scenario {
  Count,          // the sample, counted to its end
  TimeLimit,      // an endless walk under a time limit of 0.3 s
  RunnerSignal,   // an endless walk, the runner sent SIGTERM once korvalt runs
};

struct CallCase {
  const char* name;
  std::string calls;       // strace's names of the calls failed
  std::string error;       // the error they fail with
  bool inChild;            // the call is made in the child, between fork and exec
  Scenario scenario;
  bool stubborn;           // korvalt is a stand-in that takes no key and outlives SIGTERM and SIGHUP
  bool alsoAtLoad;         // the dynamic loader makes such calls before the runner's own
  std::string failure;     // how a run where the call failed ends: the beginning of its summary
  std::vector<std::string> others; // how a run ends where the call failed harmlessly
};

const CallCase kCallCases[] = {
    {"Kill", "kill", "EPERM", false, Scenario::RunnerSignal, false, false,
     "exit 125: korvalt-unattended: cannot signal korvalt (kill): Operation not permitted\n", {"signal TERM: "}},
    // The korvalt that cannot be waited for is killed, not left to run.
    {"WaitForKorvalt", "wait4", "ECHILD", false, Scenario::TimeLimit, true, false,
     "exit 125: korvalt-unattended: lost track of korvalt (waitpid): No child processes\n", {"exit 124: "}},
    {"ReadOfTheReport", "read", "EIO", false, Scenario::Count, false, true,
     "exit 125: korvalt-unattended: cannot read korvalt's report (read): Input/output error\n", {"exit 0: "}},
    {"WaitOfTheLoop", "ppoll", "EINVAL", false, Scenario::TimeLimit, false, false,
     "exit 125: korvalt-unattended: cannot wait for korvalt (ppoll): Invalid argument\n", {"exit 124: "}},
    {"Pipe", "pipe2", "EMFILE", false, Scenario::Count, false, false,
     "exit 125: korvalt-unattended: cannot make a pipe: Too many open files\n", {"exit 0: "}},
    {"PseudoTerminal", "openat", "EMFILE", false, Scenario::Count, false, true,
     "exit 125: korvalt-unattended: cannot ",
     {"exit 0: ", "exit 2: korvalt-unattended: cannot open 'news.bat': Too many open files\n"}},
    {"Fork", "clone,clone3", "EAGAIN", false, Scenario::Count, false, false,
     "exit 125: korvalt-unattended: cannot start korvalt: Resource temporarily unavailable\n", {"exit 0: "}},
    {"Session", "setsid", "EPERM", true, Scenario::Count, false, false,
     "exit 125: korvalt-unattended: cannot give korvalt its terminal: Operation not permitted\n", {"exit 0: "}},
};

class UnattendedFailingCall : public ::testing::TestWithParam<CallCase> {};

// Each call of the kind is failed in turn (the 1st, the 2nd, ... until a
// run has nothing injected): a run where it mattered ends with 125 and a
// line that names the call, one where it did not ends as a run without it,
// and no korvalt is left running after any of them.
TEST_P(UnattendedFailingCall, EndsWith125NamingTheCallAndLeavesNothingRunning) {
  const CallCase& c = GetParam();
  if (!FindTracer().unusable.empty()) GTEST_SKIP() << FindTracer().unusable;
  if (c.alsoAtLoad && !KORVALT_STATIC_PROGRAMS) {
    GTEST_SKIP() << "the runner is linked dynamically (KORVALT_STATIC off): the loader's own " << c.calls
                 << " calls come first";
  }
  int failures = 0;
  for (int when = 1; when <= 12; ++when) {
    ScratchDir dir;
    dir.Write("news.bat", SampleBatch());
    dir.Write("loop.bat", EndlessBatch());
    ScratchDir logs;
    // A sanitizer build's leak check cannot run under a tracer, and would
    // end a traced runner with its own status.
    std::vector<std::string> args = {"-E", "ASAN_OPTIONS=detect_leaks=0", "-o", logs.PathOf("trace"), "-e",
                                     "trace=" + c.calls, "-e",
                                     "inject=" + c.calls + ":error=" + c.error + ":when=" + std::to_string(when)};
    if (c.inChild) args.push_back("-f");
    if (c.stubborn) {
      CopyProgram(dir, KORVALT_UNATTENDED_BINARY, "bin/korvalt-unattended");
      PutProgram(dir, "bin/korvalt", "#!/bin/sh\ntrap '' HUP TERM\nwhile :; do sleep 0.05; done\n",
                 fs::perms::owner_all);
      args.push_back(dir.PathOf("bin/korvalt-unattended"));
    } else {
      args.push_back(KORVALT_UNATTENDED_BINARY);
    }
    if (c.scenario == Scenario::Count) args.push_back("news.bat");
    if (c.scenario == Scenario::TimeLimit) args.insert(args.end(), {"--time-limit", "0.3"});
    if (c.scenario != Scenario::Count) args.push_back("loop.bat");
    UnattendedPlan plan = Plan(args);
    plan.program = FindTracer().path;
    if (c.scenario == Scenario::RunnerSignal) {
      plan.whileRunning = [](pid_t tracer) {
        // The command name is cut to the host's 15 characters.
        const pid_t runner = AwaitChild(tracer, "korvalt-unatten", 5000);
        if (runner <= 0 || AwaitChild(runner, "korvalt", 5000) <= 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(runner, SIGTERM);
      };
    }
    const UnattendedOutcome run = RunUnattended(dir, plan);
    const std::string summary = Summary(run);
    const bool injected = testing::ReadWholeFile(logs.PathOf("trace")).find("(INJECTED)") != std::string::npos;
    const bool failed = summary.rfind(c.failure, 0) == 0;
    const bool harmless = std::any_of(c.others.begin(), c.others.end(),
                                      [&summary](const std::string& other) { return summary.rfind(other, 0) == 0; });
    EXPECT_TRUE(failed || harmless) << "call " << when << ": " << Describe(run);
    if (harmless && run.exited && run.exitCode == 0) {
      EXPECT_EQ(run.output, Report(3)) << "call " << when;
    }
    if (failed) {
      ++failures;
      EXPECT_TRUE(injected) << "call " << when << ": " << Describe(run);
    }
    EXPECT_LT(run.elapsedMs, 8000) << "call " << when << ": " << Describe(run);
    // A korvalt killed last may take a moment to be gone.
    std::vector<pid_t> left;
    LookUntil([&left, &dir] {
      left = KorvaltsRunningIn(dir);
      return left.empty();
    });
    EXPECT_TRUE(left.empty()) << "call " << when << ": korvalt left running; " << Describe(run);
    for (const pid_t pid : left) kill(pid, SIGKILL);
    if (!injected) break;
  }
  EXPECT_GE(failures, 1) << "no failure of " << c.calls << " mattered";
}

INSTANTIATE_TEST_SUITE_P(Calls, UnattendedFailingCall, ::testing::ValuesIn(kCallCases), CaseName());

struct StartCase {
  const char* name;
  std::string shell;   // a command for sh, "$0" the runner
  int exitCode;
  std::string output;
  std::string errors;
};

// The runner's start as a careless parent may leave it: a standard
// descriptor closed (the null device takes its number; a closed output is
// one the report cannot be written to), or an output that is full.
const StartCase kStartCases[] = {
    {"StandardInputClosed", "exec \"$0\" news.bat <&-", 0, Report(3), ""},
    {"StandardOutputClosed", "exec \"$0\" news.bat >&-", 125, "",
     "korvalt-unattended: cannot write the report (write): Bad file descriptor\n"},
    {"StandardErrorClosed", "\"$0\" nosuch.bat 2>&-; echo \"status $?\"", 0, "status 2\n", ""},
    {"OutputOnAFullDevice", "exec \"$0\" news.bat >/dev/full", 125, "",
     "korvalt-unattended: cannot write the report (write): No space left on device\n"},
};

class UnattendedStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(UnattendedStart, CountsOrSaysWhyItCannotPassTheReport) {
  const StartCase& c = GetParam();
  ScratchDir dir;
  dir.Write("news.bat", SampleBatch());
  UnattendedPlan plan = Plan({"-c", c.shell, KORVALT_UNATTENDED_BINARY});
  plan.program = "/bin/sh";
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ExpectExit(run, c.exitCode);
  EXPECT_EQ(run.output, c.output) << Describe(run);
  EXPECT_EQ(run.errors, c.errors) << Describe(run);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"news.bat"});
}

INSTANTIATE_TEST_SUITE_P(Descriptors, UnattendedStart, ::testing::ValuesIn(kStartCases), CaseName());

// Signals blocked when the runner starts (a parent's mask is inherited):
// the runner still gets its own while it waits, korvalt starts with none
// blocked, and a SIGTERM ends both.
TEST(UnattendedSignals, BlockedAtTheStartAreStillTakenAndNotPassedOn) {
  ScratchDir dir;
  dir.Write("loop.bat", EndlessBatch());
  UnattendedPlan plan = Plan({"loop.bat"});
  plan.blockedSignals = {SIGTERM, SIGCHLD, SIGINT, SIGTSTP, SIGCONT};
  SignalState seen;
  ToolWatch watch;
  plan.whileRunning = watch.Then([&seen](pid_t runner, pid_t tool) {
    LookUntil([&seen, tool] {
      seen = ReadSignalState(tool);
      return seen.Has(seen.caught, SIGTERM);
    });
    kill(runner, SIGTERM);
  });
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ASSERT_GT(watch.tool, 0);
  ExpectSignal(run, SIGTERM);
  EXPECT_EQ(seen.blocked, 0u);
  EXPECT_FALSE(Running(watch.tool));
}

// A report longer than the pipe holds: korvalt ends while the last of it
// is still in the pipe, and the runner passes every byte on after the reap.
TEST(Unattended, PassesReportBytesStillInThePipeAfterKorvaltEnded) {
  ScratchDir dir;
  CopyProgram(dir, KORVALT_UNATTENDED_BINARY, "bin/korvalt-unattended");
  PutProgram(dir, "bin/korvalt", "#!/bin/sh\nhead -c 300000 /dev/zero | tr '\\0' x\n", fs::perms::owner_all);
  dir.Write("news.bat", "");
  UnattendedPlan plan = Plan({"news.bat"});
  plan.program = dir.PathOf("bin/korvalt-unattended");
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ExpectExit(run, 0);
  EXPECT_EQ(run.output, std::string(300000, 'x')) << run.output.size() << " bytes";
}

// ===========================================================================
// Without /proc
// ===========================================================================

// A mount namespace whose /proc is an empty folder, as in a chroot or a
// container without it: no /proc/self/exe to tell the runner's folder, and
// no /dev/fd, which leads into /proc. `inner` runs there under sh with the
// runner (a copy in the scratch folder's bin/, beside a copy of korvalt) as
// "$0".
bool NamespacesWork() {
  return access("/usr/bin/unshare", X_OK) == 0 &&
         system("/usr/bin/unshare -m /bin/sh -c 'mount -t tmpfs none /proc' >/dev/null 2>&1") == 0;
}

struct NoProcCase {
  const char* name;
  std::string inner;
  std::string needs; // a program the row needs, or empty
  int exitCode;
  std::string output;
  std::string errors;
};

const NoProcCase kNoProcCases[] = {
    // Started by a name without a folder, as a shell that searched PATH
    // may give it, with a korvalt of another install first on PATH: the
    // path given to the exec still tells the runner's own folder.
    {"FindsKorvaltBesideItselfByThePathOfItsExec",
     "exec /bin/bash -c 'exec -a korvalt-unattended \"$0\" news.bat' \"$0\"", "/bin/bash", 0,
     Report(3), ""},
    // Started from a descriptor, whose path is a /dev/fd name that leads
    // nowhere here: the runner cannot tell its folder and says so.
    {"CannotTellItsFolder",
     "exec /usr/bin/python3 -c 'import os, sys; os.execve(os.open(sys.argv[1], os.O_RDONLY), "
     "[\"korvalt-unattended\", \"news.bat\"], os.environ)' \"$0\"",
     "/usr/bin/python3", 125, "",
     "korvalt-unattended: cannot tell the folder of this program to find korvalt beside it (no /proc/self/exe)\n"},
    // No /dev/fd: the name is korvalt's, read by its own rules.
    {"HandsTheNameOnWhenDevFdLeadsNowhere", "\"$0\" news.bat", "", 0, Report(3), ""},
    {"NameOutsideKorvaltsRules", "\"$0\" news.example.com", "", 255, OpenFailure("Bad file name"), ""},
    {"StandardInputCannotBeHandedOn", "\"$0\" - < news.bat", "", 2, "",
     "korvalt-unattended: cannot hand standard input to korvalt: /dev/fd does not lead to it (is /proc mounted?)\n"},
};

class UnattendedWithoutProc : public ::testing::TestWithParam<NoProcCase> {};

TEST_P(UnattendedWithoutProc, FindsItsOwnKorvaltOrSaysWhy) {
  const NoProcCase& c = GetParam();
  if (!NamespacesWork()) GTEST_SKIP() << "no mount namespace here (unshare -m and a mount need CAP_SYS_ADMIN)";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's run-time needs /proc";
#endif
  if (!c.needs.empty() && access(c.needs.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << c.needs;
  ScratchDir dir;
  dir.Write("news.bat", SampleBatch());
  dir.Write("news.example.com", SampleBatch());
  CopyProgram(dir, KORVALT_UNATTENDED_BINARY, "bin/korvalt-unattended");
  CopyProgram(dir, KORVALT_BINARY, "bin/korvalt");
  PutProgram(dir, "wrong/korvalt", kWrongTool, fs::perms::owner_all);
  UnattendedPlan plan = Plan({"-m", "/bin/sh", "-c", "mount -t tmpfs none /proc && " + c.inner,
                              dir.PathOf("bin/korvalt-unattended")});
  plan.program = "/usr/bin/unshare";
  plan.path = dir.PathOf("wrong") + ":" + kSystemPath;
  const UnattendedOutcome run = RunUnattended(dir, plan);
  ExpectExit(run, c.exitCode);
  EXPECT_EQ(run.output, c.output) << Describe(run);
  EXPECT_EQ(run.errors, c.errors) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Hosts, UnattendedWithoutProc, ::testing::ValuesIn(kNoProcCases), CaseName());

// ===========================================================================
// The command line
// ===========================================================================

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

// 125 and one line on standard error, which shows no control character;
// korvalt is not started, so no file is created.
class UnattendedUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UnattendedUsage, RefusesWith125AndOneLine) {
  const UsageCase& c = GetParam();
  ScratchDir dir;
  const UnattendedOutcome run = RunUnattended(dir, Plan(c.args));
  ExpectExit(run, 125);
  EXPECT_EQ(run.output, "") << Describe(run);
  EXPECT_EQ(run.errors.rfind("korvalt-unattended: ", 0), 0u) << Describe(run);
  EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << Describe(run);
  EXPECT_TRUE(std::none_of(run.errors.begin(), run.errors.end() - 1,
                           [](char byte) { return static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f; }))
      << Describe(run);
  EXPECT_TRUE(dir.Entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, UnattendedUsage,
                         ::testing::Values(UsageCase{"NoName", {}}, UsageCase{"CountWithoutAName", {"--count"}},
                                           UsageCase{"TimeLimitWithoutSeconds", {"a.bat", "--time-limit"}},
                                           UsageCase{"TimeLimitZero", {"--time-limit", "0", "a.bat"}},
                                           UsageCase{"TimeLimitWithAnExponent", {"--time-limit", "1e3", "a.bat"}},
                                           UsageCase{"TimeLimitNegative", {"--time-limit=-1", "a.bat"}},
                                           UsageCase{"UnknownOption", {"-v", "a.bat"}},
                                           UsageCase{"EscapeSequenceInTimeLimit", {"--time-limit=1\x1b[2J\x1b]0;x\x07", "a"}},
                                           UsageCase{"LineFeedInAnOption", {"--x\ny", "a"}}),
                         CaseName());

TEST(UnattendedUsage, HelpAndVersionGoToStandardOutput) {
  ScratchDir dir;
  const UnattendedOutcome help = RunUnattended(dir, Plan({"--help"}));
  ExpectExit(help, 0);
  EXPECT_EQ(help.output.rfind("Usage: korvalt-unattended [--count] [--time-limit DURATION] BATCH...\n", 0), 0u)
      << Describe(help);
  const UnattendedOutcome version = RunUnattended(dir, Plan({"--version"}));
  ExpectExit(version, 0);
  EXPECT_EQ(version.output, std::string("korvalt-unattended ") + KORVALT_VERSION + "\n") << Describe(version);
  EXPECT_TRUE(dir.Entries().empty());
}

} // namespace
} // namespace korvalt::e2e
