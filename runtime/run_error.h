// Run errors: the message keys that name them, and the small result types
// through which the steps of a run hand a failure back to the run sequence.
// A step never ends the run itself; the run sequence raises the error at the
// call of the step (see run_end.h), which is how the report names that call.
#pragma once

#include <cstdint>

namespace korvalt {

enum class ErrorGroup : std::uint8_t {
  Numbered,     // a numbered error, 1 to 255: full report and pause
  Internal,     // an internal error: full report and pause
  MemorySystem, // a memory-system error: message only, no pause, no put-backs
  StartUp,      // a start-up failure before the first step
};

// A run error is identified by its message key and nothing else.
struct MessageKey {
  ErrorGroup group = ErrorGroup::Numbered;
  std::uint8_t code = 0;

  friend constexpr bool operator==(MessageKey, MessageKey) = default;
};

constexpr MessageKey Numbered(std::uint8_t number) { return {ErrorGroup::Numbered, number}; }

namespace errors {
inline constexpr MessageKey IllegalFunctionCall = Numbered(5);
inline constexpr MessageKey Overflow = Numbered(6);
inline constexpr MessageKey OutOfMemory = Numbered(7);
inline constexpr MessageKey TypeMismatch = Numbered(13);
inline constexpr MessageKey DeviceTimeout = Numbered(24);
inline constexpr MessageKey DeviceFault = Numbered(25);
inline constexpr MessageKey OutOfPaper = Numbered(27);
inline constexpr MessageKey BadFileNameOrNumber = Numbered(52);
inline constexpr MessageKey FileNotFound = Numbered(53);
inline constexpr MessageKey BadFileMode = Numbered(54);
inline constexpr MessageKey FileAlreadyOpen = Numbered(55);
inline constexpr MessageKey DeviceIoError = Numbered(57);
inline constexpr MessageKey BadRecordNumber = Numbered(63);
inline constexpr MessageKey BadFileName = Numbered(64);
inline constexpr MessageKey TooManyFiles = Numbered(67);
inline constexpr MessageKey DeviceUnavailable = Numbered(68);
inline constexpr MessageKey PermissionDenied = Numbered(70);
inline constexpr MessageKey DiskNotReady = Numbered(71);
inline constexpr MessageKey DiskMediaError = Numbered(72);
inline constexpr MessageKey PathFileAccessError = Numbered(75);
inline constexpr MessageKey PathNotFound = Numbered(76);
inline constexpr MessageKey FeatureRemoved = Numbered(80);
inline constexpr MessageKey UnprintableError = Numbered(255);

// Errors without a number.
inline constexpr MessageKey StringSpaceCorrupt{ErrorGroup::Internal, 1};
inline constexpr MessageKey OutOfStackSpace{ErrorGroup::Internal, 2};
inline constexpr MessageKey MemoryArenaError{ErrorGroup::MemorySystem, 1};
inline constexpr MessageKey FarHeapCorrupt{ErrorGroup::MemorySystem, 2};
} // namespace errors

// The outcome of a step: done, or failed with a run error.
struct StepStatus {
  bool failed = false;
  MessageKey error{};

  constexpr bool ok() const { return !failed; }
  static constexpr StepStatus Done() { return {}; }
  static constexpr StepStatus Fail(MessageKey key) { return {true, key}; }
};

// A step's value, meaningful only when the step did not fail.
template <class T>
struct StepResult {
  T value{};
  StepStatus status{};

  constexpr bool ok() const { return status.ok(); }
  static constexpr StepResult Done(T v) { return {v, StepStatus::Done()}; }
  static constexpr StepResult Fail(MessageKey key) { return {T{}, StepStatus::Fail(key)}; }
};

} // namespace korvalt
