// Where the runner finds the tool: the program `korvalt` in the folder of the
// runner's own program file first, so that an installation (or a build
// folder) uses its own pair, and then in the folders of PATH, searched as
// the shell searches them.
#pragma once

#include <string>
#include <string_view>

namespace korvalt::unattended {

struct FoundTool {
  enum class Kind {
    Runnable,    // `path` is a regular file that may be run
    NotRunnable, // a `korvalt` was found, none that may be run; `path` is the first
    Missing,     // no `korvalt` anywhere
    NoOwnFolder, // the runner's own folder cannot be told, so nothing was searched
  };
  Kind kind = Kind::Missing;
  std::string path;
};

// The folders of PATH when PATH is not set at all.
inline constexpr const char* kDefaultPath = "/usr/bin:/bin";

// `path` is the value of PATH, or null when it is not set.
FoundTool FindKorvalt(const char* path);

// The search of the folders of a PATH value alone, in order; an empty
// entry is the working directory.
FoundTool SearchPath(std::string_view folders);

// The folder of the runner's own program file, with its slash at the end,
// or empty when the host cannot tell it.
std::string OwnFolder();

} // namespace korvalt::unattended
