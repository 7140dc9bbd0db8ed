// The start-up of a run; see start_up.h.
#include "runtime/start_up.h"

#include "runtime/error_report.h"
#include "runtime/memory_errors.h"
#include "runtime/message_table.h"

namespace korvalt {
namespace {

// Below 2.0 the platform cannot end a process with an exit code; from 2.0 to
// below 2.10 it lacks what the run needs. Neither end touches any setting.
void CheckVersion(Platform& platform) {
  const PlatformVersion version = platform.Version();
  if (version.major < 2) platform.PlainProgramEnd();
  if (version.major == 2 && version.minor < 10) {
    ConsoleLineEnd(platform);
    ConsoleText(platform, MessageText(texts::RunTimeError));
    ConsoleText(platform, MessageText(texts::R6004));
    ConsoleLineEnd(platform);
    ConsoleText(platform, MessageText(errors::DosVersionTooOld));
    platform.EndProcess(255);
  }
}

// The start-up form of a failure: the message alone, then the end steps with
// no current error, which give exit code 0 (no run error can have been raised
// before the run's first step).
[[noreturn]] void StartUpFailure(RunEnvironment& env, MessageKey key) {
  ConsoleText(env.platform, MessageText(key));
  EndRun(env);
}

void TakeOverHandlers(RunEnvironment& env) {
  env.platform.InstallBreakHandler();
  env.platform.InstallCriticalHandler();
  env.criticalHandlerInstalled = true;
}

void ClaimTheConsole(RunEnvironment& env) {
  env.platform.ClaimConsole();
  env.consoleClaimed = true;
}

void SetUpTheMemory(RunEnvironment& env) {
  const StepStatus status = MemoryAnswerStatus(env.platform.SetUpMemory());
  if (!status.ok()) StartUpFailure(env, status.error);
}

// Standard output first, then standard input.
void SetRedirectionFlags(RunEnvironment& env) {
  env.stdoutRedirected = !IsConsole(env.platform.DeviceInfo(kStdoutHandle));
  env.stdinRedirected = !IsConsole(env.platform.DeviceInfo(kStdinHandle));
}

void SwitchOffBreakChecking(RunEnvironment& env) {
  env.savedBreakSetting = env.platform.BreakChecking();
  env.breakSettingSaved = true;
  env.platform.SetBreakChecking(false);
}

void SetUpTheStack(RunEnvironment& env) {
  if (!env.platform.SetUpStack()) StartUpFailure(env, errors::OutOfStackSpace);
}

} // namespace

bool IsConsole(const Result<DeviceInformation>& info) {
  return info.ok() && info.value.isDevice && (info.value.isConsoleIn || info.value.isConsoleOut);
}

void StartUp(RunEnvironment& env) {
  CheckVersion(env.platform);
  TakeOverHandlers(env);
  ClaimTheConsole(env);
  SetUpTheMemory(env);
  SetRedirectionFlags(env);
  SwitchOffBreakChecking(env);
  SetUpTheStack(env);
}

} // namespace korvalt
