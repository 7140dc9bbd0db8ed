// The POSIX (Linux) file services and their handles: the one drive C: over the
// host's root, the working directory as the current directory, files, pipes
// and character devices opened as the batch (their names found by
// name_lookup.h), and the standard handles. Host errors become failures
// through platform/posix/host_errors.h.
#pragma once

#include <termios.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/terminal_settings.h"
#include "runtime/platform.h"

namespace korvalt {

class PosixFiles {
 public:
  // Reopens a closed standard handle (0, 1 or 2) on the null device, so that
  // the batch file can never take the number of a standard handle.
  PosixFiles();
  ~PosixFiles();
  PosixFiles(const PosixFiles&) = delete;
  PosixFiles& operator=(const PosixFiles&) = delete;

  std::uint8_t CurrentDrive();
  Result<bool> DriveExists(std::uint8_t drive);
  Result<std::uint16_t> CurrentDirectory(std::uint8_t drive, std::span<char> buffer);
  Result<Handle> OpenFile(std::string_view fullName, Access access);
  Failure CloseFile(Handle handle);
  Result<std::uint16_t> ReadAt(Handle handle, std::uint32_t offset, std::span<std::uint8_t> buffer);
  Result<std::uint16_t> ReadBytes(Handle handle, std::span<std::uint8_t> buffer);
  Result<std::uint16_t> WriteBytes(Handle handle, std::span<const std::uint8_t> bytes);
  Result<DeviceInformation> DeviceInfo(Handle handle);
  Failure SetRawMode(Handle handle);
  void ResetDisk();

  // The input terminal whose keys end the waits of a pipe, FIFO or device
  // named as the batch (its open and its reads); -1, the start, for none.
  void WatchKeysOn(int terminal) { keyTerminal_ = terminal; }

 private:
  // What an opened handle is, which decides how a positioned read works.
  enum class Kind : std::uint8_t { File, Pipe, Device };

  // A handle that this object opened, with what its reads need to remember.
  struct OpenHandle {
    int fd = -1;
    Kind kind = Kind::File;
    std::uint64_t consumed = 0;            // a pipe: bytes read from it so far
    std::vector<std::uint8_t> kept;        // a pipe: the bytes of the last read, which end at `consumed`
    TerminalChange rawMode = 0;            // a terminal switched to raw mode: its change in the record
  };

  OpenHandle* Find(Handle handle);
  Kind KindOf(int fd);
  Result<Handle> Adopt(int fd, Kind kind);
  Result<std::uint16_t> ReadPipeAt(OpenHandle& open, std::uint64_t offset, std::span<std::uint8_t> buffer);
  Result<std::uint16_t> ReadPipeOn(OpenHandle& open, std::uint64_t offset, std::span<std::uint8_t> buffer);
  ssize_t ReadWaiting(int fd, void* buffer, std::size_t count);

  std::vector<OpenHandle> open_; // the handles opened here and not yet closed
  int keyTerminal_ = -1;         // see WatchKeysOn
  bool keyEndedWait_ = false;    // a key ended the wait of the read being made
};

} // namespace korvalt
