// The run sequence through the fake platform: the typical run, the order of
// the steps in each pass, the ends of the walk by key, by the end of the file
// and by redirected input, the command tail, the key texts, the report's bytes
// and the count's wrap-around, and the run error of each call site.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "count/call_site.h"
#include "count/console.h"
#include "count/run_counter.h"
#include "tests/core/run_fixture.h"

namespace korvalt::testing {
namespace {

// The calls of the walk: the reads (by offset, without the handle), the key
// polls and the one-byte reads of standard input.
std::vector<std::string> WalkCalls(const FakePlatform& fake) {
  std::vector<std::string> out;
  for (const std::string& call : fake.calls) {
    if (call.rfind("ReadAt ", 0) == 0) {
      std::istringstream words(call);
      std::string name, handle, offset, size;
      words >> name >> handle >> offset >> size;
      out.push_back("ReadAt " + offset + " " + size);
    } else if (call == "KeyWaiting" || call == "ReadKey" || call.rfind("ReadBytes 0", 0) == 0) {
      out.push_back(call);
    }
  }
  return out;
}

std::string CountReport(const std::string& figure) { return "\r\nAnzahl News:  " + figure + " \r\n"; }

TEST(RunCounter, TypicalRunCountsThreeArticlesAndEndsWithExitCode0) {
  FakePlatform fake;
  SetUpTypicalWorld(fake, TypicalBatch(), /*stdoutIsConsole=*/false);
  const std::string before = TypicalBatch();

  const RunEnd end = RunThrough(fake);

  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(fake.stdoutBytes, "\r\nAnzahl News:   3 \r\n");
  EXPECT_EQ(fake.stdoutBytes.size(), 21u);
  // One write of one byte for each byte of the report, in order.
  std::vector<std::string> oneByteWrites;
  for (const char byte : fake.stdoutBytes) oneByteWrites.push_back("WriteBytes 1 " + std::string(1, byte));
  EXPECT_EQ(fake.CallsOf("WriteBytes"), oneByteWrites);
  EXPECT_TRUE(fake.consoleOutBytes.empty());
  EXPECT_TRUE(fake.screen.empty());
  EXPECT_TRUE(fake.openHandles.empty());
  EXPECT_EQ(std::string(fake.nodes[kBatchPath].bytes.begin(), fake.nodes[kBatchPath].bytes.end()), before);
  // Each pass reads, then polls; the poll runs also in the pass that reaches
  // the end of the file, and the end-of-file test (no platform call) comes
  // after it, since the next read follows the poll directly.
  EXPECT_EQ(WalkCalls(fake), (std::vector<std::string>{"ReadAt 0 80", "KeyWaiting", "ReadAt 1248 80", "KeyWaiting",
                                                       "ReadAt 1561 80", "KeyWaiting", "ReadAt 1668 80", "KeyWaiting"}));
  // The report comes after the walk's last poll and before the close.
  EXPECT_EQ(EndCallsFrom(fake, "KeyWaiting"),
            (std::vector<std::string>{"WriteBytes 1 \r\nAnzahl News:   3 \r\n", "CloseFile 5", "ReleaseConsole",
                                      "SetBreakChecking on", "RestoreCriticalHandler", "EndProcess 0"}));
}

// Where the output of a whole run stands among the end steps: the count
// before the close at the normal end, and after a run error the report before
// the close, the pause's text before its key wait and its line end after it.
TEST(RunCounter, OutputStandsInItsPlaceAmongTheEndSteps) {
  struct OrderCase {
    const char* what;
    std::string batch;
    std::vector<std::string> steps; // from the first read on
  };
  const std::vector<OrderCase> cases = {
      {.what = "count on the screen",
       .batch = TypicalBatch(),
       .steps = {"ScreenOut \r\nAnzahl News:   3 \r\n", "CloseFile 5", "ReleaseConsole", "SetBreakChecking on",
                 "RestoreCriticalHandler", "EndProcess 0"}},
      // #! rnews -14 at position 1: the next read is at position 0.
      {.what = "run error on the console",
       .batch = "#! rnews -14\n" + std::string(100, 'x'),
       .steps = {"ConsoleOut " + ReportLine("Bad record number", "1000:0047"), "CloseFile 5",
                 "ConsoleOut \r\nHit any key to return to system", "FlushAndReadKey", "FlushKeyboard",
                 "ConsoleOut \r\n", "ReleaseConsole", "SetBreakChecking on", "RestoreCriticalHandler",
                 "EndProcess 255"}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    SetUpTypicalWorld(fake, c.batch, /*stdoutIsConsole=*/true);
    fake.pauseKeys = {'y'};
    RunThrough(fake);
    EXPECT_EQ(EndCallsFrom(fake, "ReadAt"), c.steps);
  }
}

TEST(RunCounter, StartUpRunsInItsOrderBeforeTheFirstStep) {
  FakePlatform fake;
  SetUpTypicalWorld(fake, TypicalBatch(), false);
  RunThrough(fake);
  const std::vector<std::string> startUp(fake.calls.begin(), fake.calls.begin() + 11);
  EXPECT_EQ(startUp, (std::vector<std::string>{"Version", "InstallBreakHandler", "InstallCriticalHandler",
                                               "ClaimConsole", "SetUpMemory", "DeviceInfo 1", "DeviceInfo 0",
                                               "BreakChecking", "SetBreakChecking off", "SetUpStack",
                                               "CommandTail"}));
}

// The ends of the walk by a key, with the report on redirected output.
struct KeyCase {
  const char* name;
  std::string batch;
  std::vector<KeyStroke> waitingAtStart{};
  std::map<int, KeyStroke> arrivals{}; // typed just before the key poll of that pass
  const char* figure;                  // the count as the report shows it
  int passes;
  std::size_t keysLeft = 0;            // keystrokes still waiting after the run
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class WalkEndedByKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(WalkEndedByKey, EndsInThePassThatFindsTheKey) {
  const KeyCase& c = GetParam();
  FakePlatform fake;
  SetUpTypicalWorld(fake, c.batch, false);
  fake.keys.assign(c.waitingAtStart.begin(), c.waitingAtStart.end());
  fake.keyArrivals = c.arrivals;

  const RunEnd end = RunThrough(fake);

  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(fake.stdoutBytes, CountReport(c.figure));
  EXPECT_EQ(static_cast<int>(fake.CallsOf("ReadAt").size()), c.passes);
  EXPECT_EQ(static_cast<int>(fake.CallsOf("KeyWaiting").size()), c.passes);
  EXPECT_EQ(fake.CallsOf("ReadKey").size(), 1u) << "one keystroke is taken";
  EXPECT_EQ(fake.keys.size(), c.keysLeft);
  EXPECT_TRUE(fake.openHandles.empty());
}

// A header whose next position is its own: length 0 and no line feed among
// its 80 bytes. The walk never reaches the end of the file.
std::string EndlessBatch() { return "#! rnews 0" + std::string(200, 'Z'); }

constexpr KeyStroke Key(std::uint8_t character, std::uint8_t scan) { return {.character = character, .scan = scan}; }

INSTANTIATE_TEST_SUITE_P(
    Keys, WalkEndedByKey,
    ::testing::Values(
        KeyCase{.name = "KeyWaitingAtStart",
                .batch = TypicalBatch(),
                .waitingAtStart = {Key('x', 0x2D)},
                .figure = " 0",
                .passes = 1},
        KeyCase{.name = "SeveralKeysWaitingTheRestStay",
                .batch = TypicalBatch(),
                .waitingAtStart = {Key('a', 0x1E), Key('b', 0x30), Key('c', 0x2E)},
                .figure = " 0",
                .passes = 1,
                .keysLeft = 2},
        KeyCase{.name = "KeyDuringTheWalk",
                .batch = TypicalBatch(),
                .arrivals = {{3, Key('q', 0x10)}},
                .figure = " 2",
                .passes = 3},
        // The pass that reaches the end takes the key too; the figure is the same.
        KeyCase{.name = "KeyInThePassThatReachesTheEnd",
                .batch = TypicalBatch(),
                .arrivals = {{4, Key('q', 0x10)}},
                .figure = " 3",
                .passes = 4},
        KeyCase{.name = "FunctionKeyInThePassThatReachesTheEnd",
                .batch = TypicalBatch(),
                .arrivals = {{4, Key(0, 0x3B)}},
                .figure = " 3",
                .passes = 4},
        KeyCase{.name = "CtrlCIsAKey",
                .batch = TypicalBatch(),
                .arrivals = {{2, Key(3, 0x2E)}},
                .figure = " 1",
                .passes = 2},
        KeyCase{.name = "EndlessWalkEndedAfter1000Passes",
                .batch = EndlessBatch(),
                .arrivals = {{1000, Key(13, 0x1C)}},
                .figure = " 999",
                .passes = 1000}),
    CaseName<KeyCase>);

TEST(RunCounter, EndlessWalkReadsTheSameWindowInEveryPass) {
  FakePlatform fake;
  SetUpTypicalWorld(fake, EndlessBatch(), false);
  fake.keyArrivals[50] = {'x', 0x2D};
  RunThrough(fake);
  const auto reads = fake.CallsOf("ReadAt");
  ASSERT_EQ(reads.size(), 50u);
  for (const std::string& read : reads) EXPECT_EQ(read.substr(read.find(' ', 7)), " 0 80");
}

// The ends of the walk at the end of the file, keyboard quiet.
struct FileCase {
  const char* name;
  const char* tail = "news.bat";
  std::string batch;
  const char* figure;               // the count as the report shows it
  int passes;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class WalkToTheEnd : public ::testing::TestWithParam<FileCase> {};

TEST_P(WalkToTheEnd, ReportsThePassesBeforeTheLastOne) {
  const FileCase& c = GetParam();
  FakePlatform fake;
  fake.SetCommandTail(c.tail);
  fake.AddFile(kBatchPath, c.batch);
  fake.stdoutIsConsole = false;

  const RunEnd end = RunThrough(fake);

  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(fake.stdoutBytes, CountReport(c.figure));
  EXPECT_EQ(static_cast<int>(fake.CallsOf("ReadAt").size()), c.passes);
  ASSERT_EQ(fake.nodes.size(), 1u) << "the run creates no file";
  EXPECT_EQ(std::string(fake.nodes[kBatchPath].bytes.begin(), fake.nodes[kBatchPath].bytes.end()), c.batch);
  EXPECT_TRUE(fake.openHandles.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, WalkToTheEnd,
    ::testing::Values(
        FileCase{.name = "LeadingBlanksAndLowerCaseOpenNEWSBAT",
                 .tail = "  news.bat",
                 .batch = TypicalBatch(),
                 .figure = " 3",
                 .passes = 4},
        FileCase{.name = "EmptyFile", .batch = std::string(), .figure = " 0", .passes = 1},
        // The last article runs to the last byte: one more pass, which reads nothing.
        FileCase{.name = "LastArticleEndsOnTheLastByte", .batch = Batch({500, 200}), .figure = " 2", .passes = 3},
        // The last header's read is short already: that pass is the last.
        FileCase{.name = "LastArticleShorterThan80Bytes", .batch = Batch({500, 200, 20}), .figure = " 2", .passes = 3},
        FileCase{.name = "SingleShortArticle", .batch = Batch({30}), .figure = " 0", .passes = 1}),
    CaseName<FileCase>);

// Standard input redirected: one byte per poll.
TEST(RunCounter, RedirectedInputWithABytePollsItAndEndsTheWalk) {
  FakePlatform fake;
  SetUpTypicalWorld(fake, TypicalBatch(), false);
  fake.stdinIsConsole = false;
  fake.stdinBytes = std::string(1, '\0') + "more";

  const RunEnd end = RunThrough(fake);

  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(fake.stdoutBytes, CountReport(" 0"));
  EXPECT_EQ(WalkCalls(fake), (std::vector<std::string>{"ReadAt 0 80", "ReadBytes 0 1"}));
  EXPECT_EQ(fake.stdinPosition, 1u) << "a zero byte is a key like any other";
}

TEST(RunCounter, RedirectedInputRunningDryEndsTheRunWithoutAReport) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "input refused" : "input at its end");
    FakePlatform fake;
    SetUpTypicalWorld(fake, TypicalBatch(), false);
    fake.stdinIsConsole = false;
    if (refused) fake.FailNth(Service::ReadBytes, 1, Failure::Refuse(Refusal::Other));

    const RunEnd end = RunThrough(fake);

    EXPECT_EQ(end.exitCode, 0);
    EXPECT_TRUE(fake.stdoutBytes.empty());
    EXPECT_TRUE(fake.consoleOutBytes.empty());
    EXPECT_TRUE(fake.openHandles.empty());
    EXPECT_EQ(EndCallsFrom(fake, "ReadBytes 0"),
              (std::vector<std::string>{"CloseFile 5", "ReleaseConsole", "SetBreakChecking on",
                                        "RestoreCriticalHandler", "EndProcess 0"}));
  }
}

TEST(RunCounter, CriticalFailureOfRedirectedInputIsARunErrorAtTheKeyPoll) {
  FakePlatform fake;
  SetUpTypicalWorld(fake, TypicalBatch(), false);
  fake.stdinIsConsole = false;
  fake.FailNth(Service::ReadBytes, 1, Failure::Critical(CriticalCode::NotReady, DeviceKind::Character));

  const RunEnd end = RunThrough(fake);

  EXPECT_EQ(end.exitCode, 255);
  EXPECT_TRUE(fake.stdoutBytes.empty());
  EXPECT_EQ(fake.consoleOutBytes, ReportLine("Device timeout", "1000:0072"));
}

TEST(RunCounter, ReportOnTheConsoleGoesToTheScreen) {
  FakePlatform fake;
  SetUpTypicalWorld(fake, TypicalBatch(), /*stdoutIsConsole=*/true);
  const RunEnd end = RunThrough(fake);
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(fake.screen, "\r\nAnzahl News:   3 \r\n");
  EXPECT_TRUE(fake.stdoutBytes.empty());
  EXPECT_TRUE(fake.CallsOf("WriteBytes").empty());
  EXPECT_TRUE(fake.consoleOutBytes.empty());
  EXPECT_TRUE(fake.CallsOf("FlushAndReadKey").empty()) << "no pause at the normal end";
}

// The report's bytes for counts of every shape, on both outputs.
struct ReportCase {
  const char* name;
  std::int32_t count;
  const char* figure; // the sign and the digits
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class Report : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Report, HasTheSignTheDigitsAndOneBlank) {
  for (const bool redirected : {true, false}) {
    FakePlatform fake;
    RunEnvironment env(fake);
    env.stdoutRedirected = redirected;
    PrintReport(env, GetParam().count);
    const std::string expected = "\r\nAnzahl News:  " + std::string(GetParam().figure) + " \r\n";
    EXPECT_EQ(redirected ? fake.stdoutBytes : fake.screen, expected);
    EXPECT_EQ(fake.CallsOf("WriteBytes").size(), redirected ? expected.size() : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, Report,
    ::testing::Values(ReportCase{.name = "Zero", .count = 0, .figure = " 0"},
                      ReportCase{.name = "OneDigit", .count = 5, .figure = " 5"},
                      ReportCase{.name = "TwoDigits", .count = 10, .figure = " 10"},
                      ReportCase{.name = "MinusOne", .count = -1, .figure = "-1"},
                      ReportCase{.name = "LargestLongInteger", .count = 2147483647, .figure = " 2147483647"},
                      ReportCase{.name = "MostNegativeLongInteger",
                                 .count = std::numeric_limits<std::int32_t>::min(),
                                 .figure = "-2147483648"}),
    CaseName<ReportCase>);

TEST(Report, RefusedWritesArePassedOver) {
  FakePlatform fake;
  RunEnvironment env(fake);
  env.stdoutRedirected = true;
  fake.FailNth(Service::WriteBytes, 1, Failure::Refuse(Refusal::Other));
  fake.FailNth(Service::WriteBytes, 5, Failure::Refuse(Refusal::AccessDenied));
  PrintReport(env, 3);
  EXPECT_EQ(fake.CallsOf("WriteBytes").size(), 21u) << "every byte is written in turn";
  EXPECT_EQ(fake.stdoutBytes, "\nAnahl News:   3 \r\n");
}

TEST(Report, CriticalFailureOfRedirectedOutputIsARunErrorAtTheReport) {
  FakePlatform fake;
  SetUpTypicalWorld(fake, TypicalBatch(), false);
  fake.FailNth(Service::WriteBytes, 3, Failure::Critical(CriticalCode::OutOfPaper, DeviceKind::Character));
  const RunEnd end = RunThrough(fake);
  EXPECT_EQ(end.exitCode, 255);
  EXPECT_EQ(fake.stdoutBytes, "\r\n");
  EXPECT_EQ(fake.consoleOutBytes, ReportLine("Out of paper", "1000:0088"));
  EXPECT_EQ(fake.CallsOf("WriteBytes").size(), 3u) << "the report is abandoned";
}

TEST(Count, WrapsFromTheLargestToTheMostNegativeLongInteger) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(CountPass(0), 1);
  EXPECT_EQ(CountPass(kMax), kMin);
  EXPECT_EQ(CountPass(-1), 0);
  EXPECT_EQ(ReportedCount(1), 0);
  EXPECT_EQ(ReportedCount(kMin), kMax);
  EXPECT_EQ(ReportedCount(0), -1);
}

// The command tail as the batch name.
struct TailCase {
  const char* name;
  std::string tail;
  std::string batchName; // what the open is given
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class CommandTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(CommandTail, SkipsBlanksAndUpperCasesAToZOnly) {
  FakePlatform fake;
  fake.SetCommandTail(GetParam().tail);
  EXPECT_EQ(std::string(ReadCommandTail(fake)), GetParam().batchName);
}

INSTANTIATE_TEST_SUITE_P(
    Tails, CommandTail,
    ::testing::Values(
        TailCase{.name = "Empty", .tail = "", .batchName = ""},
        TailCase{.name = "BlanksOnly", .tail = "   ", .batchName = ""},
        TailCase{.name = "LowerCase", .tail = "news.bat", .batchName = "NEWS.BAT"},
        TailCase{.name = "LeadingBlanksSkipped", .tail = "  news.bat", .batchName = "NEWS.BAT"},
        TailCase{.name = "TabStays", .tail = "\tnews.bat", .batchName = "\tNEWS.BAT"},
        TailCase{.name = "InnerAndTrailingBlanksStay", .tail = " two words ", .batchName = "TWO WORDS "},
        TailCase{.name = "OnlyAToZUpperCased", .tail = "@`az{~AZ", .batchName = "@`AZ{~AZ"},
        TailCase{.name = "BytesFrom128Unchanged", .tail = "caf\xe9.bat", .batchName = "CAF\xe9.BAT"},
        TailCase{.name = "EndsAtAZeroByte", .tail = std::string("ab\0cd", 5), .batchName = "AB"},
        TailCase{.name = "EndsAtACarriageReturn", .tail = "ab\rcd", .batchName = "AB"},
        TailCase{.name = "LongTail", .tail = std::string(200, 'x'), .batchName = std::string(200, 'X')}),
    CaseName<TailCase>);

// A keystroke as the key text that the poll gives.
struct KeyTextCase {
  const char* name;
  KeyStroke key;
  std::vector<std::uint8_t> text;
};

void PrintTo(const KeyTextCase& c, std::ostream* os) { *os << c.name; }

class KeyTexts : public ::testing::TestWithParam<KeyTextCase> {};

TEST_P(KeyTexts, GiveOneByteOrZeroAndTheScanCode) {
  const KeyText text = KeyTextOf(GetParam().key);
  EXPECT_EQ(std::vector<std::uint8_t>(text.bytes.begin(), text.bytes.begin() + text.length), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTexts,
    ::testing::Values(KeyTextCase{.name = "Letter", .key = Key('a', 0x1E), .text = {'a'}},
                      KeyTextCase{.name = "Enter", .key = Key(13, 0x1C), .text = {13}},
                      KeyTextCase{.name = "Escape", .key = Key(27, 0x01), .text = {27}},
                      KeyTextCase{.name = "CtrlC", .key = Key(3, 0x2E), .text = {3}},
                      KeyTextCase{.name = "F1", .key = Key(0, 0x3B), .text = {0, 0x3B}},
                      KeyTextCase{.name = "CursorUpOnTheNumericPad", .key = Key(0, 0x48), .text = {0, 0x48}},
                      KeyTextCase{.name = "CursorUpOnTheSeparateKeys", .key = Key(0xE0, 0x48), .text = {0, 0x48}},
                      KeyTextCase{.name = "Character224TypedWhole", .key = Key(0xE0, 0x00), .text = {0xE0}},
                      KeyTextCase{.name = "CtrlBreakEntry", .key = Key(0, 0), .text = {0, 0}}),
    CaseName<KeyTextCase>);

// A failing call of the run sequence raises its run error at its own site.
struct SiteCase {
  const char* name;
  const char* tail;
  std::string batch;
  std::function<void(FakePlatform&)> fault{}; // the failure injected; none for a fault of the batch itself
  const char* message;
  std::uint16_t offset;
  const char* reported = ""; // what reached standard output before the error
};

void PrintTo(const SiteCase& c, std::ostream* os) { *os << c.name; }

class RunErrorSites : public ::testing::TestWithParam<SiteCase> {};

TEST_P(RunErrorSites, ReportTheCallThatFailedAndNoCount) {
  const SiteCase& c = GetParam();
  FakePlatform fake;
  fake.SetCommandTail(c.tail);
  fake.AddFile(kBatchPath, c.batch);
  fake.stdoutIsConsole = false;
  if (c.fault) c.fault(fake);

  const RunEnd end = RunThrough(fake);

  char site[16];
  std::snprintf(site, sizeof site, "1000:%04X", static_cast<unsigned>(c.offset));
  EXPECT_EQ(end.exitCode, 255);
  EXPECT_EQ(fake.consoleOutBytes, ReportLine(c.message, site));
  EXPECT_EQ(fake.stdoutBytes, c.reported) << "no count is reported before the error";
  EXPECT_TRUE(fake.openHandles.empty());
  EXPECT_EQ(fake.nodes.size(), 1u) << "the run creates no file";
}

constexpr std::uint16_t OffsetOf(CallSite site) { return static_cast<std::uint16_t>(site); }

const Failure kWriteFault = Failure::Critical(CriticalCode::WriteFault, DeviceKind::Disk);

INSTANTIATE_TEST_SUITE_P(
    Sites, RunErrorSites,
    ::testing::Values(
        SiteCase{.name = "NoArgument",
                 .tail = "",
                 .batch = TypicalBatch(),
                 .message = "Bad file name or number",
                 .offset = OffsetOf(CallSite::Open)},
        // Upper-cased to NWS.BAT, which is there in no case: 53 at the open,
        // and nothing is created.
        SiteCase{.name = "NameThatMatchesNoFile",
                 .tail = "nws.bat",
                 .batch = TypicalBatch(),
                 .message = "File not found",
                 .offset = OffsetOf(CallSite::Open)},
        SiteCase{.name = "TabAheadOfTheName",
                 .tail = "\tnews.bat",
                 .batch = TypicalBatch(),
                 .message = "Bad file name",
                 .offset = OffsetOf(CallSite::Open)},
        // #! rnews -20 at position 1: next position 13 + 1 - 20 = -6.
        SiteCase{.name = "NextPositionBelow1",
                 .tail = "news.bat",
                 .batch = "#! rnews -20\n" + std::string(100, 'x'),
                 .message = "Bad record number",
                 .offset = OffsetOf(CallSite::Read)},
        // #! rnews -14 at position 1: next position 13 + 1 - 14 = 0.
        SiteCase{.name = "NextPosition0",
                 .tail = "news.bat",
                 .batch = "#! rnews -14\n" + std::string(100, 'x'),
                 .message = "Bad record number",
                 .offset = OffsetOf(CallSite::Read)},
        SiteCase{.name = "ReadFails",
                 .tail = "news.bat",
                 .batch = TypicalBatch(),
                 .fault = [](FakePlatform& f) {
                   f.FailNth(Service::ReadAt, 2, Failure::Critical(CriticalCode::ReadFault, DeviceKind::Disk));
                 },
                 .message = "Device I/O error",
                 .offset = OffsetOf(CallSite::Read)},
        SiteCase{.name = "LengthOverflows",
                 .tail = "news.bat",
                 .batch = "#! rnews 2147483648\n" + std::string(100, 'x'),
                 .message = "Overflow",
                 .offset = OffsetOf(CallSite::NextPosition)},
        SiteCase{.name = "CloseOfTheNormalEndFails",
                 .tail = "news.bat",
                 .batch = TypicalBatch(),
                 .fault = [](FakePlatform& f) { f.FailNth(Service::CloseFile, 1, kWriteFault); },
                 .message = "Device fault",
                 .offset = OffsetOf(CallSite::Close),
                 .reported = "\r\nAnzahl News:   3 \r\n"},
        // Redirected input that runs dry ends the run from inside the key
        // poll: a failure of that end's close is a failure of the poll.
        SiteCase{.name = "CloseOfTheEndInsideTheKeyPollFails",
                 .tail = "news.bat",
                 .batch = TypicalBatch(),
                 .fault = [](FakePlatform& f) {
                   f.stdinIsConsole = false;
                   f.FailNth(Service::CloseFile, 1, kWriteFault);
                 },
                 .message = "Device fault",
                 .offset = OffsetOf(CallSite::KeyPoll)}),
    CaseName<SiteCase>);

TEST(RunErrorSites, EveryCallSiteHasItsOwnOffset) {
  const CallSite sites[] = {CallSite::Open, CallSite::Read, CallSite::NextPosition,
                            CallSite::KeyPoll, CallSite::Report, CallSite::Close};
  std::set<std::uint16_t> offsets;
  for (const CallSite site : sites) offsets.insert(static_cast<std::uint16_t>(site));
  EXPECT_EQ(offsets.size(), std::size(sites));
}

TEST(RunErrorSites, FailedNextPositionPollsNoKey) {
  FakePlatform fake;
  SetUpTypicalWorld(fake, "#! rnews 1e999\n" + std::string(100, 'x'), false);
  fake.keys.push_back({'x', 0x2D});
  RunThrough(fake);
  EXPECT_EQ(WalkCalls(fake), (std::vector<std::string>{"ReadAt 0 80"}))
      << "the next position comes between the read and the poll";
  EXPECT_EQ(fake.keys.size(), 1u);
}

} // namespace
} // namespace korvalt::testing
