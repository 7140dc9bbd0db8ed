// The MS-DOS platform services; see dos_platform.h.
#include "platform/dos/dos_platform.h"

extern "C" {
korvalt::dos::CriticalRecord korvalt_critical_record;
std::uint8_t korvalt_dos_major = 0;
std::uint8_t korvalt_dos_minor = 0;
}

namespace korvalt::dos {
namespace {

constexpr std::uint16_t kBiosData = 0x0040;
constexpr std::uint16_t kKeyboardFlags3 = 0x0096; // bit 4: an enhanced (101/102-key) keyboard
constexpr std::uint16_t kBreakMark = 0x0071;      // bit 7: Ctrl-Break was typed (set by the BIOS)
constexpr std::uint16_t kCommandTailOffset = 0x81;
constexpr std::uint16_t kCommandTailLength = 127;  // 81h to FFh: at most 126 characters and the carriage return
constexpr std::uint16_t kCurrentDirectorySize = 64;
constexpr std::uint16_t kNoSuchDrive = 0xFFFF;
constexpr std::uint16_t kLargestRequest = 0xFFFF;

// DOS error codes and extended errors, as function 59h and the carry-set
// returns give them.
constexpr std::uint16_t kFileNotFound = 2;
constexpr std::uint16_t kPathNotFound = 3;
constexpr std::uint16_t kNoHandleLeft = 4;
constexpr std::uint16_t kAccessDenied = 5;
constexpr std::uint16_t kChainDestroyed = 7;
constexpr std::uint16_t kTooLittleMemory = 8;
constexpr std::uint16_t kInvalidDrive = 15;
constexpr std::uint16_t kSharingViolation = 32;
constexpr std::uint16_t kLockViolation = 33;
constexpr std::uint16_t kNoDirectoryEntry = 82;

Registers Service(std::uint8_t function, std::uint8_t subfunction = 0) {
  Registers r;
  r.ax = static_cast<std::uint16_t>((unsigned{function} << 8) | subfunction);
  return r;
}

std::uint16_t ExtendedError() {
  Registers r = Service(0x59);
  r.bx = 0;
  korvalt_int21(&r);
  return r.ax;
}

MemoryAnswer MemoryAnswerOf(const Registers& r) {
  if (!r.Carry()) return MemoryAnswer::Granted;
  if (r.ax == kTooLittleMemory) return MemoryAnswer::TooLittle;
  if (r.ax == kChainDestroyed) return MemoryAnswer::ChainDestroyed;
  return MemoryAnswer::Refused;
}

// The paragraphs from the prefix to the top of the stack: what the program needs.
std::uint16_t ProgramParagraphs() {
  const auto top = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__korvalt_stack_top));
  return static_cast<std::uint16_t>((top + 15u) >> 4);
}

// The interrupt instruction of a call of the walk (the seek, the read of a
// window, the key poll), with only the registers the service takes and
// gives: the general register record and its call (korvalt_int21) load and
// store every register, which costs more than the service itself under an
// emulator. Like that call, it keeps the compiled code's EBP, ESI, EDI and the
// segment registers, whatever the service or a program hooked into its vector
// does; EAX to EDX count as changed. The flags are as the service left them.
#define KORVALT_WALK_INTERRUPT(vector)                                        \
  "pushl %%ebp\n\tpushl %%esi\n\tpushl %%edi\n\tpushw %%ds\n\tpushw %%es\n\t" \
  "int $" vector "\n\t"                                                       \
  "popw %%es\n\tpopw %%ds\n\tpopl %%edi\n\tpopl %%esi\n\tpopl %%ebp"

// Interrupt 21h: AX, BX, CX and DX in; AX and the carry flag out.
bool WalkInterrupt21(std::uint32_t& eax, std::uint32_t ebx, std::uint32_t ecx, std::uint32_t edx) {
  bool carry;
  asm volatile(KORVALT_WALK_INTERRUPT("0x21")
               : "+a"(eax), "+b"(ebx), "+c"(ecx), "+d"(edx), "=@ccc"(carry)
               :
               : "memory");
  return carry;
}

// Interrupt 16h with AX in; whether the zero flag is clear (a key waits).
bool WalkInterrupt16(std::uint32_t eax) {
  bool empty;
  asm volatile(KORVALT_WALK_INTERRUPT("0x16") : "+a"(eax), "=@ccz"(empty) : : "ebx", "ecx", "edx", "memory");
  return !empty;
}

#undef KORVALT_WALK_INTERRUPT

[[noreturn]] void Halt() {
  for (;;) asm volatile("hlt");
}

} // namespace

// The one table from DOS's error codes to the reasons the channel understands.
Refusal RefusalOf(std::uint16_t errorCode, bool extendedErrorKnown) {
  switch (errorCode) {
    case kFileNotFound:
      return Refusal::FileNotFound;
    case kPathNotFound:
      return Refusal::PathNotFound;
    case kNoHandleLeft:
      return Refusal::NoHandleLeft;
    case kAccessDenied:
      // Without function 59h DOS tells no more than "denied".
      return extendedErrorKnown ? Refusal::AccessDenied : Refusal::AccessDeniedReasonUnknown;
    case kInvalidDrive:
      return Refusal::InvalidDrive;
    case kSharingViolation:
      return Refusal::SharingViolation;
    case kLockViolation:
      return Refusal::LockViolation;
    case kNoDirectoryEntry:
      return Refusal::NoDirectoryEntry;
    default:
      return Refusal::Other;
  }
}

Failure CriticalFailureOf(const CriticalRecord& record) {
  constexpr std::uint8_t kNotADiskTransfer = 0x80;
  constexpr std::uint16_t kCharacterDevice = 0x8000;
  constexpr std::uint8_t kHighestCode = static_cast<std::uint8_t>(CriticalCode::GeneralFailure);
  const auto code = record.code <= kHighestCode ? static_cast<CriticalCode>(record.code) : CriticalCode::GeneralFailure;
  // A failure outside a disk transfer is a disk failure when the device is a
  // block device (a damaged allocation table), else a character device's.
  const bool character = (record.flags & kNotADiskTransfer) != 0 && (record.attribute & kCharacterDevice) != 0;
  const bool sharingOrLock = record.extendedError == kSharingViolation || record.extendedError == kLockViolation;
  return Failure::Critical(code, character ? DeviceKind::Character : DeviceKind::Disk, sharingOrLock);
}

Failure DosPlatform::Call(Registers& registers) {
  korvalt_critical_record.pending = 0;
  korvalt_int21(&registers);
  return Outcome(registers);
}

Failure DosPlatform::Outcome(const Registers& registers) {
  if (korvalt_critical_record.pending != 0) {
    korvalt_critical_record.pending = 0;
    return CriticalFailureOf(korvalt_critical_record);
  }
  if (!registers.Carry()) return Failure::None();
  const std::uint16_t code = extendedErrors_ ? ExtendedError() : registers.ax;
  return Failure::Refuse(RefusalOf(code, extendedErrors_));
}

// As Call, for the walk's seek and read; the register record is made only
// when the call failed. Inlined into the read, as is ReadBytes into ReadAt:
// the calls and the outcome passed through memory cost the walk under an
// emulator about 66 cycles per header (bench/dos_walk.py).
[[gnu::always_inline]] inline Failure DosPlatform::WalkCall(std::uint16_t function, std::uint16_t bx,
                                                            std::uint16_t cx, std::uint16_t dx, std::uint16_t& ax) {
  korvalt_critical_record.pending = 0;
  std::uint32_t eax = function;
  const bool carry = WalkInterrupt21(eax, bx, cx, dx);
  ax = static_cast<std::uint16_t>(eax);
  if (korvalt_critical_record.pending == 0 && !carry) return Failure::None();
  Registers registers;
  registers.ax = ax;
  registers.flags = carry ? 0x0001u : 0x0000u;
  return Outcome(registers);
}

bool DosPlatform::PutName(std::string_view fullName) {
  if (fullName.size() >= sizeof name_) return false;
  for (std::size_t i = 0; i < fullName.size(); ++i) name_[i] = fullName[i];
  name_[fullName.size()] = '\0';
  return true;
}

// --- Version and the end of the process ---

PlatformVersion DosPlatform::Version() {
  Registers r = Service(0x30);
  korvalt_int21(&r);
  // DOS 1 leaves AL at 0.
  korvalt_dos_major = r.Al();
  korvalt_dos_minor = r.Ah();
  extendedErrors_ = korvalt_dos_major >= 3;
  return {korvalt_dos_major, korvalt_dos_minor};
}

void DosPlatform::PlainProgramEnd() {
  // Interrupt 20h wants CS at the prefix, which it is in a .COM program.
  asm volatile("int $0x20");
  Halt();
}

void DosPlatform::EndProcess(std::uint8_t exitCode) {
  Registers r = Service(0x4C, exitCode);
  korvalt_int21(&r);
  Halt();
}

std::span<char> DosPlatform::CommandTail() { return {korvalt_psp + kCommandTailOffset, kCommandTailLength}; }

// --- Drives and directories ---

std::uint8_t DosPlatform::CurrentDrive() {
  Registers r = Service(0x19);
  korvalt_int21(&r);
  return r.Al();
}

Result<bool> DosPlatform::DriveExists(std::uint8_t drive) {
  Registers r = Service(0x36);
  r.dx = drive;
  korvalt_critical_record.pending = 0;
  korvalt_int21(&r);
  // The free-space query has no carry: all bits of AX set mean no such drive.
  const Failure failure = Outcome(Registers{});
  if (!failure.ok()) return {false, failure};
  return {r.ax != kNoSuchDrive, Failure::None()};
}

Result<std::uint16_t> DosPlatform::CurrentDirectory(std::uint8_t drive, std::span<char> buffer) {
  char directory[kCurrentDirectorySize] = {};
  Registers r = Service(0x47);
  r.dx = drive;
  r.si = Near(directory);
  const Failure failure = Call(r);
  if (!failure.ok()) return {0, failure};
  std::uint16_t length = 0;
  while (length < kCurrentDirectorySize && directory[length] != '\0') ++length;
  if (length > buffer.size()) return {0, Failure::Refuse(Refusal::Other)};
  for (std::uint16_t i = 0; i < length; ++i) buffer[i] = directory[i];
  return {length, Failure::None()};
}

// --- Files ---

Result<Handle> DosPlatform::OpenFile(std::string_view fullName, Access access) {
  if (!PutName(fullName)) return {0, Failure::Refuse(Refusal::PathNotFound)};
  // Sharing mode 0 (compatibility) in bits 4 to 6, the access level below.
  Registers r = Service(0x3D, static_cast<std::uint8_t>(access));
  r.dx = Near(name_);
  const Failure failure = Call(r);
  return {r.ax, failure};
}

Failure DosPlatform::CloseFile(Handle handle) {
  Registers r = Service(0x3E);
  r.bx = handle;
  return Call(r);
}

Result<std::uint16_t> DosPlatform::ReadAt(Handle handle, std::uint32_t offset, std::span<std::uint8_t> buffer) {
  std::uint16_t position = 0; // the low word of the new position, not needed
  // Function 42h, AL 0: from the start of the file, to CX:DX.
  const Failure moved = WalkCall(0x4200, handle, static_cast<std::uint16_t>(offset >> 16),
                                 static_cast<std::uint16_t>(offset & 0xFFFFu), position);
  if (moved.type == Failure::Type::Critical) return {0, moved};
  if (!moved.ok()) return {0, Failure::Refuse(Refusal::SeekRefused)};
  return ReadBytes(handle, buffer);
}

[[gnu::always_inline]] inline Result<std::uint16_t> DosPlatform::ReadBytes(Handle handle,
                                                                          std::span<std::uint8_t> buffer) {
  std::uint16_t delivered = 0;
  const Failure failure =
      WalkCall(0x3F00, handle, static_cast<std::uint16_t>(buffer.size()), Near(buffer.data()), delivered);
  if (!failure.ok()) return {0, failure};
  return {delivered, failure};
}

Result<std::uint16_t> DosPlatform::WriteBytes(Handle handle, std::span<const std::uint8_t> bytes) {
  Registers r = Service(0x40);
  r.bx = handle;
  r.cx = static_cast<std::uint16_t>(bytes.size());
  r.dx = Near(bytes.data());
  const Failure failure = Call(r);
  if (!failure.ok()) return {0, failure};
  return {r.ax, failure};
}

Result<DeviceInformation> DosPlatform::DeviceInfo(Handle handle) {
  constexpr std::uint16_t kIsDevice = 0x0080;
  constexpr std::uint16_t kConsoleIn = 0x0001;
  constexpr std::uint16_t kConsoleOut = 0x0002;
  Registers r = Service(0x44, 0x00);
  r.bx = handle;
  const Failure failure = Call(r);
  if (!failure.ok()) return {{}, failure};
  DeviceInformation info;
  info.isDevice = (r.dx & kIsDevice) != 0;
  info.isConsoleIn = info.isDevice && (r.dx & kConsoleIn) != 0;
  info.isConsoleOut = info.isDevice && (r.dx & kConsoleOut) != 0;
  return {info, Failure::None()};
}

Failure DosPlatform::SetRawMode(Handle handle) {
  constexpr std::uint16_t kRawMode = 0x0020;
  Registers get = Service(0x44, 0x00);
  get.bx = handle;
  if (const Failure failure = Call(get); !failure.ok()) return failure;
  // DH must be 0 when the information is set.
  Registers set = Service(0x44, 0x01);
  set.bx = handle;
  set.dx = static_cast<std::uint16_t>((get.dx & 0x00FFu) | kRawMode);
  return Call(set);
}

void DosPlatform::ResetDisk() {
  Registers r = Service(0x0D);
  korvalt_int21(&r);
}

// --- Console and keyboard ---

void DosPlatform::ClaimConsole() {
  screen_.ReadState();
  enhancedKeyboard_ = (PeekByte(kBiosData, kKeyboardFlags3) & 0x10u) != 0;
}

// The screen and the keyboard are left as the run left them. One thing only
// is taken back: Ctrl-Break leaves, besides the keyboard entry that the key
// poll takes, a break that DOS keeps for later. MS-DOS's console driver
// gives a Ctrl-C at its next read; FreeDOS takes the BIOS's own mark of a
// Ctrl-Break (0040:0071, bit 7) for a break at its next check. Left there,
// either reaches the next program as a break ("^C" once break checking is
// back on), though the walk took the key. Both are taken back here, while
// break checking is still off: the mark cleared, and the console's pending
// character read through direct console input, which neither checks for a
// break nor echoes; the read only when the BIOS holds no keystroke of the
// user's, so that no key typed after the break is taken instead.
void DosPlatform::ReleaseConsole() {
  if (!breakKeyTaken_) return;
  breakKeyTaken_ = false;
  PokeByte(kBiosData, kBreakMark, static_cast<std::uint8_t>(PeekByte(kBiosData, kBreakMark) & 0x7Fu));
  if (KeyWaiting()) return;
  Registers r = Service(0x06);
  r.dx = 0x00FF;
  korvalt_int21(&r);
}

bool DosPlatform::KeyWaiting() { return WalkInterrupt16(enhancedKeyboard_ ? 0x1100u : 0x0100u); }

KeyStroke DosPlatform::ReadKey() {
  Registers r;
  r.SetAh(enhancedKeyboard_ ? 0x10 : 0x00);
  korvalt_int16(&r);
  if (r.Al() == 0 && r.Ah() == 0) breakKeyTaken_ = true;
  return {r.Al(), r.Ah()};
}

void DosPlatform::ScreenOut(std::uint8_t character) { screen_.Out(character); }

void DosPlatform::ConsoleOut(std::uint8_t byte) {
  // Function 06h reads a key instead when DL is FFh; that byte goes through
  // the handle of standard output. The texts of the report hold no such byte.
  if (byte == 0xFF) {
    (void)WriteBytes(kStdoutHandle, {&byte, 1});
    return;
  }
  Registers r = Service(0x06);
  r.dx = byte;
  korvalt_int21(&r);
}

void DosPlatform::FlushKeyboard() {
  Registers r = Service(0x0C, 0x00);
  korvalt_int21(&r);
}

std::uint8_t DosPlatform::FlushAndReadKey() {
  // Flush, then function 07h: one key without echo and without a break check.
  Registers r = Service(0x0C, 0x07);
  korvalt_int21(&r);
  return r.Al();
}

// --- Break and critical-error handling ---

bool DosPlatform::BreakChecking() {
  Registers r = Service(0x33, 0x00);
  korvalt_int21(&r);
  return r.Dl() != 0;
}

void DosPlatform::SetBreakChecking(bool on) {
  Registers r = Service(0x33, 0x01);
  r.dx = on ? 1 : 0;
  korvalt_int21(&r);
}

void DosPlatform::InstallBreakHandler() {
  // DOS puts the vector back from the prefix when the process ends.
  Registers r = Service(0x25, 0x23);
  r.dx = Near(reinterpret_cast<const void*>(&korvalt_break_handler));
  korvalt_int21(&r);
}

void DosPlatform::InstallCriticalHandler() {
  Registers get = Service(0x35, 0x24);
  korvalt_int21(&get);
  savedCriticalSegment_ = get.es;
  savedCriticalOffset_ = get.bx;
  Registers set = Service(0x25, 0x24);
  set.dx = Near(reinterpret_cast<const void*>(&korvalt_critical_handler));
  korvalt_int21(&set);
}

void DosPlatform::RestoreCriticalHandler() {
  Registers r = Service(0x25, 0x24);
  r.ds = savedCriticalSegment_;
  r.dx = savedCriticalOffset_;
  korvalt_int21(&r);
}

// --- Memory ---

// The program's block is cut down to what the program needs (unless the start-up
// code found less than that, which the stack set-up then reports), then the
// largest block is asked for: DOS must refuse it for lack of memory, since a
// block of FFFFh paragraphs cannot exist.
MemoryAnswer DosPlatform::SetUpMemory() {
  if (korvalt_stack_ok != 0) {
    Registers resize = Service(0x4A);
    resize.es = korvalt_segment; // the prefix's segment is the program's block
    resize.bx = ProgramParagraphs();
    korvalt_int21(&resize);
    if (const MemoryAnswer answer = MemoryAnswerOf(resize); answer != MemoryAnswer::Granted) return answer;
  }
  Registers largest = Service(0x48);
  largest.bx = kLargestRequest;
  korvalt_int21(&largest);
  if (!largest.Carry()) {
    Registers release = Service(0x49);
    release.es = largest.ax;
    korvalt_int21(&release);
    return MemoryAnswer::ImpossibleGrant;
  }
  if (largest.ax == kTooLittleMemory) return MemoryAnswer::Granted;
  return MemoryAnswerOf(largest);
}

bool DosPlatform::SetUpStack() { return korvalt_stack_ok != 0; }

MemoryAnswer DosPlatform::TakeMemory(std::uint16_t bytes) {
  Registers r = Service(0x48);
  r.bx = static_cast<std::uint16_t>((std::uint32_t{bytes} + 15u) >> 4);
  korvalt_int21(&r);
  const MemoryAnswer answer = MemoryAnswerOf(r);
  if (answer == MemoryAnswer::Granted) recordBlock_ = r.ax;
  return answer;
}

MemoryAnswer DosPlatform::GiveBackMemory() {
  // A block that the run never took is not in its list.
  if (recordBlock_ == 0) return MemoryAnswer::Refused;
  Registers r = Service(0x49);
  r.es = recordBlock_;
  recordBlock_ = 0;
  korvalt_int21(&r);
  return MemoryAnswerOf(r);
}

std::uint16_t DosPlatform::CodeSegment() { return CodeSegmentRegister(); }

} // namespace korvalt::dos
