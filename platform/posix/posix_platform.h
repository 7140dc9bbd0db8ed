// The platform services on a POSIX (Linux) host: the files of posix_files.h,
// the console of posix_console.h, and the rest (version, command tail, memory,
// the end of the process) here.
#pragma once

#include <string>

#include "runtime/platform.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_files.h"

namespace korvalt {

class PosixPlatform final : public Platform {
 public:
  // The command tail is the arguments after the program's name joined by
  // single blanks. The console is standard input and output; the clock and
  // the way of the asks serve its key poll.
  PosixPlatform(int argc, char** argv, MonotonicNanoseconds clock = ReadMonotonicClock,
                KeyAsks asks = KeyAsks::BySignal);

  PlatformVersion Version() override;
  [[noreturn]] void PlainProgramEnd() override;
  [[noreturn]] void EndProcess(std::uint8_t exitCode) override;
  std::span<char> CommandTail() override;
  std::uint8_t CurrentDrive() override { return files_.CurrentDrive(); }
  Result<bool> DriveExists(std::uint8_t drive) override { return files_.DriveExists(drive); }
  Result<std::uint16_t> CurrentDirectory(std::uint8_t drive, std::span<char> buffer) override {
    return files_.CurrentDirectory(drive, buffer);
  }
  Result<Handle> OpenFile(std::string_view fullName, Access access) override {
    return files_.OpenFile(fullName, access);
  }
  Failure CloseFile(Handle handle) override { return files_.CloseFile(handle); }
  Result<std::uint16_t> ReadAt(Handle handle, std::uint32_t offset, std::span<std::uint8_t> buffer) override;
  Result<std::uint16_t> ReadBytes(Handle handle, std::span<std::uint8_t> buffer) override;
  Result<std::uint16_t> WriteBytes(Handle handle, std::span<const std::uint8_t> bytes) override {
    return files_.WriteBytes(handle, bytes);
  }
  Result<DeviceInformation> DeviceInfo(Handle handle) override;
  Failure SetRawMode(Handle handle) override { return files_.SetRawMode(handle); }
  void ResetDisk() override { files_.ResetDisk(); }

  void ClaimConsole() override { console_.ClaimConsole(); }
  void ReleaseConsole() override { console_.ReleaseConsole(); }
  bool KeyWaiting() override { return console_.KeyWaiting(); }
  KeyStroke ReadKey() override { return console_.ReadKey(); }
  void ScreenOut(std::uint8_t character) override { console_.ScreenOut(character); }
  void ConsoleOut(std::uint8_t byte) override { console_.ConsoleOut(byte); }
  void FlushKeyboard() override { console_.FlushKeyboard(); }
  std::uint8_t FlushAndReadKey() override { return console_.FlushAndReadKey(); }
  bool BreakChecking() override { return console_.BreakChecking(); }
  void SetBreakChecking(bool on) override { console_.SetBreakChecking(on); }
  void InstallBreakHandler() override { console_.InstallBreakHandler(); }
  void InstallCriticalHandler() override { console_.InstallCriticalHandler(); }
  void RestoreCriticalHandler() override { console_.RestoreCriticalHandler(); }

  MemoryAnswer SetUpMemory() override;
  bool SetUpStack() override;
  MemoryAnswer TakeMemory(std::uint16_t bytes) override;
  MemoryAnswer GiveBackMemory() override;
  std::uint16_t CodeSegment() override;

 private:
  // The files come first so that the standard handles are whole before the
  // console looks at them.
  PosixFiles files_;
  PosixConsole console_;
  std::string tail_; // the joined arguments
};

} // namespace korvalt
