// korvalt-unattended, the companion for scripts and cron: counts each batch
// named with one run of korvalt on a pseudo-terminal of its own that nobody
// types at, so that a count needs no terminal anywhere; passes korvalt's
// report through unchanged (or, with --count, one line per batch) and ends
// with the exit code of the first batch that did not end with 0. The
// runner's own failures end with the codes of the usual conventions for
// such runners: 125 for a usage error or a failure of the runner, 126 for a
// korvalt that cannot be run, 127 for none found, and 124 when the time
// limit was reached; 2 is a batch that the runner could not open.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "unattended/batch_open.h"
#include "unattended/command_line.h"
#include "unattended/find_korvalt.h"
#include "unattended/report_passing.h"
#include "unattended/runner_signals.h"
#include "unattended/supervision.h"
#include "unattended/tool_start.h"

using namespace korvalt::unattended;

namespace {

constexpr int kRunnerFailed = 125;
constexpr int kCannotRun = 126;
constexpr int kNotFound = 127;

void Say(const std::string& message) { fprintf(stderr, "korvalt-unattended: %s\n", message.c_str()); }

[[noreturn]] void Fail(int code, const std::string& message) {
  Say(message);
  exit(code);
}

void PrintHelp() {
  printf("Usage: %s\n"
         "Counts the articles of each BATCH with korvalt, with no terminal needed:\n"
         "korvalt runs on a pseudo-terminal of its own and its report is passed through.\n"
         "BATCH is any file name, or - for standard input.\n"
         "\n"
         "  --count                  print one line COUNT BATCH for each batch instead\n"
         "                           of the report; errors go to standard error\n"
         "  --time-limit DURATION    type one key after DURATION (a positive decimal\n"
         "                           number of seconds, or with s, m, h or d after it)\n"
         "                           and end with 124\n"
         "  --help                   show this help\n"
         "  --version                show the version\n"
         "\n"
         "Exit status: that of the first batch that did not end with 0: korvalt's\n"
         "(0 with the count, 255 with an error report), 128+N when signal N ended\n"
         "korvalt, 124 at the time limit, 2 when the batch cannot be opened; 125 for\n"
         "a usage error or a failure of the runner, 126 when korvalt cannot be run,\n"
         "127 when it is not found.\n",
         kUsage);
}

// One batch, one korvalt: its exit code for the run's status. The runner's
// own failures and the signals that end it end the whole run here.
int CountBatch(const std::string& korvalt, const std::string& name, const Invocation& invocation) {
  OpenedBatch batch = OpenBatch(name);
  if (batch.fd < 0) {
    Say(batch.problem);
    return kCannotOpen;
  }
  StartOutcome start = StartTool(korvalt, batch.fd, batch.korvaltName);
  CloseBatch(batch);
  if (start.exitCode != 0) Fail(start.exitCode, start.message);

  ReportPassing passing(invocation.countLines ? ReportPassing::Form::CountLine : ReportPassing::Form::Report, name);
  RunEnd end = Supervise(start.tool, invocation.timeLimitNs, passing);
  CloseTool(start.tool);
  if (!end.message.empty()) Say(end.message);
  if (end.endSignal != 0) EndBySignal(end.endSignal);
  if (end.runnerFailed) exit(end.exitCode);
  if (invocation.countLines) {
    if (!passing.complaint().empty()) Say(passing.complaint());
    // A run that ends with 0 and no count would be a figure missing with a
    // status that says all is well.
    if (end.exitCode == 0 && !passing.gaveCount()) {
      Say(Shown(name) + ": korvalt's report holds no count");
      return kRunnerFailed;
    }
  }
  return end.exitCode;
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

  const FoundTool korvalt = FindKorvalt(getenv("PATH"));
  if (korvalt.kind == FoundTool::Kind::NoOwnFolder) {
    Fail(kRunnerFailed, "cannot tell the folder of this program to find korvalt beside it (no /proc/self/exe)");
  }
  if (korvalt.kind == FoundTool::Kind::Missing) Fail(kNotFound, "korvalt not found beside this program or on PATH");
  if (korvalt.kind == FoundTool::Kind::NotRunnable) Fail(kCannotRun, "cannot run " + korvalt.path);

  if (!PrepareDescriptors()) Fail(kRunnerFailed, "cannot open /dev/null for a closed standard descriptor");
  TakeSignals();
  int status = 0;
  for (const std::string& name : invocation.batchNames) {
    const int batchStatus = CountBatch(korvalt.path, name, invocation);
    if (status == 0) status = batchStatus;
  }
  return status;
}
