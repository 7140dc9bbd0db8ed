// Opening a batch for korvalt. The runner opens the name itself, for reading
// only, and korvalt opens `/dev/fd/N` in turn: for a file that gives it a
// descriptor of the same file with an offset of its own, for a pipe the same
// pipe, so korvalt reads the batch as it reads any other, with its own
// positioned reads, and no byte is copied by the runner. The descriptor is
// close-on-exec in the runner, so that only the one korvalt whose batch it
// is inherits it (tool_start.cpp clears the flag in that child).
#include "unattended/batch_open.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "unattended/command_line.h"

namespace korvalt::unattended {

namespace {

OpenedBatch CannotOpen(const std::string& name, int error) {
  OpenedBatch batch;
  batch.problem = "cannot open '" + Shown(name) + "': " + strerror(error);
  return batch;
}

// True when korvalt's open of `/dev/fd/N` will reach the file of `fd`: on
// Linux /dev/fd leads into /proc, which a chroot or a container may lack.
bool DescriptorNameLeadsTo(int fd) {
  struct stat byName {};
  struct stat open {};
  return stat(DescriptorName(fd).c_str(), &byName) == 0 && fstat(fd, &open) == 0 &&
         byName.st_dev == open.st_dev && byName.st_ino == open.st_ino;
}

// The name korvalt is given, or empty when the batch cannot be handed on.
std::string NameForKorvalt(const std::string& name, int fd) {
  if (DescriptorNameLeadsTo(fd)) return DescriptorName(fd);
  return name == kStandardInputName ? std::string() : name;
}

} // namespace

OpenedBatch OpenBatch(const std::string& name) {
  OpenedBatch batch;
  if (name == kStandardInputName) {
    // A copy above the standard descriptors: korvalt's standard input is
    // its terminal.
    batch.fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (batch.fd < 0) return CannotOpen("standard input", errno);
    batch.korvaltName = NameForKorvalt(name, batch.fd);
    if (batch.korvaltName.empty()) {
      CloseBatch(batch);
      batch.problem = "cannot hand standard input to korvalt: /dev/fd does not lead to it (is /proc mounted?)";
    }
    return batch;
  }
  // Not waiting for a FIFO's writer keeps the runner's signals acted on:
  // korvalt's open of the FIFO waits instead, under the runner's watch.
  // korvalt's open of /dev/fd/N is an open of its own, with flags of its
  // own, so the runner's O_NONBLOCK never reaches korvalt's reads.
  batch.fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (batch.fd < 0) return CannotOpen(name, errno);
  batch.korvaltName = NameForKorvalt(name, batch.fd);
  return batch;
}

std::string DescriptorName(int fd) { return "/dev/fd/" + std::to_string(fd); }

void CloseBatch(OpenedBatch& batch) {
  // Only read from: a close that fails loses nothing. Not retried after
  // EINTR, as the descriptor is gone then on this host.
  if (batch.fd >= 0) close(batch.fd);
  batch.fd = -1;
}

} // namespace korvalt::unattended
