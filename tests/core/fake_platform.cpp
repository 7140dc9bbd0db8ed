// The scripted platform of the tests; see fake_platform.h.
#include "tests/core/fake_platform.h"

#include <algorithm>
#include <stdexcept>

namespace korvalt::testing {

// Answers platform calls out of in-memory state that a test sets up beforehand. A failable service
// first records its call, then asks Injected or InjectedMemory whether this call is to fail, and
// only then reads or changes that state, so a failed call still shows in calls and in the counts.
// Files go through two tables: openHandles leads from a handle to a full name, and nodes from that
// name to the bytes, so two handles on one name share a node but keep read positions of their own.
// The two process ends throw instead of returning.
const char* ServiceName(Service service) {
  switch (service) {
    case Service::DriveExists: return "DriveExists";
    case Service::CurrentDirectory: return "CurrentDirectory";
    case Service::OpenFile: return "OpenFile";
    case Service::CloseFile: return "CloseFile";
    case Service::ReadAt: return "ReadAt";
    case Service::ReadBytes: return "ReadBytes";
    case Service::WriteBytes: return "WriteBytes";
    case Service::DeviceInfo: return "DeviceInfo";
    case Service::SetRawMode: return "SetRawMode";
    case Service::TakeMemory: return "TakeMemory";
    case Service::GiveBackMemory: return "GiveBackMemory";
    case Service::SetUpMemory: return "SetUpMemory";
    case Service::SetUpStack: return "SetUpStack";
  }
  return "?";
}

namespace {

const char* AccessName(Access access) {
  switch (access) {
    case Access::ReadOnly: return "read";
    case Access::WriteOnly: return "write";
    case Access::ReadWrite: return "readwrite";
  }
  return "?";
}

// The place an output call writes to, as its record begins ("ConsoleOut ",
// "ScreenOut ", "WriteBytes 1 "); empty for a call that is no output.
std::string OutputPlaceOf(const std::string& call) {
  for (const char* place : {"ConsoleOut ", "ScreenOut "}) {
    if (call.rfind(place, 0) == 0) return place;
  }
  const std::string write = "WriteBytes ";
  if (call.rfind(write, 0) != 0) return {};
  // The search starts behind "WriteBytes " and so finds the blank that closes the handle:
  // "WriteBytes 1 ef" gives "WriteBytes 1 ". Keeping the handle in the place stops writes to
  // handles 1 and 2 from being joined.
  const auto handleEnd = call.find(' ', write.size());
  return handleEnd == std::string::npos ? std::string() : call.substr(0, handleEnd + 1);
}

// Cuts at the last backslash: "C:\NEWS\X.BAT" gives "C:\NEWS" and "C:\X.BAT" gives "C:". A name
// without a backslash gives an empty parent, which ParentExists then looks up like a directory
// name.
std::string ParentOf(const std::string& fullName) {
  const auto slash = fullName.find_last_of('\\');
  return slash == std::string::npos ? std::string() : fullName.substr(0, slash);
}

} // namespace

// Gives the tail its closing carriage return even when a test sets no tail.
FakePlatform::FakePlatform() { SetCommandTail(""); }

void FakePlatform::AddFile(const std::string& fullName, std::string_view contents, bool readOnly) {
  Node node;
  node.bytes.assign(contents.begin(), contents.end());
  node.readOnly = readOnly;
  // A second node under the same name replaces the first. Handles already open on that name see
  // the new one, since they hold the name and not the node.
  nodes[fullName] = node;
}

void FakePlatform::AddDevice(const std::string& fullName, std::string_view delivers) {
  Node node;
  node.bytes.assign(delivers.begin(), delivers.end());
  node.isDevice = true;
  nodes[fullName] = node;
}

void FakePlatform::AddDirectory(const std::string& fullName) { directories.insert(fullName); }

void FakePlatform::SetCommandTail(std::string_view tail) {
  tail_.assign(tail.begin(), tail.end());
  // The carriage return counts in the size that CommandTail reports: a tail of 3 characters comes
  // back as 4.
  tail_.push_back('\r');
}

// n counts from 1 for the service alone. This table is read by Injected, so it reaches SetUpStack
// but has no effect on SetUpMemory, TakeMemory and GiveBackMemory, which look in the table of
// FailNthMemory.
void FakePlatform::FailNth(Service service, int n, Failure failure) { failures_[{service, n}] = failure; }

void FakePlatform::FailNthMemory(Service service, int n, MemoryAnswer answer) {
  memoryFailures_[{service, n}] = answer;
}

void FakePlatform::FailCallNumber(int n, Failure failure) {
  failCallNumber_ = n;
  failCallWith_ = failure;
}

std::vector<std::string> FakePlatform::CallsOf(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& call : calls) {
    if (call.rfind(prefix, 0) == 0) out.push_back(call);
  }
  return out;
}

std::vector<std::string> FakePlatform::Timeline() const {
  std::vector<std::string> out;
  std::string lastPlace;
  for (const std::string& call : calls) {
    const std::string place = OutputPlaceOf(call);
    // Two neighbouring calls that are no output both have an empty place, so without the first
    // test they would be glued together as if they were one run.
    if (!place.empty() && place == lastPlace) {
      out.back() += call.substr(place.size());
    } else {
      out.push_back(call);
    }
    // Set for calls that are no output too, so that a ResetDisk between two ConsoleOut calls ends
    // the run.
    lastPlace = place;
  }
  return out;
}

void FakePlatform::Record(std::string call) {
  // The hook runs before the call joins calls and before Injected raises its counters. Seen from
  // the hook, the Nth failable call is therefore the one that finds failableCalls at N - 1.
  if (onCall) onCall(call);
  calls.push_back(std::move(call));
}

// Both counters go up whether or not the call fails, so numbers given to FailNth and
// FailCallNumber stay in step with the calls made. When both name the same call, the failure of
// FailCallNumber wins.
std::optional<Failure> FakePlatform::Injected(Service service) {
  const int n = ++counts_[service];
  ++failableCalls;
  if (failCallNumber_ != 0 && failableCalls == failCallNumber_) return failCallWith_;
  const auto found = failures_.find({service, n});
  if (found != failures_.end()) return found->second;
  return std::nullopt;
}

std::optional<MemoryAnswer> FakePlatform::InjectedMemory(Service service) {
  const int n = ++counts_[service];
  ++failableCalls;
  // The Failure given to FailCallNumber has no counterpart among the memory answers, so its value
  // is not used here.
  if (failCallNumber_ != 0 && failableCalls == failCallNumber_) return MemoryAnswer::TooLittle;
  const auto found = memoryFailures_.find({service, n});
  if (found != memoryFailures_.end()) return found->second;
  return std::nullopt;
}

// Adding a file does not add its directory: a missing C:\NEWS\X.BAT counts as a bad path until
// AddDirectory has been given C:\NEWS.
bool FakePlatform::ParentExists(const std::string& fullName) const {
  const std::string parent = ParentOf(fullName);
  // The root of a drive ("C:") always exists.
  return parent.size() == 2 || directories.count(parent) != 0;
}

// Gives null for a handle that is not in openHandles, which includes the standard handles unless a
// test puts them there, and for a name that has been taken out of nodes.
FakePlatform::Node* FakePlatform::NodeOf(Handle handle) {
  const auto open = openHandles.find(handle);
  if (open == openHandles.end()) return nullptr;
  const auto node = nodes.find(open->second);
  return node == nodes.end() ? nullptr : &node->second;
}

PlatformVersion FakePlatform::Version() {
  Record("Version");
  return version;
}

void FakePlatform::PlainProgramEnd() {
  Record("PlainProgramEnd");
  throw ProcessEnded{0, true};
}

void FakePlatform::EndProcess(std::uint8_t exitCode) {
  Record("EndProcess " + std::to_string(exitCode));
  throw ProcessEnded{exitCode, false};
}

// The span points into tail_ itself: what a caller writes through it stays for the next call, and
// a later SetCommandTail may leave it dangling.
std::span<char> FakePlatform::CommandTail() {
  Record("CommandTail");
  return {tail_.data(), tail_.size()};
}

std::uint8_t FakePlatform::CurrentDrive() {
  Record("CurrentDrive");
  return currentDrive;
}

Result<bool> FakePlatform::DriveExists(std::uint8_t drive) {
  Record("DriveExists " + std::to_string(drive));
  if (auto f = Injected(Service::DriveExists)) return {false, *f};
  return {drives.count(drive) != 0, {}};
}

Result<std::uint16_t> FakePlatform::CurrentDirectory(std::uint8_t drive, std::span<char> buffer) {
  Record("CurrentDirectory " + std::to_string(drive));
  if (auto f = Injected(Service::CurrentDirectory)) return {0, *f};
  // A drive without an entry gets an empty one here, which reads as its root.
  const std::string& dir = currentDirectories[drive];
  // A directory that does not fit is refused whole and the buffer is left untouched, not filled
  // with a cut name.
  if (dir.size() > buffer.size()) return {0, Failure::Refuse(Refusal::Other)};
  std::copy(dir.begin(), dir.end(), buffer.begin());
  return {static_cast<std::uint16_t>(dir.size()), {}};
}

Result<Handle> FakePlatform::OpenFile(std::string_view fullName, Access access) {
  const std::string name(fullName);
  Record("OpenFile " + name + " " + AccessName(access));
  if (auto f = Injected(Service::OpenFile)) return {0, *f};
  // Checked before nodes because a directory has no node and would otherwise be reported as a
  // missing file.
  if (directories.count(name) != 0) return {0, Failure::Refuse(Refusal::AccessDenied)};
  const auto node = nodes.find(name);
  if (node == nodes.end()) {
    return {0, Failure::Refuse(ParentExists(name) ? Refusal::FileNotFound : Refusal::PathNotFound)};
  }
  if (node->second.readOnly && access != Access::ReadOnly) return {0, Failure::Refuse(Refusal::AccessDenied)};
  // Numbers count up from 5 and closing does not lower them, so a handle used after its close does
  // not land on the file opened next.
  const Handle handle = nextHandle_++;
  openHandles[handle] = name;
  devicePositions_[handle] = 0;
  return {handle, {}};
}

Failure FakePlatform::CloseFile(Handle handle) {
  Record("CloseFile " + std::to_string(handle));
  const auto injected = Injected(Service::CloseFile);
  // The handle goes even when the close is told to fail, so openHandles shows whether a close was
  // tried, not whether it succeeded. Closing an unknown handle succeeds.
  openHandles.erase(handle);
  if (injected) return *injected;
  return {};
}

Result<std::uint16_t> FakePlatform::ReadAt(Handle handle, std::uint32_t offset, std::span<std::uint8_t> buffer) {
  Record("ReadAt " + std::to_string(handle) + " " + std::to_string(offset) + " " + std::to_string(buffer.size()));
  if (auto f = Injected(Service::ReadAt)) return {0, *f};
  Node* node = NodeOf(handle);
  if (node == nullptr) return {0, Failure::Refuse(Refusal::Other)};
  const std::size_t size = node->bytes.size();
  // Clamping keeps the subtraction below from wrapping. With 10 bytes, offset 8 and a buffer of 4,
  // start is 8 and n is 2; offset 20 gives start 10 and n 0, a successful read of nothing. The
  // position used by ReadBytes does not move.
  const std::size_t start = std::min<std::size_t>(offset, size);
  const std::size_t n = std::min(buffer.size(), size - start);
  std::copy_n(node->bytes.begin() + static_cast<std::ptrdiff_t>(start), n, buffer.begin());
  return {static_cast<std::uint16_t>(n), {}};
}

Result<std::uint16_t> FakePlatform::ReadBytes(Handle handle, std::span<std::uint8_t> buffer) {
  Record("ReadBytes " + std::to_string(handle) + " " + std::to_string(buffer.size()));
  if (auto f = Injected(Service::ReadBytes)) return {0, *f};
  // Standard input has no entry in openHandles, so it is served before NodeOf is asked. At its end
  // it delivers 0 bytes without a failure.
  if (handle == kStdinHandle) {
    const std::size_t n = std::min(buffer.size(), stdinBytes.size() - stdinPosition);
    std::copy_n(stdinBytes.begin() + static_cast<std::ptrdiff_t>(stdinPosition), n, buffer.begin());
    stdinPosition += n;
    return {static_cast<std::uint16_t>(n), {}};
  }
  Node* node = NodeOf(handle);
  if (node == nullptr) return {0, Failure::Refuse(Refusal::Other)};
  std::size_t& position = devicePositions_[handle];
  const std::size_t n = std::min(buffer.size(), node->bytes.size() - position);
  std::copy_n(node->bytes.begin() + static_cast<std::ptrdiff_t>(position), n, buffer.begin());
  position += n;
  return {static_cast<std::uint16_t>(n), {}};
}

Result<std::uint16_t> FakePlatform::WriteBytes(Handle handle, std::span<const std::uint8_t> bytes) {
  Record("WriteBytes " + std::to_string(handle) + " " + std::string(bytes.begin(), bytes.end()));
  if (auto f = Injected(Service::WriteBytes)) return {0, *f};
  // The bytes were recorded above before this refusal, so calls and Timeline also show output that
  // did not reach stdoutBytes.
  if (handle != kStdoutHandle) return {0, Failure::Refuse(Refusal::Other)};
  stdoutBytes.append(bytes.begin(), bytes.end());
  return {static_cast<std::uint16_t>(bytes.size()), {}};
}

Result<DeviceInformation> FakePlatform::DeviceInfo(Handle handle) {
  Record("DeviceInfo " + std::to_string(handle));
  if (auto f = Injected(Service::DeviceInfo)) return {{}, *f};
  if (handle == kStdinHandle) return {{stdinIsConsole, stdinIsConsole, false}, {}};
  if (handle == kStdoutHandle) return {{stdoutIsConsole, false, stdoutIsConsole}, {}};
  const Node* node = NodeOf(handle);
  // An unknown handle is answered like a plain file and not refused.
  return {{node != nullptr && node->isDevice, false, false}, {}};
}

Failure FakePlatform::SetRawMode(Handle handle) {
  Record("SetRawMode " + std::to_string(handle));
  if (auto f = Injected(Service::SetRawMode)) return *f;
  if (Node* node = NodeOf(handle)) node->rawMode = true;
  return {};
}

void FakePlatform::ResetDisk() {
  Record("ResetDisk");
  ++diskResets;
}

void FakePlatform::ClaimConsole() {
  Record("ClaimConsole");
  consoleClaimed = true;
}

void FakePlatform::ReleaseConsole() {
  Record("ReleaseConsole");
  consoleClaimed = false;
}

bool FakePlatform::KeyWaiting() {
  Record("KeyWaiting");
  // The count goes up before the lookup, so an arrival numbered 1 is already seen by the first
  // call. It queues behind keys that were waiting before.
  const auto arrival = keyArrivals.find(++keyWaitingCalls);
  if (arrival != keyArrivals.end()) keys.push_back(arrival->second);
  return !keys.empty();
}

KeyStroke FakePlatform::ReadKey() {
  Record("ReadKey");
  if (keys.empty()) throw std::logic_error("ReadKey called with no key waiting");
  const KeyStroke key = keys.front();
  keys.pop_front();
  return key;
}

void FakePlatform::ScreenOut(std::uint8_t character) {
  Record("ScreenOut " + std::string(1, static_cast<char>(character)));
  screen.push_back(static_cast<char>(character));
}

void FakePlatform::ConsoleOut(std::uint8_t byte) {
  Record("ConsoleOut " + std::string(1, static_cast<char>(byte)));
  consoleOutBytes.push_back(static_cast<char>(byte));
}

void FakePlatform::FlushKeyboard() {
  Record("FlushKeyboard");
  keys.clear();
  pauseKeys.clear();
}

std::uint8_t FakePlatform::FlushAndReadKey() {
  Record("FlushAndReadKey");
  // Only the keys typed ahead are dropped. pauseKeys stand for those typed after the flush, so
  // they must survive it.
  keys.clear();
  if (pauseKeys.empty()) throw std::logic_error("the pause waits for a key that never comes");
  const std::uint8_t key = pauseKeys.front();
  pauseKeys.pop_front();
  return key;
}

bool FakePlatform::BreakChecking() {
  Record("BreakChecking");
  return breakChecking;
}

void FakePlatform::SetBreakChecking(bool on) {
  Record(std::string("SetBreakChecking ") + (on ? "on" : "off"));
  breakChecking = on;
}

void FakePlatform::InstallBreakHandler() {
  Record("InstallBreakHandler");
  breakHandlerInstalled = true;
}

void FakePlatform::InstallCriticalHandler() {
  Record("InstallCriticalHandler");
  criticalHandlerInstalled = true;
}

void FakePlatform::RestoreCriticalHandler() {
  Record("RestoreCriticalHandler");
  criticalHandlerInstalled = false;
}

MemoryAnswer FakePlatform::SetUpMemory() {
  Record("SetUpMemory");
  if (auto a = InjectedMemory(Service::SetUpMemory)) return *a;
  return MemoryAnswer::Granted;
}

bool FakePlatform::SetUpStack() {
  Record("SetUpStack");
  // The kind of failure given is lost here; the caller learns only that the set-up failed.
  return !Injected(Service::SetUpStack).has_value();
}

MemoryAnswer FakePlatform::TakeMemory(std::uint16_t bytes) {
  Record("TakeMemory " + std::to_string(bytes));
  if (auto a = InjectedMemory(Service::TakeMemory)) return *a;
  ++memoryTaken;
  return MemoryAnswer::Granted;
}

MemoryAnswer FakePlatform::GiveBackMemory() {
  Record("GiveBackMemory");
  if (auto a = InjectedMemory(Service::GiveBackMemory)) return *a;
  // One block taken and two given back makes the second return a refusal. An injected answer above
  // leaves memoryTaken as it was.
  if (memoryTaken == 0) return MemoryAnswer::Refused;
  --memoryTaken;
  return MemoryAnswer::Granted;
}

// Makes no record, so asking for the segment does not show in calls.
std::uint16_t FakePlatform::CodeSegment() { return codeSegment; }

} // namespace korvalt::testing
