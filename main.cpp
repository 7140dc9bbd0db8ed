// The tool's entry point: chooses the POSIX platform and starts the run.
#include "runtime/posix_platform.h"
#include "runtime/start_up.h"

int main(int argc, char** argv) {
  korvalt::PosixPlatform platform(argc, argv);
  korvalt::RunTool(platform);
}
