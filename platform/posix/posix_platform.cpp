// The POSIX platform's own services: the version, the command tail, the
// memory (the host's own allocator serves, so every request is granted), the
// code segment of the error site, and the end of the process.
#include "platform/posix/posix_platform.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/posix/terminal_settings.h"

namespace korvalt {

PosixPlatform::PosixPlatform(int argc, char** argv, MonotonicNanoseconds clock, KeyAsks asks)
    : console_(0, 1, clock, asks) {
  // The waits of a pipe, FIFO or device named as the batch end on a key at
  // the input terminal, as the walk's key poll would find it.
  files_.WatchKeysOn(console_.KeyTerminal());
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail_.push_back(' ');
    tail_.append(argv[i]);
  }
}

// A version that passes the start-up check.
PlatformVersion PosixPlatform::Version() { return {6, 22}; }

void PosixPlatform::PlainProgramEnd() {
  console_.ReleaseConsole();
  PutBackEveryTerminal();
  _exit(0);
}

void PosixPlatform::EndProcess(std::uint8_t exitCode) {
  // The platform puts back what the process changed when it ends; on this
  // host that includes every terminal still in the run's settings (after a
  // memory-system error, which skips the put-backs) and every put-back that
  // the host refused when it was first tried.
  console_.ReleaseConsole();
  PutBackEveryTerminal();
  _exit(exitCode);
}

std::span<char> PosixPlatform::CommandTail() { return {tail_.data(), tail_.size()}; }

Result<std::uint16_t> PosixPlatform::ReadAt(Handle handle, std::uint32_t offset, std::span<std::uint8_t> buffer) {
  const auto result = files_.ReadAt(handle, offset, buffer);
  if (!result.ok() || result.value < buffer.size()) console_.NoteShortRead();
  return result;
}

// A device delivers what it gives; a short delivery ends the walk in this
// pass, so its key poll asks the terminal at once, as after a short read of a
// file.
Result<std::uint16_t> PosixPlatform::ReadBytes(Handle handle, std::span<std::uint8_t> buffer) {
  const auto result = files_.ReadBytes(handle, buffer);
  if (!result.ok() || result.value < buffer.size()) console_.NoteShortRead();
  return result;
}

// Standard input is the console exactly when the console took it as a
// terminal when it was made, before anything was changed. The key mode is set
// on that decision, so the redirection flag follows the same one, whatever a
// later look at the handle would tell: input read as redirected in the key
// mode would come back empty at its first read, as at its end, and a console
// that is no terminal to the key poll would never see a key.
Result<DeviceInformation> PosixPlatform::DeviceInfo(Handle handle) {
  if (handle != kStdinHandle) return files_.DeviceInfo(handle);
  if (console_.InputIsTerminal()) return {{.isDevice = true, .isConsoleIn = true}, Failure::None()};
  Result<DeviceInformation> info = files_.DeviceInfo(handle);
  info.value.isConsoleIn = false;
  return info;
}

MemoryAnswer PosixPlatform::SetUpMemory() { return MemoryAnswer::Granted; }
bool PosixPlatform::SetUpStack() { return true; }
MemoryAnswer PosixPlatform::TakeMemory(std::uint16_t) { return MemoryAnswer::Granted; }
MemoryAnswer PosixPlatform::GiveBackMemory() { return MemoryAnswer::Granted; }

// The tool's code has no segment on this host; the error site's first number
// is a fixed value, the same for every failing step.
std::uint16_t PosixPlatform::CodeSegment() { return 0x0000; }

} // namespace korvalt
