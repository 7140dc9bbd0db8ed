// The runner's command line: `[--time-limit SECONDS] BATCHFILE`, `--help` or
// `--version`, read into what the run needs. The time limit is kept in
// nanoseconds, so that a fraction such as 0.5 is exact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvalt::unattended {

struct Invocation {
  enum class Kind { Run, Help, Version, UsageError };
  Kind kind = Kind::UsageError;
  std::string batchName;        // the one operand, handed to korvalt unchanged
  std::int64_t timeLimitNs = 0; // 0 when no time limit was given
  std::string problem;          // what is wrong with the command line (UsageError)
};

// The usage line, as --help and every usage error show it.
inline constexpr const char* kUsage = "korvalt-unattended [--time-limit SECONDS] BATCHFILE";

// The longest time limit, in whole seconds (nine digits, over 31 years): its
// nanoseconds stay far inside a 64-bit count.
inline constexpr std::int64_t kLongestTimeLimitSeconds = 999'999'999;

Invocation ReadCommandLine(int argc, char** argv);

// A positive decimal number of seconds, digits with at most one point
// ("10", "0.5", ".25", "3."), in nanoseconds; places beyond the ninth are
// dropped. Nothing when the text is not such a number, is zero (also after
// the drop) or is longer than kLongestTimeLimitSeconds.
std::optional<std::int64_t> ReadSeconds(std::string_view text);

} // namespace korvalt::unattended
