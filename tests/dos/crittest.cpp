// CRITTEST.COM, a test of the run's critical-error handler under the
// emulator. A critical error cannot be provoked on a folder mounted from the
// host, so the test raises interrupt 24h itself, with the handler installed as
// the run installs it, and with the registers DOS would pass: AH the flags
// (bit 7 not a disk transfer, bit 3 "fail" allowed, bit 4 retry, bit 5
// ignore), AL the drive, DI the failure code, BP:SI a device header whose
// attribute word tells a character device (bit 15) from a block device.
// Before each case a file that does not exist is opened, so that DOS's
// extended error is 2 ("file not found") when the handler asks for it.
//
// For each case it checks the handler's answer in AL, the failure that the
// platform makes of the record (code, device kind) and the run error that the
// run's table gives for it, and writes one line per case: "ok name" or
// "FAILED name" with what it found. The argument says which answer the DOS
// version the emulator reports must get: FAIL (3.10 and later) or IGNORE.
// The last line is "extended error N", N as the handler recorded it.
#include "platform/dos/dos_platform.h"
#include "runtime/critical_errors.h"
#include "tests/dos/helper_io.h"

using namespace korvalt;
using namespace korvalt::dos;
using namespace korvalt::dos::helpers;

// The segment of the device header, loaded into BP by the raise below.
extern "C" std::uint16_t korvalt_test_header_segment;
std::uint16_t korvalt_test_header_segment = 0;

namespace {

constexpr std::uint8_t kAnswerIgnore = 0;
constexpr std::uint8_t kAnswerFail = 3;

constexpr std::uint8_t kDisk = 0x38;          // a disk transfer; fail, retry and ignore allowed
constexpr std::uint8_t kNotDisk = 0xB8;       // not a disk transfer; all three allowed
constexpr std::uint8_t kDiskNoFail = 0x30;    // retry and ignore only
constexpr std::uint16_t kCharacterDevice = 0x8000;
constexpr std::uint16_t kBlockDevice = 0x0000;

struct Case {
  const char* name;
  std::uint8_t flags;        // AH
  std::uint16_t code;        // DI (only its low byte is the failure code)
  std::uint16_t attribute;   // the device header's attribute word
  bool failAllowed;          // the answer is "fail" where DOS offers it
  CriticalCode wantCode;
  DeviceKind wantDevice;
  std::uint8_t wantError;    // the run error's number
};

constexpr Case kCases[] = {
    {"write-protected", kDisk, 0x0000, kBlockDevice, true, CriticalCode::WriteProtected, DeviceKind::Disk, 70},
    {"unknown-unit", kDisk, 0x0001, kBlockDevice, true, CriticalCode::UnknownUnit, DeviceKind::Disk, 68},
    {"disk-not-ready", kDisk, 0x0002, kBlockDevice, true, CriticalCode::NotReady, DeviceKind::Disk, 71},
    {"device-not-ready", kNotDisk, 0x0002, kCharacterDevice, true, CriticalCode::NotReady, DeviceKind::Character, 24},
    {"allocation-table-not-ready", kNotDisk, 0x0002, kBlockDevice, true, CriticalCode::NotReady, DeviceKind::Disk, 71},
    {"unknown-medium-disk", kDisk, 0x0007, kBlockDevice, true, CriticalCode::UnknownMedium, DeviceKind::Disk, 72},
    {"unknown-medium-device", kNotDisk, 0x0007, kCharacterDevice, true, CriticalCode::UnknownMedium, DeviceKind::Character, 57},
    {"out-of-paper", kNotDisk, 0x0009, kCharacterDevice, true, CriticalCode::OutOfPaper, DeviceKind::Character, 27},
    {"write-fault", kNotDisk, 0x000A, kCharacterDevice, true, CriticalCode::WriteFault, DeviceKind::Character, 25},
    {"general-failure", kDisk, 0x000C, kBlockDevice, true, CriticalCode::GeneralFailure, DeviceKind::Disk, 57},
    {"code-high-byte-ignored", kDisk, 0xAB02, kBlockDevice, true, CriticalCode::NotReady, DeviceKind::Disk, 71},
    {"code-beyond-table", kDisk, 0x0020, kBlockDevice, true, CriticalCode::GeneralFailure, DeviceKind::Disk, 57},
    {"fail-not-allowed", kDiskNoFail, 0x0002, kBlockDevice, false, CriticalCode::NotReady, DeviceKind::Disk, 71},
};

// The device header the handler reads through BP:SI.
std::uint16_t header[9];

std::uint8_t RaiseCriticalError(std::uint8_t flags, std::uint16_t code) {
  std::uint16_t ax = static_cast<std::uint16_t>((unsigned{flags} << 8) | 2u); // drive C
  const std::uint16_t si = Near(header);
  asm volatile(
      "pushl %%ebp\n\t"
      "movw korvalt_test_header_segment, %%bp\n\t"
      "int $0x24\n\t"
      "popl %%ebp"
      : "+a"(ax)
      : "D"(code), "S"(si)
      : "ebx", "ecx", "edx", "memory", "cc");
  return static_cast<std::uint8_t>(ax & 0xFFu);
}

void ProvokeFileNotFound() {
  static const char missing[] = "C:\\NO_SUCH.FIL";
  Registers r;
  r.ax = 0x3D00;
  r.dx = Near(missing);
  korvalt_int21(&r);
}

} // namespace

extern "C" [[noreturn]] void korvalt_dos_entry() {
  Words words;
  const bool failOffered = words.Next() == "FAIL";
  Output out(words.Next());
  DosPlatform platform;
  (void)platform.Version();
  platform.InstallCriticalHandler();
  korvalt_test_header_segment = korvalt_segment;

  bool allPassed = true;
  for (const Case& c : kCases) {
    header[2] = c.attribute;
    ProvokeFileNotFound();
    korvalt_critical_record.pending = 0;
    const std::uint8_t answer = RaiseCriticalError(c.flags, c.code);
    const bool recorded = korvalt_critical_record.pending != 0;
    const Failure failure = CriticalFailureOf(korvalt_critical_record);
    const MessageKey error = CriticalFailureError(platform, failure);
    const std::uint8_t wantAnswer = (failOffered && c.failAllowed) ? kAnswerFail : kAnswerIgnore;
    const bool ok = recorded && answer == wantAnswer && failure.type == Failure::Type::Critical &&
                    failure.code == c.wantCode && failure.device == c.wantDevice && !failure.sharingOrLock &&
                    error == Numbered(c.wantError);
    allPassed = allPassed && ok;
    out.Text(ok ? "ok " : "FAILED ");
    out.Text(c.name);
    if (!ok) {
      out.Text(": recorded ");
      out.Decimal(recorded ? 1 : 0);
      out.Text(" answer ");
      out.Decimal(answer);
      out.Text(" code ");
      out.Decimal(static_cast<std::uint8_t>(failure.code));
      out.Text(" character ");
      out.Decimal(failure.device == DeviceKind::Character ? 1 : 0);
      out.Text(" error ");
      out.Decimal(error.code);
    }
    out.LineEnd();
  }
  // The reason DOS gives decides before the failure code: a sharing or lock
  // violation is "Permission denied" whatever the device says.
  struct ReasonCase {
    const char* name;
    std::uint16_t extendedError;
    std::uint8_t wantError;
  };
  constexpr ReasonCase kReasons[] = {
      {"reason-sharing-violation", 32, 70}, {"reason-lock-violation", 33, 70}, {"reason-other", 21, 24}};
  for (const ReasonCase& c : kReasons) {
    const CriticalRecord record{1, kNotDisk, 2, 2, kCharacterDevice, c.extendedError};
    const MessageKey error = CriticalFailureError(platform, CriticalFailureOf(record));
    const bool ok = error == Numbered(c.wantError);
    allPassed = allPassed && ok;
    out.Text(ok ? "ok " : "FAILED ");
    out.Text(c.name);
    out.LineEnd();
  }
  out.Text("extended error ");
  out.Decimal(korvalt_critical_record.extendedError);
  out.LineEnd();
  platform.RestoreCriticalHandler();
  Exit(allPassed ? 0 : 1);
}
