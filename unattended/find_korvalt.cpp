// Finding korvalt. The runner's own folder comes from /proc/self/exe, whose
// link the kernel resolves (a runner reached through a symbolic link looks
// in the folder of the file the link leads to). Where there is no /proc (a
// chroot, a container without it), it comes from the path the kernel was
// given at the exec (AT_EXECFN), resolved the same way; the runner has not
// changed its working directory since, so a relative one still holds. When
// neither can be had the runner says so rather than take a `korvalt` from
// PATH that may not be its own. The PATH search follows the shell's rules:
// folders in order, an empty entry the working directory, and a `korvalt`
// that exists but may not be run does not stop the search, it only changes
// the outcome when nothing runnable comes after it.
#include "unattended/find_korvalt.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvalt::unattended {

namespace {

constexpr std::string_view kToolName = "korvalt";

// The folder part of a path with a slash in it, the slash kept ("/" for
// "/korvalt-unattended"); empty when it has none.
std::string FolderOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash + 1));
}

// Looks at one candidate; true when the search is over.
bool Consider(const std::string& candidate, FoundTool& found) {
  struct stat info {};
  if (stat(candidate.c_str(), &info) != 0) return false;
  if (S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
    found = {FoundTool::Kind::Runnable, candidate};
    return true;
  }
  if (found.kind == FoundTool::Kind::Missing) found = {FoundTool::Kind::NotRunnable, candidate};
  return false;
}

FoundTool SearchFolders(std::string_view folders, FoundTool found) {
  std::size_t start = 0;
  while (start <= folders.size()) {
    auto end = folders.find(':', start);
    if (end == std::string_view::npos) end = folders.size();
    std::string folder(folders.substr(start, end - start));
    if (folder.empty()) folder = ".";
    if (Consider(folder + "/" + std::string(kToolName), found)) return found;
    start = end + 1;
  }
  return found;
}

} // namespace

std::string OwnFolder() {
  char link[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", link, sizeof link);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof link) {
    return FolderOf(std::string_view(link, static_cast<std::size_t>(length)));
  }
  const auto* given = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (given == nullptr) return {};
  char resolved[PATH_MAX];
  if (realpath(given, resolved) == nullptr) return {};
  return FolderOf(resolved);
}

FoundTool SearchPath(std::string_view folders) { return SearchFolders(folders, FoundTool{}); }

FoundTool FindKorvalt(const char* path) {
  const std::string own = OwnFolder();
  if (own.empty()) return {FoundTool::Kind::NoOwnFolder, {}};
  FoundTool found;
  if (Consider(own + std::string(kToolName), found)) return found;
  return SearchFolders(path != nullptr ? path : kDefaultPath, found);
}

} // namespace korvalt::unattended
