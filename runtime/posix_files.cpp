// Placeholder until the POSIX file services are built.
#include "runtime/posix_files.h"

namespace korvalt {
// Refuses every file, directory and drive request with the general reason and keeps no state, so
// no call affects a later one. Only the current drive gets a real answer, and the disk reset does
// nothing.
PosixFiles::PosixFiles() = default;
PosixFiles::~PosixFiles() = default;
// Counted from 0 = A, so 2 is drive C; DriveExists counts from 1, where C is 3.
std::uint8_t PosixFiles::CurrentDrive() { return 2; }
// The call itself fails here, so the false beside it does not mean that the drive is missing.
Result<bool> PosixFiles::DriveExists(std::uint8_t) { return {false, Failure::Refuse(Refusal::Other)}; }
Result<std::uint16_t> PosixFiles::CurrentDirectory(std::uint8_t, std::span<char>) { return {0, Failure::Refuse(Refusal::Other)}; }
Result<Handle> PosixFiles::OpenFile(std::string_view, Access) { return {0, Failure::Refuse(Refusal::Other)}; }
Result<Handle> PosixFiles::CreateFile(std::string_view) { return {0, Failure::Refuse(Refusal::Other)}; }
Failure PosixFiles::CloseFile(Handle) { return Failure::Refuse(Refusal::Other); }
Result<std::uint16_t> PosixFiles::ReadAt(Handle, std::uint32_t, std::span<std::uint8_t>) { return {0, Failure::Refuse(Refusal::Other)}; }
Result<std::uint16_t> PosixFiles::ReadBytes(Handle, std::span<std::uint8_t>) { return {0, Failure::Refuse(Refusal::Other)}; }
Result<std::uint16_t> PosixFiles::WriteBytes(Handle, std::span<const std::uint8_t>) { return {0, Failure::Refuse(Refusal::Other)}; }
Result<DeviceInformation> PosixFiles::DeviceInfo(Handle) { return {{}, Failure::Refuse(Refusal::Other)}; }
Failure PosixFiles::SetRawMode(Handle) { return Failure::Refuse(Refusal::Other); }
void PosixFiles::ResetDisk() {}
} // namespace korvalt
