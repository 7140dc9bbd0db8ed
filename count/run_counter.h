// The run sequence: the batch file name from the command tail, the open, and
// the walk from article header to article header, one header per pass, until
// a read reaches the end of the file or a key is pressed; then the report of
// the count less one and the normal end.
#pragma once

#include <cstdint>

#include "runtime/run_environment.h"

namespace korvalt {

// The count after one more pass, in 32-bit two's complement: it wraps from
// the largest long integer to the most negative one, with no overflow test.
std::int32_t CountPass(std::int32_t count);

// The figure that the report shows: the passes before the last one, wrapping
// like the count.
std::int32_t ReportedCount(std::int32_t count);

// The whole run; ends the process through the normal end or a run error.
[[noreturn]] void RunCounter(RunEnvironment& env);

} // namespace korvalt
