// The runner's command line. Options may stand before or after the batch
// file name; `--` ends them, so that a batch whose name begins with a minus
// sign can be named. Exactly one name is taken: korvalt would join several with blanks,
// and a script that meant one name with a blank in it says so by quoting it.
#include "unattended/command_line.h"

namespace korvalt::unattended {

namespace {

constexpr std::string_view kTimeLimit = "--time-limit";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Invocation Problem(std::string problem) {
  Invocation invocation;
  invocation.kind = Invocation::Kind::UsageError;
  invocation.problem = std::move(problem);
  return invocation;
}

} // namespace

std::optional<std::int64_t> ReadSeconds(std::string_view text) {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  std::int64_t placeValue = 100'000'000; // of the next fraction digit, in nanoseconds
  bool anyDigit = false;
  bool afterPoint = false;
  for (const char c : text) {
    if (c == '.' && !afterPoint) {
      afterPoint = true;
      continue;
    }
    if (!IsDigit(c)) return std::nullopt;
    anyDigit = true;
    const int digit = c - '0';
    if (!afterPoint) {
      // Checked before the multiply, so that no count of digits overflows.
      if (seconds > (kLongestTimeLimitSeconds - digit) / 10) return std::nullopt;
      seconds = seconds * 10 + digit;
    } else if (placeValue > 0) {
      nanoseconds += digit * placeValue;
      placeValue /= 10;
    }
  }
  const std::int64_t total = seconds * 1'000'000'000 + nanoseconds;
  if (!anyDigit || total == 0) return std::nullopt;
  return total;
}

Invocation ReadCommandLine(int argc, char** argv) {
  Invocation invocation;
  bool haveName = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool isOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
    if (!isOption) {
      if (haveName) return Problem("one batch file name only, not also '" + std::string(arg) + "'");
      invocation.batchName = arg;
      haveName = true;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "--version") {
      Invocation answer;
      answer.kind = arg == "--help" ? Invocation::Kind::Help : Invocation::Kind::Version;
      return answer;
    } else if (arg == kTimeLimit || arg.substr(0, kTimeLimit.size() + 1) == "--time-limit=") {
      std::string_view value;
      if (arg == kTimeLimit) {
        if (i + 1 == argc) return Problem("--time-limit needs a number of seconds");
        value = argv[++i];
      } else {
        value = arg.substr(kTimeLimit.size() + 1);
      }
      const auto limit = ReadSeconds(value);
      if (!limit) {
        return Problem("--time-limit '" + std::string(value) +
                       "' is not a positive number of seconds");
      }
      invocation.timeLimitNs = *limit;
    } else {
      return Problem("unknown option '" + std::string(arg) + "'");
    }
  }
  if (!haveName) return Problem("no batch file name");
  invocation.kind = Invocation::Kind::Run;
  return invocation;
}

} // namespace korvalt::unattended
