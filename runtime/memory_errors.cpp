// The memory service's answers as run errors; see memory_errors.h.
#include "runtime/memory_errors.h"

namespace korvalt {

// Translates the memory service's answer into a step status without touching any state, so callers
// can pass the result straight on.
StepStatus MemoryAnswerStatus(MemoryAnswer answer) {
  switch (answer) {
    case MemoryAnswer::Granted:
      return StepStatus::Done();
    case MemoryAnswer::TooLittle:
      return StepStatus::Fail(errors::OutOfMemory);
    case MemoryAnswer::ChainDestroyed:
    case MemoryAnswer::ImpossibleGrant:
      return StepStatus::Fail(errors::MemoryArenaError);
    case MemoryAnswer::Refused:
      return StepStatus::Fail(errors::FarHeapCorrupt);
  }
  // Reached only by a value outside the enumerators; it fails like a refusal.
  return StepStatus::Fail(errors::FarHeapCorrupt);
}

} // namespace korvalt
