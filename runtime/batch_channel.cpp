// The batch file channel; see batch_channel.h. The open forms the full name,
// tries the access levels in turn, creates a missing file, makes the channel
// record and switches a character device to raw mode. A read is one platform
// call straight into the caller's window; nothing is cached between reads.
#include "runtime/batch_channel.h"

#include <limits>

#include "runtime/critical_errors.h"
#include "runtime/memory_errors.h"

namespace korvalt {
namespace {

constexpr std::uint16_t kHighestFileNumber = 255;
constexpr std::uint32_t kHighestPosition = std::numeric_limits<std::int32_t>::max();

// The access levels of the open, in the order they are tried.
constexpr std::array<Access, 3> kAccessLevels{Access::ReadWrite, Access::WriteOnly, Access::ReadOnly};

// Denied, whatever the reason the platform gives for it.
bool IsDenied(const Failure& failure) {
  return failure.refused(Refusal::AccessDenied) || failure.refused(Refusal::AccessDeniedReasonUnknown) ||
         failure.refused(Refusal::SharingViolation) || failure.refused(Refusal::LockViolation) ||
         failure.refused(Refusal::NoDirectoryEntry);
}

bool IsSharingOrLock(const Failure& failure) {
  return failure.refused(Refusal::SharingViolation) || failure.refused(Refusal::LockViolation);
}

// Denied at every access level.
MessageKey DeniedError(const Failure& failure) {
  return IsSharingOrLock(failure) ? errors::PermissionDenied : errors::PathFileAccessError;
}

// A refused transfer: a read, or the close.
MessageKey TransferRefusalError(const Failure& failure, bool isDevice) {
  if (isDevice) return errors::DeviceIoError;
  return DeniedError(failure);
}

// The creation of a missing file refused: 67 when the directory has no room
// for the entry or the platform cannot tell why it denied it.
MessageKey CreationRefusalError(const Failure& failure) {
  if (failure.refused(Refusal::NoDirectoryEntry) || failure.refused(Refusal::AccessDeniedReasonUnknown)) {
    return errors::TooManyFiles;
  }
  return errors::PathFileAccessError;
}

MessageKey ReservedDeviceError(ReservedDevice device) {
  // The serial ports would be set up from the text after the colon first; on
  // this tool there is nothing to set up, so any text passes to the refusal.
  return device == ReservedDevice::Pipe ? errors::FeatureRemoved : errors::BadFileMode;
}

// Opens with read-and-write access, and tries write-only and then read-only
// access only while the last try was denied. Gives the last try's outcome.
Result<Handle> OpenAtAnAccessLevel(Platform& platform, std::string_view fullName) {
  Result<Handle> opened;
  for (const Access access : kAccessLevels) {
    opened = platform.OpenFile(fullName, access);
    if (!IsDenied(opened.failure)) break;
  }
  return opened;
}

// A missing file: created empty, closed and opened again.
StepResult<Handle> CreateAndReopen(Platform& platform, std::string_view fullName) {
  const Result<Handle> created = platform.CreateFile(fullName);
  if (!created.ok()) {
    return StepResult<Handle>::Fail(CallFailureError(platform, created.failure, CreationRefusalError(created.failure)));
  }
  const Failure closed = platform.CloseFile(created.value);
  if (!closed.ok()) {
    return StepResult<Handle>::Fail(CallFailureError(platform, closed, TransferRefusalError(closed, false)));
  }
  const Result<Handle> reopened = OpenAtAnAccessLevel(platform, fullName);
  if (reopened.ok()) return StepResult<Handle>::Done(reopened.value);
  const Failure& failure = reopened.failure;
  MessageKey refused = errors::PathFileAccessError;
  if (IsDenied(failure)) {
    refused = DeniedError(failure);
  } else if (failure.refused(Refusal::FileNotFound)) {
    refused = errors::FileNotFound;
  }
  return StepResult<Handle>::Fail(CallFailureError(platform, failure, refused));
}

StepResult<Handle> OpenOrCreate(Platform& platform, std::string_view fullName) {
  const Result<Handle> opened = OpenAtAnAccessLevel(platform, fullName);
  if (opened.ok()) return StepResult<Handle>::Done(opened.value);
  const Failure& failure = opened.failure;
  if (failure.refused(Refusal::FileNotFound)) return CreateAndReopen(platform, fullName);
  MessageKey refused = errors::PathFileAccessError;
  if (IsDenied(failure)) {
    refused = DeniedError(failure);
  } else if (failure.refused(Refusal::PathNotFound)) {
    refused = errors::PathNotFound;
  } else if (failure.refused(Refusal::NoHandleLeft)) {
    refused = errors::TooManyFiles;
  }
  return StepResult<Handle>::Fail(CallFailureError(platform, failure, refused));
}

// The bytes a read transfers: the destination's own length for a size of 0,
// else the size given, never more than the destination holds nor more than
// one platform read can deliver.
std::span<std::uint8_t> ReadWindow(std::span<std::uint8_t> destination, std::uint16_t size) {
  std::size_t count = size == 0 ? destination.size() : size;
  if (count > destination.size()) count = destination.size();
  if (count > std::numeric_limits<std::uint16_t>::max()) count = std::numeric_limits<std::uint16_t>::max();
  return destination.first(count);
}

} // namespace

StepStatus BatchChannel::Open(Platform& platform, std::string_view name, std::uint16_t fileNumber,
                              std::int16_t recordLength) {
  if (fileNumber > kHighestFileNumber) return StepStatus::Fail(errors::BadFileNameOrNumber);
  FullName full;
  if (const StepStatus formed = FormFullName(platform, name, full); !formed.ok()) return formed;
  if (fileNumber == 0) return StepStatus::Fail(errors::BadFileNameOrNumber);
  // The channel holds one record: another number while it is open has no room.
  if (open_) return StepStatus::Fail(fileNumber == record_.fileNumber ? errors::FileAlreadyOpen : errors::TooManyFiles);
  if (recordLength != kDefaultRecordLength && recordLength < 1) return StepStatus::Fail(errors::IllegalFunctionCall);
  if (full.device != ReservedDevice::None) return StepStatus::Fail(ReservedDeviceError(full.device));

  const StepResult<Handle> opened = OpenOrCreate(platform, full.View());
  if (!opened.ok()) return opened.status;
  return MakeRecord(platform, full, static_cast<std::uint8_t>(fileNumber), opened.value);
}

StepStatus BatchChannel::MakeRecord(Platform& platform, const FullName& full, std::uint8_t fileNumber,
                                    Handle handle) {
  // An open that fails from here on holds nothing afterwards: the handle is
  // given back, and the record's memory with it once taken. What the platform
  // answers to these is passed over; the error of the failed step stands.
  const StepStatus taken = MemoryAnswerStatus(platform.TakeMemory(static_cast<std::uint16_t>(sizeof(Record))));
  if (!taken.ok()) {
    (void)platform.CloseFile(handle);
    return taken;
  }
  Record record;
  record.fileNumber = fileNumber;
  record.mode = FileMode::Binary;
  record.handle = handle;
  record.fullName = full.text;
  record.fullNameLength = full.length;

  StepStatus checked = StepStatus::Done();
  const Result<DeviceInformation> info = platform.DeviceInfo(handle);
  if (!info.ok()) {
    checked = StepStatus::Fail(CallFailureError(platform, info.failure, errors::DeviceIoError));
  } else if (info.value.isDevice) {
    record.isDevice = true;
    const Failure raw = platform.SetRawMode(handle);
    if (!raw.ok()) checked = StepStatus::Fail(CallFailureError(platform, raw, errors::DeviceIoError));
  }
  if (!checked.ok()) {
    (void)platform.CloseFile(handle);
    (void)platform.GiveBackMemory();
    return checked;
  }
  record_ = record;
  open_ = true;
  return StepStatus::Done();
}

StepStatus BatchChannel::ReadAt(Platform& platform, std::uint16_t fileNumber, std::int32_t position,
                                std::span<std::uint8_t> destination, std::uint16_t size) {
  if (position <= 0) return StepStatus::Fail(errors::BadRecordNumber);
  // Binary is the only mode a channel is opened in, so the mode always fits.
  if (!open_ || fileNumber != record_.fileNumber) return StepStatus::Fail(errors::BadFileNameOrNumber);
  const std::span<std::uint8_t> window = ReadWindow(destination, size);
  if (window.empty()) return StepStatus::Done();

  const auto offset = static_cast<std::uint32_t>(position - 1);
  const Result<std::uint16_t> read =
      record_.isDevice ? platform.ReadBytes(record_.handle, window) : platform.ReadAt(record_.handle, offset, window);
  if (!read.ok()) {
    const MessageKey refused = (!record_.isDevice && read.failure.refused(Refusal::SeekRefused))
                                   ? errors::BadRecordNumber
                                   : TransferRefusalError(read.failure, record_.isDevice);
    return StepStatus::Fail(CallFailureError(platform, read.failure, refused));
  }

  const std::size_t delivered = read.value < window.size() ? read.value : window.size();
  const std::uint32_t end = offset + static_cast<std::uint32_t>(delivered);
  if (end > kHighestPosition) return StepStatus::Fail(errors::BadRecordNumber);
  record_.currentPosition = static_cast<std::int32_t>(end);
  record_.atEnd = delivered != window.size();
  for (std::size_t i = delivered; i < window.size(); ++i) window[i] = 0;
  return StepStatus::Done();
}

std::int16_t BatchChannel::EndOfFile(std::uint16_t fileNumber) const {
  return (open_ && fileNumber == record_.fileNumber && record_.atEnd) ? -1 : 0;
}

StepStatus BatchChannel::CloseAll(Platform& platform) {
  if (!open_) return StepStatus::Done();
  // The record is released whatever the platform answers, so a second call
  // finds nothing open.
  const Record record = record_;
  open_ = false;
  record_ = Record{};

  StepStatus status = StepStatus::Done();
  const Failure closed = platform.CloseFile(record.handle);
  if (!closed.ok()) {
    status = StepStatus::Fail(CallFailureError(platform, closed, TransferRefusalError(closed, record.isDevice)));
  }
  const StepStatus given = MemoryAnswerStatus(platform.GiveBackMemory());
  return status.ok() ? given : status;
}

} // namespace korvalt
