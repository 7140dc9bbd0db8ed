// The POSIX (Linux) file services of the platform and the handles they open.
// The host has one drive, C:, whose root is the host's root directory, and
// its working directory is C:'s current directory. A name is found by the
// lookup of name_lookup.h and opened at an access level by access_levels.h.
// Regular files are read with one positioned read each time; pipes and FIFOs
// are read forward only, and so are character devices, which deliver what
// they give; their waits, which a key ends, are those of batch_waits.h, and a
// terminal's raw mode that of raw_mode.h. Every host error code becomes a
// platform failure through the one table of host_errors.
#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/posix/access_levels.h"
#include "platform/posix/batch_waits.h"
#include "platform/posix/blocking_write.h"
#include "platform/posix/host_errors.h"
#include "platform/posix/name_lookup.h"
#include "platform/posix/raw_mode.h"
#include "platform/posix/terminal_settings.h"

namespace korvalt {

static_assert(sizeof(off_t) >= 8, "positioned reads need 64-bit file offsets");

namespace {

constexpr std::size_t kMostBytes = std::numeric_limits<std::uint16_t>::max();

DeviceKind DeviceKindOf(int fd) {
  struct stat status {};
  const bool inquired = RetryInterrupted([&] { return fstat(fd, &status); }) == 0;
  return (inquired && S_ISCHR(status.st_mode)) ? DeviceKind::Character : DeviceKind::Disk;
}

template <class Byte>
std::span<Byte> AtMost16Bits(std::span<Byte> bytes) {
  return bytes.first(bytes.size() < kMostBytes ? bytes.size() : kMostBytes);
}

} // namespace

PosixFiles::PosixFiles() {
  // Standard handles come first: a closed one would otherwise be the number
  // the next open takes, and the report written to a closed standard output
  // would go into the batch file.
  for (int fd = 0; fd <= 2; ++fd) {
    if (RetryInterrupted([&] { return fcntl(fd, F_GETFD); }) != -1 || errno != EBADF) continue;
    const int null = RetryInterrupted([&] { return open("/dev/null", O_RDWR | O_NOCTTY); });
    if (null < 0) continue; // Adopt still keeps the batch off the standard numbers
    if (null != fd) {
      RetryInterrupted([&] { return dup2(null, fd); });
      CloseOnce(null);
    }
  }
}

PosixFiles::~PosixFiles() {
  while (!open_.empty()) CloseFile(static_cast<Handle>(open_.back().fd));
}

std::uint8_t PosixFiles::CurrentDrive() { return kDriveC - 1; }

Result<bool> PosixFiles::DriveExists(std::uint8_t drive) { return {drive == kDriveC, Failure::None()}; }

// The working directory, its separators written as backslashes. The host
// reports it at any length: one longer than the buffer is given by its length
// (at most 65535) with the buffer's worth of it placed. A component that holds
// a backslash cannot be written in the platform's names, where it would read
// as two components naming another directory: such a directory cannot be
// reported, and neither can one that lies outside the root (a working
// directory that another mount hides).
Result<std::uint16_t> PosixFiles::CurrentDirectory(std::uint8_t drive, std::span<char> buffer) {
  if (drive != kDriveC) return {0, Failure::Refuse(Refusal::Other)};
  std::string path(256, '\0');
  while (RetryInterrupted([&] { return getcwd(path.data(), path.size()); }) == nullptr) {
    if (errno != ERANGE) return {0, Failure::Refuse(Refusal::Other)};
    path.resize(path.size() * 2);
  }
  path.resize(std::strlen(path.c_str()));
  if (path.empty() || path[0] != '/') return {0, Failure::Refuse(Refusal::Other)};
  const std::string_view components = std::string_view(path).substr(1);
  if (components.find('\\') != std::string_view::npos) return {0, Failure::Refuse(Refusal::Other)};
  const std::size_t placed = std::min(components.size(), buffer.size());
  for (std::size_t i = 0; i < placed; ++i) buffer[i] = components[i] == '/' ? '\\' : components[i];
  return {static_cast<std::uint16_t>(std::min(components.size(), kMostBytes)), Failure::None()};
}

Result<Handle> PosixFiles::OpenFile(std::string_view fullName, Access access) {
  Resolved where;
  if (const Failure failure = Resolve(fullName, where); !failure.ok()) return {0, failure};
  if (where.namesDirectory) return {0, DirectoryNamed(where.directory)};
  if (where.entry.empty()) return {0, Failure::Refuse(Refusal::FileNotFound)};
  const std::string path = where.directory + where.entry;

  // Looked at before the open: a FIFO opened for writing would wait for a
  // reader, and one opened read-write would keep its own writer end alive so
  // that its reads never saw the end. Only reading is granted.
  struct stat status {};
  if (RetryInterrupted([&] { return stat(path.c_str(), &status); }) != 0) {
    return {0, HostFailure(errno, HostCall::Inquire, DeviceKind::Disk)};
  }
  const bool pipe = S_ISFIFO(status.st_mode);
  if (S_ISDIR(status.st_mode) || (pipe && access != Access::ReadOnly)) {
    return {0, Failure::Refuse(Refusal::AccessDenied)};
  }
  const DeviceKind device = S_ISCHR(status.st_mode) ? DeviceKind::Character : DeviceKind::Disk;

  // With a key to watch, a FIFO or a device never waits in its open (a FIFO
  // would wait there for a writer, where no key could end the wait): it opens
  // at once, and the wait comes with its first read, which a key ends.
  const bool opensAtOnce = keyTerminal_ >= 0 && (pipe || device == DeviceKind::Character);
  const Result<int> opened = OpenAtLevel(path, access, O_CLOEXEC | O_NOCTTY | (opensAtOnce ? O_NONBLOCK : 0), device);
  if (!opened.ok()) return {0, opened.failure};
  const int fd = opened.value;
  if (opensAtOnce) MakeBlocking(fd);

  // The descriptor tells what was opened in the end; the name may have
  // changed since. The host lets a directory open for reading: refused.
  if (RetryInterrupted([&] { return fstat(fd, &status); }) != 0) {
    const int error = errno;
    CloseOnce(fd);
    return {0, HostFailure(error, HostCall::Inquire, device)};
  }
  if (S_ISDIR(status.st_mode) || (S_ISFIFO(status.st_mode) && access != Access::ReadOnly)) {
    CloseOnce(fd);
    return {0, Failure::Refuse(Refusal::AccessDenied)};
  }
  const Kind kind = (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) ? Kind::Pipe
                    : S_ISCHR(status.st_mode)                              ? Kind::Device
                                                                           : Kind::File;
  return Adopt(fd, kind);
}

Result<Handle> PosixFiles::Adopt(int fd, Kind kind) {
  if (fd <= 2) {
    // A standard handle was closed after start-up: move the batch off its number.
    const int moved = RetryInterrupted([&] { return fcntl(fd, F_DUPFD_CLOEXEC, 3); });
    const int error = errno;
    CloseOnce(fd);
    if (moved < 0) return {0, HostFailure(error, HostCall::Open, DeviceKind::Disk)};
    fd = moved;
  }
  if (static_cast<unsigned>(fd) > std::numeric_limits<Handle>::max()) {
    CloseOnce(fd);
    return {0, Failure::Refuse(Refusal::NoHandleLeft)};
  }
  OpenHandle handle;
  handle.fd = fd;
  handle.kind = kind;
  open_.push_back(handle);
  return {static_cast<Handle>(fd), Failure::None()};
}

PosixFiles::OpenHandle* PosixFiles::Find(Handle handle) {
  for (OpenHandle& open : open_) {
    if (open.fd == handle) return &open;
  }
  return nullptr;
}

Failure PosixFiles::CloseFile(Handle handle) {
  const int fd = handle;
  DeviceKind device = DeviceKind::Disk;
  if (OpenHandle* open = Find(handle)) {
    // A put-back that the host refuses is tried again at the process end.
    if (open->rawMode != 0) PutBackTerminal(open->rawMode);
    if (open->kind == Kind::Device) device = DeviceKind::Character;
    open_.erase(open_.begin() + (open - open_.data()));
  }
  // Closed once, never again (see CloseOnce). Nothing was written through
  // the descriptor, so an interrupted close loses nothing either.
  if (CloseOnce(fd) != 0) return HostFailure(errno, HostCall::Close, device);
  return Failure::None();
}

Result<std::uint16_t> PosixFiles::ReadAt(Handle handle, std::uint32_t offset, std::span<std::uint8_t> buffer) {
  buffer = AtMost16Bits(buffer);
  keyEndedWait_ = false;
  OpenHandle* open = Find(handle);
  // A handle that was not opened here has no known kind or position.
  if (open == nullptr) return {0, Failure::Refuse(Refusal::Other)};

  if (open->kind == Kind::Pipe) return ReadPipeAt(*open, offset, buffer);
  if (open->kind == Kind::Device) {
    // A device has no position: one read delivers what it gives.
    const ssize_t n = ReadWaiting(open->fd, buffer.data(), buffer.size());
    if (n < 0) return {0, HostFailure(errno, HostCall::Read, DeviceKind::Character)};
    return {static_cast<std::uint16_t>(n), Failure::None()};
  }

  // A file: one positioned read straight into the buffer, with no separate
  // seek and nothing kept. On a regular file a read comes back short only at
  // the end of the file, so one read is the whole answer; an interrupted one
  // delivered nothing and is made again.
  const ssize_t n = RetryInterrupted(
      [&] { return pread(open->fd, buffer.data(), buffer.size(), static_cast<off_t>(offset)); });
  if (n < 0) return {0, HostFailure(errno, HostCall::Read, DeviceKind::Disk)};
  return {static_cast<std::uint16_t>(n), Failure::None()};
}

// A pipe's position only moves forward: the bytes up to the offset are read
// and dropped, and an offset before the bytes of the last read is refused.
// The bytes of the last read are kept, so that a header lying within them (it
// follows an article shorter than the window) is read as from a file; a pipe's
// bytes never change, so what is kept is what a file would deliver. A pipe's
// read may come back short before its end, so reading goes on until the
// buffer is full or the pipe ends.
Result<std::uint16_t> PosixFiles::ReadPipeAt(OpenHandle& open, std::uint64_t offset,
                                             std::span<std::uint8_t> buffer) {
  const std::uint64_t keptStart = open.consumed - open.kept.size();
  if (offset < keptStart) return {0, Failure::Refuse(Refusal::SeekRefused)};
  std::size_t delivered = 0;
  if (offset < open.consumed) {
    const std::size_t from = static_cast<std::size_t>(offset - keptStart);
    const std::size_t count = std::min(open.kept.size() - from, buffer.size());
    std::copy_n(open.kept.begin() + static_cast<std::ptrdiff_t>(from), count, buffer.begin());
    delivered = count;
    // Served from the kept bytes alone: they still end at `consumed`.
    if (delivered == buffer.size()) return {static_cast<std::uint16_t>(delivered), Failure::None()};
  }
  const Result<std::uint16_t> read = ReadPipeOn(open, offset + delivered, buffer.subspan(delivered));
  if (!read.ok()) return read;
  if (keyEndedWait_) {
    // Nothing kept: the bytes read before the key were the walk's last.
    open.kept.clear();
    return {0, Failure::None()};
  }
  delivered += read.value;
  open.kept.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(delivered));
  return {static_cast<std::uint16_t>(delivered), Failure::None()};
}

// Reads from the pipe at an offset at or beyond the bytes consumed so far.
Result<std::uint16_t> PosixFiles::ReadPipeOn(OpenHandle& open, std::uint64_t offset,
                                             std::span<std::uint8_t> buffer) {
  std::array<std::uint8_t, 512> dropped{};
  while (open.consumed < offset) {
    const std::uint64_t gap = offset - open.consumed;
    const std::size_t count = gap < dropped.size() ? static_cast<std::size_t>(gap) : dropped.size();
    const ssize_t n = ReadWaiting(open.fd, dropped.data(), count);
    if (n < 0) return {0, HostFailure(errno, HostCall::Read, DeviceKind::Disk)};
    if (n == 0) return {0, Failure::None()}; // the pipe ended before the offset
    open.consumed += static_cast<std::uint64_t>(n);
  }
  std::size_t delivered = 0;
  while (delivered < buffer.size()) {
    const ssize_t n = ReadWaiting(open.fd, buffer.data() + delivered, buffer.size() - delivered);
    if (n < 0) return {0, HostFailure(errno, HostCall::Read, DeviceKind::Disk)};
    if (n == 0) break;
    delivered += static_cast<std::size_t>(n);
    open.consumed += static_cast<std::uint64_t>(n);
  }
  return {static_cast<std::uint16_t>(delivered), Failure::None()};
}

// A device named as the batch waits as ReadWaiting says; any other handle
// (standard input, redirected) waits as the host's read does.
Result<std::uint16_t> PosixFiles::ReadBytes(Handle handle, std::span<std::uint8_t> buffer) {
  buffer = AtMost16Bits(buffer);
  keyEndedWait_ = false;
  const OpenHandle* open = Find(handle);
  const bool batch = open != nullptr && open->kind != Kind::File;
  const ssize_t n = batch ? ReadWaiting(handle, buffer.data(), buffer.size())
                          : ReadRetrying(handle, buffer.data(), buffer.size());
  if (n < 0) {
    const int error = errno;
    return {0, HostFailure(error, HostCall::Read, DeviceKindOf(handle))};
  }
  return {static_cast<std::uint16_t>(n), Failure::None()};
}

// Written by the one policy for an output that would block (blocking_write.h).
// A write that writes nothing: the count says so, and the caller goes on.
Result<std::uint16_t> PosixFiles::WriteBytes(Handle handle, std::span<const std::uint8_t> bytes) {
  bytes = AtMost16Bits(bytes);
  const WriteOutcome outcome = WriteAsBlocking(handle, bytes);
  const auto written = static_cast<std::uint16_t>(outcome.written);
  if (outcome.error != 0) return {written, HostFailure(outcome.error, HostCall::Write, DeviceKindOf(handle))};
  return {written, Failure::None()};
}

Result<DeviceInformation> PosixFiles::DeviceInfo(Handle handle) {
  struct stat status {};
  if (RetryInterrupted([&] { return fstat(handle, &status); }) != 0) {
    return {{}, HostFailure(errno, HostCall::Inquire, DeviceKind::Disk)};
  }
  DeviceInformation info;
  info.isDevice = S_ISCHR(status.st_mode);
  // The console is a terminal on standard input or output, by the layer's one
  // rule of what a terminal is; the null device and every other device are
  // not.
  info.isConsoleIn = info.isDevice && handle == kStdinHandle && IsTerminal(handle);
  info.isConsoleOut = info.isDevice && handle == kStdoutHandle && IsTerminal(handle);
  return {info, Failure::None()};
}

Failure PosixFiles::SetRawMode(Handle handle) {
  OpenHandle* open = Find(handle);
  // Only a handle opened here can have its settings put back at its close.
  if (open == nullptr) return Failure::Refuse(Refusal::Other);
  return SwitchToRawMode(open->fd, open->rawMode);
}

// One read of a pipe, FIFO or device named as the batch. While it waits, a
// key at the input terminal ends the wait: nothing is read, and the read that
// asked delivers nothing, as at the end of the batch. The walk therefore ends
// in the pass whose read waited, and that pass's key poll finds the key and
// takes it, as it would have found it after the read.
ssize_t PosixFiles::ReadWaiting(int fd, void* buffer, std::size_t count) {
  if (keyTerminal_ >= 0 && AwaitBatchOrKey(fd, keyTerminal_) == BatchWait::Key) {
    keyEndedWait_ = true;
    return 0;
  }
  return ReadRetrying(fd, buffer, count);
}

// The host keeps no disk buffers that a program could reset: writes reach
// the file system's cache, which it keeps consistent itself.
void PosixFiles::ResetDisk() {}

} // namespace korvalt
