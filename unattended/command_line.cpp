// The runner's command line. Options may stand before or after the batch
// names; `--` ends them, so that a batch whose name begins with a minus sign
// can be named, and a lone `-` is a name (standard input). Every argument
// that is not an option is one batch, counted in the order given: a script
// that means one name with a blank in it says so by quoting it.
#include "unattended/command_line.h"

namespace korvalt::unattended {

namespace {

constexpr std::string_view kTimeLimit = "--time-limit";

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kLongestTimeLimitNs = kLongestTimeLimitSeconds * kNsPerSecond + (kNsPerSecond - 1);

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The seconds of one unit of a time limit, or 0 for a character that is none.
std::int64_t UnitSeconds(char unit) {
  switch (unit) {
    case 's': return 1;
    case 'm': return 60;
    case 'h': return 60 * 60;
    case 'd': return 24 * 60 * 60;
    default: return 0;
  }
}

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
  const std::int64_t total = seconds * kNsPerSecond + nanoseconds;
  if (!anyDigit || total == 0) return std::nullopt;
  return total;
}

std::optional<std::int64_t> ReadTimeLimit(std::string_view text) {
  std::int64_t unit = 1;
  if (!text.empty() && UnitSeconds(text.back()) != 0) {
    unit = UnitSeconds(text.back());
    text.remove_suffix(1);
  }
  const auto number = ReadSeconds(text);
  // Checked before the multiply: a number of days may pass the longest
  // limit that its seconds would not.
  if (!number || *number > kLongestTimeLimitNs / unit) return std::nullopt;
  return *number * unit;
}

std::string Shown(std::string_view argument) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      shown += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
    } else {
      shown += c;
    }
  }
  return shown;
}

Invocation ReadCommandLine(int argc, char** argv) {
  Invocation invocation;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool isOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
    if (!isOption) {
      invocation.batchNames.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "--version") {
      Invocation answer;
      answer.kind = arg == "--help" ? Invocation::Kind::Help : Invocation::Kind::Version;
      return answer;
    } else if (arg == "--count") {
      invocation.countLines = true;
    } else if (arg == kTimeLimit || arg.substr(0, kTimeLimit.size() + 1) == "--time-limit=") {
      std::string_view value;
      if (arg == kTimeLimit) {
        if (i + 1 == argc) return Problem("--time-limit needs a duration");
        value = argv[++i];
      } else {
        value = arg.substr(kTimeLimit.size() + 1);
      }
      const auto limit = ReadTimeLimit(value);
      if (!limit) {
        return Problem("--time-limit '" + Shown(value) +
                       "' is not a positive number of seconds, with s, m, h or d after it or none");
      }
      invocation.timeLimitNs = *limit;
    } else {
      return Problem("unknown option '" + Shown(arg) + "'");
    }
  }
  if (invocation.batchNames.empty()) return Problem("no batch file name");
  invocation.kind = Invocation::Kind::Run;
  return invocation;
}

} // namespace korvalt::unattended
