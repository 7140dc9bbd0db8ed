// The table from the host's error codes to the platform's failures, and the
// close that is never made twice; see host_errors.h.
#include "platform/posix/host_errors.h"

#include <unistd.h>

namespace korvalt {
namespace {

struct HostErrorRow {
  int error;         // the host's error code
  Failure failure;   // for an open, a read, a write, a close or an inquiry
  bool byDevice;     // a critical failure whose device kind is that of the handle or name
  Failure writing = Failure::None(); // for a write, where it differs (else no failure)
};

constexpr Failure Denied(Refusal reason) { return Failure::Refuse(reason); }
constexpr Failure Critical(CriticalCode code) { return Failure::Critical(code, DeviceKind::Disk); }

// The one table from the host's error codes to the platform's failures. A code
// that is not here is Refusal::Other; so is, for an inquiry, a code whose row
// answers an open (see AnswersAnOpen below). EINTR never reaches it: every
// call but close is made again through RetryInterrupted, and an interrupted
// close counts as done.
constexpr HostErrorRow kHostErrors[] = {
    // No such entry: the file is missing.
    {ENOENT, Denied(Refusal::FileNotFound), false},
    // A component on the way is not a directory.
    {ENOTDIR, Denied(Refusal::PathNotFound), false},
    // The process, or the whole host, has no descriptor left.
    {EMFILE, Denied(Refusal::NoHandleLeft), false},
    {ENFILE, Denied(Refusal::NoHandleLeft), false},
    // The file's or the directory's permissions refuse the access asked for.
    {EACCES, Denied(Refusal::AccessDenied), false},
    {EPERM, Denied(Refusal::AccessDenied), false},
    // A directory opened for writing.
    {EISDIR, Denied(Refusal::AccessDenied), false},
    // A program that is being run cannot be opened for writing.
    {ETXTBSY, Denied(Refusal::SharingViolation), false},
    // A device or file that another holder keeps busy.
    {EBUSY, Denied(Refusal::SharingViolation), false},
    // A locked region, or a descriptor that would have to wait.
    {EAGAIN, Denied(Refusal::LockViolation), false},
    // The disk or the user's quota is full: no room for a new directory entry.
    // For a write, the bytes are lost: a failure of the device, as an
    // input/output error is, so that a report that did not reach its file
    // never ends as a success (a refusal of a write is passed over).
    {ENOSPC, Denied(Refusal::NoDirectoryEntry), true, Critical(CriticalCode::GeneralFailure)},
    {EDQUOT, Denied(Refusal::NoDirectoryEntry), true, Critical(CriticalCode::GeneralFailure)},
    // A file that has reached the size the process may write (SIGXFSZ ignored).
    {EFBIG, Denied(Refusal::Other), true, Critical(CriticalCode::GeneralFailure)},
    // A read-only file system: an open for writing is denied, so the channel
    // comes down to read-only access.
    {EROFS, Denied(Refusal::AccessDenied), false},
    // No medium in the drive: a disk that is not ready.
    {ENOMEDIUM, Critical(CriticalCode::NotReady), false},
    // A medium of a kind the drive cannot read.
    {EMEDIUMTYPE, Critical(CriticalCode::UnknownMedium), false},
    // A device that did not answer in time: not ready.
    {ETIMEDOUT, Critical(CriticalCode::NotReady), true},
    // A plain input/output error of the disk or the device.
    {EIO, Critical(CriticalCode::GeneralFailure), true},
    // A device name whose unit is not there (also a socket, which cannot be opened).
    {ENXIO, Critical(CriticalCode::UnknownUnit), true},
    {ENODEV, Critical(CriticalCode::UnknownUnit), true},
    // A positioned read on a descriptor that cannot move.
    {ESPIPE, Denied(Refusal::SeekRefused), false},
    // The reader of a pipe has gone; SIGPIPE is ignored, so the write says so.
    {EPIPE, Denied(Refusal::Other), false},
};

// The refusals that deny an access, whatever the reason given, and the
// missing file: the answers of an open that the channel acts on (it tries the
// next access level, or reports the file not found). A lookup or an inquiry
// that fails has answered no such question, so its failure is none of these.
constexpr bool AnswersAnOpen(const Failure& failure) {
  return failure.denied() || failure.refused(Refusal::FileNotFound);
}

} // namespace

Failure HostFailure(int error, HostCall call, DeviceKind device) {
  for (const HostErrorRow& row : kHostErrors) {
    if (row.error != error) continue;
    Failure failure = (call == HostCall::Write && !row.writing.ok()) ? row.writing : row.failure;
    if (row.byDevice && failure.type == Failure::Type::Critical) failure.device = device;
    if (call == HostCall::Inquire && AnswersAnOpen(failure)) return Failure::Refuse(Refusal::Other);
    return failure;
  }
  return Failure::Refuse(Refusal::Other);
}

int CloseOnce(int fd) {
  if (close(fd) == 0 || errno == EINTR) return 0;
  return -1;
}

} // namespace korvalt
