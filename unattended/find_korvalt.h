// Where the runner finds the tool: the program `korvalt` in the folder of the
// runner's own program file first, so that an installation (or a build
// folder) uses its own pair, and then in the folders of PATH, searched as
// the shell searches them.
#pragma once

#include <string>

namespace korvalt::unattended {

struct FoundTool {
  enum class Kind {
    Runnable,    // `path` is a regular file that may be run
    NotRunnable, // a `korvalt` was found, none that may be run; `path` is the first
    Missing,     // no `korvalt` anywhere
  };
  Kind kind = Kind::Missing;
  std::string path;
};

// The folders of PATH when PATH is not set at all.
inline constexpr const char* kDefaultPath = "/usr/bin:/bin";

// `ownProgram` is the runner's argv[0], used for its folder when the host
// cannot tell the runner's program file; `path` is the value of PATH, or
// null when it is not set.
FoundTool FindKorvalt(const char* ownProgram, const char* path);

} // namespace korvalt::unattended
