// The tool's entry point on Linux and other POSIX hosts: chooses the POSIX
// platform, runs the start-up on it and then the run sequence.
#include "count/run_counter.h"
#include "platform/posix/posix_platform.h"
#include "runtime/start_up.h"

int main(int argc, char** argv) {
  korvalt::PosixPlatform platform(argc, argv);
  korvalt::RunEnvironment env(platform);
  korvalt::StartUp(env);
  korvalt::RunCounter(env);
}
