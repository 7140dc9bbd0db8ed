// What the run-sequence, error-report and fault-sweep tests share: batches
// made of articles, a fake world with a batch file on drive C, and a run from
// the start-up to the end of the process, caught as its exit code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "count/run_counter.h"
#include "runtime/run_end.h"
#include "runtime/start_up.h"
#include "tests/core/fake_platform.h"

namespace korvalt::testing {

inline constexpr const char* kBatchPath = "C:\\NEWS.BAT";

// A header line "#! rnews <length>" and an article of that many bytes that
// begins with "Path:".
inline std::string Article(std::size_t length) {
  std::string body = "Path: news.example!not-for-mail\n";
  while (body.size() < length) body += "Lorem ipsum dolor sit amet.\n";
  body.resize(length);
  return "#! rnews " + std::to_string(length) + "\n" + body;
}

inline std::string Batch(std::initializer_list<std::size_t> lengths) {
  std::string batch;
  for (const std::size_t length : lengths) batch += Article(length);
  return batch;
}

// The batch of a typical run: three articles of 1234, 300 and 95 bytes.
inline std::string TypicalBatch() { return Batch({1234, 300, 95}); }

// The fake world of a typical run: the command tail " news.bat", the batch on
// drive C, standard input the console and standard output as given.
inline void SetUpTypicalWorld(FakePlatform& fake, const std::string& batch, bool stdoutIsConsole) {
  fake.SetCommandTail(" news.bat");
  fake.AddFile(kBatchPath, batch);
  fake.stdoutIsConsole = stdoutIsConsole;
}

// How a run ended.
struct RunEnd {
  int exitCode = -1;
  bool plainEnd = false;
};

// The whole tool, from the start-up on, on the environment given.
inline RunEnd RunThrough(RunEnvironment& env) {
  try {
    StartUp(env);
    RunCounter(env);
  } catch (const ProcessEnded& ended) {
    return {ended.exitCode, ended.plainEnd};
  }
  return {};
}

inline RunEnd RunThrough(FakePlatform& fake) {
  RunEnvironment env(fake);
  return RunThrough(env);
}

// Any call that ends the process, caught as its exit code.
template <class Step>
RunEnd EndOf(Step&& step) {
  try {
    step();
  } catch (const ProcessEnded& ended) {
    return {ended.exitCode, ended.plainEnd};
  }
  return {};
}

// The end steps, the pause's key calls and every output among them, from the
// first entry of the fake's timeline that begins with the prefix on: what a
// test of the end's order looks at. Output is shown as the fake's timeline
// shows it, one entry for each run of bytes to one place.
inline std::vector<std::string> EndCallsFrom(const FakePlatform& fake, const std::string& prefix) {
  static const char* const kEndCalls[] = {"CloseFile",  "FlushAndReadKey", "FlushKeyboard", "ReleaseConsole",
                                          "SetBreakChecking", "RestoreCriticalHandler", "EndProcess",
                                          "PlainProgramEnd", "ConsoleOut ", "ScreenOut ", "WriteBytes "};
  const std::vector<std::string> timeline = fake.Timeline();
  auto from = timeline.begin();
  while (from != timeline.end() && from->rfind(prefix, 0) != 0) ++from;
  std::vector<std::string> out;
  for (; from != timeline.end(); ++from) {
    for (const char* name : kEndCalls) {
      if (from->rfind(name, 0) == 0) out.push_back(*from);
    }
  }
  return out;
}

// The report line of an error at the site given.
inline std::string ReportLine(const std::string& message, const std::string& site) {
  return "\r\n" + message + " in module KORVALT  at address " + site + "\r\n";
}

// The name of a table's case, for the test's name.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& c) {
  return c.param.name;
}

inline const std::string kPauseBytes = "\r\nHit any key to return to system\r\n";

} // namespace korvalt::testing
