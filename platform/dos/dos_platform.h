// The platform services on MS-DOS: interrupt 21h for the version, drives and
// directories, files, the standard handles, direct console output and the
// keyboard flush, break checking, vectors, memory and the end of the process;
// the BIOS keyboard (16h); the report on the text screen (dos_screen.h); the
// run's own break and critical-error handlers (critical_handler.S).
//
// Every DOS call that can fail reports it by the carry flag. The reason is the
// extended error (function 59h) on DOS 3 and later, the code in AX before.
// A failure that DOS reported through the critical-error interrupt during the
// call comes back as a critical failure, whatever the call itself answered.
#pragma once

#include <cstdint>

#include "platform/dos/dos_registers.h"
#include "platform/dos/dos_screen.h"
#include "runtime/platform.h"

namespace korvalt::dos {

// The reason of a refused call, from the DOS error code (or the extended
// error) that came with it. On DOS before 3 an access denial has no known reason.
Refusal RefusalOf(std::uint16_t errorCode, bool extendedErrorKnown);

// The critical failure that the handler recorded.
Failure CriticalFailureOf(const CriticalRecord& record);

class DosPlatform final : public Platform {
 public:
  PlatformVersion Version() override;
  [[noreturn]] void PlainProgramEnd() override;
  [[noreturn]] void EndProcess(std::uint8_t exitCode) override;
  std::span<char> CommandTail() override;

  std::uint8_t CurrentDrive() override;
  Result<bool> DriveExists(std::uint8_t drive) override;
  Result<std::uint16_t> CurrentDirectory(std::uint8_t drive, std::span<char> buffer) override;

  Result<Handle> OpenFile(std::string_view fullName, Access access) override;
  Failure CloseFile(Handle handle) override;
  Result<std::uint16_t> ReadAt(Handle handle, std::uint32_t offset, std::span<std::uint8_t> buffer) override;
  Result<std::uint16_t> ReadBytes(Handle handle, std::span<std::uint8_t> buffer) override;
  Result<std::uint16_t> WriteBytes(Handle handle, std::span<const std::uint8_t> bytes) override;
  Result<DeviceInformation> DeviceInfo(Handle handle) override;
  Failure SetRawMode(Handle handle) override;
  void ResetDisk() override;

  void ClaimConsole() override;
  void ReleaseConsole() override;
  bool KeyWaiting() override;
  KeyStroke ReadKey() override;
  void ScreenOut(std::uint8_t character) override;
  void ConsoleOut(std::uint8_t byte) override;
  void FlushKeyboard() override;
  std::uint8_t FlushAndReadKey() override;

  bool BreakChecking() override;
  void SetBreakChecking(bool on) override;
  void InstallBreakHandler() override;
  void InstallCriticalHandler() override;
  void RestoreCriticalHandler() override;

  MemoryAnswer SetUpMemory() override;
  bool SetUpStack() override;
  MemoryAnswer TakeMemory(std::uint16_t bytes) override;
  MemoryAnswer GiveBackMemory() override;

  std::uint16_t CodeSegment() override;

 private:
  // One DOS call with the critical-error record cleared before it; the
  // outcome: success, the refusal (carry set), or the recorded critical failure.
  Failure Call(Registers& registers);
  // The outcome of a call that succeeded or failed by the carry flag.
  Failure Outcome(const Registers& registers);
  // The seek or the read of a window, made in every pass of the walk: the
  // service AX with BX, CX and DX, called straight (see dos_platform.cpp);
  // AX as the service leaves it, and the outcome as Call gives it.
  Failure WalkCall(std::uint16_t function, std::uint16_t bx, std::uint16_t cx, std::uint16_t dx, std::uint16_t& ax);
  // Copies the name into the zero-ended buffer DOS needs; false when it does not fit.
  bool PutName(std::string_view fullName);

  bool extendedErrors_ = true;    // DOS 3 or later: function 59h gives the reason
  bool enhancedKeyboard_ = false; // the BIOS keyboard's enhanced functions are there
  bool breakKeyTaken_ = false;    // the key poll took the entry that Ctrl-Break leaves
  std::uint16_t savedCriticalSegment_ = 0; // the handler that was in place before the run's
  std::uint16_t savedCriticalOffset_ = 0;
  std::uint16_t recordBlock_ = 0;  // the segment of the channel record's block; 0 when none
  Screen screen_;
  char name_[132] = {};            // the zero-ended name of the last open
};

} // namespace korvalt::dos
