// The companion's command line: the time limit's number of seconds, read to
// the nanosecond, with its units; arguments shown escaped in messages; and
// which command lines run korvalt, answer at once or are refused. Each table
// row is a line and its outcome.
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

struct LimitCase {
  const char* text;
  std::optional<std::int64_t> nanoseconds;
};

constexpr std::int64_t kSecond = 1'000'000'000;

const LimitCase kLimitCases[] = {
    {"10", 10 * kSecond},
    {"10s", 10 * kSecond},
    {"1.5m", 90 * kSecond},
    {"2h", 7200 * kSecond},
    {"0.5d", 43200 * kSecond},
    {".25s", kSecond / 4},
    {"11574d", 11574 * 86400 * kSecond},               // 999993600 s
    {"11575d", std::nullopt},                          // 1000080000 s, past the longest
    {"999999999.999999999s", 999'999'999'999'999'999},
    {"16666667m", std::nullopt},                       // 1000000020 s
    {"s", std::nullopt},
    {"0m", std::nullopt},
    {"1x", std::nullopt},
    {"1ms", std::nullopt},
    {"1 s", std::nullopt},
    {"1S", std::nullopt},
    {"1sd", std::nullopt},
};

TEST(TimeLimitSeconds, TakesOneUnitOfSecondsMinutesHoursOrDays) {
  for (const LimitCase& c : kLimitCases) {
    EXPECT_EQ(ReadTimeLimit(c.text), c.nanoseconds) << "[" << c.text << "]";
  }
}

// No byte of an argument that a message shows acts on a terminal.
TEST(ShownArgument, EscapesControlCharactersDeleteAndTheBackslash) {
  EXPECT_EQ(Shown("news.bat"), "news.bat");
  EXPECT_EQ(Shown("1\x1b[31m"), "1\\x1b[31m");
  EXPECT_EQ(Shown(std::string("a\0b", 3)), "a\\x00b");
  EXPECT_EQ(Shown("\t\r\n\x7f\x1f "), "\\x09\\x0d\\x0a\\x7f\\x1f ");
  EXPECT_EQ(Shown("a\\x1b"), "a\\\\x1b");
  // Bytes of other characters, UTF-8 included, are shown as they are.
  EXPECT_EQ(Shown("n\xc3\xa4ws\x80"), "n\xc3\xa4ws\x80");
}

struct LineCase {
  std::vector<std::string> args;
  Invocation::Kind kind;
  std::vector<std::string> batchNames;
  std::int64_t timeLimitNs;
  bool countLines = false;
};

Invocation Read(std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>("korvalt-unattended")};
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return ReadCommandLine(static_cast<int>(argv.size() - 1), argv.data());
}

using Kind = Invocation::Kind;

const LineCase kLineCases[] = {
    {{"news.bat"}, Kind::Run, {"news.bat"}, 0},
    {{""}, Kind::Run, {""}, 0},                          // the runner's open refuses the empty name
    {{"-"}, Kind::Run, {"-"}, 0},                        // a lone minus is standard input
    {{"my news.bat"}, Kind::Run, {"my news.bat"}, 0},    // one argument, blank and all
    {{"a-b.bat"}, Kind::Run, {"a-b.bat"}, 0},            // a minus inside is part of a name
    {{"news.example.com", "out.going.1234"}, Kind::Run, {"news.example.com", "out.going.1234"}, 0},
    {{"a", "--count", "b", "-"}, Kind::Run, {"a", "b", "-"}, 0, true},
    {{"--time-limit", "2", "news.bat"}, Kind::Run, {"news.bat"}, 2'000'000'000},
    {{"--time-limit=0.5", "news.bat"}, Kind::Run, {"news.bat"}, 500'000'000},
    {{"--time-limit", "1m", "news.bat"}, Kind::Run, {"news.bat"}, 60'000'000'000},
    {{"--time-limit", "1", "--time-limit", "3", "n"}, Kind::Run, {"n"}, 3'000'000'000}, // the last one counts
    {{"--", "--time-limit"}, Kind::Run, {"--time-limit"}, 0},
    {{"--", "-x.bat", "--count"}, Kind::Run, {"-x.bat", "--count"}, 0},
    {{"--help"}, Kind::Help, {}, 0},
    {{"news.bat", "--version"}, Kind::Version, {}, 0},
    {{}, Kind::UsageError, {}, 0},
    {{"--count"}, Kind::UsageError, {}, 0},
    {{"--time-limit"}, Kind::UsageError, {}, 0},
    {{"--time-limit", "news.bat"}, Kind::UsageError, {}, 0},  // the name is no number
    {{"--time-limit=", "news.bat"}, Kind::UsageError, {}, 0},
    {{"--time-limit", "0", "news.bat"}, Kind::UsageError, {}, 0},
    {{"--timelimit", "1", "news.bat"}, Kind::UsageError, {}, 0},
    {{"-t", "1", "news.bat"}, Kind::UsageError, {}, 0},
    {{"-x", "news.bat"}, Kind::UsageError, {}, 0},
    {{"news.bat", "--"}, Kind::Run, {"news.bat"}, 0},
};

TEST(UnattendedCommandLine, RunsAnswersOrRefuses) {
  for (const LineCase& c : kLineCases) {
    std::string line;
    for (const auto& arg : c.args) line += "[" + arg + "]";
    const Invocation got = Read(c.args);
    EXPECT_EQ(got.kind, c.kind) << line << ": " << got.problem;
    if (c.kind == Kind::Run) {
      EXPECT_EQ(got.batchNames, c.batchNames) << line;
      EXPECT_EQ(got.timeLimitNs, c.timeLimitNs) << line;
      EXPECT_EQ(got.countLines, c.countLines) << line;
    }
    EXPECT_EQ(got.problem.empty(), c.kind != Kind::UsageError) << line << ": " << got.problem;
  }
}

// A usage error shows the argument it names escaped.
TEST(UnattendedCommandLine, ProblemShowsTheArgumentEscaped) {
  EXPECT_EQ(Read({"--time-limit=1\x1b[2J", "a"}).problem,
            "--time-limit '1\\x1b[2J' is not a positive number of seconds, with s, m, h or d after it or none");
  EXPECT_EQ(Read({"-\x07"}).problem, "unknown option '-\\x07'");
}

} // namespace
} // namespace korvalt::unattended
