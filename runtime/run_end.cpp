// Raising a run error and the end steps; see run_end.h.
#include "runtime/run_end.h"

#include "runtime/error_report.h"

namespace korvalt {
namespace {

bool IsMemorySystemError(const std::optional<MessageKey>& error) {
  return error.has_value() && error->group == ErrorGroup::MemorySystem;
}

// What the start-up changed, put back once each: the flag of each setting is
// cleared as it is put back, so a second pass through the end steps skips it.
void PutBackSettings(RunEnvironment& env) {
  Platform& platform = env.platform;
  if (env.currentError.has_value() && !env.paused) {
    env.paused = true;
    ExitPause(platform, env.stdinRedirected, env.stdoutRedirected);
  }
  if (env.consoleClaimed) {
    env.consoleClaimed = false;
    platform.ReleaseConsole();
  }
  if (env.breakSettingSaved) {
    env.breakSettingSaved = false;
    platform.SetBreakChecking(env.savedBreakSetting);
  }
  if (env.criticalHandlerInstalled) {
    env.criticalHandlerInstalled = false;
    platform.RestoreCriticalHandler();
  }
}

// The platform's end of the process never comes back. Compilers do not take
// the noreturn of a call through the platform interface at its word, so the
// trap after it says so again; it is never reached.
[[noreturn]] void EndTheProcess(Platform& platform, std::uint8_t exitCode) {
  platform.EndProcess(exitCode);
  __builtin_trap();
}

} // namespace

void EndRun(RunEnvironment& env) {
  // The channel releases its record also when the platform refuses the close,
  // so nothing stays open and a second pass finds nothing to close.
  (void)env.channel.CloseAll(env.platform);
  if (!IsMemorySystemError(env.currentError)) PutBackSettings(env);
  EndTheProcess(env.platform, env.exitCode);
}

// No run error is raised while the run ends: the end steps pass over what the
// platform refuses, and raising is the count's, whose steps are over by then.
void RaiseRunError(RunEnvironment& env, MessageKey key, std::uint16_t siteOffset) {
  env.currentError = key;
  env.exitCode = 255;
  ErrorReport(env.platform, key, {env.platform.CodeSegment(), siteOffset});
  EndRun(env);
}

} // namespace korvalt
