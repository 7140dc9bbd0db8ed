// The table of critical failures: every row with both device kinds, the
// sharing or lock reason ahead of every failure code, and the disk reset that
// only a write-protected disk makes. Also the memory service's answers.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/critical_errors.h"
#include "runtime/memory_errors.h"
#include "tests/core/fake_platform.h"

namespace korvalt::testing {
namespace {

// One row of the table. The flags default to false, so a row names them only when they matter.
// Designated initializers must keep the order of the members here, so moving a member means
// reordering the rows.
struct CriticalCase {
  CriticalCode code;
  DeviceKind device;
  bool sharingOrLock = false; // the platform gives a sharing or lock violation as the reason
  MessageKey error;
  bool resetsDisk = false;    // the disk buffers are reset before the error is given
};

constexpr DeviceKind kDisk = DeviceKind::Disk;
constexpr DeviceKind kChar = DeviceKind::Character;

// Each row gives the input of one call and what must come out of it. A locked and a plain
// write-protected disk both end in PermissionDenied, so resetsDisk is what tells those two rows
// apart. Where the device kind changes the error, both kinds stand here: NotReady is DiskNotReady
// on a disk but DeviceTimeout on a character device.
const std::vector<CriticalCase> kCriticalCases = {
    // A sharing or lock violation as the reason wins over the code, and no reset is made.
    {.code = CriticalCode::WriteProtected, .device = kDisk, .sharingOrLock = true, .error = errors::PermissionDenied},
    {.code = CriticalCode::NotReady, .device = kDisk, .sharingOrLock = true, .error = errors::PermissionDenied},
    {.code = CriticalCode::OutOfPaper, .device = kChar, .sharingOrLock = true, .error = errors::PermissionDenied},
    {.code = CriticalCode::GeneralFailure, .device = kDisk, .sharingOrLock = true, .error = errors::PermissionDenied},
    // Write-protected: the disk buffers are reset first.
    {.code = CriticalCode::WriteProtected, .device = kDisk, .error = errors::PermissionDenied, .resetsDisk = true},
    {.code = CriticalCode::WriteProtected, .device = kChar, .error = errors::PermissionDenied, .resetsDisk = true},
    {.code = CriticalCode::UnknownUnit, .device = kDisk, .error = errors::DeviceUnavailable},
    {.code = CriticalCode::UnknownUnit, .device = kChar, .error = errors::DeviceUnavailable},
    {.code = CriticalCode::OutOfPaper, .device = kChar, .error = errors::OutOfPaper},
    {.code = CriticalCode::OutOfPaper, .device = kDisk, .error = errors::OutOfPaper},
    {.code = CriticalCode::WriteFault, .device = kDisk, .error = errors::DeviceFault},
    {.code = CriticalCode::WriteFault, .device = kChar, .error = errors::DeviceFault},
    {.code = CriticalCode::NotReady, .device = kDisk, .error = errors::DiskNotReady},
    {.code = CriticalCode::NotReady, .device = kChar, .error = errors::DeviceTimeout},
    {.code = CriticalCode::UnknownMedium, .device = kDisk, .error = errors::DiskMediaError},
    {.code = CriticalCode::UnknownMedium, .device = kChar, .error = errors::DeviceIoError},
    // Every other failure.
    {.code = CriticalCode::UnknownCommand, .device = kDisk, .error = errors::DeviceIoError},
    {.code = CriticalCode::DataError, .device = kDisk, .error = errors::DeviceIoError},
    {.code = CriticalCode::BadRequest, .device = kChar, .error = errors::DeviceIoError},
    {.code = CriticalCode::SeekError, .device = kDisk, .error = errors::DeviceIoError},
    {.code = CriticalCode::SectorNotFound, .device = kDisk, .error = errors::DeviceIoError},
    {.code = CriticalCode::ReadFault, .device = kChar, .error = errors::DeviceIoError},
    {.code = CriticalCode::GeneralFailure, .device = kDisk, .error = errors::DeviceIoError},
    {.code = CriticalCode::GeneralFailure, .device = kChar, .error = errors::DeviceIoError},
};

TEST(CriticalFailureError, FirstMatchingRowWins) {
  for (const CriticalCase& c : kCriticalCases) {
    // The rows share the same assertion lines, so the trace is what names the row that failed.
    SCOPED_TRACE(::testing::Message() << "code " << int(c.code) << (c.device == kDisk ? " disk" : " character")
                                    << (c.sharingOrLock ? " sharing" : ""));
    // A new fake for each row starts with no resets and no calls; a shared one would carry the
    // reset of a write-protected row into the rows after it.
    FakePlatform fake;
    const MessageKey error = CriticalFailureError(fake, Failure::Critical(c.code, c.device, c.sharingOrLock));
    EXPECT_EQ(error, c.error) << "got " << int(error.code);
    EXPECT_EQ(fake.diskResets, c.resetsDisk ? 1 : 0);
    // Comparing the whole call list shows that the reset was the sole recorded platform call,
    // which the count above cannot show.
    EXPECT_EQ(fake.calls, c.resetsDisk ? std::vector<std::string>{"ResetDisk"} : std::vector<std::string>{});
  }
}

TEST(CallFailureError, OnlyACriticalFailureGoesThroughTheTable) {
  FakePlatform fake;
  // A refusal comes back as the caller's own error. Even SharingViolation gives PathNotFound here,
  // although the same reason inside a critical failure would give PermissionDenied.
  EXPECT_EQ(CallFailureError(fake, Failure::Refuse(Refusal::SharingViolation), errors::PathNotFound),
            errors::PathNotFound);
  // With the same fallback, a critical failure takes the table's answer instead and PathNotFound
  // is ignored.
  EXPECT_EQ(CallFailureError(fake, Failure::Critical(CriticalCode::OutOfPaper, kChar), errors::PathNotFound),
            errors::OutOfPaper);
  EXPECT_EQ(fake.diskResets, 0);
}

TEST(MemoryAnswerStatus, MapsEveryAnswer) {
  struct MemoryCase {
    MemoryAnswer answer;
    bool ok;
    // Left empty for Granted, where the test does not compare it.
    MessageKey error{};
  };
  const std::vector<MemoryCase> cases = {
      {.answer = MemoryAnswer::Granted, .ok = true},
      {.answer = MemoryAnswer::TooLittle, .ok = false, .error = errors::OutOfMemory},
      {.answer = MemoryAnswer::ChainDestroyed, .ok = false, .error = errors::MemoryArenaError},
      {.answer = MemoryAnswer::ImpossibleGrant, .ok = false, .error = errors::MemoryArenaError},
      {.answer = MemoryAnswer::Refused, .ok = false, .error = errors::FarHeapCorrupt},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(int(c.answer));
    const StepStatus status = MemoryAnswerStatus(c.answer);
    EXPECT_EQ(status.ok(), c.ok);
    // The error has a meaning only when the step failed, so a granted answer is checked by ok()
    // alone.
    if (!c.ok) {
      EXPECT_EQ(status.error, c.error);
    }
  }
}

} // namespace
} // namespace korvalt::testing
