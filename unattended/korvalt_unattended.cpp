// korvalt-unattended, the companion for scripts and cron: runs korvalt on a
// pseudo-terminal of its own that nobody types at, so that a count needs no
// terminal anywhere, passes korvalt's report through unchanged and ends with
// korvalt's exit code. The runner's own failures end with the codes of the
// usual conventions for such runners: 125 for a usage error or a failure of
// the runner, 126 for a korvalt that cannot be run, 127 for none found, and
// 124 when the time limit was reached.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "unattended/command_line.h"
#include "unattended/find_korvalt.h"
#include "unattended/supervision.h"
#include "unattended/tool_start.h"

using namespace korvalt::unattended;

namespace {

constexpr int kRunnerFailed = 125;
constexpr int kCannotRun = 126;
constexpr int kNotFound = 127;

[[noreturn]] void Fail(int code, const std::string& message) {
  fprintf(stderr, "korvalt-unattended: %s\n", message.c_str());
  exit(code);
}

void PrintHelp() {
  printf("Usage: %s\n"
         "Counts the articles of BATCHFILE with korvalt, with no terminal needed:\n"
         "korvalt runs on a pseudo-terminal of its own and its report is passed through.\n"
         "\n"
         "  --time-limit SECONDS  type one key after SECONDS (a positive decimal number)\n"
         "                        and end with 124\n"
         "  --help                show this help\n"
         "  --version             show the version\n"
         "\n"
         "Exit status: korvalt's (0 with the count, 255 with an error report),\n"
         "128+N when signal N ended korvalt, 124 at the time limit, 125 for a usage\n"
         "error or a failure of the runner, 126 when korvalt cannot be run, 127 when\n"
         "it is not found.\n",
         kUsage);
}

} // namespace

int main(int argc, char** argv) {
  const Invocation invocation = ReadCommandLine(argc, argv);
  switch (invocation.kind) {
    case Invocation::Kind::Help:
      PrintHelp();
      return fflush(stdout) == 0 ? 0 : kRunnerFailed;
    case Invocation::Kind::Version:
      printf("korvalt-unattended %s\n", KORVALT_VERSION);
      return fflush(stdout) == 0 ? 0 : kRunnerFailed;
    case Invocation::Kind::UsageError:
      Fail(kRunnerFailed, invocation.problem + " (usage: " + kUsage + ")");
    case Invocation::Kind::Run:
      break;
  }

  const FoundTool korvalt = FindKorvalt(argc > 0 ? argv[0] : nullptr, getenv("PATH"));
  if (korvalt.kind == FoundTool::Kind::Missing) Fail(kNotFound, "korvalt not found beside this program or on PATH");
  if (korvalt.kind == FoundTool::Kind::NotRunnable) Fail(kCannotRun, "cannot run " + korvalt.path);

  PrepareDescriptors();
  TakeSignals();
  const StartOutcome start = StartTool(korvalt.path, invocation.batchName);
  if (start.exitCode != 0) Fail(start.exitCode, start.message);

  const RunEnd end = Supervise(start.tool, invocation.timeLimitNs);
  if (!end.message.empty()) fprintf(stderr, "korvalt-unattended: %s\n", end.message.c_str());
  if (end.endSignal != 0) EndBySignal(end.endSignal);
  return end.exitCode;
}
