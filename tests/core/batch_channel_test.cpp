// The batch file channel through the scripted platform: the checks of the
// open's other arguments, reserved devices, the access levels and their
// retries, a name that matches no file, every refusal of the open with its
// run error, the record's memory and the device check; the reads at a
// position with their zero-filling, end flag and position limit; the
// end-of-file test; and the close. A sweep fails every platform call of a
// whole run in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "runtime/batch_channel.h"
#include "runtime/bytes.h"
#include "tests/core/fake_platform.h"

namespace korvalt::testing {
namespace {

using Window = std::array<std::uint8_t, 80>;
using Calls = std::vector<std::string>;

// As a 1-based position this is byte offset 2147483646, which leaves room for exactly one more
// byte before the end of the read passes 2147483647. The limit test further down rests on that
// margin.
constexpr std::int32_t kHighestPosition = std::numeric_limits<std::int32_t>::max();

// 100 bytes holding 1 to 100, so that every byte tells its position and none is a zero byte.
std::string HundredBytes() {
  std::string bytes;
  // Byte i stands at position i, so a test can work out what a read must deliver from its position
  // alone: position 22 begins with the value 22. The values stop at 100 and so fit a char whether
  // it is signed or not.
  for (int i = 1; i <= 100; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

// A window filled this way shows which bytes a read touched. A refused read must leave it equal to
// Blanks(), while a short read must turn the rest of it into zero bytes.
Window Blanks() {
  Window window;
  window.fill(kBlank);
  return window;
}

// The calls, the size asked of the memory service left out: it is the
// record's own size, which the tests need not know.
Calls CallsMade(const FakePlatform& fake) {
  // The log is copied, so the fake keeps the full entry with its size and a test can still look at
  // it.
  Calls calls = fake.calls;
  for (std::string& call : calls) {
    // With 0 as its start, rfind matches at the front of the entry and nowhere else, so the text
    // inside another call's arguments cannot be cut by mistake.
    if (call.rfind("TakeMemory ", 0) == 0) call = "TakeMemory";
  }
  return calls;
}

// What the name forming asks for a name without a drive on drive C.
const Calls kForming = {"CurrentDrive", "DriveExists 3", "CurrentDirectory 3"};

// The first list is taken by value, so the shared kForming stays as it is. Three forming calls
// followed by three more give one expected log of six entries, in the order the channel must make
// them.
Calls Then(Calls first, const Calls& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// The fake hands out handles from 5 on, one for each open: the
// calls below name them.
class BatchChannelTest : public ::testing::Test {
 protected:
  StepStatus Open(std::string_view name) { return channel.Open(fake, name, kBatchFileNumber, kDefaultRecordLength); }
  // The last argument, 0, asks for no particular size. The channel then takes the length of the
  // destination, which makes each of these reads an 80-byte request.
  StepStatus Read(std::int32_t position) { return channel.ReadAt(fake, kBatchFileNumber, position, window, 0); }
  // The answer is -1 when the last read came back short and 0 otherwise. A test compares it with
  // these numbers, not with a truth value.
  std::int16_t AtEnd() const { return channel.EndOfFile(kBatchFileNumber); }

  // A failed open holds nothing afterwards.
  void ExpectNothingHeld() const {
    // The three checks look from both sides: the channel's own record, and the handles and memory
    // blocks the fake still counts as given out. A channel that forgot a handle would pass the
    // first check and fail the second.
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_TRUE(fake.openHandles.empty());
    EXPECT_EQ(fake.memoryTaken, 0);
  }

  // The test framework builds a new fixture for each test, so call log, handle numbers and channel
  // start afresh there. Inside one test they carry on, which is why tests clear the log or refill
  // the window before the step they measure.
  FakePlatform fake;
  BatchChannel channel;
  Window window = Blanks();
};

// --- The open's other arguments and the reserved devices ---

struct ArgumentCase {
  const char* what;
  std::string name;
  // The defaults are valid arguments, so a case names just the argument it makes wrong and the
  // error can come from nothing else.
  std::uint16_t fileNumber = kBatchFileNumber;
  std::int16_t recordLength = kDefaultRecordLength;
  MessageKey error;
  // When false, the expected log is empty: the refusal must come before the channel has asked the
  // platform anything.
  bool formsTheName = false; // the platform is asked for the drive and directory first
};

// The cases fix the order of the checks. "A;B" with file number 256 gives error 52 and no platform
// call, so that check precedes the name. "A;B" with file number 0 gives error 64 after the forming
// calls, so the zero check follows the name, and the record length comes after both. For a
// reserved device, a wrong number or length wins over the device's own error.
TEST_F(BatchChannelTest, ChecksTheOtherArgumentsAroundTheNameForming) {
  // The file exists, so no refusal below can be put down to a missing file.
  fake.AddFile("C:\\NEWS.BAT", "x");
  const MessageKey kNumber = errors::BadFileNameOrNumber;
  const std::vector<ArgumentCase> cases = {
      {.what = "file number above 255 before the name", .name = "A;B", .fileNumber = 256, .error = kNumber},
      {.what = "largest file number refused", .name = "NEWS.BAT", .fileNumber = 65535, .error = kNumber},
      {.what = "file number 0 after the name", .name = "NEWS.BAT", .fileNumber = 0, .error = kNumber,
       .formsTheName = true},
      {.what = "bad name before file number 0", .name = "A;B", .fileNumber = 0, .error = errors::BadFileName,
       .formsTheName = true},
      {.what = "record length 0", .name = "NEWS.BAT", .recordLength = 0, .error = errors::IllegalFunctionCall,
       .formsTheName = true},
      {.what = "record length -2", .name = "NEWS.BAT", .recordLength = -2, .error = errors::IllegalFunctionCall,
       .formsTheName = true},
      {.what = "smallest record length", .name = "NEWS.BAT", .recordLength = -32768,
       .error = errors::IllegalFunctionCall, .formsTheName = true},
      {.what = "bad name before the record length", .name = "A;B", .recordLength = 0, .error = errors::BadFileName,
       .formsTheName = true},
      {.what = "file number 0 before the record length", .name = "NEWS.BAT", .fileNumber = 0, .recordLength = 0,
       .error = kNumber, .formsTheName = true},
      {.what = "PIPE", .name = "PIPE:", .error = errors::FeatureRemoved},
      {.what = "KYBD", .name = "KYBD:", .error = errors::BadFileMode},
      {.what = "SCRN", .name = "scrn:", .error = errors::BadFileMode},
      {.what = "CONS", .name = "CONS:", .error = errors::BadFileMode},
      {.what = "LPT1", .name = "LPT1:", .error = errors::BadFileMode},
      {.what = "LPT2", .name = "LPT2:", .error = errors::BadFileMode},
      {.what = "LPT3", .name = "LPT3:", .error = errors::BadFileMode},
      {.what = "COM1 with settings", .name = "COM1:9600,N,8,1", .error = errors::BadFileMode},
      {.what = "COM2 with any text", .name = "COM2:what;ever", .error = errors::BadFileMode},
      {.what = "device and file number 0", .name = "PIPE:", .fileNumber = 0, .error = kNumber},
      {.what = "device and record length 0", .name = "KYBD:", .recordLength = 0, .error = errors::IllegalFunctionCall},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.what);
    // One fake and one channel serve all the cases, so the log must be emptied for each. The
    // channel can be used again because every refused open has to leave it closed, which the last
    // check of the loop confirms.
    fake.calls.clear();
    const StepStatus status = channel.Open(fake, c.name, c.fileNumber, c.recordLength);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error, c.error);
    EXPECT_EQ(fake.calls, c.formsTheName ? kForming : Calls{});
    ExpectNothingHeld();
  }
}

// The cases stand on the edges: file numbers 1 and 255, record lengths 1 and 32767, and -1, the
// one negative length accepted here. Its neighbours 0 and -2 are refused in the test above.
TEST_F(BatchChannelTest, AcceptsEveryFileNumberAndRecordLengthInRange) {
  fake.AddFile("C:\\NEWS.BAT", "x");
  struct InRange {
    std::uint16_t fileNumber;
    std::int16_t recordLength;
  };
  const std::vector<InRange> cases = {{.fileNumber = 1, .recordLength = -1},
                                      {.fileNumber = 255, .recordLength = -1},
                                      {.fileNumber = 1, .recordLength = 1},
                                      {.fileNumber = 7, .recordLength = 32767}};
  for (const auto& [fileNumber, recordLength] : cases) {
    SCOPED_TRACE(std::to_string(fileNumber) + " " + std::to_string(recordLength));
    BatchChannel opened;
    ASSERT_TRUE(opened.Open(fake, "NEWS.BAT", fileNumber, recordLength).ok());
    // Reading under the number just used for the open shows that the channel kept that number; a
    // read under another number would be error 52.
    EXPECT_EQ(opened.ReadAt(fake, fileNumber, 1, window, 0).ok(), true);
    EXPECT_TRUE(opened.CloseAll(fake).ok());
  }
}

TEST_F(BatchChannelTest, AnOpenChannelCannotBeOpenedAgain) {
  fake.AddFile("C:\\NEWS.BAT", "x");
  ASSERT_TRUE(Open("NEWS.BAT").ok());
  EXPECT_EQ(Open("NEWS.BAT").error, errors::FileAlreadyOpen);
  // The already-open check comes before the record length's.
  EXPECT_EQ(channel.Open(fake, "NEWS.BAT", kBatchFileNumber, 0).error, errors::FileAlreadyOpen);
  // The channel holds one record: no room for a second file number.
  EXPECT_EQ(channel.Open(fake, "NEWS.BAT", 2, -1).error, errors::TooManyFiles);
  // The one OpenFile call is that of the first open, so all three refusals were decided before the
  // platform was asked to open anything, and no second handle has to be given back.
  EXPECT_EQ(fake.CallsOf("OpenFile").size(), 1u);
  // The record that was open is untouched.
  EXPECT_TRUE(channel.IsOpen());
  EXPECT_EQ(channel.OpenedName(), "C:\\NEWS.BAT");
  ASSERT_TRUE(Read(1).ok());
  EXPECT_EQ(window[0], 'x');
}

// --- The access levels and a name that matches no file ---

TEST_F(BatchChannelTest, OpensAFileForReadingAndWritingFirst) {
  // Index 3 is drive C, counted from 1 = A. The text has no leading backslash, as the platform
  // gives it, and the forming joins it to the typed name as C:\NEWS\NEWS.BAT.
  fake.currentDirectories[3] = "NEWS";
  fake.AddDirectory("C:\\NEWS");
  fake.AddFile("C:\\NEWS\\NEWS.BAT", "abc");
  // The typed name is in lower case with a five-letter extension. The forming upper-cases it and
  // cuts the extension to three letters, so "news.batch" finds NEWS.BAT.
  ASSERT_TRUE(Open("news.batch").ok());
  // The first access level is granted, so no other is tried. The order matters to the clean-up:
  // the memory is taken once a handle exists, and the device check comes last, when there is both
  // a handle and a block to give back.
  EXPECT_EQ(CallsMade(fake), Then(kForming, {"OpenFile C:\\NEWS\\NEWS.BAT readwrite", "TakeMemory", "DeviceInfo 5"}));
  EXPECT_TRUE(channel.IsOpen());
  EXPECT_EQ(channel.OpenedName(), "C:\\NEWS\\NEWS.BAT");
  EXPECT_EQ(fake.memoryTaken, 1);
}

TEST_F(BatchChannelTest, AReadOnlyFileOpensWithReadOnlyAccessAndReads) {
  fake.AddFile("C:\\NEWS.BAT", HundredBytes(), /*readOnly=*/true);
  ASSERT_TRUE(Open("NEWS.BAT").ok());
  // The denials at read-write and write-only lead on to the next level, and read-only is granted.
  // The handle is still 5, since a refused open hands out none.
  EXPECT_EQ(CallsMade(fake), Then(kForming, {"OpenFile C:\\NEWS.BAT readwrite", "OpenFile C:\\NEWS.BAT write",
                                             "OpenFile C:\\NEWS.BAT read", "TakeMemory", "DeviceInfo 5"}));
  ASSERT_TRUE(Read(1).ok());
  EXPECT_EQ(window[0], 1);
  EXPECT_EQ(window[79], 80);
  EXPECT_EQ(AtEnd(), 0);
}

// A name that matches no file is error 53 at the open, after the access
// levels the open tried, and the channel creates nothing: the files and
// folders are as they were, and nothing is held.
struct MissingCase {
  const char* what;
  std::string name;
  // An empty function, given as nullptr, stands for a case that needs no further preparation.
  std::function<void(FakePlatform&)> script;
  Calls opens; // the open calls, in order
};

TEST_F(BatchChannelTest, ANameThatMatchesNoFileIsFileNotFoundAndNothingIsCreated) {
  const std::vector<MissingCase> cases = {
      {"in the current folder", "NEWS.BAT", nullptr, {"OpenFile C:\\NEWS.BAT readwrite"}},
      {"in a sub-folder", "SUB\\NEWS.BAT", nullptr, {"OpenFile C:\\SUB\\NEWS.BAT readwrite"}},
      {"in a sub-folder that is the current one", "NEWS.BAT",
       [](FakePlatform& f) { f.currentDirectories[3] = "SUB"; }, {"OpenFile C:\\SUB\\NEWS.BAT readwrite"}},
      // Upper-cased by the forming; the name in no case is there.
      {"typed in lower case", "nws.bat", nullptr, {"OpenFile C:\\NWS.BAT readwrite"}},
      // Beside a file whose name differs only past the name rules' reach.
      {"beside a file of another name", "NEWS.BA", [](FakePlatform& f) { f.AddFile("C:\\NEWS.BAT", "abc"); },
       {"OpenFile C:\\NEWS.BA readwrite"}},
      {"found missing at the read-only level", "NEWS.BAT",
       [](FakePlatform& f) {
         // The first two opens are denied by script. The third reaches the fake's own files, where
         // the name is missing, so the error must come from the last level tried and not from the
         // first denial.
         f.FailNth(Service::OpenFile, 1, Failure::Refuse(Refusal::AccessDenied));
         f.FailNth(Service::OpenFile, 2, Failure::Refuse(Refusal::AccessDenied));
       },
       {"OpenFile C:\\NEWS.BAT readwrite", "OpenFile C:\\NEWS.BAT write", "OpenFile C:\\NEWS.BAT read"}},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform scripted;
    scripted.AddDirectory("C:\\SUB");
    // Calling an empty std::function throws, so the cases without a script have to be passed over
    // here.
    if (c.script) c.script(scripted);
    // The counts are taken after the script has run, so a file that the script adds is not
    // mistaken for one that the channel created.
    const auto nodesBefore = scripted.nodes.size();
    const auto directoriesBefore = scripted.directories;
    BatchChannel missing;
    const StepStatus status = missing.Open(scripted, c.name, kBatchFileNumber, kDefaultRecordLength);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error, errors::FileNotFound);
    EXPECT_EQ(scripted.CallsOf("OpenFile"), c.opens);
    // The open is the channel's last call: no creation, no close, no memory.
    ASSERT_FALSE(scripted.calls.empty());
    EXPECT_EQ(scripted.calls.back(), c.opens.back());
    EXPECT_EQ(scripted.nodes.size(), nodesBefore);
    EXPECT_EQ(scripted.directories, directoriesBefore);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_TRUE(scripted.openHandles.empty());
    EXPECT_EQ(scripted.memoryTaken, 0);
  }
}

// --- Every run error of the open ---

struct OpenFailureCase {
  const char* what;
  std::function<void(FakePlatform&)> script;
  MessageKey error;
  // How often the channel must reset the disk buffers. Of the failures of the open, the
  // write-protected disk is the one that expects a reset.
  int diskResets = 0;
};

// The numbers are the turns of calls to that one service, counted from 1. For OpenFile they match
// the access levels: 1 is read-write, 2 write-only, 3 read-only.
void Fail(FakePlatform& fake, Service service, std::initializer_list<int> calls, Failure failure) {
  for (const int n : calls) fake.FailNth(service, n, failure);
}

const Failure kDenied = Failure::Refuse(Refusal::AccessDenied);
const Failure kSharing = Failure::Refuse(Refusal::SharingViolation);
const Failure kLock = Failure::Refuse(Refusal::LockViolation);
// Write protection gives error 70 and one disk reset, both on an open and on a close.
const Failure kWriteProtected = Failure::Critical(CriticalCode::WriteProtected, DeviceKind::Disk);
// The device kind decides the error: a disk that is not ready gives 71, while the same code from a
// character device gives 24.
const Failure kDiskNotReady = Failure::Critical(CriticalCode::NotReady, DeviceKind::Disk);

// With the file in place, a case fails through its scripted answer and not because the name is
// missing.
void AddNews(FakePlatform& fake) { fake.AddFile("C:\\NEWS.BAT", "abc"); }

// Two rules run through the open cases. A denial, for whatever reason, moves on to the next access
// level, and when all three are denied the last refusal picks the error. Any other failure ends
// the open at the level where it occurs and gives its own error. The memory and device cases then
// fail an open whose file was already granted, so there the handle has to be given back as well.
const std::vector<OpenFailureCase> kOpenFailures = {
    // The open of an existing name.
    {"the name of a directory", [](FakePlatform& f) { f.AddDirectory("C:\\NEWS.BAT"); }, errors::PathFileAccessError},
    {"directory on the way missing", [](FakePlatform& f) { f.currentDirectories[3] = "GONE"; }, errors::PathNotFound},
    {"no handle left", [](FakePlatform& f) { AddNews(f); Fail(f, Service::OpenFile, {1}, Failure::Refuse(Refusal::NoHandleLeft)); },
     errors::TooManyFiles},
    {"other refusal", [](FakePlatform& f) { AddNews(f); Fail(f, Service::OpenFile, {1}, Failure::Refuse(Refusal::Other)); },
     errors::PathFileAccessError},
    {"sharing violation at every level", [](FakePlatform& f) { AddNews(f); Fail(f, Service::OpenFile, {1, 2, 3}, kSharing); },
     errors::PermissionDenied},
    {"lock violation at read-only", [](FakePlatform& f) {
       // Two plain denials would point to error 75, but the third answer is a lock violation and
       // the result is 70: the earlier refusals are forgotten.
       AddNews(f);
       Fail(f, Service::OpenFile, {1, 2}, kDenied);
       Fail(f, Service::OpenFile, {3}, kLock);
     },
     errors::PermissionDenied},
    {"plain denial at read-only after sharing", [](FakePlatform& f) {
       // The mirror of the case before: two sharing violations followed by a plain denial give 75,
       // not 70.
       AddNews(f);
       Fail(f, Service::OpenFile, {1, 2}, kSharing);
       Fail(f, Service::OpenFile, {3}, kDenied);
     },
     errors::PathFileAccessError},
    {"denied, reason unknown", [](FakePlatform& f) {
       AddNews(f);
       Fail(f, Service::OpenFile, {1, 2, 3}, Failure::Refuse(Refusal::AccessDeniedReasonUnknown));
     },
     errors::PathFileAccessError},
    {"no handle left on the write-only retry", [](FakePlatform& f) {
       // Having no handle left is not a denial, so the open stops at the second level and never
       // tries read-only.
       AddNews(f);
       Fail(f, Service::OpenFile, {1}, kDenied);
       Fail(f, Service::OpenFile, {2}, Failure::Refuse(Refusal::NoHandleLeft));
     },
     errors::TooManyFiles},
    {.what = "write-protected on the open",
     .script = [](FakePlatform& f) { AddNews(f); Fail(f, Service::OpenFile, {1}, kWriteProtected); },
     .error = errors::PermissionDenied,
     .diskResets = 1},
    {"critical failure on the read-only retry", [](FakePlatform& f) {
       // A critical failure on a retry is reported as itself; the denials before it do not soften
       // it to error 75.
       AddNews(f);
       Fail(f, Service::OpenFile, {1, 2}, kDenied);
       Fail(f, Service::OpenFile, {3}, kDiskNotReady);
     },
     errors::DiskNotReady},

    // A name that matches no file, at any access level.
    {"no such file", [](FakePlatform&) {}, errors::FileNotFound},
    {"no such file on the write-only retry", [](FakePlatform& f) {
       AddNews(f);
       Fail(f, Service::OpenFile, {1}, kDenied);
       Fail(f, Service::OpenFile, {2}, Failure::Refuse(Refusal::FileNotFound));
     },
     errors::FileNotFound},
    {"no such file on the read-only retry", [](FakePlatform& f) {
       AddNews(f);
       Fail(f, Service::OpenFile, {1, 2}, kDenied);
       Fail(f, Service::OpenFile, {3}, Failure::Refuse(Refusal::FileNotFound));
     },
     errors::FileNotFound},
    {"no such file, disk not ready", [](FakePlatform& f) { Fail(f, Service::OpenFile, {1}, kDiskNotReady); },
     errors::DiskNotReady},

    // The record's memory.
    {"too little memory", [](FakePlatform& f) { AddNews(f); f.FailNthMemory(Service::TakeMemory, 1, MemoryAnswer::TooLittle); },
     errors::OutOfMemory},
    {"chain of memory blocks destroyed", [](FakePlatform& f) {
       // A destroyed chain and an impossible grant share the memory-arena error. Its group is the
       // memory-system one, for which the run's end skips the pause and the put-backs.
       AddNews(f);
       f.FailNthMemory(Service::TakeMemory, 1, MemoryAnswer::ChainDestroyed);
     },
     errors::MemoryArenaError},
    {"impossible grant", [](FakePlatform& f) {
       AddNews(f);
       f.FailNthMemory(Service::TakeMemory, 1, MemoryAnswer::ImpossibleGrant);
     },
     errors::MemoryArenaError},
    {"memory refused", [](FakePlatform& f) { AddNews(f); f.FailNthMemory(Service::TakeMemory, 1, MemoryAnswer::Refused); },
     errors::FarHeapCorrupt},

    // The device check and raw mode.
    {"device information refused", [](FakePlatform& f) { AddNews(f); Fail(f, Service::DeviceInfo, {1}, Failure::Refuse(Refusal::Other)); },
     errors::DeviceIoError},
    {"device information, critical", [](FakePlatform& f) {
       AddNews(f);
       Fail(f, Service::DeviceInfo, {1}, Failure::Critical(CriticalCode::GeneralFailure, DeviceKind::Disk));
     },
     errors::DeviceIoError},
    {"raw mode refused", [](FakePlatform& f) {
       // The name has to be a device here, because raw mode is asked for on a character device and
       // a disk file would open without that call.
       f.AddDevice("C:\\NEWS.BAT", "abc");
       Fail(f, Service::SetRawMode, {1}, Failure::Refuse(Refusal::Other));
     },
     errors::DeviceIoError},
    {"raw mode, device not ready", [](FakePlatform& f) {
       f.AddDevice("C:\\NEWS.BAT", "abc");
       Fail(f, Service::SetRawMode, {1}, Failure::Critical(CriticalCode::NotReady, DeviceKind::Character));
     },
     errors::DeviceTimeout},
};

TEST_F(BatchChannelTest, EveryRefusalOfTheOpenGivesItsRunErrorAndHoldsNothing) {
  for (const OpenFailureCase& c : kOpenFailures) {
    SCOPED_TRACE(c.what);
    // A new fake for each case starts the count of calls afresh, so that "the first open" in a
    // script means the first open of this case.
    FakePlatform scripted;
    c.script(scripted);
    BatchChannel failed;
    const StepStatus status = failed.Open(scripted, "NEWS.BAT", kBatchFileNumber, kDefaultRecordLength);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error, c.error);
    EXPECT_EQ(scripted.diskResets, c.diskResets);
    EXPECT_FALSE(failed.IsOpen());
    EXPECT_TRUE(scripted.openHandles.empty());
    EXPECT_EQ(scripted.memoryTaken, 0);
    // A failed open leaves no record to read from or to close.
    EXPECT_EQ(failed.ReadAt(scripted, kBatchFileNumber, 1, window, 0).error, errors::BadFileNameOrNumber);
    // The close after a failed open must not reach the platform at all. A call here would mean
    // that the channel still believed it held a handle or a block, and would give it back twice.
    const std::size_t callsBefore = scripted.calls.size();
    EXPECT_TRUE(failed.CloseAll(scripted).ok());
    EXPECT_EQ(scripted.calls.size(), callsBefore);
  }
}

// The name starts at the root, so the forming does not ask for the current directory and kForming
// would be one call too long. A directory is denied at each of the three levels, which ends in
// error 75.
TEST_F(BatchChannelTest, TheDirectoryNameIsDeniedAtEveryAccessLevel) {
  fake.AddDirectory("C:\\NEWS");
  EXPECT_EQ(Open("\\NEWS").error, errors::PathFileAccessError);
  // The three levels are the open's only calls after the forming: nothing is created.
  EXPECT_EQ(CallsMade(fake), (Calls{"CurrentDrive", "DriveExists 3", "OpenFile C:\\NEWS readwrite",
                                    "OpenFile C:\\NEWS write", "OpenFile C:\\NEWS read"}));
}

TEST_F(BatchChannelTest, AFailedRecordGivesTheHandleBack) {
  AddNews(fake);
  fake.FailNthMemory(Service::TakeMemory, 1, MemoryAnswer::TooLittle);
  ASSERT_EQ(Open("NEWS.BAT").error, errors::OutOfMemory);
  // The handle goes back but GiveBackMemory must not appear, since no block was granted. The
  // device check is not reached either.
  EXPECT_EQ(CallsMade(fake), Then(kForming, {"OpenFile C:\\NEWS.BAT readwrite", "TakeMemory", "CloseFile 5"}));
}

TEST_F(BatchChannelTest, AFailedRawModeGivesTheHandleAndTheMemoryBack) {
  fake.AddDevice("C:\\NEWS.BAT", "abc");
  fake.FailNth(Service::SetRawMode, 1, Failure::Refuse(Refusal::Other));
  ASSERT_EQ(Open("NEWS.BAT").error, errors::DeviceIoError);
  // Here both are held when the step fails, and they go back in the order of a normal close: the
  // handle first, then the memory.
  EXPECT_EQ(CallsMade(fake), Then(kForming, {"OpenFile C:\\NEWS.BAT readwrite", "TakeMemory", "DeviceInfo 5",
                                             "SetRawMode 5", "CloseFile 5", "GiveBackMemory"}));
}

// --- Reads at a position ---

struct ReadCase {
  std::int32_t position;
  int firstByte;  // the value of the window's first byte delivered
  // For the 100-byte file this is 101 minus the position, held between 0 and 80: position 22 gives
  // 79 and position 101 gives 0.
  int delivered;  // bytes delivered; zero bytes follow
  std::int16_t atEnd;
};

constexpr std::int16_t kAtEnd = -1;
constexpr std::int16_t kNotAtEnd = 0;

// Positions 21 and 22 are the edge of the end flag. From 21 the read takes bytes 21 to 100,
// exactly 80, and the flag stays off although the file is used up. From 22 it gets 79 and the flag
// goes on. One channel serves all cases, so position 100 after 2000000000 also shows that a read
// may go backwards.
TEST_F(BatchChannelTest, ReadsAHundredByteFileAtItsEdges) {
  fake.AddFile("C:\\NEWS.BAT", HundredBytes());
  ASSERT_TRUE(Open("NEWS.BAT").ok());
  const std::vector<ReadCase> cases = {
      {.position = 1, .firstByte = 1, .delivered = 80, .atEnd = kNotAtEnd},
      {.position = 21, .firstByte = 21, .delivered = 80, .atEnd = kNotAtEnd},
      {.position = 22, .firstByte = 22, .delivered = 79, .atEnd = kAtEnd},
      {.position = 101, .firstByte = 0, .delivered = 0, .atEnd = kAtEnd},
      {.position = 2000000000, .firstByte = 0, .delivered = 0, .atEnd = kAtEnd},
      {.position = 100, .firstByte = 100, .delivered = 1, .atEnd = kAtEnd},
      {.position = kHighestPosition, .firstByte = 0, .delivered = 0, .atEnd = kAtEnd},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.position);
    // Refilled each time, so that zero bytes after the delivered ones must have been written by
    // this very read.
    window = Blanks();
    fake.calls.clear();
    ASSERT_TRUE(Read(c.position).ok());
    for (int i = 0; i < 80; ++i) {
      // For position 22, index 0 must hold 22, index 78 must hold 100, and index 79, past the 79
      // bytes delivered, must hold 0.
      const int want = i < c.delivered ? c.firstByte + i : 0;
      ASSERT_EQ(window[static_cast<std::size_t>(i)], want) << "byte " << i + 1;
    }
    EXPECT_EQ(AtEnd(), c.atEnd);
    EXPECT_EQ(AtEnd(), c.atEnd); // the test changes nothing
    // One platform call, positioned at position - 1, for the window's 80 bytes.
    EXPECT_EQ(fake.calls, Calls{"ReadAt 5 " + std::to_string(c.position - 1) + " 80"});
  }
}

TEST_F(BatchChannelTest, AFullReadAfterAShortOneClearsTheEndFlag) {
  fake.AddFile("C:\\NEWS.BAT", HundredBytes());
  ASSERT_TRUE(Open("NEWS.BAT").ok());
  // From position 50 the file has 51 bytes left, fewer than the 80 asked, so the flag is set; the
  // next read has to take it back.
  ASSERT_TRUE(Read(50).ok());
  EXPECT_EQ(AtEnd(), -1);
  ASSERT_TRUE(Read(1).ok());
  EXPECT_EQ(AtEnd(), 0);
}

TEST_F(BatchChannelTest, AShortReadLeavesNoBytesOfAnEarlierRead) {
  fake.AddFile("C:\\NEWS.BAT", HundredBytes());
  ASSERT_TRUE(Open("NEWS.BAT").ok());
  ASSERT_TRUE(Read(1).ok());
  // Ten bytes, 91 to 100, come back. Without the zero-filling, the values 11 to 80 of the first
  // read would still stand behind them and look like text of the file.
  ASSERT_TRUE(Read(91).ok());
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(window[i], 91 + i);
  for (std::size_t i = 10; i < 80; ++i) EXPECT_EQ(window[i], 0) << "byte " << i + 1;
}

TEST_F(BatchChannelTest, APositionOfZeroOrBelowKeepsTheWindowAndTheEndFlag) {
  fake.AddFile("C:\\NEWS.BAT", HundredBytes());
  ASSERT_TRUE(Open("NEWS.BAT").ok());
  // The check runs once with the end flag clear and once with it set (position 60 delivers 41
  // bytes). With one state alone, a refused read that cleared or set the flag could go unnoticed.
  for (const bool shortBefore : {false, true}) {
    ASSERT_TRUE(Read(shortBefore ? 60 : 1).ok());
    const Window before = window;
    const std::int16_t endBefore = AtEnd();
    // The smallest value matters because position - 1 would overflow there; the refusal has to
    // come before the offset is worked out.
    for (const std::int32_t position : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
      SCOPED_TRACE(position);
      fake.calls.clear();
      EXPECT_EQ(Read(position).error, errors::BadRecordNumber);
      EXPECT_EQ(window, before);
      EXPECT_EQ(AtEnd(), endBefore);
      EXPECT_TRUE(fake.calls.empty());
    }
  }
}

TEST_F(BatchChannelTest, AReadNeedsTheOpenFileNumberAfterThePositionCheck) {
  // With nothing open both errors would apply to position 0, and the answer is 63: the position is
  // judged before the file number. Position 1 then gets as far as the file number and gives 52.
  EXPECT_EQ(Read(0).error, errors::BadRecordNumber);
  EXPECT_EQ(Read(1).error, errors::BadFileNameOrNumber);
  fake.AddFile("C:\\NEWS.BAT", "abc");
  ASSERT_TRUE(Open("NEWS.BAT").ok());
  EXPECT_EQ(channel.ReadAt(fake, 2, 1, window, 0).error, errors::BadFileNameOrNumber);
  EXPECT_EQ(channel.ReadAt(fake, 2, 0, window, 0).error, errors::BadRecordNumber);
  EXPECT_EQ(window, Blanks());
}

TEST_F(BatchChannelTest, TheSizeGivesTheCountOnlyWhenNonzero) {
  fake.AddFile("C:\\NEWS.BAT", HundredBytes());
  ASSERT_TRUE(Open("NEWS.BAT").ok());
  fake.calls.clear();
  ASSERT_TRUE(channel.ReadAt(fake, kBatchFileNumber, 1, window, 10).ok());
  EXPECT_EQ(fake.calls, Calls{"ReadAt 5 0 10"});
  EXPECT_EQ(window[9], 10);
  EXPECT_EQ(window[10], kBlank); // beyond the count, untouched
  // Ten bytes were asked and ten delivered, so the read counts as full. The flag compares with the
  // count asked, not with the length of the window.
  EXPECT_EQ(AtEnd(), 0);

  // A size beyond the destination never writes past it.
  fake.calls.clear();
  // The count is the smaller of the size and the room in the destination, here 20 out of 500.
  ASSERT_TRUE(channel.ReadAt(fake, kBatchFileNumber, 1, std::span(window).first(20), 500).ok());
  EXPECT_EQ(fake.calls, Calls{"ReadAt 5 0 20"});
  EXPECT_EQ(window[20], kBlank);
}

TEST_F(BatchChannelTest, ADestinationOfLengthZeroDoesNothing) {
  fake.AddFile("C:\\NEWS.BAT", HundredBytes());
  ASSERT_TRUE(Open("NEWS.BAT").ok());
  // This short read sets the end flag first, so the last check can tell that the empty read left
  // it alone.
  ASSERT_TRUE(Read(60).ok());
  fake.calls.clear();
  EXPECT_TRUE(channel.ReadAt(fake, kBatchFileNumber, 1, std::span<std::uint8_t>(), 0).ok());
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(AtEnd(), -1);
}

struct ReadFailureCase {
  const char* what;
  // It also picks the service to fail: a device is read through ReadBytes, a file through ReadAt.
  bool device = false; // the name is a character device, read without positions
  Failure failure;
  MessageKey error;
  int diskResets = 0;
};

// For a file, the kind of refusal counts: a refused seek gives 63, sharing or lock 70, the rest
// 75. For a device, every plain refusal gives 57, even sharing. Critical failures go by code and
// device kind, but a sharing or lock reason goes before the code, so a general failure marked that
// way gives 70.
TEST_F(BatchChannelTest, EveryRefusalOfTheReadGivesItsRunErrorAndKeepsTheChannel) {
  const std::vector<ReadFailureCase> cases = {
      {.what = "seek refused", .failure = Failure::Refuse(Refusal::SeekRefused), .error = errors::BadRecordNumber},
      {.what = "sharing violation", .failure = kSharing, .error = errors::PermissionDenied},
      {.what = "lock violation", .failure = kLock, .error = errors::PermissionDenied},
      {.what = "access denied", .failure = kDenied, .error = errors::PathFileAccessError},
      {.what = "other refusal", .failure = Failure::Refuse(Refusal::Other), .error = errors::PathFileAccessError},
      {.what = "critical: data error",
       .failure = Failure::Critical(CriticalCode::DataError, DeviceKind::Disk),
       .error = errors::DeviceIoError},
      {.what = "critical: disk not ready", .failure = kDiskNotReady, .error = errors::DiskNotReady},
      {.what = "critical: sharing",
       .failure = Failure::Critical(CriticalCode::GeneralFailure, DeviceKind::Disk, /*sharingOrLock=*/true),
       .error = errors::PermissionDenied},
      {.what = "device refusal", .device = true, .failure = Failure::Refuse(Refusal::Other),
       .error = errors::DeviceIoError},
      {.what = "device refusal by sharing", .device = true, .failure = kSharing, .error = errors::DeviceIoError},
      {.what = "device refusal of a seek", .device = true, .failure = Failure::Refuse(Refusal::SeekRefused),
       .error = errors::DeviceIoError},
      {.what = "device not ready", .device = true,
       .failure = Failure::Critical(CriticalCode::NotReady, DeviceKind::Character), .error = errors::DeviceTimeout},
      {.what = "printer out of paper", .device = true,
       .failure = Failure::Critical(CriticalCode::OutOfPaper, DeviceKind::Character), .error = errors::OutOfPaper},
  };
  for (const ReadFailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform scripted;
    if (c.device) {
      scripted.AddDevice("C:\\NEWS.BAT", HundredBytes());
      scripted.FailNth(Service::ReadBytes, 1, c.failure);
    } else {
      scripted.AddFile("C:\\NEWS.BAT", HundredBytes());
      scripted.FailNth(Service::ReadAt, 1, c.failure);
    }
    BatchChannel opened;
    ASSERT_TRUE(opened.Open(scripted, "NEWS.BAT", kBatchFileNumber, kDefaultRecordLength).ok());
    window = Blanks();
    const StepStatus status = opened.ReadAt(scripted, kBatchFileNumber, 1, window, 0);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error, c.error);
    EXPECT_EQ(scripted.diskResets, c.diskResets);
    EXPECT_TRUE(opened.IsOpen()); // the end of the run closes it
    // A failed read must not pass for the end of the file, so the flag keeps the value it had
    // after the open, and the window keeps its blanks.
    EXPECT_EQ(opened.EndOfFile(kBatchFileNumber), 0);
    EXPECT_EQ(window, Blanks());
    EXPECT_TRUE(opened.CloseAll(scripted).ok());
  }
}

// --- A character device ---

TEST_F(BatchChannelTest, ADeviceIsSwitchedToRawModeAndReadWithoutPositions) {
  fake.AddDevice("C:\\NEWS.BAT", HundredBytes());
  ASSERT_TRUE(Open("NEWS.BAT").ok());
  EXPECT_EQ(CallsMade(fake),
            Then(kForming, {"OpenFile C:\\NEWS.BAT readwrite", "TakeMemory", "DeviceInfo 5", "SetRawMode 5"}));
  EXPECT_TRUE(fake.nodes["C:\\NEWS.BAT"].rawMode);

  fake.calls.clear();
  // On a file of 100 bytes, position 500 would deliver nothing; the device delivers its first 80
  // bytes.
  ASSERT_TRUE(Read(500).ok()); // the position is ignored
  EXPECT_EQ(window[0], 1);
  EXPECT_EQ(window[79], 80);
  EXPECT_EQ(AtEnd(), 0);
  ASSERT_TRUE(Read(1).ok()); // and the device goes on where it stood
  // Twenty of the hundred bytes are left, 81 to 100, although position 1 was asked. The read is
  // short, so zero bytes follow and the end flag goes on.
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(window[i], 81 + i);
  for (std::size_t i = 20; i < 80; ++i) EXPECT_EQ(window[i], 0);
  EXPECT_EQ(AtEnd(), -1);
  EXPECT_EQ(fake.calls, (Calls{"ReadBytes 5 80", "ReadBytes 5 80"}));
}

// A read may not end beyond the largest long integer (position - 1 plus the
// bytes delivered); a device, which ignores the position, delivers bytes at
// any position.
TEST_F(BatchChannelTest, AReadMayNotEndBeyondTheLargestLongInteger) {
  struct LimitCase {
    // The start is offset 2147483646. One byte ends at 2147483647, the largest value allowed; two
    // bytes would end one beyond it, which is error 63.
    std::size_t deviceBytes; // what the device delivers to the read at the largest position
    bool ok;
  };
  for (const LimitCase c : {LimitCase{.deviceBytes = 1, .ok = true}, LimitCase{.deviceBytes = 2, .ok = false},
                            LimitCase{.deviceBytes = 80, .ok = false}}) {
    SCOPED_TRACE(c.deviceBytes);
    FakePlatform scripted;
    // It has to be a device: a file this short would deliver nothing at such a position, and the
    // limit would never be reached.
    scripted.AddDevice("C:\\NEWS.BAT", HundredBytes().substr(0, c.deviceBytes));
    BatchChannel opened;
    ASSERT_TRUE(opened.Open(scripted, "NEWS.BAT", kBatchFileNumber, kDefaultRecordLength).ok());
    window = Blanks();
    const StepStatus status = opened.ReadAt(scripted, kBatchFileNumber, kHighestPosition, window, 0);
    // The bytes delivered are in the window either way.
    for (std::size_t i = 0; i < c.deviceBytes; ++i) EXPECT_EQ(window[i], 1 + i);
    if (c.ok) {
      ASSERT_TRUE(status.ok());
      EXPECT_EQ(window[1], 0);
      EXPECT_EQ(opened.EndOfFile(kBatchFileNumber), -1);
    } else {
      EXPECT_EQ(status.error, errors::BadRecordNumber);
      // Two bytes out of 80 are a short read, yet the flag stays 0: the limit is checked before
      // the flag is set.
      EXPECT_EQ(opened.EndOfFile(kBatchFileNumber), 0);
      EXPECT_TRUE(opened.IsOpen());
    }
  }
}

// --- The end-of-file test ---

TEST_F(BatchChannelTest, TheEndOfFileTestAsksNothingAndChangesNothing) {
  fake.AddFile("C:\\NEWS.BAT", "");
  ASSERT_TRUE(Open("NEWS.BAT").ok());
  const std::size_t calls = fake.calls.size();
  // The file is empty, but the open does not look at its length. The end shows only once a read
  // has come back short.
  EXPECT_EQ(AtEnd(), 0);
  EXPECT_EQ(AtEnd(), 0);
  ASSERT_TRUE(Read(1).ok());
  EXPECT_EQ(window, Window{});
  EXPECT_EQ(AtEnd(), -1);
  EXPECT_EQ(AtEnd(), -1);
  EXPECT_EQ(channel.EndOfFile(2), 0); // a file number that is not open
  // The one call added is the read; none of the end-of-file tests asked the platform.
  EXPECT_EQ(fake.calls.size(), calls + 1);
}

TEST_F(BatchChannelTest, AReadEndingOnTheLastByteLeavesTheEndFlagFalse) {
  fake.AddFile("C:\\NEWS.BAT", HundredBytes().substr(0, 80));
  ASSERT_TRUE(Open("NEWS.BAT").ok());
  ASSERT_TRUE(Read(1).ok());
  EXPECT_EQ(AtEnd(), 0);
  // The first read took all 80 bytes and was full. It needs this further read, at offset 80 with
  // nothing to deliver, to bring the flag on, so a reading loop makes one empty read after such a
  // file.
  ASSERT_TRUE(Read(81).ok());
  EXPECT_EQ(AtEnd(), -1);
}

// --- The close ---

TEST_F(BatchChannelTest, CloseWithNothingOpenDoesNothing) {
  EXPECT_TRUE(channel.CloseAll(fake).ok());
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(BatchChannelTest, CloseGivesBackTheHandleAndTheRecordOnce) {
  fake.AddFile("C:\\NEWS.BAT", HundredBytes());
  ASSERT_TRUE(Open("NEWS.BAT").ok());
  ASSERT_TRUE(Read(1).ok());
  fake.calls.clear();
  EXPECT_TRUE(channel.CloseAll(fake).ok());
  // The handle goes back before the memory. The second close further down must add nothing to
  // these two calls.
  EXPECT_EQ(fake.calls, (Calls{"CloseFile 5", "GiveBackMemory"}));
  ExpectNothingHeld();
  EXPECT_EQ(channel.OpenedName(), "");
  EXPECT_TRUE(channel.CloseAll(fake).ok());
  EXPECT_EQ(fake.calls.size(), 2u);
  EXPECT_EQ(fake.nodes["C:\\NEWS.BAT"].bytes.size(), 100u); // nothing written
  EXPECT_EQ(Read(1).error, errors::BadFileNameOrNumber);
}

struct CloseFailureCase {
  const char* what;
  bool device = false;                  // the name is a character device
  // Left empty, the handle's close is answered in the normal way; the same holds for the memory
  // below.
  std::optional<Failure> close{};       // the answer to the close of the handle
  std::optional<MemoryAnswer> giveBack{}; // the answer to the record's memory given back
  MessageKey error;
  int diskResets = 0;
};

// A refused close does not stop the release: the memory is still given back and the channel ends
// up closed. When both steps fail, the first error is the one returned, so a lock on the close
// gives 70 and not the far-heap error.
TEST_F(BatchChannelTest, ARefusedCloseGivesItsRunErrorAndReleasesTheRecordAllTheSame) {
  const std::vector<CloseFailureCase> cases = {
      {.what = "close refused", .close = Failure::Refuse(Refusal::Other), .error = errors::PathFileAccessError},
      {.what = "close denied", .close = kDenied, .error = errors::PathFileAccessError},
      {.what = "close by sharing", .close = kSharing, .error = errors::PermissionDenied},
      {.what = "close by lock", .close = kLock, .error = errors::PermissionDenied},
      {.what = "device close refused", .device = true, .close = kSharing, .error = errors::DeviceIoError},
      {.what = "close, write fault",
       .close = Failure::Critical(CriticalCode::WriteFault, DeviceKind::Disk),
       .error = errors::DeviceFault},
      {.what = "close, write-protected", .close = kWriteProtected, .error = errors::PermissionDenied, .diskResets = 1},
      {.what = "memory: too little", .giveBack = MemoryAnswer::TooLittle, .error = errors::OutOfMemory},
      {.what = "memory: chain destroyed", .giveBack = MemoryAnswer::ChainDestroyed, .error = errors::MemoryArenaError},
      {.what = "memory: impossible grant", .giveBack = MemoryAnswer::ImpossibleGrant, .error = errors::MemoryArenaError},
      {.what = "memory: refused", .giveBack = MemoryAnswer::Refused, .error = errors::FarHeapCorrupt},
      {.what = "close and memory both refused", .close = kLock, .giveBack = MemoryAnswer::Refused,
       .error = errors::PermissionDenied},
  };
  for (const CloseFailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform scripted;
    if (c.device) {
      scripted.AddDevice("C:\\NEWS.BAT", "abc");
    } else {
      scripted.AddFile("C:\\NEWS.BAT", "abc");
    }
    BatchChannel opened;
    ASSERT_TRUE(opened.Open(scripted, "NEWS.BAT", kBatchFileNumber, kDefaultRecordLength).ok());
    // Armed after the open, which has succeeded and so made no close of its own; the first
    // CloseFile is therefore the one under test.
    if (c.close) scripted.FailNth(Service::CloseFile, 1, *c.close);
    if (c.giveBack) scripted.FailNthMemory(Service::GiveBackMemory, 1, *c.giveBack);
    scripted.calls.clear();
    const StepStatus status = opened.CloseAll(scripted);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error, c.error);
    EXPECT_EQ(scripted.diskResets, c.diskResets);
    EXPECT_EQ(scripted.CallsOf("GiveBackMemory").size(), 1u);
    EXPECT_FALSE(opened.IsOpen());
    EXPECT_TRUE(opened.CloseAll(scripted).ok()); // nothing left to close
    // Still one after the second CloseAll: a refused close is not tried again, which is what lets
    // the end steps of a run be passed through twice.
    EXPECT_EQ(scripted.CallsOf("CloseFile").size(), 1u);
  }
}

// --- Every platform call of a whole run failed in turn ---

// The name of the Nth call, counted over the services that can be told to fail.
std::string FailableCall(const FakePlatform& fake, int n) {
  // The list has to agree with the services that the fake counts for FailCallNumber. If one were
  // missing here, the sweep would name the wrong call from that point on. CurrentDrive is left out
  // because it has no way to report a failure.
  static const std::vector<std::string> kFailable = {
      "DriveExists", "CurrentDirectory", "OpenFile",   "CloseFile",  "ReadAt",         "ReadBytes",
      "WriteBytes",  "DeviceInfo",       "SetRawMode", "TakeMemory", "GiveBackMemory"};
  int seen = 0;
  for (const std::string& call : fake.calls) {
    const std::string service = call.substr(0, call.find(' '));
    // The count goes up only when the name was found, because && skips its right side otherwise.
    // With the two conditions swapped, calls that cannot fail would be counted too.
    if (std::find(kFailable.begin(), kFailable.end(), service) != kFailable.end() && ++seen == n) return service;
  }
  return {};
}

// The open of a file in the current directory (the name formed with it), a read and
// the close: each failable call in turn fails critically with a write fault,
// which gives 25; the memory services answer too little memory instead, which
// gives 7. Once the close has run, nothing is held, except the record's
// memory when its give-back was the call refused.
TEST(BatchChannelSweep, AFailureAtAnyCallGivesItsErrorAndLeavesNothingHeld) {
  const Failure writeFault = Failure::Critical(CriticalCode::WriteFault, DeviceKind::Disk);
  std::vector<std::string> failed;
  // The 50 is just a stop against an endless sweep. The run makes eight calls that can fail, so at
  // n = 9 the planned failure is not reached and the loop breaks off.
  for (int n = 1; n < 50; ++n) {
    SCOPED_TRACE(n);
    FakePlatform fake;
    fake.currentDirectories[3] = "NEWS";
    fake.AddDirectory("C:\\NEWS");
    fake.AddFile("C:\\NEWS\\NEWS.BAT", "abc");
    fake.FailCallNumber(n, writeFault);
    BatchChannel channel;
    Window window = Blanks();
    StepStatus status = channel.Open(fake, "NEWS.BAT", kBatchFileNumber, kDefaultRecordLength);
    if (status.ok()) status = channel.ReadAt(fake, kBatchFileNumber, 1, window, 0);
    // The close runs also after a failed open or read, as it does at the end of a run. Its error
    // is taken over only when nothing failed before it.
    const StepStatus closed = channel.CloseAll(fake);
    if (status.ok()) status = closed;
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_TRUE(fake.openHandles.empty());
    // Fewer calls than n means that nothing was made to fail, so this last pass must be a clean
    // run with all memory given back.
    if (fake.failableCalls < n) {
      EXPECT_TRUE(status.ok());
      EXPECT_EQ(fake.memoryTaken, 0);
      break;
    }
    const std::string call = FailableCall(fake, n);
    failed.push_back(call);
    ASSERT_FALSE(status.ok());
    const bool memory = call == "TakeMemory" || call == "GiveBackMemory";
    EXPECT_EQ(status.error, memory ? errors::OutOfMemory : errors::DeviceFault) << call;
    // When giving back is itself the refused call, the fake still counts the block as taken. When
    // CloseFile fails instead, the memory is given back all the same and the count is 0.
    EXPECT_EQ(fake.memoryTaken, call == "GiveBackMemory" ? 1 : 0) << call;
  }
  // The list holds the calls in the order of the run, one for each n from 1 to 8. A step added to
  // the channel, dropped or moved shows up here even if its error is right.
  EXPECT_EQ(failed, (std::vector<std::string>{"DriveExists", "CurrentDirectory", "OpenFile", "TakeMemory",
                                              "DeviceInfo", "ReadAt", "CloseFile", "GiveBackMemory"}));
}

} // namespace
} // namespace korvalt::testing
