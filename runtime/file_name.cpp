// The forming of a full name; see file_name.h for the rules and their errors.
#include "runtime/file_name.h"

#include <span>

#include "runtime/bytes.h"
#include "runtime/critical_errors.h"

namespace korvalt {
namespace {

constexpr unsigned char kLetterBeforeA = '@'; // drive number 0
constexpr std::uint16_t kRootEnd = 3;         // "C:\": every component of the rest begins here or later
constexpr std::uint8_t kNamePartLimit = 8;
constexpr std::uint8_t kExtensionLimit = 3;

constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }
constexpr bool IsWildcard(char c) { return c == '*' || c == '?'; }

// The bytes that no component may hold: the control bytes and eleven marks.
constexpr bool IsRefused(char c) {
  if (static_cast<unsigned char>(c) < kBlank) return true;
  constexpr std::string_view kRefused = "\"+,:;<=>[]|";
  for (const char refused : kRefused) {
    if (c == refused) return true;
  }
  return false;
}

struct DeviceName {
  std::string_view name;
  ReservedDevice device;
};

constexpr std::array<DeviceName, 9> kReservedDevices{{
    {"KYBD", ReservedDevice::Kybd},
    {"SCRN", ReservedDevice::Scrn},
    {"CONS", ReservedDevice::Cons},
    {"COM1", ReservedDevice::Com1},
    {"COM2", ReservedDevice::Com2},
    {"LPT1", ReservedDevice::Lpt1},
    {"LPT2", ReservedDevice::Lpt2},
    {"LPT3", ReservedDevice::Lpt3},
    {"PIPE", ReservedDevice::Pipe},
}};

constexpr std::size_t kDeviceNameLength = 4;

ReservedDevice ReservedDeviceOf(std::string_view name) {
  if (name.size() <= kDeviceNameLength || name[kDeviceNameLength] != ':') return ReservedDevice::None;
  for (const DeviceName& entry : kReservedDevices) {
    bool same = true;
    for (std::size_t i = 0; i < kDeviceNameLength; ++i) {
      if (UpperCase(name[i]) != entry.name[i]) same = false;
    }
    if (same) return entry.device;
  }
  return ReservedDevice::None;
}

// The drive: given as a letter and a colon (consumed from the rest), else the
// platform's current one. Gives the drive number, 1 = A.
StepResult<std::uint8_t> TakeDrive(Platform& platform, std::string_view& rest, FullName& full) {
  char letter = 0;
  if (rest.size() >= 2 && rest[1] == ':') {
    letter = UpperCase(rest[0]);
    rest.remove_prefix(2);
  } else {
    letter = static_cast<char>('A' + platform.CurrentDrive());
  }
  full.text[0] = letter;
  full.text[1] = ':';
  full.length = 2;

  // The letter's place in the alphabet, in the byte's own arithmetic: the
  // character before A gives 0, and any other byte some number that the
  // free-space query then finds to be no drive.
  const auto drive = static_cast<std::uint8_t>(static_cast<unsigned char>(letter) - kLetterBeforeA);
  if (drive == 0) return StepResult<std::uint8_t>::Fail(errors::DeviceUnavailable);
  const Result<bool> exists = platform.DriveExists(drive);
  if (!exists.ok() || !exists.value) {
    return StepResult<std::uint8_t>::Fail(CallFailureError(platform, exists.failure, errors::DeviceUnavailable));
  }
  return StepResult<std::uint8_t>::Done(drive);
}

// The room given to the platform for the current directory. A platform that
// cannot report a longer one refuses; one that can gives its length.
constexpr std::uint16_t kDirectoryLimit = 256;

// A backslash, the drive's current directory as the platform reports it and
// a closing backslash unless it already ends in one (the root gives just the
// one backslash). The directory's characters count towards the full name's
// limit like any others: a directory that the platform reports but that does
// not fit in the full name is a bad file name, and so is one that the
// platform reports by a length beyond the buffer, which is longer than any
// full name.
StepStatus InsertCurrentDirectory(Platform& platform, std::uint8_t drive, FullName& full) {
  std::array<char, kDirectoryLimit> reported{};
  const Result<std::uint16_t> directory = platform.CurrentDirectory(drive, reported);
  if (!directory.ok()) return StepStatus::Fail(CallFailureError(platform, directory.failure, errors::DeviceUnavailable));
  static_assert(kDirectoryLimit > kFullNameLimit, "a directory that fills the buffer overfills the full name");
  if (directory.value > reported.size()) return StepStatus::Fail(errors::BadFileName);

  // The root is the empty text and needs no closing backslash either.
  const bool closed = directory.value == 0 || reported[directory.value - 1u] == '\\';
  const std::uint16_t closing = closed ? 0 : 1;
  if (full.length + 1u + directory.value + closing > kFullNameLimit) return StepStatus::Fail(errors::BadFileName);
  full.text[full.length++] = '\\';
  for (std::uint16_t i = 0; i < directory.value; ++i) full.text[full.length++] = reported[i];
  if (closing != 0) full.text[full.length++] = '\\';
  return StepStatus::Done();
}

} // namespace

ComponentAction TakeComponentCharacter(ComponentState& component, char c) {
  if (c == '.') {
    if (component.leadingDots == 2) return ComponentAction::Refuse; // "..."
    if (component.leadingDots == 1 || (component.nameChars == 0 && !component.inExtension)) {
      ++component.leadingDots;
    } else if (component.inExtension) {
      return ComponentAction::Refuse; // a second dot, also after an inserted one
    } else {
      component.inExtension = true;
    }
    return ComponentAction::Keep;
  }
  if (IsRefused(c) || component.leadingDots != 0) return ComponentAction::Refuse;
  ComponentAction kept = ComponentAction::Keep;
  if (!component.inExtension) {
    if (component.nameChars < kNamePartLimit) {
      ++component.nameChars;
      return ComponentAction::Keep;
    }
    component.inExtension = true;
    kept = ComponentAction::InsertDot;
  }
  if (component.extensionChars < kExtensionLimit) {
    ++component.extensionChars;
    return kept;
  }
  // Dropped, yet it arrived: the component holds a wildcard all the same.
  if (IsWildcard(c)) component.droppedWildcard = true;
  return ComponentAction::Drop;
}

namespace {

// Writes the rest of the name into the full name one character at a time,
// holding each component to its rules as its characters arrive.
class RestWriter {
 public:
  explicit RestWriter(FullName& full) : full_(full) { BeginComponent(); }

  StepStatus Take(char c) {
    if (!Fits(1)) return Refuse();
    if (IsSeparator(c)) return TakeSeparator(c);
    return TakeInComponent(c);
  }

  // The end of the name: a "." or ".." component is removed, then the last
  // component may hold no wildcard.
  StepStatus Finish() {
    if (component_.rule.leadingDots != 0) {
      const StepResult<std::uint16_t> removal = RemovalStart();
      if (!removal.ok()) return removal.status;
      // The separator before the removed text goes with it, unless it is the root's.
      const auto end = static_cast<std::uint16_t>(removal.value - 1);
      full_.length = end < kRootEnd ? kRootEnd : end;
    }
    if (component_.rule.leadingDots == 0 && component_.rule.droppedWildcard) return Refuse();
    for (std::uint16_t i = full_.length; i > 0 && !IsSeparator(full_.text[i - 1]); --i) {
      if (IsWildcard(full_.text[i - 1])) return Refuse();
    }
    return StepStatus::Done();
  }

 private:
  // The component being written.
  struct Component {
    std::uint16_t start = 0; // where it begins in the full name
    ComponentState rule;     // what the component rule has seen of it
  };

  static StepStatus Refuse() { return StepStatus::Fail(errors::BadFileName); }

  // True when `count` more characters arriving keep the full name within its limit.
  bool Fits(std::uint16_t count) const { return full_.length + count <= kFullNameLimit; }
  void Append(char c) { full_.text[full_.length++] = c; }

  void BeginComponent() {
    component_ = Component{};
    component_.start = full_.length;
  }

  // A separator ends the component. A "." or ".." component is removed
  // together with this separator, and the text before it stays as it was,
  // separator included.
  StepStatus TakeSeparator(char c) {
    if (component_.rule.leadingDots != 0) {
      const StepResult<std::uint16_t> removal = RemovalStart();
      if (!removal.ok()) return removal.status;
      full_.length = removal.value;
    } else {
      Append(c);
    }
    BeginComponent();
    return StepStatus::Done();
  }

  // A dot or an ordinary character, appended as the component rule says. The
  // arriving character has been counted already; a dot inserted before a
  // ninth name character counts as it is made.
  StepStatus TakeInComponent(char c) {
    const bool taken = AppendComponentCharacter(component_.rule, c, [this](char formed) {
      if (!Fits(1)) return false;
      Append(formed);
      return true;
    });
    return taken ? StepStatus::Done() : Refuse();
  }

  // Where the text that the "." or ".." component being ended removes begins:
  // the component itself, or for ".." the component before it. The character
  // before either is a separator; position 2 always holds the root's.
  StepResult<std::uint16_t> RemovalStart() const {
    const std::uint16_t start = component_.start;
    if (component_.rule.leadingDots == 1) return StepResult<std::uint16_t>::Done(start);
    if (start <= kRootEnd) return StepResult<std::uint16_t>::Fail(errors::BadFileName); // ".." at the root
    std::uint16_t before = static_cast<std::uint16_t>(start - 1);
    while (!IsSeparator(full_.text[before - 1])) --before;
    return StepResult<std::uint16_t>::Done(before);
  }

  FullName& full_;
  Component component_;
};

} // namespace

StepStatus FormFullName(Platform& platform, std::string_view name, FullName& full) {
  full = FullName{};
  if (name.empty()) return StepStatus::Fail(errors::BadFileNameOrNumber);

  full.device = ReservedDeviceOf(name);
  if (full.device != ReservedDevice::None) return StepStatus::Done();

  std::string_view rest = name;
  const StepResult<std::uint8_t> drive = TakeDrive(platform, rest, full);
  if (!drive.ok()) return drive.status;
  if (rest.empty() || !IsSeparator(rest.front())) {
    if (const StepStatus inserted = InsertCurrentDirectory(platform, drive.value, full); !inserted.ok()) {
      return inserted;
    }
  }

  RestWriter writer(full);
  for (const char c : rest) {
    if (const StepStatus taken = writer.Take(UpperCase(c)); !taken.ok()) return taken;
  }
  return writer.Finish();
}

} // namespace korvalt
