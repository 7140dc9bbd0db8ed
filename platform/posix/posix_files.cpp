// The POSIX (Linux) file services. The host has one drive, C:, whose root is
// the host's root directory, and its working directory is C:'s current
// directory. A full name is resolved from the root one component at a time,
// each component finding the directory entry that matches it exactly, else
// upper-cased, else formed by the channel's component rules, so that names
// typed in upper case find the files of a file system that tells case apart.
// The entry found is the file meant, whatever it is (a link that leads
// nowhere included), and a name is missing only when every directory on the
// way has been read to its end. A lookup or a question about the entry that
// fails is the open's failure, never the refusal of an access level. The tool
// only reads, so the batch is never opened for writing when the host would
// let it be read: an access level with writing that the host would grant is
// taken as reading only.
// Regular files are read with one positioned read each time; pipes and FIFOs
// are read forward only; character devices deliver what they give. Every host
// error code becomes a platform failure through the one table of host_errors.
#include "platform/posix/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/posix/blocking_write.h"
#include "platform/posix/host_errors.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/terminal_settings.h"
#include "runtime/bytes.h"
#include "runtime/file_name.h"

namespace korvalt {

static_assert(sizeof(off_t) >= 8, "positioned reads need 64-bit file offsets");

namespace posix_files_detail {

// An entry found on the disk, formed by the channel's own component rule: it
// forms, it never raises.
std::optional<std::string> FormEntryName(std::string_view name) {
  ComponentState component;
  std::string formed;
  for (const char c : name) {
    // A backslash is a separator of the platform's names, so an entry holding
    // one can never match a single component.
    if (c == '\\' || c == '/') return std::nullopt;
    const char upper = UpperCase(c);
    switch (TakeComponentCharacter(component, upper)) {
      case ComponentAction::Keep:
        formed.push_back(upper);
        break;
      case ComponentAction::InsertDot:
        formed.push_back('.');
        formed.push_back(upper);
        break;
      case ComponentAction::Drop:
        break;
      case ComponentAction::Refuse:
        return std::nullopt;
    }
  }
  // "." and ".." are no entry's own name: the forming removes them.
  if (formed.empty() || component.leadingDots != 0) return std::nullopt;
  return formed;
}

} // namespace posix_files_detail

using posix_files_detail::FormEntryName;

namespace {

constexpr std::uint8_t kDriveC = 3; // 1 = A
constexpr std::size_t kMostBytes = std::numeric_limits<std::uint16_t>::max();

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string UpperCased(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = UpperCase(c);
  return upper;
}

// The component without the blanks that fill out its name part and its
// extension: on the platform these are fields padded with blanks, so NEWS and
// four blanks names NEWS, and a dot left with no extension goes too. A
// component that would be left empty stays as it is.
std::string WithoutPadding(std::string_view component) {
  const std::size_t dot = component.find('.');
  std::string_view name = component.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  while (!extension.empty() && extension.back() == ' ') extension.remove_suffix(1);
  if (name.empty()) return std::string(component);
  std::string unpadded(name);
  if (!extension.empty()) {
    unpadded.push_back('.');
    unpadded.append(extension);
  }
  return unpadded;
}

// True when the directory holds an entry of exactly that name, whatever it is
// (a link that leads nowhere included). Gives 0 and the answer, or the
// host's error code.
int HasEntry(const std::string& path, bool& found) {
  struct stat status {};
  found = RetryInterrupted([&] { return fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW); }) == 0;
  if (found || errno == ENOENT) return 0;
  return errno;
}

// Finds the entry of the directory (a host path ending in '/') that the
// component names: the entry of exactly that name; else the first in byte
// order whose name upper-cased equals it; else the first whose formed name
// equals it. Gives 0 and the entry chosen (empty when none matches), or the
// host's error code. No match is given only after the whole listing has been
// read: a listing that cannot be opened or read to its end (a directory that
// may be searched but not listed included) is a failure of the lookup, never
// a name that is missing, so that a file that may well be there is never
// reported as not found.
int FindEntry(const std::string& directory, std::string_view component, std::string& chosen) {
  chosen.clear();
  bool found = false;
  if (const int error = HasEntry(directory + std::string(component), found); error != 0 || found) {
    if (found) chosen.assign(component);
    return error;
  }
  // Padding blanks do not change which file is meant.
  const std::string wanted = WithoutPadding(component);
  if (wanted != component) {
    if (const int error = HasEntry(directory + wanted, found); error != 0 || found) {
      if (found) chosen = wanted;
      return error;
    }
  }

  DIR* listing = RetryInterrupted([&] { return opendir(directory.c_str()); });
  if (listing == nullptr) return errno;
  int bestRank = 0; // 0 none yet, 2 upper-cased, 3 formed
  for (;;) {
    const dirent* entry = RetryInterrupted([&] { return readdir(listing); });
    if (entry == nullptr) {
      // errno is 0 at the end of the listing, else the reason it stopped.
      const int error = errno;
      closedir(listing);
      if (error != 0) chosen.clear();
      return error;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    int rank = 0;
    if (UpperCased(name) == wanted) {
      rank = 2;
    } else if (const auto formed = FormEntryName(name); formed && *formed == wanted) {
      rank = 3;
    }
    if (rank == 0) continue;
    if (bestRank == 0 || rank < bestRank || (rank == bestRank && name < std::string_view(chosen))) {
      bestRank = rank;
      chosen.assign(name);
    }
  }
}

// A full name resolved on the host.
struct Resolved {
  std::string directory;       // host path of the directory the last component lies in, ending in '/'
  std::string last;            // the last component as it arrived
  std::string entry;           // the entry found for it; empty when none matches
  bool namesDirectory = false; // the name ends in a separator (or is the root): `directory` is what it names
};

// Resolves a full name C:\COMP\...\LAST from the host's root. A directory on
// the way that is missing is path not found; the last component may be missing.
// Any other failure is the lookup's own, an inquiry's: it refuses no access
// level, so the channel tries no other one, which would look again.
Failure Resolve(std::string_view fullName, Resolved& out) {
  if (fullName.find('\0') != std::string_view::npos) return Failure::Refuse(Refusal::Other);
  if (fullName.size() < 2 || fullName[1] != ':' || (fullName[0] != 'C' && fullName[0] != 'c')) {
    return Failure::Refuse(Refusal::PathNotFound); // only drive C: exists
  }
  std::vector<std::string_view> components;
  std::string_view rest = fullName.substr(2);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    if (end > 0) components.push_back(rest.substr(0, end));
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }
  out = Resolved{};
  out.directory = "/";
  out.namesDirectory = components.empty() || IsSeparator(fullName.back());
  const std::size_t walked = out.namesDirectory ? components.size() : components.size() - 1;
  std::string entry;
  for (std::size_t i = 0; i < walked; ++i) {
    const int error = FindEntry(out.directory, components[i], entry);
    if (error == ENOENT || error == ENOTDIR || (error == 0 && entry.empty())) {
      return Failure::Refuse(Refusal::PathNotFound);
    }
    if (error != 0) return HostFailure(error, HostCall::Inquire, DeviceKind::Disk);
    out.directory += entry;
    out.directory += '/';
  }
  if (out.namesDirectory) return Failure::None();
  out.last.assign(components.back());
  // The last component's own absence is no error (the entry is empty); a
  // directory that is missing or is none is.
  const int error = FindEntry(out.directory, out.last, out.entry);
  if (error == ENOENT || error == ENOTDIR) return Failure::Refuse(Refusal::PathNotFound);
  if (error != 0) return HostFailure(error, HostCall::Inquire, DeviceKind::Disk);
  return Failure::None();
}

// A name ending in a separator names a directory: denied when it is one.
Failure DirectoryNamed(const std::string& directory) {
  struct stat status {};
  if (RetryInterrupted([&] { return stat(directory.c_str(), &status); }) == 0 && S_ISDIR(status.st_mode)) {
    return Failure::Refuse(Refusal::AccessDenied);
  }
  return Failure::Refuse(Refusal::PathNotFound);
}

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

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  return RetryInterrupted([&] { return open(path.c_str(), flags, mode); });
}

// Opens the entry found at the access level, with the further flags given;
// the value is the descriptor. The channel only ever reads, and the batch is
// never opened for writing when the host would let it be read: a write-open
// would show file watchers a change of the batch when it is closed, and would
// break a read lease that a file server holds. A level with writing is first
// asked of the host (by the file's permissions for the effective user and a
// file system that may be written); its refusal is the level's answer, and a
// level that it would grant opens for reading. Only the write-only level of
// a file that the host will not let be read opens for writing, so that the
// host's answer to that open is the level's answer.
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

// Waits until the descriptor is ready for the events asked for. A descriptor
// left non-blocking by another program (the flags of an open file are shared)
// answers EAGAIN instead of waiting; the wait makes it behave as the blocking
// one that the run expects.
void AwaitReady(int fd, short events) {
  pollfd watch{fd, events, 0};
  RetryInterrupted([&] { return poll(&watch, 1, -1); });
}

ssize_t ReadRetrying(int fd, void* buffer, std::size_t count) {
  for (;;) {
    const ssize_t n = RetryInterrupted([&] { return read(fd, buffer, count); });
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    AwaitReady(fd, POLLIN);
  }
}

// How the wait of a pipe, FIFO or device named as the batch ended.
enum class BatchWait : std::uint8_t { Ready, Key };

// The rest between the asks of a wait whose poll fails.
void RestAfterFailedPoll() {
  timespec rest{0, 10'000'000}; // 10 ms
  RetryInterrupted([&] { return nanosleep(&rest, &rest); });
}

// Waits until the batch has something to deliver (bytes, its end, or an
// error) or a key is typed at the input terminal. The batch is asked first,
// so a terminal named as the batch that is the input terminal too gives its
// bytes to the batch. A FIFO opened before any writer came has nothing to
// deliver until a writer writes or goes, which is the wait its open would
// have made. A poll that fails (the host short of memory) is asked again
// after a short rest, as the key poll asks a failing terminal again; only
// when the host has not been able to wait on both for as long as the key
// poll allows a failing terminal does the read go ahead and wait as it would
// have without a key to watch.
BatchWait AwaitBatchOrKey(int fd, int keyTerminal) {
  pollfd watch[2] = {{fd, POLLIN, 0}, {keyTerminal, POLLIN, 0}};
  std::int64_t failingSince = -1;
  for (;;) {
    const int ready = RetryInterrupted([&] { return poll(watch, 2, -1); });
    if (ready < 0) {
      const std::int64_t now = ReadMonotonicClock();
      if (failingSince < 0) failingSince = now;
      if (now - failingSince >= kFailingPollBound) return BatchWait::Ready;
      RestAfterFailedPoll();
      continue;
    }
    failingSince = -1;
    if (watch[0].revents != 0) return BatchWait::Ready;
    if (watch[1].revents != 0) return BatchWait::Key;
  }
}

// Clears O_NONBLOCK, so that the descriptor's reads wait as the run expects.
void MakeBlocking(int fd) {
  const int flags = RetryInterrupted([&] { return fcntl(fd, F_GETFL); });
  if (flags >= 0) RetryInterrupted([&] { return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); });
}

// What isatty tells, asked through the retrying of interrupted calls.
bool IsTerminal(int fd) {
  termios settings{};
  return ReadTerminalSettings(fd, settings);
}

DeviceKind DeviceKindOf(int fd) {
  struct stat status {};
  const bool inquired = RetryInterrupted([&] { return fstat(fd, &status); }) == 0;
  return (inquired && S_ISCHR(status.st_mode)) ? DeviceKind::Character : DeviceKind::Disk;
}

// The settings of raw mode: bytes pass unchanged, no echo, no line editing,
// no signals from the keyboard, and a read returns as soon as a byte is there.
termios RawSettings(termios settings) {
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  settings.c_cflag |= CS8;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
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
    const int null = OpenRetrying("/dev/null", O_RDWR | O_NOCTTY);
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
  // The console is a terminal on standard input or output; the null device
  // and every other device are not.
  info.isConsoleIn = info.isDevice && handle == kStdinHandle && IsTerminal(handle);
  info.isConsoleOut = info.isDevice && handle == kStdoutHandle && IsTerminal(handle);
  return {info, Failure::None()};
}

Failure PosixFiles::SetRawMode(Handle handle) {
  OpenHandle* open = Find(handle);
  // Only a handle opened here can have its settings put back at its close.
  if (open == nullptr) return Failure::Refuse(Refusal::Other);
  termios settings{};
  if (!ReadTerminalSettings(open->fd, settings)) {
    // A device that is not a terminal passes its bytes unchanged already.
    if (errno == ENOTTY || errno == EINVAL) return Failure::None();
    return HostFailure(errno, HostCall::Inquire, DeviceKind::Character);
  }
  // Raw already: the settings found before the first change are the ones put back.
  if (open->rawMode != 0) return Failure::None();
  // Kept in the record of changed terminals, which every end puts back: the
  // close, the end of the process, and every signal that ends or stops it.
  open->rawMode = ChangeTerminal(open->fd, settings, RawSettings(settings));
  if (open->rawMode == 0) return HostFailure(errno, HostCall::Inquire, DeviceKind::Character);
  return Failure::None();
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
