// End-to-end tests of the built tool, run as a user runs it: in a scratch
// folder, with standard input a pseudo-terminal, a file, the null device or
// closed, and standard output a file or the terminal. Each case checks the
// exit status and the exact bytes written; every case with the terminal as
// standard input also checks that the terminal's settings are the same after
// the run as before it, and which typed bytes were left for the next reader.
//
// The terminal's output processing is off for these runs (see pty_runner.h),
// so the bytes it shows are exactly those the tool wrote; keys typed before
// the tool starts are echoed by the cooked terminal and show up first.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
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

// --- Batches ---

// An article of exactly `length` bytes that begins as real articles do.
std::string Article(std::size_t length, int serial = 1) {
  std::string text = "Path: news.example.org!not-for-mail\nFrom: reader" + std::to_string(serial) +
                     "@example.org\nNewsgroups: test.batch\nSubject: article " +
                     std::to_string(serial) + "\n\n";
  while (text.size() < length) text += "Some body text of the article, one line of it.\n";
  text.resize(length);
  return text;
}

std::string Header(std::size_t length, const std::string& lineEnd = "\n") {
  return "#! rnews " + std::to_string(length) + lineEnd;
}

// A batch of articles of the lengths given, each behind its header.
std::string Batch(const std::vector<std::size_t>& lengths) {
  std::string batch;
  int serial = 0;
  for (std::size_t length : lengths) batch += Header(length) + Article(length, ++serial);
  return batch;
}

std::string Repeated(const std::string& bytes, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += bytes;
  return all;
}

std::string SampleBatch() {
  std::ifstream in(std::string(KORVALT_SOURCE_DIR) + "/samples/news.bat", std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// A batch whose first header's next position is its own: the same full
// window is read in every pass and the walk only ends by a key.
std::string EndlessBatch() { return "#! rnews 0" + std::string(200, 'x'); }

// --- Expected bytes ---

// The error report's line between its two line ends. The site's offset is
// fixed for each call of a step in the run sequence; the segment is whatever
// the platform gives, and is captured.
std::string ErrorPattern(const std::string& message, const std::string& offset) {
  return "\r\n" + message + " in module KORVALT  at address ([0-9A-F]{4}):" + offset + "\r\n";
}

// The offsets of the calls that can fail in these runs.
const std::string kOpenCall = "0031";
const std::string kReadCall = "0047";
const std::string kNextPositionCall = "005C";
const std::string kReportCall = "0088";

const std::string kPauseText = "\r\nHit any key to return to system";

// --- Test names ---

// A signal's test name from its number.
struct SignalName {
  std::string operator()(const ::testing::TestParamInfo<int>& row) const { return sigabbrev_np(row.param); }
};

// --- Running the tool ---

RunPlan Args(std::vector<std::string> args) {
  RunPlan plan;
  plan.args = std::move(args);
  return plan;
}

RunOutcome RunTool(const ScratchDir& dir, RunPlan plan) {
  if (plan.timeoutMs == 10000) plan.timeoutMs = 20000;
  return RunProgram(KORVALT_BINARY, dir, plan);
}

// ===========================================================================
// The harness itself, on a shell, so that the checks below cannot pass for a
// fault of the harness (unread bytes not seen, line ends altered, a hang).
// ===========================================================================

TEST(PtyRunner, ShowsExactBytesAndExitCode) {
  ScratchDir dir;
  RunPlan plan;
  plan.args = {"-c", "printf 'ab\\r\\ncd\\n'; exit 3"};
  plan.output = Output::Terminal;
  const RunOutcome run = RunProgram("/bin/sh", dir, plan);
  ExpectExit(run, 3);
  EXPECT_EQ(run.terminal, "ab\r\ncd\n");
}

TEST(PtyRunner, SeesBytesLeftUnreadInTheTerminal) {
  ScratchDir dir;
  RunPlan plan;
  plan.args = {"-c", "stty -icanon min 1; dd bs=1 count=1 of=/dev/null 2>/dev/null; stty icanon"};
  plan.typedBeforeStart = "xyz";
  const RunOutcome run = RunProgram("/bin/sh", dir, plan);
  ExpectExit(run, 0);
  EXPECT_EQ(run.unread, 2) << Describe(run);
  EXPECT_EQ(run.leftover, "yz");
}

TEST(PtyRunner, KillsARunThatOutlastsItsLimitAndReportsSignals) {
  ScratchDir dir;
  RunPlan hang;
  hang.args = {"-c", "exec sleep 30"};
  hang.timeoutMs = 300;
  const RunOutcome hung = RunProgram("/bin/sh", dir, hang);
  EXPECT_TRUE(hung.timedOut);

  RunPlan term;
  term.args = {"-c", "exec sleep 30"};
  term.steps = {Sleep(100), NoteRunning(), Signal(SIGTERM)};
  const RunOutcome ended = RunProgram("/bin/sh", dir, term);
  EXPECT_FALSE(ended.timedOut);
  EXPECT_TRUE(ended.signalled);
  EXPECT_EQ(ended.signal, SIGTERM);
  EXPECT_EQ(ended.running, std::vector<bool>{true});
}

// ===========================================================================
// Runs that end at the end of the batch or by the end of redirected input:
// standard input the terminal (no key typed) or as the row says, standard
// output a file.
// ===========================================================================

struct FileCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files; // on disk before the run
  std::vector<std::string> args;
  std::string expected;                                   // the output file's bytes
  Input input = Input::Terminal;
  std::string inputBytes;
};

FileCase Walk(const char* name, std::vector<std::pair<std::string, std::string>> files,
              std::vector<std::string> args, std::string expected, Input input = Input::Terminal,
              std::string inputBytes = {}) {
  return {name, std::move(files), std::move(args), std::move(expected), input, std::move(inputBytes)};
}

class EndToEndWalk : public ::testing::TestWithParam<FileCase> {};

TEST_P(EndToEndWalk, PrintsTheCountAndExitsWithZero) {
  const FileCase& c = GetParam();
  ScratchDir dir;
  for (const auto& [name, bytes] : c.files) dir.Write(name, bytes);
  const std::vector<std::string> before = dir.Tree();
  RunPlan plan;
  plan.args = c.args;
  plan.input = c.input;
  plan.inputBytes = c.inputBytes;
  const RunOutcome run = RunTool(dir, plan);
  // Exit code 0: the open succeeded (a failed one ends with 255 and its report).
  ExpectExit(run, 0);
  EXPECT_EQ(run.output, c.expected) << Describe(run);
  EXPECT_EQ(run.terminal, "") << Describe(run);
  ExpectTerminalKept(run);
  // The batch files are only read, and nothing is created beside them.
  for (const auto& [name, bytes] : c.files) EXPECT_EQ(dir.Read(name), bytes) << name;
  EXPECT_EQ(dir.Tree(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EndToEndWalk,
    ::testing::Values(
        // The typical run: three articles of 1234, 300 and 95 bytes; the last
        // ends on the file's last byte, so the fourth pass reads nothing.
        Walk("TypicalRun", {{"news.bat", SampleBatch()}}, {"news.bat"}, Report(3)),
        Walk("UpperCaseNameOnDisk", {{"NEWS.BAT", SampleBatch()}}, {"news.bat"}, Report(3)),
        Walk("LeadingBlanksAndLowerCase", {{"NEWS.BAT", SampleBatch()}}, {"  news.bat"}, Report(3)),
        // Empty arguments joined by single blanks give the same two leading blanks.
        Walk("LeadingBlanksFromEmptyArguments", {{"news.bat", SampleBatch()}}, {"", "", "news.bat"}, Report(3)),
        Walk("EmptyFile", {{"EMPTY.BAT", ""}}, {"empty.bat"}, Report(0)),
        // The last header and article take exactly 80 bytes: that read is full.
        Walk("LastArticleEndsOnLastByte", {{"B.BAT", Batch({2000, 150, 90, 68})}}, {"b.bat"}, Report(4)),
        // The last header and article take 79 bytes: that read is short already.
        Walk("LastArticleShorterThanAWindow", {{"B.BAT", Batch({2000, 150, 67})}}, {"b.bat"}, Report(2)),
        // Every header with fewer than 80 bytes from its first byte to the end
        // of the file goes uncounted: with articles of 32 bytes (header line
        // included) the last two, with articles of 12 bytes the last six.
        Walk("ThreeArticlesOf32Bytes", {{"B.BAT", Repeated(Header(20) + std::string(20, 'a'), 3)}}, {"b.bat"},
             Report(1)),
        Walk("TwoThousandArticlesOf12Bytes", {{"B.BAT", Repeated(Header(1) + "b", 2000)}}, {"b.bat"}, Report(1994)),
        Walk("HeaderLinesEndedByCrLf",
             {{"B.BAT", Header(500, "\r\n") + Article(500) + Header(300, "\r\n") + Article(300)}}, {"b.bat"},
             Report(2)),
        // Redirected standard input: one byte per poll; a byte ends the walk in
        // the first pass, and no byte at all ends the run at the first poll,
        // after the open and without a report.
        Walk("InputFromAFileWithBytes", {{"NEWS.BAT", SampleBatch()}}, {"news.bat"}, Report(0), Input::File, "q\n"),
        Walk("InputFromAnEmptyFile", {{"NEW.BAT", SampleBatch()}}, {"new.bat"}, "", Input::File, ""),
        Walk("InputFromTheNullDevice", {{"NEW.BAT", SampleBatch()}}, {"new.bat"}, "", Input::NullDevice, ""),
        // A closed standard input is redirected too and delivers nothing.
        Walk("InputClosed", {{"NEW.BAT", SampleBatch()}}, {"new.bat"}, "", Input::Closed, ""),
        // There are no options: an argument that looks like one names a file,
        // found under its formed name.
        Walk("OptionLikeArgumentNamesAFile", {{"--HELP", SampleBatch()}}, {"--help"}, Report(3)),
        // An empty file under the formed name is found before the real file,
        // whose name matches only once upper-cased.
        Walk("EmptyFileOfAnEarlierRunShadowsTheRealOne", {{"NWS.BAT", ""}, {"nws.bat", SampleBatch()}}, {"nws.bat"},
             Report(0)),
        // A long name without a dot finds the file by its formed 8.3 name.
        Walk("LongNameWithoutADot", {{"news20240101", SampleBatch()}}, {"news20240101"}, Report(3))),
    CaseName());

// A batch that comes through a pipe, as `korvalt <(zcat news.gz)` gives it:
// read forward only, in the pieces the writer sends, with short articles
// whose next header lies within the bytes already read.
TEST(EndToEndWalk, CountsABatchReadFromAPipe) {
  ScratchDir dir;
  const std::string batch = SampleBatch() + Header(20) + std::string(20, 'c') + Header(30) + Article(30) +
                            Header(2000) + Article(2000);
  ASSERT_EQ(mkfifo(dir.PathOf("PIPE.BAT").c_str(), 0600), 0);
  // A tool that ends before it has read everything must fail the test, not
  // end it: the writer's SIGPIPE is ignored for the run (the tool ignores it
  // too, so that it inherits the setting changes nothing for it).
  struct sigaction ignore{};
  struct sigaction before{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  std::thread writer([&] {
    // Wait for the tool to open its end; give up after a while so that a
    // run that never opens the pipe cannot hang the test.
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 2000; ++tries) {
      fd = open(dir.PathOf("PIPE.BAT").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    for (std::size_t at = 0; at < batch.size(); at += 700) {
      const std::size_t piece = std::min<std::size_t>(700, batch.size() - at);
      if (write(fd, batch.data() + at, piece) != static_cast<ssize_t>(piece)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(fd);
  });
  const RunOutcome run = RunTool(dir, Args({"pipe.bat"}));
  writer.join();
  sigaction(SIGPIPE, &before, nullptr);
  ExpectExit(run, 0);
  EXPECT_EQ(run.output, Report(6)) << Describe(run);
  ExpectTerminalKept(run);
}

TEST(EndToEndWalk, ReportOnTheConsoleIsWrittenToTheTerminal) {
  ScratchDir dir;
  dir.Write("news.bat", SampleBatch());
  RunPlan plan = Args({"news.bat"});
  plan.output = Output::Terminal;
  const RunOutcome run = RunTool(dir, plan);
  ExpectExit(run, 0);
  EXPECT_EQ(run.terminal, Report(3)) << Describe(run);
  ExpectTerminalKept(run);
  EXPECT_EQ(run.unread, 0);
}

// ===========================================================================
// Articles with the features of real ones, made here so that the tests need
// nothing beside the source tree: line ends of CR LF, bare carriage returns
// in header lines, 8-bit bytes, a zero byte, body lines that begin with the
// header mark, an article of headers only, and articles shorter than the
// window, exactly as long and many times longer. The walk must hop over each
// by its stated length alone, whatever the article holds. Standard input the
// terminal, standard output a file.
// ===========================================================================

// Lines joined with the line end given, each line ended by it.
std::string Lines(const std::vector<std::string>& lines, const std::string& lineEnd = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + lineEnd;
  return text;
}

// Every byte value from 128 to 255, in lines of 32, as a body of 8-bit text.
std::string EightBitBody() {
  std::string body;
  for (int byte = 128; byte < 256; ++byte) {
    body += static_cast<char>(byte);
    if (byte % 32 == 31) body += '\n';
  }
  return body;
}

struct ArticleCase {
  const char* name;
  std::string bytes; // the article alone; the batch puts its header line before it
};

const ArticleCase kArticleCases[] = {
    {"PlainArticle", Article(346)},
    // Stored as it came off the wire: every line, the empty one after the
    // header block included, ends with CR LF, and the CRs count in the length.
    {"CrLfLineEnds",
     Lines({"Path: wire.example.org!not-for-mail", "From: sender@example.org", "Newsgroups: test.wire",
            "Subject: stored with CR LF", "Message-ID: <crlf-1@example.org>", "",
            "First line of a body stored with CR LF.", "Second line.", "."},
           "\r\n")},
    // A carriage return inside a header line, not followed by a line feed.
    {"BareCarriageReturnsInHeaders",
     Lines({"Path: news.example.org!not-for-mail", "Subject: first part\rsecond part", "X-Note: a\rb\rc",
            "Message-ID: <bare-cr@example.org>", "", "Body after headers with bare carriage returns."})},
    {"EightBitBytes",
     Lines({"Path: news.example.org!not-for-mail", "From: J\xf6rg M\xfcller <jm@example.org>",
            "Subject: Gr\xc3\xbc\xc3\x9f""e aus K\xc3\xb6ln", "Message-ID: <8bit@example.org>", ""}) +
         EightBitBody()},
    // An article that quotes a batch: its lines that begin with the header
    // mark, one with a length that would overflow, are body bytes only.
    {"BodyLinesBeginWithTheHeaderMark",
     Lines({"Path: news.example.org!not-for-mail", "Subject: how a batch looks", "", "A batch begins like this:",
            "#! rnews 5", "#! rnews 99999999999", "#! rnews -1000", "and nothing in it is a header."})},
    {"ZeroByteInTheBody",
     Lines({"Path: news.example.org!not-for-mail", "Subject: a zero byte", ""}) + std::string("before") +
         '\0' + "after\n"},
    {"HeadersOnlyNoBody",
     Lines({"Path: news.example.org!not-for-mail", "From: reader@example.org", "Newsgroups: test.batch",
            "Subject: no body", "Message-ID: <no-body@example.org>"})},
    // With its 12-byte header line, 32 bytes: the window read at its header
    // runs on into the next article.
    {"ShorterThanTheWindow", "Subject: short\n\nhi\n\n"},
    // Header line and article make exactly one window.
    {"HeaderAndArticleFillOneWindow", Article(68)},
    {"ManyWindowsLong", Article(8000)},
};

// The article between two plain ones: the walk visits three headers and
// reaches the end of the file, with the header lines ended by LF or CR LF.
class EndToEndArticle : public ::testing::TestWithParam<ArticleCase> {};

TEST_P(EndToEndArticle, IsHoppedOverByItsLength) {
  const ArticleCase& c = GetParam();
  for (const std::string lineEnd : {"\n", "\r\n"}) {
    SCOPED_TRACE(lineEnd == "\n" ? "header lines ended by LF" : "header lines ended by CR LF");
    const std::string batch = Header(300, lineEnd) + Article(300, 1) + Header(c.bytes.size(), lineEnd) + c.bytes +
                              Header(500, lineEnd) + Article(500, 3);
    ScratchDir dir;
    dir.Write("MIXED.BAT", batch);
    const RunOutcome run = RunTool(dir, Args({"mixed.bat"}));
    ExpectExit(run, 0);
    EXPECT_EQ(run.output, Report(3)) << Describe(run);
    ExpectTerminalKept(run);
    EXPECT_EQ(dir.Read("MIXED.BAT"), batch);
  }
}

INSTANTIATE_TEST_SUITE_P(Articles, EndToEndArticle, ::testing::ValuesIn(kArticleCases), CaseName());

// All of them in one batch, in the order of the table and again reversed: a
// fault that only shows after a certain article, or at a certain position,
// changes the count.
TEST(EndToEndArticle, BatchOfEveryKindCountsEachOnce) {
  std::vector<const ArticleCase*> order;
  for (const ArticleCase& c : kArticleCases) order.push_back(&c);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "table order" : "reversed");
    if (round == 1) std::reverse(order.begin(), order.end());
    std::string batch;
    for (const ArticleCase* c : order) batch += Header(c->bytes.size()) + c->bytes;
    batch += Header(400) + Article(400); // the last one at least a window long
    ScratchDir dir;
    dir.Write("ALL.BAT", batch);
    const RunOutcome run = RunTool(dir, Args({"all.bat"}));
    ExpectExit(run, 0);
    EXPECT_EQ(run.output, Report(static_cast<long>(order.size()) + 1)) << Describe(run);
    ExpectTerminalKept(run);
  }
}

// The real articles of the test data folder, when it is there, each wrapped
// in its header; also with the header lines ended by CR LF. Some of them are
// stored with CR LF line ends; those line ends are article bytes and counted
// in the length.
TEST(EndToEndArticle, CountsEveryRealArticleOfTheTestData) {
  const std::string folder = std::string(KORVALT_TESTDATA) + "/inn-articles";
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) {
    GTEST_SKIP() << "no folder of real articles at " << folder
                 << " (set KORVALT_TESTDATA_DIR); the articles made above stand in for them";
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != "LICENSE") names.push_back(name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  ASSERT_GE(names.size(), 10u) << folder;
  std::vector<std::string> articles;
  for (const std::string& name : names) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    articles.push_back(all.str());
  }
  for (const std::string lineEnd : {"\n", "\r\n"}) {
    SCOPED_TRACE(lineEnd == "\n" ? "header lines ended by LF" : "header lines ended by CR LF");
    std::string batch;
    for (const std::string& article : articles) batch += Header(article.size(), lineEnd) + article;
    ScratchDir dir;
    dir.Write("REAL.BAT", batch);
    const RunOutcome run = RunTool(dir, Args({"real.bat"}));
    ExpectExit(run, 0);
    EXPECT_EQ(run.output, Report(static_cast<long>(articles.size()))) << Describe(run);
    ExpectTerminalKept(run);
  }
}

// ===========================================================================
// Keys: waiting at the start, or typed during an endless walk. Standard input
// the terminal, standard output a file.
// ===========================================================================

struct WaitingKeyCase {
  const char* name;
  std::string typed;    // typed before the tool starts
  std::string leftover; // what must stay for the next reader
};

class EndToEndKeyAtStart : public ::testing::TestWithParam<WaitingKeyCase> {};

TEST_P(EndToEndKeyAtStart, EndsTheWalkInTheFirstPass) {
  const WaitingKeyCase& c = GetParam();
  ScratchDir dir;
  dir.Write("NEWS.BAT", SampleBatch());
  RunPlan plan = Args({"news.bat"});
  plan.typedBeforeStart = c.typed;
  const RunOutcome run = RunTool(dir, plan);
  ExpectExit(run, 0);
  EXPECT_EQ(run.output, Report(0)) << Describe(run);
  ExpectTerminalKept(run);
  EXPECT_EQ(run.leftover, c.leftover) << Describe(run);
  EXPECT_EQ(run.unread, static_cast<int>(c.leftover.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EndToEndKeyAtStart,
    ::testing::Values(WaitingKeyCase{"OneKeyIsUsedUp", "k", ""},
                      WaitingKeyCase{"SeveralKeysTheRestStay", "abc", "bc"},
                      WaitingKeyCase{"CursorKeyIsTakenWhole", "\x1b[A", ""},
                      WaitingKeyCase{"CursorKeyThenAKeyThatStays", "\x1b[Ax", "x"},
                      WaitingKeyCase{"FunctionKeyIsTakenWhole", "\x1b[15~", ""}),
    CaseName());

struct EndlessCase {
  const char* name;
  std::string batch;
  std::string key;
};

class EndToEndEndlessWalk : public ::testing::TestWithParam<EndlessCase> {};

// The walk goes on until the key comes; the count is the number of passes
// before the one that found the key, many of them after a fifth of a second.
TEST_P(EndToEndEndlessWalk, RunsUntilAKeyThenReports) {
  const EndlessCase& c = GetParam();
  ScratchDir dir;
  dir.Write("LOOP.BAT", c.batch);
  RunPlan plan = Args({"loop.bat"});
  plan.steps = {AwaitKeyMode(), Sleep(200), NoteRunning(), Type(c.key)};
  const RunOutcome run = RunTool(dir, plan);
  ExpectExit(run, 0);
  EXPECT_EQ(run.running, std::vector<bool>{true});
  EXPECT_GT(ReportedCount(run.output), 100) << Describe(run);
  ExpectTerminalKept(run);
  EXPECT_EQ(run.unread, 0) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EndToEndEndlessWalk,
    ::testing::Values(
        // Length 0 and no line feed in the window: the next position is P + 0 + 0.
        EndlessCase{"LengthZeroNoLineFeed", EndlessBatch(), "q"},
        // Length -13 and the line feed at 13: P + 13 - 13.
        EndlessCase{"LengthMinusTheLineFeedPosition", "#! rnews -13\n" + std::string(200, 'y'), "q"},
        // A batch padded with zero bytes at its end: the window of zeros has
        // length 0 and no line feed.
        EndlessCase{"BatchEndsInZeroBytes", SampleBatch() + std::string(200, '\0'), "q"},
        // Ctrl-C is a key like any other: it ends the walk with the report.
        EndlessCase{"CtrlCIsAKey", EndlessBatch(), "\x03"},
        EndlessCase{"CtrlBackslashIsAKey", EndlessBatch(), "\x1c"},
        EndlessCase{"CursorKeyIsTakenWhole", EndlessBatch(), "\x1b[A"},
        // A cursor key behind a Meta prefix leaves no byte behind. (A character
        // of several bytes is one keystroke only on a terminal in UTF-8 mode,
        // which this harness's terminal is not: see keys_and_waits_test.cpp.)
        EndlessCase{"MetaCursorKeyIsTakenWhole", EndlessBatch(), "\x1b\x1b[A"}),
    CaseName());

TEST(EndToEndEndlessWalk, SeveralKeysTheFirstEndsTheWalkTheRestStay) {
  ScratchDir dir;
  dir.Write("LOOP.BAT", EndlessBatch());
  RunPlan plan = Args({"loop.bat"});
  plan.steps = {AwaitKeyMode(), Sleep(50), Type("abc")};
  const RunOutcome run = RunTool(dir, plan);
  ExpectExit(run, 0);
  EXPECT_GT(ReportedCount(run.output), 0) << Describe(run);
  ExpectTerminalKept(run);
  EXPECT_EQ(run.leftover, "bc") << Describe(run);
}

TEST(EndToEndEndlessWalk, BreakSignalIsIgnoredAndTheWalkGoesOn) {
  ScratchDir dir;
  dir.Write("LOOP.BAT", EndlessBatch());
  RunPlan plan = Args({"loop.bat"});
  plan.steps = {AwaitKeyMode(), Sleep(50), Signal(SIGINT), Sleep(200), NoteRunning(), Type("k")};
  const RunOutcome run = RunTool(dir, plan);
  ExpectExit(run, 0);
  EXPECT_EQ(run.running, std::vector<bool>{true});
  EXPECT_GT(ReportedCount(run.output), 100) << Describe(run);
  ExpectTerminalKept(run);
  EXPECT_EQ(run.unread, 0);
}

// SIGTERM, SIGHUP and SIGQUIT from outside: the terminal is put back, then
// the process ends by the same signal, without a report.
class EndToEndEndingSignal : public ::testing::TestWithParam<int> {};

TEST_P(EndToEndEndingSignal, PutsTheTerminalBackAndEndsByTheSignal) {
  ScratchDir dir;
  dir.Write("LOOP.BAT", EndlessBatch());
  RunPlan plan = Args({"loop.bat"});
  plan.steps = {AwaitKeyMode(), Sleep(100), Signal(GetParam())};
  const RunOutcome run = RunTool(dir, plan);
  EXPECT_TRUE(run.signalled) << Describe(run);
  EXPECT_EQ(run.signal, GetParam());
  EXPECT_EQ(run.output, "");
  ExpectTerminalKept(run);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndToEndEndingSignal, ::testing::Values(SIGTERM, SIGHUP, SIGQUIT),
                         SignalName());

// ===========================================================================
// Run errors.
// ===========================================================================

// A batch whose first header leads to a position below 1: the second pass's
// read is refused.
std::string NegativeBatch() { return "#! rnews -20\n" + Article(300); }

// Writes each file, making the folders its name holds first.
void WriteFiles(const ScratchDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, bytes] : files) {
    std::filesystem::create_directories(std::filesystem::path(dir.PathOf(name)).parent_path());
    dir.Write(name, bytes);
  }
}

struct ErrorCase {
  const char* name;
  std::string offset; // the failing call's offset in the error site
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> args;
  std::string message;
};

const ErrorCase kNoArgument{"NoArgument", kOpenCall, {}, {}, "Bad file name or number"};
// The second pass's read is refused: the first pass's key poll came before.
const ErrorCase kPositionBelowOne{
    "PositionBelowOne", kReadCall, {{"NEG.BAT", NegativeBatch()}}, {"neg.bat"}, "Bad record number"};
// The first pass fails before its key poll.
const ErrorCase kLengthOverflows{"LengthOverflows", kNextPositionCall,
                                 {{"BIG.BAT", Header(99999999999) + Article(300)}}, {"big.bat"}, "Overflow"};

const ErrorCase kErrorCases[] = {
    kNoArgument,
    {"TabAheadOfTheName", kOpenCall, {{"NEWS.BAT", "x"}}, {"\tnews.bat"}, "Bad file name"},
    kPositionBelowOne,
    kLengthOverflows,
    // Linux names with more than one dot break the 8.3 rules: a ninth
    // character of the name part gets a dot of its own, and a second dot is
    // refused.
    {"DatedNameGetsASecondDot", kOpenCall, {{"news-2024-01-01.bat", SampleBatch()}}, {"news-2024-01-01.bat"},
     "Bad file name"},
    {"CompressedNameHasASecondDot", kOpenCall, {{"all.bat.gz", "x"}}, {"all.bat.gz"}, "Bad file name"},
    // A name that matches no file is an error at the open, and nothing is
    // created: in the current folder, in a sub-folder, a name tried
    // upper-cased that is there in no case, and an argument that looks like
    // an option (there are none).
    {"MissingName", kOpenCall, {}, {"missing.bat"}, "File not found"},
    {"MissingNameInASubFolder", kOpenCall, {{"sub/other.bat", SampleBatch()}}, {"sub/missing.bat"}, "File not found"},
    {"MissingNameTriedUpperCased", kOpenCall, {{"news.bat", SampleBatch()}, {"nws.txt", "x"}}, {"nws.bat"},
     "File not found"},
    {"OptionLikeArgumentNamesNoFile", kOpenCall, {}, {"--help"}, "File not found"},
    {"TypeMarkOutOfRange", kNextPositionCall, {{"PCT.BAT", "#! rnews 40000\n%" + Article(300)}}, {"pct.bat"},
     "Type mismatch"},
};

// Standard output a file: the file holds CR LF, the report line and CR LF,
// nothing else; there is no pause, so the run ends with no key typed.
class EndToEndRunError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(EndToEndRunError, WritesTheReportAndEndsWithoutAPause) {
  const ErrorCase& c = GetParam();
  ScratchDir dir;
  WriteFiles(dir, c.files);
  const std::vector<std::string> before = dir.Tree();
  RunPlan plan = Args(c.args);
  plan.timeoutMs = 5000;
  const RunOutcome run = RunTool(dir, plan);
  ExpectExit(run, 255);
  EXPECT_TRUE(std::regex_match(run.output, std::regex(ErrorPattern(c.message, c.offset)))) << Describe(run);
  EXPECT_EQ(run.terminal, "") << Describe(run);
  ExpectTerminalKept(run);
  EXPECT_EQ(run.unread, 0);
  for (const auto& [name, bytes] : c.files) EXPECT_EQ(dir.Read(name), bytes) << name;
  EXPECT_EQ(dir.Tree(), before) << "the run created or removed a file";
}

INSTANTIATE_TEST_SUITE_P(Errors, EndToEndRunError, ::testing::ValuesIn(kErrorCases),
                         CaseName());

// The error site's first number does not depend on which step failed.
TEST(EndToEndRunError, ErrorSiteSegmentIsTheSameForEveryFailingCall) {
  std::vector<std::string> segments;
  for (const ErrorCase& c : kErrorCases) {
    ScratchDir dir;
    WriteFiles(dir, c.files);
    const RunOutcome run = RunTool(dir, Args(c.args));
    std::smatch match;
    ASSERT_TRUE(std::regex_match(run.output, match, std::regex(ErrorPattern(c.message, c.offset))))
        << Describe(run);
    segments.push_back(match[1].str());
  }
  for (const std::string& segment : segments) EXPECT_EQ(segment, segments.front());
}

// Standard input a file, standard output the terminal: the report on the
// terminal, no pause (the input's bytes are not taken as the pause's key).
TEST(EndToEndRunError, InputFromAFileShowsTheReportOnTheTerminalWithoutAPause) {
  ScratchDir dir;
  RunPlan plan;
  plan.input = Input::File;
  plan.inputBytes = "k";
  plan.output = Output::Terminal;
  plan.timeoutMs = 5000;
  const RunOutcome run = RunTool(dir, plan);
  ExpectExit(run, 255);
  EXPECT_TRUE(std::regex_match(run.terminal, std::regex(ErrorPattern("Bad file name or number", kOpenCall)))) << Describe(run);
  ExpectTerminalKept(run);
}

// --- Write failures of the redirected report ---

// A write of the report to redirected standard output that the host fails
// with an error that loses the bytes (an input/output error, a full disk or
// quota, the file size limit) ends the run with 57 at the report (0088): the
// report's bytes before it, then the error report, exit code 255, so that a
// figure that never reached its file is never taken for a success. A write
// that the host refuses (the reader of a pipe gone, a descriptor not open for
// writing) is passed over: the run goes on and ends with 0, that byte
// missing. strace fails the run's third write, once: a byte of the report.
struct WriteFailureCase {
  const char* name;
  const char* error; // errno name for the injection
  bool ends;         // the run ends with 57 (else the write is passed over)
};

class ReportWriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(ReportWriteFailure, EndsTheRunWith57OrIsPassedOver) {
  const WriteFailureCase& c = GetParam();
  if (!FindTracer().unusable.empty()) GTEST_SKIP() << FindTracer().unusable;
  ScratchDir dir;
  dir.Write("NEWS.BAT", SampleBatch());
  const ScratchDir logs;
  RunPlan plan;
  plan.args = {"-f", "-qq", "-o", logs.PathOf("trace"), "-e", "trace=write",
               "-e", std::string("inject=write:error=") + c.error + ":when=3", KORVALT_BINARY, "news.bat"};
  plan.timeoutMs = 20000;
  const RunOutcome run = RunProgram(FindTracer().path, dir, plan);
  // The report's byte whose write failed, counted from 1: the third write
  // of the run is the report's third byte, unless something else of the
  // process (a sanitizer's run-time) wrote before it.
  const std::string trace = logs.Read("trace");
  std::size_t failed = 0;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("write(1, ") == std::string::npos) continue;
    ++failed;
    if (line.find("(INJECTED)") != std::string::npos) break;
  }
  ASSERT_NE(trace.find("write(1, "), std::string::npos) << trace;
  ASSERT_NE(trace.find("(INJECTED)"), std::string::npos) << trace;
  const std::string report = Report(3);
  ASSERT_TRUE(failed >= 1 && failed <= report.size()) << trace;
  const std::string before = report.substr(0, failed - 1);
  if (c.ends) {
    ExpectExit(run, 255);
    EXPECT_TRUE(std::regex_match(run.output, std::regex(before + ErrorPattern("Device I/O error", kReportCall))))
        << Describe(run);
  } else {
    ExpectExit(run, 0);
    EXPECT_EQ(run.output, before + report.substr(failed)) << Describe(run);
  }
  EXPECT_EQ(run.errors, "") << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Errors, ReportWriteFailure,
                         ::testing::Values(WriteFailureCase{"InputOutputError", "EIO", true},
                                           WriteFailureCase{"DiskFull", "ENOSPC", true},
                                           WriteFailureCase{"QuotaFull", "EDQUOT", true},
                                           WriteFailureCase{"FileTooLarge", "EFBIG", true},
                                           WriteFailureCase{"ReaderOfAPipeGone", "EPIPE", false},
                                           WriteFailureCase{"NotOpenForWriting", "EBADF", false}),
                         CaseName());

// The full device as standard output: every write fails as on a full disk,
// so the run ends with 255 (its error report lost with the count), and a
// script sees the failure.
TEST(ReportWriteFailure, AFullDeviceAsStandardOutputEndsWith255) {
  ScratchDir dir;
  dir.Write("NEWS.BAT", SampleBatch());
  RunPlan plan;
  plan.args = {"-c", "exec \"$0\" \"$1\" >/dev/full", KORVALT_BINARY, "news.bat"};
  plan.output = Output::Terminal;
  plan.timeoutMs = 20000;
  const RunOutcome run = RunProgram("/bin/sh", dir, plan);
  ExpectExit(run, 255);
  EXPECT_EQ(run.terminal, "") << Describe(run);
  EXPECT_EQ(run.errors, "") << Describe(run);
  ExpectTerminalKept(run);
}

// Both standard handles the terminal: the report, the pause text, a wait for
// a fresh key, then CR LF; nothing of the key is left for the shell.
struct PauseCase {
  const char* name;
  ErrorCase error;
  std::string typedBefore;       // keys typed before the tool starts, discarded
  std::vector<std::string> key;  // the key at the pause, in pieces a few ms apart
};

class EndToEndRunErrorOnConsole : public ::testing::TestWithParam<PauseCase> {};

// The widest gap between the end of one Type step and the start of the next.
std::int64_t WidestTypingGap(const RunOutcome& run) {
  std::int64_t widest = 0;
  for (std::size_t i = 1; i < run.typed.size(); ++i) {
    widest = std::max(widest, run.typed[i].first - run.typed[i - 1].second);
  }
  return widest;
}

TEST_P(EndToEndRunErrorOnConsole, ReportsThenWaitsForAFreshKey) {
  const PauseCase& c = GetParam();
  // A key in pieces tests that the pause takes the whole key while its bytes
  // arrive a few milliseconds apart. A run in which a busy machine held the
  // harness back between the pieces for about as long as the pause waits for
  // the rest of a key says nothing of the pause, and is made again.
  constexpr std::int64_t kWidestFairGapMs = 15;
  for (int attempt = 0; attempt < 10; ++attempt) {
    ScratchDir dir;
    for (const auto& [name, bytes] : c.error.files) dir.Write(name, bytes);
    RunPlan plan = Args(c.error.args);
    plan.output = Output::Terminal;
    plan.typedBeforeStart = c.typedBefore;
    plan.steps = {AwaitOutput(kPauseText), Sleep(300), NoteRunning()};
    for (std::size_t i = 0; i < c.key.size(); ++i) {
      if (i > 0) plan.steps.push_back(Sleep(5));
      plan.steps.push_back(Type(c.key[i]));
    }
    const RunOutcome run = RunTool(dir, plan);
    if (WidestTypingGap(run) >= kWidestFairGapMs) continue;
    ExpectExit(run, 255);
    EXPECT_EQ(run.running, std::vector<bool>{true}) << "the pause did not wait: " << Describe(run);
    // The cooked terminal echoes the keys typed before the start.
    const std::string expected =
        c.typedBefore + ErrorPattern(c.error.message, c.error.offset) + kPauseText + "\r\n";
    EXPECT_TRUE(std::regex_match(run.terminal, std::regex(expected))) << Describe(run);
    ExpectTerminalKept(run);
    EXPECT_EQ(run.unread, 0) << Describe(run);
    return;
  }
  FAIL() << "the harness never kept the pace of a few milliseconds between the pieces of the key";
}

INSTANTIATE_TEST_SUITE_P(
    Errors, EndToEndRunErrorOnConsole,
    ::testing::Values(PauseCase{"PlainKey", kPositionBelowOne, "", {"k"}},
                      PauseCase{"CtrlCEndsThePause", kPositionBelowOne, "", {"\x03"}},
                      PauseCase{"FunctionKeyF1", kPositionBelowOne, "", {"\x1bOP"}},
                      PauseCase{"FunctionKeyF1Numbered", kPositionBelowOne, "", {"\x1b[11~"}},
                      PauseCase{"FunctionKeyInPiecesAFewMsApart", kPositionBelowOne, "", {"\x1b", "[1", "1~"}},
                      // Keys typed ahead, and a failure before the first key poll.
                      PauseCase{"KeysTypedBeforeAFailedOpenAreDiscarded", kNoArgument, "xyz", {"k"}},
                      PauseCase{"KeysTypedBeforeAFailedScanAreDiscarded", kLengthOverflows, "xyz", {"k"}}),
    CaseName());

} // namespace
} // namespace korvalt::e2e
