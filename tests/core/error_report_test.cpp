// The error report's exact bytes, the message table, the pause and its
// discarding of keys, the end steps in their order with the put-backs, and
// the start-up with its failures, through the fake platform.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "count/call_site.h"
#include "count/console.h"
#include "runtime/error_report.h"
#include "runtime/message_table.h"
#include "tests/core/run_fixture.h"

namespace korvalt::testing {
namespace {

// --- The report ---

struct ReportCase {
  // Shown in the test's name through CaseName, and googletest accepts only letters, digits and
  // underscores there and refuses duplicates; hence Version2_01 rather than a dot in the start-up
  // rows further down.
  const char* name;
  MessageKey key;
  // Memory-system rows carry a site as well, although their expected bytes show none: the address
  // must be left out because of the key's group, not because the site is missing.
  ErrorSite site;
  // The whole output, with the line ends before and after it, so a lost or doubled CR LF fails as
  // surely as a wrong word.
  std::string bytes;
};

// googletest finds this by argument-dependent lookup when it prints the parameter of a failed
// case; without it the struct would appear as a dump of its raw bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ErrorReportBytes : public ::testing::TestWithParam<ReportCase> {};

// ErrorReport is called directly, with no RunEnvironment, so closing, pausing and ending stay out
// of the picture and the fake holds nothing but the report.
TEST_P(ErrorReportBytes, AreOneLineBetweenTwoLineEnds) {
  FakePlatform fake;
  ErrorReport(fake, GetParam().key, GetParam().site);
  EXPECT_EQ(fake.consoleOutBytes, GetParam().bytes);
  EXPECT_TRUE(fake.stdoutBytes.empty()) << "the report goes through the direct console output only";
  // Together with the check above this rules out every other way to the user: the bytes must
  // appear in consoleOutBytes and nowhere else.
  EXPECT_TRUE(fake.screen.empty());
}

// Text and form are chosen separately. A key without an entry falls back to "Unprintable error",
// but its group still decides the form: {Internal, 99} keeps module and address, {MemorySystem,
// 99} gives the bare text between line ends. Both halves of the address are padded to four
// upper-case hex digits, so offset 0x005C prints as 005C and a site of zeros as 0000:0000.
INSTANTIATE_TEST_SUITE_P(
    Groups, ErrorReportBytes,
    ::testing::Values(
        ReportCase{.name = "Numbered",
                   .key = errors::BadRecordNumber,
                   .site = {.segment = 0x1000, .offset = 0x005C},
                   .bytes = "\r\nBad record number in module KORVALT  at address 1000:005C\r\n"},
        ReportCase{.name = "NumberedHexDigitsUpperCase",
                   .key = errors::PathFileAccessError,
                   .site = {.segment = 0xABCD, .offset = 0xEF09},
                   .bytes = "\r\nPath/File access error in module KORVALT  at address ABCD:EF09\r\n"},
        ReportCase{.name = "SiteOfZeros",
                   .key = errors::Overflow,
                   .site = {.segment = 0, .offset = 0},
                   .bytes = "\r\nOverflow in module KORVALT  at address 0000:0000\r\n"},
        ReportCase{.name = "Internal",
                   .key = errors::StringSpaceCorrupt,
                   .site = {.segment = 0x0001, .offset = 0xFFFF},
                   .bytes = "\r\nString space corrupt in module KORVALT  at address 0001:FFFF\r\n"},
        ReportCase{.name = "MemorySystemArena",
                   .key = errors::MemoryArenaError,
                   .site = {.segment = 0x1000, .offset = 0x0031},
                   .bytes = "\r\nDOS memory-arena error\r\n"},
        ReportCase{.name = "MemorySystemFarHeap",
                   .key = errors::FarHeapCorrupt,
                   .site = {.segment = 0x1000, .offset = 0x0031},
                   .bytes = "\r\nFar heap corrupt\r\n"},
        ReportCase{.name = "NumberWithoutEntry",
                   .key = Numbered(1),
                   .site = {.segment = 0x1000, .offset = 0x0047},
                   .bytes = "\r\nUnprintable error in module KORVALT  at address 1000:0047\r\n"},
        ReportCase{.name = "InternalWithoutEntry",
                   .key = {ErrorGroup::Internal, 99},
                   .site = {.segment = 0x1000, .offset = 0x0047},
                   .bytes = "\r\nUnprintable error in module KORVALT  at address 1000:0047\r\n"},
        ReportCase{.name = "MemorySystemWithoutEntry",
                   .key = {ErrorGroup::MemorySystem, 99},
                   .site = {.segment = 0x1000, .offset = 0x0047},
                   .bytes = "\r\nUnprintable error\r\n"}),
    CaseName<ReportCase>);

TEST(MessageTable, GivesEveryErrorItsOwnText) {
  // Written out by hand rather than taken from the table, so that a changed text fails here. The
  // loop below walks this list, not the table: a new message needs its own row, and nothing in
  // this test notices if it is missing. Blanks at the ends count, since " in " followed by "module
  // " must join to the " in module " of the report.
  const std::pair<MessageKey, const char*> expected[] = {
      {errors::IllegalFunctionCall, "Illegal function call"}, {errors::Overflow, "Overflow"},
      {errors::OutOfMemory, "Out of memory"}, {errors::TypeMismatch, "Type mismatch"},
      {errors::DeviceTimeout, "Device timeout"}, {errors::DeviceFault, "Device fault"},
      {errors::OutOfPaper, "Out of paper"}, {errors::BadFileNameOrNumber, "Bad file name or number"},
      {errors::FileNotFound, "File not found"}, {errors::BadFileMode, "Bad file mode"},
      {errors::FileAlreadyOpen, "File already open"}, {errors::DeviceIoError, "Device I/O error"},
      {errors::BadRecordNumber, "Bad record number"}, {errors::BadFileName, "Bad file name"},
      {errors::TooManyFiles, "Too many files"}, {errors::DeviceUnavailable, "Device unavailable"},
      {errors::PermissionDenied, "Permission denied"}, {errors::DiskNotReady, "Disk not ready"},
      {errors::DiskMediaError, "Disk-media error"}, {errors::PathFileAccessError, "Path/File access error"},
      {errors::PathNotFound, "Path not found"}, {errors::FeatureRemoved, "Feature removed"},
      {errors::UnprintableError, "Unprintable error"}, {errors::StringSpaceCorrupt, "String space corrupt"},
      {errors::OutOfStackSpace, "Out of stack space"}, {errors::MemoryArenaError, "DOS memory-arena error"},
      {errors::FarHeapCorrupt, "Far heap corrupt"}, {errors::DosVersionTooOld, "- DOS 2.10 or later required"},
      {texts::In, " in "}, {texts::Module, "module "}, {texts::AtAddress, " at address "},
      {texts::HitAnyKey, "Hit any key to return to system"}, {texts::RunTimeError, "run-time error "},
      {texts::R6004, "R6004"}};
  for (const auto& [key, text] : expected) EXPECT_EQ(MessageText(key), text);
}

// Looks up every entry by its own group and code. If two entries shared a key, a search that stops
// at the first match would return the earlier text for the later entry, and the comparison would
// fail at the later index.
TEST(MessageTable, NoEntryIsHiddenBehindAnEarlierOneWithTheSameKey) {
  for (std::uint16_t i = 0; i < MessageCount(); ++i) {
    const MessageEntry& entry = MessageAt(i);
    EXPECT_EQ(MessageText({entry.group, entry.code}), entry.text) << "entry " << i;
  }
}

// --- The pause ---

// The direct console output of one run of bytes, as the fake's timeline shows it.
std::string Console(const std::string& bytes) { return "ConsoleOut " + bytes; }

// The pause as the fake's timeline shows it: the text, the wait for one key
// after everything typed so far is discarded, the discarding of what that key
// left, and the line end.
const std::vector<std::string> kPauseSteps = {Console("\r\nHit any key to return to system"), "FlushAndReadKey",
                                              "FlushKeyboard", Console("\r\n")};

// Two separate supplies of keys: typedBefore is already waiting when the pause begins, atThePause
// arrives once it waits. Keeping them apart lets a row tell a key that was discarded from the key
// that ended the pause.
struct PauseCase {
  const char* name;
  bool stdinRedirected = false;
  bool stdoutRedirected = false;
  std::vector<KeyStroke> typedBefore{};
  // Raw bytes rather than strokes, because a function key comes as two, a 0 and then its scan
  // code. With {0, 0x3B} one read takes the 0 and leaves 0x3B behind, which the flush after the
  // read must remove.
  std::deque<std::uint8_t> atThePause;
  // Has no default of its own, but a row that leaves it out gets false, so a pausing row must say
  // so.
  bool pauses;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class Pause : public ::testing::TestWithParam<PauseCase> {};

// ExitPause gets the two redirection flags as arguments, so each combination is tried without a
// start-up run to derive them.
TEST_P(Pause, WaitsForOneFreshKeyAndLeavesNothingBehind) {
  const PauseCase& c = GetParam();
  FakePlatform fake;
  fake.keys.assign(c.typedBefore.begin(), c.typedBefore.end());
  fake.pauseKeys = c.atThePause;

  ExitPause(fake, c.stdinRedirected, c.stdoutRedirected);

  if (c.pauses) {
    EXPECT_EQ(fake.consoleOutBytes, kPauseBytes);
    // The bytes alone would be the same if the wait came before the text or after the line end;
    // the timeline fixes the order in which output and keyboard calls alternate.
    EXPECT_EQ(fake.Timeline(), kPauseSteps);
    EXPECT_TRUE(fake.keys.empty()) << "keys typed before the pause are discarded";
    EXPECT_TRUE(fake.pauseKeys.empty()) << "nothing of the key is left for the next program";
  } else {
    EXPECT_TRUE(fake.consoleOutBytes.empty());
    // Without a pause not even a keyboard flush may happen, otherwise keys typed ahead for the
    // next program would be lost. The size check below confirms that they are still waiting.
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(fake.keys.size(), c.typedBefore.size());
  }
}

const KeyStroke kKeyA{.character = 'a', .scan = 0x1E};
const KeyStroke kKeyB{.character = 'b', .scan = 0x30};

// One redirected handle is enough to suppress the pause, whichever it is, so each is tried alone
// and then both together. Ctrl-C arrives as the byte 3 and must end the wait with the same
// timeline as a plain key, not break off the run.
INSTANTIATE_TEST_SUITE_P(
    Keys, Pause,
    ::testing::Values(
        PauseCase{.name = "PlainKey", .atThePause = {'y'}, .pauses = true},
        PauseCase{.name = "KeysTypedBeforeAreDiscarded", .typedBefore = {kKeyA, kKeyB}, .atThePause = {'y'},
                  .pauses = true},
        PauseCase{.name = "FunctionKeyLeavesNoByte", .atThePause = {0, 0x3B}, .pauses = true},
        PauseCase{.name = "CtrlCEndsIt", .atThePause = {3}, .pauses = true},
        PauseCase{.name = "StdinRedirected", .stdinRedirected = true, .typedBefore = {kKeyA}, .atThePause = {'y'},
                  .pauses = false},
        PauseCase{.name = "StdoutRedirected", .stdoutRedirected = true, .typedBefore = {kKeyA}, .atThePause = {'y'},
                  .pauses = false},
        PauseCase{.name = "BothRedirected", .stdinRedirected = true, .stdoutRedirected = true, .atThePause = {'y'},
                  .pauses = false}),
    CaseName<PauseCase>);

// --- The end steps ---

// An environment as the start-up leaves it, with the batch file open.
struct StartedRun {
  // Must stay declared before env: members are initialised in the order of declaration, and env is
  // built from fake. Destruction runs the other way, so env also goes first.
  FakePlatform fake;
  RunEnvironment env{fake};

  explicit StartedRun(bool breakCheckingAtStart = true) {
    fake.AddFile(kBatchPath, TypicalBatch());
    // Set before the setting is read into env below, so the saved value is the constructor's
    // argument.
    fake.breakChecking = breakCheckingAtStart;
    fake.pauseKeys = {'y'};
    fake.InstallBreakHandler();
    fake.InstallCriticalHandler();
    // The handler, the console claim and the saved break setting each have a flag in env, set by
    // hand right beside the call on the fake. The two must agree, or the end steps would start
    // from a state that no start-up leaves.
    env.criticalHandlerInstalled = true;
    fake.ClaimConsole();
    env.consoleClaimed = true;
    // Has to be read before checking is switched off two lines down. Read afterwards, it would
    // save "off" for every run, and the expected "SetBreakChecking on" could not come about.
    env.savedBreakSetting = fake.BreakChecking();
    env.breakSettingSaved = true;
    fake.SetBreakChecking(false);
    // A googletest ASSERT returns from the function it stands in and cannot be used in a
    // constructor, so a failed open is only recorded here and the test goes on.
    EXPECT_TRUE(env.channel.Open(fake, "NEWS.BAT", kBatchFileNumber, kDefaultRecordLength).ok());
    // Drops the calls made by this setup, so the timelines compared later begin with the first end
    // step.
    fake.calls.clear();
  }
};

struct EndCase {
  const char* name;
  // Each row brings its own way into the end, NormalEnd or RaiseRunError with a key and a call
  // site; the test body treats them alike.
  std::function<void(RunEnvironment&)> end;
  bool stdoutRedirected = false;
  int exitCode;
  std::vector<std::string> steps; // the end steps with the output among them, in order
  bool putBack = true;            // the settings of the start-up are put back
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndSteps : public ::testing::TestWithParam<EndCase> {};

// "on" is what StartedRun finds by default. A run started with break checking off expects
// "SetBreakChecking off" in that place and cannot use this list.
const std::vector<std::string> kPutBacks = {"ReleaseConsole", "SetBreakChecking on", "RestoreCriticalHandler"};

// Joins the parts in the order given, so that rows can mix the shared lists with their own steps:
// {"CloseFile 5"}, kPutBacks and {"EndProcess 0"} become five entries.
std::vector<std::string> Calls(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST_P(EndSteps, RunInTheirOneOrder) {
  const EndCase& c = GetParam();
  StartedRun run;
  run.env.stdoutRedirected = c.stdoutRedirected;

  const RunEnd end = EndOf([&] { c.end(run.env); });

  EXPECT_EQ(end.exitCode, c.exitCode);
  EXPECT_EQ(EndCallsFrom(run.fake, ""), c.steps);
  // Checked for every row, including the memory-system error that skips the put-backs: leaving
  // settings alone does not excuse leaving the file open.
  EXPECT_TRUE(run.fake.openHandles.empty()) << "every end closes the file";
  // StartedRun begins with break checking on and then turns it off, so on again means put back.
  // The handler and the console claim read the other way round: still in place means not put back,
  // hence the negation.
  EXPECT_EQ(run.fake.breakChecking, c.putBack);
  EXPECT_EQ(run.fake.criticalHandlerInstalled, !c.putBack);
  EXPECT_EQ(run.fake.consoleClaimed, !c.putBack);
}

// The report comes before the close, the pause after it; its text comes
// before the wait for the key and its line end after it.
INSTANTIATE_TEST_SUITE_P(
    Ends, EndSteps,
    ::testing::Values(
        EndCase{.name = "NormalEnd",
                .end = [](RunEnvironment& env) { NormalEnd(env); },
                .exitCode = 0,
                .steps = Calls({{"CloseFile 5"}, kPutBacks, {"EndProcess 0"}})},
        EndCase{.name = "NumberedErrorOnTheConsole",
                .end = [](RunEnvironment& env) { RaiseRunError(env, errors::BadRecordNumber, CallSite::Read); },
                .exitCode = 255,
                .steps = Calls({{Console(ReportLine("Bad record number", "1000:0047")), "CloseFile 5"}, kPauseSteps,
                                kPutBacks, {"EndProcess 255"}})},
        EndCase{.name = "NumberedErrorOnRedirectedOutput",
                .end = [](RunEnvironment& env) { RaiseRunError(env, errors::BadRecordNumber, CallSite::Read); },
                .stdoutRedirected = true,
                .exitCode = 255,
                .steps = Calls({{Console(ReportLine("Bad record number", "1000:0047")), "CloseFile 5"}, kPutBacks,
                                {"EndProcess 255"}})},
        EndCase{.name = "InternalError",
                .end = [](RunEnvironment& env) { RaiseRunError(env, errors::StringSpaceCorrupt, CallSite::Open); },
                .exitCode = 255,
                .steps = Calls({{Console(ReportLine("String space corrupt", "1000:0031")), "CloseFile 5"},
                                kPauseSteps, kPutBacks, {"EndProcess 255"}})},
        // A memory-system error closes the file and ends: no pause, no put-backs.
        EndCase{.name = "MemorySystemError",
                .end = [](RunEnvironment& env) { RaiseRunError(env, errors::MemoryArenaError, CallSite::Open); },
                .exitCode = 255,
                .steps = {Console("\r\nDOS memory-arena error\r\n"), "CloseFile 5", "EndProcess 255"},
                .putBack = false}),
    CaseName<EndCase>);

TEST(EndSteps, ReportComesBeforeTheCloseAndARefusedCloseIsPassedOver) {
  StartedRun run;
  // Takes the pause out of the sequence, so the report, the refused close and the put-backs follow
  // one another directly.
  run.env.stdoutRedirected = true;
  run.fake.FailNth(Service::CloseFile, 1, Failure::Critical(CriticalCode::WriteFault, DeviceKind::Disk));

  const RunEnd end = EndOf([&] { RaiseRunError(run.env, errors::BadRecordNumber, CallSite::Read); });

  // During the end after a run error a refused close is passed over: one
  // report, exit code 255, the settings put back.
  EXPECT_EQ(end.exitCode, 255);
  EXPECT_EQ(run.fake.consoleOutBytes, ReportLine("Bad record number", "1000:0047"));
  // The fake records a call even when it is made to fail, so "CloseFile 5" still appears. That it
  // appears once shows that the refused close is not tried again.
  EXPECT_EQ(EndCallsFrom(run.fake, ""),
            Calls({{Console(ReportLine("Bad record number", "1000:0047")), "CloseFile 5"}, kPutBacks,
                   {"EndProcess 255"}}));
}

// The counterpart of the test above: here no error is under way yet, so the refusal becomes the
// run's error. The exit code turns from 0 to 255, and the address 1000:009E belongs to the close,
// not to a read or an open.
TEST(EndSteps, RefusedCloseAtTheNormalEndIsARunErrorAtTheClose) {
  StartedRun run;
  run.fake.FailNth(Service::CloseFile, 1, Failure::Critical(CriticalCode::NotReady, DeviceKind::Disk));
  const RunEnd end = EndOf([&] { NormalEnd(run.env); });
  EXPECT_EQ(end.exitCode, 255);
  // Standard output is not redirected in this run, so the pause follows the report as it does
  // after any other run error on the console.
  EXPECT_EQ(run.fake.consoleOutBytes, ReportLine("Disk not ready", "1000:009E") + kPauseBytes);
  // The close fails first; its report follows, and with nothing left to
  // close the pause's text follows the report directly.
  EXPECT_EQ(EndCallsFrom(run.fake, ""),
            Calls({{"CloseFile 5",
                    Console(ReportLine("Disk not ready", "1000:009E") + "\r\nHit any key to return to system"),
                    "FlushAndReadKey", "FlushKeyboard", Console("\r\n")},
                   kPutBacks,
                   {"EndProcess 255"}}));
}

TEST(EndSteps, BreakCheckingIsSetBackToWhatStartUpFound) {
  StartedRun run(/*breakCheckingAtStart=*/false);
  EndOf([&] { NormalEnd(run.env); });
  // The call list is the real evidence. StartedRun has already switched checking off, so the final
  // state checked below would be the same if nothing had been put back. The setup's own call was
  // cleared, which leaves exactly the one made by the end.
  EXPECT_EQ(run.fake.CallsOf("SetBreakChecking"), std::vector<std::string>{"SetBreakChecking off"});
  EXPECT_FALSE(run.fake.breakChecking);
}

// The first end closes the file, pauses and puts the settings back. The second, on the same env,
// must find all of that recorded as done and go straight to ending the process.
TEST(EndSteps, ReachedTwicePutNothingBackTwice) {
  StartedRun run;
  EndOf([&] { RaiseRunError(run.env, errors::BadRecordNumber, CallSite::Read); });
  // Marks where the second end begins in the call list, so that only the calls added after it are
  // compared.
  const std::size_t callsAfterFirstEnd = run.fake.calls.size();
  const std::string outputAfterFirstEnd = run.fake.consoleOutBytes;
  const RunEnd again = EndOf([&] { EndRun(run.env); });
  // EndRun is given no exit code, so the 255 has to come from what the first end left in env.
  EXPECT_EQ(again.exitCode, 255);
  EXPECT_EQ(std::vector<std::string>(run.fake.calls.begin() + static_cast<std::ptrdiff_t>(callsAfterFirstEnd),
                                     run.fake.calls.end()),
            (std::vector<std::string>{"EndProcess 255"}));
  EXPECT_EQ(run.fake.consoleOutBytes, outputAfterFirstEnd) << "no second report, no second pause";
}

// --- The start-up and its failures ---

struct StartUpCase {
  const char* name;
  // Changes the typical world just before the run, either by another version or by making one
  // service fail.
  std::function<void(FakePlatform&)> setUp;
  int exitCode;
  bool plainEnd = false;             // ended through the plain program end, with no exit code
  std::vector<std::string> timeline; // every call the run made, with its output among them
};

void PrintTo(const StartUpCase& c, std::ostream* os) { *os << c.name; }

class StartUp : public ::testing::TestWithParam<StartUpCase> {};

TEST_P(StartUp, FailuresEndTheRunInTheStartUpForm) {
  const StartUpCase& c = GetParam();
  FakePlatform fake;
  SetUpTypicalWorld(fake, TypicalBatch(), true);
  // Runs after the typical world is set up, so that the row's change is what the run meets.
  c.setUp(fake);

  const RunEnd end = RunThrough(fake);

  EXPECT_EQ(end.exitCode, c.exitCode);
  EXPECT_EQ(end.plainEnd, c.plainEnd);
  // Compares the whole run from its first call, not just its end, so a start-up step taken too
  // early or after the failure shows up as well.
  EXPECT_EQ(fake.Timeline(), c.timeline);
  EXPECT_TRUE(fake.screen.empty());
  // These three hold for every row, by two routes: the version rows end before anything is
  // installed, while the memory and stack rows must undo what they had taken.
  EXPECT_FALSE(fake.criticalHandlerInstalled);
  EXPECT_FALSE(fake.consoleClaimed);
  EXPECT_TRUE(fake.breakChecking);
}

// Ends with the call that fails in the memory rows. Break checking has not been read or changed at
// this point, which is why their end steps have no SetBreakChecking, while the stack failure,
// coming after kUpToStack, has one.
const std::vector<std::string> kUpToMemory = {"Version", "InstallBreakHandler", "InstallCriticalHandler",
                                               "ClaimConsole", "SetUpMemory"};
// Standard output, handle 1, is asked about before standard input, handle 0. The test of
// unreadable device information at the end counts on this order when it fails the first or the
// second query.
const std::vector<std::string> kUpToStack = {"DeviceInfo 1", "DeviceInfo 0", "BreakChecking", "SetBreakChecking off",
                                              "SetUpStack"};
// The message of a version from 2.0 to below 2.10, with no line end after it.
const std::string kVersionMessage = "\r\nrun-time error R6004\r\n- DOS 2.10 or later required";

// The message alone, with no line end, before the end steps.
StartUpCase MemoryFailure(const char* name, MemoryAnswer answer, const char* message) {
  // The answer is captured by value because the returned case keeps the lambda after this function
  // has ended; a reference would dangle. The expected steps hold no CloseFile, as no file is open
  // yet, and the exit code stays 0 in spite of the failure.
  return {.name = name,
          .setUp = [answer](FakePlatform& f) { f.FailNthMemory(Service::SetUpMemory, 1, answer); },
          .exitCode = 0,
          .timeline = Calls({kUpToMemory, {Console(message), "ReleaseConsole", "RestoreCriticalHandler", "EndProcess 0"}})};
}

// The version is judged before any handler is installed, so those rows have no put-backs. The
// minor number counts in hundredths: 2.01 is minor 1, and minor 9 is the last one refused before
// 2.10. The four memory answers share three messages, since a destroyed chain and an impossible
// grant read the same.
INSTANTIATE_TEST_SUITE_P(
    Failures, StartUp,
    ::testing::Values(
        StartUpCase{.name = "Version1",
                    .setUp = [](FakePlatform& f) { f.version = {.major = 1, .minor = 25}; },
                    .exitCode = 0,
                    .plainEnd = true,
                    .timeline = {"Version", "PlainProgramEnd"}},
        StartUpCase{.name = "Version2",
                    .setUp = [](FakePlatform& f) { f.version = {.major = 2, .minor = 0}; },
                    .exitCode = 255,
                    .timeline = {"Version", Console(kVersionMessage), "EndProcess 255"}},
        StartUpCase{.name = "Version2_01",
                    .setUp = [](FakePlatform& f) { f.version = {.major = 2, .minor = 1}; },
                    .exitCode = 255,
                    .timeline = {"Version", Console(kVersionMessage), "EndProcess 255"}},
        StartUpCase{.name = "Version2_09",
                    .setUp = [](FakePlatform& f) { f.version = {.major = 2, .minor = 9}; },
                    .exitCode = 255,
                    .timeline = {"Version", Console(kVersionMessage), "EndProcess 255"}},
        MemoryFailure("MemoryTooLittle", MemoryAnswer::TooLittle, "Out of memory"),
        MemoryFailure("MemoryChainDestroyed", MemoryAnswer::ChainDestroyed, "DOS memory-arena error"),
        MemoryFailure("MemoryImpossibleGrant", MemoryAnswer::ImpossibleGrant, "DOS memory-arena error"),
        MemoryFailure("MemoryRefused", MemoryAnswer::Refused, "Far heap corrupt"),
        StartUpCase{.name = "StackFails",
                    .setUp = [](FakePlatform& f) { f.FailNth(Service::SetUpStack, 1, Failure::Refuse(Refusal::Other)); },
                    .exitCode = 0,
                    .timeline = Calls({kUpToMemory, kUpToStack,
                                       {Console("Out of stack space"), "ReleaseConsole", "SetBreakChecking on",
                                        "RestoreCriticalHandler", "EndProcess 0"}})}),
    CaseName<StartUpCase>);

// 2.10 is the exact lower limit. 3.0 shows that the minor number must not be judged alone: its 0
// is below 10, yet the higher major version is enough. The output is compared too, so the run must
// have counted and not merely ended with 0.
TEST(StartUp, Version2_10AndAboveRunTheTool) {
  for (const PlatformVersion version : {PlatformVersion{2, 10}, PlatformVersion{3, 0}, PlatformVersion{6, 22}}) {
    FakePlatform fake;
    SetUpTypicalWorld(fake, TypicalBatch(), false);
    fake.version = version;
    EXPECT_EQ(RunThrough(fake).exitCode, 0);
    EXPECT_EQ(fake.stdoutBytes, "\r\nAnzahl News:   3 \r\n");
  }
}

// The redirection flags from the device information of the standard handles.
struct DeviceCase {
  const char* name;
  // Carries a value and a failure side by side, so a row can pair a failed query with bits that
  // look like a console.
  Result<DeviceInformation> info;
  bool console;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class RedirectionFlags : public ::testing::TestWithParam<DeviceCase> {};

// Three conditions have to meet: the query succeeded, isDevice is set, and at least one of the two
// console bits is set. FileWithConsoleBits has both bits but no isDevice and gives false;
// Unreadable has all three bits, but its failure outweighs them.
TEST_P(RedirectionFlags, TheConsoleIsACharacterDeviceThatIsTheConsoleInputOrOutput) {
  EXPECT_EQ(IsConsole(GetParam().info), GetParam().console);
}

// A device, a console device, or a file, as the device information tells it.
Result<DeviceInformation> Information(DeviceInformation info) { return {.value = info}; }

INSTANTIATE_TEST_SUITE_P(
    Handles, RedirectionFlags,
    ::testing::Values(
        DeviceCase{.name = "ConsoleBoth",
                   .info = Information({.isDevice = true, .isConsoleIn = true, .isConsoleOut = true}),
                   .console = true},
        DeviceCase{.name = "ConsoleInput",
                   .info = Information({.isDevice = true, .isConsoleIn = true, .isConsoleOut = false}),
                   .console = true},
        DeviceCase{.name = "ConsoleOutput",
                   .info = Information({.isDevice = true, .isConsoleIn = false, .isConsoleOut = true}),
                   .console = true},
        DeviceCase{.name = "OtherDevice",
                   .info = Information({.isDevice = true, .isConsoleIn = false, .isConsoleOut = false}),
                   .console = false},
        DeviceCase{.name = "File",
                   .info = Information({.isDevice = false, .isConsoleIn = false, .isConsoleOut = false}),
                   .console = false},
        DeviceCase{.name = "FileWithConsoleBits",
                   .info = Information({.isDevice = false, .isConsoleIn = true, .isConsoleOut = true}),
                   .console = false},
        DeviceCase{.name = "Unreadable",
                   .info = {.value = {.isDevice = true, .isConsoleIn = true, .isConsoleOut = true},
                            .failure = Failure::Refuse(Refusal::Other)},
                   .console = false}),
    CaseName<DeviceCase>);

TEST(StartUp, UnreadableDeviceInformationCountsAsRedirected) {
  // The numbers count DeviceInfo calls, not handles: the first call asks about handle 1, the
  // second about handle 0.
  for (const int failing : {1, 2}) {
    SCOPED_TRACE(failing == 1 ? "standard output" : "standard input");
    FakePlatform fake;
    SetUpTypicalWorld(fake, TypicalBatch(), true);
    fake.stdinBytes = "k";
    fake.FailNth(Service::DeviceInfo, failing, Failure::Refuse(Refusal::Other));
    // Built here instead of being left to RunThrough, because the flags are read from it after the
    // run.
    RunEnvironment env(fake);
    RunThrough(env);
    // Both flags are checked in each round, so a failed query for one handle must not mark the
    // other as redirected: with failing at 1, only stdoutRedirected may be true.
    EXPECT_EQ(env.stdoutRedirected, failing == 1);
    EXPECT_EQ(env.stdinRedirected, failing == 2);
  }
}

} // namespace
} // namespace korvalt::testing
