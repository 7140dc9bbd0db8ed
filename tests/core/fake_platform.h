// A scripted platform for the tests: in-memory drives, directories and files,
// devices, a platform version, a key queue, a screen, the standard handles and
// the start-up settings. Every call is recorded by name, in order, so a test
// can assert the calls a step made; output calls (to the screen, the direct
// console output and written bytes) are recorded with their bytes, so a test
// can also place the output among the other calls. Any failable service can be
// told to fail its Nth call with a given failure. EndProcess and PlainProgramEnd throw
// ProcessEnded, which the test catches, so a run that "ends the process" comes
// back to the test with its exit code.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/platform.h"

namespace korvalt::testing {

// Thrown by the fake's EndProcess and PlainProgramEnd.
struct ProcessEnded {
  std::uint8_t exitCode = 0;
  bool plainEnd = false; // ended through the plain program end, with no exit code
};

// The services that can be told to fail.
enum class Service : std::uint8_t {
  DriveExists,
  CurrentDirectory,
  OpenFile,
  CloseFile,
  ReadAt,
  ReadBytes,
  WriteBytes,
  DeviceInfo,
  SetRawMode,
  TakeMemory,
  GiveBackMemory,
  SetUpMemory,
  SetUpStack,
};

const char* ServiceName(Service service);

class FakePlatform final : public Platform {
 public:
  // A file or device on the fake's drives, keyed by its full name as the
  // channel forms it (upper case, for instance C:\NEWS\NEWS.BAT).
  struct Node {
    std::vector<std::uint8_t> bytes; // a file's contents, or what a device delivers
    bool readOnly = false;
    bool isDevice = false;
    bool rawMode = false;            // a device switched to raw mode
  };

  FakePlatform();

  // --- Scripting the world ---
  void AddFile(const std::string& fullName, std::string_view contents, bool readOnly = false);
  void AddDevice(const std::string& fullName, std::string_view delivers);
  void AddDirectory(const std::string& fullName); // e.g. C:\NEWS; the root of each drive exists
  void SetCommandTail(std::string_view tail);
  void FailNth(Service service, int n, Failure failure);
  void FailNthMemory(Service service, int n, MemoryAnswer answer);
  // Fails the Nth call, counted over every failable service, with the failure
  // given (memory services answer TooLittle instead). 0 injects nothing.
  void FailCallNumber(int n, Failure failure);

  // --- What a test looks at ---
  std::vector<std::string> calls;            // every call, by name and arguments; output calls end with their bytes
  std::map<std::string, Node> nodes;         // files and devices
  std::set<std::string> directories;         // directories, by full name without a closing backslash
  std::set<std::uint8_t> drives{3};          // the drives that exist, 1 = A
  std::uint8_t currentDrive = 2;             // 0 = A
  std::map<std::uint8_t, std::string> currentDirectories; // by drive, 1 = A; empty for the root
  PlatformVersion version{6, 22};
  std::uint16_t codeSegment = 0x1000;

  std::deque<KeyStroke> keys;                // keystrokes waiting in the keyboard buffer
  std::map<int, KeyStroke> keyArrivals;      // a keystroke typed just before the KeyWaiting call of that number (from 1)
  int keyWaitingCalls = 0;                   // KeyWaiting calls made so far
  std::deque<std::uint8_t> pauseKeys;        // bytes typed while the pause waits for a key
  std::string stdinBytes;                    // what redirected standard input delivers
  std::size_t stdinPosition = 0;
  std::string stdoutBytes;                   // written to standard output (handle 1)
  std::string consoleOutBytes;               // written by direct console output
  std::string screen;                        // written to the screen
  bool stdinIsConsole = true;
  bool stdoutIsConsole = true;

  bool breakChecking = true;                 // the extended break-checking setting
  bool breakHandlerInstalled = false;
  bool criticalHandlerInstalled = false;
  bool consoleClaimed = false;
  int diskResets = 0;
  int memoryTaken = 0;                       // blocks taken and not given back
  std::map<Handle, std::string> openHandles; // handle to full name
  int failableCalls = 0;                     // failable calls made so far
  std::function<void(const std::string&)> onCall; // told of each call as it is recorded, before it acts

  // --- Platform ---
  PlatformVersion Version() override;
  [[noreturn]] void PlainProgramEnd() override;
  [[noreturn]] void EndProcess(std::uint8_t exitCode) override;
  std::span<char> CommandTail() override;
  std::uint8_t CurrentDrive() override;
  Result<bool> DriveExists(std::uint8_t drive) override;
  Result<std::uint16_t> CurrentDirectory(std::uint8_t drive, std::span<char> buffer) override;
  Result<Handle> OpenFile(std::string_view fullName, Access access) override;
  Failure CloseFile(Handle handle) override;
  Result<std::uint16_t> ReadAt(Handle handle, std::uint32_t offset, std::span<std::uint8_t> buffer) override;
  Result<std::uint16_t> ReadBytes(Handle handle, std::span<std::uint8_t> buffer) override;
  Result<std::uint16_t> WriteBytes(Handle handle, std::span<const std::uint8_t> bytes) override;
  Result<DeviceInformation> DeviceInfo(Handle handle) override;
  Failure SetRawMode(Handle handle) override;
  void ResetDisk() override;
  void ClaimConsole() override;
  void ReleaseConsole() override;
  bool KeyWaiting() override;
  KeyStroke ReadKey() override;
  void ScreenOut(std::uint8_t character) override;
  void ConsoleOut(std::uint8_t byte) override;
  void FlushKeyboard() override;
  std::uint8_t FlushAndReadKey() override;
  bool BreakChecking() override;
  void SetBreakChecking(bool on) override;
  void InstallBreakHandler() override;
  void InstallCriticalHandler() override;
  void RestoreCriticalHandler() override;
  MemoryAnswer SetUpMemory() override;
  bool SetUpStack() override;
  MemoryAnswer TakeMemory(std::uint16_t bytes) override;
  MemoryAnswer GiveBackMemory() override;
  std::uint16_t CodeSegment() override;

  // The calls whose names begin with the prefix, in order (for instance "ReadAt").
  std::vector<std::string> CallsOf(const std::string& prefix) const;

  // Every call in order, with each run of output calls to one place (the
  // screen, the direct console output, or one handle written to) shown as a
  // single entry holding all their bytes: "ConsoleOut \r\nBad record number..."
  // and then "CloseFile 5" show the report written before the close.
  std::vector<std::string> Timeline() const;

 private:
  std::optional<Failure> Injected(Service service);
  std::optional<MemoryAnswer> InjectedMemory(Service service);
  bool ParentExists(const std::string& fullName) const;
  Node* NodeOf(Handle handle);
  void Record(std::string call);

  std::string tail_;
  std::map<Service, int> counts_;
  std::map<std::pair<Service, int>, Failure> failures_;
  std::map<std::pair<Service, int>, MemoryAnswer> memoryFailures_;
  int failCallNumber_ = 0;
  Failure failCallWith_{};
  Handle nextHandle_ = 5;
  std::map<Handle, std::size_t> devicePositions_;
};

} // namespace korvalt::testing
