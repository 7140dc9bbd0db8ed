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

struct CriticalCase {
  CriticalCode code;
  DeviceKind device;
  bool sharingOrLock;
  MessageKey error;
  bool resetsDisk;
};

constexpr DeviceKind kDisk = DeviceKind::Disk;
constexpr DeviceKind kChar = DeviceKind::Character;

const std::vector<CriticalCase> kCriticalCases = {
    // A sharing or lock violation as the reason wins over the code, and no reset is made.
    {CriticalCode::WriteProtected, kDisk, true, errors::PermissionDenied, false},
    {CriticalCode::NotReady, kDisk, true, errors::PermissionDenied, false},
    {CriticalCode::OutOfPaper, kChar, true, errors::PermissionDenied, false},
    {CriticalCode::GeneralFailure, kDisk, true, errors::PermissionDenied, false},
    // Write-protected: the disk buffers are reset first.
    {CriticalCode::WriteProtected, kDisk, false, errors::PermissionDenied, true},
    {CriticalCode::WriteProtected, kChar, false, errors::PermissionDenied, true},
    {CriticalCode::UnknownUnit, kDisk, false, errors::DeviceUnavailable, false},
    {CriticalCode::UnknownUnit, kChar, false, errors::DeviceUnavailable, false},
    {CriticalCode::OutOfPaper, kChar, false, errors::OutOfPaper, false},
    {CriticalCode::OutOfPaper, kDisk, false, errors::OutOfPaper, false},
    {CriticalCode::WriteFault, kDisk, false, errors::DeviceFault, false},
    {CriticalCode::WriteFault, kChar, false, errors::DeviceFault, false},
    {CriticalCode::NotReady, kDisk, false, errors::DiskNotReady, false},
    {CriticalCode::NotReady, kChar, false, errors::DeviceTimeout, false},
    {CriticalCode::UnknownMedium, kDisk, false, errors::DiskMediaError, false},
    {CriticalCode::UnknownMedium, kChar, false, errors::DeviceIoError, false},
    // Every other failure.
    {CriticalCode::UnknownCommand, kDisk, false, errors::DeviceIoError, false},
    {CriticalCode::DataError, kDisk, false, errors::DeviceIoError, false},
    {CriticalCode::BadRequest, kChar, false, errors::DeviceIoError, false},
    {CriticalCode::SeekError, kDisk, false, errors::DeviceIoError, false},
    {CriticalCode::SectorNotFound, kDisk, false, errors::DeviceIoError, false},
    {CriticalCode::ReadFault, kChar, false, errors::DeviceIoError, false},
    {CriticalCode::GeneralFailure, kDisk, false, errors::DeviceIoError, false},
    {CriticalCode::GeneralFailure, kChar, false, errors::DeviceIoError, false},
};

TEST(CriticalFailureError, FirstMatchingRowWins) {
  for (const CriticalCase& c : kCriticalCases) {
    SCOPED_TRACE(::testing::Message() << "code " << int(c.code) << (c.device == kDisk ? " disk" : " character")
                                    << (c.sharingOrLock ? " sharing" : ""));
    FakePlatform fake;
    const MessageKey error = CriticalFailureError(fake, Failure::Critical(c.code, c.device, c.sharingOrLock));
    EXPECT_EQ(error, c.error) << "got " << int(error.code);
    EXPECT_EQ(fake.diskResets, c.resetsDisk ? 1 : 0);
    EXPECT_EQ(fake.calls, c.resetsDisk ? std::vector<std::string>{"ResetDisk"} : std::vector<std::string>{});
  }
}

TEST(CallFailureError, OnlyACriticalFailureGoesThroughTheTable) {
  FakePlatform fake;
  EXPECT_EQ(CallFailureError(fake, Failure::Refuse(Refusal::SharingViolation), errors::PathNotFound),
            errors::PathNotFound);
  EXPECT_EQ(CallFailureError(fake, Failure::Critical(CriticalCode::OutOfPaper, kChar), errors::PathNotFound),
            errors::OutOfPaper);
  EXPECT_EQ(fake.diskResets, 0);
}

TEST(MemoryAnswerStatus, MapsEveryAnswer) {
  struct MemoryCase {
    MemoryAnswer answer;
    bool ok;
    MessageKey error;
  };
  const std::vector<MemoryCase> cases = {
      {MemoryAnswer::Granted, true, {}},
      {MemoryAnswer::TooLittle, false, errors::OutOfMemory},
      {MemoryAnswer::ChainDestroyed, false, errors::MemoryArenaError},
      {MemoryAnswer::ImpossibleGrant, false, errors::MemoryArenaError},
      {MemoryAnswer::Refused, false, errors::FarHeapCorrupt},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(int(c.answer));
    const StepStatus status = MemoryAnswerStatus(c.answer);
    EXPECT_EQ(status.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(status.error, c.error);
    }
  }
}

} // namespace
} // namespace korvalt::testing
