// The platform services that the counting and run-time code call, and nothing
// else of the host. Each service is named after what it does; what passes and
// what a caller may rely on is written at each one. A POSIX implementation lives
// in platform/posix, an MS-DOS one in platform/dos and a scripted fake in the
// tests.
//
// A service that can fail returns a Failure: either a refusal with the reason
// the platform gives, or a critical failure, which on MS-DOS is the one reported
// through the critical-error interrupt (failure code and device kind). Callers
// turn failures into run errors through fixed tables; the platform never raises.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace korvalt {

// The reason the platform gives when it refuses a request.
enum class Refusal : std::uint8_t {
  FileNotFound,              // no such file
  PathNotFound,              // a directory on the way does not exist
  NoHandleLeft,              // every handle is in use
  AccessDenied,              // denied, and the platform says of no particular reason
  AccessDeniedReasonUnknown, // denied, and the platform cannot tell why (no extended error)
  SharingViolation,          // denied: another program holds the file in a conflicting mode
  LockViolation,             // denied: a region of the file is locked
  NoDirectoryEntry,          // denied: the directory has no room for a new entry
  SeekRefused,               // a positioned read could not move to its offset
  InvalidDrive,              // the drive does not exist
  Other,                     // anything else
};

// Failure codes of a critical failure, as the platform numbers them.
enum class CriticalCode : std::uint8_t {
  WriteProtected = 0,
  UnknownUnit = 1,
  NotReady = 2,
  UnknownCommand = 3,
  DataError = 4,
  BadRequest = 5,
  SeekError = 6,
  UnknownMedium = 7,
  SectorNotFound = 8,
  OutOfPaper = 9,
  WriteFault = 10,
  ReadFault = 11,
  GeneralFailure = 12,
};

// Whether a critical failure concerns a disk (a block device) or a character device.
enum class DeviceKind : std::uint8_t { Disk, Character };

// The outcome of a service call: success, a refusal, or a critical failure.
struct Failure {
  enum class Type : std::uint8_t { None, Refused, Critical };

  Type type = Type::None;
  Refusal refusal = Refusal::Other;                     // with Type::Refused
  CriticalCode code = CriticalCode::GeneralFailure;     // with Type::Critical
  DeviceKind device = DeviceKind::Disk;                 // with Type::Critical
  bool sharingOrLock = false; // with Type::Critical: the reason given is a sharing or lock violation

  constexpr bool ok() const { return type == Type::None; }
  constexpr bool refused(Refusal r) const { return type == Type::Refused && refusal == r; }
  // Denied, whatever the reason the platform gives for it: the refusals after
  // which an open tries the next access level.
  constexpr bool denied() const {
    return refused(Refusal::AccessDenied) || refused(Refusal::AccessDeniedReasonUnknown) ||
           refused(Refusal::SharingViolation) || refused(Refusal::LockViolation) ||
           refused(Refusal::NoDirectoryEntry);
  }

  static constexpr Failure None() { return Failure{}; }
  static constexpr Failure Refuse(Refusal r) {
    Failure f;
    f.type = Type::Refused;
    f.refusal = r;
    return f;
  }
  static constexpr Failure Critical(CriticalCode c, DeviceKind d, bool sharingOrLock = false) {
    Failure f;
    f.type = Type::Critical;
    f.code = c;
    f.device = d;
    f.sharingOrLock = sharingOrLock;
    return f;
  }
};

// A value together with the outcome of the call that produced it; the value
// means something only when the call succeeded.
template <class T>
struct Result {
  T value{};
  Failure failure{};

  constexpr bool ok() const { return failure.ok(); }
};

using Handle = std::uint16_t;

inline constexpr Handle kStdinHandle = 0;
inline constexpr Handle kStdoutHandle = 1;

struct PlatformVersion {
  std::uint8_t major = 0;
  std::uint8_t minor = 0; // hundredths: 2.10 gives 10
};

// Access levels of an open, numbered as the platform numbers them.
enum class Access : std::uint8_t { ReadOnly = 0, WriteOnly = 1, ReadWrite = 2 };

// What the platform says about an open handle.
struct DeviceInformation {
  bool isDevice = false;     // a character device rather than a disk file
  bool isConsoleIn = false;  // the console input device
  bool isConsoleOut = false; // the console output device
};

// One keystroke from the keyboard: its character code and its scan code. A key
// without a character code gives 0 (or 0xE0 for the separate cursor keys of an
// enhanced keyboard) and its scan code; Ctrl-Break leaves 0 and 0.
struct KeyStroke {
  std::uint8_t character = 0;
  std::uint8_t scan = 0;
};

// The memory service's answer to a request of the run.
enum class MemoryAnswer : std::uint8_t {
  Granted,
  TooLittle,       // not enough memory (the platform's error 8)
  ChainDestroyed,  // the chain of memory blocks is destroyed (error 7)
  Refused,         // refused for any other reason
  ImpossibleGrant, // granted a block of a size that cannot exist
};

class Platform {
 public:

  // --- Version and the end of the process ---

  // The platform's version. Asked first of all at start-up.
  virtual PlatformVersion Version() = 0;
  // Ends the program the old way, with no exit code (below version 2.0).
  [[noreturn]] virtual void PlainProgramEnd() = 0;
  // Ends the process with the exit code; the platform puts back the break and
  // critical-error handlers that the process changed.
  [[noreturn]] virtual void EndProcess(std::uint8_t exitCode) = 0;

  // --- Command tail ---

  // The text after the program's name on the command line. It may end with a
  // carriage return; the caller reads up to the first carriage return or zero
  // byte and never past the end of the span, and may upper-case it in place.
  virtual std::span<char> CommandTail() = 0;

  // --- Drives and directories ---

  // The current drive, 0 = A.
  virtual std::uint8_t CurrentDrive() = 0;
  // Asks the free space of a drive (1 = A) and so touches it. The value is
  // false when the platform answers that there is no such drive.
  virtual Result<bool> DriveExists(std::uint8_t drive) = 0;
  // The current directory of a drive (1 = A): no drive letter and no leading
  // backslash, the root giving the empty text. The value is the directory's
  // length, the count of characters placed in the buffer when it fits. A
  // directory that does not fit is refused by a platform that cannot report
  // it; a platform that can gives its length, more than the buffer holds, and
  // places the buffer's worth.
  virtual Result<std::uint16_t> CurrentDirectory(std::uint8_t drive, std::span<char> buffer) = 0;

  // --- Files ---

  // Opens a full name (drive, colon, backslash-separated path) in the
  // compatibility sharing mode with the access level given.
  virtual Result<Handle> OpenFile(std::string_view fullName, Access access) = 0;
  virtual Failure CloseFile(Handle handle) = 0;
  // Moves to the byte offset from the start of the file and reads up to
  // buffer.size() bytes straight into the buffer: one positioning and one read.
  // The value is the count of bytes delivered, 0 at or past the end. A refused
  // positioning gives Refusal::SeekRefused.
  virtual Result<std::uint16_t> ReadAt(Handle handle, std::uint32_t offset, std::span<std::uint8_t> buffer) = 0;
  // Reads up to buffer.size() bytes from where the handle stands (a device,
  // or standard input). The value is the count of bytes delivered.
  virtual Result<std::uint16_t> ReadBytes(Handle handle, std::span<std::uint8_t> buffer) = 0;
  // Writes the bytes to the handle (standard output). The value is the count
  // written; callers that need not look at it do not.
  virtual Result<std::uint16_t> WriteBytes(Handle handle, std::span<const std::uint8_t> bytes) = 0;
  virtual Result<DeviceInformation> DeviceInfo(Handle handle) = 0;
  // Switches a character device to raw mode: bytes pass unchanged.
  virtual Failure SetRawMode(Handle handle) = 0;
  // Resets the platform's disk buffers.
  virtual void ResetDisk() = 0;

  // --- Console and keyboard ---

  // Takes over the console for the run: reads the screen's mode and cursor and
  // prepares the keyboard so that a key can be taken without waiting. Called
  // once at start-up; ReleaseConsole puts back what it changed.
  virtual void ClaimConsole() = 0;
  virtual void ReleaseConsole() = 0;
  // True when a keystroke waits in the keyboard buffer. Never waits.
  virtual bool KeyWaiting() = 0;
  // Takes the waiting keystroke out of the buffer (called only after
  // KeyWaiting gave true).
  virtual KeyStroke ReadKey() = 0;
  // Writes one character to the screen at the cursor (the report on the console).
  virtual void ScreenOut(std::uint8_t character) = 0;
  // Direct console output of one byte to standard output, redirected or not.
  virtual void ConsoleOut(std::uint8_t byte) = 0;
  // Discards every key typed so far.
  virtual void FlushKeyboard() = 0;
  // Discards every key typed so far, then waits for one key and reads it
  // without echo and without a break check.
  virtual std::uint8_t FlushAndReadKey() = 0;

  // --- Break and critical-error handling ---

  // The extended break-checking setting.
  virtual bool BreakChecking() = 0;
  virtual void SetBreakChecking(bool on) = 0;
  // Replaces the break handler, for the rest of the process, by one that does nothing.
  virtual void InstallBreakHandler() = 0;
  // Installs the run's critical-error handler and saves the platform's own;
  // RestoreCriticalHandler puts the saved one back.
  virtual void InstallCriticalHandler() = 0;
  virtual void RestoreCriticalHandler() = 0;

  // --- Memory ---

  // Sets up the run's memory at start-up.
  virtual MemoryAnswer SetUpMemory() = 0;
  // Sets up the stack for the tool's code at start-up; false when it cannot.
  virtual bool SetUpStack() = 0;
  // Takes a block of memory for the run (the channel record) and gives it back.
  virtual MemoryAnswer TakeMemory(std::uint16_t bytes) = 0;
  virtual MemoryAnswer GiveBackMemory() = 0;

  // --- Error site ---

  // The segment at which the tool's code lies in memory during this run.
  virtual std::uint16_t CodeSegment() = 0;

 protected:
  // A platform is never destroyed through this interface; a destructor that
  // is neither public nor virtual needs no deleting destructor, and so no
  // operator delete, on a host without a heap.
  Platform() = default;
  Platform(const Platform&) = default;
  Platform& operator=(const Platform&) = default;
  ~Platform() = default;
};

} // namespace korvalt
