// The error report's exact bytes, the message table, the pause and its
// discarding of keys, the end steps in their order with the put-backs, and
// the start-up with its failures, through the fake platform.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "count/console.h"
#include "runtime/error_report.h"
#include "runtime/message_table.h"
#include "tests/core/run_fixture.h"

namespace korvalt::testing {
namespace {

// --- The report ---

struct ReportCase {
  const char* name;
  MessageKey key;
  ErrorSite site;
  std::string bytes;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ErrorReportBytes : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ErrorReportBytes, AreOneLineBetweenTwoLineEnds) {
  FakePlatform fake;
  ErrorReport(fake, GetParam().key, GetParam().site);
  EXPECT_EQ(fake.consoleOutBytes, GetParam().bytes);
  EXPECT_TRUE(fake.stdoutBytes.empty()) << "the report goes through the direct console output only";
  EXPECT_TRUE(fake.screen.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Groups, ErrorReportBytes,
    ::testing::Values(
        ReportCase{"Numbered", errors::BadRecordNumber, {0x1000, 0x005C},
                   "\r\nBad record number in module KORVALT  at address 1000:005C\r\n"},
        ReportCase{"NumberedHexDigitsUpperCase", errors::PathFileAccessError, {0xABCD, 0xEF09},
                   "\r\nPath/File access error in module KORVALT  at address ABCD:EF09\r\n"},
        ReportCase{"SiteOfZeros", errors::Overflow, {0, 0}, "\r\nOverflow in module KORVALT  at address 0000:0000\r\n"},
        ReportCase{"Internal", errors::StringSpaceCorrupt, {0x0001, 0xFFFF},
                   "\r\nString space corrupt in module KORVALT  at address 0001:FFFF\r\n"},
        ReportCase{"MemorySystemArena", errors::MemoryArenaError, {0x1000, 0x0031}, "\r\nDOS memory-arena error\r\n"},
        ReportCase{"MemorySystemFarHeap", errors::FarHeapCorrupt, {0x1000, 0x0031}, "\r\nFar heap corrupt\r\n"},
        ReportCase{"NumberWithoutEntry", Numbered(1), {0x1000, 0x0047},
                   "\r\nUnprintable error in module KORVALT  at address 1000:0047\r\n"},
        ReportCase{"InternalWithoutEntry", {ErrorGroup::Internal, 99}, {0x1000, 0x0047},
                   "\r\nUnprintable error in module KORVALT  at address 1000:0047\r\n"},
        ReportCase{"MemorySystemWithoutEntry", {ErrorGroup::MemorySystem, 99}, {0x1000, 0x0047},
                   "\r\nUnprintable error\r\n"}),
    CaseName<ReportCase>);

TEST(MessageTable, GivesEveryErrorItsOwnText) {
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

TEST(MessageTable, NoEntryIsHiddenBehindAnEarlierOneWithTheSameKey) {
  for (std::uint16_t i = 0; i < MessageCount(); ++i) {
    const MessageEntry& entry = MessageAt(i);
    EXPECT_EQ(MessageText({entry.group, entry.code}), entry.text) << "entry " << i;
  }
}

// --- The pause ---

struct PauseCase {
  const char* name;
  bool stdinRedirected;
  bool stdoutRedirected;
  std::vector<KeyStroke> typedBefore;
  std::deque<std::uint8_t> atThePause;
  bool pauses;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class Pause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(Pause, WaitsForOneFreshKeyAndLeavesNothingBehind) {
  const PauseCase& c = GetParam();
  FakePlatform fake;
  fake.keys.assign(c.typedBefore.begin(), c.typedBefore.end());
  fake.pauseKeys = c.atThePause;

  ExitPause(fake, c.stdinRedirected, c.stdoutRedirected);

  if (c.pauses) {
    EXPECT_EQ(fake.consoleOutBytes, kPauseBytes);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"FlushAndReadKey", "FlushKeyboard"}));
    EXPECT_TRUE(fake.keys.empty()) << "keys typed before the pause are discarded";
    EXPECT_TRUE(fake.pauseKeys.empty()) << "nothing of the key is left for the next program";
  } else {
    EXPECT_TRUE(fake.consoleOutBytes.empty());
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(fake.keys.size(), c.typedBefore.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Pause,
    ::testing::Values(PauseCase{"PlainKey", false, false, {}, {'y'}, true},
                      PauseCase{"KeysTypedBeforeAreDiscarded", false, false, {{'a', 0x1E}, {'b', 0x30}}, {'y'}, true},
                      PauseCase{"FunctionKeyLeavesNoByte", false, false, {}, {0, 0x3B}, true},
                      PauseCase{"CtrlCEndsIt", false, false, {}, {3}, true},
                      PauseCase{"StdinRedirected", true, false, {{'a', 0x1E}}, {'y'}, false},
                      PauseCase{"StdoutRedirected", false, true, {{'a', 0x1E}}, {'y'}, false},
                      PauseCase{"BothRedirected", true, true, {}, {'y'}, false}),
    CaseName<PauseCase>);

// --- The end steps ---

// An environment as the start-up leaves it, with the batch file open.
struct StartedRun {
  FakePlatform fake;
  RunEnvironment env{fake};

  explicit StartedRun(bool breakCheckingAtStart = true) {
    fake.AddFile(kBatchPath, TypicalBatch());
    fake.breakChecking = breakCheckingAtStart;
    fake.pauseKeys = {'y'};
    fake.InstallBreakHandler();
    fake.InstallCriticalHandler();
    env.criticalHandlerInstalled = true;
    fake.ClaimConsole();
    env.consoleClaimed = true;
    env.savedBreakSetting = fake.BreakChecking();
    env.breakSettingSaved = true;
    fake.SetBreakChecking(false);
    EXPECT_TRUE(env.channel.Open(fake, "NEWS.BAT", kBatchFileNumber, kDefaultRecordLength).ok());
    fake.calls.clear();
  }
};

struct EndCase {
  const char* name;
  std::function<void(RunEnvironment&)> end;
  bool stdoutRedirected;
  int exitCode;
  std::string output; // the direct console output
  std::vector<std::string> calls;
  bool putBack;       // the settings of the start-up are put back
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndSteps : public ::testing::TestWithParam<EndCase> {};

const std::vector<std::string> kPutBacks = {"ReleaseConsole", "SetBreakChecking on", "RestoreCriticalHandler"};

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
  EXPECT_EQ(run.fake.consoleOutBytes, c.output);
  EXPECT_EQ(EndCallsFrom(run.fake, ""), c.calls);
  EXPECT_TRUE(run.fake.openHandles.empty()) << "every end closes the file";
  EXPECT_EQ(run.fake.breakChecking, c.putBack);
  EXPECT_EQ(run.fake.criticalHandlerInstalled, !c.putBack);
  EXPECT_EQ(run.fake.consoleClaimed, !c.putBack);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndSteps,
    ::testing::Values(
        EndCase{"NormalEnd", [](RunEnvironment& env) { NormalEnd(env); }, false, 0, "",
                Calls({{"CloseFile 5"}, kPutBacks, {"EndProcess 0"}}), true},
        EndCase{"NumberedErrorOnTheConsole",
                [](RunEnvironment& env) { RaiseRunError(env, errors::BadRecordNumber, CallSite::Read); }, false, 255,
                ReportLine("Bad record number", "1000:0047") + kPauseBytes,
                Calls({{"CloseFile 5", "FlushAndReadKey", "FlushKeyboard"}, kPutBacks, {"EndProcess 255"}}), true},
        EndCase{"NumberedErrorOnRedirectedOutput",
                [](RunEnvironment& env) { RaiseRunError(env, errors::BadRecordNumber, CallSite::Read); }, true, 255,
                ReportLine("Bad record number", "1000:0047"), Calls({{"CloseFile 5"}, kPutBacks, {"EndProcess 255"}}),
                true},
        EndCase{"InternalError",
                [](RunEnvironment& env) { RaiseRunError(env, errors::StringSpaceCorrupt, CallSite::Open); }, false,
                255, ReportLine("String space corrupt", "1000:0031") + kPauseBytes,
                Calls({{"CloseFile 5", "FlushAndReadKey", "FlushKeyboard"}, kPutBacks, {"EndProcess 255"}}), true},
        // A memory-system error closes the file and ends: no pause, no put-backs.
        EndCase{"MemorySystemError",
                [](RunEnvironment& env) { RaiseRunError(env, errors::MemoryArenaError, CallSite::Open); }, false, 255,
                "\r\nDOS memory-arena error\r\n", {"CloseFile 5", "EndProcess 255"}, false}),
    CaseName<EndCase>);

TEST(EndSteps, ReportComesBeforeTheCloseAndARefusedCloseIsPassedOver) {
  StartedRun run;
  run.env.stdoutRedirected = true;
  std::optional<std::string> outputAtClose;
  run.fake.onCall = [&](const std::string& call) {
    if (call.rfind("CloseFile", 0) == 0) outputAtClose = run.fake.consoleOutBytes;
  };
  run.fake.FailNth(Service::CloseFile, 1, Failure::Critical(CriticalCode::WriteFault, DeviceKind::Disk));

  const RunEnd end = EndOf([&] { RaiseRunError(run.env, errors::BadRecordNumber, CallSite::Read); });

  // During the end after a run error a refused close is passed over: one
  // report, exit code 255, the settings put back.
  EXPECT_EQ(end.exitCode, 255);
  EXPECT_EQ(outputAtClose, ReportLine("Bad record number", "1000:0047"));
  EXPECT_EQ(run.fake.consoleOutBytes, ReportLine("Bad record number", "1000:0047"));
  EXPECT_EQ(EndCallsFrom(run.fake, ""), Calls({{"CloseFile 5"}, kPutBacks, {"EndProcess 255"}}));
}

TEST(EndSteps, RefusedCloseAtTheNormalEndIsARunErrorAtTheClose) {
  StartedRun run;
  run.fake.FailNth(Service::CloseFile, 1, Failure::Critical(CriticalCode::NotReady, DeviceKind::Disk));
  const RunEnd end = EndOf([&] { NormalEnd(run.env); });
  EXPECT_EQ(end.exitCode, 255);
  EXPECT_EQ(run.fake.consoleOutBytes, ReportLine("Disk not ready", "1000:009E") + kPauseBytes);
  EXPECT_EQ(EndCallsFrom(run.fake, ""),
            Calls({{"CloseFile 5", "FlushAndReadKey", "FlushKeyboard"}, kPutBacks, {"EndProcess 255"}}));
}

TEST(EndSteps, BreakCheckingIsSetBackToWhatStartUpFound) {
  StartedRun run(/*breakCheckingAtStart=*/false);
  EndOf([&] { NormalEnd(run.env); });
  EXPECT_EQ(run.fake.CallsOf("SetBreakChecking"), std::vector<std::string>{"SetBreakChecking off"});
  EXPECT_FALSE(run.fake.breakChecking);
}

TEST(EndSteps, ReachedTwicePutNothingBackTwice) {
  StartedRun run;
  EndOf([&] { RaiseRunError(run.env, errors::BadRecordNumber, CallSite::Read); });
  const std::size_t callsAfterFirstEnd = run.fake.calls.size();
  const std::string outputAfterFirstEnd = run.fake.consoleOutBytes;
  const RunEnd again = EndOf([&] { EndRun(run.env); });
  const RunEnd raisedAgain = EndOf([&] { RaiseRunError(run.env, errors::DeviceFault, CallSite::Close); });
  EXPECT_EQ(again.exitCode, 255);
  EXPECT_EQ(raisedAgain.exitCode, 255);
  EXPECT_EQ(std::vector<std::string>(run.fake.calls.begin() + static_cast<std::ptrdiff_t>(callsAfterFirstEnd),
                                     run.fake.calls.end()),
            (std::vector<std::string>{"EndProcess 255", "EndProcess 255"}));
  EXPECT_EQ(run.fake.consoleOutBytes, outputAfterFirstEnd) << "no second report, no second pause";
}

// --- The start-up and its failures ---

struct StartUpCase {
  const char* name;
  std::function<void(FakePlatform&)> setUp;
  int exitCode;
  bool plainEnd;
  std::string output;
  std::vector<std::string> calls; // every call the run made
};

void PrintTo(const StartUpCase& c, std::ostream* os) { *os << c.name; }

class StartUp : public ::testing::TestWithParam<StartUpCase> {};

TEST_P(StartUp, FailuresEndTheRunInTheStartUpForm) {
  const StartUpCase& c = GetParam();
  FakePlatform fake;
  SetUpTypicalWorld(fake, TypicalBatch(), true);
  c.setUp(fake);

  const RunEnd end = RunThrough(fake);

  EXPECT_EQ(end.exitCode, c.exitCode);
  EXPECT_EQ(end.plainEnd, c.plainEnd);
  EXPECT_EQ(fake.consoleOutBytes, c.output);
  EXPECT_EQ(fake.calls, c.calls);
  EXPECT_TRUE(fake.screen.empty());
  EXPECT_FALSE(fake.criticalHandlerInstalled);
  EXPECT_FALSE(fake.consoleClaimed);
  EXPECT_TRUE(fake.breakChecking);
}

const std::vector<std::string> kUpToMemory = {"Version", "InstallBreakHandler", "InstallCriticalHandler",
                                               "ClaimConsole", "SetUpMemory"};
const std::vector<std::string> kUpToStack = {"DeviceInfo 1", "DeviceInfo 0", "BreakChecking", "SetBreakChecking off",
                                              "SetUpStack"};

StartUpCase MemoryFailure(const char* name, MemoryAnswer answer, const char* message) {
  return {name, [answer](FakePlatform& f) { f.FailNthMemory(Service::SetUpMemory, 1, answer); }, 0, false, message,
          Calls({kUpToMemory, {"ReleaseConsole", "RestoreCriticalHandler", "EndProcess 0"}})};
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartUp,
    ::testing::Values(
        StartUpCase{"Version1", [](FakePlatform& f) { f.version = {1, 25}; }, 0, true, "",
                    {"Version", "PlainProgramEnd"}},
        StartUpCase{"Version2", [](FakePlatform& f) { f.version = {2, 0}; }, 255, false,
                    "\r\nrun-time error R6004\r\n- DOS 2.10 or later required", {"Version", "EndProcess 255"}},
        StartUpCase{"Version2_01", [](FakePlatform& f) { f.version = {2, 1}; }, 255, false,
                    "\r\nrun-time error R6004\r\n- DOS 2.10 or later required", {"Version", "EndProcess 255"}},
        MemoryFailure("MemoryTooLittle", MemoryAnswer::TooLittle, "Out of memory"),
        MemoryFailure("MemoryChainDestroyed", MemoryAnswer::ChainDestroyed, "DOS memory-arena error"),
        MemoryFailure("MemoryImpossibleGrant", MemoryAnswer::ImpossibleGrant, "DOS memory-arena error"),
        MemoryFailure("MemoryRefused", MemoryAnswer::Refused, "Far heap corrupt"),
        StartUpCase{"StackFails", [](FakePlatform& f) { f.FailNth(Service::SetUpStack, 1, Failure::Refuse(Refusal::Other)); },
                    0, false, "Out of stack space",
                    Calls({kUpToMemory, kUpToStack, {"ReleaseConsole", "SetBreakChecking on", "RestoreCriticalHandler",
                                                     "EndProcess 0"}})}),
    CaseName<StartUpCase>);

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
  Result<DeviceInformation> info;
  bool console;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class RedirectionFlags : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(RedirectionFlags, TheConsoleIsACharacterDeviceThatIsTheConsoleInputOrOutput) {
  EXPECT_EQ(IsConsole(GetParam().info), GetParam().console);
}

INSTANTIATE_TEST_SUITE_P(
    Handles, RedirectionFlags,
    ::testing::Values(DeviceCase{"ConsoleBoth", {{true, true, true}, {}}, true},
                      DeviceCase{"ConsoleInput", {{true, true, false}, {}}, true},
                      DeviceCase{"ConsoleOutput", {{true, false, true}, {}}, true},
                      DeviceCase{"OtherDevice", {{true, false, false}, {}}, false},
                      DeviceCase{"File", {{false, false, false}, {}}, false},
                      DeviceCase{"FileWithConsoleBits", {{false, true, true}, {}}, false},
                      DeviceCase{"Unreadable", {{true, true, true}, Failure::Refuse(Refusal::Other)}, false}),
    CaseName<DeviceCase>);

TEST(StartUp, UnreadableDeviceInformationCountsAsRedirected) {
  for (const int failing : {1, 2}) {
    SCOPED_TRACE(failing == 1 ? "standard output" : "standard input");
    FakePlatform fake;
    SetUpTypicalWorld(fake, TypicalBatch(), true);
    fake.stdinBytes = "k";
    fake.FailNth(Service::DeviceInfo, failing, Failure::Refuse(Refusal::Other));
    RunEnvironment env(fake);
    RunThrough(env);
    EXPECT_EQ(env.stdoutRedirected, failing == 1);
    EXPECT_EQ(env.stdinRedirected, failing == 2);
  }
}

} // namespace
} // namespace korvalt::testing
