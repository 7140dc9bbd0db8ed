// The table of critical failures; see critical_errors.h.
#include "runtime/critical_errors.h"

namespace korvalt {

MessageKey CriticalFailureError(Platform& platform, const Failure& failure) {
  // A sharing or lock violation given as the reason comes before the failure code.
  if (failure.sharingOrLock) return errors::PermissionDenied;
  const bool onDisk = failure.device == DeviceKind::Disk;
  switch (failure.code) {
    case CriticalCode::WriteProtected:
      // The platform's disk buffers are reset before the error is given, so
      // that none is left in the state of the transfer the disk refused.
      platform.ResetDisk();
      return errors::PermissionDenied;
    case CriticalCode::UnknownUnit:
      return errors::DeviceUnavailable;
    case CriticalCode::OutOfPaper:
      return errors::OutOfPaper;
    case CriticalCode::WriteFault:
      return errors::DeviceFault;
    case CriticalCode::NotReady:
      return onDisk ? errors::DiskNotReady : errors::DeviceTimeout;
    case CriticalCode::UnknownMedium:
      return onDisk ? errors::DiskMediaError : errors::DeviceIoError;
    default:
      return errors::DeviceIoError;
  }
}

MessageKey CallFailureError(Platform& platform, const Failure& failure, MessageKey refusedError) {
  return failure.type == Failure::Type::Critical ? CriticalFailureError(platform, failure) : refusedError;
}

} // namespace korvalt
