// The fault sweep: a typical run repeated with the Nth failable platform call
// failing, for N = 1, 2, 3, ... until a run completes with nothing injected.
// Whatever fails, the run ends with exit code 0 or 255, writes a well-formed
// report or none, closes the batch file, leaves its contents as they were and
// puts back every setting that the start-up changed, save those that a
// memory-system error leaves. A scenario stops at its first failing step: the
// steps after it would mostly repeat the same fault.
#include <gtest/gtest.h>

#include <regex>

#include "tests/core/run_fixture.h"

namespace korvalt::testing {
namespace {

const std::string kCountReport = "\r\nAnzahl News:   3 \r\n";
// With redirected input the first poll takes a byte: one pass, count 0.
const std::string kOnePassReport = "\r\nAnzahl News:   0 \r\n";

// The forms that the direct console output may take.
const std::regex kFullReport(
    "\r\n[A-Za-z/ -]+ in module KORVALT  at address 1000:[0-9A-F]{4}\r\n(\r\nHit any key to return to system\r\n)?");
const std::regex kMemorySystemReport("\r\n(DOS memory-arena error|Far heap corrupt)\r\n");
const std::regex kStartUpForm("Out of memory|DOS memory-arena error|Far heap corrupt|Out of stack space");

struct World {
  const char* name;
  bool stdinIsConsole;
  bool stdoutIsConsole;
  const char* stdinBytes = ""; // what redirected standard input delivers
};

struct Kind {
  const char* name;
  Failure failure;
};

const World kWorlds[] = {
    {.name = "console", .stdinIsConsole = true, .stdoutIsConsole = true},
    {.name = "output redirected", .stdinIsConsole = true, .stdoutIsConsole = false},
    {.name = "both redirected", .stdinIsConsole = false, .stdoutIsConsole = false, .stdinBytes = "k"},
};

const Kind kKinds[] = {
    {.name = "refusal", .failure = Failure::Refuse(Refusal::Other)},
    {.name = "critical on a disk", .failure = Failure::Critical(CriticalCode::ReadFault, DeviceKind::Disk)},
    {.name = "critical on a character device",
     .failure = Failure::Critical(CriticalCode::NotReady, DeviceKind::Character)},
};

// The failures recorded so far in the running test.
int FailuresSoFar() {
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failures = 0;
  for (int i = 0; i < result->total_part_count(); ++i) {
    if (result->GetTestPartResult(i).failed()) ++failures;
  }
  return failures;
}

bool IsFailableCall(const std::string& call) {
  for (int s = 0; s <= static_cast<int>(Service::SetUpStack); ++s) {
    const std::string name = ServiceName(static_cast<Service>(s));
    if (call.rfind(name, 0) == 0 && (call.size() == name.size() || call[name.size()] == ' ')) return true;
  }
  return false;
}

// One run of the sweep, with what it left behind.
struct SweptRun {
  FakePlatform fake;
  RunEnvironment env{fake};
  RunEnd end;
  std::string injectedCall; // the call that failed, empty when none did
  std::size_t writesBeforeInjection = 0;
};

void RunWithFault(SweptRun& run, const World& world, int n, Failure failure) {
  FakePlatform& fake = run.fake;
  SetUpTypicalWorld(fake, TypicalBatch(), world.stdoutIsConsole);
  fake.stdinIsConsole = world.stdinIsConsole;
  fake.stdinBytes = world.stdinBytes;
  fake.pauseKeys = {'y'};
  fake.FailCallNumber(n, failure);
  fake.onCall = [&run, n](const std::string& call) {
    if (IsFailableCall(call) && run.fake.failableCalls == n - 1 && run.injectedCall.empty()) {
      run.injectedCall = call;
      run.writesBeforeInjection = run.fake.CallsOf("WriteBytes").size();
    }
  };
  run.end = RunThrough(run.env);
}

// The count report as it may reach its destination: whole, or, when one of
// its one-byte writes was refused, without that byte.
std::string ExpectedCountReport(const SweptRun& run, const Kind& kind) {
  std::string report = run.env.stdinRedirected ? kOnePassReport : kCountReport;
  if (kind.failure.type == Failure::Type::Refused && run.injectedCall.rfind("WriteBytes", 0) == 0) {
    report.erase(run.writesBeforeInjection, 1);
  }
  return report;
}

void CheckEnd(const SweptRun& run, const Kind& kind) {
  const FakePlatform& fake = run.fake;
  const std::string& out = fake.consoleOutBytes;
  const std::string counted = fake.stdoutBytes + fake.screen;
  ASSERT_TRUE(run.end.exitCode == 0 || run.end.exitCode == 255) << run.end.exitCode;
  EXPECT_FALSE(run.end.plainEnd);

  bool memorySystemError = false;
  if (run.end.exitCode == 255) {
    memorySystemError = std::regex_match(out, kMemorySystemReport);
    EXPECT_TRUE(memorySystemError || std::regex_match(out, kFullReport)) << out;
    const bool paused = out.find("Hit any key") != std::string::npos;
    EXPECT_EQ(paused, !memorySystemError && !run.env.stdinRedirected && !run.env.stdoutRedirected);
    // No count, or the part of it written before its write failed.
    EXPECT_EQ(ExpectedCountReport(run, kind).rfind(counted, 0), 0u) << counted;
  } else if (!out.empty()) {
    EXPECT_TRUE(std::regex_match(out, kStartUpForm)) << out;
    EXPECT_TRUE(counted.empty());
  } else {
    // The normal end, or redirected input that delivered no byte.
    EXPECT_TRUE(counted == ExpectedCountReport(run, kind) || counted.empty()) << counted;
    if (counted.empty()) {
      EXPECT_TRUE(run.env.stdinRedirected);
    }
  }

  if (memorySystemError) {
    EXPECT_FALSE(fake.breakChecking);
    EXPECT_TRUE(fake.criticalHandlerInstalled);
    EXPECT_TRUE(fake.consoleClaimed);
  } else {
    EXPECT_TRUE(fake.breakChecking);
    EXPECT_FALSE(fake.criticalHandlerInstalled);
    EXPECT_FALSE(fake.consoleClaimed);
  }
  EXPECT_TRUE(fake.openHandles.empty());
  const auto& bytes = fake.nodes.at(kBatchPath).bytes;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), TypicalBatch());
}

// One scenario: the world and the kind of failure, with call 1, 2, 3, ...
// failing until a run meets no injected failure.
void SweepScenario(const World& world, const Kind& kind) {
  SCOPED_TRACE(std::string(world.name) + ", " + kind.name);
  const int failuresBefore = FailuresSoFar();
  int injected = 0;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 500) << "the sweep never reached a run without a failure";
    SCOPED_TRACE("call " + std::to_string(n));
    SweptRun run;
    RunWithFault(run, world, n, kind.failure);
    SCOPED_TRACE("failed call: " + run.injectedCall);
    CheckEnd(run, kind);
    if (FailuresSoFar() > failuresBefore) return;
    if (run.fake.failableCalls < n) {
      // Nothing was injected: the plain typical run.
      EXPECT_EQ(run.end.exitCode, 0);
      EXPECT_EQ(run.fake.stdoutBytes + run.fake.screen, world.stdinIsConsole ? kCountReport : kOnePassReport);
      break;
    }
    ++injected;
  }
  EXPECT_GT(injected, 5) << "the sweep reached too few calls";
}

TEST(FaultSweep, EveryFailingCallEndsTheRunCleanly) {
  for (const World& world : kWorlds) {
    for (const Kind& kind : kKinds) SweepScenario(world, kind);
  }
}

// The memory services answering that their chain of blocks is destroyed, or
// refusing outright: a memory-system error, which leaves the break checking
// off and the critical-error handler in place. Each service and answer is a
// scenario of its own, stopped at its first failing step.
TEST(FaultSweep, MemorySystemErrorsLeaveWhatTheyLeave) {
  const Kind none{.name = "memory", .failure = Failure::None()};
  for (const Service service : {Service::SetUpMemory, Service::TakeMemory, Service::GiveBackMemory}) {
    for (const MemoryAnswer answer : {MemoryAnswer::ChainDestroyed, MemoryAnswer::Refused}) {
      const int failuresBefore = FailuresSoFar();
      for (int n = 1;; ++n) {
        ASSERT_LT(n, 50);
        SCOPED_TRACE(std::string(ServiceName(service)) + " call " + std::to_string(n));
        SweptRun run;
        run.fake.FailNthMemory(service, n, answer);
        RunWithFault(run, kWorlds[0], 0, Failure::None());
        CheckEnd(run, none);
        if (static_cast<int>(run.fake.CallsOf(ServiceName(service)).size()) < n) break;
        EXPECT_FALSE(run.fake.consoleOutBytes.empty()) << "the failure is reported";
        if (FailuresSoFar() > failuresBefore) break;
      }
    }
  }
}

} // namespace
} // namespace korvalt::testing
