// The tool's entry point on MS-DOS, called by the start-up code (crt0.S):
// chooses the DOS platform, runs the start-up on it and then the run sequence.
#include "count/run_counter.h"
#include "platform/dos/dos_platform.h"
#include "runtime/start_up.h"

extern "C" [[noreturn]] void korvalt_dos_entry() {
  korvalt::dos::DosPlatform platform;
  korvalt::RunEnvironment env(platform);
  korvalt::StartUp(env);
  korvalt::RunCounter(env);
  __builtin_trap();
}
