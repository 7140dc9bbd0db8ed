// The run's state, alive from the start-up to the end of the process: the
// platform the run stands on, the batch file channel, the redirection flags,
// what the start-up changed and must be put back, and the error being ended.
// The start-up fills it, the run sequence and the console side read it, and
// the end steps put back what it records.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/batch_channel.h"
#include "runtime/platform.h"
#include "runtime/run_error.h"

namespace korvalt {

struct RunEnvironment {
  explicit RunEnvironment(Platform& host) : platform(host) {}

  Platform& platform;
  BatchChannel channel;              // the batch file, file number 1
  bool stdinRedirected = false;      // standard input is not the console
  bool stdoutRedirected = false;     // standard output is not the console
  bool breakSettingSaved = false;    // the break setting was read at start-up and not yet set back
  bool savedBreakSetting = false;    // the break setting found at start-up
  bool criticalHandlerInstalled = false; // the run's critical-error handler is in place
  bool consoleClaimed = false;       // the console was claimed and not yet released
  std::optional<MessageKey> currentError; // the run error being ended; empty at every other end
  std::uint8_t exitCode = 0;
  bool paused = false;               // the pause has been shown
};

} // namespace korvalt
