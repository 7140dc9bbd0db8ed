// End-to-end tests of how the built tool finds and opens the batch on Linux:
// symbolic links that lead nowhere, a working directory that the platform's
// names cannot express or that leaves no room in a full name, the access the
// batch is really opened with (seen by a file watcher through inotify), and
// failures and interruptions of the host's calls during the lookup and the
// open, injected into the running tool with strace, among them a sweep of
// every such call that no open of a readable batch asks for writing, and an
// output whose every write takes nothing. Each case checks the exit status,
// the report or the error line, and that no file appeared or went away in the
// folders concerned.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/end_to_end/pty_runner.h"
#include "tests/end_to_end/run_checks.h"
#include "tests/end_to_end/tracer.h"

namespace korvalt::e2e {
namespace {

// The rows of this file's tables print as their names (see run_checks.h).
using e2e::PrintTo;

// --- Batches and what the tool prints ---

// Three articles behind their headers, each window read full: the tool counts 3.
std::string ThreeArticles() {
  std::string batch;
  for (const std::size_t length : {std::size_t{200}, std::size_t{150}, std::size_t{100}}) {
    batch += "#! rnews " + std::to_string(length) + "\n" + std::string(length, 'x');
  }
  return batch;
}

// The offsets of the calls of the run sequence that fail in these runs.
const std::string kOpenCall = "0031";
const std::string kReadCall = "0047";

// True when the output is exactly the error report of `message` at the call.
bool IsErrorReport(const std::string& output, const std::string& message, const std::string& offset) {
  const std::regex line("\r\n" + message + " in module KORVALT  at address [0-9A-F]{4}:" + offset + "\r\n");
  return std::regex_match(output, line);
}

// What a run should end with: the count, or an error of the open or the read.
struct Want {
  long count = -1;       // the count reported; -1 when an error is wanted
  std::string message;   // the error's message
  std::string offset;    // the failing call
};

Want Counts(long count) { return {count, {}, {}}; }
Want Fails(std::string message, std::string offset = kOpenCall) { return {-1, std::move(message), std::move(offset)}; }

void ExpectOutcome(const RunOutcome& outcome, const Want& want) {
  ASSERT_FALSE(outcome.timedOut) << Describe(outcome);
  ASSERT_TRUE(outcome.exited) << Describe(outcome);
  if (want.count >= 0) {
    EXPECT_EQ(outcome.exitCode, 0) << Describe(outcome);
    EXPECT_EQ(outcome.output, Report(want.count)) << Describe(outcome);
  } else {
    EXPECT_EQ(outcome.exitCode, 255) << Describe(outcome);
    EXPECT_TRUE(IsErrorReport(outcome.output, want.message, want.offset))
        << "wanted " << want.message << " at " << want.offset << "\n" << Describe(outcome);
  }
}

// --- Running the tool ---

RunOutcome RunTool(const ScratchDir& dir, std::vector<std::string> args) {
  RunPlan plan;
  plan.args = std::move(args);
  plan.timeoutMs = 20000;
  return RunProgram(KORVALT_BINARY, dir, plan);
}

// Runs the tool with the working directory `directory` (a host path), which
// the harness's own change of directory could not reach by a plain name.
RunOutcome RunToolIn(const ScratchDir& dir, const std::string& directory, const std::string& name) {
  RunPlan plan;
  plan.args = {"-c", "cd \"$1\" && exec \"$2\" \"$3\"", "sh", directory, KORVALT_BINARY, name};
  plan.timeoutMs = 20000;
  return RunProgram("/bin/sh", dir, plan);
}

// One fault injected into the tool's run: the calls of `syscall` (strace's
// name, or several separated by commas) that `when` picks (strace's form: "2"
// the second, "1+" every one) fail with `error`. With paths, only the calls
// that concern one of them (by name or by a descriptor open on it) count and
// fail, and only those are traced.
struct Injection {
  std::string syscall;
  std::vector<std::string> paths; // host paths; none: every call of the syscall counts
  std::string when = "1";
  std::string error;
  std::string alsoTraced; // further syscalls logged, not failed (comma-separated)
};

// The run under strace, whether the fault was injected at all (a call that
// the filter misses would leave the run untouched and prove nothing), and
// strace's log of the calls traced.
struct InjectedRun {
  RunOutcome outcome;
  bool injected = false;
  std::string trace;
};

InjectedRun RunInjected(const ScratchDir& dir, const Injection& fault, const std::string& name) {
  const ScratchDir logs; // outside the folder the tool looks in
  const std::string traced = fault.alsoTraced.empty() ? fault.syscall : fault.alsoTraced + "," + fault.syscall;
  RunPlan plan;
  plan.args = {"-f", "-qq", "-o", logs.PathOf("trace"), "-e", "trace=" + traced,
               "-e", "inject=" + fault.syscall + ":error=" + fault.error + ":when=" + fault.when};
  for (const std::string& path : fault.paths) {
    plan.args.push_back("-P");
    plan.args.push_back(path);
  }
  plan.args.push_back(KORVALT_BINARY);
  plan.args.push_back(name);
  plan.timeoutMs = 30000;
  InjectedRun run;
  run.outcome = RunProgram(FindTracer().path, dir, plan);
  run.trace = logs.Read("trace");
  run.injected = run.trace.find("(INJECTED)") != std::string::npos;
  return run;
}

// The entries of a host folder, sorted.
std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// --- Symbolic links: the entry found is the file meant ---

struct LinkCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> links; // link name, target
  std::string typed;
  Want want;
};

class Links : public ::testing::TestWithParam<LinkCase> {};

// A link that leads nowhere is the entry the name finds, whatever case the
// name is typed in: the open fails with 75 and nothing is created, neither
// beside the link nor where it points.
TEST_P(Links, AFoundLinkIsTheFileMeantAndNothingIsCreatedBesideOrThroughIt) {
  const LinkCase& c = GetParam();
  ScratchDir dir;
  dir.Write("news.bat", ThreeArticles());
  for (const auto& [link, target] : c.links) ASSERT_EQ(symlink(target.c_str(), dir.PathOf(link).c_str()), 0) << link;
  const std::vector<std::string> before = EntriesOf(dir.path());

  ExpectOutcome(RunTool(dir, {c.typed}), c.want);
  EXPECT_EQ(EntriesOf(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    NamesAndFiles, Links,
    ::testing::Values(
        LinkCase{"DanglingLinkTypedAsItIs", {{"NEWS.LNK", "nowhere"}}, "NEWS.LNK", Fails("Path/File access error")},
        LinkCase{"DanglingLinkFoundUpperCased", {{"lower.lnk", "nowhere"}}, "lower.lnk", Fails("Path/File access error")},
        LinkCase{"DanglingLinkFoundByItsFormedName", {{"dangling.link", "nowhere"}}, "DANGLING.LIN",
                 Fails("Path/File access error")},
        LinkCase{"DanglingLinkIntoAMissingFolder", {{"far.lnk", "missing/news.bat"}}, "far.lnk",
                 Fails("Path/File access error")},
        LinkCase{"LinkThatLeadsToItself", {{"loop.lnk", "loop.lnk"}}, "loop.lnk", Fails("Path/File access error")},
        LinkCase{"LinkToTheBatchIsFollowed", {{"good.lnk", "news.bat"}}, "good.lnk", Counts(3)},
        LinkCase{"DanglingFolderLinkOnTheWay", {{"gone", "nowhere"}}, "GONE\\NEWS.BAT", Fails("Path not found")}),
    CaseName());

// --- The working directory ---

// A component with a backslash cannot be written in the platform's names:
// the current directory cannot be reported, and a name that needs it is 68.
// The tool neither counts nor creates a file in the folder that the split
// name would have meant.
TEST(NamesAndFiles, AWorkingDirectoryWithABackslashCannotBeReported) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.PathOf("a/b"));
  std::filesystem::create_directories(dir.PathOf("a\\b"));
  dir.Write("a/b/news.bat", ThreeArticles());
  dir.Write("other.bat", ThreeArticles() + ThreeArticles());

  ExpectOutcome(RunToolIn(dir, dir.PathOf("a\\b"), "news.bat"), Fails("Device unavailable"));
  ExpectOutcome(RunToolIn(dir, dir.PathOf("a\\b"), "missing.bat"), Fails("Device unavailable"));
  EXPECT_EQ(EntriesOf(dir.PathOf("a/b")), std::vector<std::string>{"news.bat"});
  EXPECT_TRUE(EntriesOf(dir.PathOf("a\\b")).empty());

  // A name from the root does not need the current directory.
  ExpectOutcome(RunToolIn(dir, dir.PathOf("a\\b"), dir.PathOf("other.bat")), Counts(6));
}

struct DepthCase {
  const char* name;
  std::size_t atLeast; // the working directory's length, at least
  bool fromTheRoot;    // the batch named from the root instead of by a plain name
  Want want;
};

class WorkingDirectoryDepth : public ::testing::TestWithParam<DepthCase> {};

// The host reports a working directory of any length, so only the full
// name's limit of 129 characters applies to it: a directory that fills the
// full name by itself is a bad file name (64), however long it is.
TEST_P(WorkingDirectoryDepth, TheFullNameLimitAppliesToADirectoryOfAnyLength) {
  const DepthCase& c = GetParam();
  ScratchDir dir;
  std::string relative = "d";
  while (dir.path().size() + 1 + relative.size() < c.atLeast) relative += "/deepfold";
  std::filesystem::create_directories(dir.PathOf(relative));
  dir.Write(relative + "/news.bat", ThreeArticles());
  dir.Write("top.bat", ThreeArticles() + ThreeArticles());

  const std::string name = c.fromTheRoot ? dir.PathOf("top.bat") : "news.bat";
  ExpectOutcome(RunToolIn(dir, dir.PathOf(relative), name), c.want);
  EXPECT_EQ(EntriesOf(dir.PathOf(relative)), std::vector<std::string>{"news.bat"});
}

INSTANTIATE_TEST_SUITE_P(NamesAndFiles, WorkingDirectoryDepth,
                         ::testing::Values(DepthCase{"Short", 40, false, Counts(3)},
                                           DepthCase{"Over129", 140, false, Fails("Bad file name")},
                                           DepthCase{"Over256", 300, false, Fails("Bad file name")},
                                           DepthCase{"Over256NamedFromTheRoot", 300, true, Counts(6)}),
                         CaseName());

// --- The access the batch is opened with ---

// The events that a watcher of a folder saw for one of its entries.
struct Watched {
  int opens = 0;
  int closesAfterWriting = 0;
  int closesWithoutWriting = 0;
};

class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  }
  ~FolderWatch() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // Every event since the watch began, by entry name.
  std::map<std::string, Watched> Events() {
    alignas(inotify_event) std::array<char, 8192> buffer;
    for (;;) {
      const ssize_t n = read(fd_, buffer.data(), buffer.size());
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        if (event->len > 0) {
          Watched& seen = seen_[event->name];
          if ((event->mask & IN_OPEN) != 0) ++seen.opens;
          if ((event->mask & IN_CLOSE_WRITE) != 0) ++seen.closesAfterWriting;
          if ((event->mask & IN_CLOSE_NOWRITE) != 0) ++seen.closesWithoutWriting;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen_;
  }

 private:
  int fd_ = -1;
  std::map<std::string, Watched> seen_;
};

// The tool only reads the batch, so a watcher that acts when a file written
// to is closed never sees the batch so closed: the open asks for reading and
// writing, and the host, which would grant both, opens it for reading.
TEST(NamesAndFiles, ACountShowsAWatcherNoCloseAfterWriting) {
  ScratchDir dir;
  dir.Write("news.bat", ThreeArticles());
  FolderWatch watch(dir.path());
  ASSERT_TRUE(watch.ok()) << "inotify is not available";

  ExpectOutcome(RunTool(dir, {"news.bat"}), Counts(3));
  const Watched seen = watch.Events()["news.bat"];
  EXPECT_GE(seen.opens, 1);
  EXPECT_GE(seen.closesWithoutWriting, 1) << "the watch saw the batch's close";
  EXPECT_EQ(seen.closesAfterWriting, 0);
}

// A name that matches no file is error 53 at the open, and the tool neither
// creates nor opens anything under it: a watcher of the folder sees no event
// for the name, in any case.
TEST(NamesAndFiles, AMissingBatchIsNotFoundAndNothingIsOpenedOrCreated) {
  ScratchDir dir;
  FolderWatch watch(dir.path());
  ASSERT_TRUE(watch.ok()) << "inotify is not available";

  ExpectOutcome(RunTool(dir, {"new.bat"}), Fails("File not found"));
  const std::map<std::string, Watched> seen = watch.Events();
  EXPECT_EQ(seen.count("NEW.BAT"), 0u);
  EXPECT_EQ(seen.count("new.bat"), 0u);
  EXPECT_TRUE(dir.Entries().empty());
}

// On a file system mounted read-only (a bind mount of the scratch folder in
// a mount namespace of the run's own), a missing name is 53 as anywhere
// else, not the refusal of a creation; an existing batch there counts.
struct ReadOnlyCase {
  const char* name;
  std::string typed;
  Want want;
};

class ReadOnlyFileSystem : public ::testing::TestWithParam<ReadOnlyCase> {};

// Runs the tool in the folder, remounted read-only in a mount namespace of
// its own (unshare(1), as root or in a user namespace); the script's own
// status 99 says that the folder could still be written.
RunOutcome RunOnAReadOnlyMount(const ScratchDir& dir, const std::string& name) {
  RunPlan plan;
  plan.args = {"-rm", "sh", "-c",
               "mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" && cd \"$1\" || exit 98; "
               "if (: >\"$1/probe\") 2>/dev/null; then exit 99; fi; exec \"$2\" \"$3\"",
               "sh", dir.path(), KORVALT_BINARY, name};
  plan.timeoutMs = 20000;
  return RunProgram("/usr/bin/unshare", dir, plan);
}

TEST_P(ReadOnlyFileSystem, AMissingNameIsNotFoundAndTheFolderIsUnchanged) {
  const ReadOnlyCase& c = GetParam();
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/unshare: no read-only mount can be made";
  ScratchDir dir;
  dir.Write("news.bat", ThreeArticles());
  std::filesystem::create_directories(dir.PathOf("sub"));
  const std::vector<std::string> before = dir.Tree();

  const RunOutcome outcome = RunOnAReadOnlyMount(dir, c.typed);
  if (outcome.exited && outcome.exitCode == 98) {
    GTEST_SKIP() << "no mount namespace with a read-only bind mount here: " << Describe(outcome);
  }
  ASSERT_FALSE(outcome.exited && outcome.exitCode == 99) << "the remounted folder could still be written";
  ExpectOutcome(outcome, c.want);
  EXPECT_EQ(dir.Tree(), before);
}

INSTANTIATE_TEST_SUITE_P(NamesAndFiles, ReadOnlyFileSystem,
                         ::testing::Values(ReadOnlyCase{"MissingName", "missing.bat", Fails("File not found")},
                                           ReadOnlyCase{"MissingNameInASubFolder", "sub/missing.bat",
                                                        Fails("File not found")},
                                           ReadOnlyCase{"MissingNameTriedUpperCased", "nws.bat",
                                                        Fails("File not found")},
                                           ReadOnlyCase{"ExistingBatchCounts", "news.bat", Counts(3)}),
                         CaseName());

// The access levels as an unprivileged user meets them: whether the batch
// opens and which error ends the run are those of the three levels tried in
// turn, read and write, write only, read only.
struct AccessCase {
  const char* name;
  mode_t mode;  // of the batch, or of the folder for a missing batch
  bool missing; // the batch does not exist; `mode` is the folder's
  Want want;
};

class AccessLevels : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessLevels, GiveTheErrorsOfTheLevelsTriedInTurn) {
  const AccessCase& c = GetParam();
  if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "running as root without setpriv: permissions cannot be seen";
  }
  ScratchDir dir;
  std::filesystem::create_directories(dir.PathOf("f"));
  if (!c.missing) {
    dir.Write("f/news.bat", ThreeArticles());
    ASSERT_EQ(chmod(dir.PathOf("f/news.bat").c_str(), c.mode), 0);
    ASSERT_EQ(chmod(dir.PathOf("f").c_str(), 0777), 0);
  } else {
    ASSERT_EQ(chmod(dir.PathOf("f").c_str(), c.mode), 0);
  }
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::vector<std::string> before = EntriesOf(dir.PathOf("f"));

  RunPlan plan;
  plan.timeoutMs = 20000;
  std::string program = KORVALT_BINARY;
  if (geteuid() == 0) {
    // Root may open any file: the run is made as the user nobody.
    program = "/usr/bin/setpriv";
    plan.args = {"--reuid=65534", "--regid=65534", "--clear-groups", KORVALT_BINARY};
  }
  plan.args.push_back(dir.PathOf("f/news.bat"));
  const RunOutcome outcome = RunProgram(program, dir, plan);
  ExpectOutcome(outcome, c.want);
  std::filesystem::permissions(dir.PathOf("f"), std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  EXPECT_EQ(EntriesOf(dir.PathOf("f")), before);
}

INSTANTIATE_TEST_SUITE_P(
    NamesAndFiles, AccessLevels,
    ::testing::Values(AccessCase{"ReadableAndWritable", 0666, false, Counts(3)},
                      AccessCase{"ReadOnly", 0444, false, Counts(3)},
                      AccessCase{"WriteOnlyOpensButCannotBeRead", 0222, false, Fails("Path/File access error", kReadCall)},
                      AccessCase{"NoAccess", 0000, false, Fails("Path/File access error")},
                      AccessCase{"MissingInAFolderThatCannotBeWritten", 0555, true, Fails("File not found")}),
    CaseName());

// --- Interrupted host calls ---

// Where a fault goes: a syscall of the lookup or the open, and the entry it
// concerns, relative to the scratch folder ("" for the folder itself, given
// with a closing slash so that both its name and a descriptor on it count).
struct FaultCase {
  const char* name;
  const char* syscall;
  const char* path; // nullptr: every call of the syscall counts
  const char* when; // which calls of those fail
};

Injection Placed(const ScratchDir& dir, const FaultCase& c, const char* error) {
  Injection fault;
  fault.syscall = c.syscall;
  if (c.path != nullptr) fault.paths.push_back(dir.path() + "/" + c.path);
  fault.when = c.when;
  fault.error = error;
  return fault;
}

class InterruptedCalls : public ::testing::TestWithParam<FaultCase> {};

// A call that a signal interrupts is made again: the run counts as if
// nothing had happened, and no file is created beside the batch.
TEST_P(InterruptedCalls, AreMadeAgainAndTheRunCounts) {
  const FaultCase& c = GetParam();
  if (!FindTracer().unusable.empty()) GTEST_SKIP() << FindTracer().unusable;
  ScratchDir dir;
  dir.Write("news.bat", ThreeArticles());

  const InjectedRun run = RunInjected(dir, Placed(dir, c, "EINTR"), "news.bat");
  EXPECT_TRUE(run.injected) << "no call was interrupted";
  ExpectOutcome(run.outcome, Counts(3));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"news.bat"});
}

// The name typed is news.bat, so the lookup stats NEWS.BAT (missing), lists
// the folder, finds news.bat, stats it; the open checks the access the host
// would grant, opens, checks the descriptor; then the device information is
// asked and the first window read.
INSTANTIATE_TEST_SUITE_P(NamesAndFiles, InterruptedCalls,
                         ::testing::Values(FaultCase{"WorkingDirectory", "getcwd", nullptr, "1"},
                                           FaultCase{"FolderOnTheWay", "newfstatat", "", "1"},
                                           FaultCase{"ExactName", "newfstatat", "NEWS.BAT", "1"},
                                           FaultCase{"FolderListingOpened", "openat", "", "1"},
                                           FaultCase{"FolderListingRead", "getdents64", "", "1"},
                                           FaultCase{"FolderListingEnd", "getdents64", "", "2"},
                                           FaultCase{"EntryFound", "newfstatat", "news.bat", "1"},
                                           FaultCase{"AccessCheck", "faccessat2", "news.bat", "1"},
                                           FaultCase{"Open", "openat", "news.bat", "1"},
                                           FaultCase{"OpenedDescriptor", "newfstatat", "news.bat", "2"},
                                           FaultCase{"DeviceInformation", "newfstatat", "news.bat", "3"},
                                           FaultCase{"PositionedRead", "pread64", "news.bat", "1"}),
                         CaseName());

// --- Failed lookups ---

struct LookupFailureCase {
  const char* name;
  FaultCase fault;
  const char* error;    // errno name for the injection
  bool batchOnDisk;     // news.bat is there (else the folder holds only other.txt)
  std::string message;  // the error that ends the run
};

class FailedLookups : public ::testing::TestWithParam<LookupFailureCase> {};

// A lookup that cannot read a folder to its end fails the open at once
// through the host error table: its failure refuses no access level, so no
// other level is tried, which would look again. It never takes the name for
// missing, so a batch that may well be there is never reported as not found.
TEST_P(FailedLookups, FailTheOpenAndCreateNothing) {
  const LookupFailureCase& c = GetParam();
  if (!FindTracer().unusable.empty()) GTEST_SKIP() << FindTracer().unusable;
  ScratchDir dir;
  if (c.batchOnDisk) {
    dir.Write("news.bat", ThreeArticles());
  } else {
    dir.Write("other.txt", "x");
  }
  const std::vector<std::string> before = dir.Entries();

  const InjectedRun run = RunInjected(dir, Placed(dir, c.fault, c.error), "news.bat");
  EXPECT_TRUE(run.injected) << "no call failed";
  ExpectOutcome(run.outcome, Fails(c.message));
  EXPECT_EQ(dir.Entries(), before);
}

INSTANTIATE_TEST_SUITE_P(
    NamesAndFiles, FailedLookups,
    ::testing::Values(
        LookupFailureCase{"ListingReadFails", {"", "getdents64", "", "1"}, "EIO", true, "Device I/O error"},
        LookupFailureCase{"ListingEndFails", {"", "getdents64", "", "2"}, "EIO", true, "Device I/O error"},
        LookupFailureCase{"ListingReadFailsForAMissingBatch", {"", "getdents64", "", "1"}, "EIO", false,
                          "Device I/O error"},
        LookupFailureCase{"ListingCannotBeOpened", {"", "openat", "", "1"}, "EIO", true, "Device I/O error"},
        LookupFailureCase{"ListingIsRefused", {"", "openat", "", "1+"}, "EACCES", true, "Path/File access error"},
        LookupFailureCase{"ExactNameFails", {"", "newfstatat", "NEWS.BAT", "1"}, "EIO", true, "Device I/O error"},
        LookupFailureCase{"WorkingDirectoryFails", {"", "getcwd", nullptr, "1"}, "EIO", true, "Device unavailable"},
        // Refused once: the lookup's own failure, not a refused access level
        // whose next level would look again and find the name missing.
        LookupFailureCase{"ListingRefusedOnceForAMissingBatch", {"", "getdents64", "", "1"}, "EACCES", false,
                          "Path/File access error"}),
    CaseName());

// --- No open for writing of a batch that can be read ---

// What one call of the lookup and the open is, which decides what its
// failure must give.
enum class Role : std::uint8_t {
  Lookup,         // a call of the lookup, or a question about the entry found or the descriptor opened
  DeviceCheck,    // the device information of the batch opened
  AccessQuestion, // whether the host would grant an access level
  Open,           // the open of the batch itself
};

// The run error of a call's own failure, through the host error table: an
// input/output error is 57, and every refusal 75, since a lookup or a
// question refused is no access level refused.
std::string OwnFailure(const std::string& error) {
  return error == "EIO" ? "Device I/O error" : "Path/File access error";
}

// The outcome when the call of that role fails with the error: a lookup or a
// question fails the open with its own failure; a refusal of an access level
// (the access question answering no, the open refused) leads to the next
// level, which opens the batch for reading, so the run counts.
Want WhenFailing(Role role, const std::string& error) {
  const bool refusal = error != "EIO";
  switch (role) {
    case Role::Lookup: return Fails(OwnFailure(error));
    case Role::DeviceCheck: return Fails("Device I/O error");
    case Role::AccessQuestion:
      return (error == "EACCES" || error == "EPERM") ? Counts(3) : Fails(OwnFailure(error));
    case Role::Open: return refusal ? Counts(3) : Fails("Device I/O error");
  }
  return Counts(3);
}

// The calls of one syscall that concern the folder, the name typed and the
// batch, in the order of a run that nothing disturbs.
struct SweptCalls {
  const char* name;
  const char* syscalls;    // strace's names, comma-separated
  std::vector<Role> calls; // the role of its 1st, 2nd, ... call
};

// Whether an open or a creation in strace's log asks for writing.
bool AsksForWriting(const std::string& trace) {
  static const std::regex writing(R"(open(at)?\([^\n]*O_(WRONLY|RDWR)|creat\()");
  return std::regex_search(trace, writing);
}

// One run with the call numbered `when` failing; what the sweep needs of it.
struct SweepRun {
  std::string error;
  std::size_t when = 0;
  InjectedRun run;
  std::vector<std::string> entries; // of the folder afterwards
  bool prepared = false;            // the batch was given mode 0644
};

SweepRun RunSweepStep(const SweptCalls& row, const std::string& error, std::size_t when) {
  ScratchDir dir;
  dir.Write("news.bat", ThreeArticles());
  Injection fault;
  fault.syscall = row.syscalls;
  fault.paths = {dir.path() + "/", dir.PathOf("NEWS.BAT"), dir.PathOf("news.bat")};
  fault.when = std::to_string(when);
  fault.error = error;
  fault.alsoTraced = "open,openat,creat";
  SweepRun step;
  step.error = error;
  step.when = when;
  step.prepared = chmod(dir.PathOf("news.bat").c_str(), 0644) == 0;
  step.run = RunInjected(dir, fault, "news.bat");
  step.entries = dir.Entries();
  return step;
}

class NoWriteOpen : public ::testing::TestWithParam<SweptCalls> {};

// Every call of the lookup and the open fails in turn, with each error, in a
// run on a batch that the user may read and write: no open of the batch ever
// asks for writing, whatever fails. The failure of a lookup or a question is
// that call's failure at the open; a refused access level leads to the next
// one, which opens for reading. The sweep goes on until a run has nothing
// injected, which counts the batch, so that a call the table does not know
// is reported. The runs of one row are independent and run side by side.
TEST_P(NoWriteOpen, WhateverCallOfTheLookupOrTheOpenFails) {
  const SweptCalls& row = GetParam();
  if (!FindTracer().unusable.empty()) GTEST_SKIP() << FindTracer().unusable;
  const std::vector<std::string> errors = {"EACCES", "EPERM", "EAGAIN", "ENOSPC", "EIO"};

  std::vector<std::pair<std::string, std::size_t>> plan;
  for (const std::string& error : errors) {
    for (std::size_t when = 1; when <= row.calls.size() + 1; ++when) plan.emplace_back(error, when);
  }
  std::vector<SweepRun> done(plan.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < std::min<std::size_t>(plan.size(), 8); ++w) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < plan.size();) done[i] = RunSweepStep(row, plan[i].first, plan[i].second);
    });
  }
  for (std::thread& worker : workers) worker.join();

  for (const SweepRun& step : done) {
    SCOPED_TRACE(step.error + " at call " + std::to_string(step.when));
    ASSERT_TRUE(step.prepared);
    const bool known = step.when <= row.calls.size();
    EXPECT_EQ(step.run.injected, known) << (known ? "no call failed" : "a call that the table does not know failed")
                                        << "\n" << step.run.trace;
    ExpectOutcome(step.run.outcome, known ? WhenFailing(row.calls[step.when - 1], step.error) : Counts(3));
    EXPECT_FALSE(AsksForWriting(step.run.trace)) << step.run.trace;
    EXPECT_EQ(step.entries, std::vector<std::string>{"news.bat"});
    if (step.run.outcome.exitCode == 0) {
      // The log shows the batch's opens, so the check above has seen them.
      EXPECT_NE(step.run.trace.find("news.bat\", O_RDONLY"), std::string::npos) << step.run.trace;
    }
  }
}

// The name typed is news.bat: the lookup stats the folder and NEWS.BAT
// (missing), opens the folder's listing (which stats its descriptor) and
// reads it to its end, and stats news.bat found; the open asks whether
// reading and writing would be granted, opens for reading, stats the
// descriptor; the channel asks the device information.
INSTANTIATE_TEST_SUITE_P(
    NamesAndFiles, NoWriteOpen,
    ::testing::Values(
        SweptCalls{"Stats", "newfstatat",
                   {Role::Lookup, Role::Lookup, Role::Lookup, Role::Lookup, Role::Lookup, Role::DeviceCheck}},
        SweptCalls{"Opens", "openat", {Role::Lookup, Role::Open}},
        SweptCalls{"ListingReads", "getdents64", {Role::Lookup, Role::Lookup}},
        SweptCalls{"AccessQuestions", "faccessat,faccessat2", {Role::AccessQuestion}}),
    CaseName());

// --- An output that takes nothing ---

// Every write of the tool answered as a write that took no byte (which no
// output of this host gives, so the host is made to answer so): each byte of
// the report is passed over and the run ends as it would have, instead of
// writing again for ever.
TEST(WritesThatTakeNothing, ArePassedOverAndTheRunEnds) {
  if (!FindTracer().unusable.empty()) GTEST_SKIP() << FindTracer().unusable;
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers test whether memory can be read by writing it to a pipe;
  // with every write answered as taking nothing they take the tool's own
  // objects for invalid and end the run with a report of their own.
  GTEST_SKIP() << "the sanitizers' memory checks write to a pipe, and every write here takes nothing";
#endif
  ScratchDir dir;
  dir.Write("news.bat", ThreeArticles());
  const ScratchDir logs;
  RunPlan plan;
  plan.args = {"-f", "-qq", "-o", logs.PathOf("trace"), "-e", "trace=write", "-e", "inject=write:retval=0:when=1+",
               KORVALT_BINARY, "news.bat"};
  plan.timeoutMs = 20000;
  const RunOutcome run = RunProgram(FindTracer().path, dir, plan);
  const std::string trace = logs.Read("trace");
  EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << "no write was answered\n" << trace;
  ASSERT_FALSE(run.timedOut) << Describe(run);
  ASSERT_TRUE(run.exited) << Describe(run);
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(run.output, "") << Describe(run);
}

} // namespace
} // namespace korvalt::e2e
