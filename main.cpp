// The tool's entry point: chooses the POSIX platform and starts the run.
#include "runtime/posix_platform.h"

int main(int argc, char** argv) {
  korvalt::PosixPlatform platform(argc, argv);
  (void)platform;
  return 0;
}
