// The POSIX (Linux) file services: the one drive C: over the host's root, the
// working directory as the current directory, names found without regard to
// case, files, pipes and character devices as the batch, the standard handles,
// and the one table from the host's error codes to the platform's failures.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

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
  Result<Handle> CreateFile(std::string_view fullName);
  Failure CloseFile(Handle handle);
  Result<std::uint16_t> ReadAt(Handle handle, std::uint32_t offset, std::span<std::uint8_t> buffer);
  Result<std::uint16_t> ReadBytes(Handle handle, std::span<std::uint8_t> buffer);
  Result<std::uint16_t> WriteBytes(Handle handle, std::span<const std::uint8_t> bytes);
  Result<DeviceInformation> DeviceInfo(Handle handle);
  Failure SetRawMode(Handle handle);
  void ResetDisk();
};

} // namespace korvalt
