// strace for the end-to-end tests that interrupt or fail single system calls
// of the tool: where it is installed, or why it cannot be used here, which
// such a test reports as the reason it skips.
#pragma once

#include <string>

namespace korvalt::e2e {

struct Tracer {
  std::string path;     // the strace program, when it can be used
  std::string unusable; // otherwise the reason it cannot; empty when it can
};

// Found once per test program: the first strace installed, tried once on
// /bin/true, since a container or a security policy may forbid tracing.
const Tracer& FindTracer();

} // namespace korvalt::e2e
