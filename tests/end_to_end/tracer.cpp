// Finding strace for the end-to-end tests; see tracer.h.
#include "tests/end_to_end/tracer.h"

#include <sys/wait.h>
#include <unistd.h>

namespace korvalt::e2e {

const Tracer& FindTracer() {
  static const Tracer tracer = [] {
    Tracer found;
    for (const char* candidate : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
      if (access(candidate, X_OK) == 0) {
        found.path = candidate;
        break;
      }
    }
    if (found.path.empty()) {
      found.unusable = "strace is not installed";
      return found;
    }
    // A container or a security policy may forbid tracing: try it once.
    const pid_t pid = fork();
    if (pid == 0) {
      execl(found.path.c_str(), found.path.c_str(), "-qq", "-o", "/dev/null", "/bin/true", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      found.unusable = "strace cannot trace here (ptrace is not permitted)";
    }
    return found;
  }();
  return tracer;
}

} // namespace korvalt::e2e
