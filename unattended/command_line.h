// The runner's command line: `[--count] [--time-limit DURATION] BATCH...`,
// `--help` or `--version`, read into what the run needs. The time limit is
// kept in nanoseconds, so that a fraction such as 0.5 is exact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalt::unattended {

struct Invocation {
  enum class Kind { Run, Help, Version, UsageError };
  Kind kind = Kind::UsageError;
  std::vector<std::string> batchNames; // the operands, in order; "-" is standard input
  bool countLines = false;      // --count: one line `COUNT NAME` per batch instead of the report
  std::int64_t timeLimitNs = 0; // for each batch; 0 when no time limit was given
  std::string problem;          // what is wrong with the command line (UsageError)
};

// The usage line, as --help and every usage error show it.
inline constexpr const char* kUsage = "korvalt-unattended [--count] [--time-limit DURATION] BATCH...";

// The longest time limit, in whole seconds (nine digits, over 31 years): its
// nanoseconds stay far inside a 64-bit count.
inline constexpr std::int64_t kLongestTimeLimitSeconds = 999'999'999;

Invocation ReadCommandLine(int argc, char** argv);

// A positive decimal number of seconds, digits with at most one point
// ("10", "0.5", ".25", "3."), in nanoseconds; places beyond the ninth are
// dropped. Nothing when the text is not such a number, is zero (also after
// the drop) or is longer than kLongestTimeLimitSeconds.
std::optional<std::int64_t> ReadSeconds(std::string_view text);

// A time limit: such a number followed by at most one unit, `s` (seconds,
// as without one), `m` (minutes), `h` (hours) or `d` (days), in
// nanoseconds. Nothing when the number is not one, or when the whole is
// longer than kLongestTimeLimitSeconds.
std::optional<std::int64_t> ReadTimeLimit(std::string_view text);

// An argument as a message shows it: control characters, the delete
// character and the backslash are written as `\xHH` escapes (`\\` for the
// backslash), so that no byte of an argument acts on the terminal that shows
// the message.
std::string Shown(std::string_view argument);

} // namespace korvalt::unattended
