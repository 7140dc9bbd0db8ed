// The batch file channel; see batch_channel.h. The open forms the full name,
// tries the access levels in turn, makes the channel record and switches a
// character device to raw mode; a name that matches no file is an error, and
// the channel never creates one. A read is one platform
// call straight into the caller's window; nothing is cached between reads.
// Every refusal of a platform call becomes its run error through one table of
// (call, reason, error).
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

// The platform calls of the channel whose refusals it turns into run errors.
enum class ChannelCall : std::uint8_t {
  Open,        // the open of the name, after the last access level tried
  FileRead,    // the positioned read of a disk file
  DeviceRead,  // the read of a character device
  FileClose,   // the close of a disk file
  DeviceClose, // the close of a character device
  DeviceCheck, // the device information of the opened handle, and raw mode
};

// One row of the refusal table: the call, the reason the platform gives (or
// any reason) and the run error.
struct RefusalRow {
  ChannelCall call;
  bool anyReason;  // the row matches every refusal of its call
  Refusal refusal; // the reason matched when anyReason is false
  MessageKey error;
};

constexpr RefusalRow When(ChannelCall call, Refusal refusal, MessageKey error) { return {call, false, refusal, error}; }
constexpr RefusalRow Otherwise(ChannelCall call, MessageKey error) { return {call, true, Refusal::Other, error}; }

// Every refusal of the channel's platform calls, as the run error it raises.
// The first row that matches the call and the reason wins; each call ends in
// a row for any other reason. A critical failure goes through the
// critical-failure table instead.
constexpr std::array kRefusalTable{
    // A sharing or lock violation is a permission matter; any other denial,
    // the name of a directory among them, is an access error.
    When(ChannelCall::Open, Refusal::SharingViolation, errors::PermissionDenied),
    When(ChannelCall::Open, Refusal::LockViolation, errors::PermissionDenied),
    // A name that matches no file is an error, never a file to create: an
    // empty file made in its place would count 0 with the exit code of a
    // success, and would hide the real batch that arrives under the name later.
    When(ChannelCall::Open, Refusal::FileNotFound, errors::FileNotFound),
    When(ChannelCall::Open, Refusal::PathNotFound, errors::PathNotFound),
    When(ChannelCall::Open, Refusal::NoHandleLeft, errors::TooManyFiles),
    Otherwise(ChannelCall::Open, errors::PathFileAccessError),

    When(ChannelCall::FileRead, Refusal::SeekRefused, errors::BadRecordNumber),
    When(ChannelCall::FileRead, Refusal::SharingViolation, errors::PermissionDenied),
    When(ChannelCall::FileRead, Refusal::LockViolation, errors::PermissionDenied),
    Otherwise(ChannelCall::FileRead, errors::PathFileAccessError),
    Otherwise(ChannelCall::DeviceRead, errors::DeviceIoError),

    When(ChannelCall::FileClose, Refusal::SharingViolation, errors::PermissionDenied),
    When(ChannelCall::FileClose, Refusal::LockViolation, errors::PermissionDenied),
    Otherwise(ChannelCall::FileClose, errors::PathFileAccessError),
    Otherwise(ChannelCall::DeviceClose, errors::DeviceIoError),

    Otherwise(ChannelCall::DeviceCheck, errors::DeviceIoError),
};

constexpr bool Matches(const RefusalRow& row, ChannelCall call, Refusal refusal) {
  return row.call == call && (row.anyReason || row.refusal == refusal);
}

// True when every call reaches a row whatever the reason, so the lookup below
// never falls off the end of the table.
constexpr bool EveryCallHasAFinalRow() {
  for (std::uint8_t call = 0; call <= static_cast<std::uint8_t>(ChannelCall::DeviceCheck); ++call) {
    bool found = false;
    for (const RefusalRow& row : kRefusalTable) {
      if (row.call == static_cast<ChannelCall>(call) && row.anyReason) found = true;
    }
    if (!found) return false;
  }
  return true;
}
static_assert(EveryCallHasAFinalRow(), "every channel call needs a row for any other reason");

MessageKey RefusalError(ChannelCall call, Refusal refusal) {
  for (const RefusalRow& row : kRefusalTable) {
    if (Matches(row, call, refusal)) return row.error;
  }
  return errors::PathFileAccessError;
}

// The run error of a failed call of the channel: the critical-failure table
// for a critical failure, the refusal table for a refusal.
MessageKey ChannelCallError(Platform& platform, ChannelCall call, const Failure& failure) {
  return CallFailureError(platform, failure, RefusalError(call, failure.refusal));
}

ChannelCall ReadCall(bool isDevice) { return isDevice ? ChannelCall::DeviceRead : ChannelCall::FileRead; }
ChannelCall CloseCall(bool isDevice) { return isDevice ? ChannelCall::DeviceClose : ChannelCall::FileClose; }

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
    if (!opened.failure.denied()) break;
  }
  return opened;
}

StepResult<Handle> OpenTheName(Platform& platform, std::string_view fullName) {
  const Result<Handle> opened = OpenAtAnAccessLevel(platform, fullName);
  if (opened.ok()) return StepResult<Handle>::Done(opened.value);
  return StepResult<Handle>::Fail(ChannelCallError(platform, ChannelCall::Open, opened.failure));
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

  const StepResult<Handle> opened = OpenTheName(platform, full.View());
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
  record.handle = handle;
  record.fullName = full.text;
  record.fullNameLength = full.length;

  StepStatus checked = StepStatus::Done();
  const Result<DeviceInformation> info = platform.DeviceInfo(handle);
  if (!info.ok()) {
    checked = StepStatus::Fail(ChannelCallError(platform, ChannelCall::DeviceCheck, info.failure));
  } else if (info.value.isDevice) {
    record.isDevice = true;
    const Failure raw = platform.SetRawMode(handle);
    if (!raw.ok()) checked = StepStatus::Fail(ChannelCallError(platform, ChannelCall::DeviceCheck, raw));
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
  if (!read.ok()) return StepStatus::Fail(ChannelCallError(platform, ReadCall(record_.isDevice), read.failure));

  const std::size_t delivered = read.value < window.size() ? read.value : window.size();
  const std::uint32_t end = offset + static_cast<std::uint32_t>(delivered);
  if (end > kHighestPosition) return StepStatus::Fail(errors::BadRecordNumber);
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
  if (!closed.ok()) status = StepStatus::Fail(ChannelCallError(platform, CloseCall(record.isDevice), closed));
  const StepStatus given = MemoryAnswerStatus(platform.GiveBackMemory());
  return status.ok() ? given : status;
}

} // namespace korvalt
