// The run error for the memory service's answer to a request of the run: the
// channel record's memory at the open and the close, and the run's memory at
// start-up.
#pragma once

#include "runtime/platform.h"
#include "runtime/run_error.h"

namespace korvalt {

// Granted is done; too little memory is 7 ("Out of memory"); a destroyed
// chain of memory blocks or a grant of a size that cannot exist is the
// memory-arena error; any other refusal is the far-heap error.
StepStatus MemoryAnswerStatus(MemoryAnswer answer);

} // namespace korvalt
