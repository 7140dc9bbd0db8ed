// The access levels of an open on the host; see access_levels.h.
#include "platform/posix/access_levels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/host_errors.h"

namespace korvalt {

namespace {

// Whether the host's answer to the question of an access refuses that access:
// the permissions for the effective user (EACCES), an attribute that allows
// no writing (EPERM), a file system that may not be written (EROFS), a
// program being run (ETXTBSY). Any other error is the question's own failure.
bool RefusesAccess(int error) { return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY; }

// Asks whether the host would grant the access (R_OK, W_OK) to the entry:
// no failure when it would; the refusal, as the open would give it, when it
// would not; otherwise the inquiry's failure.
Failure WouldGrant(const std::string& path, int mode, DeviceKind device) {
  if (RetryInterrupted([&] { return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS); }) == 0) {
    return Failure::None();
  }
  const int error = errno;
  return HostFailure(error, RefusesAccess(error) ? HostCall::Open : HostCall::Inquire, device);
}

// A failure met opening the entry that the lookup found. The entry is the file
// meant, whatever it is: when the host says that nothing is there (a link
// that leads nowhere), the name still matches an entry, so the file is not
// missing; the entry cannot be opened.
Failure FoundEntryFailure(int error, DeviceKind device) {
  if (error == ENOENT) return Failure::Refuse(Refusal::Other);
  return HostFailure(error, HostCall::Open, device);
}

int OpenRetrying(const std::string& path, int flags) {
  return RetryInterrupted([&] { return open(path.c_str(), flags); });
}

} // namespace

Failure DirectoryNamed(const std::string& directory) {
  struct stat status {};
  if (RetryInterrupted([&] { return stat(directory.c_str(), &status); }) == 0 && S_ISDIR(status.st_mode)) {
    return Failure::Refuse(Refusal::AccessDenied);
  }
  return Failure::Refuse(Refusal::PathNotFound);
}

Result<int> OpenAtLevel(const std::string& path, Access access, int flags, DeviceKind device) {
  if (access != Access::ReadOnly) {
    const Failure granted = WouldGrant(path, access == Access::ReadWrite ? (R_OK | W_OK) : W_OK, device);
    if (!granted.ok()) return {-1, granted};
  }
  int fd = OpenRetrying(path, O_RDONLY | flags);
  if (fd < 0 && access == Access::WriteOnly && (errno == EACCES || errno == EPERM)) {
    fd = OpenRetrying(path, O_WRONLY | flags);
  }
  if (fd < 0) return {-1, FoundEntryFailure(errno, device)};
  return {fd, Failure::None()};
}

} // namespace korvalt
