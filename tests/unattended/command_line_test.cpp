// The companion's command line: the time limit's number of seconds, read to
// the nanosecond, and which command lines run korvalt, answer at once or are
// refused. Each table row is a line and its outcome.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "unattended/command_line.h"

namespace korvalt::unattended {
namespace {

struct SecondsCase {
  const char* text;
  std::optional<std::int64_t> nanoseconds;
};

const SecondsCase kSecondsCases[] = {
    {"1", 1'000'000'000},
    {"0.5", 500'000'000},
    {".25", 250'000'000},
    {"3.", 3'000'000'000},
    {"007", 7'000'000'000},
    {"0.000000001", 1},
    // Places beyond the ninth are dropped, not rounded.
    {"1.0000000009", 1'000'000'000},
    {"999999999", 999'999'999'000'000'000},
    {"999999999.999999999", 999'999'999'999'999'999},
    {"1000000000", std::nullopt},
    {"0", std::nullopt},
    {"0.0000000001", std::nullopt}, // zero once the tenth place is dropped
    {"", std::nullopt},
    {".", std::nullopt},
    {"1.2.3", std::nullopt},
    {"+1", std::nullopt},
    {"-1", std::nullopt},
    {"1e3", std::nullopt},
    {" 1", std::nullopt},
    {"1s", std::nullopt},
};

TEST(TimeLimitSeconds, ReadsPositiveDecimalsToTheNanosecond) {
  for (const SecondsCase& c : kSecondsCases) {
    EXPECT_EQ(ReadSeconds(c.text), c.nanoseconds) << "[" << c.text << "]";
  }
}

struct LineCase {
  std::vector<std::string> args;
  Invocation::Kind kind;
  std::string batchName;
  std::int64_t timeLimitNs;
};

Invocation Read(std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>("korvalt-unattended")};
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return ReadCommandLine(static_cast<int>(argv.size() - 1), argv.data());
}

using Kind = Invocation::Kind;

const LineCase kLineCases[] = {
    {{"news.bat"}, Kind::Run, "news.bat", 0},
    {{""}, Kind::Run, "", 0},                          // korvalt reports the empty name
    {{"-"}, Kind::Run, "-", 0},                        // a lone minus is a name
    {{"my news.bat"}, Kind::Run, "my news.bat", 0},    // one argument, blank and all
    {{"--time-limit", "2", "news.bat"}, Kind::Run, "news.bat", 2'000'000'000},
    {{"--time-limit=0.5", "news.bat"}, Kind::Run, "news.bat", 500'000'000},
    {{"--time-limit", "1", "--time-limit", "3", "n"}, Kind::Run, "n", 3'000'000'000}, // the last one counts
    {{"--", "--time-limit"}, Kind::Run, "--time-limit", 0},
    {{"--", "-x.bat"}, Kind::Run, "-x.bat", 0},
    {{"--help"}, Kind::Help, "", 0},
    {{"news.bat", "--version"}, Kind::Version, "", 0},
    {{}, Kind::UsageError, "", 0},
    {{"a.bat", "b.bat"}, Kind::UsageError, "", 0},
    {{"--time-limit"}, Kind::UsageError, "", 0},
    {{"--time-limit", "news.bat"}, Kind::UsageError, "", 0},  // the name is no number
    {{"--time-limit=", "news.bat"}, Kind::UsageError, "", 0},
    {{"--time-limit", "0", "news.bat"}, Kind::UsageError, "", 0},
    {{"--timelimit", "1", "news.bat"}, Kind::UsageError, "", 0},
    {{"-t", "1", "news.bat"}, Kind::UsageError, "", 0},
    {{"news.bat", "--"}, Kind::Run, "news.bat", 0},
};

TEST(UnattendedCommandLine, RunsAnswersOrRefuses) {
  for (const LineCase& c : kLineCases) {
    std::string line;
    for (const auto& arg : c.args) line += "[" + arg + "]";
    const Invocation got = Read(c.args);
    EXPECT_EQ(got.kind, c.kind) << line << ": " << got.problem;
    if (c.kind == Kind::Run) {
      EXPECT_EQ(got.batchName, c.batchName) << line;
      EXPECT_EQ(got.timeLimitNs, c.timeLimitNs) << line;
    }
    EXPECT_EQ(got.problem.empty(), c.kind != Kind::UsageError) << line << ": " << got.problem;
  }
}

} // namespace
} // namespace korvalt::unattended
